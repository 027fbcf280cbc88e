// The graphical runtime as a whole: its teardown.
#pragma once

#include "uefi/UefiBase.h"

// Frees and resets the desktop with its control tree, the event manager with its pointer source,
// the compositor and screen buffer, the gestures and animations, the timer scheduler, the deferred
// calls, the clock, the interface fonts and the graphics kit's globals (the driver's teardown).
VOID ResetGuiRuntimeState();
