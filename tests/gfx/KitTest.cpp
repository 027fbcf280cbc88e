// The graphics kit against small pixel regions whose expected values follow from its rules:
// premultiplied src-over with rounding to nearest, whole pixels by rounded edges without
// anti-aliasing, hairlines, butt caps, nearest sampling, the radial gradient's unpremultiplied
// interpolation, the blur styles, the colour matrix and text from a typeface in memory.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <ft2build.h>
#include FT_FREETYPE_H

#include "gfx/Kit.h"
#include "gfx/Math.h"

namespace {

using gfx::Bitmap;
using gfx::Canvas;
using gfx::Paint;
using gfx::Rect;

// a · b / 255 rounded to nearest: the rule every expected value below is written with.
uint32_t Mul(uint32_t a, uint32_t b) { return (a * b + 127) / 255; }

// Takes an unpremultiplied ARGB colour and keeps its alpha while scaling the other channels.
// 0x80FF8000 becomes 0x80804000: red is Mul(255, 128) = 128 and green is Mul(128, 128) = 64.
uint32_t Premul(uint32_t c) {
  uint32_t a = c >> 24;
  return (a << 24) | (Mul((c >> 16) & 255, a) << 16) | (Mul((c >> 8) & 255, a) << 8) | Mul(c & 255, a);
}

// Both arguments must be premultiplied. A source channel is then at most the source alpha and the
// scaled destination at most 255 minus it, so no sum carries into the next channel. Half red
// 0x80800000 over 0xFF0000FF has k = 127 and gives 0xFF80007F.
uint32_t Over(uint32_t s, uint32_t d) {
  uint32_t k = 255 - (s >> 24), out = 0;
  for (int sh = 0; sh < 32; sh += 8) out |= (((s >> sh) & 255) + Mul((d >> sh) & 255, k)) << sh;
  return out;
}

// A bitmap of its own pixels, erased to a colour.
struct Surface {
  Bitmap bitmap;
  Canvas canvas;
  // The fill is an unpremultiplied colour, which eraseColor converts as it stores it. Compare a
  // pixel with the fill itself only if the fill is opaque or zero; otherwise compare it with
  // Premul(fill).
  Surface(int w, int h, uint32_t fill = 0) {
    bitmap.setConfig(Bitmap::ARGB8888Config, w, h);
    EXPECT_TRUE(bitmap.allocPixels());
    bitmap.eraseColor(fill);
    canvas.setBitmapDevice(&bitmap);
  }
  uint32_t at(int x, int y) const { return *bitmap.getAddr32(x, y); }
  // Rows as text, '#' where the pixel differs from the background.
  std::string picture(uint32_t background = 0) const {
    // Each row ends in a newline, so a row takes width + 1 characters. The background is compared
    // with the stored premultiplied pixel, and a faintly covered pixel counts as '#' just like a
    // full one, so tests of exact values read the pixels as well.
    std::string s;
    for (int y = 0; y < bitmap.height(); ++y) {
      for (int x = 0; x < bitmap.width(); ++x) s += at(x, y) != background ? '#' : '.';
      s += '\n';
    }
    return s;
  }
};

class KitTest : public ::testing::Test {
 protected:
  // The kit keeps state outside its objects, so each test gives it back here and the next one does
  // not depend on what ran before. A fixture that holds kit objects releases them first and then
  // calls this.
  void TearDown() override { gfx::ResetGraphicsKitState(); }
};

TEST_F(KitTest, SrcOverOnPremultipliedPixels) {
  struct Case {
    // dst is written straight into the bitmap and must already be premultiplied, while color is
    // the unpremultiplied value a paint takes. This is why only color goes through Premul in the
    // expected value.
    uint32_t dst, color;
  } cases[] = {
      {0xFF0000FF, 0x80FF0000},  // half red over opaque blue
      {0x00000000, 0x80FF0000},  // onto transparent: the premultiplied colour itself
      {0x80008000, 0x40FFFFFF},  // translucent over translucent
      {0xFF123456, 0xFF654321},  // opaque replaces
      {0xFF123456, 0x00FFFFFF},  // transparent leaves
  };
  for (const Case& c : cases) {
    Surface s(2, 1, 0);
    *s.bitmap.getAddr32(0, 0) = c.dst;
    Paint p;
    p.setColor(c.color);
    s.canvas.drawRect(Rect::MakeWH(1, 1), p);
    EXPECT_EQ(s.at(0, 0), Over(Premul(c.color), c.dst)) << std::hex << c.dst << " " << c.color;
    // The rectangle covers one pixel of two, so the neighbour shows whether the fill ran past its
    // right edge.
    EXPECT_EQ(s.at(1, 0), 0u);
  }
}

TEST_F(KitTest, EraseStoresPremultipliedAndIgnoresClip) {
  Surface s(3, 2);
  // The clip belongs to the canvas, while the erase goes to the bitmap directly. All six pixels
  // must change, not only the one inside the clip.
  s.canvas.clipRect(Rect::MakeWH(1, 1));
  s.bitmap.eraseColor(0x80FF8000);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 3; ++x) EXPECT_EQ(s.at(x, y), Premul(0x80FF8000));
}

// In the first case the edges 0.4, 0.6, 2.5 and 3.49 round to 0, 1, 3 and 3, which fills columns 0
// to 2 of rows 1 and 2. In the second, 1 and 1.4 both round to 1, so no column is left. In the
// third, the right edge 1.5 rounds to 2 and the other sides are cut by the bitmap.
TEST_F(KitTest, RectanglesWithoutAntiAliasTakeWholePixelsByRoundedEdges) {
  struct Case {
    Rect r;
    const char* picture;
  } cases[] = {
      {Rect::MakeLTRB(0.4f, 0.6f, 2.5f, 3.49f), "....\n###.\n###.\n....\n"},
      {Rect::MakeLTRB(1, 1, 1.4f, 3), "....\n....\n....\n....\n"},  // rounds to nothing
      {Rect::MakeLTRB(-5, -5, 1.5f, 10), "##..\n##..\n##..\n##..\n"},
  };
  for (const Case& c : cases) {
    Surface s(4, 4);
    Paint p;
    p.setColor(0xFFFFFFFF);
    s.canvas.drawRect(c.r, p);
    EXPECT_EQ(s.picture(), c.picture);
  }
}

TEST_F(KitTest, AntiAliasedRectangleEdgesCarryTheirArea) {
  Surface s(4, 2);
  Paint p;
  p.setColor(0xFFFFFFFF);
  p.setAntiAlias(true);
  // The rectangle spans x from 0.5 to 2.25: half of pixel 0, all of pixel 1 and a quarter of pixel
  // 2. It ends exactly at y 1, so row 1 must stay clear.
  s.canvas.drawRect(Rect::MakeLTRB(0.5f, 0, 2.25f, 1), p);
  EXPECT_EQ(s.at(0, 0), Premul(0x80FFFFFF));  // 0.5 of 255 rounds to 128
  EXPECT_EQ(s.at(1, 0), 0xFFFFFFFFu);
  EXPECT_EQ(s.at(2, 0), Premul(0x40FFFFFF));  // 0.25 → 64
  EXPECT_EQ(s.at(3, 0), 0u);
  EXPECT_EQ(s.at(1, 1), 0u);
}

// A filled round rectangle gives the pixels of its path through the rasteriser, though its rows
// between the corners are filled without it: at whole, half and odd offsets, small and large, under
// a scale, clipped, without anti-aliasing, translucent, through a blur and over a clip mask.
TEST_F(KitTest, RoundRectanglesFillAsTheirPaths) {
  // The members from colour onward have defaults, so a case lists only what it changes and those
  // before it. Positions are in local coordinates, before the case's scale.
  struct Case {
    const char* name;
    Rect r;
    float rx, ry;
    uint32_t colour = 0xFF3060A0;
    bool antiAlias = true;
    float scale = 1;
    Rect clip = Rect::MakeLTRB(-1000, -1000, 1000, 1000);
    float blur = 0;
    bool clipPath = false;
  } cases[] = {
      {"whole pixels", Rect::MakeLTRB(10, 10, 110, 80), 12, 12},
      {"half pixels", Rect::MakeLTRB(10.5f, 10.5f, 110.5f, 80.5f), 12, 12},
      {"odd fractions", Rect::MakeLTRB(10.3f, 9.7f, 109.1f, 80.9f), 7.4f, 9.2f},
      {"every 64th of a pixel", Rect::MakeLTRB(3.015625f, 4.96875f, 50.984375f, 60.03125f), 5, 5},
      {"large", Rect::MakeLTRB(2, 3, 190, 140), 40, 40},
      {"radius at half the height", Rect::MakeLTRB(5, 5, 150, 45), 20, 20},
      {"narrow", Rect::MakeLTRB(20.25f, 10, 21.75f, 90), 0.5f, 3},
      {"short middle", Rect::MakeLTRB(10, 10, 100, 34), 10, 10},
      {"scaled", Rect::MakeLTRB(5.5f, 6.25f, 60, 50), 8, 6, 0xFF3060A0, true, 1.7f},
      {"clipped into its middle", Rect::MakeLTRB(10, 10, 180, 150), 15, 15, 0xFF3060A0, true, 1,
       Rect::MakeLTRB(30.5f, 40, 120, 90)},
      {"clipped at its corners", Rect::MakeLTRB(10, 10, 180, 150), 15, 15, 0xFF3060A0, true, 1,
       Rect::MakeLTRB(0, 20, 200, 140)},
      {"reaching past the bitmap", Rect::MakeLTRB(-30.5f, -20, 230, 170), 25, 25},
      {"without anti-aliasing", Rect::MakeLTRB(10.4f, 10.6f, 110.5f, 80.5f), 12, 12, 0xFF3060A0, false},
      {"translucent", Rect::MakeLTRB(10.5f, 10.5f, 110.5f, 80.5f), 12, 12, 0x80FF8040},
      {"blurred", Rect::MakeLTRB(30.5f, 30, 150, 120), 10, 10, 0xFF3060A0, true, 1,
       Rect::MakeLTRB(-1000, -1000, 1000, 1000), 4},
      {"over a clip mask", Rect::MakeLTRB(10.5f, 10.5f, 150.5f, 120.5f), 12, 12, 0xFF3060A0, true, 1,
       Rect::MakeLTRB(-1000, -1000, 1000, 1000), 0, true},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Surface fast(200, 160, 0xFF102030), slow(200, 160, 0xFF102030);
    Paint p;
    p.setColor(k.colour);
    p.setAntiAlias(k.antiAlias);
    if (k.blur > 0) {
      gfx::MaskFilter* f = gfx::BlurMaskFilter::Make(k.blur, gfx::BlurStyle::Normal);
      p.setMaskFilter(f);
      // Make hands over a reference of the caller's. The paint holds its own once the filter is
      // set, so the local one is dropped here and the filter lives as long as the paint uses it.
      f->unref();
    }
    for (Surface* s : {&fast, &slow}) {
      // The scale must come before the clips, because a clip is taken through the matrix in force
      // when it is set. Both canvases get the same calls in the same order, so the only difference
      // left is drawRoundRect against drawPath.
      s->canvas.scale(k.scale, k.scale);
      s->canvas.clipRect(k.clip);
      if (k.clipPath) {
        gfx::Path triangle;
        triangle.moveTo(0, 0);
        triangle.lineTo(200, 20);
        triangle.lineTo(60, 160);
        triangle.close();
        s->canvas.clipPath(triangle);
      }
    }
    fast.canvas.drawRoundRect(k.r, k.rx, k.ry, p);
    gfx::Path path;
    path.addRoundRect(k.r, k.rx, k.ry);
    slow.canvas.drawPath(path, p);
    size_t differ = 0;
    int firstX = -1, firstY = -1;
    for (int y = 0; y < 160; ++y) {
      for (int x = 0; x < 200; ++x) {
        if (fast.at(x, y) == slow.at(x, y)) continue;
        // Only the first differing pixel is remembered, and the rest are counted. With no
        // difference firstX stays -1, which the message below tests before it reads a pixel.
        if (differ++ == 0) firstX = x, firstY = y;
      }
    }
    EXPECT_EQ(differ, 0u) << "first at " << firstX << "," << firstY << ": " << std::hex
                          << (firstX >= 0 ? fast.at(firstX, firstY) : 0) << " for "
                          << (firstX >= 0 ? slow.at(firstX, firstY) : 0);
  }
}

