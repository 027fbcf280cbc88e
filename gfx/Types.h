// Basic values of the graphics kit: colours, points, rectangles, the 2-D matrix and the kit's
// allocation base. Pixels are 32-bit premultiplied ARGB in a native uint32 (0xAARRGGBB), which is
// B, G, R, A in memory on a little-endian machine: the frame buffer's byte order.
#pragma once

#include <cstddef>
#include <cstdint>

namespace gfx {

// A colour as callers give it: 0xAARRGGBB, not premultiplied.
using Color = uint32_t;
// A pixel as the kit stores it: 0xAARRGGBB, premultiplied.
using PMColor = uint32_t;

constexpr Color ColorSetARGB(uint32_t a, uint32_t r, uint32_t g, uint32_t b) {
  return (a << 24) | (r << 16) | (g << 8) | b;
}
constexpr uint32_t ColorGetA(Color c) { return c >> 24; }
constexpr uint32_t ColorGetR(Color c) { return (c >> 16) & 0xFF; }
constexpr uint32_t ColorGetG(Color c) { return (c >> 8) & 0xFF; }
constexpr uint32_t ColorGetB(Color c) { return c & 0xFF; }

constexpr Color ColorTransparent = 0x00000000;
constexpr Color ColorBlack = 0xFF000000;
constexpr Color ColorWhite = 0xFFFFFFFF;

// Each channel times alpha / 255, rounded.
PMColor PremultiplyColor(Color c);

// Every kit object allocates through these (the C library's calloc/free), never through the global
// operators, which in the hosted process belong to the tests and the platform.
class Object {
 public:
  // Null on failure (no exceptions): callers test the result.
  static void* operator new(size_t size) noexcept;
  static void operator delete(void* p);
  static void* operator new(size_t, void* where) noexcept { return where; }
  static void operator delete(void*, void*) {}
};

void* Allocate(size_t size);  // zero-filled; null on failure
void* Reallocate(void* p, size_t size);
void Release(void* p);

struct Point {
  float x;
  float y;
};

// {left, top, right, bottom}; empty when left >= right or top >= bottom.
struct Rect {
  float left;
  float top;
  float right;
  float bottom;

  static constexpr Rect MakeLTRB(float l, float t, float r, float b) { return Rect{l, t, r, b}; }
  static constexpr Rect MakeXYWH(float x, float y, float w, float h) { return Rect{x, y, x + w, y + h}; }
  static constexpr Rect MakeWH(float w, float h) { return Rect{0, 0, w, h}; }
  bool isEmpty() const { return !(left < right && top < bottom); }
  float width() const { return right - left; }
  float height() const { return bottom - top; }
  // This rectangle becomes its overlap with r; false (and unchanged) when the overlap is empty.
  bool intersect(const Rect& r);
  // Non-empty overlap; touching edges do not count.
  static bool Intersects(const Rect& a, const Rect& b);
  // Union; an empty r changes nothing, an empty this takes r.
  void join(const Rect& r);
  void offset(float dx, float dy) {
    left += dx;
    top += dy;
    right += dx;
    bottom += dy;
  }
  void outset(float dx, float dy) {
    left -= dx;
    top -= dy;
    right += dx;
    bottom += dy;
  }
  bool contains(float x, float y) const { return x >= left && x < right && y >= top && y < bottom; }
  // No edge NaN or infinite.
  bool isFinite() const;
};

// Integer rectangle in a bitmap's own pixels, same conventions.
struct IRect {
  int32_t left;
  int32_t top;
  int32_t right;
  int32_t bottom;

  static constexpr IRect MakeLTRB(int32_t l, int32_t t, int32_t r, int32_t b) { return IRect{l, t, r, b}; }
  static constexpr IRect MakeXYWH(int32_t x, int32_t y, int32_t w, int32_t h) { return IRect{x, y, x + w, y + h}; }
  static constexpr IRect MakeWH(int32_t w, int32_t h) { return IRect{0, 0, w, h}; }
  bool isEmpty() const { return !(left < right && top < bottom); }
  // Saturated at the ends of int32 (edges far apart on both sides of 0).
  int32_t width() const { return Span(left, right); }
  int32_t height() const { return Span(top, bottom); }
  bool intersect(const IRect& r);

 private:
  static int32_t Span(int32_t from, int32_t to) {
    int64_t d = int64_t(to) - from;
    return d < INT32_MIN ? INT32_MIN : d > INT32_MAX ? INT32_MAX : int32_t(d);
  }
};

// Affine map: x' = scaleX·x + skewX·y + transX, y' = skewY·x + scaleY·y + transY (y grows downwards).
struct Matrix {
  float scaleX;
  float skewX;
  float transX;
  float skewY;
  float scaleY;
  float transY;

  static constexpr Matrix Identity() { return Matrix{1, 0, 0, 0, 1, 0}; }
  static constexpr Matrix Translate(float dx, float dy) { return Matrix{1, 0, dx, 0, 1, dy}; }
  static constexpr Matrix Scale(float sx, float sy) { return Matrix{sx, 0, 0, 0, sy, 0}; }
  // Clockwise on screen by deg degrees about (px, py).
  static Matrix RotateDeg(float deg, float px = 0, float py = 0);
  // this = this · m (m applies first).
  void preConcat(const Matrix& m);
  Point mapPoint(float x, float y) const;
  // Bounds of the mapped corners.
  Rect mapRect(const Rect& r) const;
  bool invert(Matrix* out) const;
  bool isIdentity() const;
  bool isTranslate() const { return scaleX == 1 && skewX == 0 && skewY == 0 && scaleY == 1; }
  // Axis-aligned rectangles map to axis-aligned rectangles (scale and translate only, or quarter turns).
  bool rectStaysRect() const;
  // No element NaN or infinite.
  bool isFinite() const;
};

// Intrusive reference count; an object starts with one reference, owned by its creator.
class RefCounted : public Object {
 public:
  RefCounted() = default;
  RefCounted(const RefCounted&) = delete;
  RefCounted& operator=(const RefCounted&) = delete;
  void ref() { ++refCount_; }
  void unref() {
    if (--refCount_ == 0) delete this;
  }
  int32_t getRefCount() const { return refCount_; }

 protected:
  virtual ~RefCounted() = default;

 private:
  int32_t refCount_ = 1;
};

template <typename T>
inline T* SafeRef(T* p) {
  if (p != nullptr) p->ref();
  return p;
}
template <typename T>
inline void SafeUnref(T* p) {
  if (p != nullptr) p->unref();
}

}  // namespace gfx
