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
  bool entered = false;                 // the entry point was called
  bool returned = false;                // and returned
  EFI_STATUS status = EFI_NOT_STARTED;  // what the entry point returned, or why it was not called
  std::string poolBeforeEntry;          // the pool report just before the entry point ran
  // The boot ended inside the driver (an OS hand-off, a reset, the script ending the run): the
  // buffers its running calls held are never given back, as on a real machine.
  bool endedInside = false;
};
DriverStart StartDriver(const std::string& boardName);
// The same into *start, step by step, so that a boot that ends on the way (a reset, the script
// ending the run) leaves what had happened so far.
void StartDriver(const std::string& boardName, DriverStart* start);
// The end of a boot for a started driver: its image's Unload, which frees and resets all of the
// driver's state. Returns what Unload returned (EFI_UNSUPPORTED when the image has none). Memory
// the driver still holds afterwards (the pool report differs from the one before the entry) is
// logged as a "driver.leak" event, or "driver.held" when the boot ended inside the driver.
EFI_STATUS StopDriver(const DriverStart& start);

}  // namespace sim