// The rasteriser's spans of anti-aliased paths, over a background that differs in every pixel:
// colour · coverage, then src-over, for one-pixel edge spans, partly covered runs and full
// interiors, opaque and translucent, also cut by a clip. The coverage: opaque white onto
// transparent leaves it in every channel.
TEST_F(KitTest, AntiAliasedPathCoverageBlendsEachPixelByTheRule) {
  const int w = 120, h = 60;
  gfx::Path shapes;
  // One path holds two shapes with fractional edges: curves from the round rectangle and slanted
  // lines from the triangle. The second clip cuts through both, so spans that begin or end at a
  // clip edge are checked too.
  shapes.addRoundRect(Rect::MakeLTRB(3.3f, 2.6f, 70.2f, 55.1f), 14.5f, 11);
  shapes.moveTo(80.5f, 3);
  shapes.lineTo(117.25f, 20.4f);
  shapes.lineTo(76.1f, 57.8f);
  shapes.close();
  for (const Rect& clip : {Rect::MakeLTRB(0, 0, float(w), float(h)), Rect::MakeLTRB(9, 7, 101, 40)}) {
    Paint p;
    p.setAntiAlias(true);
    p.setColor(0xFFFFFFFF);
    Surface coverage(w, h);
    coverage.canvas.clipRect(clip);
    coverage.canvas.drawPath(shapes, p);
    bool partial = false, full = false;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        uint32_t c = coverage.at(x, y), a = c >> 24;
        // White scaled by its coverage has the same value in all four channels, so the alpha of
        // this surface can be read as the coverage of each pixel. The coloured draws below rely on
        // that.
        ASSERT_EQ(c, a * 0x01010101u) << x << "," << y;
        partial = partial || (a != 0 && a != 255);
        full = full || a == 255;
      }
    // Without both partly and fully covered pixels the comparisons below would leave one kind of
    // span untested, so the shapes are required to give both.
    ASSERT_TRUE(partial && full);
    for (uint32_t color : {0xFF3060A0u, 0xC03060A0u, 0x40FF8020u}) {
      Surface s(w, h);
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
          *s.bitmap.getAddr32(x, y) =
              Premul((uint32_t(255 - 2 * x) << 24) | (uint32_t((x * 7 + y) & 0xFF) << 16) | 0x8040);
      Surface background(w, h);
      // The background is kept aside because the draw overwrites it, and the expected value needs
      // the pixel as it was. The copy treats rows as following each other at width * 4 bytes.
      std::memcpy(background.bitmap.getPixels(), s.bitmap.getPixels(), size_t(w) * h * 4);
      p.setColor(color);
      s.canvas.clipRect(clip);
      s.canvas.drawPath(shapes, p);
      uint32_t pm = Premul(color);
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
          uint32_t a = coverage.at(x, y) >> 24, src = 0;
          // There are two rounding steps, and their order matters: the premultiplied colour is
          // scaled by the coverage first, and that result is blended over the background. For
          // 0x40FF8020 the premultiplied alpha is 64, and a coverage of 128 makes it Mul(64, 128)
          // = 32, which leaves 223 parts of 255 of the background.
          for (int sh = 0; sh < 32; sh += 8) src |= Mul((pm >> sh) & 255, a) << sh;
          ASSERT_EQ(s.at(x, y), Over(src, background.at(x, y)))
              << std::hex << color << std::dec << " " << x << "," << y;
        }
    }
  }
}

TEST_F(KitTest, PathsOfManyPointsAndContoursFillLikeFewOnes) {
  // Squares on whole pixels, each edge cut into pieces: anti-aliased, the coverage is full inside
  // and none outside, however many points and contours the path has.
  struct Case {
    int piecesPerEdge, squares;
  } cases[] = {{1, 1}, {30, 1}, {1, 12}, {7, 12}};
  for (const Case& c : cases) {
    gfx::Path path;
    // The expected picture has 13 rows of 39 pixels and a newline, hence the stride of 40.
    std::string expected(13 * 40, '.');
    for (int y = 0; y < 13; ++y) expected[size_t(y) * 40 + 39] = '\n';
    for (int q = 0; q < c.squares; ++q) {
      // Squares of side 4 stand six pixels apart, six to a row, so two-pixel gaps separate them.
      // Twelve squares end at x 35 and y 11, inside the 39 × 13 surface.
      float x0 = float(1 + (q % 6) * 6), y0 = float(1 + (q / 6) * 6), side = 4;
      const float corner[4][2] = {{x0, y0}, {x0 + side, y0}, {x0 + side, y0 + side}, {x0, y0 + side}};
      path.moveTo(x0, y0);
      for (int e = 0; e < 4; ++e) {
        const float* a = corner[e];
        const float* b = corner[(e + 1) % 4];
        for (int i = 1; i <= c.piecesPerEdge; ++i) {
          // At the last piece t is exactly 1, so each edge ends on its corner. The points between
          // have one fractional coordinate but lie on the straight edge, so they add points
          // without changing the area. Seven pieces on each edge of twelve squares make 336 line
          // segments.
          float t = float(i) / float(c.piecesPerEdge);
          path.lineTo(a[0] + (b[0] - a[0]) * t, a[1] + (b[1] - a[1]) * t);
        }
      }
      path.close();
      for (int y = int(y0); y < int(y0 + side); ++y)
        for (int x = int(x0); x < int(x0 + side); ++x) expected[size_t(y) * 40 + size_t(x)] = '#';
    }
    Surface s(39, 13);
    Paint p;
    p.setAntiAlias(true);
    p.setColor(0xFFFFFFFF);
    s.canvas.drawPath(path, p);
    EXPECT_EQ(s.picture(), expected) << c.piecesPerEdge << " pieces, " << c.squares << " squares";
    for (int y = 0; y < 13; ++y)
      for (int x = 0; x < 39; ++x) ASSERT_TRUE(s.at(x, y) == 0 || s.at(x, y) == 0xFFFFFFFFu) << x << "," << y;
  }
}

TEST_F(KitTest, HairlineIsOnePixelOnTheRowOfItsCoordinate) {
  // A separator of a 200 × 2 control: the line at y 1 from x 0 to 200.
  Surface s(200, 2);
  // No stroke width is set, so the line is drawn as a hairline.
  Paint p;
  p.setColor(0xFF00FF00);
  s.canvas.drawLine(0, 1, 200, 1, p);
  for (int x = 0; x < 200; ++x) {
    ASSERT_EQ(s.at(x, 0), 0u) << x;
    ASSERT_EQ(s.at(x, 1), 0xFF00FF00u) << x;
  }
  // Vertical and diagonal hairlines: one pixel per major step.
  Surface v(4, 4);
  // The vertical line fills column 3. The diagonal adds (0,0), (1,1) and (2,2); its end pixel
  // (3,3) is already lit by the vertical line, so the picture does not show whether the diagonal
  // draws it.
  v.canvas.drawLine(3, 0, 3, 4, p);
  v.canvas.drawLine(0, 0, 3, 3, p);
  EXPECT_EQ(v.picture(), "#..#\n.#.#\n..##\n...#\n");
}

