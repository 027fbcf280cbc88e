/*
 * Lets the platform name the drivers to try first for a controller, ahead of the usual driver
 * search. A caller walks GetDriver for images already loaded and GetDriverPath for drivers still
 * to be loaded. After loading one from such a path it reports the new image handle through
 * DriverLoaded, so that GetDriver can return it from then on.
 */
#pragma once

#include "uefi/UefiSpec.h"

struct EFI_PLATFORM_DRIVER_OVERRIDE_PROTOCOL;

// DriverImageHandle: in, the handle the previous call returned (NULL for the first); out, the
// next one. EFI_NOT_FOUND ends the list.
typedef EFI_STATUS(EFIAPI* EFI_PLATFORM_DRIVER_OVERRIDE_GET_DRIVER)(IN EFI_PLATFORM_DRIVER_OVERRIDE_PROTOCOL* This,
                                                                    IN EFI_HANDLE ControllerHandle,
                                                                    IN OUT EFI_HANDLE* DriverImageHandle);
// Walks like GetDriver: a null *DriverImagePath starts the list, and the previous path asks for
// the next.
typedef EFI_STATUS(EFIAPI* EFI_PLATFORM_DRIVER_OVERRIDE_GET_PATH)(IN EFI_PLATFORM_DRIVER_OVERRIDE_PROTOCOL* This,
                                                                  IN EFI_HANDLE ControllerHandle,
                                                                  IN OUT EFI_DEVICE_PATH_PROTOCOL** DriverImagePath);
typedef EFI_STATUS(EFIAPI* EFI_PLATFORM_DRIVER_OVERRIDE_DRIVER_LOADED)(IN EFI_PLATFORM_DRIVER_OVERRIDE_PROTOCOL* This,
                                                                       IN EFI_HANDLE ControllerHandle,
                                                                       IN EFI_DEVICE_PATH_PROTOCOL* DriverImagePath,
                                                                       IN EFI_HANDLE DriverImageHandle);

// At most one instance in the system.
struct EFI_PLATFORM_DRIVER_OVERRIDE_PROTOCOL {
  EFI_PLATFORM_DRIVER_OVERRIDE_GET_DRIVER GetDriver;
  EFI_PLATFORM_DRIVER_OVERRIDE_GET_PATH GetDriverPath;
  EFI_PLATFORM_DRIVER_OVERRIDE_DRIVER_LOADED DriverLoaded;
};
static_assert(sizeof(EFI_PLATFORM_DRIVER_OVERRIDE_PROTOCOL) == 24);
