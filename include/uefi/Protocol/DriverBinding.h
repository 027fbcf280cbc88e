/*
 * Defines how the firmware matches drivers to controllers. Supported is asked first, Start follows
 * only if it succeeds, and Stop undoes Start. The three calls share the controller handle as their
 * key.
 */
#pragma once

#include "uefi/UefiSpec.h"

struct EFI_DRIVER_BINDING_PROTOCOL;

// Only a probe: it may run many times on one controller and must leave the controller's state as
// it found it.
typedef EFI_STATUS(EFIAPI* EFI_DRIVER_BINDING_SUPPORTED)(IN EFI_DRIVER_BINDING_PROTOCOL* This,
                                                         IN EFI_HANDLE ControllerHandle,
                                                         IN EFI_DEVICE_PATH_PROTOCOL* RemainingDevicePath OPTIONAL);
typedef EFI_STATUS(EFIAPI* EFI_DRIVER_BINDING_START)(IN EFI_DRIVER_BINDING_PROTOCOL* This,
                                                     IN EFI_HANDLE ControllerHandle,
                                                     IN EFI_DEVICE_PATH_PROTOCOL* RemainingDevicePath OPTIONAL);
// With NumberOfChildren above 0, only the children in ChildHandleBuffer are stopped. With 0 the
// driver lets go of the controller itself, so a bus driver gets the children call first.
typedef EFI_STATUS(EFIAPI* EFI_DRIVER_BINDING_STOP)(IN EFI_DRIVER_BINDING_PROTOCOL* This,
                                                    IN EFI_HANDLE ControllerHandle, IN UINTN NumberOfChildren,
                                                    IN EFI_HANDLE* ChildHandleBuffer OPTIONAL);

// Installed on DriverBindingHandle (usually the driver's ImageHandle); the driver opens the
// protocols it manages with DriverBindingHandle as the agent.
struct EFI_DRIVER_BINDING_PROTOCOL {
  EFI_DRIVER_BINDING_SUPPORTED Supported;
  EFI_DRIVER_BINDING_START Start;
  EFI_DRIVER_BINDING_STOP Stop;
  UINT32 Version;  // a higher version is tried first
  EFI_HANDLE ImageHandle;
  EFI_HANDLE DriverBindingHandle;
};
// Three 8-byte pointers fill the first 24 bytes; Version then needs 4 bytes of padding before
// ImageHandle at 32.
static_assert(offsetof(EFI_DRIVER_BINDING_PROTOCOL, Version) == 24);
static_assert(offsetof(EFI_DRIVER_BINDING_PROTOCOL, ImageHandle) == 32);
static_assert(sizeof(EFI_DRIVER_BINDING_PROTOCOL) == 48);