TEST_F(KitTest, AntiAliasedStrokeOfWidthOneOnIntegersCoversTwoHalves) {
  Surface s(6, 3);
  Paint p;
  p.setColor(0xFFFFFFFF);
  p.setAntiAlias(true);
  // A width of 0 with anti-aliasing must look like a width of 1. The stroke then spans y from 0.5
  // to 1.5, half of row 0 and half of row 1, hence an alpha of about 128 in each. The surface is
  // shared by both widths and so is erased at the start of each pass.
  for (float width : {0.0f, 1.0f}) {
    s.bitmap.eraseColor(0);
    p.setStrokeWidth(width);
    s.canvas.drawLine(1, 1, 5, 1, p);
    for (int x = 1; x < 5; ++x) {
      EXPECT_NEAR(int(s.at(x, 0) >> 24), 128, 1) << width;
      EXPECT_NEAR(int(s.at(x, 1) >> 24), 128, 1) << width;
      EXPECT_EQ(s.at(x, 2), 0u);
    }
    EXPECT_EQ(s.at(0, 0) | s.at(0, 1) | s.at(5, 0) | s.at(5, 1), 0u) << "butt caps end at the points";
  }
}

TEST_F(KitTest, ThickLinesHaveButtCaps) {
  Surface s(10, 8);
  Paint p;
  p.setColor(0xFFFFFFFF);
  p.setStrokeWidth(4);
  // Half the width lies on either side of y 4, so rows 2 to 5 are filled. The columns run from 2
  // to 7, with nothing added beyond the end points.
  s.canvas.drawLine(2, 4, 8, 4, p);
  EXPECT_EQ(s.picture(),
            "..........\n..........\n..######..\n..######..\n..######..\n..######..\n..........\n.........."
            "\n");
  // A diagonal thick line: its ends are cut square across the line, not extended.
  Surface d(12, 12);
  p.setAntiAlias(true);
  // The caps lie along x + y = 4 and x + y = 20. Pixel (1,1) reaches the first only with its
  // corner and pixel (10,10) the second, so both have no coverage at all, while (6,6) lies well
  // within the width.
  d.canvas.drawLine(2, 2, 10, 10, p);
  EXPECT_EQ(d.at(1, 1), 0u);
  EXPECT_EQ(d.at(10, 10), 0u);
  EXPECT_EQ(d.at(6, 6), 0xFFFFFFFFu);
}

TEST_F(KitTest, BandCoversItsControl) {
  // The band of a shape: stroke width h along the middle, for odd and even heights.
  for (int h : {1, 2, 3, 7}) {
    Surface s(5, h + 2);
    Paint p;
    p.setColor(0xFF112233);
    p.setStrokeWidth(float(h));
    // The integer division matters for odd heights. For h = 3 the line lies at y 2 and spans 0.5
    // to 3.5, and the edges round to 1 and 4: three rows. For h = 2 it also lies at y 2 and spans
    // 1 to 3: two rows. One spare row above and below shows a band that is too tall.
    s.canvas.drawLine(0, float(h / 2) + 1, 5, float(h / 2) + 1, p);
    int covered = 0;
    for (int y = 0; y < h + 2; ++y) covered += s.at(2, y) == 0xFF112233;
    EXPECT_EQ(covered, h) << h;
  }
}

TEST_F(KitTest, StrokesOfZeroLengthDrawNothingAndFlatRectanglesStrokeAsLines) {
  // Each shape stroked, or the open line it stands for (butt caps, the same paint), or nothing.
  struct Line {
    float x0, y0, x1, y1;
  };
  // The list needs at least one point, since the first is read without a check. Repeated points
  // are passed on as lines of zero length, which is what several cases below are about.
  auto path = [](std::initializer_list<gfx::Point> points, bool close) {
    gfx::Path p;
    const gfx::Point* q = points.begin();
    p.moveTo(q->x, q->y);
    for (++q; q != points.end(); ++q) p.lineTo(q->x, q->y);
    if (close) p.close();
    return p;
  };
  struct Case {
    const char* name;
    // Each case draws its own shape with the paint it is given. If drawsLine is false, line is not
    // used and the expected surface stays empty.
    std::function<void(Canvas&, const Paint&)> draw;
    bool drawsLine;
    Line line;
  } cases[] = {
      {"a line from a point to itself", [](Canvas& c, const Paint& p) { c.drawLine(4, 4, 4, 4, p); }, false, {}},
      {"an empty rectangle", [](Canvas& c, const Paint& p) { c.drawRect(Rect::MakeLTRB(4, 4, 4, 4), p); }, false, {}},
      {"an empty round rectangle",
       [](Canvas& c, const Paint& p) { c.drawRoundRect(Rect::MakeLTRB(4, 4, 4, 4), 2, 2, p); },
       false,
       {}},
      {"a contour of one repeated point",
       [&](Canvas& c, const Paint& p) {
         c.drawPath(path({{4, 4}, {4, 4}, {4, 4}}, false), p);
       },
       false,
       {}},
      {"a closed contour of one repeated point",
       [&](Canvas& c, const Paint& p) {
         c.drawPath(path({{4, 4}, {4, 4}, {4, 4}}, true), p);
       },
       false,
       {}},
      {"a polygon of two equal points",
       [](Canvas& c, const Paint& p) {
         const gfx::Point pts[2] = {{4, 4}, {4, 4}};
         c.drawPoints(Canvas::PolygonMode, 2, pts, p);
       },
       false,
       {}},
      {"a rectangle without width",
       [](Canvas& c, const Paint& p) { c.drawRect(Rect::MakeLTRB(4, 2, 4, 9), p); },
       true,
       {4, 2, 4, 9}},
      {"a rectangle without height",
       [](Canvas& c, const Paint& p) { c.drawRect(Rect::MakeLTRB(2, 5, 9, 5), p); },
       true,
       {2, 5, 9, 5}},
      {"a round rectangle without width",
       [](Canvas& c, const Paint& p) { c.drawRoundRect(Rect::MakeLTRB(4, 2, 4, 9), 3, 3, p); },
       true,
       {4, 2, 4, 9}},
      {"a line with a zero-length piece",
       [&](Canvas& c, const Paint& p) {
         c.drawPath(path({{2, 5}, {2, 5}, {6, 5}, {6, 5}, {9, 5}}, false), p);
       },
       true,
       {2, 5, 9, 5}},
      {"a lone point beside a line",
       [&](Canvas& c, const Paint& p) {
         // The second contour is a single point with a zero-length line. It must add nothing, not
         // even a dot as wide as the stroke, and must leave the first contour's line as it was.
         gfx::Path both = path({{2, 5}, {9, 5}}, false);
         both.moveTo(7, 8);
         both.lineTo(7, 8);
         c.drawPath(both, p);
       },
       true,
       {2, 5, 9, 5}},
  };
  for (const Case& c : cases) {
    for (bool aa : {false, true}) {
      for (float width : {0.0f, 1.0f, 2.0f, 3.5f}) {
        SCOPED_TRACE(std::string(c.name) + (aa ? ", anti-aliased" : "") + ", width " + std::to_string(width));
        Paint p;
        p.setColor(0xFFFFFFFF);
        p.setAntiAlias(aa);
        p.setStyle(Paint::StrokeStyle);
        p.setStrokeWidth(width);
        Surface s(12, 12);
        c.draw(s.canvas, p);
        Surface expected(12, 12);
        // The reference is an open two-point path with the same paint. A flat rectangle runs along
        // its line and back again, so the comparison also shows coverage that was counted twice.
        if (c.drawsLine) expected.canvas.drawPath(path({{c.line.x0, c.line.y0}, {c.line.x1, c.line.y1}}, false), p);
        EXPECT_EQ(s.picture(), expected.picture());
        // The pictures give a readable failure but only tell touched pixels from untouched ones.
        // The byte comparison adds the exact coverage of the anti-aliased edges.
        EXPECT_EQ(std::memcmp(s.bitmap.getPixels(), expected.bitmap.getPixels(), 12 * 12 * 4), 0);
      }
    }
  }
  // The flat rectangle's stroke of width 2 without anti-aliasing: the butt-capped band itself.
  Surface s(8, 8);
  Paint p;
  p.setColor(0xFFFFFFFF);
  p.setStyle(Paint::StrokeStyle);
  p.setStrokeWidth(2);
  // Half the width on either side of x 3 gives columns 2 and 3. The rows run from 1 to 5, so the
  // ends are not lengthened by half the width as a closed outline's corners would be.
  s.canvas.drawRect(Rect::MakeLTRB(3, 1, 3, 6), p);
  EXPECT_EQ(s.picture(), "........\n..##....\n..##....\n..##....\n..##....\n..##....\n........\n........\n");
}

TEST_F(KitTest, BitmapsBlitOneToOneExactlyAndScaleByNearestSample) {
  Bitmap src;
  src.setConfig(Bitmap::ARGB8888Config, 2, 2);
  ASSERT_TRUE(src.allocPixels());
  // These values are stored directly and so are premultiplied already. They cover an opaque pixel,
  // a translucent one, a clear one and white, so a plain copy would be wrong for the second and
  // third.
  const uint32_t px[4] = {0xFF102030, 0x80402010, 0x00000000, 0xFFFFFFFF};
  for (int i = 0; i < 4; ++i) *src.getAddr32(i % 2, i / 2) = px[i];

  Surface s(4, 4, 0xFF000080);
  s.canvas.drawBitmap(src, 1, 1);
  EXPECT_EQ(s.at(1, 1), px[0]);
  EXPECT_EQ(s.at(2, 1), Over(px[1], Premul(0xFF000080)));
  EXPECT_EQ(s.at(1, 2), Premul(0xFF000080));
  EXPECT_EQ(s.at(2, 2), px[3]);
  EXPECT_EQ(s.at(0, 0), Premul(0xFF000080));

  Surface big(4, 4);
  // Each source pixel becomes a block of two by two. The exact comparison excludes any mixing of
  // neighbouring source pixels at the block edges.
  big.canvas.drawBitmapRect(src, nullptr, Rect::MakeWH(4, 4));
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) EXPECT_EQ(big.at(x, y), px[(y / 2) * 2 + x / 2]) << x << "," << y;

  // The paint's alpha multiplies, its colour does not count.
  Surface a(2, 2);
  Paint half;
  // The paint's blue must not appear in the result. Its alpha of 0x80 scales all four channels of
  // the source pixel, and since the surface is clear, the blended result is the scaled pixel
  // itself.
  half.setColor(0x800000FF);
  a.canvas.drawBitmap(src, 0, 0, &half);
  EXPECT_EQ(a.at(0, 0), (Mul(0xFF, 0x80) << 24) | (Mul(0x10, 0x80) << 16) | (Mul(0x20, 0x80) << 8) | Mul(0x30, 0x80));

  // A source rectangle reaching outside the bitmap is cut and the destination shrinks with it.
  Surface cut(4, 4);
  gfx::IRect wide = gfx::IRect::MakeLTRB(1, 0, 4, 2);  // 3 wide, only 1 column exists
  // Three source columns onto three destination columns is a scale of 1. Only source column 1
  // exists, so it lands in destination column 0, and stretching it over the full width would fill
  // (1,1) as well.
  cut.canvas.drawBitmapRect(src, &wide, Rect::MakeWH(3, 2));
  EXPECT_EQ(cut.at(0, 1), px[3]);
  EXPECT_EQ(cut.at(1, 1), 0u);
}

