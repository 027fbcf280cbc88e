// TextStringControl: a string question on a text page, edited in a popup on Enter; and the modal
// edit loop that the string and password controls share.
#include "textui/TextStringControl.h"

#include <cstring>

#include "EngineServices.h"
#include "engine/base/BaseLib.h"
#include "engine/base/KeyMap.h"
#include "engine/base/StringUtil.h"
#include "engine/hii/HiiStrings.h"
#include "engine/hooks/HookDefaults.h"
#include "engine/hooks/HookList.h"
#include "engine/model/Conditions.h"
#include "engine/model/QuestionAccess.h"
#include "engine/session/Callbacks.h"
#include "engine/values/VariableCache.h"
#include "textui/TextDraw.h"
#include "textui/TextFrontEndStubs.h"
#include "textui/TextMessageBox.h"
#include "textui/TextPasswordControl.h"
#include "uefi/Protocol/SimpleTextOut.h"

// Shows a string question as a prompt with its value, and edits the value in a modal popup.
// Drawing, measuring and editing each read the value afresh from the cache into the control's
// buffer. An edit first keeps the old text in SecondBuffer, then runs a loop that draws, flushes
// and passes actions to the popup until the popup's callback sets the result. The new text is
// copied out before the popup is destroyed, checked for its length, stored through the control's
// callback and then put to the question's driver callback; a refusal brings the old text back. The
// loop and the popup builder are shared with the password control and pass the text through one
// global cookie.
const ControlMethods TextStringControlMethods = {
    TextStringControlCreate,       TextStringControlDestroy, TextStringControlInitialize, TextStringControlDraw,
    TextStringControlHandleAction, TextPopupSetCallback,     TextPasswordControlSetFocus, TextControlSetPosition,
    TextControlSetDimensions,      TextControlSetAttributes, TextStringControlGetHeight,
};

// Carries the accepted text from the popup to the code that ran the loop. ValuePointer points into
// the popup, so it must be read before the popup is destroyed. There is one cookie for all edits,
// so they must not be nested.
ControlCallbackData StringEditCookie = {};

VOID ResetStringControlState() { StringEditCookie = {}; }

