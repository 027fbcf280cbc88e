// A path of straight contours.
#pragma once

#include "gfx/Types.h"

namespace gfx {

class Path : public Object {
 public:
  enum Verb : uint8_t { MoveVerb, LineVerb, QuadVerb, CubicVerb, CloseVerb };

  Path() = default;
  ~Path();
  Path(const Path& other);
  Path& operator=(const Path& other);

  void moveTo(float x, float y);
  void lineTo(float x, float y);
  void quadTo(float x1, float y1, float x2, float y2);
  void cubicTo(float x1, float y1, float x2, float y2, float x3, float y3);
  void close();
  void addRect(const Rect& r);
  void addRoundRect(const Rect& r, float rx, float ry);
  void reset();

  bool isEmpty() const { return verbCount_ == 0; }
  int32_t countVerbs() const { return verbCount_; }
  int32_t countPoints() const { return pointCount_; }
  const Verb* verbs() const { return verbs_; }
  const Point* points() const { return points_; }
  Rect getBounds() const;
  // False after an allocation failed; such a path draws nothing.
  bool isValid() const { return !failed_; }
  // No coordinate NaN or infinite; a path that is not draws nothing.
  bool isFinite() const;

 private:
  bool reserve(int32_t verbs, int32_t points);
  void push(Verb v, const Point* pts, int32_t count);

  Verb* verbs_ = nullptr;
  Point* points_ = nullptr;
  int32_t verbCount_ = 0;
  int32_t pointCount_ = 0;
  int32_t verbCapacity_ = 0;
  int32_t pointCapacity_ = 0;
  bool failed_ = false;
};

}  // namespace gfx
