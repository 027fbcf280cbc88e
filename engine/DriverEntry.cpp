#include "engine/DriverEntry.h"

#include "EngineServices.h"

EngineServiceSet EngineServices;
PlatformServiceSet PlatformServices;

EFI_STATUS SetupEngineDriverEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable) {
  PlatformServices.ImageHandle = ImageHandle;

  // A set that the engine library already holds is kept; both sets end up on the same tables.
  if (EngineServices.SystemTable == nullptr) {
    EngineServices.SystemTable = SystemTable;
    EngineServices.BootServices = SystemTable->BootServices;
    EngineServices.RuntimeServices = SystemTable->RuntimeServices;
    EngineServices.ImageHandle = ImageHandle;
  }
  PlatformServices.SystemTable = EngineServices.SystemTable;
  PlatformServices.BootServices = EngineServices.BootServices;
  PlatformServices.RuntimeServices = EngineServices.RuntimeServices;

  return EFI_SUCCESS;
}

EFI_STATUS CleanupSetupEngine(EFI_STATUS Status) { return Status; }
