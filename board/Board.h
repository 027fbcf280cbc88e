// The demo board: the other drivers of the mainboard, installed into the platform at every boot
// before the firmware's dispatcher starts the setup driver.
#pragma once

#include <string>
#include <vector>

#include "uefi/UefiSpec.h"

namespace board {

struct BoardInstance {
  // Handle of the firmware volume that holds the setup driver's file (null when it cannot be read).
  EFI_HANDLE driverVolume = nullptr;
};

// The names of the boards the simulator can install.
const std::vector<std::string>& BoardNames();

// Installs the board named on the command line; false when there is no such board.
bool InstallBoard(const std::string& name, BoardInstance* instance);

// The board's firmware volume as the build made it.
std::string FirmwareVolumePath();
// The DER certificate of the board's image-signing key (the build makes the key pair beside it,
// ImageSigning.key and ImageSigning.crt): the board's security policy trusts images it signed.
std::string ImageSignerPath();

}  // namespace board