namespace {

constexpr UINT8 kGrayedOutColor = 0x08;
constexpr UINT8 kEditAccepted = 0;
constexpr UINT8 kEditAbandoned = 1;
// Differs from both results, so the loop runs until the callback overwrites it.
constexpr UINT8 kEditRunning = 255;
// The prompt's string id follows the two-byte opcode header.
constexpr UINTN kIfrPromptOffset = 2;

TextControl* ControlOf(TextStringControl* Control) { return &Control->Control; }

// The interval is held in the flags from bit 8 up: masked flags of 0x0500 give 5. Zero means no
// refresh.
UINT8 RefreshInterval(const SetupControlRecord& Record) {
  return static_cast<UINT8>((Record.Flags & kControlFlagRefreshMask) >> 8);
}

UINTN StorageWidth(const TextControl* Control) { return GetQuestionStorageWidth(Control->Record.QuestionOp); }

// Characters the value buffers hold with their NUL: room for the whole stored value.
UINTN ValueCapacity(const TextStringControl* Control) {
  // Storage is in bytes and MaxLength in characters: 40 stored bytes and a MaxLength of 10 give 20
  // + 1 = 21 characters. Taking the larger keeps a store of the full storage width inside the
  // buffer.
  const UINTN stored = StorageWidth(&Control->Control) / sizeof(CHAR16);
  return (stored > Control->MaxLength ? stored : Control->MaxLength) + 1;
}

// Copies Source into Destination (Capacity characters with the NUL), cut to fit; the rest of the
// buffer is cleared, since the whole buffer is what a store writes.
VOID CopyInto(CHAR16* Destination, UINTN Capacity, const CHAR16* Source) {
  if (Destination == nullptr || Capacity == 0) return;
  UINTN length = WideStringLength(Source);
  // One place is kept for the NUL: a capacity of 5 keeps four characters.
  if (length > Capacity - 1) length = Capacity - 1;
  if (length != 0) memmove(Destination, Source, length * sizeof(CHAR16));
  // Starts at length, so this loop also writes the terminator.
  for (UINTN i = length; i < Capacity; i++) Destination[i] = 0;
}

// The value from the value cache into the control's buffer (cut to the buffer).
VOID ReadValue(TextStringControl* Control) {
  if (Control->Value == nullptr) return;
  const TextControl* control = &Control->Control;
  const UINTN capacity = ValueCapacity(Control);
  UINTN width = StorageWidth(control);
  // The last character is never read into and stays 0, so a stored value that fills its storage
  // without a NUL still ends here.
  if (width > (capacity - 1) * sizeof(CHAR16)) width = (capacity - 1) * sizeof(CHAR16);
  memset(Control->Value, 0, capacity * sizeof(CHAR16));
  if (width == 0) return;
  if (EFI_ERROR(GetCachedValue(control->Record.VariableIndex, GetQuestionVarOffset(control->Record.QuestionOp), width,
                               Control->Value, FALSE))) {
    // A failed read may have left part of a value behind; the question then shows as empty.
    memset(Control->Value, 0, capacity * sizeof(CHAR16));
  }
}

// A new string of Text cut to Cells cells, with "..." in place of the rest when Ellipsis is set
// (the dots inside the cells).
CHAR16* CutToCells(const CHAR16* Text, UINTN Cells, BOOLEAN Ellipsis) {
  // Ten cells with an ellipsis leave 7 for text and 3 for dots; two cells leave no text and 2
  // dots.
  const UINTN room = Ellipsis ? (Cells > 3 ? Cells - 3 : 0) : Cells;
  // Cells and characters differ for wide glyphs, so the characters to keep come from the width.
  UINTN keep = CharsFittingWidth(Text, room);
  const UINTN length = WideStringLength(Text);
  // Keeps the copy below from reading past the end of Text.
  if (keep > length) keep = length;
  const UINTN dots = Ellipsis ? (Cells < 3 ? Cells : 3) : 0;
  CHAR16* cut = static_cast<CHAR16*>(AllocateZeroedBuffer((keep + dots + 1) * sizeof(CHAR16)));
  if (cut == nullptr) return nullptr;
  if (keep != 0) memcpy(cut, Text, keep * sizeof(CHAR16));
  for (UINTN i = 0; i < dots; i++) cut[keep + i] = u'.';
  return cut;
}

// The caller frees the string. Null stands for a question without a prompt as well as for a string
// that was not found.
CHAR16* PromptText(const TextControl* Control) {
  const EFI_STRING_ID id = GetIfrPromptStringId(Control->Record.QuestionOp);
  if (id == 0 || id == INVALID_STRING_ID) return nullptr;
  return GetStringInCurrentLanguage(reinterpret_cast<EFI_HII_HANDLE>(Control->Record.HiiHandle), id, nullptr);
}

// Wraps the text only to count its lines. Empty text gives 0, not 1, so callers apply their own
// minimum; a width of 0 is taken as 1.
UINT16 WrappedLines(const CHAR16* Text, UINTN Width) {
  if (Text == nullptr || Text[0] == 0) return 0;
  UINT16 lines = 0;
  CHAR16* wrapped = WrapText(Text, Width != 0 ? Width : 1, &lines);
  FreePoolAndClear(&wrapped);
  return lines;
}

// The right and bottom edges lie outside: column 10 with width 5 takes clicks on 10 to 14. A
// height of 0 counts as one row.
BOOLEAN ClickInside(const TextControl* Control, const ClickRecord& Click) {
  return Click.Column >= Control->Column && Click.Column < static_cast<UINT32>(Control->Column) + Control->Width &&
         Click.Row >= Control->Row &&
         Click.Row < static_cast<UINT32>(Control->Row) + (Control->Height ? Control->Height : 1);
}

// Context is the result byte of the running loop. The popup passes back the cookie when the text
// is accepted and null when it is abandoned.
VOID EFIAPI StringEditResultCallback(VOID* Context, VOID* Object, VOID* Cookie) {
  *static_cast<UINT8*>(Context) = Cookie != nullptr ? kEditAccepted : kEditAbandoned;
}

EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* Console() {
  return PlatformServices.SystemTable != nullptr ? PlatformServices.SystemTable->ConOut : nullptr;
}

UINT8 RunEditLoop(TextPopupEdit* Edit, BOOLEAN MaskedCursor) {
  VOID* object = nullptr;
  if (EFI_ERROR(TextActionCreate(&object))) return kEditAbandoned;
  TextAction* action = static_cast<TextAction*>(object);
  TextControl* control = &Edit->Popup.Control;
  UINT8 result = kEditRunning;
  // The popup now holds the address of a local variable, so it must not report a result after this
  // function returns.
  MethodsOf(Edit)->SetCallback(Edit, &result, StringEditResultCallback, &StringEditCookie);
  MethodsOf(Edit)->SetDimensions(Edit, control->Width, control->Height);
  // The cursor is placed on the first turn and after each action the popup handled; other turns
  // leave it where it is.
  BOOLEAN placeCursor = TRUE;
  while (result == kEditRunning) {
    action->Methods->ClearAction(action);
    MethodsOf(Edit)->Draw(Edit);
    // Has to come before the cursor is placed, because flushing a changed row hides the cursor and
    // moves it.
    FlushScreen();
    EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* console = Console();
    if (placeCursor && console != nullptr) {
      UINTN column = EditCursorColumn;
      UINTN row = EditCursorRow;
      if (MaskedCursor) {
        // After the typed characters, on the row their stars wrapped to (on the last star when
        // the text fills every row).
        const UINTN inner = control->Width > 2 ? control->Width - 2 : 1;
        const UINTN rows = EditTextRows(Edit);
        const UINTN typed = WideStringLength(Edit->Text);
        UINTN line = typed / inner;
        UINTN at = typed % inner;
        if (line >= rows) {
          line = rows - 1;
          at = inner - 1;
        }
        column = control->Column + 1 + at;
        row = control->Row + EditTextFirstRow(Edit) + line;
      }
      // Keeps the position on the screen, as a popup may reach past its edge.
      if (column >= ScreenColumns) column = ScreenColumns - 1;
      if (row >= ScreenRows) row = ScreenRows - 1;
      console->SetAttribute(console, control->FirstAttribute | control->SecondAttribute);
      console->SetCursorPosition(console, column, row);
      console->EnableCursor(console, TRUE);
    }
    placeCursor = FALSE;
    // A failed GetAction is no reason to stop; the loop clears the action, draws and asks again.
    if (!EFI_ERROR(action->Methods->GetAction(action))) {
      placeCursor = !EFI_ERROR(MethodsOf(Edit)->HandleAction(Edit, action));
    }
  }
  // Only the action belongs to the loop; the popup stays with the caller, which still needs its
  // text.
  TextActionDestroy(action, TRUE);
  return result;
}

VOID ShowInvalidInputRange() { ShowModalMessageBox(&ConfirmationTable[kConfirmInvalidInputRange], kMessageBoxOk); }

// Hands Value to the control's callback through its cookie, as a store of the question's bytes.
// A change (not a roll-back) first keeps the cached value for the question's driver callback.
BOOLEAN ReportValue(TextStringControl* Control, CHAR16* Value, BOOLEAN KeepOldValue) {
  TextObject* object = &Control->Control.Object;
  // The object's cookie is the record that the callback's owner reads the store from, so it is
  // filled in before the call.
  ControlCallbackData* cookie = reinterpret_cast<ControlCallbackData*>(object->Cookie);
  // FALSE tells the caller that nothing was stored, so there is nothing to undo in storage either.
  if (object->Callback == nullptr || cookie == nullptr) return FALSE;
  const SetupControlRecord& record = Control->Control.Record;
  // Must come before the store, which replaces the cached value.
  if (KeepOldValue) SaveControlOldValue(&record);
  cookie->FirstValue = record.VariableIndex;
  cookie->ValueOffset = GetQuestionVarOffset(record.QuestionOp);
  // The full storage width is announced and not the text's length, which is why the buffer behind
  // Value is cleared to its end.
  cookie->ValueWidth = static_cast<UINT32>(GetQuestionStorageWidth(record.QuestionOp));
  cookie->ValuePointer = Value;
  CallObjectCallback(object, cookie);
  return TRUE;
}

}  // namespace

