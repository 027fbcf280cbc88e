// Seeds of the ImageSearch target: small ROM images made with the volume and section builders,
// the flash driver's file placed where firmware images put it.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "tools/lib/Bytes.h"

namespace fuzzseeds {

std::vector<std::pair<std::string, tools::Bytes>> ImageSearchSeeds();

}  // namespace fuzzseeds
