#pragma once

#include "uefi/UefiSpec.h"

struct EFI_BUS_SPECIFIC_DRIVER_OVERRIDE_PROTOCOL;

// DriverImageHandle: in, the handle the previous call returned (NULL for the first); out, the
// next one. EFI_NOT_FOUND ends the list.
typedef EFI_STATUS(EFIAPI* EFI_BUS_SPECIFIC_DRIVER_OVERRIDE_GET_DRIVER)(
    IN EFI_BUS_SPECIFIC_DRIVER_OVERRIDE_PROTOCOL* This, IN OUT EFI_HANDLE* DriverImageHandle);

// On a controller that a bus driver made: the drivers the bus prefers for it (an option ROM's).
struct EFI_BUS_SPECIFIC_DRIVER_OVERRIDE_PROTOCOL {
  EFI_BUS_SPECIFIC_DRIVER_OVERRIDE_GET_DRIVER GetDriver;
};
static_assert(sizeof(EFI_BUS_SPECIFIC_DRIVER_OVERRIDE_PROTOCOL) == 8);
