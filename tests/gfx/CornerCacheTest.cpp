// A round rectangle's corner bands replayed from the kept spans give the pixels the rasteriser
// gives the path, wherever the same shape is drawn again a whole number of pixels away; the kept
// spans stay within their bounds and the kit's reset frees them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>

#include "gfx/CornerCache.h"
#include "gfx/Kit.h"

namespace {

using gfx::Bitmap;
using gfx::Paint;
using gfx::Rect;

struct Surface {
  Bitmap bitmap;
  gfx::Canvas canvas;
  Surface(int w, int h) {
    bitmap.setConfig(Bitmap::ARGB8888Config, w, h);
    EXPECT_TRUE(bitmap.allocPixels());
    // A background that differs in every pixel, so any blend shows.
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) *bitmap.getAddr32(x, y) = 0xFF000000u | uint32_t(x * 37 + y * 11) * 0x010305u;
    canvas.setBitmapDevice(&bitmap);
  }
};

class CornerCacheTest : public ::testing::Test {
 protected:
  void SetUp() override { gfx::FreeCornerCache(); }
  void TearDown() override { gfx::ResetGraphicsKitState(); }
};

Rect Moved(const Rect& r, float dx, float dy) {
  return Rect::MakeLTRB(r.left + dx, r.top + dy, r.right + dx, r.bottom + dy);
}

// Each case is drawn once elsewhere (whole pixels away: the kept spans are used; a fraction away:
// they are not), then at its place, and compared with the path through the rasteriser.
TEST_F(CornerCacheTest, ReplayedCornersGiveThePathsPixels) {
  const Rect noClip = Rect::MakeLTRB(-1000, -1000, 1000, 1000);
  struct Case {
    const char* name;
    Rect r;
    float radius;
    float warmX, warmY;  // where the same shape was drawn first, relative to this one
    uint32_t colour = 0xFF3060A0;
    Rect clip = Rect::MakeLTRB(-1000, -1000, 1000, 1000);
    bool antiAlias = true;
    bool warmClippedToTheLeft = false;  // the first draw under another clip: not the same spans
    float blur = 0;
    bool clipMask = false;  // a triangle's clip mask over the clip
  } cases[] = {
      {"whole pixels, r 40", Rect::MakeLTRB(10, 12, 250, 160), 40, 3, -5},
      {"half pixels, r 40", Rect::MakeLTRB(10.5f, 12.5f, 250.5f, 160.5f), 40, -7, 2},
      {"half pixels across, whole down", Rect::MakeLTRB(20.5f, 14, 140.5f, 90), 12, 1, 1},
      {"sixty-fourths", Rect::MakeLTRB(9.015625f, 11.96875f, 200.984375f, 100.03125f), 9.5f, 40, 30},
      {"small, r 4", Rect::MakeLTRB(30, 30, 70, 52), 4, -20, 11},
      {"radius near half the height", Rect::MakeLTRB(5, 5, 205, 49), 20, 4, 100},
      {"odd size and radius", Rect::MakeLTRB(7.25f, 8.75f, 181.5f, 133.25f), 17.3f, 2, 3},
      {"large radius", Rect::MakeLTRB(4, 4, 250, 175), 80, 1, 0},
      {"translucent", Rect::MakeLTRB(10.5f, 10.5f, 110.5f, 80.5f), 12, 5, 5, 0x80FF8040},
      {"nearly transparent", Rect::MakeLTRB(11, 10, 111, 80), 12, -3, 6, 0x08FFFFFF},
      {"without anti-aliasing", Rect::MakeLTRB(10.4f, 10.6f, 110.5f, 80.5f), 12, 6, 6, 0xFF3060A0, noClip, false},
      {"clipped at its corners", Rect::MakeLTRB(10, 10, 180, 150), 15, 0, 0, 0xFF3060A0,
       Rect::MakeLTRB(0, 20, 200, 140)},
      {"clipped into a corner's columns", Rect::MakeLTRB(10.5f, 10.5f, 180.5f, 150.5f), 25, 0, 0, 0xFF3060A0,
       Rect::MakeLTRB(22, 0, 170, 200)},
      {"clipped to the left corners' columns", Rect::MakeLTRB(10, 10, 180, 150), 30, 0, 0, 0xFF3060A0,
       Rect::MakeLTRB(0, 0, 28, 200)},
      {"reaching past the bitmap", Rect::MakeLTRB(-30.5f, -20, 290, 170), 25, 0, 0},
      {"drawn first a fraction away", Rect::MakeLTRB(10, 10, 150, 100), 20, 0.5f, 0},
      {"drawn first under another clip", Rect::MakeLTRB(10, 10, 150, 100), 20, 2, 2, 0xFF3060A0, noClip, true, true},
      {"blurred", Rect::MakeLTRB(30.5f, 30, 150, 120), 10, 4, -3, 0xFF3060A0, noClip, true, false, 4},
      {"over a clip mask", Rect::MakeLTRB(10.5f, 10.5f, 150.5f, 120.5f), 12, -2, 9, 0xFF3060A0, noClip, true, false, 0,
       true},
      {"drawn first a 64th away", Rect::MakeLTRB(10, 10, 150, 100), 20, 0, 1.0f / 64},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    gfx::FreeCornerCache();
    Paint p;
    p.setColor(k.colour);
    p.setAntiAlias(k.antiAlias);
    if (k.blur > 0) {
      gfx::MaskFilter* f = gfx::BlurMaskFilter::Make(k.blur, gfx::BlurStyle::Normal);
      p.setMaskFilter(f);
      f->unref();
    }
    auto clipTriangle = [&](gfx::Canvas& c, float dx, float dy) {
      if (!k.clipMask) return;
      gfx::Path triangle;
      triangle.moveTo(dx, dy);
      triangle.lineTo(200 + dx, 20 + dy);
      triangle.lineTo(60 + dx, 160 + dy);
      triangle.close();
      c.clipPath(triangle);
    };
    const bool same = k.warmX == float(int(k.warmX)) && k.warmY == float(int(k.warmY)) && !k.warmClippedToTheLeft;
    {
      // The first draw elsewhere, under the clip (and the bitmap's edges) moved with it.
      Surface warm(400, 400);
      warm.canvas.translate(60, 60);
      const Rect cut = Rect::MakeLTRB(std::max(k.clip.left, 0.0f), std::max(k.clip.top, 0.0f),
                                      std::min(k.clip.right, 260.0f), std::min(k.clip.bottom, 180.0f));
      warm.canvas.clipRect(Moved(cut, k.warmX, k.warmY));
      if (k.warmClippedToTheLeft) warm.canvas.clipRect(Moved(Rect::MakeLTRB(0, 0, 25, 180), k.warmX, k.warmY));
      clipTriangle(warm.canvas, k.warmX, k.warmY);
      warm.canvas.drawRoundRect(Moved(k.r, k.warmX, k.warmY), k.radius, k.radius, p);
    }
    const uint64_t hits = gfx::GetCornerCacheStats().hits;
    Surface kept(260, 180), path(260, 180);
    for (Surface* s : {&kept, &path}) {
      s->canvas.clipRect(k.clip);
      clipTriangle(s->canvas, 0, 0);
    }
    kept.canvas.drawRoundRect(k.r, k.radius, k.radius, p);
    gfx::Path shape;
    shape.addRoundRect(k.r, k.radius, k.radius);
    path.canvas.drawPath(shape, p);
    // Both bands replayed after the same draw whole pixels away, neither after another.
    EXPECT_EQ(gfx::GetCornerCacheStats().hits - hits, same ? 2u : 0u);
    int differ = 0, firstX = -1, firstY = -1;
    for (int y = 0; y < 180; ++y) {
      for (int x = 0; x < 260; ++x) {
        if (*kept.bitmap.getAddr32(x, y) == *path.bitmap.getAddr32(x, y)) continue;
        if (differ++ == 0) firstX = x, firstY = y;
      }
    }
    EXPECT_EQ(differ, 0) << "first at " << firstX << "," << firstY;
  }
}

