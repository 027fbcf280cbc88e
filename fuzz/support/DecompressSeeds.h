// Seeds of the EfiDecompress and GuidedSection targets, made with the tools' encoders and section
// builders.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "tools/lib/Bytes.h"

namespace fuzzseeds {

std::vector<std::pair<std::string, tools::Bytes>> EfiDecompressSeeds();
std::vector<std::pair<std::string, tools::Bytes>> GuidedSectionSeeds();

}  // namespace fuzzseeds
