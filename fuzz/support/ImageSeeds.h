// Seeds of the image decoders' targets, made by the image builder: BMP files of every depth, and
// JPEG files of both samplings, with restart intervals, Exif, joined tables, optimised tables and
// the kinds the decoders refuse.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "tools/lib/Bytes.h"

namespace fuzzseeds {

std::vector<std::pair<std::string, tools::Bytes>> BmpSeeds();
std::vector<std::pair<std::string, tools::Bytes>> JpegSeeds();

}  // namespace fuzzseeds
