// The driver's entry and its cleanup.
#pragma once

#include "uefi/UefiSpec.h"

EFI_STATUS SetupEngineDriverEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable);

// Frees what the engine allocated at run time; returns the status it is given.
EFI_STATUS CleanupSetupEngine(EFI_STATUS Status);
