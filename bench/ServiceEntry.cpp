// What a service call's entry costs: the step of time and the dispatch that every outermost call
// makes, against the same call made from inside the platform, which does neither, the two
// alternating in one loop. Range(0): 0 = the virtual clock, 1 = the real clock. The counters give
// each side's median time per call and the entry's share (no goal: the CRC-32 benchmark holds the
// entry's goal). The platform runs as every boot has it.
#include <benchmark/benchmark.h>

#include <chrono>
#include <vector>

#include "PeerTiming.h"
#include "platform/Platform.h"
#include "platform/core/Services.h"

namespace {

EFI_BOOT_SERVICES* Start(bool real) {
  hosted::PlatformOptions options;
  options.realClock = real;
  hosted::PlatformStart(options);
  return hosted::BootServices();
}

// Runs call() outermost and nested, alternating, and reports the medians.
template <typename Call>
void OuterBesideNested(benchmark::State& state, Call call) {
  using Clock = std::chrono::steady_clock;
  constexpr int kBatch = 200;
  std::vector<double> outer, nested;
  for (auto _ : state) {
    auto t0 = Clock::now();
    for (int i = 0; i < kBatch; ++i) call();
    auto t1 = Clock::now();
    {
      hosted::PlatformScope inside;
      for (int i = 0; i < kBatch; ++i) call();
    }
    auto t2 = Clock::now();
    outer.push_back(std::chrono::duration<double, std::nano>(t1 - t0).count() / kBatch);
    nested.push_back(std::chrono::duration<double, std::nano>(t2 - t1).count() / kBatch);
  }
  double o = bench::Median(outer), n = bench::Median(nested);
  state.counters["outermost_ns"] = o;
  state.counters["nested_ns"] = n;
  state.counters["entry_ns"] = o - n;
  state.SetLabel(state.range(0) != 0 ? "real clock" : "virtual clock");
}

// Work: a pool block allocated and freed, two calls that act.
void AllocateAndFree(benchmark::State& state) {
  EFI_BOOT_SERVICES* bs = Start(state.range(0) != 0);
  OuterBesideNested(state, [&] {
    VOID* block = nullptr;
    bs->AllocatePool(EfiBootServicesData, 64, &block);
    bs->FreePool(block);
  });
  hosted::PlatformStop();
}
BENCHMARK(AllocateAndFree)->Arg(0)->Arg(1);

// Polling: an event that nothing signals. Each pass notes progress, as a loop that gets somewhere
// does, so that the stuck guard stays quiet however long the benchmark runs.
void CheckEventNotReady(benchmark::State& state) {
  EFI_BOOT_SERVICES* bs = Start(state.range(0) != 0);
  EFI_EVENT event = nullptr;
  bs->CreateEvent(0, 0, nullptr, nullptr, &event);
  OuterBesideNested(state, [&] {
    benchmark::DoNotOptimize(bs->CheckEvent(event));
    hosted::NoteProgress();
  });
  hosted::PlatformStop();
}
BENCHMARK(CheckEventNotReady)->Arg(0)->Arg(1);

}  // namespace
