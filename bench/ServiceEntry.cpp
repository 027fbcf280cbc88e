// What a service call's entry costs: the step of time and the dispatch that every outermost call
// makes, against the same call made from inside the platform, which does neither. Range(0):
// 0 = nested (inside a PlatformScope), 1 = outermost on the virtual clock, 2 = outermost on the
// real clock. The platform runs as every boot has it (the console's keyboard timer fires at every
// dispatch).
#include <benchmark/benchmark.h>

#include <optional>

#include "platform/Platform.h"
#include "platform/core/Services.h"

namespace {

enum Mode { kNested = 0, kVirtual = 1, kReal = 2 };

EFI_BOOT_SERVICES* Start(Mode mode, std::optional<hosted::PlatformScope>* nested) {
  hosted::PlatformOptions options;
  options.realClock = mode == kReal;
  hosted::PlatformStart(options);
  if (mode == kNested) nested->emplace();
  return hosted::BootServices();
}

void Stop(std::optional<hosted::PlatformScope>* nested) {
  nested->reset();
  hosted::PlatformStop();
}

void Label(benchmark::State& state) {
  static const char* const kLabels[] = {"nested", "virtual clock", "real clock"};
  state.SetLabel(kLabels[state.range(0)]);
}

// Work: a pool block allocated and freed, two calls that act.
void BM_AllocateAndFree(benchmark::State& state) {
  std::optional<hosted::PlatformScope> nested;
  EFI_BOOT_SERVICES* bs = Start(static_cast<Mode>(state.range(0)), &nested);
  for (auto _ : state) {
    VOID* block = nullptr;
    bs->AllocatePool(EfiBootServicesData, 64, &block);
    bs->FreePool(block);
  }
  state.SetItemsProcessed(2 * state.iterations());
  Label(state);
  Stop(&nested);
}
BENCHMARK(BM_AllocateAndFree)->Arg(kNested)->Arg(kVirtual)->Arg(kReal);

// Polling: an event that nothing signals. Each pass notes progress, as a loop that gets somewhere
// does, so that the stuck guard stays quiet however long the benchmark runs.
void BM_CheckEventNotReady(benchmark::State& state) {
  std::optional<hosted::PlatformScope> nested;
  EFI_BOOT_SERVICES* bs = Start(static_cast<Mode>(state.range(0)), &nested);
  EFI_EVENT event = nullptr;
  bs->CreateEvent(0, 0, nullptr, nullptr, &event);
  for (auto _ : state) {
    benchmark::DoNotOptimize(bs->CheckEvent(event));
    hosted::NoteProgress();
  }
  state.SetItemsProcessed(state.iterations());
  Label(state);
  Stop(&nested);
}
BENCHMARK(BM_CheckEventNotReady)->Arg(kNested)->Arg(kVirtual)->Arg(kReal);

}  // namespace
