#include "gfx/Canvas.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H
#include FT_STROKER_H

#include <cstring>

#include "gfx/CornerCache.h"
#include "gfx/DrawObserver.h"
#include "gfx/Glyphs.h"
#include "gfx/Math.h"
#include "gfx/Pixels.h"
#include "gfx/Text.h"

namespace gfx {

// One level of the save stack. The clip is a device rectangle, and a device mask (0 or 255 per
// pixel of the bitmap) when a path or a turned rectangle cut it; a saved level shares its parent's
// mask until it cuts its own.
struct Canvas::State {
  Matrix matrix;
  IRect clip;
  uint8_t* mask;
  bool ownsMask;
};

// ---- span sinks --------------------------------------------------------------------------------

namespace {

// Device coordinates are held to +-2^30, far outside any bitmap, before anything is added to them.
constexpr double kDeviceLimit = double(1 << 30);
double ClampToDevice(double v) { return v < -kDeviceLimit ? -kDeviceLimit : v > kDeviceLimit ? kDeviceLimit : v; }

// Receives coverage spans, row by row, in device pixels.
class SpanSink {
 public:
  virtual void span(int32_t y, int32_t x, int32_t len, uint32_t coverage) = 0;
  virtual void row(int32_t y, int32_t x, int32_t len, const uint8_t* coverage) {
    for (int32_t i = 0; i < len; ++i) {
      if (coverage[i] != 0) span(y, x + i, 1, coverage[i]);
    }
  }
  // The same span on every row from top to bottom (exclusive).
  virtual void block(int32_t top, int32_t bottom, int32_t x, int32_t len, uint32_t coverage) {
    for (int32_t y = top; y < bottom; ++y) span(y, x, len, coverage);
  }
  // The rasteriser's spans of one row, left to right, each moved right by dx.
  virtual void spans(int32_t y, const FT_Span* spans, int32_t count, int32_t dx) {
    for (int32_t i = 0; i < count; ++i) span(y, spans[i].x + dx, spans[i].len, spans[i].coverage);
  }
};

// Non-anti-aliased shapes: a pixel is in when at least half of it is covered.
class ThresholdSink : public SpanSink {
 public:
  explicit ThresholdSink(SpanSink* next) : next_(next) {}
  void span(int32_t y, int32_t x, int32_t len, uint32_t coverage) override {
    if (coverage >= 128) next_->span(y, x, len, 255);
  }

 private:
  SpanSink* next_;
};

// An 8-bit coverage mask over device bounds; spans are united (max).
struct Mask {
  IRect bounds = {0, 0, 0, 0};
  uint8_t* pixels = nullptr;

  bool init(const IRect& r) {
    bounds = r;
    size_t size = size_t(r.width()) * size_t(r.height());
    pixels = static_cast<uint8_t*>(Allocate(size));
    return pixels != nullptr;
  }
  ~Mask() { Release(pixels); }
  uint8_t* at(int32_t x, int32_t y) const {
    return pixels + size_t(y - bounds.top) * size_t(bounds.width()) + (x - bounds.left);
  }
};

class MaskSink : public SpanSink {
 public:
  explicit MaskSink(Mask* mask) : mask_(mask) {}
  void span(int32_t y, int32_t x, int32_t len, uint32_t coverage) override {
    const IRect& b = mask_->bounds;
    if (y < b.top || y >= b.bottom) return;
    int32_t x0 = x < b.left ? b.left : x;
    int32_t x1 = x + len > b.right ? b.right : x + len;
    uint8_t* p = x0 < x1 ? mask_->at(x0, y) : nullptr;
    for (int32_t i = x0; i < x1; ++i, ++p) {
      if (*p < coverage) *p = uint8_t(coverage);
    }
  }

 private:
  Mask* mask_;
};

// Blends the paint's source through the clip into the bitmap, src-over.
class BlitSink : public SpanSink {
 public:
  BlitSink(Bitmap* bitmap, const IRect& clip, const uint8_t* clipMask, const Paint& paint, const Matrix& ctm)
      : bitmap_(bitmap),
        clip_(clip),
        clipMask_(clipMask),
        shader_(paint.getShader()),
        filter_(paint.getColorFilter()),
        alpha_(paint.getAlpha()) {
    color_ = PremultiplyColor(paint.getColor());
    if (filter_ != nullptr) color_ = filter_->filter(color_);
    if (shader_ != nullptr && !shader_->setContext(ctm)) {
      shader_ = nullptr;
      color_ = 0;
    }
  }

  // Glyph and mask rows: one call per row, not per pixel.
  void row(int32_t y, int32_t x, int32_t len, const uint8_t* coverage) override {
    if (shader_ != nullptr || clipMask_ != nullptr) {
      SpanSink::row(y, x, len, coverage);
      return;
    }
    if (y < clip_.top || y >= clip_.bottom) return;
    int32_t x0 = x < clip_.left ? clip_.left : x;
    int32_t x1 = x + len > clip_.right ? clip_.right : x + len;
    if (x0 >= x1) return;
    SrcOverMaskRow(bitmap_->getAddr32(x0, y), color_, coverage + (x0 - x), x1 - x0);
  }

  // An opaque colour without a clip mask straight into the rows; anything else span by span.
  void block(int32_t top, int32_t bottom, int32_t x, int32_t len, uint32_t coverage) override {
    if (shader_ != nullptr || clipMask_ != nullptr) {
      SpanSink::block(top, bottom, x, len, coverage);
      return;
    }
    int32_t y0 = top < clip_.top ? clip_.top : top, y1 = bottom > clip_.bottom ? clip_.bottom : bottom;
    int32_t x0 = x < clip_.left ? clip_.left : x;
    int32_t x1 = x + len > clip_.right ? clip_.right : x + len;
    if (y0 >= y1 || x0 >= x1 || coverage == 0) return;
    uint32_t src = ScalePixel(color_, coverage);
    if (src == 0) return;
    for (int32_t y = y0; y < y1; ++y) {
      uint32_t* dst = bitmap_->getAddr32(x0, y);
      if ((src >> 24) == 255) {
        FillRow(dst, src, x1 - x0);
      } else {
        SrcOverColorRow(dst, src, x1 - x0);
      }
    }
  }

  // A plain colour's spans in one pass over the row, as span() would blend each.
  void spans(int32_t y, const FT_Span* spans, int32_t count, int32_t dx) override {
    if (shader_ != nullptr || clipMask_ != nullptr) {
      SpanSink::spans(y, spans, count, dx);
      return;
    }
    if (y < clip_.top || y >= clip_.bottom) return;
    uint32_t* row = bitmap_->getAddr32(0, y);
    for (int32_t i = 0; i < count; ++i) {
      int32_t x0 = spans[i].x + dx, x1 = x0 + spans[i].len;
      if (x0 < clip_.left) x0 = clip_.left;
      if (x1 > clip_.right) x1 = clip_.right;
      if (x0 >= x1 || spans[i].coverage == 0) continue;
      uint32_t src = ScalePixel(color_, spans[i].coverage);
      if (src == 0) continue;
      if ((src >> 24) == 255) {
        FillRow(row + x0, src, x1 - x0);
      } else if (x1 - x0 == 1) {
        row[x0] = src + ScalePixelAlways(row[x0], 255 - (src >> 24));
      } else {
        SrcOverColorRow(row + x0, src, x1 - x0);
      }
    }
  }

  void span(int32_t y, int32_t x, int32_t len, uint32_t coverage) override {
    if (y < clip_.top || y >= clip_.bottom) return;
    int32_t x0 = x < clip_.left ? clip_.left : x;
    int32_t x1 = x + len > clip_.right ? clip_.right : x + len;
    if (x0 >= x1 || coverage == 0) return;
    uint32_t* dst = bitmap_->getAddr32(x0, y);
    const uint8_t* m = clipMask_ != nullptr ? clipMask_ + size_t(y) * size_t(bitmap_->width()) + x0 : nullptr;
    if (shader_ == nullptr) {
      uint32_t src = ScalePixel(color_, coverage);
      if (src == 0) return;
      if (m == nullptr && (src >> 24) == 255) {
        FillRow(dst, src, x1 - x0);
        return;
      }
      if (m == nullptr) {
        SrcOverColorRow(dst, src, x1 - x0);
        return;
      }
      for (int32_t i = x0; i < x1; ++i, ++dst) {
        uint32_t s = m == nullptr ? src : (*m++ != 0 ? src : 0);
        *dst = SrcOver(s, *dst);
      }
      return;
    }
    PMColor buffer[128];
    uint32_t scale = Mul255(alpha_, coverage);
    while (x0 < x1) {
      int32_t n = x1 - x0 > 128 ? 128 : x1 - x0;
      shader_->shadeSpan(x0, y, buffer, n);
      for (int32_t i = 0; i < n; ++i, ++dst) {
        uint32_t s = ScalePixel(buffer[i], scale);
        if (filter_ != nullptr) s = filter_->filter(s);
        if (m != nullptr && *m++ == 0) continue;
        *dst = SrcOver(s, *dst);
      }
      x0 += n;
    }
  }

 private:
  Bitmap* bitmap_;
  IRect clip_;
  const uint8_t* clipMask_;
  Shader* shader_;
  ColorFilter* filter_;
  uint32_t alpha_;
  PMColor color_;
};

// ---- FreeType outlines ---------------------------------------------------------------------------

// A device-space path as a FreeType outline (26.6 points), made from a kit path and a matrix. A
// small path (a rectangle, a round rectangle, a polygon of a few sides) stays in the outline's own
// arrays, without an allocation per draw.
class Outline {
 public:
  ~Outline() {
    if (points_ != inlinePoints_) Release(points_);
    if (tags_ != inlineTags_) Release(tags_);
    if (contours_ != inlineContours_) Release(contours_);
  }

