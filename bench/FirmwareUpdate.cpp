// The firmware update's own paths over a 32 MiB firmware-like image: the image search's walk of
// volumes and files to the flash driver (no peer: its time grows with the image, shown over
// growing sizes), the driver's LZMA decode of a compressed section beside liblzma's decoder of
// the same stream in the same run (peer ratio as scripts/bench-table reads it), and FlashImage
// with 10,000 progress callbacks, of which only those with a new whole percentage repaint.
#include <benchmark/benchmark.h>
#include <lzma.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <map>
#include <vector>

#include "EngineServices.h"
#include "FlashProtocol.h"
#include "engine/base/BaseLib.h"
#include "platform/Platform.h"
#include "tools/lib/FvBuilder.h"
#include "tools/lib/Lzma.h"
#include "update/FlashUtility.h"
#include "update/ImageSearch.h"

namespace {

using tools::Bytes;
using Clock = std::chrono::steady_clock;

constexpr size_t kImage = 32 << 20;
constexpr size_t kFile = 4096;
// The driver's LZMA decode is the SDK's: at least 0.8 of liblzma's speed.
constexpr double kLzmaGoal = 0.8;

void StartBoot() {
  EFI_SYSTEM_TABLE* st = hosted::PlatformStart({});
  EngineServices = {st, st->BootServices, st->RuntimeServices, nullptr};
  PlatformServices = {nullptr, st, st->BootServices, st->RuntimeServices};
}
void StopBoot() {
  FreeImageSearchBuffers();
  hosted::PlatformStop();
}

// Code-like bytes with strings and erased runs, as firmware holds them.
Bytes FirmwareLike(size_t size, uint32_t seed) {
  Bytes out;
  out.reserve(size + 1024);
  uint32_t state = seed;
  auto next = [&] { return state = state * 1103515245u + 12345u; };
  while (out.size() < size) {
    const uint32_t kind = next() >> 30;
    const uint32_t n = 64 + (next() >> 23);
    for (uint32_t i = 0; i < n; ++i) {
      const uint32_t r = next();
      out.push_back(kind == 0 ? 0xFF : kind == 1 ? static_cast<uint8_t>("SetupBootDevice"[i % 15]) : r >> 24);
    }
  }
  out.resize(size);
  return out;
}

// An image of Size bytes: one big volume of driver files, the flash driver's file in a small last
// volume, so that the search walks every file before it.
const Bytes& ImageOf(size_t size) {
  static std::map<size_t, Bytes> made;
  Bytes& image = made[size];
  if (!image.empty()) return image;
  const size_t tail = 64 << 10;
  tools::FvBuilder main({.size = size - tail});
  const size_t files = (size - tail) / (kFile + 64) - 1;
  for (size_t i = 0; i < files; ++i) {
    EFI_GUID name = {static_cast<UINT32>(i + 1), 0x1111, 0x2222, {3, 4, 5, 6, 7, 8, 9, 10}};
    main.AddFile(
        {.name = name,
         .type = EFI_FV_FILETYPE_DRIVER,
         .dataChecksum = false,
         .data = tools::SectionStream({tools::Pe32Section(FirmwareLike(kFile - 64, static_cast<uint32_t>(i)))})});
  }
  tools::FvBuilder last({.size = tail});
  last.AddFile({.name = gFlashDriverFileGuid,
                .type = EFI_FV_FILETYPE_DRIVER,
                .data = tools::SectionStream({tools::Pe32Section(Bytes(512, 0x90))})});
  image = main.Build();
  const Bytes l = last.Build();
  image.insert(image.end(), l.begin(), l.end());
  return image;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

void FvScan(benchmark::State& state) {
  const Bytes& image = ImageOf(static_cast<size_t>(state.range(0)));
  StartBoot();
  bool ok = true;
  for (auto _ : state) {
    const VOID* section = nullptr;
    UINTN size = 0;
    ok = !EFI_ERROR(FindSectionInImage(image.data(), image.size(), &gFlashDriverFileGuid, EFI_SECTION_PE32, &section,
                                       &size)) &&
         ok;
    benchmark::DoNotOptimize(section);
  }
  StopBoot();
  if (!ok) {
    state.SkipWithError("the flash driver was not found: an error path ran");
    return;
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * image.size()));
  state.SetComplexityN(state.range(0));
}
BENCHMARK(FvScan)
    ->RangeMultiplier(2)
    ->Range(4 << 20, 32 << 20)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);

// The stream as the compression section carries it: 5 property bytes, the 64-bit size, the data.
const Bytes& LzmaOf(size_t size, const Bytes** plain) {
  static std::map<size_t, std::pair<Bytes, Bytes>> made;
  auto& [data, stream] = made[size];
  if (stream.empty()) {
    data = FirmwareLike(size, 7);
    stream = tools::LzmaCompress(data, 3);
  }
  *plain = &data;
  return stream;
}

bool OwnLzma(const Bytes& stream, const Bytes& plain) {
  UINT8* out = nullptr;
  UINTN size = 0;
  const bool ok = !EFI_ERROR(DecodeLzmaData(stream.data(), stream.size(), kImageSearchDecodeBudget, &out, &size)) &&
                  size == plain.size() && std::memcmp(out, plain.data(), size) == 0;
  FreePoolAndClear(&out);
  return ok;
}

