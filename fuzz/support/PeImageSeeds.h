// Seeds of the PE image target, made with the PE builder.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "tools/lib/Bytes.h"

namespace fuzzseeds {

std::vector<std::pair<std::string, tools::Bytes>> PeImageSeeds();

}  // namespace fuzzseeds