  bool build(const Path& path, const Matrix& m) {
    int32_t n = path.countPoints();
    int32_t contours = 0;
    for (int32_t i = 0; i < path.countVerbs(); ++i) contours += path.verbs()[i] == Path::MoveVerb;
    if (n == 0 || n > 32767 || contours > 32767 || !path.isValid()) return false;
    if (n <= InlinePoints) {
      points_ = inlinePoints_;
      tags_ = inlineTags_;
    } else {
      points_ = static_cast<FT_Vector*>(Allocate(sizeof(FT_Vector) * size_t(n)));
      tags_ = static_cast<char*>(Allocate(size_t(n)));
    }
    contours_ =
        contours <= InlineContours ? inlineContours_ : static_cast<short*>(Allocate(sizeof(short) * size_t(contours)));
    if (points_ == nullptr || tags_ == nullptr || contours_ == nullptr) return false;
    const Point* pts = path.points();
    int32_t p = 0;
    int32_t c = -1;
    for (int32_t i = 0; i < path.countVerbs(); ++i) {
      Path::Verb v = path.verbs()[i];
      int32_t count = v == Path::MoveVerb || v == Path::LineVerb ? 1
                      : v == Path::QuadVerb                      ? 2
                      : v == Path::CubicVerb                     ? 3
                                                                 : 0;
      for (int32_t k = 0; k < count; ++k, ++p) {
        Point d = m.mapPoint(pts[p].x, pts[p].y);
        if (!IsFinite(d.x) || !IsFinite(d.y)) return false;
        points_[p].x = FT_Pos(ToFixed(d.x));
        points_[p].y = FT_Pos(ToFixed(d.y));
        char tag = FT_CURVE_TAG_ON;
        if (v == Path::QuadVerb && k == 0) tag = FT_CURVE_TAG_CONIC;
        if (v == Path::CubicVerb && k < 2) tag = FT_CURVE_TAG_CUBIC;
        tags_[p] = tag;
      }
      if (v == Path::MoveVerb) { ++c; }
      if (c >= 0) contours_[c] = short(p - 1);
    }
    outline_.n_points = short(n);
    outline_.n_contours = short(contours);
    outline_.points = points_;
    outline_.tags = tags_;
    outline_.contours = contours_;
    outline_.flags = FT_OUTLINE_NONE;
    return true;
  }

  FT_Outline* get() { return &outline_; }

  // 26.6 fixed point, held to +-1e9 (NaN gives 0).
  static long ToFixed(double v) {
    double f = v * 64;
    if (f != f) return 0;
    if (f > 1.0e9) f = 1.0e9;
    if (f < -1.0e9) f = -1.0e9;
    return long(Round(f));
  }

 private:
  static constexpr int32_t InlinePoints = 64;
  static constexpr int32_t InlineContours = 8;
  FT_Vector inlinePoints_[InlinePoints];
  char inlineTags_[InlinePoints];
  short inlineContours_[InlineContours];
  FT_Outline outline_ = {};
  FT_Vector* points_ = nullptr;
  char* tags_ = nullptr;
  short* contours_ = nullptr;
};

struct RenderContext {
  SpanSink* sink;
};

void FtSpans(int y, int count, const FT_Span* spans, void* user) {
  static_cast<RenderContext*>(user)->sink->spans(y, spans, count, 0);
}

bool RenderOutline(FT_Outline* outline, const IRect& clip, SpanSink* sink) {
  FT_Library library = static_cast<FT_Library>(GetFreeTypeLibrary());
  if (library == nullptr || outline->n_points == 0) return false;
  RenderContext context{sink};
  FT_Raster_Params params = {};
  params.source = outline;
  params.flags = FT_RASTER_FLAG_AA | FT_RASTER_FLAG_DIRECT | FT_RASTER_FLAG_CLIP;
  params.gray_spans = FtSpans;
  params.user = &context;
  params.clip_box.xMin = clip.left;
  params.clip_box.yMin = clip.top;
  params.clip_box.xMax = clip.right;
  params.clip_box.yMax = clip.bottom;
  return FT_Outline_Render(library, outline, &params) == 0;
}

// Passes the rasteriser's spans on and records them relative to a whole-pixel origin, up to a
// kept band's share of memory.
class RecordingSink : public SpanSink {
 public:
  RecordingSink(SpanSink* next, int32_t originX, int32_t originY) : next_(next), originX_(originX), originY_(originY) {}
  ~RecordingSink() {
    Release(rows_);
    Release(spans_);
  }
  void span(int32_t y, int32_t x, int32_t len, uint32_t coverage) override { next_->span(y, x, len, coverage); }
  void row(int32_t y, int32_t x, int32_t len, const uint8_t* coverage) override { next_->row(y, x, len, coverage); }
  void block(int32_t top, int32_t bottom, int32_t x, int32_t len, uint32_t coverage) override {
    next_->block(top, bottom, x, len, coverage);
  }
  void spans(int32_t y, const FT_Span* spans, int32_t count, int32_t dx) override {
    next_->spans(y, spans, count, dx);
    if (failed_ || !reserve(count)) {
      failed_ = true;
      return;
    }
    rows_[rowCount_++] = KeptRow{y - originY_, spanCount_, count};
    for (int32_t i = 0; i < count; ++i) {
      spans_[spanCount_++] = FT_Span{short(spans[i].x + dx - originX_), spans[i].len, spans[i].coverage};
    }
  }
  bool failed() const { return failed_; }
  const KeptRow* rows() const { return rows_; }
  int32_t rowCount() const { return rowCount_; }
  const FT_Span* recorded() const { return spans_; }
  int32_t spanCount() const { return spanCount_; }

 private:
  bool reserve(int32_t count) {
    if (count < 0 || sizeof(KeptRow) * size_t(rowCount_ + 1) + sizeof(FT_Span) * (size_t(spanCount_) + size_t(count)) >
                         kCornerEntryBytes)
      return false;
    if (rowCount_ == rowCapacity_) {
      int32_t n = rowCapacity_ == 0 ? 64 : rowCapacity_ * 2;
      void* p = Reallocate(rows_, sizeof(KeptRow) * size_t(n));
      if (p == nullptr) return false;
      rows_ = static_cast<KeptRow*>(p);
      rowCapacity_ = n;
    }
    if (spanCount_ + count > spanCapacity_) {
      int32_t n = spanCapacity_ == 0 ? 512 : spanCapacity_;
      while (n < spanCount_ + count) n *= 2;
      void* p = Reallocate(spans_, sizeof(FT_Span) * size_t(n));
      if (p == nullptr) return false;
      spans_ = static_cast<FT_Span*>(p);
      spanCapacity_ = n;
    }
    return true;
  }

