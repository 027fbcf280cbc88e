// The graphical runtime's frame and the graphics kit beside Cairo in the same run:
//   - an idle pass of the main loop (nothing changed): the pixels it composes (must be 0);
//   - a full frame of a 30-control page, every control changed (paint, compose, copy to the
//     screen), and compose + copy of the painted page with the whole screen damaged, each beside
//     two memcpys of the frame between buffers of the pass's own size;
//   - painting a page of 30 controls; the outer blur of a 300×60 rounded rectangle at radii 4 to
//     32, its cost at r 32 beside r 4;
//   - peers: anti-aliased round-rectangle fills (small and screen-sized, at whole- and half-pixel
//     offsets; the screen-sized one also at its first draw, own time only), a src-over blit of a
//     512×512 premultiplied bitmap and a line of text, each beside Cairo doing the same.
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
#include "PeerTiming.h"
#include "gfx/CornerCache.h"
#include "gfx/Kit.h"
#include "gui/Runtime.h"
#include "gui/runtime/EventManager.h"
#include "gui/tree/Compositor.h"
#include "gui/tree/Control.h"
#include "gui/tree/ControlPaint.h"
#include "platform/Platform.h"
#include "platform/console/Console.h"

namespace {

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
    AttachScreenBuffer(hosted::console::GraphicsOutput());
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

// Two copies of a frame between buffers of the frame's size: the peer of a pass over the frame.
struct TwoFrameCopies {
  std::vector<uint32_t> a = std::vector<uint32_t>(1024 * 768, 0xFF102030), b = a, c = a;
  void operator()() {
    std::memcpy(b.data(), a.data(), a.size() * 4);
    std::memcpy(c.data(), b.data(), a.size() * 4);
    benchmark::DoNotOptimize(c.data());
  }
};

// A new frame of the page: its 30 controls show new colours (half opaque, half translucent, as
// before) and the whole screen is damaged; the paint phase, the compose phase and the copy to the
// screen, as a pass of the main loop runs them.
void FullFrame30Controls(benchmark::State& state) {
  Page page;
  TwoFrameCopies peer;
  unsigned frame = 0;
  bench::AlternateWithPeer(
      state, {"memcpy x2", 0.6},
      [&] {
        const bool odd = (++frame & 1) != 0;
        for (size_t i = 0; i < page.controls.size(); ++i) {
          page.controls[i]->SetBackgroundColour(i % 2 ? (odd ? 0x80FFFFFF : 0x80FFE0C0)
                                                      : (odd ? 0xFF3060A0 : 0xFF406080));
        }
        page.root->AddDirty();
        page.Pass();
      },
      peer);
}
BENCHMARK(FullFrame30Controls)->Unit(benchmark::kMillisecond);

// The painted page composed again with the whole screen damaged, and copied to the screen.
void ComposeAndCopyFullFrame(benchmark::State& state) {
  Page page;
  TwoFrameCopies peer;
  bench::AlternateWithPeer(
      state, {"memcpy x2", 0.8},
      [&] {
        page.root->AddDirty();
        page.Pass();
      },
      peer);
}
BENCHMARK(ComposeAndCopyFullFrame)->Unit(benchmark::kMillisecond);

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

// The outer blur of a 300×60 rounded rectangle at a radius, in a bitmap that holds all of it at
// every radius benchmarked (its reach at r 32 is 57 pixels); `pixels` is the blurred area: the
// shape's bounds grown by the blur's reach on every side.
struct OuterBlur {
  Surface s{420, 180};
  gfx::Paint p;
  double pixels = 0;
  explicit OuterBlur(float radius) {
    p.setAntiAlias(true);
    gfx::MaskFilter* f = gfx::BlurMaskFilter::Make(radius, gfx::BlurStyle::Outer);
    double reach = f->radius();
    pixels = (300 + 2 * reach) * (60 + 2 * reach);
    p.setMaskFilter(f);
    f->unref();
  }
  void operator()() {
    s.canvas.drawRoundRect(gfx::Rect::MakeXYWH(60, 60, 300, 60), 5, 5, p);
    benchmark::DoNotOptimize(s.bitmap.getPixels());
  }
};

void OuterBlur300x60(benchmark::State& state) {
  {
    OuterBlur blur(float(state.range(0)));
    for (auto _ : state) blur();
    state.counters["ns_per_pixel"] =
        benchmark::Counter(blur.pixels, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  }
  gfx::ResetGraphicsKitState();
}
BENCHMARK(OuterBlur300x60)->Arg(4)->Arg(8)->Arg(16)->Arg(32)->Unit(benchmark::kMicrosecond);

// The cost per pixel flat in the radius: r 32 beside r 4, alternating; own_us and peer_us are the
// times per 1000 pixels of the blurred area.
void OuterBlurR32BesideR4(benchmark::State& state) {
  {
    OuterBlur wide(32), narrow(4);
    bench::AlternateWithPeer(state, {"same blur at r 4", 1 / 1.3}, wide, narrow);
    double own = state.counters["own_us"] * 1000 / wide.pixels, peer = state.counters["peer_us"] * 1000 / narrow.pixels;
    state.counters["own_us"] = own;
    state.counters["peer_us"] = peer;
    state.counters["speed"] = own > 0 ? peer / own : 0;
  }
  gfx::ResetGraphicsKitState();
}
BENCHMARK(OuterBlurR32BesideR4)->Unit(benchmark::kMicrosecond);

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

// A round rectangle filled by the kit and by Cairo at the same place: the benchmark's arguments
// are the width, the height, the radius and the offset in half pixels.
void RoundRectBesideCairo(benchmark::State& state, uint32_t colour, double goal) {
  const int w = int(state.range(0)), h = int(state.range(1)), r = int(state.range(2));
  const double at = 10 + double(state.range(3)) / 2;
  Surface s(w + 40, h + 40);
  CairoSurface cs(w + 40, h + 40);
  gfx::Paint p;
  p.setAntiAlias(true);
  p.setColor(colour);
  cairo_set_source_rgba(cs.cr, ((colour >> 16) & 0xFF) / 255.0, ((colour >> 8) & 0xFF) / 255.0, (colour & 0xFF) / 255.0,
                        (colour >> 24) / 255.0);
  bench::AlternateWithPeer(
      state, {"Cairo", goal},
      [&] {
        s.canvas.drawRoundRect(gfx::Rect::MakeXYWH(float(at), float(at), float(w), float(h)), float(r), float(r), p);
        benchmark::DoNotOptimize(s.bitmap.getPixels());
      },
      [&] {
        CairoRoundRect(cs.cr, at, at, w, h, r);
        cairo_fill(cs.cr);
        benchmark::DoNotOptimize(cairo_image_surface_get_data(cs.surface));
      });
  gfx::ResetGraphicsKitState();
}

// Small and translucent: the kit at least as fast as Cairo.
void PeerRoundRectFill(benchmark::State& state) { RoundRectBesideCairo(state, 0xC03060A0, 1.0); }
BENCHMARK(PeerRoundRectFill)->Args({300, 100, 12, 0})->Args({300, 100, 12, 1})->Unit(benchmark::kMicrosecond);

// Screen-sized and opaque: at most 0.8 of Cairo's time.
void PeerRoundRect1000x700R40(benchmark::State& state) { RoundRectBesideCairo(state, 0xFF3060A0, 1.25); }
BENCHMARK(PeerRoundRect1000x700R40)->Args({1000, 700, 40, 0})->Args({1000, 700, 40, 1})->Unit(benchmark::kMicrosecond);

// The same fill at its first draw: the kept corner spans emptied before each, so the corners go
// through the rasteriser (and are recorded) every time. Own time only, beside the kept case above.
void RoundRect1000x700R40FirstDraw(benchmark::State& state) {
  Surface s(1040, 740);
  gfx::Paint p;
  p.setAntiAlias(true);
  p.setColor(0xFF3060A0);
  const float at = 10 + float(state.range(0)) / 2;
  for (auto _ : state) {
    gfx::FreeCornerCache();
    s.canvas.drawRoundRect(gfx::Rect::MakeXYWH(at, at, 1000, 700), 40, 40, p);
    benchmark::DoNotOptimize(s.bitmap.getPixels());
  }
  gfx::ResetGraphicsKitState();
}
BENCHMARK(RoundRect1000x700R40FirstDraw)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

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
  bench::AlternateWithPeer(
      state, {"Cairo", 1.0}, [&] { dst.canvas.drawBitmap(src.bitmap, 0, 0); },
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
  bench::AlternateWithPeer(
      state, {"Cairo", 1.0}, [&] { s.canvas.drawText(kLine, sizeof(kLine) - 1, 4, 22, p); },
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