// ---- shared edit helpers ---------------------------------------------------------------------

BOOLEAN ConsoleCursorVisible() {
  // Also FALSE without a console, so restoring this state later is harmless.
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* console = Console();
  return console != nullptr && console->Mode != nullptr && console->Mode->CursorVisible;
}

VOID SetConsoleCursorVisible(BOOLEAN Visible) {
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* console = Console();
  if (console != nullptr) console->EnableCursor(console, Visible);
}

UINT8 RunStringEditLoop(TextPopupEdit* Edit) { return Edit == nullptr ? kEditAbandoned : RunEditLoop(Edit, FALSE); }

UINT8 RunMaskedEditLoop(TextPopupEdit* Edit) { return Edit == nullptr ? kEditAbandoned : RunEditLoop(Edit, TRUE); }

// Builds an edit popup for the question under another prompt, handle or mask mode. On success the
// caller owns both the popup and the opcode copy. The popup's record points at the copy, so the
// popup has to be destroyed before the copy is freed. On failure both outputs are null and nothing
// is left to free.
EFI_STATUS MakeQuestionEditPopup(const TextControl* Control, UINT64 HiiHandle, EFI_STRING_ID PromptId,
                                 const CHAR16* Text, UINT8 MaskMode, TextPopupEdit** Edit, UINT8** OpCopy) {
  *Edit = nullptr;
  *OpCopy = nullptr;
  const UINT8* op = Control->Record.QuestionOp;
  const UINTN length = IfrOpLength(op);
  if (op == nullptr || length < 2) return EFI_INVALID_PARAMETER;
  // The prompt is replaced in a private copy, so the form's own opcode keeps its prompt.
  UINT8* copy = static_cast<UINT8*>(AllocateZeroedBuffer(length));
  if (copy == nullptr) return EFI_OUT_OF_RESOURCES;
  memcpy(copy, op, length);
  // An opcode too short to hold a prompt id is left alone, which avoids writing past the copy.
  if (IsIfrQuestionOp(copy) && length >= kIfrPromptOffset + sizeof(PromptId)) {
    memcpy(copy + kIfrPromptOffset, &PromptId, sizeof(PromptId));
  }
  SetupControlRecord record;
  // The control's own record is left untouched; handle, flags and opcode are changed in a local
  // copy only.
  memcpy(&record, &Control->Record, sizeof(record));
  record.HiiHandle = HiiHandle;
  record.Flags |= kTextRecordComplete;
  record.QuestionOp = copy;

  VOID* object = nullptr;
  EFI_STATUS status = TextPopupEditMethods.Base.Create(&object);
  if (EFI_ERROR(status)) {
    FreePoolAndClear(&copy);
    return status;
  }
  TextPopupEditMethods.SetText(object, Text);
  TextPopupEditMethods.SetMaskMode(object, MaskMode);
  status = MethodsOf(object)->Initialize(object, &record);
  if (EFI_ERROR(status)) {
    // The popup goes first, since its record may already refer to the opcode copy.
    MethodsOf(object)->Destroy(object, TRUE);
    FreePoolAndClear(&copy);
    return status;
  }
  *Edit = static_cast<TextPopupEdit*>(object);
  *OpCopy = copy;
  return EFI_SUCCESS;
}

