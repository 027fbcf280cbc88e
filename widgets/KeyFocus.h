// The key focus as the containers move it: the control that holds it, and a move that leaves a
// control that already holds it alone (no focus-out and focus-in of the same control).
#pragma once

#include "uefi/UefiBase.h"

class CControl;

CControl* KeyFocusedControl();
VOID GiveKeyFocus(CControl* Control);
