// The text-entry box of the post-manager protocol: one box with a row per field, each field a text
// popup edit drawn as "prompt  [text]" inside the box, characters filtered by the field's kind,
// Up, Down, Tab, Home and End between the fields, Enter on the last field to accept and Esc to
// leave the callers' buffers as they were.
#include <cstring>

#include "EngineServices.h"
#include "KeyEvent.h"
#include "boot/post/PostBoxes.h"
#include "engine/base/BaseLib.h"
#include "engine/base/KeyMap.h"
#include "engine/base/StringUtil.h"
#include "engine/hii/HiiStrings.h"
#include "engine/hooks/HookList.h"
#include "textui/TextAction.h"
#include "textui/TextDraw.h"
#include "textui/TextPopup.h"
#include "textui/TextPopupEdit.h"
#include "textui/TextScreen.h"
#include "uefi/Protocol/SimpleTextOut.h"

namespace {

constexpr EFI_STRING_ID kNoTitle = 0xFFFF;
constexpr UINT8 kFocusedFieldAttribute = 0x0F;
constexpr UINTN kStringOpLength = 16;
constexpr UINTN kStringOpPrompt = 2;
constexpr UINTN kStringOpMaxSize = 14;
// The colour scheme's outputs that colour a popup, and their defaults.
constexpr UINTN kBoxForegroundOutput = 13;
constexpr UINTN kBoxBackgroundOutput = 14;
constexpr UINT8 kBoxForegroundDefault = 0x0F;
constexpr UINT8 kBoxBackgroundDefault = 0x10;

EFI_STATUS EFIAPI DrawEntryField(VOID* Object);

// The edit class with its drawing replaced by the field drawer: the box's edits use it while the
// box runs, every other edit keeps the class's own table.
const TextPopupEditMethodTable EntryFieldMethods = {
    {
        TextPopupEditCreate,
        TextPopupEditDestroy,
        TextPopupEditInitialize,
        DrawEntryField,
        TextPopupEditHandleAction,
        TextPopupSetCallback,
        TextPopupEditSetFocus,
        TextPopupSetPosition,
        TextPopupEditSetDimensions,
        TextControlSetAttributes,
        ReturnUnsupported,
    },
    TextPopupEditSetMaskMode,
    TextPopupEditSetText,
};

UINT8 BoxAttribute(const TextControl* Control) { return Control->FirstAttribute | Control->SecondAttribute; }

// The field at the edit's position: its prompt ending two cells before it, "[", the text (or its
// mask) in the field's cells, "]" after the field's length.
EFI_STATUS EFIAPI DrawEntryField(VOID* Object) {
  if (Object == nullptr) return EFI_INVALID_PARAMETER;
  TextPopupEdit* edit = static_cast<TextPopupEdit*>(Object);
  const TextControl* control = &edit->Popup.Control;
  const UINT8 attribute = BoxAttribute(control);
  const UINTN column = control->Column;
  const UINTN row = control->Row;
  if (edit->Popup.Title != nullptr) {
    const UINTN cells = TextCellWidth(edit->Popup.Title);
    DrawString(column >= cells + 2 ? column - 2 - cells : 0, row, edit->Popup.Title, attribute);
  }
  DrawString(column, row, u"[", attribute);
  FillRectangle(column + 1, row, edit->MaxLength, 1, attribute);
  DrawString(column + 1 + edit->MaxLength, row, u"]", attribute);
  if (edit->Text == nullptr) return EFI_SUCCESS;

  const UINTN length = WideStringLength(edit->Text);
  CHAR16* shown = static_cast<CHAR16*>(AllocateZeroedBuffer((length + 1) * sizeof(CHAR16)));
  if (shown == nullptr) return EFI_OUT_OF_RESOURCES;
  for (UINTN i = 0; i < length; ++i) shown[i] = edit->MaskMode != 0 ? edit->MaskCharacter : edit->Text[i];
  shown[CharsFittingWidth(shown, edit->MaxLength)] = 0;
  DrawString(column + 1, row, shown, control->Focused ? kFocusedFieldAttribute : attribute);
  SecureZeroMem(shown, (length + 1) * sizeof(CHAR16));
  FreePoolAndClear(&shown);
  MarkDirtyRows(row, row);
  return EFI_SUCCESS;
}

BOOLEAN IsDigit(CHAR16 Character) { return Character >= u'0' && Character <= u'9'; }
BOOLEAN IsLetter(CHAR16 Character) {
  return (Character >= u'A' && Character <= u'Z') || (Character >= u'a' && Character <= u'z');
}

// Whether the field's kind lets the character in.
BOOLEAN Accepts(const TextEntryItem& Item, UINT16 Index, CHAR16 Character, CHAR16* Text, TEXT_ENTRY_VALIDATE Validate) {
  switch (Item.InputKind) {
    case kTextEntryDigits: return IsDigit(Character);
    case kTextEntryLetters: return IsLetter(Character);
    case kTextEntryAlphanumeric: return IsDigit(Character) || IsLetter(Character);
    case kTextEntryValidated: return Validate == nullptr || Validate(Index, Character, Text);
    default: return TRUE;
  }
}

// The box's objects, freed together.
struct EntryBox {
  TextPopup* Outer;
  TextPopupEdit** Edits;
  UINT8* Ops;  // one string question op per field; the edits' records point here
  UINT16 Count;
};

VOID DestroyEntryBox(EntryBox* Box) {
  // Last first: the first edit's saved screen is the screen from before the box.
  for (UINT16 i = Box->Count; i-- > 0;) {
    if (Box->Edits != nullptr && Box->Edits[i] != nullptr) MethodsOf(Box->Edits[i])->Destroy(Box->Edits[i], TRUE);
  }
  if (Box->Outer != nullptr) MethodsOf(Box->Outer)->Destroy(Box->Outer, TRUE);
  FreePoolAndClear(&Box->Edits);
  FreePoolAndClear(&Box->Ops);
  FlushScreen();
}

// A field's edit: a string question of the item's prompt and length, the item's text (read no
// further than its length), masked when the item asks.
EFI_STATUS MakeField(EFI_HII_HANDLE HiiHandle, const TextEntryItem& Item, UINT8* Op, TextPopupEdit** Edit) {
  Op[0] = EFI_IFR_STRING_OP;
  Op[1] = kStringOpLength;
  std::memcpy(Op + kStringOpPrompt, &Item.PromptStringId, sizeof Item.PromptStringId);
  Op[kStringOpMaxSize] = Item.MaxLength;
  SetupControlRecord record = {};
  record.HiiHandle = reinterpret_cast<UINT64>(HiiHandle);
  record.Flags = kTextRecordComplete;
  record.ControlType = kControlString;
  record.QuestionOp = Op;

  VOID* object = nullptr;
  EFI_STATUS status = EntryFieldMethods.Base.Create(&object);
  if (EFI_ERROR(status)) return status;
  TextPopupEdit* edit = static_cast<TextPopupEdit*>(object);
  edit->Popup.Control.Object.Methods = &EntryFieldMethods.Base;
  *Edit = edit;
  CHAR16 initial[0x100];
  UINTN length = 0;
  while (length < Item.MaxLength && Item.Text[length] != 0) {
    initial[length] = Item.Text[length];
    length++;
  }
  initial[length] = 0;
  status = EntryFieldMethods.SetText(edit, initial);
  SecureZeroMem(initial, sizeof initial);
  if (EFI_ERROR(status)) return status;
  if (Item.Masked != 0) EntryFieldMethods.SetMaskMode(edit, 1);
  status = MethodsOf(edit)->Initialize(edit, &record);
  if (EFI_ERROR(status)) return status;
  edit->Popup.Border = FALSE;
  edit->Popup.LegendMode = 0;
  return EFI_SUCCESS;
}

VOID PlaceCursor(const TextPopupEdit* Edit) {
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* conOut = PlatformServices.SystemTable->ConOut;
  if (conOut == nullptr || Edit->Text == nullptr) return;
  const UINTN length = WideStringLength(Edit->Text);
  const TextControl* control = &Edit->Popup.Control;
  conOut->SetCursorPosition(conOut, control->Column + 1 + length, control->Row);
  conOut->EnableCursor(conOut, length < Edit->MaxLength);
}

}  // namespace

