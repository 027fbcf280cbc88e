// CalculateCrc32 through the boot-services table, as the driver calls it, beside zlib's crc32
// called directly, alternating in one loop, over the sizes the firmware sums: a table header
// (24 bytes), a system table (92 bytes), a variable's data (512 bytes).
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstdint>
#include <vector>

#include "PeerTiming.h"
#include "platform/Platform.h"
#include "uefi/UefiSpec.h"

namespace {

std::vector<uint8_t> Data(size_t size) {
  std::vector<uint8_t> data(size);
  for (size_t i = 0; i < size; ++i) data[i] = static_cast<uint8_t>(i * 31 + (i >> 7));
  return data;
}

// The address of the next sum waits for the last sum (an offset of 0 the compiler cannot know):
// each call's time is the time until its sum is there, as for a caller that compares it.
const uint8_t* After(const uint8_t* data, uint64_t sum) {
  benchmark::DoNotOptimize(sum);
  return data + (sum >> 40);
}

void CalculateCrc32BesideZlib(benchmark::State& state) {
  std::vector<uint8_t> data = Data(static_cast<size_t>(state.range(0)));
  EFI_BOOT_SERVICES* bs = hosted::PlatformStart({})->BootServices;
  uint64_t own = 0, peer = 0;
  bench::AlternateWithPeer(
      state, {"zlib crc32", 0.8, 1000},
      [&] {
        UINT32 crc = 0;
        bs->CalculateCrc32(const_cast<uint8_t*>(After(data.data(), own)), data.size(), &crc);
        own = crc;
      },
      [&] { peer = crc32_z(0, After(data.data(), peer), data.size()); });
  benchmark::DoNotOptimize(own + peer);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * 1000 * data.size()));
  hosted::PlatformStop();
}
BENCHMARK(CalculateCrc32BesideZlib)->Arg(24)->Arg(92)->Arg(512);

}  // namespace