TEST_F(KitTest, LongRowsBlendEveryPixelByTheRule) {
  // Rows long enough for the blend to take several pixels at once, and a tail.
  const int w = 37;
  Bitmap src;
  src.setConfig(Bitmap::ARGB8888Config, w, 1);
  ASSERT_TRUE(src.allocPixels());
  Surface s(w, 1);
  std::vector<uint32_t> before(w);
  for (int x = 0; x < w; ++x) {
    // The alpha climbs from 0 to 252 along the 37 pixels. The other channels are derived from it
    // and never exceed it, so each source pixel is a valid premultiplied value.
    uint32_t a = uint32_t(x * 7) & 0xFF, v = a * uint32_t(x * 13 & 0xFF) / 255;
    *src.getAddr32(x, 0) = (a << 24) | (v << 16) | ((a * 3 / 4) << 8) | (v / 2);
    before[x] = Premul((uint32_t(255 - x * 5) << 24) | (uint32_t(x * 11) << 16) | 0x8040);
    *s.bitmap.getAddr32(x, 0) = before[x];
  }
  s.canvas.drawBitmap(src, 0, 0);
  for (int x = 0; x < w; ++x) EXPECT_EQ(s.at(x, 0), Over(*src.getAddr32(x, 0), before[x])) << x;
  // One translucent colour over the same row, from an odd start so that the tail falls elsewhere.
  for (int x = 0; x < w; ++x) *s.bitmap.getAddr32(x, 0) = before[x];
  Paint p;
  p.setColor(0xC03060A0);
  s.canvas.drawRect(Rect::MakeLTRB(1, 0, float(w), 1), p);
  EXPECT_EQ(s.at(0, 0), before[0]);
  // The row was put back to its first contents before this draw, since the bitmap had already been
  // blended into it. Pixel 0 lies outside the rectangle and must keep its old value.
  for (int x = 1; x < w; ++x) EXPECT_EQ(s.at(x, 0), Over(Premul(0xC03060A0), before[x])) << x;
}

TEST_F(KitTest, RotationTurnsClockwiseAboutThePoint) {
  Bitmap src;
  src.setConfig(Bitmap::ARGB8888Config, 4, 4);
  ASSERT_TRUE(src.allocPixels());
  src.eraseColor(0xFF000000);
  *src.getAddr32(0, 0) = 0xFFFF0000;
  Surface s(4, 4);
  // The centre of the red pixel is (0.5, 0.5), which is (-1.5, -1.5) from the pivot. With y
  // pointing down, a clockwise quarter turn maps (x, y) to (-y, x), here (1.5, -1.5), so the pixel
  // lands at (3, 0).
  s.canvas.rotate(90, 2, 2);
  s.canvas.drawBitmap(src, 0, 0);
  EXPECT_EQ(s.at(3, 0), 0xFFFF0000u);  // top left → top right
  EXPECT_EQ(s.at(0, 0), 0xFF000000u);
  s.canvas.rotate(90, 2, 2);  // accumulating: a half turn
  // The source is opaque everywhere and covers the whole surface, so the second draw replaces the
  // first and no erase is needed between them.
  s.canvas.drawBitmap(src, 0, 0);
  EXPECT_EQ(s.at(3, 3), 0xFFFF0000u);
}

TEST_F(KitTest, ClipsLimitDrawingAndRestoreBringsThemBack) {
  Surface s(4, 4);
  Paint p;
  p.setColor(0xFFFFFFFF);
  // A new canvas already counts one level, its base state, before any save.
  EXPECT_EQ(s.canvas.getSaveCount(), 1);
  s.canvas.save();
  s.canvas.clipRect(Rect::MakeLTRB(1, 1, 3, 3));
  s.canvas.drawPaint(p);
  EXPECT_EQ(s.picture(), "....\n.##.\n.##.\n....\n");
  s.canvas.restore();
  s.bitmap.eraseColor(0);
  // A triangle path clip, not anti-aliased.
  s.canvas.save();
  gfx::Path tri;
  tri.moveTo(0, 0);
  tri.lineTo(4, 0);
  tri.lineTo(0, 4);
  tri.close();
  s.canvas.clipPath(tri);
  // A pixel is inside if its centre is. The slanted edge is x + y = 4, and the centre of (3,0) at
  // (3.5, 0.5) lies exactly on it and is left out, so the first row has three pixels.
  s.canvas.drawPaint(p);
  EXPECT_EQ(s.picture(), "###.\n##..\n#...\n....\n");
  s.canvas.restore();
  s.canvas.drawPaint(p);
  EXPECT_EQ(s.picture(), "####\n####\n####\n####\n");
  // A clip under rotation becomes a device mask: a quarter turn about the centre of a rectangle.
  Surface r(4, 4);
  // The three turns add up to 90 degrees, which takes the top row of the surface to its right
  // column. The clip is held in device space, so resetting the matrix afterwards does not move it,
  // and drawPaint fills just that column.
  r.canvas.rotate(90, 2, 2);
  r.canvas.rotate(45, 2, 2);
  r.canvas.rotate(-45, 2, 2);
  r.canvas.clipRect(Rect::MakeLTRB(0, 0, 4, 1));
  r.canvas.resetMatrix();
  r.canvas.drawPaint(p);
  EXPECT_EQ(r.picture(), "...#\n...#\n...#\n...#\n");
}

TEST_F(KitTest, RadialGradientInterpolatesUnpremultipliedThenPremultiplies) {
  // Centre at the middle of pixel 0; pixel 5's centre lies at t = 0.5, pixel 10's at the radius.
  const gfx::Color toBlack[2] = {0xFFFF0000, 0x00000000};
  const gfx::Color toClear[2] = {0xFFFF0000, 0x00FF0000};
  struct Case {
    // atHalf is the expected premultiplied pixel at t = 0.5. Fading to black leaves red at 128,
    // which premultiplies to 64. Fading to a clear red keeps 255, which gives 128. Interpolating
    // premultiplied colours would give 128 in both cases.
    const gfx::Color* colors;
    uint32_t atHalf;
  } cases[] = {
      {toBlack, (128u << 24) | (Mul(128, 128) << 16)},  // red and alpha both at 128
      {toClear, (128u << 24) | (Mul(255, 128) << 16)},  // red stays 255 before premultiplying
  };
  for (const Case& c : cases) {
    gfx::Shader* sh = gfx::GradientShader::MakeRadial(gfx::Point{0.5f, 0.5f}, 10, c.colors);
    ASSERT_NE(sh, nullptr);
    Surface s(12, 1);
    Paint p;
    p.setShader(sh);
    sh->unref();
    s.canvas.drawPaint(p);
    EXPECT_EQ(s.at(0, 0), 0xFFFF0000u);
    EXPECT_EQ(s.at(5, 0), c.atHalf);
    EXPECT_EQ(s.at(10, 0), 0u);
    EXPECT_EQ(s.at(11, 0), 0u) << "clamped beyond the radius";
  }
  // A gradient without a usable radius or centre is refused with null, so the caller has to test
  // the result before it sets or releases it.
  EXPECT_EQ(gfx::GradientShader::MakeRadial(gfx::Point{0, 0}, 0, toBlack), nullptr);
  // Nor a gradient of non-finite geometry.
  EXPECT_EQ(gfx::GradientShader::MakeRadial(gfx::Point{std::nanf(""), 0}, 10, toBlack), nullptr);
  EXPECT_EQ(gfx::GradientShader::MakeRadial(gfx::Point{0, HUGE_VALF}, 10, toBlack), nullptr);
  EXPECT_EQ(gfx::GradientShader::MakeRadial(gfx::Point{0, 0}, HUGE_VALF, toBlack), nullptr);
}

TEST_F(KitTest, BlurNormalSpreadsAndOuterDrawsOnlyOutsideTheShape) {
  EXPECT_FLOAT_EQ(gfx::BlurMaskFilter::ConvertRadiusToSigma(10), 0.57735f * 10 + 0.5f);
  EXPECT_EQ(gfx::BlurMaskFilter::Make(0, gfx::BlurStyle::Outer), nullptr);
  for (gfx::BlurStyle style : {gfx::BlurStyle::Normal, gfx::BlurStyle::Outer}) {
    Surface s(40, 40);
    Paint p;
    p.setColor(0xFF000000);
    gfx::MaskFilter* f = gfx::BlurMaskFilter::Make(4, style);
    p.setMaskFilter(f);
    f->unref();
    s.canvas.drawRect(Rect::MakeLTRB(10, 10, 30, 30), p);
    // All samples lie on row 20, through the middle of the shape. Column 10 is its first column, 9
    // the first outside, and 7 and 0 lie further out. The kernel reaches 9 pixels for radius 4, so
    // (20,20) sees only the shape, and column 0, ten pixels from the edge, is out of reach.
    uint32_t inside = s.at(20, 20) >> 24, edgeIn = s.at(10, 20) >> 24, edgeOut = s.at(9, 20) >> 24;
    uint32_t near = s.at(7, 20) >> 24, far = s.at(0, 20) >> 24;
    if (style == gfx::BlurStyle::Normal) {
      EXPECT_EQ(inside, 255u);
      EXPECT_GT(edgeIn, 100u);
      EXPECT_LT(edgeIn, 200u);
    } else {
      EXPECT_EQ(inside, 0u);
      EXPECT_EQ(edgeIn, 0u);
    }
    EXPECT_GT(edgeOut, near);
    EXPECT_GT(near, 0u);
    EXPECT_LT(far, 3u);
    // Symmetric about the shape's centre.
    EXPECT_EQ(s.at(9, 20), s.at(30, 20));
    EXPECT_EQ(s.at(20, 9), s.at(20, 30));
  }
}

