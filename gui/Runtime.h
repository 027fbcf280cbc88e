// The graphical runtime as a whole: its teardown.
#pragma once

#include "uefi/UefiBase.h"

// Frees and resets the desktop with its control tree, the event manager with its pointer source,
// the timer scheduler, the deferred calls and the clock (the driver's teardown).
VOID ResetGuiRuntimeState();
