// Text labels: measuring 10,000 characters with the kit's cached glyphs, and laying out and
// drawing a 50-line label into its bitmap with the glyph cache warm and cold.
#include <benchmark/benchmark.h>

#include <string>

#include "EngineServices.h"
#include "gfx/Typeface.h"
#include "gui/media/FontTable.h"
#include "gui/runtime/RuntimeSeams.h"
#include "gui/tree/Compositor.h"
#include "gui/tree/Control.h"
#include "gui/widget/TextLabel.h"
#include "platform/Platform.h"

namespace {

// One boot, started on first use and never stopped here, serves both benchmarks. Each checks its
// ready flag first and skips with an error when the fallback typeface could not be installed. The
// measuring case times only the width of a long string; the drawing case builds a parent, a label
// and an offscreen bitmap once, then times the erase and the draw.
struct Machine {
  Machine() {
    hosted::PlatformOptions options;
    options.realClock = true;
    EFI_SYSTEM_TABLE* st = hosted::PlatformStart(options);
    EngineServices = {st, st->BootServices, st->RuntimeServices, nullptr};
    PlatformServices = {nullptr, st, st->BootServices, st->RuntimeServices};
    ready = !EFI_ERROR(InstallFallbackTypeface());
  }
  bool ready = false;
};

Machine& TheMachine() {
  static Machine machine;
  return machine;
}

// Repeats the 60-character phrase past the length and cuts it: 10,000 characters take 167 copies
// (10,020), less the last 20.
std::u16string Words(size_t characters) {
  static const char16_t kWords[] = u"Boot Option Priorities Advanced Memory Settings Fan Control ";
  std::u16string text;
  while (text.size() < characters) text += kWords;
  text.resize(characters);
  return text;
}

void MeasureTenThousandCharacters(benchmark::State& state) {
  if (!TheMachine().ready) {
    state.SkipWithError("no fallback face");
    return;
  }
  std::u16string text = Words(10000);
  gfx::Paint paint;
  paint.setTextSize(18);
  for (auto _ : state) benchmark::DoNotOptimize(MeasureTextWidth(text.data(), text.data() + text.size(), &paint));
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}
BENCHMARK(MeasureTenThousandCharacters);

void DrawFiftyLineLabel(benchmark::State& state) {
  if (!TheMachine().ready) {
    state.SkipWithError("no fallback face");
    return;
  }
  const bool cold = state.range(0) != 0;
  // 2,000 characters without a line break, so the label's lines can come only from wrapping at its
  // width.
  std::u16string text = Words(50 * 40);
  CControl* parent = new CControl(nullptr);
  parent->SetWidth(1024);
  parent->SetHeight(1400);
  CTextLabel* label = new CTextLabel(parent);
  CControl* control = label->GetControl();
  control->SetWidth(360);
  control->SetHeight(50 * 22 + 10);
  label->VerticalAlign = 0;
  SetLabelText(label, text.c_str());
  CControlBitmap* bitmap = CreateOffscreenBitmap(control->Width, control->Height);
  for (auto _ : state) {
    // The purge runs inside the timed loop, so the cold figure includes its cost as well as that
    // of the glyphs made again.
    if (cold) gfx::PurgeGlyphCache();
    bitmap->Bitmap.eraseColor(0);
    label->Draw(bitmap);
  }
  FreeControlBitmap(&bitmap);
  label->Release();
  parent->Release();
}
BENCHMARK(DrawFiftyLineLabel)->Arg(0)->Arg(1)->ArgName("cold");

}  // namespace
