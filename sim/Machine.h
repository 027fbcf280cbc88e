// One run of the simulated machine: its boots, one after another, until one ends without a reset.
#pragma once

#include <string>

#include "sim/SimOptions.h"

namespace sim {

// Returns the process exit status.
int RunMachine(const SimOptions& options);

}  // namespace sim
