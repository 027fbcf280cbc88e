// TextActionControl: the text-page control of an IFR action: its prompt alone; Enter sends the
// action's configuration request and runs its question callback, and a refreshing action whose
// suppress condition asks for it runs its callback on the timer. Its record is a TextFormControl.
#pragma once

#include "textui/ControlMethods.h"

extern const ControlMethods TextActionControlMethods;
