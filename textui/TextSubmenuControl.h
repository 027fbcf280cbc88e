// TextSubmenuControl: the text-page control of an IFR REF (a submenu): its prompt behind an arrow
// in the control's indent; Enter hands the destination page to its callback. Its record is a
// TextFormControl.
#pragma once

#include "textui/ControlMethods.h"

extern const ControlMethods TextSubmenuControlMethods;
