// The boot manager inside the running platform for tests: the demo board's driver started, boot
// options in the driver's lists as the option scan leaves them, a fake launcher in place of the
// launch layer, keys pressed on the console's keyboard at virtual times, and what the boot left
// in the event log, the variable store and the text grid.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/Platform.h"
#include "tests/support/DriverBoot.h"
#include "uefi/UefiSpec.h"

namespace boothost {

constexpr uint64_t kMs = 10'000;  // clock ticks
constexpr uint64_t kSecond = 1000 * kMs;

// A machine with the demo board: each case boots it afresh (no state folder).
class BootTest : public driverboot::DriverTest {
 protected:
  // The driver's start as the firmware's dispatcher makes it; call inside RunBoot. A fake
  // graphical setup made before stays in place; without one the driver's own setup runs, and the
  // user leaves each of its sessions (UserLeavesEachSetupSession).
  void StartDemoDriver();
};

// The user presses Escape a moment (After ticks) after each graphical setup session opens, so
// that the boot goes on: the driver's setup entry is wrapped by one that queues the key first.
void UserLeavesEachSetupSession(uint64_t after = 500 * kMs);
// The driver's own setup sessions entered so far (since the last UserLeavesEachSetupSession).
size_t SetupSessionsEntered();

// ---- boot options ------------------------------------------------------------------------------

struct Option {
  UINT16 number = 0;
  bool active = true;
  // A legacy group: a BBS node for a hard disk; its group comes from "LegacyDevOrder".
  bool legacy = false;
  // The option's description; empty: "Option " and the number's last digit.
  std::u16string description = {};
};
// Writes the options as Boot#### load options, as an OS leaves them, in place of the board's
// first-boot options and key options (and its "BootOrder"): the option scan of the boot finds
// them.
void SeedBootOptions(const std::vector<Option>& options);

// ---- the launcher ------------------------------------------------------------------------------

// Stands for the launch layer while it lives: every boot of an option by number is recorded with
// the order entries handed over, and answered as asked.
class FakeLauncher {
 public:
  struct Launch {
    UINT16 number = 0;
    std::vector<UINT16> order;  // the entries from this one to the end of the candidates
    uint64_t tick = 0;          // the virtual time of the launch
    bool bootNextPresent = false;
  };
  FakeLauncher();
  ~FakeLauncher();
  FakeLauncher(const FakeLauncher&) = delete;
  FakeLauncher& operator=(const FakeLauncher&) = delete;

  std::vector<Launch> launches;
  std::vector<UINT16> Numbers() const;
  // The answer of a launch (a failed one by default: the option did not boot).
  EFI_STATUS answer = EFI_LOAD_ERROR;
  // Called after a launch is recorded; may end the boot (HandOff).
  std::function<void(const Launch&)> onLaunch;

 private:
  static EFI_STATUS Boot(UINT16 Number, const UINT16* OrderEntry, UINTN EntryCount);
  static FakeLauncher* current_;
};

// Ends the running boot as an operating system's loader that took the machine.
[[noreturn]] void HandOff(const std::string& what);

// ---- keys, variables, records ------------------------------------------------------------------

// The four consoles the POST screen waits for (graphics output with a device path, console
// control, text input and output) arrive on new handles, as a boot-device selection connects
// them; their notifications have run when it returns.
void ArriveConsoles();

// A key goes down at the tick.
void PressKey(UINT16 scanCode, CHAR16 character, uint64_t at, UINT32 shiftState = 0);

// Variables as the OS or the board leaves them.
void SetVariable(const EFI_GUID& guid, const std::u16string& name, UINT32 attributes, const std::vector<UINT8>& data);
std::vector<UINT8> U16s(const std::vector<UINT16>& values);
std::vector<UINT8> U32(UINT32 value);
std::optional<std::vector<UINT8>> StoredVariable(const EFI_GUID& guid, const std::u16string& name);
// The boot-time variables the boot manager reads first: "Timeout" and a full "QAVKROSetup", so
// that the boot does not build the setup variables from the defaults.
void SeedTimeout(UINT16 seconds);
void SeedFullPasswordRecord(const std::vector<UINT8>& firstBytes = {});

// The lines of this boot's event log of one kind, and their ticks ("t", milliseconds).
std::vector<std::string> Events(const std::string& kind);
int64_t EventMilliseconds(const std::string& line);
// The seeded options whose paths were loaded this boot, in launch order (SeedBootOptions gives
// each option's vendor node the byte 0xA0 + its number).
std::vector<int> LaunchedOptions();
// The text grid of the console.
std::string ScreenText();

}  // namespace boothost
