// Seeds of the image decoders' targets, made by the image builders: BMP files of every depth, JPEG
// files of both samplings, with restart intervals, Exif, joined tables, optimised tables and the
// kinds the decoders refuse, and PNG files of every colour type and depth, interlaced or filtered,
// with tRNS and the ancillary chunks the kit reads.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "tools/lib/Bytes.h"

namespace fuzzseeds {

std::vector<std::pair<std::string, tools::Bytes>> BmpSeeds();
std::vector<std::pair<std::string, tools::Bytes>> JpegSeeds();
std::vector<std::pair<std::string, tools::Bytes>> PngSeeds();

}  // namespace fuzzseeds
