// Fuzzes the board's reading of a resources file: every entry it keeps lies within the file.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "board/ImageResources.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<board::imageresources::Entry> entries;
  if (board::imageresources::ParseResourcesFile(data, size, &entries)) {
    for (const auto& e : entries)
      if (e.size == 0 || e.offset > size || e.size > size - e.offset) std::abort();
  } else if (!entries.empty()) {
    std::abort();
  }
  return 0;
}
