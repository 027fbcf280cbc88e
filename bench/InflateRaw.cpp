// The update's raw-deflate decoder over a 32 MiB firmware-like image beside zlib's raw inflate of
// the same stream in the same run (peer ratio as scripts/bench-table reads it), and over growing
// sizes to show it stays linear.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <map>
#include <vector>

#include "EngineServices.h"
#include "bench/FirmwareLike.h"
#include "platform/Platform.h"
#include "update/net/InflateRaw.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr size_t kImage = 32 << 20;
constexpr double kGoal = 0.8;  // at least 0.8 of zlib's speed

struct Encoded {
  std::vector<uint8_t> data, deflate;
};

// Builds the image and its stream once per size and keeps them for the whole program, so repeated
// runs don't pay for the compression. The returned reference stays valid as other sizes are added,
// because map nodes don't move.
const Encoded& EncodedOf(size_t size) {
  static std::map<size_t, Encoded> cache;
  auto [it, added] = cache.try_emplace(size);
  if (added) {
    Encoded& e = it->second;
    e.data = bench::FirmwareLike(size);
    z_stream z{};
    // Negative window bits give a bare deflate stream with a 32 KiB window and no zlib header or
    // checksum; the -15 in Zlib() must match.
    deflateInit2(&z, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    // The bound is taken after the init because it depends on those settings; it leaves room for
    // one Z_FINISH call to write everything.
    e.deflate.resize(deflateBound(&z, size));
    z.next_in = e.data.data();
    z.avail_in = static_cast<uInt>(size);
    z.next_out = e.deflate.data();
    z.avail_out = static_cast<uInt>(e.deflate.size());
    deflate(&z, Z_FINISH);
    // Cut to the bytes written, since both decoders take the vector's size as the input length.
    e.deflate.resize(z.total_out);
    deflateEnd(&z);
  }
  return it->second;
}

// The driver's pool over the running platform, as the driver's entry sets it.
struct Boot {
  Boot() {
    EFI_SYSTEM_TABLE* st = hosted::PlatformStart({});
    EngineServices = {st, st->BootServices, st->RuntimeServices, nullptr};
    PlatformServices = {nullptr, st, st->BootServices, st->RuntimeServices};
  }
  ~Boot() {
    EngineServices = {};
    PlatformServices = {};
    ResetInflateTables();
    hosted::PlatformStop();
  }
};

// Both lengths go in as capacities and are passed by address; the output length must come back
// equal to the image's. Only the first 64 bytes are compared, which keeps the check's share of the
// timed span tiny.
bool Own(const Encoded& e, std::vector<uint8_t>* out) {
  UINTN outLength = out->size(), inLength = e.deflate.size();
  return InflateRaw(out->data(), &outLength, e.deflate.data(), &inLength) == kInflateDone &&
         outLength == e.data.size() && std::memcmp(out->data(), e.data.data(), 64) == 0;
}

bool Zlib(const Encoded& e, std::vector<uint8_t>* out) {
  z_stream z{};
  inflateInit2(&z, -15);
  z.next_in = const_cast<Bytef*>(e.deflate.data());
  z.avail_in = static_cast<uInt>(e.deflate.size());
  z.next_out = out->data();
  z.avail_out = static_cast<uInt>(out->size());
  bool ok = inflate(&z, Z_FINISH) == Z_STREAM_END && z.total_out == e.data.size();
  inflateEnd(&z);
  return ok;
}

// Takes a copy, so sorting leaves the caller's order alone. An even count gives the upper middle
// value: index 2 of 4.
double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0 : values[values.size() / 2];
}

void InflateRaw32MiB(benchmark::State& state) {
  Boot boot;
  const Encoded& e = EncodedOf(kImage);
  std::vector<uint8_t> out(e.data.size());
  std::vector<double> ownUs, peerUs;
  bool ok = true;
  for (auto _ : state) {
    auto start = Clock::now();
    // The decode stands before `&& ok`, so it still runs after an earlier failure and that failure
    // is kept.
    ok = Own(e, &out) && ok;
    auto middle = Clock::now();
    ok = Zlib(e, &out) && ok;
    auto end = Clock::now();
    ownUs.push_back(std::chrono::duration<double, std::micro>(middle - start).count());
    peerUs.push_back(std::chrono::duration<double, std::micro>(end - middle).count());
  }
  if (!ok) {
    state.SkipWithError("a decode did not give the data back");
    return;
  }
  const double o = Median(ownUs), p = Median(peerUs);
  state.counters["own_us"] = o;
  state.counters["peer_us"] = p;
  // Above 1 the driver is faster: 50,000 us against a peer's 40,000 gives 0.8, just the goal.
  state.counters["speed"] = o > 0 ? p / o : 0;
  state.counters["goal"] = kGoal;
  state.SetLabel("peer: zlib raw inflate");
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * e.data.size()));
}
BENCHMARK(InflateRaw32MiB)->Unit(benchmark::kMillisecond)->Iterations(5);

void InflateRawGrowth(benchmark::State& state) {
  Boot boot;
  const Encoded& e = EncodedOf(static_cast<size_t>(state.range(0)));
  std::vector<uint8_t> out(e.data.size());
  bool ok = true;
  for (auto _ : state) ok = Own(e, &out) && ok;
  if (!ok) {
    state.SkipWithError("a decode did not give the data back");
    return;
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * e.data.size()));
  state.SetComplexityN(state.range(0));
}
// The range takes both ends and the powers of four between them: 512 KiB, then 1, 4, 16 and 32
// MiB.
BENCHMARK(InflateRawGrowth)
    ->RangeMultiplier(4)
    ->Range(512 << 10, 32 << 20)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);

}  // namespace
