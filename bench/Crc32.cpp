// CalculateCrc32 of the hosted platform beside zlib's crc32 called directly, over the sizes the
// firmware sums: a table header, a variable, a capsule-sized buffer.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstdint>
#include <vector>

#include "platform/Platform.h"
#include "uefi/UefiSpec.h"

namespace {

std::vector<uint8_t> Data(size_t size) {
  std::vector<uint8_t> data(size);
  for (size_t i = 0; i < size; ++i) data[i] = static_cast<uint8_t>(i * 31 + (i >> 7));
  return data;
}

void CalculateCrc32(benchmark::State& state) {
  std::vector<uint8_t> data = Data(static_cast<size_t>(state.range(0)));
  EFI_BOOT_SERVICES* bs = hosted::PlatformStart({})->BootServices;
  for (auto _ : state) {
    UINT32 crc = 0;
    bs->CalculateCrc32(data.data(), data.size(), &crc);
    benchmark::DoNotOptimize(crc);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
  hosted::PlatformStop();
}
BENCHMARK(CalculateCrc32)->Arg(120)->Arg(4096)->Arg(1 << 20);

void ZlibCrc32(benchmark::State& state) {
  std::vector<uint8_t> data = Data(static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    uLong crc = crc32_z(0, data.data(), data.size());
    benchmark::DoNotOptimize(crc);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
}
BENCHMARK(ZlibCrc32)->Arg(120)->Arg(4096)->Arg(1 << 20);

}  // namespace
