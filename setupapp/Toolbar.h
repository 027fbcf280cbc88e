// The toolbar, the mode switch and the quick popups of the graphical setup. Until they land (the
// toolbar buttons, mode switch and quick popups), their function-key handlers are stubs.
#pragma once

#include "uefi/UefiBase.h"

// F4: the lighting popup of the advanced or the YV main page. Stub: nothing is shown.
VOID EFIAPI OpenLedPopupHotKey(VOID* Context, VOID* Object, VOID* Cookie);
// F7: the YV main page and the advanced page in turn. Stub: the page stays.
VOID EFIAPI ToggleSetupModeHotKey(VOID* Context, VOID* Object, VOID* Cookie);
