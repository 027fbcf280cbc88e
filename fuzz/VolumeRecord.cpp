// Fuzzes the host-folder file system's volume record, read from a medium's first block: the name it
// gives becomes a folder under the volumes folder, so it must never leave it.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "platform/storage/Storage.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<uint8_t> block(data, data + size);
  hosted::storage::VolumeRecord record;
  if (!hosted::storage::ParseVolumeRecord(block, &record)) return 0;
  if (record.name.empty() || record.name.size() > 63 || record.name[0] == '.' ||
      record.name.find('/') != std::string::npos || record.label.size() > 31)
    std::abort();
  return 0;
}
