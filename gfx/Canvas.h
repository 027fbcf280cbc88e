// Drawing into a bitmap through a matrix and a clip, src-over on premultiplied pixels.
#pragma once

#include "gfx/Bitmap.h"
#include "gfx/Paint.h"
#include "gfx/Path.h"

namespace gfx {

enum class ClipOp { Intersect };

class Canvas : public Object {
 public:
  enum PointMode {
    PointsMode,   // each point a dot
    LinesMode,    // pairs of points, a segment each
    PolygonMode,  // an open polyline through all points
  };

  Canvas() = default;
  // Bound to the bitmap, which must outlive the canvas.
  explicit Canvas(Bitmap* bitmap);
  ~Canvas();
  Canvas(const Canvas&) = delete;
  Canvas& operator=(const Canvas&) = delete;

  // Binds to a bitmap: identity matrix, the clip is the whole bitmap, the save stack is emptied.
  void setBitmapDevice(Bitmap* bitmap);
  Bitmap* getDevice() const { return bitmap_; }

  // Matrix and clip.
  int32_t save();
  void restore();
  int32_t getSaveCount() const { return saveCount_; }
  void restoreToCount(int32_t count);
  void translate(float dx, float dy);
  void scale(float sx, float sy);
  // Clockwise on screen (y down), accumulating; about (px, py) in current coordinates.
  void rotate(float degrees);
  void rotate(float degrees, float px, float py);
  void concat(const Matrix& m);
  void setMatrix(const Matrix& m);
  void resetMatrix();
  const Matrix& getTotalMatrix() const;
  // Not anti-aliased; through the matrix (a rotated rectangle becomes a device mask). False when
  // the clip became empty.
  bool clipRect(const Rect& r, ClipOp op = ClipOp::Intersect);
  bool clipPath(const Path& path, ClipOp op = ClipOp::Intersect);
  // The clip's device bounds.
  IRect getDeviceClipBounds() const;
  // The clip is its device bounds (no mask from a turned rectangle or a path).
  bool isClipRect() const;

  // Shapes.
  void drawPaint(const Paint& paint);
  void drawColor(Color c);
  void drawRect(const Rect& r, const Paint& paint);
  void drawRoundRect(const Rect& r, float rx, float ry, const Paint& paint);
  void drawPath(const Path& path, const Paint& paint);
  // Always stroked, butt caps.
  void drawLine(float x0, float y0, float x1, float y1, const Paint& paint);
  void drawPoints(PointMode mode, size_t count, const Point points[], const Paint& paint);

  // Bitmaps, nearest-neighbour. The paint's alpha multiplies the bitmap, its RGB is ignored, its
  // colour filter applies. A source rectangle reaching outside the bitmap is cut down and the
  // destination shrunk in proportion; null means the whole bitmap.
  void drawBitmap(const Bitmap& bitmap, float x, float y, const Paint* paint = nullptr);
  void drawBitmapRect(const Bitmap& bitmap, const IRect* src, const Rect& dst, const Paint* paint = nullptr);

  // Text in the paint's encoding with its left baseline point at (x, y); each glyph origin is
  // rounded to a whole device pixel.
  void drawText(const void* text, size_t byteLength, float x, float y, const Paint& paint);
  // Pieces of text drawn as one: with a mask filter, one mask of all their glyphs is filtered (a
  // shadow of the whole text, not of each piece); without, each piece as drawText draws it.
  struct TextPiece {
    const void* text;
    size_t byteLength;
    float x, y;
  };
  void drawTextPieces(const TextPiece* pieces, size_t count, const Paint& paint);

 private:
  struct State;
  State* top() const;
  bool pushState();
  void freeStates();

  Bitmap* bitmap_ = nullptr;
  State* states_ = nullptr;
  int32_t stateCapacity_ = 0;
  int32_t saveCount_ = 0;
};

}  // namespace gfx
