// The image entry point: the platform-library constructors, the engine's entry, and the
// destructors when the entry fails.
#include "EngineServices.h"
#include "engine/DriverEntry.h"



static void RunLibraryConstructors(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable) {
  PlatformServices.ImageHandle = ImageHandle;
  PlatformServices.SystemTable = SystemTable;
  PlatformServices.BootServices = SystemTable->BootServices;
  PlatformServices.RuntimeServices = SystemTable->RuntimeServices;
}

static void RunLibraryDestructors() {}

extern "C" EFI_STATUS EFIAPI FwsetupEntryPoint(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable) {
  RunLibraryConstructors(ImageHandle, SystemTable);
  EFI_STATUS status = SetupEngineDriverEntry(ImageHandle, SystemTable);
  if (EFI_ERROR(status)) RunLibraryDestructors();
  return status;
}