// Success does not mean that there is a new value: an abandoned edit, a Capacity of 0 and a failed
// allocation also return it with Accepted FALSE. *Value is replaced only when Accepted becomes
// TRUE, so the caller must not keep an older pointer to it.
EFI_STATUS EditStringInPopup(TextStringControl* Control, EFI_STRING_ID PromptId, CHAR16** Value, UINTN Capacity,
                             BOOLEAN* Accepted) {
  *Accepted = FALSE;
  TextPopupEdit* edit = nullptr;
  UINT8* op = nullptr;
  // Read before the loop, which switches the cursor on.
  const BOOLEAN cursor = ConsoleCursorVisible();
  EFI_STATUS status =
      MakeQuestionEditPopup(&Control->Control, Control->Control.Record.HiiHandle, PromptId, *Value, 0, &edit, &op);
  if (EFI_ERROR(status)) return status;
  const UINT8 result = RunStringEditLoop(edit);
  SetConsoleCursorVisible(cursor);
  if (result == kEditAccepted && Capacity != 0) {
    // The new buffer is made before the old one is freed, so running out of memory leaves the old
    // value in place.
    CHAR16* replaced = static_cast<CHAR16*>(AllocateZeroedBuffer(Capacity * sizeof(CHAR16)));
    if (replaced != nullptr) {
      CopyInto(replaced, Capacity, static_cast<const CHAR16*>(StringEditCookie.ValuePointer));
      FreePoolAndClear(Value);
      *Value = replaced;
      *Accepted = TRUE;
    }
  }
  StringEditCookie.ValuePointer = nullptr;  // it pointed into the popup
  // The text has been copied by now; the opcode copy is freed after the popup that refers to it.
  MethodsOf(edit)->Destroy(edit, TRUE);
  FreePoolAndClear(&op);
  return status;
}

