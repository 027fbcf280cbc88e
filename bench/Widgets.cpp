// The widget library's hot paths:
//   - a setting row's paint with its shadow on, at 300 x 40 (the widget base's inset 3: blur
//     radius 1) and at 512 x 300 (inset 10: radius 8): the row's frame (shadow, outline, fill) and
//     its text, against the same paint without the shadow in the same loop. The goal is the
//     paint well under 1 ms: as a speed, the peer's time over 1 ms;
//   - the pack layout of 50, 100 and 200 children (a container's whole relayout); after the table
//     the program prints the growth per doubling (the overlap walk is quadratic in the children).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <utility>
#include <vector>

#include "EngineServices.h"
#include "UiElementNode.h"
#include "ValueDescriptor.h"
#include "bench/GraphicsMachine.h"
#include "engine/base/BaseLib.h"
#include "gfx/Kit.h"
#include "gui/media/FontTable.h"
#include "gui/tree/Compositor.h"
#include "gui/tree/Control.h"
#include "gui/widget/TextLabel.h"
#include "platform/Platform.h"
#include "widgets/PackLayout.h"
#include "widgets/SettingRowWidget.h"
#include "widgets/WidgetFactory.h"

namespace {

using Clock = std::chrono::steady_clock;

double Us(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double, std::micro>(b - a).count(); }

double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// ---- the setting row's paint ----------------------------------------------------------------------

void SettingRowDrawWithShadow(benchmark::State& state) {
  bench::TheGraphicsMachine();
  const INT32 w = INT32(state.range(0)), h = INT32(state.range(1));
  CControl* parent = new CControl(nullptr);
  parent->SetWidth(1024), parent->SetHeight(768);
  auto* row = static_cast<CSettingRowWidget*>(CreateWidgetOfKind(kElementSettingRow, parent));
  if (row == nullptr) {
    state.SkipWithError("no setting row");
    parent->Release();
    return;
  }
  CControl* c = row->GetControl();
  c->SetWidth(w), c->SetHeight(h);
  // The frame's look: a rounded rectangle with its outline, its fill and its shadow.
  row->FrameInset = w > 300 ? 10 : 3;
  row->CornerRadius = 6;
  row->FillColour = 0xFF2F5F9F, row->BorderColour = 0xFFE0E0E0, row->ShadowColour = 0xFF000000;
  c->SetDrawFill(1), c->SetDrawBorder(1);
  static const char16_t kText[] = u"Restore AC Power Loss";
  row->SetRowText(static_cast<CHAR16*>([] {
    auto* t = static_cast<CHAR16*>(AllocateZeroedBuffer(sizeof kText));
    for (size_t i = 0; i < sizeof kText / 2; ++i) t[i] = kText[i];
    return t;
  }()));
  CTextLabel* text = row->GetTextObject();
  CControl* textControl = text->GetControl();
  CControlBitmap* frame = CreateOffscreenBitmap(w, h);
  CControlBitmap* label = CreateOffscreenBitmap(textControl->Width > 0 ? textControl->Width : 1,
                                                textControl->Height > 0 ? textControl->Height : 1);
  if (frame == nullptr || label == nullptr) {
    state.SkipWithError("no bitmap");
  } else {
    std::vector<double> own, peer;
    auto paint = [&](BOOLEAN shadow) {
      c->DrawShadow = shadow;
      auto t0 = Clock::now();
      frame->Bitmap.eraseColor(0);
      row->Draw(frame);
      label->Bitmap.eraseColor(0);
      text->Draw(label);
      return Us(t0, Clock::now());
    };
    for (auto _ : state) {
      own.push_back(paint(1));
      peer.push_back(paint(0));
    }
    const double ownUs = Median(own), peerUs = Median(peer);
    state.counters["own_us"] = ownUs;
    state.counters["peer_us"] = peerUs;
    state.counters["speed"] = ownUs > 0 ? peerUs / ownUs : 0;
    // Within 1 ms: the least speed is the peer's time over 1000 us.
    state.counters["goal"] = peerUs / 1000.0;
    state.SetLabel("peer: same row painted without its shadow");
  }
  FreeControlBitmap(&frame);
  FreeControlBitmap(&label);
  parent->Release();
  gfx::ResetGraphicsKitState();
  InstallFallbackTypeface();
}
BENCHMARK(SettingRowDrawWithShadow)->Args({300, 40})->Args({512, 300})->Unit(benchmark::kMicrosecond);

// ---- the pack layout ----------------------------------------------------------------------------------

// Children of mixed sizes in a container 824 pixels wide, as the rows and values of a form.
void PackLayoutOfChildren(benchmark::State& state) {
  bench::TheGraphicsMachine();
  const INT32 count = INT32(state.range(0));
  CControl* box = new CControl(nullptr);
  box->SetWidth(824), box->SetHeight(20000);
  for (INT32 i = 0; i < count; ++i) {
    CControl* child = new CControl(box);
    child->SetWidth(i % 3 == 0 ? 400 : 180);
    child->SetHeight(i % 5 == 0 ? 48 : 40);
  }
  auto* layout = new CPackLayout();
  layout->SetLeftMargin(8), layout->SetTopMargin(4);
  layout->SetHorizontalSpacing(8), layout->SetVerticalSpacing(6);
  box->SetLayout(layout);  // lays out once
  layout->Release();
  if (layout->GetContentHeight() <= 0) state.SkipWithError("the children took no room");
  for (auto _ : state) {
    layout->Layout(box);
    benchmark::DoNotOptimize(layout->GetContentHeight());
  }
  state.counters["children"] = count;
  box->Release();
}
BENCHMARK(PackLayoutOfChildren)->Arg(50)->Arg(100)->Arg(200)->Unit(benchmark::kMicrosecond);

// The console table, and the time per layout of each size for the growth line.
class GrowthReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.run_type != Run::RT_Iteration || run.error_occurred) continue;
      auto children = run.counters.find("children");
      if (children != run.counters.end()) times.emplace_back(children->second.value, run.GetAdjustedRealTime());
    }
    ConsoleReporter::ReportRuns(runs);
  }
  std::vector<std::pair<double, double>> times;  // children, time per layout
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  GrowthReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  for (size_t i = 1; i < reporter.times.size(); i++) {
    auto [fewer, before] = reporter.times[i - 1];
    auto [more, after] = reporter.times[i];
    if (fewer <= 0 || more <= fewer || before <= 0 || more != 2 * fewer) continue;
    std::printf("pack layout, %.0f -> %.0f children: growth per doubling: %.1fx (quadratic: 4x)\n", fewer, more,
                after / before);
  }
  benchmark::Shutdown();
  return 0;
}
