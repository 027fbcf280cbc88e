/*
 * Stores a path as two growing arrays, one of verbs and one of the points they use: one for a move
 * or line, two for a quad, three for a cubic, none for a close. The drawing calls append through
 * push, which makes room with reserve first. A failed allocation marks the path failed, and later
 * appends are then dropped until reset.
 */
#include "gfx/Path.h"

#include <cstring>

#include "gfx/Math.h"

namespace gfx {

Path::~Path() { reset(); }

// The in-class initialisers have already set null arrays and zero counts, which the reset inside
// the assignment relies on.
Path::Path(const Path& other) { *this = other; }

Path& Path::operator=(const Path& other) {
  if (this == &other) return *this;
  reset();
  // Copied before reserve, which then refuses at once: the copy of a failed path is empty and
  // failed too.
  failed_ = other.failed_;
  if (reserve(other.verbCount_, other.pointCount_)) {
    // The zero tests keep null array pointers away from memcpy, which does not allow them even for
    // zero bytes.
    if (other.verbCount_ != 0) std::memcpy(verbs_, other.verbs_, size_t(other.verbCount_) * sizeof(Verb));
    if (other.pointCount_ != 0) std::memcpy(points_, other.points_, size_t(other.pointCount_) * sizeof(Point));
    verbCount_ = other.verbCount_;
    pointCount_ = other.pointCount_;
  }
  return *this;
}

void Path::reset() {
  Release(verbs_);
  Release(points_);
  verbs_ = nullptr;
  points_ = nullptr;
  verbCount_ = pointCount_ = verbCapacity_ = pointCapacity_ = 0;
  failed_ = false;
}

// Takes total counts, not increments. Capacity doubles when that is more than enough, else it is
// the need plus some slack: for verbs, 1 gives 9 and 10 then gives 18. On failure the counts stay
// as they were.
bool Path::reserve(int32_t verbs, int32_t points) {
  if (failed_) return false;
  if (verbs > verbCapacity_) {
    int32_t cap = verbCapacity_ * 2 > verbs ? verbCapacity_ * 2 : verbs + 8;
    void* p = Reallocate(verbs_, size_t(cap) * sizeof(Verb));
    if (p == nullptr) return failed_ = true, false;
    verbs_ = static_cast<Verb*>(p);
    verbCapacity_ = cap;
  }
  if (points > pointCapacity_) {
    int32_t cap = pointCapacity_ * 2 > points ? pointCapacity_ * 2 : points + 16;
    void* p = Reallocate(points_, size_t(cap) * sizeof(Point));
    if (p == nullptr) return failed_ = true, false;
    points_ = static_cast<Point*>(p);
    pointCapacity_ = cap;
  }
  return true;
}

void Path::push(Verb v, const Point* pts, int32_t count) {
  // A segment without a contour starts one at the origin.
  if (v != MoveVerb && v != CloseVerb && (verbCount_ == 0 || verbs_[verbCount_ - 1] == CloseVerb)) {
    // The implicit start is the last stored point, and (0, 0) only while there are none. It is a
    // copy because the nested push may move the array.
    Point start = pointCount_ != 0 ? points_[pointCount_ - 1] : Point{0, 0};
    push(MoveVerb, &start, 1);
  }
  // Room for both arrays comes before either write, so a verb is never stored without its points.
  if (!reserve(verbCount_ + 1, pointCount_ + count)) return;
  verbs_[verbCount_++] = v;
  for (int32_t i = 0; i < count; ++i) points_[pointCount_++] = pts[i];
}

void Path::moveTo(float x, float y) {
  Point p{x, y};
  // A move right after a move replaces it.
  if (verbCount_ != 0 && verbs_[verbCount_ - 1] == MoveVerb) {
    // A move stores exactly one point, so the last point is the one that belongs to it.
    points_[pointCount_ - 1] = p;
    return;
  }
  push(MoveVerb, &p, 1);
}

void Path::lineTo(float x, float y) {
  Point p{x, y};
  push(LineVerb, &p, 1);
}

void Path::quadTo(float x1, float y1, float x2, float y2) {
  Point p[2] = {{x1, y1}, {x2, y2}};
  push(QuadVerb, p, 2);
}

void Path::cubicTo(float x1, float y1, float x2, float y2, float x3, float y3) {
  Point p[3] = {{x1, y1}, {x2, y2}, {x3, y3}};
  push(CubicVerb, p, 3);
}

// Does nothing on an empty path or right after another close.
void Path::close() {
  if (verbCount_ != 0 && verbs_[verbCount_ - 1] != CloseVerb) push(CloseVerb, nullptr, 0);
}

void Path::addRect(const Rect& r) {
  moveTo(r.left, r.top);
  lineTo(r.right, r.top);
  lineTo(r.right, r.bottom);
  lineTo(r.left, r.bottom);
  close();
}

void Path::addRoundRect(const Rect& r, float rx, float ry) {
  float w = r.width();
  float h = r.height();
  // Radii stop at half the side: 15 by 15 on a 100 by 20 rectangle becomes 15 by 10. A radius or
  // side of zero or less ends in a plain rectangle.
  if (rx > w / 2) rx = w / 2;
  if (ry > h / 2) ry = h / 2;
  if (rx <= 0 || ry <= 0) {
    addRect(r);
    return;
  }
  // Quarter ellipses as cubics with the usual control distance 0.5523.
  const float k = 0.552284749831f;
  float kx = rx * k;
  float ky = ry * k;
  float l = r.left, t = r.top, rr = r.right, b = r.bottom;
  moveTo(l + rx, t);
  lineTo(rr - rx, t);
  // With rx 10, kx is about 5.52, so the first control point lies 4.48 left of the right edge.
  cubicTo(rr - rx + kx, t, rr, t + ry - ky, rr, t + ry);
  lineTo(rr, b - ry);
  cubicTo(rr, b - ry + ky, rr - rx + kx, b, rr - rx, b);
  lineTo(l + rx, b);
  cubicTo(l + rx - kx, b, l, b - ry + ky, l, b - ry);
  lineTo(l, t + ry);
  cubicTo(l, t + ry - ky, l + rx - kx, t, l + rx, t);
  close();
}

bool Path::isFinite() const {
  for (int32_t i = 0; i < pointCount_; ++i) {
    if (!IsFinite(points_[i].x) || !IsFinite(points_[i].y)) return false;
  }
  return true;
}

// Control points count too, so the box can exceed the curve: a quad (0, 0), (5, 10), (10, 0) gives
// bottom 10 though the curve only reaches 5.
Rect Path::getBounds() const {
  if (pointCount_ == 0) return Rect{0, 0, 0, 0};
  // Starting from the first point rather than zeros keeps the origin out of the box.
  Rect b{points_[0].x, points_[0].y, points_[0].x, points_[0].y};
  for (int32_t i = 1; i < pointCount_; ++i) {
    const Point& p = points_[i];
    if (p.x < b.left) b.left = p.x;
    if (p.x > b.right) b.right = p.x;
    if (p.y < b.top) b.top = p.y;
    if (p.y > b.bottom) b.bottom = p.y;
  }
  return b;
}

}  // namespace gfx
