// The two service-pointer sets of the driver. The engine library calls through the first,
// the rest of the code through the second; the driver entry makes both point at the same tables.
#pragma once

#include "uefi/UefiSpec.h"

struct EngineServiceSet {
  EFI_SYSTEM_TABLE* SystemTable;
  EFI_BOOT_SERVICES* BootServices;
  EFI_RUNTIME_SERVICES* RuntimeServices;
  EFI_HANDLE ImageHandle;
};

struct PlatformServiceSet {
  EFI_HANDLE ImageHandle;
  EFI_SYSTEM_TABLE* SystemTable;
  EFI_BOOT_SERVICES* BootServices;
  EFI_RUNTIME_SERVICES* RuntimeServices;
};

extern EngineServiceSet EngineServices;
extern PlatformServiceSet PlatformServices;

// The image entry point of the driver: runs the library constructors, then the engine's entry.
extern "C" EFI_STATUS EFIAPI FwsetupEntryPoint(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable);
