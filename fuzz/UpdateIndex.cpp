// Fuzzes the update index parser: the input is the index's body, not terminated. The summary must
// be one of the complete releases (or none), and every text it keeps must be freed with the table.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "fuzz/support/FuzzBoot.h"
#include "update/net/UpdateIndex.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzboot::RunInput([&] {
    std::vector<CHAR8> text(data, data + size);
    IndexEntry* table = nullptr;
    UINT8 count = 0;
    AnalyzeIdx(text.data(), text.size(), &table, &count);
    if (table == nullptr || count > kIndexEntryCount) std::abort();
    if (count == 0 && (table[0].Version != kIndexNoVersion || table[0].Name != nullptr)) std::abort();
    for (UINTN i = 1; i < count; ++i)
      if (table[i].Version > table[0].Version) std::abort();
    FreeIndexTable(&table);
  });
  return 0;
}
