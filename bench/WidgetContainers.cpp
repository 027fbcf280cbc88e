// The widget library's containers:
//   - 125, 250 and 500 setting rows into a vertical list (each row a widget made by the factory,
//     sized and bound): the time of the whole list; after the table the growth per doubling (each
//     row lays the list out again, so the list grows quadratically in its rows);
//   - Page down through a tree of 125, 250 and 500 nodes in a vertical list, from its first row
//     to its last: the time of one Page down (the focus moves row by row and the deferred calls
//     run after each, so that the list scrolls); the growth per doubling likewise;
//   - a frame of a 40-widget page sliding in (paint and compose of what the slide moved), against
//     the frame of the same page whose focus moved from one row to the next, in the same loop;
//     the goal is a slide at 60 frames a second (16.7 ms a frame): as a speed, the peer's time
//     over 16.7 ms. Both also count the user-space instructions of a frame where the kernel lets
//     the process count them; else callgrind counts them (see SlidePageFrame).
#include <benchmark/benchmark.h>
#include <linux/perf_event.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "EngineServices.h"
#include "UiElementNode.h"
#include "ValueDescriptor.h"
#include "engine/base/BaseLib.h"
#include "engine/base/KeyMap.h"
#include "gfx/Kit.h"
#include "gui/Runtime.h"
#include "gui/media/FontTable.h"
#include "gui/runtime/Clock.h"
#include "gui/runtime/EventManager.h"
#include "gui/runtime/InputDispatcher.h"
#include "gui/tree/Compositor.h"
#include "gui/tree/Control.h"
#include "gui/tree/ControlPaint.h"
#include "gui/widget/LayoutAttributeIds.h"
#include "gui/widget/LayoutAttributes.h"
#include "platform/Platform.h"
#include "widgets/PageContainer.h"
#include "widgets/SettingRowWidget.h"
#include "widgets/TreeNodeContainer.h"
#include "widgets/VerticalListContainer.h"
#include "widgets/WidgetFactory.h"

namespace {

using Clock = std::chrono::steady_clock;

double Us(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double, std::micro>(b - a).count(); }

double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

struct Machine {
  Machine() {
    hosted::PlatformOptions options;
    options.realClock = true;
    EFI_SYSTEM_TABLE* st = hosted::PlatformStart(options);
    EngineServices = {st, st->BootServices, st->RuntimeServices, nullptr};
    PlatformServices = {nullptr, st, st->BootServices, st->RuntimeServices};
    InstallFallbackTypeface();
  }
};

Machine& TheMachine() {
  static Machine machine;
  return machine;
}

// The user-space instructions of this process, where the kernel lets it count them.
class Instructions {
 public:
  Instructions() {
    perf_event_attr attr;
    std::memset(&attr, 0, sizeof attr);
    attr.size = sizeof attr;
    attr.type = PERF_TYPE_HARDWARE;
    attr.config = PERF_COUNT_HW_INSTRUCTIONS;
    attr.exclude_kernel = 1;
    attr.exclude_hv = 1;
    fd_ = int(syscall(SYS_perf_event_open, &attr, 0, -1, -1, 0));
  }
  ~Instructions() {
    if (fd_ >= 0) close(fd_);
  }
  bool Available() const { return fd_ >= 0; }
  uint64_t Read() const {
    uint64_t value = 0;
    if (fd_ < 0 || read(fd_, &value, sizeof value) != ssize_t(sizeof value)) return 0;
    return value;
  }