TEST_F(KitTest, NormalBlurIsTheGaussianOfTheCoverageToThreeSigma) {
  // Shapes whose rows repeat (a rectangle), change row by row (a triangle) or stand alone (a
  // one-pixel line); each blurred alpha against the Gaussian of its coverage in double precision,
  // zero outside, within the rounding of two passes.
  struct Case {
    const char* name;
    float radius;
    std::vector<gfx::Point> polygon;
  } cases[] = {
      {"rectangle", 4, {{12, 14}, {52, 14}, {52, 34}, {12, 34}}},
      {"triangle", 3, {{10.3f, 40}, {30.5f, 9.7f}, {55, 38.2f}}},
      {"line", 1.5f, {{8, 24}, {58, 24}, {58, 25}, {8, 25}}},
      {"wide", 12, {{20, 20}, {44, 20}, {44, 28}, {20, 28}}},
  };
  const int w = 64, h = 48;
  for (const Case& c : cases) {
    gfx::Path path;
    path.moveTo(c.polygon[0].x, c.polygon[0].y);
    for (size_t i = 1; i < c.polygon.size(); ++i) path.lineTo(c.polygon[i].x, c.polygon[i].y);
    path.close();
    Paint p;
    p.setAntiAlias(true);
    // Opaque black leaves the coverage in the alpha channel, so the unblurred draw supplies the
    // input for the reference Gaussian.
    p.setColor(0xFF000000);
    Surface sharp(w, h);
    sharp.canvas.drawPath(path, p);
    gfx::MaskFilter* f = gfx::BlurMaskFilter::Make(c.radius, gfx::BlurStyle::Normal);
    p.setMaskFilter(f);
    f->unref();
    Surface blurred(w, h);
    blurred.canvas.drawPath(path, p);

    double sigma = gfx::BlurMaskFilter::ConvertRadiusToSigma(c.radius);
    int reach = int(std::ceil(3 * sigma));
    std::vector<double> g(2 * reach + 1);
    double total = 0;
    // The assignment inside the sum stores each weight while adding it up. Dividing by the total
    // makes the sampled weights sum to 1, so a fully covered area stays at 255 although the tails
    // beyond three sigma are cut.
    for (int d = -reach; d <= reach; ++d) total += g[d + reach] = std::exp(-d * d / (2 * sigma * sigma));
    for (double& v : g) v /= total;
    int worst = 0;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        double v = 0;
        // The reference weights the whole square around a pixel by the product of two
        // one-dimensional weights. Positions outside the bitmap count as clear, which is exact
        // here because each shape lies wholly inside it.
        for (int dy = -reach; dy <= reach; ++dy)
          for (int dx = -reach; dx <= reach; ++dx) {
            int sx = x + dx, sy = y + dy;
            if (sx >= 0 && sy >= 0 && sx < w && sy < h) v += g[dx + reach] * g[dy + reach] * (sharp.at(sx, sy) >> 24);
          }
        int diff = std::abs(int(blurred.at(x, y) >> 24) - int(std::lround(v)));
        worst = std::max(worst, diff);
      }
    EXPECT_LE(worst, 1) << c.name;
  }
}

TEST_F(KitTest, ABlurReachesItsKernelsRadiusAndNoFurther) {
  // The kernel: 3 sigma rounded up taps a side, at most 511; no blur of a radius without a size.
  EXPECT_EQ(gfx::BlurMaskFilter::Make(HUGE_VALF, gfx::BlurStyle::Normal), nullptr);
  EXPECT_EQ(gfx::BlurMaskFilter::Make(std::nanf(""), gfx::BlurStyle::Normal), nullptr);
  struct Case {
    float radius;
    // For radius 4, sigma is 0.57735 · 4 + 0.5 = 2.81, and three sigma rounds up to 9. Radius 294
    // gives 510.7 and so meets the cap of 511 just by rounding, while 600 would give 1041 and is
    // cut.
    int32_t taps;  // ceil(3 · (0.57735 · radius + 0.5)), at most 511
  } cases[] = {{0.2f, 2}, {1.5f, 5}, {4, 9}, {100, 175}, {294, 511}, {600, 511}, {1e9f, 511}, {3e38f, 511}};
  for (const Case& c : cases) {
    gfx::MaskFilter* f = gfx::BlurMaskFilter::Make(c.radius, gfx::BlurStyle::Normal);
    ASSERT_NE(f, nullptr);
    // The filter's radius() is the kernel's reach in pixels, not the blur radius that was passed
    // to Make.
    EXPECT_EQ(f->radius(), c.taps) << c.radius;
    f->unref();
  }
  // Past the cap the blur reaches 511 pixels from the shape and no further. A band of 1023 × 40
  // (the kernel's width) at (530, 530): its blur by a nearly flat kernel is drawn above and below
  // it to within a few pixels of 511, where the last taps fall on too little of it to round up,
  // and nowhere past 511.
  for (float radius : {600.0f, 1e9f}) {
    SCOPED_TRACE(radius);
    // The margin of 530 on each side is wider than the 511 the blur may reach. A blur that went
    // too far would therefore show in the outer 19 pixels and not be cut by the bitmap's edge.
    const int w = 530 + 1023 + 530, h = 530 + 40 + 530;
    Surface s(w, h);
    Paint p;
    p.setColor(0xFF000000);
    gfx::MaskFilter* f = gfx::BlurMaskFilter::Make(radius, gfx::BlurStyle::Normal);
    p.setMaskFilter(f);
    f->unref();
    s.canvas.drawRect(Rect::MakeLTRB(530, 530, 530 + 1023, 570), p);
    int left = w, right = -1, top = h, bottom = -1;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        if (s.at(x, y) != 0)
          left = std::min(left, x), right = std::max(right, x), top = std::min(top, y), bottom = std::max(bottom, y);
    EXPECT_GE(left, 530 - 511);
    EXPECT_LE(right, 530 + 1023 - 1 + 511);
    EXPECT_GE(top, 530 - 511);
    EXPECT_LE(bottom, 569 + 511);
    // With flat weights of 1/1023, one row of the band adds only 255/1023, about a quarter, which
    // rounds to nothing. Two rows are needed before anything shows, so the blur ends slightly
    // short of 511. The sides get only the outer limit, because there the 40 rows of 1023 already
    // leave about 10 of 255, and many columns must overlap before a pixel shows.
    EXPECT_LE(top, 530 - 500);
    EXPECT_GE(bottom, 569 + 500);
    EXPECT_GT(s.at(1041, 550) >> 24, 0u) << "the band itself";
  }
}

TEST_F(KitTest, ColorMatrixFilterMapsUnpremultipliedChannels) {
  // Swap red and blue, halve alpha.
  const float m[20] = {0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0.5f, 0};
  gfx::ColorFilter* f = gfx::ColorFilter::MakeColorMatrix(m);
  Bitmap src;
  src.setConfig(Bitmap::ARGB8888Config, 1, 1);
  ASSERT_TRUE(src.allocPixels());
  src.eraseColor(0xFFFF8000);
  Surface s(1, 1);
  Paint p;
  p.setColorFilter(f);
  f->unref();
  s.canvas.drawBitmap(src, 0, 0, &p);
  EXPECT_EQ(s.at(0, 0), Premul(0x800080FF));
}

TEST_F(KitTest, ConversionsToIntegersSaturateAndTakeNaNForZero) {
  const double nan = std::nan(""), inf = HUGE_VAL;
  // The conversions stop at top and at -top, which is one above the lowest int32_t, so their
  // results can be negated without overflow. In the rounding column halves go upwards: 2.5 gives 3
  // and -2.5 gives -2.
  const int32_t top = 2147483647;
  struct Case {
    double v;
    int32_t floor, ceil, round;
  } cases[] = {
      {2.5, 2, 3, 3},       {-2.5, -3, -2, -2},       {0, 0, 0, 0},           {nan, 0, 0, 0},
      {inf, top, top, top}, {-inf, -top, -top, -top}, {1e300, top, top, top}, {-1e300, -top, -top, -top},
      {3e9, top, top, top}, {-3e9, -top, -top, -top},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(gfx::FloorToInt(c.v), c.floor) << c.v;
    EXPECT_EQ(gfx::CeilToInt(c.v), c.ceil) << c.v;
    EXPECT_EQ(gfx::RoundToInt(c.v), c.round) << c.v;
  }
  // Sides of rectangles from edge to edge of the integers: the nearest integer, not a wrap.
  struct Side {
    // The edges are each valid integers but their difference may not be: from -top to top is
    // 4294967294, which becomes top. For reversed edges the limit is the lowest int32_t, -top - 1,
    // unlike the limit of the conversions above.
    gfx::IRect r;
    int32_t width, height;
  } sides[] = {
      {gfx::IRect::MakeLTRB(1, 2, 6, 5), 5, 3},
      {gfx::IRect::MakeLTRB(-top, -top, top, top), top, top},
      {gfx::IRect::MakeLTRB(top, top, -top, -top), -top - 1, -top - 1},
  };
  for (const Side& c : sides) {
    EXPECT_EQ(c.r.width(), c.width);
    EXPECT_EQ(c.r.height(), c.height);
  }
}

