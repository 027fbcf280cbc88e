// What the launch code asks of driver health after a failed load. The driver-health layer provides
// this; until then no device is repaired.
#pragma once

#include "uefi/DevicePath.h"
#include "uefi/UefiBase.h"

// EFI_SUCCESS when the device's driver reports it healthy (after a repair if needed). The
// driver-health layer provides this; until then EFI_UNSUPPORTED (no health driver).
EFI_STATUS CheckDeviceHealth(const EFI_DEVICE_PATH_PROTOCOL* DevicePath);