// Many shapes: at most the entries and bytes the bounds allow, the latest kept, all freed by the
// kit's reset.
TEST_F(CornerCacheTest, KeptSpansStayWithinTheirBoundsAndTheResetFreesThem) {
  Surface s(700, 300);
  Paint p;
  p.setColor(0xFF3060A0);
  p.setAntiAlias(true);
  for (int i = 0; i < 3 * gfx::kCornerCacheEntries; ++i) {
    s.canvas.drawRoundRect(Rect::MakeLTRB(5, 5, 100.0f + float(i), 60), 10 + float(i % 7), 10 + float(i % 7), p);
    gfx::CornerCacheStats stats = gfx::GetCornerCacheStats();
    EXPECT_LE(stats.entries, gfx::kCornerCacheEntries);
    EXPECT_LE(stats.bytes, gfx::kCornerCacheBytes);
  }
  // The latest shape is found again, a whole pixel away.
  const int last = 3 * gfx::kCornerCacheEntries - 1;
  const uint64_t hits = gfx::GetCornerCacheStats().hits;
  s.canvas.drawRoundRect(Rect::MakeLTRB(6, 7, 101.0f + float(last), 62), 10 + float(last % 7), 10 + float(last % 7), p);
  EXPECT_EQ(gfx::GetCornerCacheStats().hits - hits, 2u);
  // A band over an entry's share (a radius of hundreds of pixels: thousands of spans) is drawn,
  // not kept.
  gfx::FreeCornerCache();
  Surface large(1900, 1900);
  large.canvas.drawRoundRect(Rect::MakeLTRB(0.5f, 0.5f, 1899.5f, 1899.5f), 940, 940, p);
  EXPECT_EQ(gfx::GetCornerCacheStats().entries, 0);
  EXPECT_EQ(*large.bitmap.getAddr32(950, 5), 0xFF3060A0u);
  EXPECT_EQ(*large.bitmap.getAddr32(950, 1894), 0xFF3060A0u);
  gfx::ResetGraphicsKitState();
  gfx::CornerCacheStats after = gfx::GetCornerCacheStats();
  EXPECT_EQ(after.entries, 0);
  EXPECT_EQ(after.bytes, 0u);
  EXPECT_EQ(after.hits, 0u);
}

}  // namespace