// Paints that take each way into the bitmap: whole pixels, coverage, hairline, stroke, blur mask.
std::vector<std::pair<const char*, Paint>> PaintsOfEveryPath() {
  // The paints start as plain fills and each entry changes only what its name says. The colour is
  // set for all of them at the end, so a new entry needs the vector made larger and, if it is
  // blurred, the range of the loop below adjusted.
  std::vector<std::pair<const char*, Paint>> paints(6);
  paints[0].first = "fill";
  paints[1].first = "anti-aliased fill";
  paints[1].second.setAntiAlias(true);
  paints[2].first = "hairline";
  paints[2].second.setStyle(Paint::StrokeStyle);
  paints[3].first = "anti-aliased stroke";
  paints[3].second.setStyle(Paint::StrokeStyle);
  paints[3].second.setStrokeWidth(3);
  paints[3].second.setAntiAlias(true);
  paints[4].first = "blurred fill";
  paints[5].first = "blurred stroke";
  paints[5].second.setStyle(Paint::StrokeStyle);
  paints[5].second.setStrokeWidth(2);
  for (int i = 4; i < 6; ++i) {
    gfx::MaskFilter* blur = gfx::BlurMaskFilter::Make(2, gfx::BlurStyle::Normal);
    paints[size_t(i)].second.setMaskFilter(blur);
    blur->unref();
  }
  for (auto& p : paints) p.second.setColor(0xFFFFFFFF);
  return paints;
}

TEST_F(KitTest, NonFiniteGeometryDrawsNothing) {
  const float nan = std::nanf(""), inf = HUGE_VALF;
  Bitmap image;
  image.setConfig(Bitmap::ARGB8888Config, 4, 4);
  ASSERT_TRUE(image.allocPixels());
  image.eraseColor(0xFFFFFFFF);
  // This helper closes its path, so it serves fills as well as strokes. It reads the first point
  // unchecked and needs at least one.
  auto path = [](std::initializer_list<gfx::Point> points) {
    gfx::Path p;
    const gfx::Point* q = points.begin();
    p.moveTo(q->x, q->y);
    for (++q; q != points.end(); ++q) p.lineTo(q->x, q->y);
    p.close();
    return p;
  };
  struct Case {
    const char* name;
    std::function<void(Canvas&, const Paint&)> draw;
  } cases[] = {
      {"a rectangle with a NaN edge", [&](Canvas& c, const Paint& p) { c.drawRect(Rect::MakeLTRB(nan, 2, 9, 9), p); }},
      {"a rectangle to infinity", [&](Canvas& c, const Paint& p) { c.drawRect(Rect::MakeLTRB(2, 2, inf, 9), p); }},
      {"a rectangle from minus infinity",
       [&](Canvas& c, const Paint& p) { c.drawRect(Rect::MakeLTRB(2, -inf, 9, 9), p); }},
      {"a round rectangle with a NaN corner",
       [&](Canvas& c, const Paint& p) { c.drawRoundRect(Rect::MakeLTRB(2, 2, 12, 12), nan, 3, p); }},
      {"a round rectangle with a NaN edge",
       [&](Canvas& c, const Paint& p) { c.drawRoundRect(Rect::MakeLTRB(2, 2, 12, nan), 3, 3, p); }},
      {"a path with a NaN point",
       [&](Canvas& c, const Paint& p) {
         // The edge from (2,2) to (12,2) is finite and would show under the stroke paints. Nothing
         // may be drawn, so one bad point has to drop the whole path and not just the segments
         // that touch it.
         c.drawPath(path({{2, 2}, {12, 2}, {nan, 12}}), p);
       }},
      {"a path with a control point at infinity",
       [&](Canvas& c, const Paint& p) {
         gfx::Path q = path({{2, 2}, {12, 2}});
         // The bad value is a control point of the second contour, while the end points of the
         // curve are finite. A check of end points alone would let it through, and the first
         // contour must vanish with it.
         q.moveTo(2, 8);
         q.quadTo(inf, 3, 12, 12);
         c.drawPath(q, p);
       }},
      {"a line to NaN", [&](Canvas& c, const Paint& p) { c.drawLine(2, 5, nan, 5, p); }},
      {"a line from infinity", [&](Canvas& c, const Paint& p) { c.drawLine(2, -inf, 2, 9, p); }},
      {"a polygon through NaN",
       [&](Canvas& c, const Paint& p) {
         const gfx::Point pts[3] = {{2, 2}, {nan, 9}, {12, 12}};
         c.drawPoints(Canvas::PolygonMode, 3, pts, p);
       }},
      {"points at NaN and infinity",
       [&](Canvas& c, const Paint& p) {
         const gfx::Point pts[2] = {{nan, 5}, {5, inf}};
         c.drawPoints(Canvas::PointsMode, 2, pts, p);
         c.drawPoints(Canvas::LinesMode, 2, pts, p);
       }},
      {"a rectangle under a NaN scale",
       [&](Canvas& c, const Paint& p) {
         // These cases change the canvas's matrix. That does not reach later cases, since each
         // combination of case and paint gets a new surface.
         c.scale(nan, 1);
         c.drawRect(Rect::MakeLTRB(2, 2, 9, 9), p);
       }},
      {"a path under a translation to infinity",
       [&](Canvas& c, const Paint& p) {
         c.translate(inf, 0);
         c.drawPath(path({{2, 2}, {12, 2}, {2, 12}}), p);
       }},
      {"a line under a NaN skew",
       [&](Canvas& c, const Paint& p) {
         c.concat(gfx::Matrix{1, nan, 0, 0, 1, 0});
         c.drawLine(2, 2, 12, 12, p);
       }},
      {"a stroke of NaN width",
       [&](Canvas& c, const Paint& p) {
         // The paint arrives as const and is copied, so the anti-aliasing or blur of the current
         // paint stays in force while the style and width are replaced.
         Paint q(p);
         q.setStyle(Paint::StrokeStyle);
         q.setStrokeWidth(nan);
         c.drawRect(Rect::MakeLTRB(2, 2, 9, 9), q);
       }},
      {"a stroke of infinite width",
       [&](Canvas& c, const Paint& p) {
         Paint q(p);
         q.setStyle(Paint::StrokeStyle);
         q.setStrokeWidth(inf);
         c.drawLine(2, 2, 9, 9, q);
       }},
      {"a bitmap at NaN", [&](Canvas& c, const Paint& p) { c.drawBitmap(image, nan, 3, &p); }},
      {"a bitmap onto an infinite rectangle",
       [&](Canvas& c, const Paint& p) { c.drawBitmapRect(image, nullptr, Rect::MakeLTRB(0, 0, inf, 8), &p); }},
      {"a bitmap under a NaN scale",
       [&](Canvas& c, const Paint& p) {
         c.scale(2, nan);
         c.drawBitmap(image, 1, 1, &p);
       }},
      {"everything inside a NaN clip rectangle",
       [&](Canvas& c, const Paint& p) {
         // A clip with a NaN edge leaves an empty clip, reported by the false result. If it were
         // ignored, the drawPaint after it would fill the whole surface.
         EXPECT_FALSE(c.clipRect(Rect::MakeLTRB(0, 0, nan, 16)));
         c.drawPaint(p);
       }},
      {"everything inside a NaN clip path",
       [&](Canvas& c, const Paint& p) {
         EXPECT_FALSE(c.clipPath(path({{0, 0}, {16, 0}, {nan, 16}})));
         c.drawPaint(p);
       }},
  };
  for (const Case& c : cases) {
    for (const auto& [how, paint] : PaintsOfEveryPath()) {
      SCOPED_TRACE(std::string(c.name) + ", " + how);
      Surface s(16, 16, 0xFF204060);
      c.draw(s.canvas, paint);
      // The background has to be opaque here, because picture compares it with stored
      // premultiplied pixels. An untouched surface of the same colour gives the expected picture.
      EXPECT_EQ(s.picture(0xFF204060), Surface(16, 16, 0xFF204060).picture(0xFF204060));
    }
  }
}

