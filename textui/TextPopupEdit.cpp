// TextPopupEdit: a popup that edits one string, plain or masked.
#include "textui/TextPopupEdit.h"

#include <cstring>

#include "KeyEvent.h"
#include "engine/base/BaseLib.h"
#include "engine/base/KeyMap.h"
#include "engine/base/StringUtil.h"
#include "engine/hii/HiiStrings.h"
#include "engine/hooks/HookDefaults.h"
#include "engine/hooks/HookList.h"
#include "engine/model/QuestionAccess.h"
#include "textui/TextAction.h"
#include "textui/TextDraw.h"
#include "uefi/Protocol/SimpleTextInEx.h"

// Edits a single string inside a centred box, appending and deleting at its end only. A text given
// through SetText before Initialize is moved by Initialize into a buffer of the question's maximum
// length, beside a backup of the same size. Keys and clicks reach HandleAction, which changes the
// text, redraws it and reports acceptance or abandonment to the callback. Draw wraps the text, or
// mask characters in its place, and leaves the cursor position in two globals. Destroy puts back
// the screen saved by Initialize, and with the free flag wipes both buffers.
const TextPopupEditMethodTable TextPopupEditMethods = {
    {
        TextPopupEditCreate,
        TextPopupEditDestroy,
        TextPopupEditInitialize,
        TextPopupEditDraw,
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

// One pair for all edit popups, so it describes the one drawn last. Draw writes it only on its
// successful path; an early error return leaves the previous position.
UINT16 EditCursorColumn = 0;
UINT16 EditCursorRow = 0;

VOID ResetPopupEditState() { EditCursorColumn = EditCursorRow = 0; }

namespace {

constexpr CHAR16 kMaskCharacter = u'*';
// The colour scheme's outputs that colour an edit popup, and their defaults.
constexpr UINTN kEditForegroundOutput = 13;
constexpr UINTN kEditBackgroundOutput = 14;
constexpr UINT8 kEditForegroundDefault = 0x0F;
constexpr UINT8 kEditBackgroundDefault = 0x10;

TextControl* ControlOf(TextPopupEdit* Edit) { return &Edit->Popup.Control; }

// Characters the text buffer holds room for (its NUL aside): the maximum length once initialised,
// the initial text's length before.
UINTN TextCapacity(const TextPopupEdit* Edit) {
  // The result counts the NUL, so it is a number of units to wipe; SetText takes 1 off to get
  // characters. With MaxLength 20 and a text of 5 it is 21, the full allocation, not 6.
  const UINTN length = WideStringLength(Edit->Text);
  return (Edit->MaxLength > length ? Edit->MaxLength : length) + 1;
}

// Overwrites a buffer of Characters units with zeros, then frees it.
VOID WipeAndFree(CHAR16** Buffer, UINTN Characters) {
  // Characters must be the size of the whole allocation including the NUL. The current text length
  // would miss characters deleted earlier, and a larger number would write past the buffer.
  if (*Buffer == nullptr) return;
  SecureZeroMem(*Buffer, Characters * sizeof(CHAR16));
  FreePoolAndClear(Buffer);
}

// Copies Source into Destination (room for Limit characters and a NUL).
VOID CopyCut(CHAR16* Destination, const CHAR16* Source, UINTN Limit) {
  UINTN length = WideStringLength(Source);
  if (length > Limit) length = Limit;
  if (length != 0) memmove(Destination, Source, length * sizeof(CHAR16));
  // Units behind the new NUL keep their old content: copying "ab" over "secret" leaves "ret" in
  // the buffer. That is why the buffers are wiped by capacity and not by text length.
  Destination[length] = 0;
}

// Goes through the object's own method table, so a derived class's Draw runs. The status is
// dropped; a failed redraw does not undo the edit.
VOID Redraw(TextPopupEdit* Edit) { MethodsOf(Edit)->Draw(Edit); }

// Rows of Width - 2 cells that MaxLength characters fill, at least one.
UINTN TextRowsFor(UINTN MaxLength, UINTN Width) {
  // A box of 2 columns or fewer counts as one cell wide, which keeps the division below valid. The
  // division rounds up: 100 characters at width 70 give (100 + 67) / 68 = 2 rows.
  const UINTN inner = Width > 2 ? Width - 2 : 1;
  const UINTN rows = (MaxLength + inner - 1) / inner;
  return rows != 0 ? rows : 1;
}

// The first change since the last Enter or Esc keeps the text to go back to.
VOID BeginChange(TextPopupEdit* Edit) {
  TextControl* control = ControlOf(Edit);
  // Must run before Text is altered. Later changes return here, so Backup keeps the text from
  // before the first one: after "ab", typing c and two Backspaces, Esc still brings back "ab".
  if (control->Modified) return;
  if (Edit->Backup != nullptr) CopyCut(Edit->Backup, Edit->Text, Edit->MaxLength);
  control->Modified = TRUE;
}

VOID RejectInput() { CallHookChain(HOOK_INPUT_REJECTED, nullptr); }

// Reports the text to the callback; a null cookie tells it the edit was abandoned.
VOID ReportToCallback(TextPopupEdit* Edit, BOOLEAN Abandoned) {
  TextObject* object = &ControlOf(Edit)->Object;
  ControlCallbackData* cookie = reinterpret_cast<ControlCallbackData*>(object->Cookie);
  // Without a callback or a cookie nothing is reported, not even an abandoned edit.
  if (object->Callback == nullptr || cookie == nullptr) return;
  const SetupControlRecord& record = ControlOf(Edit)->Record;
  cookie->FirstValue = record.VariableIndex;
  cookie->ValueOffset = GetQuestionVarOffset(record.QuestionOp);
  cookie->ValueWidth = static_cast<UINT32>(GetQuestionStorageWidth(record.QuestionOp));
  // Points at the live buffer, not a copy. It stops being valid when the edit is destroyed, and
  // later typing changes what it shows.
  cookie->ValuePointer = Edit->Text;
  object->Callback(reinterpret_cast<VOID*>(object->Context), Edit, Abandoned ? nullptr : cookie);
}

BOOLEAN IsLockKeyPosition(UINT32 Position) {
  return Position == kKeyPositionCapsLock || Position == kKeyPositionNumLock || Position == kKeyPositionScrollLock;
}

// A key that is no action of its own: a character to append, a lock key to ignore, or a refusal.
VOID TakeCharacter(TextPopupEdit* Edit, const KeyEventRecord& Key) {
  const CHAR16 character = Key.UnicodeChar;
  if (character == 0 || character == u'\r') {
    UINT32 position = 0;
    memcpy(&position, reinterpret_cast<const UINT8*>(&Key) + kKeyRecordPositionOffset, sizeof(position));
    // Lock keys and wholly empty keystrokes pass silently. Other keys without a character, such as
    // an unmapped function key, and an unmapped carriage return go on to the refusal.
    if (IsLockKeyPosition(position) || (Key.ScanCode == 0 && character == 0)) return;
    RejectInput();
    return;
  }
  // A masked edit takes printable ASCII only, 0x20 to 0x7E; a plain one has no such range check.
  if (Edit->MaskMode != 0 && (character < 0x20 || character > 0x7E)) {
    RejectInput();
    return;
  }
  // Keeps room for the NUL. With MaxLength 8 and 7 characters the new one goes to index 7 and the
  // NUL to index 8, the last unit; with 8 characters the key is refused.
  if (Edit->Text == nullptr || WideStringLength(Edit->Text) >= Edit->MaxLength) {
    RejectInput();
    return;
  }
  // Comes after every refusal, so a refused key neither marks the edit modified nor replaces the
  // backup.
  BeginChange(Edit);
  const UINTN length = WideStringLength(Edit->Text);
  Edit->Text[length] = character;
  Edit->Text[length + 1] = 0;
  Redraw(Edit);
}

}  // namespace

namespace {

constexpr TextClass kTextPopupEditClass = {&TextPopupMethods, &TextPopupEditMethods.Base, sizeof(TextPopupEdit)};

}  // namespace

EFI_STATUS EFIAPI TextPopupEditCreate(VOID** Object) { return CreateTextObject(&kTextPopupEditClass, Object); }

EFI_STATUS EFIAPI TextPopupEditDestroy(VOID* Object, UINT8 FreeObject) {
  if (Object == nullptr) return EFI_SUCCESS;
  TextPopupEdit* edit = static_cast<TextPopupEdit*>(Object);
  // Called without the free flag because the members are still needed below; this method frees the
  // popup itself at the end.
  TextPopupMethods.Destroy(Object, FALSE);
  FreePoolAndClear(&edit->Popup.Title);
  RestoreSavedScreen(edit->SavedScreen);
  // Cleared so that a second Destroy, or one with the free flag after one without, does not pass
  // the same saved screen again.
  edit->SavedScreen = nullptr;
  if (FreeObject) {
    // Every typed text is wiped over its whole buffer: characters removed by Backspace stay
    // behind the end of the text.
    const UINTN capacity = TextCapacity(edit);
    // The capacity is computed beforehand because TextCapacity measures the text, which this call
    // wipes and frees.
    WipeAndFree(&edit->Text, capacity);
    WipeAndFree(&edit->Backup, edit->MaxLength + 1);
    FreePoolAndClear(&edit->BlankLine);
    FreePopupTexts(&edit->Popup);
    // Clears the local parameter only; the caller's own pointer still holds the freed address.
    FreePoolAndClear(&Object);
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI TextPopupEditInitialize(VOID* Object, VOID* Record) {
  if (Object == nullptr) return EFI_INVALID_PARAMETER;
  EFI_STATUS status = TextPopupMethods.Initialize(Object, Record);
  if (EFI_ERROR(status)) return status;
  TextPopupEdit* edit = static_cast<TextPopupEdit*>(Object);
  TextControl* control = ControlOf(edit);

  UINT8 foreground = kEditForegroundDefault;
  UINT8 background = kEditBackgroundDefault;
  UINT8* outputs[kColorSchemeOutputs] = {};
  outputs[kEditForegroundOutput] = &foreground;
  outputs[kEditBackgroundOutput] = &background;
  HookGetColorScheme(outputs);
  control->FirstAttribute = foreground;
  control->SecondAttribute = background;
  // A context set before Initialize is lost here, so the callback has to be set up afterwards.
  control->Object.Context = 0;
  edit->Popup.Border = TRUE;

  const UINT8* op = control->Record.QuestionOp;
  FreePoolAndClear(&edit->Popup.Title);
  const EFI_STRING_ID prompt = GetIfrPromptStringId(op);
  if (prompt != INVALID_STRING_ID) {
    edit->Popup.Title =
        GetStringInCurrentLanguage(reinterpret_cast<EFI_HII_HANDLE>(control->Record.HiiHandle), prompt, nullptr);
  }

  UINT64 maximum = GetIfrMaximum(op);
  // Keeps the maximum within the 16-bit MaxLength, and the count with its NUL within 16 bits too.
  if (maximum > 0xFFFE) maximum = 0xFFFE;
  const UINTN titleCells = TextCellWidth(edit->Popup.Title);
  UINTN width = (titleCells > maximum ? titleCells : maximum) + 4;
  UINTN height = control->Height;
  const UINTN limit = ScreenColumns > 10 ? ScreenColumns - 10 : ScreenColumns;
  if (width > limit) {
    // On 80 columns the limit is 70. A maximum of 100 with a shorter title wants 104 columns, so
    // (104 + 69) / 70 - 1 = 1 row is added and the width becomes 70.
    height += (width + limit - 1) / limit - 1;
    width = limit;
  }

  // The text moves into a buffer of the full length; the initial copy it came in is wiped.
  CHAR16* text = static_cast<CHAR16*>(AllocateZeroedBuffer((maximum + 1) * sizeof(CHAR16)));
  if (text == nullptr) return EFI_OUT_OF_RESOURCES;
  if (edit->Text != nullptr) CopyCut(text, edit->Text, maximum);
  // Must precede the assignment to MaxLength: TextCapacity has to see the old limit, which sized
  // the old buffer.
  WipeAndFree(&edit->Text, TextCapacity(edit));
  edit->Text = text;
  edit->MaxLength = static_cast<UINT16>(maximum);
  // Taken before the popup is first drawn, and kept if Initialize runs again, when the screen may
  // already show the popup.
  if (edit->SavedScreen == nullptr) edit->SavedScreen = SaveScreen();
  WipeAndFree(&edit->Backup, maximum + 1);
  edit->Backup = static_cast<CHAR16*>(AllocateZeroedBuffer((maximum + 1) * sizeof(CHAR16)));
  // Text is already in place when this fails. BeginChange and the abort case both check for a null
  // Backup.
  if (edit->Backup == nullptr) return EFI_OUT_OF_RESOURCES;

  // The frame's two rows and the rows the longest text fills inside it.
  height += TextRowsFor(maximum, width) + 2;
  // Comes last because the size depends on the title and the maximum; this class's SetDimensions
  // also builds the blank line that Draw uses.
  return MethodsOf(edit)->SetDimensions(edit, static_cast<UINT16>(width), static_cast<UINT16>(height));
}

EFI_STATUS EFIAPI TextPopupEditDraw(VOID* Object) {
  if (Object == nullptr) return EFI_INVALID_PARAMETER;
  TextPopupEdit* edit = static_cast<TextPopupEdit*>(Object);
  TextControl* control = ControlOf(edit);
  // Has to run before the fields are read: it centres the popup, storing column and row, and may
  // reduce the width to fit the screen.
  EFI_STATUS status = TextPopupDraw(Object);
  if (EFI_ERROR(status)) return status;

  // Signed, so that height - 3 and height - 1 go negative for a tiny popup instead of wrapping to
  // huge values.
  const INTN width = control->Width;
  const INTN height = control->Height;
  const UINTN column = control->Column;
  const UINTN row = control->Row;
  const UINT8 attribute = control->FirstAttribute | control->SecondAttribute;
  const INTN first = static_cast<INTN>(EditTextFirstRow(edit));
  if (edit->BlankLine != nullptr) {
    for (INTN offset = first; offset <= height - 3; ++offset)
      DrawString(column + 1, row + offset, edit->BlankLine, attribute);
  }
  if (edit->Text == nullptr) return EFI_NOT_FOUND;

  // The stars of a masked text wrap inside the frame as the text itself would.
  const BOOLEAN masked = edit->MaskMode != 0;
  const UINTN length = WideStringLength(edit->Text);
  CHAR16* stars = nullptr;
  if (masked) {
    stars = static_cast<CHAR16*>(AllocateZeroedBuffer((length + 1) * sizeof(CHAR16)));
    if (stars == nullptr) return EFI_OUT_OF_RESOURCES;
    for (UINTN i = 0; i < length; ++i) stars[i] = edit->MaskCharacter;
  }
  CHAR16* lines = WrapText(masked ? stars : edit->Text, width > 2 ? width - 2 : 1, nullptr);
  FreePoolAndClear(&stars);
  if (lines == nullptr) return EFI_OUT_OF_RESOURCES;

  // One line at a time into a scratch buffer as long as the whole text.
  const UINTN linesLength = WideStringLength(lines);
  CHAR16* scratch = static_cast<CHAR16*>(AllocateZeroedBuffer((linesLength + 1) * sizeof(CHAR16)));
  if (scratch == nullptr) {
    FreePoolAndClear(&lines);
    return EFI_OUT_OF_RESOURCES;
  }
  INTN offset = first;
  INTN lastDrawn = -1;
  UINTN lastLineLength = 0;
  for (const CHAR16* line = lines; *line != 0;) {
    UINTN count = 0;
    while (line[count] != 0 && line[count] != u'\n') count++;
    const BOOLEAN ended = line[count] == u'\n';
    lastLineLength = masked ? count : count + (ended ? 1 : 0);
    // Row height - 1 is the bottom frame. Lines that would reach it are not drawn, but the loop
    // runs on to the end of the text.
    if (offset < height - 1) {  // inside the frame
      memcpy(scratch, line, count * sizeof(CHAR16));
      scratch[count] = 0;
      DrawString(column + 1, row + offset, scratch, attribute);
      lastDrawn = offset;
      offset++;
    }
    // Steps over a line feed only if there is one; stepping over the final NUL would read past the
    // buffer.
    line += count + (ended ? 1 : 0);
  }
  if (masked) {
    // Nothing of a password stays in pool memory.
    WipeAndFree(&scratch, linesLength + 1);
  } else {
    FreePoolAndClear(&scratch);
  }
  FreePoolAndClear(&lines);

  const UINTN k = lastLineLength;
  // Text starts at column + 1, so column + k is the cell of the line's k-th unit. At width 24, k =
  // 22 stays on the line, while 23 puts the cursor at the start of the next row. With nothing
  // drawn it goes to the first text row.
  if (k == 0 || k > static_cast<UINTN>(width > 2 ? width - 2 : 0)) {
    EditCursorColumn = static_cast<UINT16>(column + 1);
    EditCursorRow = static_cast<UINT16>(row + (lastDrawn >= 0 ? lastDrawn + 1 : first));
  } else {
    EditCursorColumn = static_cast<UINT16>(column + k);
    EditCursorRow = static_cast<UINT16>(row + (lastDrawn >= 0 ? lastDrawn : first));
  }
  MarkDirtyRows(row, row + height);
  return EFI_SUCCESS;
}

UINTN EditTextRows(const TextPopupEdit* Edit) {
  return Edit != nullptr ? TextRowsFor(Edit->MaxLength, Edit->Popup.Control.Width) : 1;
}

UINTN EditTextFirstRow(const TextPopupEdit* Edit) {
  if (Edit == nullptr) return 0;
  const UINTN height = Edit->Popup.Control.Height;
  const UINTN rows = EditTextRows(Edit);
  // Places the text rows directly above the bottom frame: height 7 with 2 rows gives 4, so rows 4
  // and 5 hold text and row 6 the frame. A box too low gives 0 rather than an unsigned wrap.
  return height > rows + 1 ? height - rows - 1 : 0;
}

EFI_STATUS EFIAPI TextPopupEditHandleAction(VOID* Object, TextAction* Action) {
  if (Object == nullptr || Action == nullptr) return EFI_INVALID_PARAMETER;
  if (Action->Kind != TextActionKey && Action->Kind != TextActionClick) return EFI_UNSUPPORTED;
  TextPopupEdit* edit = static_cast<TextPopupEdit*>(Object);
  TextControl* control = ControlOf(edit);

  KeyEventRecord key;
  memset(&key, 0, sizeof(key));
  UINT32 code = KeyActionNone;
  if (Action->Kind == TextActionClick) {
    ClickRecord click;
    memcpy(&click, Action->Data, sizeof(click));
    code = HookClickToAction(&click);
    const BOOLEAN outside =
        click.Row < control->Row || click.Row > static_cast<UINT32>(control->Row) + control->Height ||
        click.Column < control->Column || click.Column > static_cast<UINT32>(control->Column) + control->Width;
    // A plain click or a select outside the box abandons the edit; other actions keep their
    // meaning wherever the click lands.
    if (outside && (code == KeyActionClick || code == KeyActionSelect)) code = KeyActionAbort;
  } else {
    memcpy(&key, Action->Data, sizeof(key));
    code = HookKeyToAction(&key);
  }

  switch (code) {
    // There is no insertion point to move, so these only redraw.
    case KeyActionLeft:
    case KeyActionRight:
    case KeyActionUp:
    case KeyActionDown:
    case KeyActionNext: Redraw(edit); break;
    case KeyActionSelect:
      // The callback must leave the edit alive, because Modified and Redraw use it afterwards. The
      // same holds for the abort case.
      ReportToCallback(edit, FALSE);
      control->Modified = FALSE;
      Redraw(edit);
      break;
    case KeyActionAbort:
      // Restored before the report, so the callback data points at the old text. Without a change
      // the backup may be stale: after Enter accepted "abc" over "ab", Esc must keep "abc".
      if (control->Modified && edit->Text != nullptr && edit->Backup != nullptr) {
        CopyCut(edit->Text, edit->Backup, edit->MaxLength);
      }
      ReportToCallback(edit, TRUE);
      control->Modified = FALSE;
      Redraw(edit);
      break;
    case KeyActionBackspace:
      // Backspace on an empty text does nothing: no refusal, and the edit is not marked modified.
      if (edit->Text != nullptr && edit->Text[0] != 0) {
        BeginChange(edit);
        edit->Text[WideStringLength(edit->Text) - 1] = 0;
        Redraw(edit);
      }
      break;
    default:
      // A click with no action of its own is ignored, since it carries no character to append.
      if (Action->Kind == TextActionKey) TakeCharacter(edit, key);
      break;
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI TextPopupEditSetFocus(VOID* Object, UINT8 Focus) {
  if (Object == nullptr) return EFI_INVALID_PARAMETER;
  ControlOf(static_cast<TextPopupEdit*>(Object))->Focused = Focus;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI TextPopupEditSetDimensions(VOID* Object, UINT16 Width, UINT16 Height) {
  if (Object == nullptr) return EFI_INVALID_PARAMETER;
  EFI_STATUS status = TextControlMethods.SetDimensions(Object, Width, Height);
  if (EFI_ERROR(status)) return status;
  TextPopupEdit* edit = static_cast<TextPopupEdit*>(Object);
  FreePoolAndClear(&edit->BlankLine);
  const UINTN blanks = Width > 2 ? Width - 2 : 0;
  edit->BlankLine = static_cast<CHAR16*>(AllocateZeroedBuffer((blanks + 1) * sizeof(CHAR16)));
  // The new size is already stored at this point; Draw copes with a null BlankLine by skipping the
  // blanking.
  if (edit->BlankLine == nullptr) return EFI_OUT_OF_RESOURCES;
  for (UINTN i = 0; i < blanks; ++i) edit->BlankLine[i] = u' ';
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI TextPopupEditSetMaskMode(VOID* Object, UINT8 Mode) {
  if (Object == nullptr) return EFI_INVALID_PARAMETER;
  TextPopupEdit* edit = static_cast<TextPopupEdit*>(Object);
  edit->MaskMode = Mode;
  // Drawing and typing test only for a non-zero mode, so other non-zero values mask too but keep
  // the present mask character.
  if (Mode == 1) edit->MaskCharacter = kMaskCharacter;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI TextPopupEditSetText(VOID* Object, const CHAR16* Text) {
  if (Object == nullptr) return EFI_INVALID_PARAMETER;
  TextPopupEdit* edit = static_cast<TextPopupEdit*>(Object);
  if (edit->Text == nullptr) {
    // The copy is only as long as the text itself; Initialize moves it into a full-length buffer
    // before any typing.
    edit->Text = DuplicateWideString(Text != nullptr ? Text : u"");
    return edit->Text != nullptr ? EFI_SUCCESS : EFI_OUT_OF_RESOURCES;
  }
  // The buffer holds TextCapacity characters; the text is cut to the maximum length within it.
  const UINTN room = TextCapacity(edit) - 1;
  const UINTN limit = edit->MaxLength < room ? edit->MaxLength : room;
  // Neither redraws nor touches Modified and Backup, so an abort after an earlier change goes back
  // to the text from before that change, not to this one.
  CopyCut(edit->Text, Text != nullptr ? Text : u"", limit);
  return EFI_SUCCESS;
}
