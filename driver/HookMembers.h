// The driver's hook list: the members of every hook point, named from the layers that build
// them, and the placeholders of members no layer builds yet (each does nothing and gives the
// neutral result: 0, success, no action). The driver's start puts the list in use.
#pragma once

#include "engine/hooks/HookList.h"
#include "uefi/UefiBase.h"

// Every id from HOOK_DRAW_POST_SCREEN to HOOK_SPARE_27.
extern const HookTable HookList;

UINTN EFIAPI InstallDateTimeControlHandlers();  // the date and time controls provide this
UINTN EFIAPI ReturnSuccess(UINTN Argument);     // the text control classes provide this
