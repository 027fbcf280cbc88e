// The graphical runtime's frame and the graphics kit beside Cairo in the same run:
//   - an idle pass of the main loop (nothing changed): the pixels it composes (must be 0);
//   - composing a full 1024×768 frame against a plain memcpy of the same bytes (ratio);
//   - painting a page of 30 controls; the outer blur of a 300×60 rounded rectangle;
//   - peers: an anti-aliased round-rectangle fill, a src-over blit of a 512×512 premultiplied
//     bitmap and a line of text, each as kit time / Cairo time (the goal is a ratio at or below 1).
#include <benchmark/benchmark.h>
#include <cairo.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include <cairo-ft.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

#include "EngineServices.h"
#include "gfx/Kit.h"
#include "gui/Runtime.h"
#include "gui/runtime/EventManager.h"
#include "gui/tree/Compositor.h"
#include "gui/tree/Control.h"
#include "gui/tree/ControlPaint.h"
#include "platform/Platform.h"

namespace {

using Clock = std::chrono::steady_clock;

double Ms(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double, std::milli>(b - a).count(); }

// On the real clock: idle passes are the point here, and the virtual clock calls a loop that
// changes nothing for ten virtual minutes stuck.
void StartPlatform() {
  hosted::PlatformOptions options;
  options.realClock = true;
  EFI_SYSTEM_TABLE* st = hosted::PlatformStart(options);
  EngineServices = {st, st->BootServices, st->RuntimeServices, nullptr};
  PlatformServices = {nullptr, st, st->BootServices, st->RuntimeServices};
}

// A 1024×768 page: an opaque root and 30 controls of text-box size in rows, half translucent.
struct Page {
  CControl* root = nullptr;
  std::vector<CControl*> controls;

  Page() {
    StartPlatform();
    root = new CControl(nullptr);
    root->SetWidth(1024);
    root->SetHeight(768);
    root->Opaque = 1;
    root->SetBackgroundColour(0xFF202830);
    AttachCompositorRoot(root, nullptr, nullptr);
    for (int i = 0; i < 30; ++i) {
      CControl* c = new CControl(root);
      c->SetX(20 + (i % 3) * 330);
      c->SetY(20 + (i / 3) * 74);
      c->SetWidth(310);
      c->SetHeight(60);
      c->SetBackgroundColour(i % 2 ? 0x80FFFFFF : 0xFF3060A0);
      controls.push_back(c);
    }
    Pass();
  }
  ~Page() {
    root->Release();
    ResetGuiRuntimeState();
    hosted::PlatformStop();
  }
  // Pixels the next compose will cover.
  static double PendingPixels() {
    CCompositor* c = GetCompositor();
    double area = 0;
    for (UINT32 i = 0; i < c->DamageCount; ++i) {
      const FloatRect& r = c->Damage[i];
      if (r.Right > r.Left && r.Bottom > r.Top) area += double(r.Right - r.Left) * double(r.Bottom - r.Top);
    }
    return area;
  }
  void Pass() { RunMessageLoopPass(GetEventManager()); }
};

void IdlePass(benchmark::State& state) {
  Page page;
  double composed = 0;
  for (auto _ : state) {
    composed += Page::PendingPixels();
    page.Pass();
  }
  state.counters["pixels_composed"] = composed;
}
BENCHMARK(IdlePass);

void ComposeFullFrame(benchmark::State& state) {
  Page page;
  CCompositor* c = GetCompositor();
  std::vector<uint8_t> copy(1024 * 768 * 4);
  double compose = 0, plain = 0;
  for (auto _ : state) {
    FloatRect damage[1] = {c->ScreenRect};
    auto t0 = Clock::now();
    ComposeControl(page.root, &c->ScreenCanvas, 1, damage, c->ScreenRect, 0, 0);
    auto t1 = Clock::now();
    std::memcpy(copy.data(), c->ScreenBitmap.getPixels(), copy.size());
    benchmark::DoNotOptimize(copy.data());
    auto t2 = Clock::now();
    compose += Ms(t0, t1);
    plain += Ms(t1, t2);
  }
  double n = double(state.iterations());
  state.counters["compose_ms"] = compose / n;
  state.counters["memcpy_ms"] = plain / n;
  state.counters["ratio"] = plain > 0 ? compose / plain : 0;
}
BENCHMARK(ComposeFullFrame)->Unit(benchmark::kMillisecond);

void Paint30Controls(benchmark::State& state) {
  Page page;
  for (auto _ : state) {
    for (CControl* c : page.controls) c->Redraw();
    PaintControl(page.root);
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * 30);
}
BENCHMARK(Paint30Controls)->Unit(benchmark::kMicrosecond);

struct Surface {
  gfx::Bitmap bitmap;
  gfx::Canvas canvas;
  Surface(int w, int h) {
    bitmap.setConfig(gfx::Bitmap::ARGB8888Config, w, h);
    bitmap.allocPixels();
    canvas.setBitmapDevice(&bitmap);
  }
};

void OuterBlur300x60(benchmark::State& state) {
  Surface s(340, 100);
  gfx::Paint p;
  p.setAntiAlias(true);
  gfx::MaskFilter* f = gfx::BlurMaskFilter::Make(8, gfx::BlurStyle::Outer);
  p.setMaskFilter(f);
  f->unref();
  for (auto _ : state) {
    s.canvas.drawRoundRect(gfx::Rect::MakeXYWH(20, 20, 300, 60), 5, 5, p);
    benchmark::DoNotOptimize(s.bitmap.getPixels());
  }
  gfx::ResetGraphicsKitState();
}
BENCHMARK(OuterBlur300x60)->Unit(benchmark::kMicrosecond);

// A shadow past the kernel's cap (radius 600, 511 taps a side) of a small shape: its mask reaches
// the kernel's radius, not 3 sigma, and the columns pass over its empty rows.
void Blur600Of40x30(benchmark::State& state) {
  Surface s(1200, 1200);
  gfx::Paint p;
  gfx::MaskFilter* f = gfx::BlurMaskFilter::Make(600, gfx::BlurStyle::Normal);
  p.setMaskFilter(f);
  f->unref();
  for (auto _ : state) {
    s.canvas.drawRect(gfx::Rect::MakeXYWH(580, 585, 40, 30), p);
    benchmark::DoNotOptimize(s.bitmap.getPixels());
  }
  gfx::ResetGraphicsKitState();
}
BENCHMARK(Blur600Of40x30)->Unit(benchmark::kMillisecond);

// ---- Cairo peers -------------------------------------------------------------------------------

struct CairoSurface {
  cairo_surface_t* surface;
  cairo_t* cr;
  CairoSurface(int w, int h)
      : surface(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h)), cr(cairo_create(surface)) {}
  ~CairoSurface() {
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
  }
};