  SpanSink* next_;
  int32_t originX_, originY_;
  KeptRow* rows_ = nullptr;
  FT_Span* spans_ = nullptr;
  int32_t rowCount_ = 0, rowCapacity_ = 0, spanCount_ = 0, spanCapacity_ = 0;
  bool failed_ = false;
};

// A round rectangle's corner band (10 points) through the kept spans: the key is the outline and
// the clip cut to the outline's bounds, both relative to the bounds' whole-pixel corner, so a
// band drawn again anywhere a whole number of pixels away replays the spans the rasteriser gave.
void RenderCornerBand(FT_Outline* part, const IRect& rows, SpanSink* sink) {
  const FT_Vector* pts = part->points;
  FT_Pos minX = pts[0].x, maxX = pts[0].x, minY = pts[0].y, maxY = pts[0].y;
  for (int32_t i = 1; i < CornerKey::Points; ++i) {
    minX = pts[i].x < minX ? pts[i].x : minX;
    maxX = pts[i].x > maxX ? pts[i].x : maxX;
    minY = pts[i].y < minY ? pts[i].y : minY;
    maxY = pts[i].y > maxY ? pts[i].y : maxY;
  }
  // A pixel wider than the outline on each side (points are held to +-1e9, so these fit).
  const IRect bounds{int32_t(minX >> 6) - 1, int32_t(minY >> 6) - 1, int32_t((maxX + 63) >> 6) + 1,
                     int32_t((maxY + 63) >> 6) + 1};
  IRect clip = rows;
  // The rasteriser's spans hold x in 16 bits: kept only where every x fits.
  if (part->n_points != CornerKey::Points || !clip.intersect(bounds) || clip.left < 0 || clip.right > 32767 ||
      bounds.width() > 32767) {
    RenderOutline(part, rows, sink);
    return;
  }
  CornerKey key;
  for (int32_t i = 0; i < CornerKey::Points; ++i) {
    key.points[i] = FT_Vector{pts[i].x - FT_Pos(bounds.left) * 64, pts[i].y - FT_Pos(bounds.top) * 64};
    key.tags[i] = part->tags[i];
  }
  key.clip = IRect{clip.left - bounds.left, clip.top - bounds.top, clip.right - bounds.left, clip.bottom - bounds.top};
  KeptSpans kept;
  if (FindCornerSpans(key, &kept)) {
    for (int32_t i = 0; i < kept.rowCount; ++i) {
      const KeptRow& r = kept.rows[i];
      sink->spans(r.y + bounds.top, kept.spans + r.first, r.count, bounds.left);
    }
    return;
  }
  RecordingSink recorder(sink, bounds.left, bounds.top);
  if (RenderOutline(part, rows, &recorder) && !recorder.failed()) {
    KeepCornerSpans(key, recorder.rows(), recorder.rowCount(), recorder.recorded(), recorder.spanCount());
  }
}

// A round rectangle's outline as Path::addRoundRect makes it (17 points: lines and quarter
// cubics), under a matrix that only scales and moves. The rows between its corners hold nothing
// but its two vertical edges: each is given the coverage the rasteriser gives it without
// rasterising it (its units 1/256 pixel, a cell's coverage its area over 512 and the non-zero
// rule's rounding for this orientation: 255 − f at the left edge, f − 1 at the right, 255
// between, f the edge's fraction of its pixel); the rows of the corners are rasterised.
void RenderRoundRect(FT_Outline* outline, const IRect& clip, SpanSink* sink) {
  const FT_Vector* pts = outline->points;
  if (outline->n_points != 17 || outline->n_contours != 1 || pts[4].x != pts[5].x || pts[12].x != pts[13].x ||
      pts[12].x >= pts[4].x) {
    RenderOutline(outline, clip, sink);
    return;
  }
  const int64_t left = int64_t(pts[12].x) * 4, right = int64_t(pts[4].x) * 4;
  const int64_t top = (pts[13].y > pts[4].y ? pts[13].y : pts[4].y) * int64_t(4);
  const int64_t bottom = (pts[12].y < pts[5].y ? pts[12].y : pts[5].y) * int64_t(4);
  int64_t first = (top + 255) >> 8, end = bottom >> 8;  // the rows wholly between the corners
  if (first < clip.top) first = clip.top;
  if (end > clip.bottom) end = clip.bottom;
  if (end - first < 4 || right - left < 512) {
    RenderOutline(outline, clip, sink);
    return;
  }
  const IRect above{clip.left, clip.top, clip.right, int32_t(first)};
  const IRect below{clip.left, int32_t(end), clip.right, clip.bottom};
  // The corners' rows from the outline cut at a row boundary: the same segments in those rows (a
  // line along the cut adds nothing to the rows on either side), without walking the long edges
  // down the middle rows. Top: up the left edge from the cut, the corners and the top edge, down
  // the right edge to the cut. Bottom: down the right edge from the cut to the bottom, up the left
  // edge to the cut.
  auto band = [&](const int32_t* order, FT_Pos cut, const IRect& rows) {
    FT_Vector points[10];
    char tags[10];
    for (int32_t i = 0; i < 10; ++i) {
      const int32_t k = order[i];
      points[i] = k >= 0 ? pts[k] : FT_Vector{pts[-k - 1].x, cut};
      tags[i] = k >= 0 ? outline->tags[k] : char(FT_CURVE_TAG_ON);
    }
    short last = 9;
    FT_Outline part = {};
    part.n_points = 10;
    part.n_contours = 1;
    part.points = points;
    part.tags = tags;
    part.contours = &last;
    RenderCornerBand(&part, rows, sink);
  };
  // Indexes of the outline's points; −k − 1 is point k's x at the cut.
  static constexpr int32_t kTop[10] = {-13 - 1, 13, 14, 15, 16, 1, 2, 3, 4, -4 - 1};
  static constexpr int32_t kBottom[10] = {-5 - 1, 5, 6, 7, 8, 9, 10, 11, 12, -12 - 1};
  if (!above.isEmpty()) band(kTop, FT_Pos(first * 64), above);
  const int32_t pxL = int32_t(left >> 8), fL = int32_t(left & 255);
  const int32_t pxR = int32_t(right >> 8), fR = int32_t(right & 255);
  const int32_t inner = fL != 0 ? pxL + 1 : pxL;
  if (fL != 0) sink->block(int32_t(first), int32_t(end), pxL, 1, uint32_t(255 - fL));
  if (pxR > inner) sink->block(int32_t(first), int32_t(end), inner, pxR - inner, 255);
  if (fR > 1) sink->block(int32_t(first), int32_t(end), pxR, 1, uint32_t(fR - 1));
  if (!below.isEmpty()) band(kBottom, FT_Pos(end * 64), below);
}

// FreeType's stroker passes over a curve whose every step is below its epsilon (2/64 pixel).
bool NearVector(const FT_Vector& a, const FT_Vector& b) {
  return a.x - b.x > -2 && a.x - b.x < 2 && a.y - b.y > -2 && a.y - b.y < 2;
}

// The stroke of a device path as an outline (butt caps, miter joins), rendered into the sink.
// The stroker reads outside its arrays when a contour gives it no segment, so lines of no length
// are dropped and a contour left with its start point alone is not begun.
void RenderStroke(const Path& path, const Matrix& m, float width, const IRect& clip, SpanSink* sink) {
  FT_Library library = static_cast<FT_Library>(GetFreeTypeLibrary());
  if (library == nullptr || path.isEmpty() || !path.isValid()) return;
  FT_Stroker stroker = nullptr;
  if (FT_Stroker_New(library, &stroker) != 0) return;
  FT_Stroker_Set(stroker, FT_Fixed(Outline::ToFixed(width / 2)), FT_STROKER_LINECAP_BUTT,
                 FT_STROKER_LINEJOIN_MITER_VARIABLE, 4 << 16);
  const Point* pts = path.points();
  const Path::Verb* verbs = path.verbs();
  const int32_t count = path.countVerbs();
  auto vec = [&](int32_t i) {
    Point d = m.mapPoint(pts[i].x, pts[i].y);
    return FT_Vector{FT_Pos(Outline::ToFixed(d.x)), FT_Pos(Outline::ToFixed(d.y))};
  };
  auto pointsOf = [](Path::Verb v) {
    return v == Path::MoveVerb || v == Path::LineVerb ? 1 : v == Path::QuadVerb ? 2 : v == Path::CubicVerb ? 3 : 0;
  };
  // The segments of the contour whose move is verb `move` at point `p`, up to the next move, each
  // in device points with whether the stroker draws anything of it.
  auto walk = [&](int32_t move, int32_t p, auto&& segment) {
    FT_Vector at = vec(p++);
    for (int32_t i = move + 1; i < count && verbs[i] != Path::MoveVerb; ++i) {
      int32_t k = pointsOf(verbs[i]);
      if (k == 0) continue;
      FT_Vector q[3];
      for (int32_t j = 0; j < k; ++j) q[j] = vec(p++);
      bool drawn = k == 1 ? q[0].x != at.x || q[0].y != at.y
                          : !NearVector(at, q[0]) || !NearVector(q[0], q[1]) || (k == 3 && !NearVector(q[1], q[2]));
      segment(verbs[i], q, drawn);
      at = q[k - 1];
    }
  };
  int32_t p = 0;
  for (int32_t i = 0; i < count;) {
    int32_t next = i + 1;
    int32_t contourPoints = pointsOf(verbs[i]);
    bool closed = false;
    for (; next < count && verbs[next] != Path::MoveVerb; ++next) {
      closed = closed || verbs[next] == Path::CloseVerb;
      contourPoints += pointsOf(verbs[next]);
    }
    bool drawn = false;
    if (verbs[i] == Path::MoveVerb) walk(i, p, [&](Path::Verb, FT_Vector*, bool d) { drawn = drawn || d; });
    if (drawn) {
      FT_Vector start = vec(p);
      FT_Stroker_BeginSubPath(stroker, &start, closed ? 0 : 1);
      walk(i, p, [&](Path::Verb v, FT_Vector* q, bool d) {
        if (v == Path::LineVerb && d) FT_Stroker_LineTo(stroker, &q[0]);
        if (v == Path::QuadVerb) FT_Stroker_ConicTo(stroker, &q[0], &q[1]);
        if (v == Path::CubicVerb) FT_Stroker_CubicTo(stroker, &q[0], &q[1], &q[2]);
      });
      FT_Stroker_EndSubPath(stroker);
    }
    i = next;
    p += contourPoints;
  }
  FT_UInt points = 0, contours = 0;
  if (FT_Stroker_GetCounts(stroker, &points, &contours) == 0 && points != 0 && points <= 32767) {
    FT_Outline outline = {};
    if (FT_Outline_New(library, points, FT_Int(contours), &outline) == 0) {
      outline.n_points = 0;
      outline.n_contours = 0;
      FT_Stroker_Export(stroker, &outline);
      RenderOutline(&outline, clip, sink);
      FT_Outline_Done(library, &outline);
    }
  }
  FT_Stroker_Done(stroker);
}

// One-pixel lines without anti-aliasing: along the major axis, one pixel per column (or row) whose
// centre lies in the segment's span; the minor coordinate at that centre, truncated down. Only
// the columns (rows) inside the clip are walked: a line may reach far past it.
void HairlineSegment(Point a, Point b, const IRect& clip, SpanSink* sink) {
  float dx = b.x - a.x;
  float dy = b.y - a.y;
  if ((dx < 0 ? -dx : dx) >= (dy < 0 ? -dy : dy)) {
    if (a.x > b.x) {
      Point t = a;
      a = b;
      b = t;
      dx = -dx;
      dy = -dy;
    }
    int32_t x0 = RoundToInt(a.x), x1 = RoundToInt(b.x);
    if (x0 == x1) return;
    double slope = dx != 0 ? double(dy) / dx : 0;
    if (x0 < clip.left) x0 = clip.left;
    if (x1 > clip.right) x1 = clip.right;
    for (int32_t x = x0; x < x1; ++x) sink->span(FloorToInt(a.y + (x + 0.5 - a.x) * slope), x, 1, 255);
  } else {
    if (a.y > b.y) {
      Point t = a;
      a = b;
      b = t;
      dx = -dx;
      dy = -dy;
    }
    int32_t y0 = RoundToInt(a.y), y1 = RoundToInt(b.y);
    double slope = double(dx) / dy;
    if (y0 < clip.top) y0 = clip.top;
    if (y1 > clip.bottom) y1 = clip.bottom;
    for (int32_t y = y0; y < y1; ++y) sink->span(y, FloorToInt(a.x + (y + 0.5 - a.y) * slope), 1, 255);
  }
}

Point CubicAt(const Point& p0, const Point& p1, const Point& p2, const Point& p3, float t) {
  float u = 1 - t;
  float a = u * u * u, b = 3 * u * u * t, c = 3 * u * t * t, d = t * t * t;
  return Point{a * p0.x + b * p1.x + c * p2.x + d * p3.x, a * p0.y + b * p1.y + c * p2.y + d * p3.y};
}

void Hairline(const Path& path, const Matrix& m, const IRect& clip, SpanSink* sink) {
  const Point* pts = path.points();
  int32_t p = 0;
  Point start{0, 0}, last{0, 0};
  for (int32_t i = 0; i < path.countVerbs(); ++i) {
    Path::Verb v = path.verbs()[i];
    if (v == Path::MoveVerb) {
      start = last = m.mapPoint(pts[p].x, pts[p].y);
      ++p;
    } else if (v == Path::LineVerb) {
      Point to = m.mapPoint(pts[p].x, pts[p].y);
      ++p;
      HairlineSegment(last, to, clip, sink);
      last = to;
    } else if (v == Path::QuadVerb || v == Path::CubicVerb) {
      Point c1 = m.mapPoint(pts[p].x, pts[p].y);
      Point c2 = c1, to;
      if (v == Path::QuadVerb) {
        to = m.mapPoint(pts[p + 1].x, pts[p + 1].y);
        // The quadratic as a cubic.
        c1 = Point{last.x + 2.0f / 3 * (c1.x - last.x), last.y + 2.0f / 3 * (c1.y - last.y)};
        c2 = Point{to.x + 2.0f / 3 * (c2.x - to.x), to.y + 2.0f / 3 * (c2.y - to.y)};
        p += 2;
      } else {
        c2 = m.mapPoint(pts[p + 1].x, pts[p + 1].y);
        to = m.mapPoint(pts[p + 2].x, pts[p + 2].y);
        p += 3;
      }
      Point from = last;
      for (int k = 1; k <= 16; ++k) {
        Point q = CubicAt(from, c1, c2, to, float(k) / 16);
        HairlineSegment(last, q, clip, sink);
        last = q;
      }
    } else if (v == Path::CloseVerb) {
      HairlineSegment(last, start, clip, sink);
      last = start;
    }
  }
}

// An axis-aligned device rectangle: whole pixels by rounding its edges without anti-aliasing,
// else the exact area of each edge pixel.
void FillDeviceRect(const Rect& r, bool antiAlias, const IRect& clip, SpanSink* sink) {
  if (!antiAlias) {
    IRect i{RoundToInt(r.left), RoundToInt(r.top), RoundToInt(r.right), RoundToInt(r.bottom)};
    if (!i.intersect(clip)) return;
    for (int32_t y = i.top; y < i.bottom; ++y) sink->span(y, i.left, i.width(), 255);
    return;
  }
  if (r.isEmpty()) return;
  int32_t x0 = FloorToInt(r.left), x1 = CeilToInt(r.right);
  int32_t y0 = FloorToInt(r.top), y1 = CeilToInt(r.bottom);
  if (y0 < clip.top) y0 = clip.top;
  if (y1 > clip.bottom) y1 = clip.bottom;
  if (x0 < clip.left - 1) x0 = clip.left - 1;
  if (x1 > clip.right + 1) x1 = clip.right + 1;
  auto cover = [](double lo, double hi, int32_t px) {
    double a = lo > px ? lo : px;
    double b = hi < px + 1 ? hi : px + 1;
    return b > a ? b - a : 0.0;
  };
  for (int32_t y = y0; y < y1; ++y) {
    double vy = cover(r.top, r.bottom, y);
    if (vy <= 0) continue;
    int32_t x = x0;
    while (x < x1) {
      double vx = cover(r.left, r.right, x);
      if (vx >= 1) {
        // Every pixel from here up to the one holding the right edge is whole.
        int32_t run = FloorToInt(r.right);
        if (run > x1) run = x1;
        if (run <= x) run = x + 1;
        uint32_t c = uint32_t(RoundToInt(vy * 255));
        if (c != 0) sink->span(y, x, run - x, c);
        x = run;
        continue;
      }
      uint32_t c = uint32_t(RoundToInt(vx * vy * 255));
      if (c != 0) sink->span(y, x, 1, c);
      ++x;
    }
  }
}

// sums[i] += weight · in[i] over a line (the compiler vectorises it).
inline void AddTap(uint32_t* __restrict sums, const uint8_t* __restrict in, uint32_t weight, int32_t n) {
  for (int32_t i = 0; i < n; ++i) sums[i] += weight * in[i];
}

// One line of a separable blur: out[i] = Σ kernel[k] · in[i + k − radius] over the taps that fall
// inside the line, in 16.16, rounded and clamped. The taps are added tap by tap over the whole
// inside of the line (where every tap falls in), which the compiler vectorises; the sums are exact
// integers, so the order does not change a value.
void BlurLine(const uint8_t* in, uint8_t* out, int32_t count, const uint32_t* kernel, int32_t radius, uint32_t* sums) {
  int32_t taps = 2 * radius + 1;
  auto edge = [&](int32_t i) {
    uint32_t sum = 0;
    int32_t k0 = i - radius < 0 ? radius - i : 0;
    int32_t k1 = i + radius >= count ? radius + count - 1 - i : taps - 1;
    for (int32_t k = k0; k <= k1; ++k) sum += kernel[k] * in[i + k - radius];
    uint32_t v = (sum + 32768) >> 16;
    out[i] = uint8_t(v > 255 ? 255 : v);
  };
  int32_t inner0 = radius < count ? radius : count;
  int32_t inner1 = count - radius > inner0 ? count - radius : inner0;
  for (int32_t i = 0; i < inner0; ++i) edge(i);
  int32_t n = inner1 - inner0;
  if (n > 0) {
    for (int32_t i = 0; i < n; ++i) sums[i] = 32768;
    for (int32_t k = 0; k < taps; ++k) AddTap(sums, in + inner0 + k - radius, kernel[k], n);
    for (int32_t i = 0; i < n; ++i) {
      uint32_t v = sums[i] >> 16;
      out[inner0 + i] = uint8_t(v > 255 ? 255 : v);
    }
  }
  for (int32_t i = inner1; i < count; ++i) edge(i);
}

// ---- the recursive Gaussian ------------------------------------------------------------------------

// Deriche's fourth-order approximation of the Gaussian as two second-order sections, each run
// forward (the kernel's right half with its centre) and backward (its left half): the same few
// multiplications per pixel whatever sigma is. Each blurred alpha lies within 1 of the Gaussian's
// to 3 sigma; past 3 sigma its response stays below half a level, so the mask's margin of the
// kernel's radius holds all it draws.
struct GaussSection {
  float n0, n1;  // forward: x(n), x(n − 1)
  float m1, m2;  // backward: x(n + 1), x(n + 2)
  float d1, d2;  // the poles: y(n ∓ 1), y(n ∓ 2)
};

void MakeGaussSections(double sigma, GaussSection sections[2]) {
  // h(n) = Σ (a cos(w n / σ) + b sin(w n / σ)) e^(−l n / σ), n ≥ 0, scaled to sum 1 over all n.
  static constexpr double a[2] = {1.680, -0.6803}, b[2] = {3.735, -0.2598};
  static constexpr double l[2] = {1.783, 1.723}, w[2] = {0.6318, 1.997};
  double n0[2], n1[2], m1[2], m2[2], d1[2], d2[2], total = 0;
  for (int t = 0; t < 2; ++t) {
    double e = ExpNegative(-l[t] / sigma), c = Cos(w[t] / sigma), sn = Sin(w[t] / sigma);
    n0[t] = a[t];
    n1[t] = e * (b[t] * sn - a[t] * c);
    d1[t] = -2 * e * c;
    d2[t] = e * e;
    m1[t] = n1[t] - d1[t] * n0[t];  // h(−n) for n ≥ 1
    m2[t] = -d2[t] * n0[t];
    total += (n0[t] + n1[t] + m1[t] + m2[t]) / (1 + d1[t] + d2[t]);
  }
  for (int t = 0; t < 2; ++t) {
    sections[t] = GaussSection{float(n0[t] / total), float(n1[t] / total), float(m1[t] / total),
                               float(m2[t] / total), float(d1[t]),         float(d2[t])};
  }
}

// Four lanes of floats: SSE2 where there is (the compilers' vector type takes + − ×), else four
// scalars.
#if defined(__SSE2__)
using Lanes = __m128;
inline Lanes LanesOf(float v) { return _mm_set1_ps(v); }
inline Lanes Load(const float* p) { return _mm_load_ps(p); }
inline void Store(float* p, Lanes v) { _mm_store_ps(p, v); }
#else
struct Lanes {
  float v[4];
};
inline Lanes LanesOf(float x) { return Lanes{{x, x, x, x}}; }
inline Lanes Load(const float* p) { return Lanes{{p[0], p[1], p[2], p[3]}}; }
inline void Store(float* p, Lanes a) {
  for (int i = 0; i < 4; ++i) p[i] = a.v[i];
}
inline Lanes operator+(Lanes a, Lanes b) {
  for (int i = 0; i < 4; ++i) a.v[i] += b.v[i];
  return a;
}
inline Lanes operator-(Lanes a, Lanes b) {
  for (int i = 0; i < 4; ++i) a.v[i] -= b.v[i];
  return a;
}
inline Lanes operator*(Lanes a, Lanes b) {
  for (int i = 0; i < 4; ++i) a.v[i] *= b.v[i];
  return a;
}
#endif

// The recursive Gaussian down the columns of a plane of floats (rows `stride` floats apart, a
// multiple of eight, 16-byte aligned), in place, eight columns at a time (two chains of four, whose
// latencies overlap); `forward` holds a strip's forward sums (rows × 8 floats). Each step adds the
// pole of the step before last first: the last step's result is then one multiply and one
// subtract from the next.
void GaussColumns(float* plane, int32_t stride, int32_t rows, const GaussSection s[2], float* forward) {
  const Lanes n0a = LanesOf(s[0].n0), n1a = LanesOf(s[0].n1), m1a = LanesOf(s[0].m1), m2a = LanesOf(s[0].m2);
  const Lanes d1a = LanesOf(s[0].d1), d2a = LanesOf(s[0].d2);
  const Lanes n0b = LanesOf(s[1].n0), n1b = LanesOf(s[1].n1), m1b = LanesOf(s[1].m1), m2b = LanesOf(s[1].m2);
  const Lanes d1b = LanesOf(s[1].d1), d2b = LanesOf(s[1].d2);
  const Lanes zero = LanesOf(0);
  for (int32_t x = 0; x < stride; x += 8) {
    Lanes x1[2] = {zero, zero}, ya1[2] = {zero, zero}, ya2[2] = {zero, zero}, yb1[2] = {zero, zero},
          yb2[2] = {zero, zero};
    for (int32_t y = 0; y < rows; ++y) {
      const float* at = plane + size_t(y) * size_t(stride) + x;
      for (int k = 0; k < 2; ++k) {
        Lanes x0 = Load(at + 4 * k);
        Lanes ya = (n0a * x0 + n1a * x1[k] - d2a * ya2[k]) - d1a * ya1[k];
        Lanes yb = (n0b * x0 + n1b * x1[k] - d2b * yb2[k]) - d1b * yb1[k];
        ya2[k] = ya1[k], ya1[k] = ya, yb2[k] = yb1[k], yb1[k] = yb, x1[k] = x0;
        Store(forward + size_t(y) * 8 + 4 * k, ya + yb);
      }
    }
    Lanes xn1[2] = {zero, zero}, xn2[2] = {zero, zero};
    for (int k = 0; k < 2; ++k) ya1[k] = ya2[k] = yb1[k] = yb2[k] = zero;
    for (int32_t y = rows - 1; y >= 0; --y) {
      float* at = plane + size_t(y) * size_t(stride) + x;
      for (int k = 0; k < 2; ++k) {
        Lanes ya = (m1a * xn1[k] + m2a * xn2[k] - d2a * ya2[k]) - d1a * ya1[k];
        Lanes yb = (m1b * xn1[k] + m2b * xn2[k] - d2b * yb2[k]) - d1b * yb1[k];
        ya2[k] = ya1[k], ya1[k] = ya, yb2[k] = yb1[k], yb1[k] = yb;
        xn2[k] = xn1[k];
        xn1[k] = Load(at + 4 * k);
        Store(at + 4 * k, Load(forward + size_t(y) * 8 + 4 * k) + ya + yb);
      }
    }
  }
}

// Gaussian blur of a mask in place by the recursive filter: eight rows at a time turned into the
// lanes of a strip and blurred along it into a plane of floats, the plane's columns blurred, the
// plane rounded back to alpha. Its work memory is the kit's blur scratch.
bool BlurMaskRecursive(Mask* mask, double sigma) {
  const int32_t w = mask->bounds.width(), h = mask->bounds.height();
  const int32_t w8 = (w + 7) & ~7;
  const int32_t longest = w > h ? w : h;
  const size_t planeFloats = size_t(w8) * size_t(h), stripFloats = 8 * size_t(w);
  float* plane = BlurScratch(planeFloats + stripFloats + 8 * size_t(longest));
  if (plane == nullptr) return false;
  float* strip = plane + planeFloats;  // w × 8: pixel x of eight rows
  float* forward = strip + stripFloats;
  GaussSection sections[2];
  MakeGaussSections(sigma, sections);
  for (int32_t y0 = 0; y0 < h; y0 += 8) {
    for (int32_t k = 0; k < 8; ++k) {
      const uint8_t* row = y0 + k < h ? mask->pixels + size_t(y0 + k) * size_t(w) : nullptr;
      for (int32_t x = 0; x < w; ++x) strip[size_t(x) * 8 + k] = row != nullptr ? float(row[x]) : 0.0f;
    }
    GaussColumns(strip, 8, w, sections, forward);
    for (int32_t k = 0; k < 8 && y0 + k < h; ++k) {
      float* to = plane + size_t(y0 + k) * size_t(w8);
      for (int32_t x = 0; x < w; ++x) to[x] = strip[size_t(x) * 8 + k];
      for (int32_t x = w; x < w8; ++x) to[x] = 0;
    }
  }
  GaussColumns(plane, w8, h, sections, forward);
  for (int32_t y = 0; y < h; ++y) {
    const float* from = plane + size_t(y) * size_t(w8);
    uint8_t* row = mask->pixels + size_t(y) * size_t(w);
    for (int32_t x = 0; x < w; ++x) {
      float v = from[x] + 0.5f;
      row[x] = uint8_t(v <= 0 ? 0 : v >= 255 ? 255 : int32_t(v));
    }
  }
  ReleaseBlurScratch(plane);
  return true;
}

// Gaussian blur of a mask in place, separable, over the filter's radius (3 sigma, at most 511
// taps a side). The rows first (a row equal to the one above it gives the same row out), then the
// columns, a whole row of them at a time from a copy of the rows' result: out(y) = Σ kernel[k] ·
// rows(y + k − radius) over the rows inside the mask that hold anything (a small shape under a
// wide kernel leaves most rows empty).
bool BlurMask(Mask* mask, const MaskFilter& filter) {
  const int32_t radius = filter.radius();
  const float sigma = filter.sigma();
  if (radius < 1) return true;
  // Within the cap the recursive filter; a kernel cut at the cap (511 taps a side, short of 3
  // sigma) is no Gaussian to 3 sigma, and keeps its taps.
  if (3 * double(sigma) <= double(kMaxBlurRadius)) return BlurMaskRecursive(mask, sigma);
  int32_t taps = 2 * radius + 1;
  int32_t w = mask->bounds.width(), h = mask->bounds.height();
  int32_t longest = w > h ? w : h;
  uint32_t* kernel = static_cast<uint32_t*>(Allocate(sizeof(uint32_t) * size_t(taps)));
  uint32_t* sums = static_cast<uint32_t*>(Allocate(sizeof(uint32_t) * size_t(longest)));
  uint8_t* lines = static_cast<uint8_t*>(Allocate(2 * size_t(w)));
  uint8_t* rows = static_cast<uint8_t*>(Allocate(size_t(w) * size_t(h)));
  uint8_t* held = static_cast<uint8_t*>(Allocate(size_t(h)));  // the rows' result is not all 0
  auto release = [&] {
    Release(kernel);
    Release(sums);
    Release(lines);
    Release(rows);
    Release(held);
  };
  if (kernel == nullptr || sums == nullptr || lines == nullptr || rows == nullptr || held == nullptr) {
    release();
    return false;
  }
  double weights[2 * kMaxBlurRadius + 1];
  double total = 0;
  for (int32_t i = 0; i < taps; ++i) {
    double d = i - radius;
    weights[i] = ExpNegative(-d * d / (2 * double(sigma) * sigma));
    total += weights[i];
  }
  for (int32_t i = 0; i < taps; ++i) kernel[i] = uint32_t(Round(weights[i] / total * 65536));

  uint8_t* line = lines;
  uint8_t* previous = lines + w;
  for (int32_t y = 0; y < h; ++y) {
    uint8_t* row = mask->pixels + size_t(y) * size_t(w);
    std::memcpy(line, row, size_t(w));
    if (y > 0 && std::memcmp(line, previous, size_t(w)) == 0) {
      std::memcpy(row, row - w, size_t(w));
      held[y] = held[y - 1];
    } else {
      BlurLine(line, row, w, kernel, radius, sums);
      for (int32_t x = 0; x < w && held[y] == 0; ++x) held[y] = row[x] != 0;
    }
    uint8_t* t = line;
    line = previous;
    previous = t;
  }

  std::memcpy(rows, mask->pixels, size_t(w) * size_t(h));
  for (int32_t y = 0; y < h; ++y) {
    int32_t k0 = y - radius < 0 ? radius - y : 0;
    int32_t k1 = y + radius >= h ? radius + h - 1 - y : taps - 1;
    for (int32_t x = 0; x < w; ++x) sums[x] = 32768;
    for (int32_t k = k0; k <= k1; ++k) {
      if (held[y + k - radius] != 0) AddTap(sums, rows + size_t(y + k - radius) * size_t(w), kernel[k], w);
    }
    uint8_t* out = mask->pixels + size_t(y) * size_t(w);
    for (int32_t x = 0; x < w; ++x) {
      uint32_t v = sums[x] >> 16;
      out[x] = uint8_t(v > 255 ? 255 : v);
    }
  }
  release();
  return true;
}

}  // namespace

// ---- the blur's work memory ------------------------------------------------------------------------

static void* gBlurScratch = nullptr;  // as allocated (the floats start at the next 16 bytes)
static size_t gBlurScratchBytes = 0;

float* BlurScratch(size_t floats) {
  const size_t bytes = floats * sizeof(float) + 16;
  if (bytes > gBlurScratchBytes) {
    FreeBlurScratch();
    gBlurScratch = Allocate(bytes);
    if (gBlurScratch == nullptr) return nullptr;
    gBlurScratchBytes = bytes;
  }
  return reinterpret_cast<float*>((reinterpret_cast<uintptr_t>(gBlurScratch) + 15) & ~uintptr_t(15));
}

void ReleaseBlurScratch(float*) {
  if (gBlurScratchBytes > kBlurScratchKept) FreeBlurScratch();
}

void FreeBlurScratch() {
  Release(gBlurScratch);
  gBlurScratch = nullptr;
  gBlurScratchBytes = 0;
}

// ---- the canvas --------------------------------------------------------------------------------

Canvas::Canvas(Bitmap* bitmap) { setBitmapDevice(bitmap); }

Canvas::~Canvas() { freeStates(); }

void Canvas::freeStates() {
  for (int32_t i = 0; i < saveCount_; ++i) {
    if (states_[i].ownsMask) Release(states_[i].mask);
  }
  Release(states_);
  states_ = nullptr;
  stateCapacity_ = 0;
  saveCount_ = 0;
}

void Canvas::setBitmapDevice(Bitmap* bitmap) {
  freeStates();
  bitmap_ = bitmap;
  if (!pushState()) return;
  State& s = states_[0];
  s.matrix = Matrix::Identity();
  s.clip = bitmap != nullptr ? IRect{0, 0, bitmap->width(), bitmap->height()} : IRect{0, 0, 0, 0};
  s.mask = nullptr;
  s.ownsMask = false;
}

Canvas::State* Canvas::top() const { return saveCount_ > 0 ? &states_[saveCount_ - 1] : nullptr; }

bool Canvas::pushState() {
  if (saveCount_ == stateCapacity_) {
    int32_t cap = stateCapacity_ == 0 ? 8 : stateCapacity_ * 2;
    void* p = Reallocate(states_, sizeof(State) * size_t(cap));
    if (p == nullptr) return false;
    states_ = static_cast<State*>(p);
    stateCapacity_ = cap;
  }
  if (saveCount_ > 0) {
    states_[saveCount_] = states_[saveCount_ - 1];
    states_[saveCount_].ownsMask = false;
  }
  ++saveCount_;
  return true;
}

int32_t Canvas::save() {
  int32_t count = saveCount_;
  // Without memory the level is not pushed; the matching restore then undoes the level below.
  if (saveCount_ > 0) pushState();
  return count;
}

void Canvas::restore() {
  if (saveCount_ <= 1) return;
  State* s = top();
  if (s->ownsMask) Release(s->mask);
  --saveCount_;
}

void Canvas::restoreToCount(int32_t count) {
  if (count < 1) count = 1;
  while (saveCount_ > count) restore();
}

void Canvas::concat(const Matrix& m) {
  if (State* s = top()) s->matrix.preConcat(m);
}
void Canvas::translate(float dx, float dy) { concat(Matrix::Translate(dx, dy)); }
void Canvas::scale(float sx, float sy) { concat(Matrix::Scale(sx, sy)); }
void Canvas::rotate(float degrees) { concat(Matrix::RotateDeg(degrees)); }
void Canvas::rotate(float degrees, float px, float py) { concat(Matrix::RotateDeg(degrees, px, py)); }
void Canvas::setMatrix(const Matrix& m) {
  if (State* s = top()) s->matrix = m;
}
void Canvas::resetMatrix() { setMatrix(Matrix::Identity()); }

const Matrix& Canvas::getTotalMatrix() const {
  static constexpr Matrix identity = Matrix::Identity();
  State* s = top();
  return s != nullptr ? s->matrix : identity;
}

IRect Canvas::getDeviceClipBounds() const {
  State* s = top();
  return s != nullptr ? s->clip : IRect{0, 0, 0, 0};
}

bool Canvas::isClipRect() const {
  State* s = top();
  return s != nullptr && s->mask == nullptr;
}

bool Canvas::clipRect(const Rect& r, ClipOp) {
  State* s = top();
  if (s == nullptr) return false;
  if (!s->matrix.rectStaysRect()) {
    Path p;
    p.addRect(r);
    return clipPath(p);
  }
  Rect d = s->matrix.mapRect(r);
  // A clip of non-finite geometry leaves nothing to draw in.
  IRect i{0, 0, 0, 0};
  if (r.isFinite() && s->matrix.isFinite() && d.isFinite())
    i = IRect{RoundToInt(d.left), RoundToInt(d.top), RoundToInt(d.right), RoundToInt(d.bottom)};
  if (!s->clip.intersect(i)) s->clip = IRect{0, 0, 0, 0};
  return !s->clip.isEmpty();
}

bool Canvas::clipPath(const Path& path, ClipOp) {
  State* s = top();
  if (s == nullptr || bitmap_ == nullptr) return false;
  if (s->clip.isEmpty()) return false;
  int32_t w = bitmap_->width();
  Mask shape;
  if (!shape.init(s->clip)) return !s->clip.isEmpty();
  MaskSink maskSink(&shape);
  ThresholdSink threshold(&maskSink);
  Outline outline;
  if (outline.build(path, s->matrix)) RenderOutline(outline.get(), s->clip, &threshold);
  uint8_t* mask = s->mask;
  if (!s->ownsMask) {
    mask = static_cast<uint8_t*>(Allocate(size_t(w) * size_t(bitmap_->height())));
    if (mask == nullptr) return !s->clip.isEmpty();
    if (s->mask != nullptr)
      std::memcpy(mask, s->mask, size_t(w) * size_t(bitmap_->height()));
    else
      std::memset(mask, 255, size_t(w) * size_t(bitmap_->height()));
    s->mask = mask;
    s->ownsMask = true;
  }
  // The new mask: old mask ∧ shape, inside the old clip; the clip shrinks to what is left.
  IRect bounds{s->clip.right, s->clip.bottom, s->clip.left, s->clip.top};
  for (int32_t y = 0; y < bitmap_->height(); ++y) {
    uint8_t* row = mask + size_t(y) * size_t(w);
    for (int32_t x = 0; x < w; ++x) {
      bool in = y >= s->clip.top && y < s->clip.bottom && x >= s->clip.left && x < s->clip.right && row[x] != 0 &&
                *shape.at(x, y) != 0;
      row[x] = in ? 255 : 0;
      if (in) {
        if (x < bounds.left) bounds.left = x;
        if (x + 1 > bounds.right) bounds.right = x + 1;
        if (y < bounds.top) bounds.top = y;
        if (y + 1 > bounds.bottom) bounds.bottom = y + 1;
      }
    }
  }
  s->clip = bounds.isEmpty() ? IRect{0, 0, 0, 0} : bounds;
  return !s->clip.isEmpty();
}

// ---- shapes ------------------------------------------------------------------------------------

namespace {

// Draws coverage made by produce(sink) with the paint: straight into the bitmap, or through a blur
// mask over the shape's device bounds when the paint has a mask filter.
template <typename Produce>
void DrawCoverage(Bitmap* bitmap, const IRect& clip, const uint8_t* clipMask, const Matrix& ctm, const Paint& paint,
                  const Rect& deviceBounds, Produce produce) {
  BlitSink blit(bitmap, clip, clipMask, paint, ctm);
  MaskFilter* filter = paint.getMaskFilter();
  if (filter == nullptr) {
    produce(clip, static_cast<SpanSink*>(&blit));
    return;
  }
  // The mask: the shape's device bounds, held to the device range, and the clip, each grown by the
  // blur's reach, its kernel's radius (in 64 bits, saturated back to the integers).
  const int64_t reach = filter->radius();
  auto low = [&](double v) { return SaturateToInt(int64_t(FloorToInt(ClampToDevice(v))) - reach); };
  auto high = [&](double v) { return SaturateToInt(int64_t(CeilToInt(ClampToDevice(v))) + reach); };
  IRect b{low(deviceBounds.left), low(deviceBounds.top), high(deviceBounds.right), high(deviceBounds.bottom)};
  IRect reachClip{SaturateToInt(clip.left - reach), SaturateToInt(clip.top - reach), SaturateToInt(clip.right + reach),
                  SaturateToInt(clip.bottom + reach)};
  if (!b.intersect(reachClip)) return;
  Mask mask;
  if (!mask.init(b)) return;
  MaskSink maskSink(&mask);
  produce(b, static_cast<SpanSink*>(&maskSink));
  Mask original;
  bool outer = filter->style() == BlurStyle::Outer;
  if (outer) {
    if (!original.init(b)) return;
    std::memcpy(original.pixels, mask.pixels, size_t(b.width()) * size_t(b.height()));
  }
  if (!BlurMask(&mask, *filter)) return;
  int32_t w = b.width();
  for (int32_t y = b.top; y < b.bottom; ++y) {
    uint8_t* row = mask.at(b.left, y);
    if (outer) {
      // Only outside the shape: the blur times what the shape leaves uncovered.
      const uint8_t* o = original.at(b.left, y);
      for (int32_t x = 0; x < w; ++x) row[x] = uint8_t(Mul255(row[x], 255 - o[x]));
    }
    blit.row(y, b.left, w, row);
  }
}

}  // namespace

// An opaque one-colour fill covers what was drawn there before (the observer forgets its texts).
static void ObserveOpaqueFill(const Bitmap* bitmap, const IRect& area, const uint8_t* mask, const Paint& paint) {
  const DrawObserver* o = GetDrawObserver();
  if (o == nullptr || mask != nullptr || paint.getAlpha() != 255 || paint.getShader() != nullptr ||
      paint.getMaskFilter() != nullptr || paint.getColorFilter() != nullptr || area.isEmpty())
    return;
  o->fill(o->context, bitmap->getPixels(), area);
}

void Canvas::drawPaint(const Paint& paint) {
  State* s = top();
  if (s == nullptr || bitmap_ == nullptr || bitmap_->drawsNothing() || s->clip.isEmpty()) return;
  BlitSink blit(bitmap_, s->clip, s->mask, paint, s->matrix);
  for (int32_t y = s->clip.top; y < s->clip.bottom; ++y) blit.span(y, s->clip.left, s->clip.width(), 255);
  ObserveOpaqueFill(bitmap_, s->clip, s->mask, paint);
}

void Canvas::drawColor(Color c) {
  Paint p;
  p.setColor(c);
  drawPaint(p);
}

void Canvas::drawRect(const Rect& r, const Paint& paint) {
  State* s = top();
  if (s == nullptr || bitmap_ == nullptr || bitmap_->drawsNothing()) return;
  // Non-finite geometry draws nothing (here and at every drawing call below).
  if (!r.isFinite() || !s->matrix.isFinite()) return;
  if (paint.getStyle() == Paint::FillStyle && s->matrix.rectStaysRect()) {
    Rect d = s->matrix.mapRect(r);
    if (!d.isFinite()) return;
    bool aa = paint.isAntiAlias();
    DrawCoverage(bitmap_, s->clip, s->mask, s->matrix, paint, d,
                 [&](const IRect& clip, SpanSink* sink) { FillDeviceRect(d, aa, clip, sink); });
    IRect covered{CeilToInt(d.left), CeilToInt(d.top), FloorToInt(d.right), FloorToInt(d.bottom)};
    if (covered.intersect(s->clip)) ObserveOpaqueFill(bitmap_, covered, s->mask, paint);
    return;
  }
  Path p;
  if (paint.getStyle() == Paint::StrokeStyle && (r.width() == 0 || r.height() == 0)) {
    // A border without area: nothing of a point, a line (butt caps) of a flat rectangle.
    if (r.width() == 0 && r.height() == 0) return;
    p.moveTo(r.left, r.top);
    p.lineTo(r.right, r.bottom);
  } else {
    p.addRect(r);
  }
  drawPath(p, paint);
}

void Canvas::drawRoundRect(const Rect& r, float rx, float ry, const Paint& paint) {
  if (!IsFinite(rx) || !IsFinite(ry)) return;
  if (rx <= 0 || ry <= 0 || r.width() == 0 || r.height() == 0) {
    drawRect(r, paint);
    return;
  }
  Path p;
  p.addRoundRect(r, rx, ry);
  State* s = top();
  if (s == nullptr || paint.getStyle() != Paint::FillStyle || s->matrix.skewX != 0 || s->matrix.skewY != 0 ||
      !(s->matrix.scaleX > 0) || !(s->matrix.scaleY > 0)) {
    drawPath(p, paint);
    return;
  }
  // A fill that only scales and moves: the middle rows are filled without the rasteriser.
  if (bitmap_ == nullptr || bitmap_->drawsNothing() || s->clip.isEmpty()) return;
  const Matrix& m = s->matrix;
  if (!p.isFinite() || !m.isFinite()) return;
  Rect bounds = m.mapRect(p.getBounds());
  if (!bounds.isFinite()) return;
  bool aa = paint.isAntiAlias();
  DrawCoverage(bitmap_, s->clip, s->mask, m, paint, bounds, [&](const IRect& clip, SpanSink* sink) {
    Outline outline;
    if (!outline.build(p, m)) return;
    ThresholdSink threshold(sink);
    RenderRoundRect(outline.get(), clip, aa ? sink : &threshold);
  });
}

// The stroke width in device pixels: the local width scaled by the matrix's area factor.
static float DeviceWidth(const Matrix& m, float width) {
  double det = double(m.scaleX) * m.scaleY - double(m.skewX) * m.skewY;
  return float(width * Sqrt(det < 0 ? -det : det));
}

void Canvas::drawPath(const Path& path, const Paint& paint) {
  State* s = top();
  if (s == nullptr || bitmap_ == nullptr || bitmap_->drawsNothing() || path.isEmpty() || s->clip.isEmpty()) return;
  const Matrix& m = s->matrix;
  if (!path.isFinite() || !m.isFinite()) return;
  Rect bounds = m.mapRect(path.getBounds());
  if (!bounds.isFinite()) return;
  bool aa = paint.isAntiAlias();
  if (paint.getStyle() == Paint::FillStyle) {
    DrawCoverage(bitmap_, s->clip, s->mask, m, paint, bounds, [&](const IRect& clip, SpanSink* sink) {
      Outline outline;
      if (!outline.build(path, m)) return;
      ThresholdSink threshold(sink);
      RenderOutline(outline.get(), clip, aa ? sink : &threshold);
    });
    return;
  }
  float width = paint.getStrokeWidth() > 0 ? DeviceWidth(m, paint.getStrokeWidth()) : 0;
  if (!IsFinite(paint.getStrokeWidth()) || !IsFinite(width)) return;
  float grow = width > 1 ? width : 1;
  bounds.outset(grow, grow);
  DrawCoverage(bitmap_, s->clip, s->mask, m, paint, bounds, [&](const IRect& clip, SpanSink* sink) {
    ThresholdSink threshold(sink);
    if (width == 0 && !aa) {
      Hairline(path, m, clip, sink);
    } else {
      RenderStroke(path, m, width == 0 ? 1 : width, clip, aa ? sink : &threshold);
    }
  });
}

void Canvas::drawLine(float x0, float y0, float x1, float y1, const Paint& paint) {
  State* s = top();
  if (s == nullptr || !IsFinite(x0) || !IsFinite(y0) || !IsFinite(x1) || !IsFinite(y1)) return;
  const Matrix& m = s->matrix;
  float width = paint.getStrokeWidth();
  // A thick line along a device axis is a rectangle (butt caps), whole pixels when not anti-aliased.
  if (width > 0 && m.rectStaysRect() && (x0 == x1 || y0 == y1) && !(x0 == x1 && y0 == y1)) {
    float h = width / 2;
    Rect r = y0 == y1 ? Rect{x0 < x1 ? x0 : x1, y0 - h, x0 < x1 ? x1 : x0, y0 + h}
                      : Rect{x0 - h, y0 < y1 ? y0 : y1, x0 + h, y0 < y1 ? y1 : y0};
    Paint fill(paint);
    fill.setStyle(Paint::FillStyle);
    drawRect(r, fill);
    return;
  }
  Path p;
  p.moveTo(x0, y0);
  p.lineTo(x1, y1);
  Paint stroke(paint);
  stroke.setStyle(Paint::StrokeStyle);
  drawPath(p, stroke);
}

void Canvas::drawPoints(PointMode mode, size_t count, const Point points[], const Paint& paint) {
  if (count == 0 || points == nullptr) return;
  Paint stroke(paint);
  stroke.setStyle(Paint::StrokeStyle);
  if (mode == PolygonMode) {
    Path p;
    p.moveTo(points[0].x, points[0].y);
    for (size_t i = 1; i < count; ++i) p.lineTo(points[i].x, points[i].y);
    if (count > 1) drawPath(p, stroke);
    return;
  }
  if (mode == LinesMode) {
    for (size_t i = 0; i + 1 < count; i += 2)
      drawLine(points[i].x, points[i].y, points[i + 1].x, points[i + 1].y, paint);
    return;
  }
  // A dot per point: a square of the stroke width (one pixel for a hairline).
  float h = paint.getStrokeWidth() > 0 ? paint.getStrokeWidth() / 2 : 0.5f;
  Paint fill(paint);
  fill.setStyle(Paint::FillStyle);
  for (size_t i = 0; i < count; ++i) {
    drawRect(Rect{points[i].x - h, points[i].y - h, points[i].x + h, points[i].y + h}, fill);
  }
}

// ---- bitmaps -----------------------------------------------------------------------------------

void Canvas::drawBitmap(const Bitmap& bitmap, float x, float y, const Paint* paint) {
  drawBitmapRect(bitmap, nullptr, Rect{x, y, x + float(bitmap.width()), y + float(bitmap.height())}, paint);
}

void Canvas::drawBitmapRect(const Bitmap& bitmap, const IRect* srcRect, const Rect& dstRect, const Paint* paint) {
  State* st = top();
  if (st == nullptr || bitmap_ == nullptr || bitmap_->drawsNothing() || bitmap.drawsNothing()) return;
  if (dstRect.isEmpty() || st->clip.isEmpty() || !dstRect.isFinite() || !st->matrix.isFinite()) return;
  IRect src = srcRect != nullptr ? *srcRect : IRect{0, 0, bitmap.width(), bitmap.height()};
  if (src.isEmpty()) return;
  Rect dst = dstRect;
  IRect cut = src;
  if (!cut.intersect(IRect{0, 0, bitmap.width(), bitmap.height()})) return;
  if (cut.left != src.left || cut.top != src.top || cut.right != src.right || cut.bottom != src.bottom) {
    // The destination shrinks with the source (in doubles: the source may span the integers).
    double sx = double(dst.width()) / (double(src.right) - src.left);
    double sy = double(dst.height()) / (double(src.bottom) - src.top);
    dst = Rect{float(dst.left + (double(cut.left) - src.left) * sx), float(dst.top + (double(cut.top) - src.top) * sy),
               float(dst.right - (double(src.right) - cut.right) * sx),
               float(dst.bottom - (double(src.bottom) - cut.bottom) * sy)};
    src = cut;
  }
  // Source pixels → device: ctm · place the source rectangle onto dst.
  Matrix m = st->matrix;
  m.preConcat(Matrix::Translate(dst.left, dst.top));
  m.preConcat(Matrix::Scale(dst.width() / float(src.width()), dst.height() / float(src.height())));
  m.preConcat(Matrix::Translate(-float(src.left), -float(src.top)));
  Matrix inv;
  if (!m.isFinite() || !m.invert(&inv) || !inv.isFinite()) return;
  Rect devBounds = m.mapRect(Rect{float(src.left), float(src.top), float(src.right), float(src.bottom)});
  if (!devBounds.isFinite()) return;
  IRect area{FloorToInt(devBounds.left), FloorToInt(devBounds.top), CeilToInt(devBounds.right),
             CeilToInt(devBounds.bottom)};
  if (!area.intersect(st->clip)) return;
  uint32_t alpha = paint != nullptr ? paint->getAlpha() : 255;
  ColorFilter* filter = paint != nullptr ? paint->getColorFilter() : nullptr;
  if (alpha == 0 && filter == nullptr) return;
  if (const DrawObserver* o = GetDrawObserver()) {
    o->bitmap(o->context, bitmap, src, bitmap_->getPixels(), devBounds, area, alpha);
  }
  const uint8_t* clipMask = st->mask;
  int32_t dw = bitmap_->width();
  bool plain = alpha == 255 && filter == nullptr;

  // Whole-pixel translation at scale 1: rows straight across.
  if (m.isTranslate() && m.transX == Floor(m.transX) && m.transY == Floor(m.transY)) {
    int32_t ox = int32_t(m.transX), oy = int32_t(m.transY);
    IRect a = area;
    if (!a.intersect(IRect{src.left + ox, src.top + oy, src.right + ox, src.bottom + oy})) return;
    // Whole rows of two bitmaps of one width, opaque: one copy of the block.
    if (plain && clipMask == nullptr && bitmap.isOpaque() && a.left == 0 && a.right == dw && bitmap.width() == dw &&
        ox == 0 && bitmap.rowBytes() == size_t(dw) * 4 && bitmap_->rowBytes() == size_t(dw) * 4) {
      std::memcpy(bitmap_->getAddr32(0, a.top), bitmap.getAddr32(0, a.top - oy), size_t(dw) * 4 * size_t(a.height()));
      return;
    }
    for (int32_t y = a.top; y < a.bottom; ++y) {
      const uint32_t* s = bitmap.getAddr32(a.left - ox, y - oy);
      uint32_t* d = bitmap_->getAddr32(a.left, y);
      const uint8_t* mk = clipMask != nullptr ? clipMask + size_t(y) * size_t(dw) + a.left : nullptr;
      int32_t n = a.width();
      if (plain && mk == nullptr && bitmap.isOpaque()) {
        std::memcpy(d, s, size_t(n) * 4);
        continue;
      }
      if (plain && mk == nullptr) {
        SrcOverRow(d, s, n);
        continue;
      }
      for (int32_t i = 0; i < n; ++i) {
        if (mk != nullptr && mk[i] == 0) continue;
        uint32_t p = s[i];
        if (!plain) {
          p = ScalePixel(p, alpha);
          if (filter != nullptr) p = filter->filter(p);
        }
        uint32_t pa = p >> 24;
        if (pa == 255)
          d[i] = p;
        else if (p != 0)
          d[i] = SrcOver(p, d[i]);
      }
    }
    return;
  }

  // Any other matrix: each device pixel centre mapped back to its nearest source pixel.
  for (int32_t y = area.top; y < area.bottom; ++y) {
    uint32_t* d = bitmap_->getAddr32(0, y);
    const uint8_t* mk = clipMask != nullptr ? clipMask + size_t(y) * size_t(dw) : nullptr;
    double cy = y + 0.5;
    for (int32_t x = area.left; x < area.right; ++x) {
      if (mk != nullptr && mk[x] == 0) continue;
      double cx = x + 0.5;
      double u = inv.scaleX * cx + inv.skewX * cy + inv.transX;
      double v = inv.skewY * cx + inv.scaleY * cy + inv.transY;
      if (u < src.left || v < src.top || u >= src.right || v >= src.bottom) continue;
      int32_t sx = FloorToInt(u), sy = FloorToInt(v);
      if (sx >= src.right) sx = src.right - 1;
      if (sy >= src.bottom) sy = src.bottom - 1;
      uint32_t p = *bitmap.getAddr32(sx, sy);
      if (!plain) {
        p = ScalePixel(p, alpha);
        if (filter != nullptr) p = filter->filter(p);
      }
      d[x] = SrcOver(p, d[x]);
    }
  }
}

// ---- text --------------------------------------------------------------------------------------

namespace {

// The room a blur mask of a run needs: the run and a text size around it, in device space.
Rect TextMaskBounds(const Matrix& m, const void* text, size_t byteLength, float x, float y, const Paint& paint) {
  float width = paint.measureText(text, byteLength);
  float ts = paint.getTextSize();
  return m.mapRect(Rect{x - ts, y - 2 * ts, x + width + ts, y + ts});
}

// The run's glyphs as coverage into the sink, each origin rounded to a whole device pixel; false
// when the face cannot take the size (nothing more of any run can be drawn).
bool ProduceGlyphs(Typeface* face, const Matrix& m, int32_t size, bool aa, bool useCache, const void* text,
                   size_t byteLength, float x, float y, const Paint& paint, const IRect& clip, SpanSink* sink) {
  TextReader reader(text, byteLength, paint.getTextEncoding() == Paint::Utf16Encoding);
  double penX = x;
  uint32_t cp;
  while (reader.next(&cp)) {
    if (useCache) {
      const CachedGlyph* g = FindGlyph(face, size, cp, aa);
      if (g == nullptr) continue;
      int32_t ox = RoundToInt(ClampToDevice(penX + m.transX)), oy = RoundToInt(ClampToDevice(double(y) + m.transY));
      const GlyphMetrics& gm = g->metrics;
      for (int32_t r = 0; r < gm.height; ++r) {
        int32_t dy = oy + gm.top + r;
        if (dy < clip.top || dy >= clip.bottom) continue;
        sink->row(dy, ox + gm.left, gm.width, g->image + size_t(r) * size_t(gm.width));
      }
      penX += double(gm.advanceX) / 65536;
      continue;
    }
    // Under rotation or scale: the glyph's outline through the matrix, origin rounded in device.
    if (!face->selectSize(size)) return false;
    FT_Face ft = static_cast<FT_Face>(face->face());
    if (FT_Load_Glyph(ft, FT_Get_Char_Index(ft, cp),
                      FT_LOAD_FORCE_AUTOHINT | FT_LOAD_TARGET_NORMAL | FT_LOAD_NO_BITMAP) != 0 ||
        ft->glyph->format != FT_GLYPH_FORMAT_OUTLINE) {
      continue;
    }
    FT_Outline& o = ft->glyph->outline;
    Point origin = m.mapPoint(float(penX), y);
    double ox = Round(ClampToDevice(origin.x)), oy = Round(ClampToDevice(origin.y));
    for (short i = 0; i < o.n_points; ++i) {
      double gx = double(o.points[i].x) / 64, gy = -double(o.points[i].y) / 64;
      double dx = m.scaleX * gx + m.skewX * gy + ox;
      double dy = m.skewY * gx + m.scaleY * gy + oy;
      o.points[i].x = FT_Pos(Outline::ToFixed(dx));
      o.points[i].y = FT_Pos(Outline::ToFixed(dy));
    }
    // The y flip turned the contours around; the non-zero rule does not care.
    ThresholdSink threshold(sink);
    RenderOutline(&o, clip, aa ? sink : &threshold);
    penX += double(ft->glyph->advance.x) / 64;
  }
  return true;
}

}  // namespace

void Canvas::drawText(const void* text, size_t byteLength, float x, float y, const Paint& paint) {
  State* s = top();
  if (s == nullptr || bitmap_ == nullptr || bitmap_->drawsNothing() || s->clip.isEmpty() || byteLength == 0) return;
  if (!IsFinite(x) || !IsFinite(y) || !s->matrix.isFinite()) return;
  TypefaceRef tf(paint.getTypeface());
  if (tf.get() == nullptr) return;
  const Matrix& m = s->matrix;
  int32_t size = TextSizeTo26Dot6(paint.getTextSize());
  bool aa = paint.isAntiAlias();
  bool useCache = m.isTranslate();
  // A blurred text (a shadow) is no text a reader sees.
  const DrawObserver* o = GetDrawObserver();
  if (o != nullptr && paint.getMaskFilter() == nullptr) {
    FontMetrics fm;
    paint.getFontMetrics(&fm);
    Rect run = m.mapRect(Rect{x, y + fm.ascent, x + paint.measureText(text, byteLength), y + fm.descent});
    o->text(o->context, bitmap_->getPixels(),
            IRect{FloorToInt(run.left), FloorToInt(run.top), CeilToInt(run.right), CeilToInt(run.bottom)}, text,
            byteLength, paint.getTextEncoding() == Paint::Utf16Encoding);
  }
  // Bounds for a blur mask (only then measured): the run and a text size of room around it.
  Rect bounds{0, 0, 0, 0};
  if (paint.getMaskFilter() != nullptr) bounds = TextMaskBounds(m, text, byteLength, x, y, paint);
  DrawCoverage(bitmap_, s->clip, s->mask, m, paint, bounds, [&](const IRect& clip, SpanSink* sink) {
    ProduceGlyphs(tf.get(), m, size, aa, useCache, text, byteLength, x, y, paint, clip, sink);
  });
}

void Canvas::drawTextPieces(const TextPiece* pieces, size_t count, const Paint& paint) {
  if (pieces == nullptr || count == 0) return;
  if (paint.getMaskFilter() == nullptr) {
    for (size_t i = 0; i < count; ++i) drawText(pieces[i].text, pieces[i].byteLength, pieces[i].x, pieces[i].y, paint);
    return;
  }
  State* s = top();
  if (s == nullptr || bitmap_ == nullptr || bitmap_->drawsNothing() || s->clip.isEmpty() || !s->matrix.isFinite())
    return;
  TypefaceRef tf(paint.getTypeface());
  if (tf.get() == nullptr) return;
  const Matrix& m = s->matrix;
  auto drawn = [](const TextPiece& p) { return p.byteLength != 0 && IsFinite(p.x) && IsFinite(p.y); };
  // One mask over every piece's bounds.
  Rect bounds{0, 0, 0, 0};
  bool any = false;
  for (size_t i = 0; i < count; ++i) {
    if (!drawn(pieces[i])) continue;
    Rect r = TextMaskBounds(m, pieces[i].text, pieces[i].byteLength, pieces[i].x, pieces[i].y, paint);
    if (!any) {
      bounds = r;
      any = true;
      continue;
    }
    bounds = Rect{r.left < bounds.left ? r.left : bounds.left, r.top < bounds.top ? r.top : bounds.top,
                  r.right > bounds.right ? r.right : bounds.right, r.bottom > bounds.bottom ? r.bottom : bounds.bottom};
  }
  if (!any) return;
  int32_t size = TextSizeTo26Dot6(paint.getTextSize());
  bool aa = paint.isAntiAlias(), useCache = m.isTranslate();
  DrawCoverage(bitmap_, s->clip, s->mask, m, paint, bounds, [&](const IRect& clip, SpanSink* sink) {
    for (size_t i = 0; i < count; ++i) {
      const TextPiece& p = pieces[i];
      if (drawn(p) &&
          !ProduceGlyphs(tf.get(), m, size, aa, useCache, p.text, p.byteLength, p.x, p.y, paint, clip, sink))
        return;
    }
  });
}

}  // namespace gfx
