// The image entry point: the platform-library constructors, the engine's entry, and the
// destructors when the entry fails.
#include "EngineServices.h"
#include "driver/DriverEntry.h"
#include "uefi/Guids.h"
#include "uefi/Protocol/LoadedImage.h"

static EFI_LOADED_IMAGE_PROTOCOL* ImageOf(EFI_HANDLE ImageHandle) {
  VOID* image = nullptr;
  if (EFI_ERROR(PlatformServices.BootServices->HandleProtocol(ImageHandle, &gEfiLoadedImageProtocolGuid, &image)))
    return nullptr;
  return static_cast<EFI_LOADED_IMAGE_PROTOCOL*>(image);
}

// The service pointers, and the image's Unload: a resident driver can be unloaded (and the
// machine's next boot starts it afresh).
static void RunLibraryConstructors(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable) {
  PlatformServices.ImageHandle = ImageHandle;
  PlatformServices.SystemTable = SystemTable;
  PlatformServices.BootServices = SystemTable->BootServices;
  PlatformServices.RuntimeServices = SystemTable->RuntimeServices;
  if (EFI_LOADED_IMAGE_PROTOCOL* image = ImageOf(ImageHandle)) image->Unload = UnloadSetupEngine;
}

// A failed start leaves nothing behind: the dispatcher unloads the image without calling Unload.
static void RunLibraryDestructors(EFI_HANDLE ImageHandle) {
  if (EFI_LOADED_IMAGE_PROTOCOL* image = ImageOf(ImageHandle)) image->Unload = nullptr;
  UnloadSetupEngine(ImageHandle);
}

extern "C" EFI_STATUS EFIAPI FwsetupEntryPoint(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable) {
  RunLibraryConstructors(ImageHandle, SystemTable);
  EFI_STATUS status = SetupEngineDriverEntry(ImageHandle, SystemTable);
  if (EFI_ERROR(status)) RunLibraryDestructors(ImageHandle);
  return status;
}
