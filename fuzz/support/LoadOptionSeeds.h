// Seeds of the load-option target: inputs laid out as the target splits them (see
// fuzz/LoadOptions.cpp), made with the load-option builder.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "tools/lib/Bytes.h"

namespace fuzzseeds {

// Well-formed and broken Boot#### options (file, short-form hard-drive, USB class and WWID,
// legacy BBS paths), key options, legacy groups and device paths.
std::vector<std::pair<std::string, tools::Bytes>> LoadOptionSeeds();

}  // namespace fuzzseeds
