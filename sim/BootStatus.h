// What the boot manager is doing, for the simulator's status line: its boot phase by name and,
// while the timeout counts down, the time left. Read from the running driver's state.
#pragma once

#include <string>

namespace sim {

// "phase: options scanned  countdown 7.3 s", or "phase: booting"; empty while no boot runs.
std::string BootStatusText();

}  // namespace sim
