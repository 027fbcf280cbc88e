// TextNumericControl: the text-page control of an IFR numeric question: the value in its display
// base beside the prompt; typed characters replace it until Enter (or leaving the control) takes
// them, Esc gives them up, + and - step it, and a number outside the range is refused with a
// message.
#pragma once

#include "textui/ControlMethods.h"
#include "textui/NumericValue.h"
#include "textui/TextFormControl.h"

struct TextNumericControl {
  TextFormControl Form;
  CHAR16 Text[kNumericTextCapacity + 1];
  CHAR16 Backup[kNumericTextCapacity + 1];
  UINT16 MaxLength;
  UINT8 Base;
  UINT8 Width;  // storage bytes
  UINT64 Minimum;
  UINT64 Maximum;
  UINT64 Step;
};

extern const ControlMethods TextNumericControlMethods;
