/*
 * Implements the out-of-line parts of the kit's basic values: premultiplying a colour, the
 * allocation hooks behind Object, and rectangle and matrix arithmetic. Apart from the heap nothing
 * here holds state, so the calls need no set order. The rectangle and matrix operations that can
 * fail compute into locals and write their result last, which leaves the target unchanged on
 * failure.
 */
#include "gfx/Types.h"

#include <cstdlib>

#include "gfx/Math.h"

#include "gfx/Pixels.h"

namespace gfx {

PMColor PremultiplyColor(Color c) {
  uint32_t a = ColorGetA(c);
  if (a == 255) return c;
  // For example 0x80FF0000 becomes 0x80800000: red is 255 * 128 / 255 = 128.
  return (a << 24) | (Mul255(ColorGetR(c), a) << 16) | (Mul255(ColorGetG(c), a) << 8) | Mul255(ColorGetB(c), a);
}

void* Allocate(size_t size) { return calloc(1, size == 0 ? 1 : size); }
// Size 0 asks for one byte, since realloc with 0 may free the block. Unlike Allocate, added bytes
// are not zeroed; on failure p stays valid and still belongs to the caller.
void* Reallocate(void* p, size_t size) { return realloc(p, size == 0 ? 1 : size); }
void Release(void* p) { free(p); }

void* Object::operator new(size_t size) noexcept { return Allocate(size); }
void Object::operator delete(void* p) { Release(p); }

bool Rect::intersect(const Rect& r) {
  float l = left > r.left ? left : r.left;
  float t = top > r.top ? top : r.top;
  float rr = right < r.right ? right : r.right;
  float b = bottom < r.bottom ? bottom : r.bottom;
  // Written as a negation so that a NaN edge left in the overlap also counts as empty.
  if (!(l < rr && t < b)) return false;
  *this = Rect{l, t, rr, b};
  return true;
}

bool Rect::Intersects(const Rect& a, const Rect& b) {
  Rect c = a;
  // The isEmpty tests also catch NaN in a, whose edges intersect would silently replace with b's.
  return !a.isEmpty() && !b.isEmpty() && c.intersect(b);
}

void Rect::join(const Rect& r) {
  if (r.isEmpty()) return;
  if (isEmpty()) {
    *this = r;
    return;
  }
  if (r.left < left) left = r.left;
  if (r.top < top) top = r.top;
  if (r.right > right) right = r.right;
  if (r.bottom > bottom) bottom = r.bottom;
}

bool Rect::isFinite() const { return IsFinite(left) && IsFinite(top) && IsFinite(right) && IsFinite(bottom); }

bool IRect::intersect(const IRect& r) {
  int32_t l = left > r.left ? left : r.left;
  int32_t t = top > r.top ? top : r.top;
  int32_t rr = right < r.right ? right : r.right;
  int32_t b = bottom < r.bottom ? bottom : r.bottom;
  if (!(l < rr && t < b)) return false;
  *this = IRect{l, t, rr, b};
  return true;
}

Matrix Matrix::RotateDeg(float deg, float px, float py) {
  // Quarter turns exactly, so that rotated rectangles stay on whole pixels.
  double rad = double(deg) * 3.14159265358979323846 / 180.0;
  double s = Sin(rad);
  double c = Cos(rad);
  // Fraction of a quarter turn: 0 for any multiple of 90, negative ones included.
  double q = double(deg) / 90.0 - Floor(double(deg) / 90.0);
  if (q == 0) {
    s = Round(s);
    c = Round(c);
  }
  // y points down, so a positive angle turns clockwise on screen.
  Matrix m{float(c), float(-s), 0, float(s), float(c), 0};
  // Chosen so that (px, py) maps to itself: 90 degrees about (10, 20) gives transX 30 and transY
  // 10.
  m.transX = px - m.scaleX * px - m.skewX * py;
  m.transY = py - m.skewY * px - m.scaleY * py;
  return m;
}

void Matrix::preConcat(const Matrix& m) {
  // A temporary, because later elements still read the old ones, and m may be this matrix.
  Matrix r;
  r.scaleX = scaleX * m.scaleX + skewX * m.skewY;
  r.skewX = scaleX * m.skewX + skewX * m.scaleY;
  r.transX = scaleX * m.transX + skewX * m.transY + transX;
  r.skewY = skewY * m.scaleX + scaleY * m.skewY;
  r.scaleY = skewY * m.skewX + scaleY * m.scaleY;
  r.transY = skewY * m.transX + scaleY * m.transY + transY;
  *this = r;
}

Point Matrix::mapPoint(float x, float y) const {
  return Point{scaleX * x + skewX * y + transX, skewY * x + scaleY * y + transY};
}

Rect Matrix::mapRect(const Rect& r) const {
  Point p[4] = {mapPoint(r.left, r.top), mapPoint(r.right, r.top), mapPoint(r.right, r.bottom),
                mapPoint(r.left, r.bottom)};
  // Rotation or negative scale can reorder the corners, so the bounds grow from the first.
  Rect out{p[0].x, p[0].y, p[0].x, p[0].y};
  for (const Point& q : p) {
    if (q.x < out.left) out.left = q.x;
    if (q.x > out.right) out.right = q.x;
    if (q.y < out.top) out.top = q.y;
    if (q.y > out.bottom) out.bottom = q.y;
  }
  return out;
}

bool Matrix::invert(Matrix* out) const {
  double det = double(scaleX) * scaleY - double(skewX) * skewY;
  // Refuses a zero, NaN (det != det) or infinite (det - det is NaN) determinant.
  if (det == 0 || det != det || det - det != 0) return false;
  double inv = 1.0 / det;
  Matrix r;
  r.scaleX = float(scaleY * inv);
  r.skewX = float(-skewX * inv);
  r.skewY = float(-skewY * inv);
  r.scaleY = float(scaleX * inv);
  // The inverse linear part applied to the negated translation: scale 2 with transX 10 gives -5.
  r.transX = float((double(skewX) * transY - double(scaleY) * transX) * inv);
  r.transY = float((double(skewY) * transX - double(scaleX) * transY) * inv);
  *out = r;
  return true;
}

bool Matrix::isIdentity() const { return isTranslate() && transX == 0 && transY == 0; }

bool Matrix::isFinite() const {
  return IsFinite(scaleX) && IsFinite(skewX) && IsFinite(transX) && IsFinite(skewY) && IsFinite(scaleY) &&
         IsFinite(transY);
}

bool Matrix::rectStaysRect() const { return (skewX == 0 && skewY == 0) || (scaleX == 0 && scaleY == 0); }

}  // namespace gfx
