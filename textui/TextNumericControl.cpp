// TextNumericControl: a numeric question on a text page.
#include "textui/TextNumericControl.h"

#include <cstring>

#include "engine/base/KeyMap.h"
#include "engine/base/StringUtil.h"
#include "engine/model/QuestionAccess.h"
#include "engine/session/Callbacks.h"
#include "engine/values/VariableCache.h"
#include "textui/TextAction.h"
#include "textui/TextMessageBox.h"
#include "textui/TextPasswordControl.h"
#include "textui/TextScreen.h"

namespace {

EFI_STATUS EFIAPI NumericCreate(VOID** Object);
const TextClass kNumericClass = {&TextControlMethods, &TextNumericControlMethods, sizeof(TextNumericControl)};
EFI_STATUS EFIAPI NumericCreate(VOID** Object) { return CreateTextObject(&kNumericClass, Object); }

VOID ShowInvalidInputRange() { ShowModalMessageBox(&ConfirmationTable[kConfirmInvalidInputRange], kMessageBoxOk); }

VOID FormatNumericText(TextNumericControl* Numeric, UINT64 Value) {
  FormatNumericValue(Value, Numeric->Base, Numeric->Width, Numeric->Text,
                     (Numeric->MaxLength < kNumericTextCapacity ? kNumericTextCapacity : Numeric->MaxLength) + 1);
}

// Minimum <= Value <= Maximum in the control's base and width.
BOOLEAN IsNumericInRange(const TextNumericControl* Numeric, UINT64 Value) {
  return NumericInRange(Numeric->Base, Numeric->Width, Numeric->Minimum, Numeric->Maximum, Value);
}

// Value below the minimum or above the maximum. In the signed base a width other than 1, 2, 4 or
// 8 bytes is neither in range nor out of it.
BOOLEAN IsNumericOutOfRange(const TextNumericControl* Numeric, UINT64 Value) {
  if (Numeric->Base == kNumericBaseSigned && Numeric->Width != 1 && Numeric->Width != 2 && Numeric->Width != 4 &&
      Numeric->Width != 8)
    return FALSE;
  return !IsNumericInRange(Numeric, Value);
}

UINT64 ClampNumeric(const TextNumericControl* Numeric, UINT64 Value) {
  if (IsNumericInRange(Numeric, Value)) return Value;
  if (Numeric->Base == kNumericBaseSigned) return Numeric->Minimum;
  return Value < Numeric->Minimum ? Numeric->Minimum : Numeric->Maximum;
}

// The stored value, replaced by the standard default when out of range and then kept in range.
VOID ReadNumeric(TextNumericControl* Numeric) {
  TextControl* control = &Numeric->Form.Control;
  if (Numeric->Width == 0) return;
  UINT64 value = 0;
  const UINT16 offset = GetQuestionVarOffset(control->Record.QuestionOp);
  GetCachedValue(control->Record.VariableIndex, offset, Numeric->Width, &value, FALSE);
  if (IsNumericOutOfRange(Numeric, value)) {
    UINT64 fallback = 0;
    if (!EFI_ERROR(GetCachedValue(control->Record.VariableIndex, offset, Numeric->Width, &fallback, TRUE))) {
      value = fallback;
    }
  }
  FormatNumericText(Numeric, ClampNumeric(Numeric, value));
}

EFI_STATUS EFIAPI NumericInitialize(VOID* Object, VOID* Record) {
  auto* numeric = static_cast<TextNumericControl*>(Object);
  EFI_STATUS status = InitializeForm(&numeric->Form, Record);
  if (EFI_ERROR(status)) return status;
  const UINT8* op = numeric->Form.Control.Record.QuestionOp;
  UINTN width = GetQuestionStorageWidth(op);
  if (width > 8) width = 8;
  numeric->Width = static_cast<UINT8>(width);
  numeric->MaxLength = NumericMaxLength(width);
  if (numeric->MaxLength > kNumericTextCapacity) numeric->MaxLength = kNumericTextCapacity;
  numeric->Base = NumericDisplayBase(op);
  numeric->Minimum = GetIfrMinimum(op);
  numeric->Maximum = GetIfrMaximum(op);
  numeric->Step = GetIfrStep(op);
  numeric->Form.Control.Record.SlotWidth = static_cast<UINT16>(width);
  ReadNumeric(numeric);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI NumericDraw(VOID* Object) {
  auto* numeric = static_cast<TextNumericControl*>(Object);
  TextFormControl* form = &numeric->Form;
  TextControl* control = &form->Control;
  BOOLEAN grey = FALSE;
  if (!Shown(control, &grey)) return EFI_UNSUPPORTED;
  if (!control->Modified) ReadNumeric(numeric);
  DrawPrompt(form, grey, FALSE);
  UINTN cells = control->Width > form->ValueColumn ? control->Width - form->ValueColumn : 0;
  if (cells > numeric->MaxLength) cells = numeric->MaxLength;
  const UINT8 attribute = FieldAttribute(form, grey);
  const UINTN column = control->Column + form->ValueColumn;
  ClearCells(column, control->Row, cells, attribute);
  DrawCut(column, control->Row, numeric->Text, cells, attribute, FALSE);
  MarkDirtyRows(control->Row, control->Row);
  return grey ? kDrawnGreyed : EFI_SUCCESS;
}

VOID RestoreNumericText(TextNumericControl* Numeric) {
  memcpy(Numeric->Text, Numeric->Backup, sizeof(Numeric->Text));
  Numeric->Form.Control.Modified = 0;
}

// Takes the text as the new value: an empty text stores the minimum; a number outside the range
// (or one that does not fit the storage) is refused with a message and the old text comes back.
EFI_STATUS CommitNumeric(TextNumericControl* Numeric) {
  TextControl* control = &Numeric->Form.Control;
  if (Numeric->Text[0] == 0) FormatNumericText(Numeric, Numeric->Minimum);
  UINT64 value = 0;
  if (!ParseNumericText(Numeric->Text, Numeric->Base, Numeric->Width, &value) || !IsNumericInRange(Numeric, value)) {
    ShowInvalidInputRange();
    RestoreNumericText(Numeric);
    return EFI_ABORTED;
  }
  control->Modified = 0;
  StoreThroughCallback(control, &value, Numeric->Width);
  if ((control->Record.Flags & kControlFlagCallback) != 0) {
    RunQuestionCallback(&control->Record, control->Record.QuestionId, kCallbackSelectChange);
  }
  return EFI_SUCCESS;
}

// The edit box's keys: Esc gives the typed text up, Backspace removes the last character, and a
// character the numeric passes on is typed (the first one replaces the whole text). The text
// before the first change is kept to come back to.
EFI_STATUS HandleEditKey(TextNumericControl* Numeric, const KeyEventRecord& Key, UINT32 Code) {
  TextControl* control = &Numeric->Form.Control;
  const BOOLEAN editing = control->Modified != 0;
  if (Code == KeyActionAbort) {
    if (!editing) return EFI_UNSUPPORTED;
    RestoreNumericText(Numeric);
    return EFI_SUCCESS;
  }
  if (Code == KeyActionBackspace) {
    const UINTN length = WideStringLength(Numeric->Text);
    if (length == 0) return EFI_UNSUPPORTED;
    if (!editing) {
      memcpy(Numeric->Backup, Numeric->Text, sizeof(Numeric->Text));
      control->Modified = 1;
    }
    Numeric->Text[length - 1] = 0;
    return EFI_SUCCESS;
  }
  if (Key.ScanCode != 0) return EFI_UNSUPPORTED;
  if (!editing) {
    memcpy(Numeric->Backup, Numeric->Text, sizeof(Numeric->Text));
    memset(Numeric->Text, 0, sizeof(Numeric->Text));
    control->Modified = 1;
  }
  const UINTN length = WideStringLength(Numeric->Text);
  if (length >= Numeric->MaxLength) return EFI_SUCCESS;
  Numeric->Text[length] = Key.UnicodeChar;
  Numeric->Text[length + 1] = 0;
  return EFI_SUCCESS;
}

// The numeric control's keys: Enter takes the text, + and - step the value (or type the signed
// base's sign while editing), characters of the base go to the edit box, any other key takes a
// pending edit and goes on to the frame.
EFI_STATUS NumericEdit(TextNumericControl* Numeric, TextAction* Action) {
  TextControl* control = &Numeric->Form.Control;
  if ((control->Record.Flags & kControlFlagReadOnly) != 0) return EFI_UNSUPPORTED;
  KeyEventRecord key;
  const UINT32 code = KeyActionOf(Action, &key);
  if (Action->Kind != TextActionKey) return EFI_UNSUPPORTED;
  const BOOLEAN editing = control->Modified != 0;
  switch (code) {
    case KeyActionSelect: CommitNumeric(Numeric); return EFI_SUCCESS;
    case KeyActionAbort:
    case KeyActionBackspace: return HandleEditKey(Numeric, key, code);
    case KeyActionPlus:
    case KeyActionMinus: {
      if (editing) {
        // A typed sign belongs to the signed number.
        if (Numeric->Base != kNumericBaseSigned || key.UnicodeChar != u'-') return EFI_UNSUPPORTED;
        break;
      }
      if (Numeric->Step == 0) return EFI_UNSUPPORTED;
      UINT64 value = 0;
      if (!ParseNumericText(Numeric->Text, Numeric->Base, Numeric->Width, &value)) return EFI_SUCCESS;
      memcpy(Numeric->Backup, Numeric->Text, sizeof(Numeric->Text));
      if (StepNumericValue(&value, Numeric->Base, Numeric->Width, Numeric->Minimum, Numeric->Maximum, Numeric->Step,
                           code == KeyActionPlus)) {
        FormatNumericText(Numeric, value);
        CommitNumeric(Numeric);
      }
      return EFI_SUCCESS;
    }
    case KeyActionLetter:
    case KeyActionDigit: break;
    default:
      // Any other key ends a pending edit by taking it, then goes on to the frame.
      if (editing) CommitNumeric(Numeric);
      return EFI_UNSUPPORTED;
  }
  if (key.ScanCode != 0 || !NumericAcceptsChar(Numeric->Base, key.UnicodeChar)) return EFI_UNSUPPORTED;
  return HandleEditKey(Numeric, key, code);
}

EFI_STATUS EFIAPI NumericHandleAction(VOID* Object, TextAction* Action) {
  auto* numeric = static_cast<TextNumericControl*>(Object);
  if (Action->Kind == TextActionTicks) return TickRefresh(&numeric->Form, TRUE);
  if (!numeric->Form.Control.Focused) return EFI_UNSUPPORTED;
  return NumericEdit(numeric, Action);
}

// Losing the focus ends an edit by taking it (numeric) or by dropping it (others).
EFI_STATUS EFIAPI NumericSetFocus(VOID* Object, UINT8 Flag) {
  auto* numeric = static_cast<TextNumericControl*>(Object);
  if (!Flag && numeric->Form.Control.Modified) CommitNumeric(numeric);
  return TextPasswordControlSetFocus(Object, Flag);
}

}  // namespace

const ControlMethods TextNumericControlMethods = {
    NumericCreate,
    FormDestroy,
    NumericInitialize,
    NumericDraw,
    NumericHandleAction,
    TextControlSetCallback,
    NumericSetFocus,
    TextControlSetPosition,
    TextControlSetDimensions,
    TextControlSetAttributes,
    PromptRows,
};
