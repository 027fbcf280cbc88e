// TextDateTimeControl: the text-page controls of IFR date and time questions (one record, two
// classes): the three fields of the value beside the prompt, the date after the day of the week;
// the field keys walk the fields, + and - step the current one and write it at once, typed digits
// replace it until the field is left, Esc gives them up.
#pragma once

#include "textui/ControlMethods.h"
#include "textui/DateTimeFields.h"
#include "textui/TextFormControl.h"

struct TextDateTimeControl {
  TextFormControl Form;
  UINT8 Field;  // TimeField or DateField
  EFI_TIME Value;
  CHAR16 Edit[kDateTimeEditBufferSize];
};

extern const ControlMethods TextDateControlMethods;
extern const ControlMethods TextTimeControlMethods;
