// Seeds of the storage targets (PartitionTable, FileName, FileInfo, VolumeRecord), made with the
// disk-image builder and the file-information layouts.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "tools/lib/Bytes.h"

namespace fuzzseeds {

std::vector<std::pair<std::string, tools::Bytes>> StorageSeeds(const std::string& target);

}  // namespace fuzzseeds
