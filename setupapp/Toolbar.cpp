/*
 * Empty key handlers that ignore their arguments and change nothing.
 */
#include "setupapp/Toolbar.h"

VOID EFIAPI OpenLedPopupHotKey(VOID* Context, VOID* Object, VOID* Cookie) {}
VOID EFIAPI ToggleSetupModeHotKey(VOID* Context, VOID* Object, VOID* Cookie) {}
