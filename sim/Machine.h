// One run of the simulated machine: its boots, one after another, until one ends without a reset.
#pragma once

#include <string>

#include "sim/SimOptions.h"
#include "uefi/UefiSpec.h"

namespace sim {

// Returns the process exit status.
int RunMachine(const SimOptions& options);

// One boot's start, as the firmware's dispatcher does it: the board's drivers, then the setup
// driver's image handle and its entry point. The platform must be running; call inside RunBoot.
struct DriverStart {
  bool boardFound = false;
  EFI_HANDLE image = nullptr;
  EFI_STATUS status = EFI_NOT_STARTED;  // what the driver's entry point returned
};
DriverStart StartDriver(const std::string& boardName);

}  // namespace sim