void CairoRoundRect(cairo_t* cr, double x, double y, double w, double h, double r) {
  cairo_new_path(cr);
  cairo_arc(cr, x + w - r, y + r, r, -1.5707963, 0);
  cairo_arc(cr, x + w - r, y + h - r, r, 0, 1.5707963);
  cairo_arc(cr, x + r, y + h - r, r, 1.5707963, 3.1415926);
  cairo_arc(cr, x + r, y + r, r, 3.1415926, 4.712389);
  cairo_close_path(cr);
}

template <typename Kit, typename Peer>
void Ratio(benchmark::State& state, Kit kit, Peer peer) {
  double k = 0, c = 0;
  for (auto _ : state) {
    auto t0 = Clock::now();
    kit();
    auto t1 = Clock::now();
    peer();
    auto t2 = Clock::now();
    k += Ms(t0, t1);
    c += Ms(t1, t2);
  }
  double n = double(state.iterations());
  state.counters["kit_us"] = 1000 * k / n;
  state.counters["cairo_us"] = 1000 * c / n;
  state.counters["ratio"] = c > 0 ? k / c : 0;
}

void PeerRoundRectFill(benchmark::State& state) {
  Surface s(320, 120);
  CairoSurface cs(320, 120);
  gfx::Paint p;
  p.setAntiAlias(true);
  p.setColor(0xC03060A0);
  cairo_set_source_rgba(cs.cr, 0x30 / 255.0, 0x60 / 255.0, 0xA0 / 255.0, 0xC0 / 255.0);
  Ratio(
      state, [&] { s.canvas.drawRoundRect(gfx::Rect::MakeXYWH(10.5f, 10.5f, 300, 100), 12, 12, p); },
      [&] {
        CairoRoundRect(cs.cr, 10.5, 10.5, 300, 100, 12);
        cairo_fill(cs.cr);
      });
  gfx::ResetGraphicsKitState();
}
BENCHMARK(PeerRoundRectFill)->Unit(benchmark::kMicrosecond);

