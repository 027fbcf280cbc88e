// The driver's image as the firmware's dispatcher would leave it: an image handle with Loaded
// Image naming the board's firmware volume and the driver's file in it, and the driver's HII
// package list under the package-list protocol: the "HII" resource of the image in the file's
// PE32 section when that is a linked image, else the file's freeform section that carries it.
#pragma once

#include "uefi/UefiSpec.h"

namespace sim {

// Installs the image handle; volume is the handle of the firmware volume that holds the file
// (null when the board has none: the image then carries no package list).
EFI_STATUS CreateDriverImageHandle(EFI_HANDLE volume, EFI_HANDLE* imageHandle);

}  // namespace sim