TEST_F(KitTest, HugeGeometryDrawsWhatFallsInTheBitmap) {
  const uint32_t background = 0xFF204060;
  // Each picture has 16 rows of 16 characters and a newline, hence 17 to a row. band fills the
  // rows from its first argument up to, but not including, its second.
  std::string all(16 * 17, '#'), none(16 * 17, '.');
  for (int y = 0; y < 16; ++y) all[size_t(y) * 17 + 16] = none[size_t(y) * 17 + 16] = '\n';
  auto band = [&](int from, int to) {
    std::string picture = none;
    for (int y = from; y < to; ++y)
      for (int x = 0; x < 16; ++x) picture[size_t(y) * 17 + size_t(x)] = '#';
    return picture;
  };
  struct Case {
    const char* name;
    std::function<void(Canvas&, Paint&)> draw;
    std::string picture;  // every drawn pixel in the paint's colour
  } cases[] = {
      {"a rectangle past every edge",
       [](Canvas& c, Paint& p) { c.drawRect(Rect::MakeLTRB(-1e30f, -1e30f, 1e30f, 1e30f), p); }, all},
      {"a blurred rectangle past every edge",
       [](Canvas& c, Paint& p) {
         gfx::MaskFilter* blur = gfx::BlurMaskFilter::Make(3, gfx::BlurStyle::Normal);
         p.setMaskFilter(blur);
         blur->unref();
         // The edges are far beyond the kernel's reach, so each pixel of the bitmap sees only full
         // coverage and the blur must leave it at the full colour.
         c.drawRect(Rect::MakeLTRB(-1e30f, -1e30f, 1e30f, 1e30f), p);
       },
       all},
      {"a blurred rectangle far left",
       [](Canvas& c, Paint& p) {
         gfx::MaskFilter* blur = gfx::BlurMaskFilter::Make(3, gfx::BlurStyle::Normal);
         p.setMaskFilter(blur);
         blur->unref();
         c.drawRect(Rect::MakeLTRB(-1e30f, -1e30f, -1e29f, 1e30f), p);
       },
       none},
      {"the outline of a rectangle past every edge",
       [](Canvas& c, Paint& p) {
         // All four sides of the outline lie far outside the bitmap. Edges pulled in to the
         // bitmap's border would leave a visible frame.
         p.setStyle(Paint::StrokeStyle);
         p.setStrokeWidth(2);
         c.drawRect(Rect::MakeLTRB(-1e30f, -1e30f, 1e30f, 1e30f), p);
       },
       none},
      {"a hairline across",
       [](Canvas& c, Paint& p) {
         p.setStyle(Paint::StrokeStyle);
         c.drawLine(-1e30f, 5.5f, 1e30f, 5.5f, p);
       },
       band(5, 6)},
      {"a thick line across",
       [](Canvas& c, Paint& p) {
         p.setStrokeWidth(4);
         // Half the width on either side of y 8 gives rows 6 to 9. The hairline above, at y 5.5,
         // takes the row that contains it, row 5.
         c.drawLine(-1e30f, 8, 1e30f, 8, p);
       },
       band(6, 10)},
      {"a path far off",
       [](Canvas& c, Paint& p) {
         gfx::Path q;
         // 3e9 is beyond the range of int32_t. Neighbouring floats there are 256 apart, so an
         // offset of 4096 still gives three distinct corners and the triangle does not collapse.
         q.moveTo(3e9f, 3e9f);
         q.lineTo(3e9f + 4096, 3e9f);
         q.lineTo(3e9f, 3e9f + 4096);
         p.setAntiAlias(true);
         c.drawPath(q, p);
       },
       none},
      {"a rectangle through a huge scale",
       [](Canvas& c, Paint& p) {
         c.scale(1e30f, 1e30f);
         c.drawRect(Rect::MakeLTRB(-1, -1, 1, 1), p);
       },
       all},
      {"a bitmap far right",
       [](Canvas& c, Paint& p) {
         Bitmap image;
         image.setConfig(Bitmap::ARGB8888Config, 4, 4);
         ASSERT_TRUE(image.allocPixels());
         image.eraseColor(0xFFFFFFFF);
         c.drawBitmap(image, 1e30f, 0, &p);
         c.drawBitmapRect(image, nullptr, Rect::MakeLTRB(3e9f, 0, 3e9f + 512, 16), &p);
         // A source over the whole integer range: the bitmap's own pixels are a sliver of it.
         const gfx::IRect everything = gfx::IRect::MakeLTRB(INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX);
         // Nearly 2^32 source pixels map onto 16 device pixels, about 2^28 to each. The four
         // existing columns cover a tiny fraction of one pixel, so no sample falls on them.
         c.drawBitmapRect(image, &everything, Rect::MakeLTRB(0, 0, 16, 16), &p);
       },
       none},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Surface s(16, 16, background);
    Paint p;
    p.setColor(0xFFFFFFFF);
    c.draw(s.canvas, p);
    EXPECT_EQ(s.picture(background), c.picture);
    // The pictures only show that a pixel changed. This check also excludes partial coverage, so
    // each pixel is either untouched or fully in the paint's colour.
    for (int y = 0; y < 16; ++y)
      for (int x = 0; x < 16; ++x) ASSERT_TRUE(s.at(x, y) == background || s.at(x, y) == 0xFFFFFFFFu) << x << "," << y;
  }
}

TEST_F(KitTest, BitmapsWithoutPixelsDrawNothing) {
  Bitmap empty;
  Surface s(2, 2, 0xFF00FF00);
  s.canvas.drawBitmap(empty, 0, 0);
  // The bitmap now has a size but still no pixel memory, which is a different state from the one
  // drawn above. Both must leave the surface alone.
  empty.setConfig(Bitmap::ARGB8888Config, 2, 2);
  s.canvas.drawBitmap(empty, 0, 0);
  EXPECT_EQ(s.at(0, 0), 0xFF00FF00u);
  Canvas unbound(&empty);
  Paint p;
  unbound.drawPaint(p);  // no pixels: no write
  // This canvas has no bitmap at all. Drawing, saving and restoring on it have no result to
  // compare; the test only requires that they return.
  Canvas none;
  none.drawRect(Rect::MakeWH(5, 5), p);
  none.save();
  none.restore();
}

// ---- text ----------------------------------------------------------------------------------------

std::vector<uint8_t> ReadFont() {
  // A font file that cannot be opened gives an empty vector, which the fixture turns into a failed
  // assertion that names the package to install.
  std::vector<uint8_t> bytes;
  FILE* f = std::fopen("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", "rb");
  if (f == nullptr) return bytes;
  // fgetc returns an int so that the byte 0xFF stays distinct from EOF. Held in a char, the first
  // such byte in the font could end the loop.
  int c;
  while ((c = std::fgetc(f)) != EOF) bytes.push_back(uint8_t(c));
  std::fclose(f);
  return bytes;
}

class TextTest : public KitTest {
 protected:
  void SetUp() override {
    font_ = ReadFont();
    ASSERT_FALSE(font_.empty()) << "fonts-dejavu-core";
    // The stream is released as soon as the face exists, so whatever the face still needs from it
    // must be held by the face itself. font_ stays alive as a member, because a later test lends
    // its bytes to a face directly.
    gfx::MemoryStream* stream = new gfx::MemoryStream(font_.data(), font_.size());
    face_ = gfx::Typeface::MakeFromStream(stream);
    stream->unref();
    ASSERT_NE(face_, nullptr);
  }
  void TearDown() override {
    // The face goes before the base class resets the kit. face_ may be null at this point, either
    // because SetUp stopped early or because a test released the face itself and cleared the
    // pointer.
    gfx::SafeUnref(face_);
    KitTest::TearDown();
  }
  std::vector<uint8_t> font_;
  gfx::Typeface* face_ = nullptr;
};

TEST_F(TextTest, MetricsHaveTheKitsSigns) {
  Paint p;
  p.setTypeface(face_);
  p.setTextSize(20);
  gfx::FontMetrics fm;
  ASSERT_TRUE(p.getFontMetrics(&fm));
  // The y axis points down, so distances above the baseline are negative. The outer limits top and
  // bottom must enclose ascent and descent.
  EXPECT_LT(fm.ascent, 0);
  EXPECT_GT(fm.descent, 0);
  EXPECT_GE(fm.leading, 0);
  EXPECT_LE(fm.top, fm.ascent);
  EXPECT_GE(fm.bottom, fm.descent);
  EXPECT_NEAR(fm.descent - fm.ascent, 20 * 1.16, 2.0);  // the face's ascender + descender per em

  gfx::GlyphMetrics gm;
  ASSERT_TRUE(p.getGlyphMetrics('H', &gm));
  // Advances are 16.16 fixed point: 10 << 16 is ten pixels, and the low 16 bits are the fraction.
  // This is why the measured widths below are divided by 65536.
  EXPECT_GT(gm.advanceX, 10 << 16);
  EXPECT_EQ(gm.advanceX & 0xFFFF, 0) << "hinted advances are whole pixels";
  EXPECT_LT(gm.top, 0) << "the glyph lies above the baseline";
  // Measuring adds the advances.
  gfx::GlyphMetrics gi;
  ASSERT_TRUE(p.getGlyphMetrics('i', &gi));
  EXPECT_FLOAT_EQ(p.measureText("Hi", 2), float(gm.advanceX + gi.advanceX) / 65536);
  // UTF-16 with a surrogate pair measures the joined code point.
  gfx::GlyphMetrics gx;
  p.getGlyphMetrics(0x1D400, &gx);
  // The pair 0xD835, 0xDC00 joins to 0x10000 + (0x35 << 10) + 0 = 0x1D400. measureText takes its
  // length in bytes, so the three units count as 6, and treating the halves as separate characters
  // would look up two other glyphs.
  const char16_t pair[] = {u'H', 0xD835, 0xDC00};
  p.setTextEncoding(Paint::Utf16Encoding);
  EXPECT_FLOAT_EQ(p.measureText(pair, sizeof(pair)), float(gm.advanceX + gx.advanceX) / 65536);
  // No typeface and no default: no metrics.
  Paint none;
  EXPECT_FALSE(none.getFontMetrics(&fm));
  gfx::Typeface::SetDefault(face_);
  EXPECT_TRUE(none.getFontMetrics(&fm));
}

TEST_F(TextTest, GlyphsSitOnTheBaselineAtRoundedOrigins) {
  Paint p;
  p.setTypeface(face_);
  p.setTextSize(16);
  p.setAntiAlias(true);
  p.setColor(0xFFFFFFFF);
  // The paint is captured by reference, so the lambda draws with whatever the paint holds when it
  // is called. The later calls at x 10 must come before the colour is changed below.
  auto draw = [&](float x) {
    Surface s(40, 30);
    s.canvas.drawText("H", 1, x, 20, p);
    return s.picture();
  };
  std::string at10 = draw(10);
  // An origin of 10.4 rounds to 10 and gives the same picture, while 10.6 rounds to 11 and moves
  // the glyph by a whole pixel.
  EXPECT_EQ(draw(10.4f), at10);
  EXPECT_NE(draw(10.6f), at10);
  Surface s(40, 30);
  s.canvas.drawText("H", 1, 10, 20, p);
  int lowest = -1, highest = 99;
  for (int y = 0; y < 30; ++y)
    for (int x = 0; x < 40; ++x)
      if (s.at(x, y) != 0) lowest = y > lowest ? y : lowest, highest = y < highest ? y : highest;
  // The baseline is the line y = 20, the lower edge of row 19, so a letter without a descender has
  // its last pixels in that row.
  EXPECT_EQ(lowest, 19) << "the H stands on the baseline";
  EXPECT_NEAR(highest, 20 - 12, 1) << "cap height of 16 px text";
  // After a purge the glyphs come back the same.
  gfx::PurgeGlyphCache();
  EXPECT_EQ(draw(10), at10);
  // A translucent colour: coverage times colour, premultiplied.
  p.setColor(0x80FFFFFF);
  Surface t(40, 30);
  t.canvas.drawText("H", 1, 10, 20, p);
  uint32_t maxA = 0;
  for (int y = 0; y < 30; ++y)
    for (int x = 0; x < 40; ++x) maxA = std::max(maxA, t.at(x, y) >> 24);
  // Where the glyph is fully covered, the alpha is that of the colour, Mul(128, 255) = 128. A
  // higher value would mean that some pixel was blended twice.
  EXPECT_EQ(maxA, 128u);
}