EFI_STATUS RunTextEntryBox(EFI_HII_HANDLE HiiHandle, UINT16 TitleStringId, TextEntryItem* Items, UINT16 ItemCount,
                           TEXT_ENTRY_VALIDATE Validate) {
  if (HiiHandle == nullptr) return EFI_UNSUPPORTED;
  // Without fields there is no last field to end the box on.
  if (Items == nullptr || ItemCount == 0) return EFI_INVALID_PARAMETER;
  EFI_BOOT_SERVICES* bs = PlatformServices.BootServices;
  EntryBox box = {};
  VOID* outer = nullptr;
  EFI_STATUS status = TextPopupMethods.Create(&outer);
  if (EFI_ERROR(status)) return status;
  box.Outer = static_cast<TextPopup*>(outer);
  // The box runs at the application level, so that the key events and the input timer reach it.
  const EFI_TPL callerTpl = bs->RaiseTPL(TPL_HIGH_LEVEL);
  bs->RestoreTPL(TPL_APPLICATION);

  const UINT16 titleRecord = TitleStringId;
  SetupControlRecord record = {};
  record.HiiHandle = kTextOwnRecordHandle;
  record.Flags = kTextRecordComplete;
  record.QuestionOp = reinterpret_cast<UINT8*>(const_cast<UINT16*>(&titleRecord));
  status = MethodsOf(box.Outer)->Initialize(box.Outer, &record);
  TextControl* frame = &box.Outer->Control;
  if (!EFI_ERROR(status)) {
    box.Outer->LegendMode = 1;
    box.Outer->Border = TRUE;
    if (TitleStringId != kNoTitle) box.Outer->Title = GetStringInCurrentLanguage(HiiHandle, TitleStringId, nullptr);
    UINT8 foreground = kBoxForegroundDefault;
    UINT8 background = kBoxBackgroundDefault;
    UINT8* outputs[kColorSchemeOutputs] = {};
    outputs[kBoxForegroundOutput] = &foreground;
    outputs[kBoxBackgroundOutput] = &background;
    HookGetColorScheme(outputs);
    frame->FirstAttribute = foreground;
    frame->SecondAttribute = background;
    box.Edits = static_cast<TextPopupEdit**>(AllocateZeroedBuffer(ItemCount * sizeof(TextPopupEdit*)));
    box.Ops = static_cast<UINT8*>(AllocateZeroedBuffer(ItemCount * kStringOpLength));
    if (box.Edits == nullptr || box.Ops == nullptr) status = EFI_OUT_OF_RESOURCES;
  }

  UINTN widestPrompt = 0;
  UINTN longest = 0;
  for (UINT16 i = 0; i < ItemCount && !EFI_ERROR(status); ++i) {
    if (Items[i].Text == nullptr || Items[i].MaxLength == 0) {
      status = EFI_INVALID_PARAMETER;
      break;
    }
    box.Count = static_cast<UINT16>(i + 1);
    status = MakeField(HiiHandle, Items[i], box.Ops + i * kStringOpLength, &box.Edits[i]);
    if (EFI_ERROR(status)) break;
    MethodsOf(box.Edits[i])->SetAttributes(box.Edits[i], frame->FirstAttribute, frame->SecondAttribute);
    const UINTN cells = TextCellWidth(box.Edits[i]->Popup.Title);
    if (cells > widestPrompt) widestPrompt = cells;
    if (Items[i].MaxLength > longest) longest = Items[i].MaxLength;
  }

  // The box: prompts, the fields and their brackets, a margin; a wider title widens it and
  // centres the fields.
  UINTN width = widestPrompt + longest + 12;
  UINTN fieldOffset = widestPrompt + 6;
  const UINTN titleCells = TextCellWidth(box.Outer->Title);
  if (titleCells > width) {
    width = titleCells + 8;
    fieldOffset = widestPrompt + (width - longest - widestPrompt - 2) / 2;
  }
  const UINTN height = static_cast<UINTN>(ItemCount) + 2;
  if (!EFI_ERROR(status) && (width + 2 > ScreenColumns || height + 2 > ScreenRows)) status = EFI_UNSUPPORTED;

  BOOLEAN accepted = FALSE;
  BOOLEAN abandoned = FALSE;
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* conOut = PlatformServices.SystemTable->ConOut;
  const BOOLEAN cursorWas = conOut != nullptr && conOut->Mode != nullptr && conOut->Mode->CursorVisible;
  TextAction* action = nullptr;
  if (!EFI_ERROR(status)) status = TextActionMethodTable.Create(reinterpret_cast<VOID**>(&action));
  if (!EFI_ERROR(status)) {
    frame->Width = static_cast<UINT16>(width);
    frame->Height = static_cast<UINT16>(height);
    if (conOut != nullptr) conOut->EnableCursor(conOut, TRUE);
    UINT16 focus = 0;
    while (!accepted && !abandoned) {
      MethodsOf(box.Outer)->Draw(box.Outer);
      for (UINT16 i = 0; i < ItemCount; ++i) {
        TextControl* field = &box.Edits[i]->Popup.Control;
        field->Column = static_cast<UINT16>(frame->Column + fieldOffset);
        field->Row = static_cast<UINT16>(frame->Row + 1 + i);
        field->Focused = i == focus;
        MethodsOf(box.Edits[i])->Draw(box.Edits[i]);
      }
      MarkDirtyRows(frame->Row >= 2 ? frame->Row - 2U : 0U, frame->Row + frame->Height);
      FlushScreen();
      PlaceCursor(box.Edits[focus]);
      if (action->Kind != TextActionNone) action->Methods->ClearAction(action);
      if (EFI_ERROR(action->Methods->GetAction(action)) || action->Kind != TextActionKey) continue;

      KeyEventRecord key;
      std::memcpy(&key, action->Data, sizeof key);
      switch (HookKeyToAction(&key)) {
        case KeyActionUp:
          if (focus > 0) focus--;
          break;
        case KeyActionDown:
        case KeyActionNext:
          if (focus + 1 < ItemCount) focus++;
          break;
        case KeyActionHome: focus = 0; break;
        case KeyActionEnd: focus = static_cast<UINT16>(ItemCount - 1); break;
        case KeyActionAbort: abandoned = TRUE; break;
        case KeyActionSelect:
          if (focus + 1 < ItemCount) {
            focus++;
          } else {
            accepted = TRUE;
          }
          break;
        case KeyActionBackspace: MethodsOf(box.Edits[focus])->HandleAction(box.Edits[focus], action); break;
        default:
          // Every key that carries a character passes the field's filter; the other keys have no
          // character to filter.
          if (key.UnicodeChar >= 0x20 &&
              !Accepts(Items[focus], focus, key.UnicodeChar, box.Edits[focus]->Text, Validate)) {
            break;
          }
          MethodsOf(box.Edits[focus])->HandleAction(box.Edits[focus], action);
          break;
      }
    }
    if (conOut != nullptr) conOut->EnableCursor(conOut, cursorWas);
  }

  if (accepted) {
    for (UINT16 i = 0; i < ItemCount; ++i) {
      const CHAR16* text = box.Edits[i]->Text;
      UINTN length = 0;
      while (text != nullptr && length < Items[i].MaxLength && text[length] != 0) length++;
      if (length != 0) std::memcpy(Items[i].Text, text, length * sizeof(CHAR16));
      Items[i].Text[length] = 0;
    }
  }
  if (action != nullptr) action->Methods->Destroy(action, TRUE);
  DestroyEntryBox(&box);
  if (callerTpl > TPL_APPLICATION) bs->RaiseTPL(callerTpl);
  return abandoned ? EFI_ABORTED : status;
}
