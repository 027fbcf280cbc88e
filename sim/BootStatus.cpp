/*
 * Builds a one-line status text from the boot manager's globals and its timeout timer, without
 * changing either.
 */
#include "sim/BootStatus.h"

#include <cstdio>

#include "boot/options/BootManager.h"
#include "platform/Platform.h"
#include "platform/core/Services.h"

namespace sim {

std::string BootStatusText() {
  if (!hosted::PlatformRunning() || hosted::events::BootServicesEnded()) return "";
  static const char* const kPhases[] = {"started",         "POST screen",   "quiet boot", "options scanned",
                                        "setup requested", "setup running", "boot menu",  "booting"};
  std::string text = "phase: ";
  // The names are indexed by phase, 0 to 7; a value beyond the table, such as 8, is shown as its
  // number.
  text += BootPhase < sizeof kPhases / sizeof kPhases[0] ? kPhases[BootPhase] : std::to_string(BootPhase);
  uint64_t deadline = 0;
  if (BootTimeoutEvent != nullptr && hosted::events::TimerDeadline(BootTimeoutEvent, &deadline)) {
    uint64_t now = hosted::clock::Now();
    char left[32];
    // Times count 100 ns units, so 73,000,000 left prints 7.3. The comparison keeps a passed
    // deadline from wrapping the unsigned subtraction.
    std::snprintf(left, sizeof left, "  countdown %.1f s",
                  deadline > now ? static_cast<double>(deadline - now) / 1e7 : 0.0);
    text += left;
  } else if (BootTimeoutEvent == nullptr && BootWaitEnded == 0 && BootPhase == kBootPhaseOptionsScanned) {
    text += "  waiting for a key";
  }
  return text;
}

}  // namespace sim