TEST_F(TextTest, GlyphCoverageBlendsEachPixelByTheRule) {
  // The coverage of a line: opaque white onto transparent leaves it in every channel.
  static const char kLine[] = "Hamburgefonstiv WM";
  const int w = 160, h = 24;
  Paint p;
  p.setTypeface(face_);
  p.setTextSize(16);
  p.setAntiAlias(true);
  p.setColor(0xFFFFFFFF);
  Surface coverage(w, h);
  // The length leaves out the closing NUL, which would otherwise be drawn as one more character.
  coverage.canvas.drawText(kLine, sizeof(kLine) - 1, 3, 18, p);
  bool partial = false, full = false;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint32_t c = coverage.at(x, y), a = c >> 24;
      // White text leaves equal channels, so the alpha of this surface is the glyph coverage that
      // the coloured draws are checked against. This also holds where neighbouring glyph boxes
      // meet.
      ASSERT_EQ(c, a * 0x01010101u) << x << "," << y;
      partial = partial || (a != 0 && a != 255);
      full = full || a == 255;
    }
  ASSERT_TRUE(partial && full);
  // Over a background that differs in every pixel: colour · coverage, then src-over.
  for (uint32_t color : {0xFFFFFFFFu, 0xFF3060A0u, 0xC03060A0u, 0x40FF8020u}) {
    Surface s(w, h);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        *s.bitmap.getAddr32(x, y) = Premul((uint32_t(255 - x) << 24) | (uint32_t((x * 7 + y) & 0xFF) << 16) | 0x8040);
    Surface background(w, h);
    // The pixels before the draw are kept, since the expected result blends the covered colour
    // over them. The alpha of the background falls from 255 to 96 across the 160 columns, so
    // translucent destinations are included.
    std::memcpy(background.bitmap.getPixels(), s.bitmap.getPixels(), size_t(w) * h * 4);
    p.setColor(color);
    s.canvas.drawText(kLine, sizeof(kLine) - 1, 3, 18, p);
    uint32_t pm = Premul(color);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        uint32_t a = coverage.at(x, y) >> 24, src = 0;
        // The coverage is applied to the premultiplied colour with its own rounding, before Over
        // rounds again. Combining both steps into one multiplication could differ by one in a
        // channel.
        for (int sh = 0; sh < 32; sh += 8) src |= Mul((pm >> sh) & 255, a) << sh;
        ASSERT_EQ(s.at(x, y), Over(src, background.at(x, y))) << std::hex << color << std::dec << " " << x << "," << y;
      }
  }
}

TEST_F(TextTest, RotatedTextFollowsTheMatrix) {
  Paint p;
  p.setTypeface(face_);
  p.setTextSize(16);
  p.setColor(0xFFFFFFFF);
  Surface s(40, 40);
  // The pivot is also the text's origin, so the origin stays at (20,20) and only the direction
  // changes. Up from the baseline becomes right, and the advance direction becomes down, which is
  // what the limits below measure.
  s.canvas.rotate(90, 20, 20);
  s.canvas.drawText("l", 1, 20, 20, p);
  // The upright stroke turned a quarter clockwise points right of the origin, its width below it.
  int minX = 99, maxX = -1, minY = 99, maxY = -1;
  for (int y = 0; y < 40; ++y)
    for (int x = 0; x < 40; ++x)
      if (s.at(x, y) != 0)
        minX = std::min(minX, x), maxX = std::max(maxX, x), minY = std::min(minY, y), maxY = std::max(maxY, y);
  EXPECT_GT(maxX - minX, maxY - minY);
  EXPECT_GE(minX, 19);
  EXPECT_GT(maxX, 28);
  EXPECT_GE(minY, 20);
}

TEST_F(TextTest, TextAtNonFiniteOrFarOriginsDrawsNothing) {
  const float nan = std::nanf(""), inf = HUGE_VALF;
  struct Case {
    const char* name;
    float x, y;
    float turn;  // degrees; text under a rotation takes the outline path
    bool blur;
  } cases[] = {
      {"at NaN", nan, 20, 0, false},
      {"at infinity", 10, inf, 0, false},
      {"blurred at NaN", nan, 20, 0, true},
      {"far right", 1e30f, 20, 0, false},
      {"far above", 10, -1e30f, 0, false},
      {"far left, blurred", -1e30f, 20, 0, true},
      {"turned, far right", 1e30f, 20, 30, false},
      {"turned, at NaN", 10, nan, 30, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Paint p;
    p.setTypeface(face_);
    p.setTextSize(16);
    p.setAntiAlias(true);
    p.setColor(0xFFFFFFFF);
    if (c.blur) {
      gfx::MaskFilter* blur = gfx::BlurMaskFilter::Make(2, gfx::BlurStyle::Normal);
      p.setMaskFilter(blur);
      blur->unref();
    }
    Surface s(40, 30);
    // A turn of 0 leaves the text upright, so one loop serves the straight and the turned cases.
    // The rotation pivots on the middle of the surface.
    s.canvas.rotate(c.turn, 20, 15);
    s.canvas.drawText("Hx", 2, c.x, c.y, p);
    EXPECT_EQ(s.picture().find('#'), std::string::npos);
  }
}

TEST_F(TextTest, ATypefaceHeldAcrossTheKitsResetDrawsNothingAndDiesSafely) {
  Paint p;
  p.setTypeface(face_);
  p.setColor(0xFFFFFFFF);
  Surface s(20, 20);
  s.canvas.drawText("H", 1, 2, 16, p);
  ASSERT_NE(s.picture().find('#'), std::string::npos) << "drawn before";
  // The reset happens while this test, the paint p and the fixture still hold the old face. From
  // here on the face may only be drawn with, measured, and released.
  gfx::ResetGraphicsKitState();
  // A new library and a new face get the first id again: the old face must not find its glyphs.
  gfx::MemoryStream* stream = new gfx::MemoryStream(font_.data(), font_.size());
  gfx::Typeface* fresh = gfx::Typeface::MakeFromStream(stream);
  stream->unref();
  ASSERT_NE(fresh, nullptr);
  Paint q;
  q.setTypeface(fresh);
  q.setColor(0xFFFFFFFF);
  Surface t(20, 20);
  t.canvas.drawText("H", 1, 2, 16, q);
  Surface u(20, 20);
  u.canvas.drawText("H", 1, 2, 16, p);
  // Had the old face picked up the glyphs kept for the new one under the same id, the two pictures
  // would be equal. The next check requires the old face to draw nothing at all.
  EXPECT_NE(t.picture(), u.picture());
  EXPECT_EQ(u.picture().find('#'), std::string::npos);
  gfx::GlyphMetrics gm;
  EXPECT_FALSE(p.getGlyphMetrics('H', &gm));
  q.setTypeface(nullptr);
  fresh->unref();
  // The paint gives up its reference first, so the release that follows is the one that ends the
  // face. The pointer is then cleared, because the fixture's TearDown would otherwise release the
  // face a second time.
  p.setTypeface(nullptr);
  face_->unref();  // after the library it belonged to is gone
  face_ = nullptr;
}

TEST_F(TextTest, AFaceOverBorrowedBytesReadsThemInPlaceAndDrawsAsACopiedOne) {
  gfx::Typeface* borrowed = gfx::Typeface::MakeFromBorrowedBytes(font_.data(), font_.size());
  ASSERT_NE(borrowed, nullptr);
  // The face reads the caller's bytes, the copied one its own.
  EXPECT_EQ(static_cast<FT_Face>(borrowed->face())->stream->base, font_.data());
  EXPECT_NE(static_cast<FT_Face>(face_->face())->stream->base, font_.data());
  EXPECT_NE(borrowed->uniqueId(), face_->uniqueId());
  auto draw = [](gfx::Typeface* face) {
    Paint p;
    p.setTypeface(face);
    p.setColor(0xFFFFFFFF);
    p.setTextSize(15);
    Surface s(90, 24);
    s.canvas.drawText("Setup 42", 8, 2, 18, p);
    std::vector<uint32_t> pixels;
    for (int y = 0; y < 24; ++y)
      for (int x = 0; x < 90; ++x) pixels.push_back(s.at(x, y));
    return pixels;
  };
  const std::vector<uint32_t> copied = draw(face_), inPlace = draw(borrowed);
  EXPECT_EQ(copied, inPlace);
  // Two empty images would also be equal, so at least one pixel must be set.
  EXPECT_NE(std::count(copied.begin(), copied.end(), 0u), long(copied.size())) << "the text drew";
  // The face goes before the bytes (the fixture frees them after the test).
  borrowed->unref();
  const uint8_t junk[] = {1, 2, 3, 4, 5, 6, 7, 8};
  // Bytes that are no font, a length of 0 and a null pointer all give null, so there is nothing to
  // release afterwards.
  EXPECT_EQ(gfx::Typeface::MakeFromBorrowedBytes(junk, sizeof junk), nullptr);
  EXPECT_EQ(gfx::Typeface::MakeFromBorrowedBytes(font_.data(), 0), nullptr);
  EXPECT_EQ(gfx::Typeface::MakeFromBorrowedBytes(nullptr, font_.size()), nullptr);
}

TEST_F(TextTest, StreamsThatHoldNoFontGiveNoTypeface) {
  const uint8_t junk[] = {1, 2, 3, 4, 5, 6, 7, 8};
  gfx::MemoryStream* stream = new gfx::MemoryStream(junk, sizeof(junk));
  EXPECT_EQ(gfx::Typeface::MakeFromStream(stream), nullptr);
  // The stream remains the caller's even if no typeface could be made from it, so it is released
  // on this path as on the successful one.
  stream->unref();
  gfx::MemoryStream* empty = new gfx::MemoryStream(nullptr, 0);
  EXPECT_EQ(gfx::Typeface::MakeFromStream(empty), nullptr);
  empty->unref();
  EXPECT_EQ(gfx::Typeface::MakeFromStream(nullptr), nullptr);
}

}  // namespace
