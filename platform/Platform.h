// The hosted UEFI platform: what the simulator, the board and the tests use to start a boot,
// reach the service tables and read the run's records.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "uefi/UefiSpec.h"

namespace hosted {

struct PlatformOptions {
  std::string stateDir;                 // empty: nothing is read from or written to disk
  bool realClock = false;               // false: the virtual clock of the tests
  unsigned boot = 1;                    // number of this boot in the run, for the event log
  int64_t wallClockStart = 1798761600;  // seconds since 1970 at the start of the boot (virtual clock)
  // The host's network interfaces the board's network controllers stand for (in the process's
  // network namespace, never the host's: platform/net/Net.h).
  std::vector<std::string> nics;
};

// Builds the system table and every service for one boot and loads the kept variables.
EFI_SYSTEM_TABLE* PlatformStart(const PlatformOptions& options);
// Ends the boot: closes the event log, writes the variable store and the pool report.
void PlatformStop();
bool PlatformRunning();
// Counts the boots started in this process (1 during the first): state that other drivers keep
// across calls belongs to one boot, and this tells a new boot from the one it was made in.
uint64_t BootGeneration();

EFI_SYSTEM_TABLE* SystemTable();
EFI_BOOT_SERVICES* BootServices();
EFI_RUNTIME_SERVICES* RuntimeServices();
const PlatformOptions& Options();

// How a boot ended.
struct BootEnd {
  enum Kind { Returned, Reset, Handoff } kind = Returned;
  EFI_RESET_TYPE resetType = EfiResetCold;
  EFI_STATUS resetStatus = EFI_SUCCESS;
  std::string detail;
  // Handoff: the option the OS loader was booted from (BootCurrent, -1 when none was set), the
  // option's description and its device path as text (the loader's own path without an option).
  int bootOption = -1;
  std::string description;
  std::string devicePath;
};

// Runs the body of a boot; a reset or an OS hand-off ends it early through EndBoot.
BootEnd RunBoot(const std::function<void()>& body);
// Leaves the running boot (never returns); used by ResetSystem and the OS hand-off.
[[noreturn]] void EndBoot(const BootEnd& end);

}  // namespace hosted
