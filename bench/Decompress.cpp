// The firmware's decoders of compressed sections, through the hosted platform's protocols, over a
// 32 MiB firmware-like image: EFI Decompress (the standard's compression) and the LZMA GUIDed
// extraction, each beside zlib's inflate of the same data in the same run (peer ratios as
// scripts/bench-table reads them), and each over growing sizes to show it stays linear.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "bench/FirmwareLike.h"
#include "platform/Platform.h"
#include "tools/lib/EfiCompress.h"
#include "tools/lib/FvBuilder.h"
#include "tools/lib/Lzma.h"
#include "uefi/Guids.h"
#include "uefi/Protocol/Decompress.h"
#include "uefi/Protocol/GuidedSectionExtraction.h"

namespace {

using tools::Bytes;
using Clock = std::chrono::steady_clock;

constexpr size_t kImage = 32 << 20;
// Goals: EFI Decompress at least half zlib's inflate speed; LZMA, a far denser code, 0.15 of it.
constexpr double kEfiGoal = 0.5;
constexpr double kLzmaGoal = 0.15;

// The data, its encodings, made once per size for every benchmark and repetition.
struct Encoded {
  Bytes data;
  Bytes efi;      // EFI compressed
  Bytes lzma;     // an LZMA GUID-defined section
  Bytes deflate;  // zlib
};

const Encoded& EncodedOf(size_t size) {
  static std::map<size_t, Encoded> cache;
  auto [it, added] = cache.try_emplace(size);
  if (added) {
    Encoded& e = it->second;
    e.data = bench::FirmwareLike(size);
    e.efi = tools::EfiCompress(e.data, {.searchDepth = 32});
    e.lzma = tools::GuidDefinedSection(gEfiLzmaCustomDecompressGuid, EFI_GUIDED_SECTION_PROCESSING_REQUIRED,
                                       tools::LzmaCompress(e.data, 3), {}, {}, true);
    uLongf bound = compressBound(static_cast<uLong>(size));
    e.deflate.resize(bound);
    compress2(e.deflate.data(), &bound, e.data.data(), static_cast<uLong>(size), 6);
    e.deflate.resize(bound);
  }
  return it->second;
}

template <typename T>
T* Locate(const EFI_GUID& guid) {
  VOID* found = nullptr;
  hosted::BootServices()->LocateProtocol(&guid, nullptr, &found);
  return static_cast<T*>(found);
}

// One decode each way; false when it did not give the data back.
struct Decoders {
  explicit Decoders(const Encoded& e) : encoded(e), out(e.data.size()) {
    decompress = Locate<EFI_DECOMPRESS_PROTOCOL>(gEfiDecompressProtocolGuid);
    lzma = Locate<EFI_GUIDED_SECTION_EXTRACTION_PROTOCOL>(gEfiLzmaCustomDecompressGuid);
  }
  bool Efi() {
    UINT32 size = 0, scratchSize = 0;
    VOID* source = const_cast<uint8_t*>(encoded.efi.data());
    const auto sourceSize = static_cast<UINT32>(encoded.efi.size());
    if (EFI_ERROR(decompress->GetInfo(decompress, source, sourceSize, &size, &scratchSize)) || size != out.size())
      return false;
    scratch.resize(scratchSize);
    return !EFI_ERROR(
               decompress->Decompress(decompress, source, sourceSize, out.data(), size, scratch.data(), scratchSize)) &&
           std::memcmp(out.data(), encoded.data.data(), 64) == 0;
  }
  bool Lzma() {
    VOID* buffer = nullptr;
    UINTN size = 0;
    UINT32 authentication = 0;
    if (EFI_ERROR(lzma->ExtractSection(lzma, encoded.lzma.data(), &buffer, &size, &authentication))) return false;
    const bool same = size == encoded.data.size() && std::memcmp(buffer, encoded.data.data(), 64) == 0;
    hosted::BootServices()->FreePool(buffer);
    return same;
  }
  bool Inflate() {
    uLongf size = static_cast<uLongf>(out.size());
    return uncompress(out.data(), &size, encoded.deflate.data(), static_cast<uLong>(encoded.deflate.size())) == Z_OK &&
           size == out.size();
  }

