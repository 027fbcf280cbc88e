// Seeds of the image-load target: scripted images made with the builders, one of them signed with
// a key made for the purpose.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "tools/lib/Bytes.h"

namespace fuzzseeds {

std::vector<std::pair<std::string, tools::Bytes>> ImageLoadSeeds();

}  // namespace fuzzseeds
