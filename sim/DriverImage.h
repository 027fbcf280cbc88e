// The driver's image as the firmware's dispatcher would leave it: an image handle with Loaded
// Image naming the board's firmware volume and the driver's file in it.
#pragma once

#include "uefi/UefiSpec.h"

namespace sim {

// The driver's file in the board's firmware volume.
inline constexpr EFI_GUID kDriverFileGuid = {0x5A3C7E21, 0x4B8F, 0x4E0D, {0x9C, 0x61, 0x2F, 0x7B, 0xD4, 0x18, 0xA9, 0x3E}};

// Installs the image handle; device is the handle of the firmware volume that holds the file.
EFI_STATUS CreateDriverImageHandle(EFI_HANDLE device, EFI_HANDLE* imageHandle);

}  // namespace sim