  const Encoded& encoded;
  EFI_DECOMPRESS_PROTOCOL* decompress = nullptr;
  EFI_GUIDED_SECTION_EXTRACTION_PROTOCOL* lzma = nullptr;
  Bytes out, scratch;
};

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0 : values[values.size() / 2];
}

double Time(bool (Decoders::*decode)(), Decoders& d, bool* ok) {
  const auto start = Clock::now();
  *ok = (d.*decode)() && *ok;
  return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
}

// Own and peer alternating in one loop, the median of each side.
void AgainstInflate(benchmark::State& state, bool (Decoders::*own)(), double goal) {
  hosted::PlatformStart({});
  const Encoded& e = EncodedOf(kImage);
  Decoders d(e);
  std::vector<double> ownUs, peerUs;
  bool ok = true;
  for (auto _ : state) {
    ownUs.push_back(Time(own, d, &ok));
    peerUs.push_back(Time(&Decoders::Inflate, d, &ok));
  }
  hosted::PlatformStop();
  if (!ok) {
    state.SkipWithError("a decode did not give the data back");
    return;
  }
  const double o = Median(ownUs), p = Median(peerUs);
  state.counters["own_us"] = o;
  state.counters["peer_us"] = p;
  state.counters["speed"] = o > 0 ? p / o : 0;
  state.counters["goal"] = goal;
  state.SetLabel("peer: zlib inflate");
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * e.data.size()));
}

void EfiDecompress32MiB(benchmark::State& state) { AgainstInflate(state, &Decoders::Efi, kEfiGoal); }
BENCHMARK(EfiDecompress32MiB)->Unit(benchmark::kMillisecond)->Iterations(5);

void LzmaSection32MiB(benchmark::State& state) { AgainstInflate(state, &Decoders::Lzma, kLzmaGoal); }
BENCHMARK(LzmaSection32MiB)->Unit(benchmark::kMillisecond)->Iterations(3);

// The same decodes over growing images: the time grows with the size.
void Growth(benchmark::State& state, bool (Decoders::*decode)()) {
  hosted::PlatformStart({});
  const Encoded& e = EncodedOf(static_cast<size_t>(state.range(0)));
  Decoders d(e);
  bool ok = true;
  for (auto _ : state) ok = (d.*decode)() && ok;
  hosted::PlatformStop();
  if (!ok) {
    state.SkipWithError("a decode did not give the data back");
    return;
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * e.data.size()));
  state.SetComplexityN(state.range(0));
}

void EfiDecompressGrowth(benchmark::State& state) { Growth(state, &Decoders::Efi); }
BENCHMARK(EfiDecompressGrowth)
    ->RangeMultiplier(4)
    ->Range(512 << 10, 32 << 20)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);

void LzmaSectionGrowth(benchmark::State& state) { Growth(state, &Decoders::Lzma); }
BENCHMARK(LzmaSectionGrowth)
    ->RangeMultiplier(4)
    ->Range(512 << 10, 32 << 20)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);

// A stream that does not decode ends the benchmark with an error, not a result.
void EfiDecompressCorrupt(benchmark::State& state) {
  hosted::PlatformStart({});
  Encoded e = EncodedOf(512 << 10);
  e.efi[e.efi.size() / 2] ^= 0xFF;
  e.efi.resize(e.efi.size() - 16);
  tools::PatchU32(e.efi, 0, static_cast<uint32_t>(e.efi.size() - 8));
  Decoders d(e);
  bool ok = true;
  for (auto _ : state) ok = d.Efi() && ok;
  hosted::PlatformStop();
  if (!ok) state.SkipWithError("the stream is refused, as it must be");
}
BENCHMARK(EfiDecompressCorrupt)->Iterations(1);

}  // namespace
