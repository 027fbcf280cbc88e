// Seeds of the targets of the defaults layer: NVRAM record stores, user-defaults records over the
// small variable table the user-defaults target installs, and legacy-order pairs.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "tools/lib/Bytes.h"
#include "tools/lib/SetupDataBuilder.h"

namespace fuzzseeds {

using Seeds = std::vector<std::pair<std::string, tools::Bytes>>;

// Stores made by the store builder: chains, ASCII and UTF-16 names, inline and table GUIDs,
// checksums that hold and that fail, a truncated store.
Seeds NvarStoreSeeds();

// The variable table of the user-defaults target: the engine's first 16 variables, as the driver's
// setup data has them.
tools::SetupDataDescription UserDefaultsVariableTable();
// Records of the variables of that table: whole, moved to another index, cut short.
Seeds UserDefaultsSeeds();

// Inputs of the legacy-order target: a BBS entry count byte, then the current order and the default
// order, each half of the rest.
Seeds LegacyOrderSeeds();

}  // namespace fuzzseeds