// ---- the control -----------------------------------------------------------------------------

namespace {

constexpr TextClass kTextStringControlClass = {&TextControlMethods, &TextStringControlMethods,
                                               sizeof(TextStringControl)};

}  // namespace

EFI_STATUS EFIAPI TextStringControlCreate(VOID** Object) { return CreateTextObject(&kTextStringControlClass, Object); }

EFI_STATUS EFIAPI TextStringControlDestroy(VOID* Object, UINT8 FreeObject) {
  if (Object == nullptr) return EFI_SUCCESS;
  TextStringControl* control = static_cast<TextStringControl*>(Object);
  // FALSE keeps the control's memory, through which the two buffers are reached below. Without
  // FreeObject they stay allocated.
  TextControlMethods.Destroy(Object, FALSE);
  if (FreeObject) {
    FreePoolAndClear(&control->Value);
    FreePoolAndClear(&control->SecondBuffer);
    FreePoolAndClear(&Object);
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI TextStringControlInitialize(VOID* Object, VOID* Record) {
  if (Object == nullptr) return EFI_INVALID_PARAMETER;
  EFI_STATUS status = TextControlMethods.Initialize(Object, Record);
  if (EFI_ERROR(status)) return status;
  TextStringControl* string = static_cast<TextStringControl*>(Object);
  TextControl* control = ControlOf(string);

  // Each entry is an address that receives one colour. TextStringControlDraw later combines them
  // with OR into full attributes, such as the two focus parts or the text colour with
  // SecondAttribute.
  UINT8* outputs[kColorSchemeOutputs] = {};
  outputs[4] = &string->FocusAttributes[0];
  outputs[5] = &string->FocusAttributes[1];
  outputs[6] = &control->SecondAttribute;
  outputs[7] = &control->FirstAttribute;
  outputs[9] = &string->NormalColor;
  outputs[10] = &string->DimColor;
  HookGetColorScheme(outputs);

  control->Record.HelpStringId = GetIfrHelpStringId(control->Record.QuestionOp);
  string->LabelWidth = kTextFrameLabelWidth;
  string->RefreshCountdown = RefreshInterval(control->Record);
  // A limit that is already set is kept; otherwise the storage decides, so 40 bytes allow 20
  // characters.
  if (string->MaxLength == 0) string->MaxLength = static_cast<UINT16>(StorageWidth(control) / sizeof(CHAR16));
  // With a width of 60 and a label of 30, 28 cells remain beside the prompt, and a MaxLength of 40
  // is shown as 28. A control too narrow for its label gets 0.
  const UINTN beside = control->Width > string->LabelWidth + 2 ? control->Width - string->LabelWidth - 2 : 0;
  string->ShownLength = static_cast<UINT16>(string->MaxLength < beside ? string->MaxLength : beside);

  // Depends on MaxLength, so it must come after the default above.
  const UINTN capacity = ValueCapacity(string);
  // Initialising the control again must not leak the buffers of the first time.
  FreePoolAndClear(&string->Value);
  FreePoolAndClear(&string->SecondBuffer);
  string->Value = static_cast<CHAR16*>(AllocateZeroedBuffer(capacity * sizeof(CHAR16)));
  string->SecondBuffer = static_cast<CHAR16*>(AllocateZeroedBuffer(capacity * sizeof(CHAR16)));
  // If just one allocation failed, the other buffer stays with the control and is freed by its
  // Destroy.
  if (string->Value == nullptr || string->SecondBuffer == nullptr) return EFI_OUT_OF_RESOURCES;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI TextStringControlDraw(VOID* Object) {
  if (Object == nullptr) return EFI_INVALID_PARAMETER;
  TextStringControl* string = static_cast<TextStringControl*>(Object);
  TextControl* control = ControlOf(string);
  UINT8 textColor = control->Focused ? string->NormalColor : string->DimColor;
  // Other states than active and greyed out draw nothing, and no row is marked dirty.
  const UINT8 state = GetControlConditionState(&control->Record);
  if (state != kConditionActive && state != kConditionGrayedOut) return EFI_UNSUPPORTED;
  if (state == kConditionGrayedOut) textColor = kGrayedOutColor;

  CHAR16* prompt = PromptText(control);
  // Read at each draw, so a value changed elsewhere in the cache shows up without a notice to this
  // control.
  ReadValue(string);
  const CHAR16* value = string->Value != nullptr ? string->Value : u"";
  const BOOLEAN hasValue = value[0] != 0;
  const UINT8 focusAttribute = string->FocusAttributes[0] | string->FocusAttributes[1];
  const UINT8 plainAttribute = textColor | control->SecondAttribute;
  const UINTN column = control->Column;
  const UINTN row = control->Row;
  const UINTN label = string->LabelWidth;
  UINTN lastRow = row;

  if (prompt != nullptr) {
    // The focus colour normally goes on the value; an empty value has nothing to colour, so the
    // prompt takes it instead.
    const UINT8 attribute = (hasValue || !control->Focused) ? plainAttribute : focusAttribute;
    if (control->Height < 2) {
      CHAR16* cut = CutToCells(prompt, label > column ? label - column : 0, FALSE);
      if (cut != nullptr) DrawString(column, row, cut, attribute);
      FreePoolAndClear(&cut);
    } else {
      DrawMultilineString(column, row, label, control->Height, prompt, attribute);
      lastRow = row + control->Height - 1;
    }
  }
  FreePoolAndClear(&prompt);

  if (hasValue) {
    const UINT8 attribute = control->Focused ? focusAttribute : plainAttribute;
    const UINTN cells = control->Width > label ? control->Width - label : 0;
    if (control->Height < 2) {
      // The dots appear only when the value does not fit: 25 narrow characters in 20 cells become
      // 17 and "...", while exactly 20 are shown whole.
      CHAR16* shown = CutToCells(value, cells, TextCellWidth(value) > cells);
      if (shown != nullptr) DrawString(column + label, row, shown, attribute);
      FreePoolAndClear(&shown);
    } else {
      const UINT16 lines = WrappedLines(value, cells);
      DrawMultilineString(column + label, row, cells, lines < 2 ? 1 : lines, value, attribute);
      // A value may wrap to more rows than the control's height. From row 5 with a height of 2 the
      // prompt ends on row 6, and four value lines move the last dirty row to 8.
      if (lines > 1 && row + lines - 1 > lastRow) lastRow = row + lines - 1;
    }
  }
  // Every row drawn goes to the console, not only the first.
  MarkDirtyRows(row, lastRow);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI TextStringControlHandleAction(VOID* Object, TextAction* Action) {
  if (Object == nullptr || Action == nullptr) return EFI_INVALID_PARAMETER;
  TextStringControl* string = static_cast<TextStringControl*>(Object);
  TextControl* control = ControlOf(string);

  if (Action->Kind == TextActionTicks) {
    // An open edit on the page holds the countdown still rather than letting it run out.
    if (string->RefreshCountdown == 0 || PageHasControlInEdit(nullptr)) return EFI_UNSUPPORTED;
    // With an interval of 3, two ticks count down to 1 and the third reloads the counter and
    // refreshes.
    if (string->RefreshCountdown > 1) {
      string->RefreshCountdown--;
      return EFI_UNSUPPORTED;
    }
    string->RefreshCountdown = RefreshInterval(control->Record);
    return RefreshControlFromStorage(&control->Record);
  }
  // Tested after the ticks, so a read-only question is still refreshed but cannot be edited.
  if ((control->Record.Flags & kControlFlagReadOnly) != 0) return EFI_UNSUPPORTED;
  UINT32 code = KeyActionNone;
  if (Action->Kind == TextActionClick) {
    ClickRecord click;
    memcpy(&click, Action->Data, sizeof(click));
    // Clicks elsewhere stay unhandled, so that another control can take them.
    if (!ClickInside(control, click)) return EFI_UNSUPPORTED;
    code = HookClickToAction(&click);
  } else if (Action->Kind == TextActionKey) {
    KeyEventRecord key;
    memcpy(&key, Action->Data, sizeof(key));
    code = HookKeyToAction(&key);
  }
  if (code != KeyActionSelect) return EFI_UNSUPPORTED;
  // The key or click is used up before the modal loop starts.
  Action->Methods->ClearAction(Action);

  if (string->Value == nullptr || string->SecondBuffer == nullptr) return EFI_SUCCESS;
  const UINTN capacity = ValueCapacity(string);
  // The cached value is read first and then copied, so SecondBuffer holds what a refused edit has
  // to return to.
  ReadValue(string);
  CopyInto(string->SecondBuffer, capacity, string->Value);
  BOOLEAN accepted = FALSE;
  EFI_STATUS status =
      EditStringInPopup(string, GetIfrPromptStringId(control->Record.QuestionOp), &string->Value, capacity, &accepted);
  // An edit that could not start, or one left with Esc, changes nothing.
  if (EFI_ERROR(status) || !accepted) return EFI_SUCCESS;

  const UINTN length = WideStringLength(string->Value);
  const UINT64 minimum = GetIfrMinimum(control->Record.QuestionOp);
  const UINT64 maximum = GetIfrMaximum(control->Record.QuestionOp);
  // An empty text is accepted whatever the minimum: with limits 3 and 8, a length of 2 is refused
  // while 0 passes.
  if (length != 0 && (length < minimum || length > maximum)) {
    // Nothing has been stored yet, so putting the buffer back is enough.
    CopyInto(string->Value, capacity, string->SecondBuffer);
    ShowInvalidInputRange();
    return EFI_ABORTED;
  }
  // The store comes before the driver callback, which thus finds the new value in place; a refusal
  // has to undo it.
  const BOOLEAN stored = ReportValue(string, string->Value, TRUE);
  if ((control->Record.Flags & kControlFlagCallback) != 0) {
    status = RunQuestionCallback(&control->Record, control->Record.QuestionId, kCallbackSelectChange);
    // EFI_NOT_FOUND: the driver has no say about the value, which is taken.
    if (EFI_ERROR(status) && status != EFI_NOT_FOUND) {
      // The driver refused the value: the old one goes back, into storage too.
      CopyInto(string->Value, capacity, string->SecondBuffer);
      // FALSE, because this puts the old value back and must not record the refused one as the
      // value before the change. It is skipped when the first report reached no callback.
      if (stored) ReportValue(string, string->Value, FALSE);
      return EFI_ABORTED;
    }
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI TextStringControlGetHeight(VOID* Object, VOID* Layout, UINT16* Height) {
  if (Object == nullptr || Height == nullptr) return EFI_INVALID_PARAMETER;
  // Without text frames the control's own width stands for the frame's columns.
  (void)Layout;
  TextStringControl* string = static_cast<TextStringControl*>(Object);
  TextControl* control = ControlOf(string);
  // The height depends on the value as it is now, so it is read again before measuring.
  ReadValue(string);
  CHAR16* prompt = PromptText(control);
  const UINTN label = string->LabelWidth;
  // Measured with the same label and value widths as the drawing uses, so the height fits what is
  // drawn.
  const UINT16 valueLines = WrappedLines(string->Value, control->Width > label ? control->Width - label : 1);
  const UINT16 promptLines = WrappedLines(prompt, label);
  FreePoolAndClear(&prompt);
  // Prompt and value stand side by side, so the taller one counts: 2 prompt lines and 3 value
  // lines need 3 rows. With both empty the control still takes one row.
  UINT16 rows = valueLines > promptLines ? valueLines : promptLines;
  *Height = rows != 0 ? rows : 1;
  return EFI_SUCCESS;
}
