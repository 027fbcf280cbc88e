// TextTwoColumnControl: the text-page control of an IFR text op: its prompt in the label column and
// its second text from the value column on, both greyed; it never takes the focus. Its record is a
// TextFormControl.
#pragma once

#include "textui/ControlMethods.h"

extern const ControlMethods TextTwoColumnControlMethods;