 private:
  int fd_ = -1;
};

// A page of the screen's size on a root the compositor draws, and the graphical runtime's
// teardown when it goes (the next run starts clean).
struct Screen {
  CControl* root = nullptr;
  CControl* layer = nullptr;
  Screen() {
    TheMachine();
    root = new CControl(nullptr);
    root->SetWidth(1024), root->SetHeight(768);
    root->Opaque = 1;
    root->SetBackgroundColour(0xFF1E2A3A);
    layer = new CControl(root);
    layer->SetWidth(1024), layer->SetHeight(768);
    AttachCompositorRoot(root, nullptr, nullptr);
    // The focus list takes the widgets that register.
    GetInputDispatcher();
  }
  ~Screen() {
    root->Release();
    ResetGuiRuntimeState();
    InstallFallbackTypeface();
  }
  // Paints what changed and composes the damage, as the frame phases do (without the copy to a
  // frame buffer).
  static void Frame() {
    CCompositor* c = GetCompositor();
    PaintControl(c->Root);
    if (c->DamageCount != 0) ComposeControl(c->Root, &c->ScreenCanvas, c->DamageCount, c->Damage, c->ScreenRect, 0, 0);
    c->DamageCount = 0;
    FlushDeferredCalls(GetDeferredCallList());
  }
};

CHAR16* PoolText(const std::string& text) {
  auto* copy = static_cast<CHAR16*>(AllocateZeroedBuffer((text.size() + 1) * sizeof(CHAR16)));
  if (copy != nullptr)
    for (size_t i = 0; i < text.size(); ++i) copy[i] = CHAR16(text[i]);
  return copy;
}

void Apply(CWidgetBase* widget, std::initializer_list<std::pair<UINT32, UINT64>> attributes) {
  std::vector<LayoutAttributeRow> rows;
  for (const auto& [id, value] : attributes) {
    LayoutAttributeRow row{1, id, {}};
    std::memcpy(row.Value, &value, sizeof value);
    rows.push_back(row);
  }
  rows.push_back({1, 0, {}});
  LayoutAttribute* list = nullptr;
  if (EFI_ERROR(BuildLayoutAttributeList(&list, rows.data()))) return;
  widget->ApplyAttributes(list);
  FreeLayoutAttributeList(&list);
}

// A setting row of the given text under Parent, bound and focusable; null when it cannot be had.
CSettingRowWidget* Row(CControl* Parent, const std::string& text, INT32 Width, INT32 Height, UINTN Record) {
  auto* row = static_cast<CSettingRowWidget*>(CreateWidgetOfKind(kElementSettingRow, Parent));
  if (row == nullptr) return nullptr;
  Apply(row, {{kAttrWidth, UINT64(Width)},
              {kAttrHeight, UINT64(Height)},
              {kAttrRowWidth, UINT64(Width)},
              {kAttrBackgroundColourFocused, 0xFF2F5F9F},
              {kAttrTextColour, 0xFFFFFFFF}});
  row->SetElementNode(reinterpret_cast<UiElementNode*>(Record));
  row->SetRowText(PoolText(text));
  row->SetState(kWidgetNormal);
  row->RegisterFocusable();
  return row;
}

// ---- rows into a vertical list --------------------------------------------------------------------

void RowsIntoVerticalList(benchmark::State& state) {
  const int count = int(state.range(0));
  std::vector<double> times;
  for (auto _ : state) {
    Screen screen;
    auto t0 = Clock::now();
    auto* list = static_cast<CVerticalListContainer*>(CreateWidgetOfKind(kElementVerticalList, screen.layer));
    if (list == nullptr) {
      state.SkipWithError("no vertical list");
      break;
    }
    Apply(list, {{kAttrX, 100}, {kAttrY, 100}, {kAttrWidth, 400}, {kAttrHeight, 500}});
    bool made = true;
    for (int i = 0; i < count && made; ++i)
      made = Row(list->GetChildParentView(), "Item " + std::to_string(i + 1), 380, 32, UINTN(i + 1)) != nullptr;
    const double us = Us(t0, Clock::now());
    if (!made || list->Content->GetHeight() != 32 * count) {
      state.SkipWithError("the rows did not stack");
      break;
    }
    times.push_back(us);
  }
  state.counters["rows"] = count;
  state.counters["list_us"] = Median(times);
}
BENCHMARK(RowsIntoVerticalList)->Arg(125)->Arg(250)->Arg(500)->Unit(benchmark::kMillisecond);

// ---- Page down through a tree ---------------------------------------------------------------------

void PageDownThroughTree(benchmark::State& state) {
  const int count = int(state.range(0));
  Screen screen;
  auto* list = static_cast<CVerticalListContainer*>(CreateWidgetOfKind(kElementVerticalList, screen.layer));
  if (list == nullptr) {
    state.SkipWithError("no vertical list");
    return;
  }
  Apply(list, {{kAttrX, 100}, {kAttrY, 100}, {kAttrWidth, 400}, {kAttrHeight, 460}});
  std::vector<CTreeNodeContainer*> nodes;
  for (int i = 0; i < count; ++i) {
    auto* node = static_cast<CTreeNodeContainer*>(CreateWidgetOfKind(kElementTreeNode, list->GetChildParentView()));
    if (node == nullptr) break;
    Apply(node, {{kAttrWidth, 380}, {kAttrHeight, 23}, {kAttrAutoHeight, 1}, {kAttrFocusable, 1}});
    node->SetAuxValue(kValueString);
    node->BindEngineData(PoolText("Page " + std::to_string(i + 1)));
    node->SetElementNode(reinterpret_cast<UiElementNode*>(UINTN(i + 1)));
    node->SetState(kWidgetNormal);
    node->RegisterFocusable();
    nodes.push_back(node);
  }
  FlushDeferredCalls(GetDeferredCallList());
  if (int(nodes.size()) != count || list->Content->GetHeight() != 23 * count) {
    state.SkipWithError("the tree did not stack");
    return;
  }
  CEventManager* manager = GetEventManager();
  double pages = 0;
  std::vector<double> times;
  for (auto _ : state) {
    state.PauseTiming();
    SetKeyFocus(manager, nodes.front()->GetControl());
    list->Content->SetY(0);
    FlushDeferredCalls(GetDeferredCallList());
    state.ResumeTiming();
    // Page after page from the first row until the focus rests on the last.
    int steps = 0;
    CControl* last = nodes.back()->GetControl();
    auto t0 = Clock::now();
    for (CControl* before = nullptr; steps < count; ++steps) {
      CControl* focused = GetInputDispatcher()->FocusList->CurrentControl();
      if (focused == last || focused == before) break;
      before = focused;
      focused->OnKeyAction(KeyActionPageDown);
    }
    times.push_back(steps > 0 ? Us(t0, Clock::now()) / steps : 0);
    pages = steps;
    if (GetInputDispatcher()->FocusList->CurrentControl() != last) {
      state.SkipWithError("Page down did not reach the last row");
      break;
    }
  }
  state.counters["nodes"] = count;
  state.counters["pages"] = pages;
  state.counters["page_down_us"] = Median(times);
}
BENCHMARK(PageDownThroughTree)->Arg(125)->Arg(250)->Arg(500)->Unit(benchmark::kMillisecond);

// ---- a frame of a page sliding in -----------------------------------------------------------------

// The two frames the slide's benchmark times, apart so that callgrind can count each
// (valgrind --tool=callgrind --toggle-collect='*SlidePageFrame*' bench_WidgetContainers
// --benchmark_filter=Slide; Ir over the frames counter is a frame's instructions).
__attribute__((noinline)) void SlidePageFrame(CPageContainer* Page, double Progress) {
  Page->OnAnimationStep(kPageSlideAnimation, Progress);
  Screen::Frame();
}

__attribute__((noinline)) void FocusMoveFrame(CEventManager* Manager, CControl* Row) {
  SetKeyFocus(Manager, Row);
  Screen::Frame();
}

void SlideOfFortyWidgetPage(benchmark::State& state) {
  Screen screen;
  auto* page = static_cast<CPageContainer*>(CreateWidgetOfKind(kElementPage, screen.layer));
  if (page == nullptr) {
    state.SkipWithError("no page");
    return;
  }
  Apply(page, {{kAttrX, 0}, {kAttrY, 0}, {kAttrWidth, 1024}, {kAttrHeight, 768}, {kAttrBackgroundColour, 0xFF22303F}});
  page->SetState(kWidgetNormal);
  // Forty rows in two columns, each with its text.
  std::vector<CSettingRowWidget*> rows;
  for (int i = 0; i < 40; ++i) {
    CSettingRowWidget* row =
        Row(page->GetChildParentView(), "Setting number " + std::to_string(i + 1), 480, 32, UINTN(i + 1));
    if (row == nullptr) break;
    row->GetControl()->SetX(20 + (i / 20) * 500);
    row->GetControl()->SetY(40 + (i % 20) * 36);
    rows.push_back(row);
  }
  if (rows.size() != 40) {
    state.SkipWithError("the page's rows could not be made");
    return;
  }
  CEventManager* manager = GetEventManager();
  SetKeyFocus(manager, rows[0]->GetControl());
  Screen::Frame();
  Instructions counter;
  std::vector<double> own, peer, ownInstructions, peerInstructions;
  int step = 0, focused = 0;
  for (auto _ : state) {
    // A slide's frame: the page at the next step of its 400 ms.
    if (step == 0) page->RestartPageSlideIn();
    const double t = double(step + 1) / 25.0;
    uint64_t i0 = counter.Read();
    auto t0 = Clock::now();
    SlidePageFrame(page, t * t * t);
    own.push_back(Us(t0, Clock::now()));
    ownInstructions.push_back(double(counter.Read() - i0));
    step = (step + 1) % 25;
    // The same page at rest with its focus moved to the next row.
    page->OnAnimationStep(kPageSlideAnimation, 1.0);
    Screen::Frame();
    focused = (focused + 1) % 40;
    i0 = counter.Read();
    t0 = Clock::now();
    FocusMoveFrame(manager, rows[size_t(focused)]->GetControl());
    peer.push_back(Us(t0, Clock::now()));
    peerInstructions.push_back(double(counter.Read() - i0));
  }
  const double ownUs = Median(own), peerUs = Median(peer);
  state.counters["own_us"] = ownUs;
  state.counters["peer_us"] = peerUs;
  state.counters["speed"] = ownUs > 0 ? peerUs / ownUs : 0;
  // 60 frames a second: the least speed is the peer's time over 16 667 us.
  state.counters["goal"] = peerUs / 16667.0;
  if (counter.Available()) {
    state.counters["own_instructions"] = Median(ownInstructions);
    state.counters["peer_instructions"] = Median(peerInstructions);
  }
  state.counters["frames"] = double(own.size());
  state.SetLabel("peer: same page's frame when the focus moves");
}
BENCHMARK(SlideOfFortyWidgetPage)->Unit(benchmark::kMicrosecond);

// The console table, and the time of each size for the growth lines.
class GrowthReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.run_type != Run::RT_Iteration || run.error_occurred) continue;
      for (const char* key : {"rows", "nodes"}) {
        auto size = run.counters.find(key);
        if (size == run.counters.end()) continue;
        const char* time = std::string(key) == "rows" ? "list_us" : "page_down_us";
        auto value = run.counters.find(time);
        if (value != run.counters.end()) times[key].emplace_back(size->second.value, value->second.value);
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, std::vector<std::pair<double, double>>> times;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  GrowthReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const char* what[] = {"rows", "nodes"};
  const char* line[] = {"rows into a vertical list", "Page down through a tree"};
  for (int k = 0; k < 2; ++k) {
    const auto& times = reporter.times[what[k]];
    for (size_t i = 1; i < times.size(); i++) {
      auto [fewer, before] = times[i - 1];
      auto [more, after] = times[i];
      if (fewer <= 0 || more != 2 * fewer || before <= 0) continue;
      std::printf("%s, %.0f -> %.0f: growth per doubling: %.1fx (linear: 2x)\n", line[k], fewer, more, after / before);
    }
  }
  benchmark::Shutdown();
  return 0;
}
