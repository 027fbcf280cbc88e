// The demo board: the other drivers of the mainboard, installed into the platform at every boot
// before the firmware's dispatcher starts the setup driver.
#pragma once

#include <string>
#include <vector>

#include "board/BoardDescription.h"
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

// What --board names: a built-in board, or a board description file (a name that ends in ".json"
// or names an existing file) whose base is a built-in board. False with a message in error.
bool FindBoard(const std::string& name, BoardChoice* chosen, std::string* error);

// Installs the board named on the command line (FindBoard) and logs "board.loaded"; false when
// there is no such board or its description is refused (the message on stderr).
bool InstallBoard(const std::string& name, BoardInstance* instance);

// The board of the running boot (the demo board before any was installed).
const BoardChoice& InstalledBoard();

// The board's firmware volume as the build made it.
std::string FirmwareVolumePath();
// The DER certificate of the board's image-signing key (the build makes the key pair beside it,
// ImageSigning.key and ImageSigning.crt): the board's security policy trusts images it signed.
std::string ImageSignerPath();

}  // namespace board
