// The graphical runtime's main loop when nothing happens, with a page of 300 controls shown, the
// board's pointer device polled and the keyboard read each pass: an idle pass only tests flags and
// reads the two devices, so it must paint and compose nothing (the counters say how often the
// paint and compose phases ran per pass). Also the cost of moving one control of such a page.
#include <benchmark/benchmark.h>

#include "BoardPointer.h"
#include "EngineServices.h"
#include "board/PointerDevice.h"
#include "driver/DriverEntry.h"
#include "gui/runtime/EventManager.h"
#include "gui/tree/Control.h"
#include "gui/tree/EventSink.h"
#include "platform/Platform.h"

namespace {

class PhaseCounter : public CFrameListener {
 public:
  void OnFrame(UINT32 Phase, UINT32) override { ++counts[Phase & 3]; }
  UINT64 counts[4] = {};
};

struct Fixture {
  Fixture() {
    // The real clock: an idle loop on the virtual one would back off until the stuck guard ends it.
    hosted::PlatformOptions options;
    options.realClock = true;
    EFI_SYSTEM_TABLE* st = hosted::PlatformStart(options);
    EngineServices = {st, st->BootServices, st->RuntimeServices, nullptr};
    PlatformServices = {nullptr, st, st->BootServices, st->RuntimeServices};
    board::pointer::Install();
    manager = GetEventManager();
    VOID* device = nullptr;
    st->BootServices->LocateProtocol(const_cast<EFI_GUID*>(&gBoardPointerProtocolGuid), nullptr, &device);
    manager->PointerSource = new CPointerSource(static_cast<BOARD_POINTER_PROTOCOL*>(device));
    RegisterFrameListener(manager, &phases, 1, 0);
    RegisterFrameListener(manager, &phases, 2, 0);
    root = new CControl(nullptr);
    root->SetWidth(1024), root->SetHeight(768);
    for (int row = 0; row < 30; ++row) {
      CControl* line = new CControl(root);
      line->SetY(row * 24), line->SetWidth(1000), line->SetHeight(24);
      for (int column = 0; column < 9; ++column) {
        CControl* cell = new CControl(line);
        cell->SetX(column * 110), cell->SetWidth(100), cell->SetHeight(22), cell->SetBackgroundColour(0xFF202020);
      }
    }
    RunMessageLoopPass(manager);  // the first pass paints and composes what the page asked for
    phases = PhaseCounter();
  }
  ~Fixture() {
    root->Release();
    hosted::RunBoot([] { UnloadSetupEngine(PlatformServices.ImageHandle); });
    hosted::PlatformStop();
  }
  CEventManager* manager = nullptr;
  CControl* root = nullptr;
  PhaseCounter phases;
};

void BM_IdleMainLoopPass(benchmark::State& state) {
  Fixture fixture;
  UINT64 passes = 0;
  for (auto _ : state) {
    RunMessageLoopPass(fixture.manager);
    ++passes;
  }
  state.counters["paints_per_pass"] =
      static_cast<double>(fixture.phases.counts[kFramePhasePaint]) / static_cast<double>(passes);
  state.counters["composes_per_pass"] =
      static_cast<double>(fixture.phases.counts[kFramePhaseCompose]) / static_cast<double>(passes);
  state.counters["passes_per_s"] = benchmark::Counter(static_cast<double>(passes), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_IdleMainLoopPass);

void BM_MoveOneControlOfAPage(benchmark::State& state) {
  Fixture fixture;
  CControl* cell = fixture.root->GetFirstChild()->GetNextSibling()->GetFirstChild();
  INT32 x = 0;
  for (auto _ : state) {
    cell->SetX(x++ & 63);
    RunMessageLoopPass(fixture.manager);
  }
}
BENCHMARK(BM_MoveOneControlOfAPage);

}  // namespace