bool PeerLzma(const Bytes& stream, std::vector<uint8_t>& out, const Bytes& plain) {
  lzma_stream s = LZMA_STREAM_INIT;
  if (lzma_alone_decoder(&s, UINT64_MAX) != LZMA_OK) return false;
  s.next_in = stream.data();
  s.avail_in = stream.size();
  s.next_out = out.data();
  s.avail_out = out.size();
  const lzma_ret r = lzma_code(&s, LZMA_FINISH);
  const bool ok = (r == LZMA_STREAM_END || r == LZMA_OK) && s.total_out == plain.size();
  lzma_end(&s);
  return ok;
}

void Lzma32MiB(benchmark::State& state) {
  const Bytes* plain = nullptr;
  const Bytes& stream = LzmaOf(kImage, &plain);
  std::vector<uint8_t> peerOut(plain->size());
  StartBoot();
  std::vector<double> own, peer;
  bool ok = true;
  for (auto _ : state) {
    auto t = Clock::now();
    ok = OwnLzma(stream, *plain) && ok;
    own.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t).count());
    t = Clock::now();
    ok = PeerLzma(stream, peerOut, *plain) && ok;
    peer.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t).count());
  }
  StopBoot();
  if (!ok) {
    state.SkipWithError("a decode did not give the data back");
    return;
  }
  const double o = Median(own), p = Median(peer);
  state.counters["own_us"] = o;
  state.counters["peer_us"] = p;
  state.counters["speed"] = o > 0 ? p / o : 0;
  state.counters["goal"] = kLzmaGoal;
  state.SetLabel("peer: liblzma");
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * plain->size()));
}
BENCHMARK(Lzma32MiB)->Unit(benchmark::kMillisecond)->Iterations(3);

void LzmaGrowth(benchmark::State& state) {
  const Bytes* plain = nullptr;
  const Bytes& stream = LzmaOf(static_cast<size_t>(state.range(0)), &plain);
  StartBoot();
  bool ok = true;
  for (auto _ : state) ok = OwnLzma(stream, *plain) && ok;
  StopBoot();
  if (!ok) {
    state.SkipWithError("a decode did not give the data back");
    return;
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * plain->size()));
  state.SetComplexityN(state.range(0));
}
BENCHMARK(LzmaGrowth)
    ->RangeMultiplier(4)
    ->Range(512 << 10, 32 << 20)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);

// ---- FlashImage with 10,000 callbacks ----

constexpr UINT32 kSteps = 10000;
UINT32 gCounter;
UINT32 gMode;
UINTN gRepaints;
std::vector<uint32_t>* gFrame;
#pragma pack(push, 1)
struct Info {
  UINT8 reserved[25];
  const CHAR8* versionMajor = "16";
  const CHAR8* versionMinor = "07";
  UINT8 reserved1[8] = {};
  const CHAR8* date = "06/17/2019";
  UINT8 reserved2[4] = {};
  UINT32* mode = &gMode;
  UINT32* counter = &gCounter;
  const CHAR8* model = "Bench";
  const CHAR8* error = "";
};
#pragma pack(pop)
static_assert(sizeof(Info) == kFlashInfoSize);
Info gInfo{};

INT32 EFIAPI CountingFlash(VOID*, FLASH_PROGRESS_CALLBACK progress, UINTN) {
  for (UINT32 i = 0; i < kSteps; ++i) {
    --gCounter;
    progress();
  }
  gCounter = kSteps;
  return 0;
}
INT32 EFIAPI Accept(VOID*, FLASH_PROGRESS_CALLBACK, UINTN) { return 0; }
FlashProtocol gFlash = {0, &gInfo, CountingFlash, Accept};

// A repaint costs what a frame of the progress bar's area costs: its pixels written.
VOID Repaint(UINT32 done, UINT32 total) {
  ++gRepaints;
  const uint32_t fill = static_cast<uint32_t>(static_cast<uint64_t>(done) * gFrame->size() / total);
  std::fill(gFrame->begin(), gFrame->begin() + fill, 0xFF2080FFu);
}
BOOLEAN No(const CHAR16*, const CHAR16*) { return FALSE; }
VOID Nothing(const CHAR16*, const CHAR16*) {}
VOID NoInfo(const CHAR8*, const CHAR8*, const CHAR8*, const CHAR8*) {}
VOID NoPane() {}
VOID NoTarget(const CHAR8*, const CHAR8*, const CHAR8*) {}

void FlashImage10kCallbacks(benchmark::State& state) {
  StartBoot();
  std::vector<uint32_t> frame(600 * 40);
  gFrame = &frame;
  EFI_HANDLE handle = nullptr;
  PlatformServices.BootServices->InstallProtocolInterface(&handle, const_cast<EFI_GUID*>(&gFlashProtocolGuid),
                                                          EFI_NATIVE_INTERFACE, &gFlash);
  FlashUtilityUi = {No, Nothing, NoInfo, NoPane, Repaint, NoTarget};
  const Bytes image(4096, 0x5A);
  bool ok = true;
  UINTN repaints = 0;
  gCounter = kSteps;
  for (auto _ : state) {
    gRepaints = 0;
    CHAR16* error = nullptr;
    ok = !EFI_ERROR(FlashImage(image.data(), &error)) && ok;
    FreePoolAndClear(&error);
    repaints = gRepaints;
  }
  ResetFlashUtilityState();
  StopBoot();
  if (!ok || repaints != 101) {
    state.SkipWithError("the flash failed or repainted on another than a new percentage");
    return;
  }
  state.counters["callbacks"] = kSteps;
  state.counters["repaints"] = static_cast<double>(repaints);
}
// A fixed count: each flash settles for 0.5 s of the virtual clock, and a boot that only stalls
// for minutes on end is taken by the platform for one that hangs.
BENCHMARK(FlashImage10kCallbacks)->Unit(benchmark::kMillisecond)->Iterations(50);

}  // namespace
