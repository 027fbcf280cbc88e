#pragma once

#include "uefi/UefiSpec.h"

struct EFI_DRIVER_FAMILY_OVERRIDE_PROTOCOL;

typedef UINT32(EFIAPI* EFI_DRIVER_FAMILY_OVERRIDE_GET_VERSION)(IN EFI_DRIVER_FAMILY_OVERRIDE_PROTOCOL* This);

// On a driver's image handle: drivers of a family are tried by highest GetVersion, before the bus
// specific override and the plain Driver Binding order.
struct EFI_DRIVER_FAMILY_OVERRIDE_PROTOCOL {
  EFI_DRIVER_FAMILY_OVERRIDE_GET_VERSION GetVersion;
};
static_assert(sizeof(EFI_DRIVER_FAMILY_OVERRIDE_PROTOCOL) == 8);
