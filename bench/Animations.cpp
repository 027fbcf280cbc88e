// Frame phase 3 of the graphical runtime: a main-loop pass while every slot of the animation table
// holds a running animation (the tick walks all 400), and a pass once they have all ended, when
// the manager no longer asks for the phase and the pass costs what an idle one does (the counter
// says how often phase 3 ran per pass).
#include <benchmark/benchmark.h>

#include "EngineServices.h"
#include "driver/DriverEntry.h"
#include "gui/runtime/Animation.h"
#include "gui/runtime/EventManager.h"
#include "platform/Platform.h"

namespace {

struct Fixture {
  Fixture() {
    hosted::PlatformOptions options;
    options.realClock = true;  // an idle loop on the virtual clock would back off until the stuck guard ends it
    EFI_SYSTEM_TABLE* st = hosted::PlatformStart(options);
    EngineServices = {st, st->BootServices, st->RuntimeServices, nullptr};
    PlatformServices = {nullptr, st, st->BootServices, st->RuntimeServices};
    manager = GetEventManager();
    animations = GetAnimationManager();
    for (CTimedAnimation*& a : running) a = new CTimedAnimation(nullptr, 0, 3600 * 1000, EaseOutQuadratic);
  }
  ~Fixture() {
    for (CTimedAnimation* a : running) delete a;
    hosted::RunBoot([] { UnloadSetupEngine(PlatformServices.ImageHandle); });
    hosted::PlatformStop();
  }
  CEventManager* manager = nullptr;
  CAnimationManager* animations = nullptr;
  CTimedAnimation* running[kAnimationSlots] = {};
};

void BM_PassWithAFullAnimationTable(benchmark::State& state) {
  Fixture fixture;
  for (CTimedAnimation* a : fixture.running) StartAnimation(a);
  for (auto _ : state) RunMessageLoopPass(fixture.manager);
  state.counters["phase3_requested"] = fixture.manager->AnimatePending;
}
BENCHMARK(BM_PassWithAFullAnimationTable);

void BM_PassAfterEveryAnimationEnded(benchmark::State& state) {
  Fixture fixture;
  for (CTimedAnimation* a : fixture.running) {
    a->Timer.Duration = 0;
    StartAnimation(a);
  }
  RunMessageLoopPass(fixture.manager);  // the tick that ends them all
  const UINT64 lastTick = fixture.running[0]->Timer.LastTick;
  UINT64 passes = 0;
  for (auto _ : state) {
    RunMessageLoopPass(fixture.manager);
    ++passes;
  }
  state.counters["phase3_ticks"] = fixture.running[0]->Timer.LastTick != lastTick ? 1.0 : 0.0;
  state.counters["passes_per_s"] = benchmark::Counter(static_cast<double>(passes), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_PassAfterEveryAnimationEnded);

}  // namespace
