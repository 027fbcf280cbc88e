// TextDateTimeControl: date and time questions on a text page.
#include "textui/TextDateTimeControl.h"

#include <cstring>

#include "engine/base/BaseLib.h"
#include "engine/base/KeyMap.h"
#include "engine/base/StringUtil.h"
#include "engine/model/Conditions.h"
#include "engine/model/QuestionAccess.h"
#include "engine/session/Callbacks.h"
#include "textui/TextAction.h"
#include "textui/TextDraw.h"
#include "textui/TextScreen.h"

namespace {

constexpr UINTN kDateTimeFlagsOffset = 13;
constexpr UINT8 kDateTimeStorageMask = 0x30;
constexpr EFI_STRING_ID kFirstWeekdayString = 0x3C;

EFI_STATUS EFIAPI DateCreate(VOID** Object);
const TextClass kDateClass = {&TextControlMethods, &TextDateControlMethods, sizeof(TextDateTimeControl)};
EFI_STATUS EFIAPI DateCreate(VOID** Object) { return CreateTextObject(&kDateClass, Object); }
EFI_STATUS EFIAPI TimeCreate(VOID** Object);
const TextClass kTimeClass = {&TextControlMethods, &TextTimeControlMethods, sizeof(TextDateTimeControl)};
EFI_STATUS EFIAPI TimeCreate(VOID** Object) { return CreateTextObject(&kTimeClass, Object); }

BOOLEAN IsDate(const TextDateTimeControl* Control) {
  return (Control->Form.Control.Record.ControlType & kControlTypeMask) == kControlDate;
}

EFI_STATUS EFIAPI DateTimeInitialize(VOID* Object, VOID* Record) {
  auto* field = static_cast<TextDateTimeControl*>(Object);
  EFI_STATUS status = InitializeForm(&field->Form, Record);
  if (EFI_ERROR(status)) return status;
  field->Form.Control.Record.HelpStringId = GetIfrHelpStringId(field->Form.Control.Record.QuestionOp);
  field->Field = 0;
  return EFI_SUCCESS;
}

UINT16 FieldValue(const TextDateTimeControl* Control, UINT8 Field) {
  const EFI_TIME& t = Control->Value;
  if (IsDate(Control)) return Field == DateFieldMonth ? t.Month : (Field == DateFieldDay ? t.Day : t.Year);
  return Field == TimeFieldHour ? t.Hour : (Field == TimeFieldMinute ? t.Minute : t.Second);
}

VOID SetFieldValue(TextDateTimeControl* Control, UINT8 Field, UINT16 Value) {
  EFI_TIME& t = Control->Value;
  if (IsDate(Control)) {
    if (Field == DateFieldMonth) t.Month = static_cast<UINT8>(Value);
    if (Field == DateFieldDay) t.Day = static_cast<UINT8>(Value);
    if (Field == DateFieldYear) t.Year = Value;
  } else {
    if (Field == TimeFieldHour) t.Hour = static_cast<UINT8>(Value);
    if (Field == TimeFieldMinute) t.Minute = static_cast<UINT8>(Value);
    if (Field == TimeFieldSecond) t.Second = static_cast<UINT8>(Value);
  }
}

BOOLEAN IsYearField(const TextDateTimeControl* Control) { return IsDate(Control) && Control->Field == DateFieldYear; }

EFI_STATUS EFIAPI DateTimeDraw(VOID* Object) {
  auto* field = static_cast<TextDateTimeControl*>(Object);
  TextFormControl* form = &field->Form;
  TextControl* control = &form->Control;
  BOOLEAN grey = FALSE;
  if (!Shown(control, &grey)) return EFI_UNSUPPORTED;
  // While digits are typed the other fields stay as they were read.
  if (!control->Modified) {
    EFI_TIME value = {};
    if (!EFI_ERROR(ReadDateTimeValue(&control->Record, &value))) field->Value = value;
  }
  DrawPrompt(form, grey, FALSE);
  const UINTN column = control->Column + form->ValueColumn;
  const UINT8 other = NormalAttribute(form, grey);
  const UINT8 current =
      control->Focused && !grey ? static_cast<UINT8>(form->FieldFocusedFore | form->FieldFocusedBack) : other;
  UINTN offsets[3];
  if (IsDate(field)) {
    const UINT8 weekday = ComputeWeekday(&field->Value);
    CHAR16* name = StringOf(kTextOwnRecordHandle, static_cast<EFI_STRING_ID>(kFirstWeekdayString + weekday));
    const CHAR16* shown = name != nullptr ? name : u" ";
    const UINTN n = TextCellWidth(shown);
    DrawString(column, control->Row, u"[", other);
    DrawString(column + 1, control->Row, shown, other);
    DrawString(column + 1 + n, control->Row, u" XX/XX/XXXX]", other);
    FreePoolAndClear(&name);
    offsets[0] = n + 2;
    offsets[1] = n + 5;
    offsets[2] = n + 8;
  } else {
    DrawString(column, control->Row, u"[  :  :  ]", other);
    offsets[0] = 1;
    offsets[1] = 4;
    offsets[2] = 7;
  }
  for (UINT8 i = 0; i < 3; i++) {
    const BOOLEAN year = IsDate(field) && i == DateFieldYear;
    CHAR16 text[kDateTimeEditBufferSize + 2] = {};
    const BOOLEAN isCurrent = i == field->Field;
    if (isCurrent && control->Modified) {
      // The typed digits, right-aligned in the field.
      const UINTN digits = year ? 4 : 2;
      const UINTN typed = WideStringLength(field->Edit);
      for (UINTN j = 0; j < digits; j++) text[j] = u' ';
      for (UINTN j = 0; j < typed && j < digits; j++) text[digits - typed + j] = field->Edit[j];
    } else {
      FormatShownDateTimeField(IsDate(field), i, FieldValue(field, i), text);
    }
    DrawString(column + offsets[i], control->Row, text, isCurrent ? current : other);
  }
  MarkDirtyRows(control->Row, control->Row);
  return grey ? kDrawnGreyed : EFI_SUCCESS;
}

BOOLEAN WriteValue(TextDateTimeControl* Field) {
  return !EFI_ERROR(WriteDateTimeValue(&Field->Form.Control.Record, &Field->Value));
}

// The value lives in the value cache (a variable), not in the clock.
BOOLEAN InValueCache(const TextDateTimeControl* Field) {
  const UINT8* op = Field->Form.Control.Record.QuestionOp;
  return op != nullptr && (op[1] & 0x7F) > kDateTimeFlagsOffset &&
         (op[kDateTimeFlagsOffset] & kDateTimeStorageMask) == 0;
}

VOID RunDateTimeCallback(TextDateTimeControl* Field) {
  TextControl* control = &Field->Form.Control;
  if ((control->Record.Flags & kControlFlagCallback) != 0 && InValueCache(Field)) {
    RunQuestionCallback(&control->Record, control->Record.QuestionId, kCallbackSelectChange);
  }
}

// The typed digits of the current field written (nothing unless in edit).
VOID CommitTypedDigits(TextDateTimeControl* Field) {
  TextControl* control = &Field->Form.Control;
  if (!control->Modified) return;
  SetFieldValue(Field, Field->Field, DigitBufferValue(Field->Edit));
  SaveControlOldValue(&control->Record);
  WriteValue(Field);
  RunDateTimeCallback(Field);
  control->Modified = 0;
}

VOID CommitTimeEdit(TextDateTimeControl* Field) { CommitTypedDigits(Field); }
VOID CommitDateEdit(TextDateTimeControl* Field) { CommitTypedDigits(Field); }

// One step of the time's current field, written at once; the edit buffer shows the new field.
VOID StepTime(TextDateTimeControl* Field, BOOLEAN Up) {
  TextControl* control = &Field->Form.Control;
  ReadDateTimeValue(&control->Record, &Field->Value);
  StepTimeField(&Field->Value, Field->Field, Up);
  FormatDateTimeField(FieldValue(Field, Field->Field), FALSE, Field->Edit);
  SaveControlOldValue(&control->Record);
  WriteValue(Field);
  RunDateTimeCallback(Field);
}

VOID IncrementTimeField(TextDateTimeControl* Field) { StepTime(Field, TRUE); }
VOID DecrementTimeField(TextDateTimeControl* Field) { StepTime(Field, FALSE); }

// One step of the date's current field, written at once. The value cache takes any bytes, so a
// date kept there steps within the calendar; the clock judges the date itself. TRUE when the
// write took it.
BOOLEAN StepDate(TextDateTimeControl* Field, BOOLEAN Up) {
  TextControl* control = &Field->Form.Control;
  ReadDateTimeValue(&control->Record, &Field->Value);
  if (InValueCache(Field))
    StepCalendarDateField(&Field->Value, Field->Field, Up);
  else
    StepDateField(&Field->Value, Field->Field, Up);
  FormatDateTimeField(FieldValue(Field, Field->Field), IsYearField(Field), Field->Edit);
  SaveControlOldValue(&control->Record);
  return WriteValue(Field);
}

// The date written at last (or left as stored when the year's repair fails too): the buffer
// shows the current field, the driver's callback runs for a written date.
VOID FinishDateStep(TextDateTimeControl* Field, BOOLEAN Written) {
  FormatDateTimeField(FieldValue(Field, Field->Field), IsYearField(Field), Field->Edit);
  if (Written) RunDateTimeCallback(Field);
}

// A date the storage refuses after + is repaired with day 1, then with the year before.
VOID IncrementDateField(TextDateTimeControl* Field) {
  BOOLEAN written = StepDate(Field, TRUE);
  if (!written) {
    Field->Value.Day = 1;
    written = WriteValue(Field);
  }
  if (!written) {
    Field->Value.Year = static_cast<UINT16>(Field->Value.Year > 0 ? Field->Value.Year - 1 : 9999);
    written = WriteValue(Field);
  }
  FinishDateStep(Field, written);
}

// A date the storage refuses after - is repaired with the day lowered while it is 29 or more,
// then with the year after.
VOID DecrementDateField(TextDateTimeControl* Field) {
  BOOLEAN written = StepDate(Field, FALSE);
  while (!written && Field->Value.Day >= 29) {
    Field->Value.Day--;
    written = WriteValue(Field);
  }
  if (!written) {
    Field->Value.Year = static_cast<UINT16>(Field->Value.Year < 9999 ? Field->Value.Year + 1 : 0);
    written = WriteValue(Field);
  }
  FinishDateStep(Field, written);
}

// What the keys do to one class's value: its commit and its two steps.
struct DateTimeEditor {
  VOID (*Commit)(TextDateTimeControl* Field);
  VOID (*Increment)(TextDateTimeControl* Field);
  VOID (*Decrement)(TextDateTimeControl* Field);
};
constexpr DateTimeEditor kTimeEditor = {CommitTimeEdit, IncrementTimeField, DecrementTimeField};
constexpr DateTimeEditor kDateEditor = {CommitDateEdit, IncrementDateField, DecrementDateField};

// The keys of a focused control: the field keys walk the fields (committing typed digits), + and
// - step the current one, digits are typed into it, Esc drops them.
EFI_STATUS DateTimeEdit(TextDateTimeControl* Field, TextAction* Action, const DateTimeEditor& Editor) {
  TextControl* control = &Field->Form.Control;
  if ((control->Record.Flags & kControlFlagReadOnly) != 0) return EFI_UNSUPPORTED;
  KeyEventRecord key;
  const UINT32 code = KeyActionOf(Action, &key);
  switch (code) {
    case KeyActionPrevious:
      Editor.Commit(Field);
      Field->Field = static_cast<UINT8>(Field->Field == 0 ? 2 : Field->Field - 1);
      return EFI_SUCCESS;
    case KeyActionSelect:
    case KeyActionNext:
      Editor.Commit(Field);
      Field->Field = static_cast<UINT8>(Field->Field == 2 ? 0 : Field->Field + 1);
      return EFI_SUCCESS;
    case KeyActionPlus:
    case KeyActionMinus:
      Editor.Commit(Field);
      if (code == KeyActionPlus)
        Editor.Increment(Field);
      else
        Editor.Decrement(Field);
      // The stepped value is the pending one: Esc or the next commit ends it.
      control->Modified = 0;
      return EFI_SUCCESS;
    case KeyActionAbort:
      if (!control->Modified) return EFI_UNSUPPORTED;
      control->Modified = 0;
      return EFI_SUCCESS;
    case KeyActionDigit:
      if (!control->Modified) {
        control->Modified = 1;
        memset(Field->Edit, 0, sizeof(Field->Edit));
        StartDigitBuffer(FieldValue(Field, Field->Field), IsYearField(Field), Field->Edit);
      }
      AppendDigit(Field->Edit, key.UnicodeChar, IsYearField(Field));
      return EFI_SUCCESS;
    default: Editor.Commit(Field); return EFI_UNSUPPORTED;
  }
}

EFI_STATUS TextTimeEdit(TextDateTimeControl* Field, TextAction* Action) {
  return DateTimeEdit(Field, Action, kTimeEditor);
}

EFI_STATUS TextDateEdit(TextDateTimeControl* Field, TextAction* Action) {
  return DateTimeEdit(Field, Action, kDateEditor);
}

EFI_STATUS EFIAPI DateTimeHandleAction(VOID* Object, TextAction* Action) {
  auto* field = static_cast<TextDateTimeControl*>(Object);
  if (Action->Kind == TextActionTicks) return TickRefresh(&field->Form, TRUE);
  if (!field->Form.Control.Focused) return EFI_UNSUPPORTED;
  return IsDate(field) ? TextDateEdit(field, Action) : TextTimeEdit(field, Action);
}

EFI_STATUS EFIAPI DateTimeSetFocus(VOID* Object, UINT8 Flag) {
  auto* field = static_cast<TextDateTimeControl*>(Object);
  TextControl* control = &field->Form.Control;
  if (Flag && GetControlConditionState(&control->Record) != kConditionActive) return EFI_UNSUPPORTED;
  if (Flag && control->Focused) return EFI_SUCCESS;
  if (!Flag) CommitTypedDigits(field);
  control->Focused = Flag;
  if (Flag) field->Field = 0;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI NoCallback(VOID* Object, VOID* Context, TEXT_OBJECT_CALLBACK Callback, VOID* Cookie) {
  return EFI_UNSUPPORTED;
}

}  // namespace

const ControlMethods TextDateControlMethods = {
    DateCreate,
    FormDestroy,
    DateTimeInitialize,
    DateTimeDraw,
    DateTimeHandleAction,
    NoCallback,
    DateTimeSetFocus,
    TextControlSetPosition,
    TextControlSetDimensions,
    TextControlSetAttributes,
    PromptRows,
};
const ControlMethods TextTimeControlMethods = {
    TimeCreate,
    FormDestroy,
    DateTimeInitialize,
    DateTimeDraw,
    DateTimeHandleAction,
    NoCallback,
    DateTimeSetFocus,
    TextControlSetPosition,
    TextControlSetDimensions,
    TextControlSetAttributes,
    PromptRows,
};
