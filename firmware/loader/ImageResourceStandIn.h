// The board's image resources as fwload.efi stands them in for a machine that has none (OVMF in
// QEMU): the images of the resources files the loaded volumes hold (the setup's cursors, icons and
// button faces), read once through the volumes' Firmware Volume2 and kept for the rest of the boot.
#pragma once

#include "uefi/UefiSpec.h"

namespace imageresourcestandin {

// Installs the stand-in on a handle of its own; the status of the install.
EFI_STATUS Install(EFI_BOOT_SERVICES* BootServices);

}  // namespace imageresourcestandin