void PeerBlit512(benchmark::State& state) {
  Surface dst(512, 512), src(512, 512);
  CairoSurface cdst(512, 512), csrc(512, 512);
  // A translucent premultiplied gradient in both sources.
  cairo_surface_flush(csrc.surface);
  uint8_t* cp = cairo_image_surface_get_data(csrc.surface);
  int stride = cairo_image_surface_get_stride(csrc.surface);
  for (int y = 0; y < 512; ++y)
    for (int x = 0; x < 512; ++x) {
      uint32_t a = (x + y) / 4 & 0xFF, v = a * (x & 0xFF) / 255;
      uint32_t px = (a << 24) | (v << 16) | (v << 8) | v;
      *src.bitmap.getAddr32(x, y) = px;
      std::memcpy(cp + y * stride + x * 4, &px, 4);
    }
  cairo_surface_mark_dirty(csrc.surface);
  dst.bitmap.eraseColor(0xFF102030);
  cairo_set_source_rgb(cdst.cr, 0x10 / 255.0, 0x20 / 255.0, 0x30 / 255.0);
  cairo_paint(cdst.cr);
  Ratio(
      state, [&] { dst.canvas.drawBitmap(src.bitmap, 0, 0); },
      [&] {
        cairo_set_source_surface(cdst.cr, csrc.surface, 0, 0);
        cairo_paint(cdst.cr);
      });
}
BENCHMARK(PeerBlit512)->Unit(benchmark::kMicrosecond);

std::vector<uint8_t> ReadFont() {
  std::vector<uint8_t> bytes;
  if (FILE* f = std::fopen("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", "rb")) {
    for (int c; (c = std::fgetc(f)) != EOF;) bytes.push_back(uint8_t(c));
    std::fclose(f);
  }
  return bytes;
}

void PeerTextLine(benchmark::State& state) {
  static const char kLine[] = "The quick brown fox jumps over the lazy dog 0123456789";
  std::vector<uint8_t> font = ReadFont();
  if (font.empty()) {
    state.SkipWithError("no font");
    return;
  }
  gfx::MemoryStream* stream = new gfx::MemoryStream(font.data(), font.size());
  gfx::Typeface* face = gfx::Typeface::MakeFromStream(stream);
  stream->unref();
  Surface s(512, 32);
  gfx::Paint p;
  p.setTypeface(face);
  p.setTextSize(16);
  p.setAntiAlias(true);
  p.setColor(0xFFFFFFFF);

  FT_Library library = nullptr;
  FT_Init_FreeType(&library);
  FT_Face ftFace = nullptr;
  FT_New_Memory_Face(library, font.data(), FT_Long(font.size()), 0, &ftFace);
  cairo_font_face_t* cface = cairo_ft_font_face_create_for_ft_face(ftFace, FT_LOAD_FORCE_AUTOHINT);
  CairoSurface cs(512, 32);
  cairo_set_font_face(cs.cr, cface);
  cairo_set_font_size(cs.cr, 16);
  cairo_set_source_rgb(cs.cr, 1, 1, 1);
  Ratio(
      state, [&] { s.canvas.drawText(kLine, sizeof(kLine) - 1, 4, 22, p); },
      [&] {
        cairo_move_to(cs.cr, 4, 22);
        cairo_show_text(cs.cr, kLine);
      });
  cairo_font_face_destroy(cface);
  FT_Done_Face(ftFace);
  FT_Done_FreeType(library);
  // The kit's library goes last, after everything that holds a face of it.
  p.setTypeface(nullptr);
  face->unref();
  gfx::ResetGraphicsKitState();
}
BENCHMARK(PeerTextLine)->Unit(benchmark::kMicrosecond);

// A face of DejaVu Sans (757 KB) made and let go, as every session start and every fuzz input
// makes the fallback face: copied from a stream (argument 0) or over the caller's bytes (1).
void TypefaceFromFont(benchmark::State& state) {
  std::vector<uint8_t> font = ReadFont();
  if (font.empty()) {
    state.SkipWithError("no font");
    return;
  }
  const bool borrowed = state.range(0) != 0;
  for (auto _ : state) {
    gfx::Typeface* face = nullptr;
    if (borrowed) {
      face = gfx::Typeface::MakeFromBorrowedBytes(font.data(), font.size());
    } else {
      gfx::MemoryStream* stream = new gfx::MemoryStream(font.data(), font.size());
      face = gfx::Typeface::MakeFromStream(stream);
      stream->unref();
    }
    benchmark::DoNotOptimize(face);
    gfx::SafeUnref(face);
  }
  gfx::ResetGraphicsKitState();
}
BENCHMARK(TypefaceFromFont)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace
