// The driver's entry and its cleanup.
#pragma once

#include "engine/session/EngineCleanup.h"
#include "uefi/UefiSpec.h"

// The new handle that carries the post-manager protocol, the driver's Form Browser2 and the
// boot-logo interface; null before the entry installed them and after the teardown.
extern EFI_HANDLE PostManagerHandle;

EFI_STATUS SetupEngineDriverEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable);

// The image's Unload: CleanupSetupEngine, then what the entry installed and registered is removed and every global
// of the driver is freed and put back to its load-time value, layer by layer, so that a second
// start in the same machine begins as the first did. EFI_INVALID_PARAMETER for another image.
EFI_STATUS EFIAPI UnloadSetupEngine(EFI_HANDLE ImageHandle);
