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

// What a board is made of: the demo board's drivers, and what its setup entry runs.
struct BoardDescription {
  std::string name;
  // The setup entry runs the simulator's graphical test page (the board "gui-test").
  bool setupRunsTestPage = false;
};

// The names of the built-in boards.
const std::vector<std::string>& BoardNames();

// The board a --board value names: a built-in board by its name. False with the reason (naming the
// built-in boards) when there is none.
bool LookUpBoard(const std::string& name, BoardDescription* board, std::string* error);

// Installs the board; false when it names no board this build has.
bool InstallBoard(const BoardDescription& board, BoardInstance* instance);
// The same for a built-in board by name.
bool InstallBoard(const std::string& name, BoardInstance* instance);

// The board's firmware volume as the build made it.
std::string FirmwareVolumePath();
// The DER certificate of the board's image-signing key (the build makes the key pair beside it,
// ImageSigning.key and ImageSigning.crt): the board's security policy trusts images it signed.
std::string ImageSignerPath();

}  // namespace board
