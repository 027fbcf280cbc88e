// The board's pointer device as fwload.efi stands it in for a machine that has none (OVMF in
// QEMU): the graphical setup's members over the firmware's Absolute Pointer (a USB tablet), or a
// pointer that stays at the screen's centre when the firmware has none. Its calls that start and
// stop the setup's use of it are lines on the serial port ("loader: pointer ..."), off the screen.
#pragma once

#include "uefi/UefiSpec.h"

namespace pointerstandin {

// Installs the stand-in on a handle of its own; the status of the install.
EFI_STATUS Install(EFI_BOOT_SERVICES* BootServices);

}  // namespace pointerstandin
