// Fuzzes the partition driver's table reader: the first byte picks the block size (512, 2048 or
// 4096 bytes), the rest is the medium, made up to whole blocks. GPT, MBR and El Torito are read
// as the driver reads them, and each partition found must lie on the medium.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/storage/PartitionTables.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  static constexpr uint32_t kBlockSizes[] = {512, 2048, 4096};
  const uint32_t blockSize = kBlockSizes[data[0] % 3];
  std::vector<uint8_t> medium(data + 1, data + size);
  medium.resize((medium.size() / blockSize + 1) * blockSize, 0);
  const uint64_t lastBlock = medium.size() / blockSize - 1;
  hosted::storage::BlockReader read = [&](uint64_t lba, uint64_t count, uint8_t* out) {
    if (lba > lastBlock || count > lastBlock - lba + 1) std::abort();  // the reader asked off the medium
    std::memcpy(out, medium.data() + lba * blockSize, count * blockSize);
    return true;
  };
  for (const auto& found : {hosted::storage::FindPartitions(read, blockSize, lastBlock),
                            hosted::storage::FindGptPartitions(read, blockSize, lastBlock),
                            hosted::storage::FindMbrPartitions(read, blockSize, lastBlock),
                            hosted::storage::FindElToritoImages(read, blockSize, lastBlock)}) {
    for (const hosted::storage::Partition& p : found)
      if (p.blocks == 0 || p.start > lastBlock || p.blocks > lastBlock - p.start + 1) std::abort();
  }
  return 0;
}
