// TextResetButtonControl: the text-page control of an IFR reset button: its prompt alone; Enter
// loads the page's defaults of the button's default store. Its record is a TextFormControl.
#pragma once

#include "textui/ControlMethods.h"

extern const ControlMethods TextResetButtonControlMethods;
