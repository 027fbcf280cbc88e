// Shaders: the colour of a fill per device pixel.
#pragma once

#include "gfx/Types.h"

namespace gfx {

class Shader : public RefCounted {
 public:
  // Premultiplied colours of count pixels starting at device pixel (x, y) under the inverse of the
  // canvas matrix set by setContext.
  virtual void shadeSpan(int32_t x, int32_t y, PMColor* out, int32_t count) const = 0;
  // Called before a draw with the canvas's total matrix; false when the matrix cannot be inverted.
  bool setContext(const Matrix& ctm);

 protected:
  Matrix inverse_ = Matrix::Identity();
};

class GradientShader {
 public:
  // Two-colour radial gradient from colors[0] at the centre to colors[1] at the radius, clamped
  // beyond it; interpolated unpremultiplied, then premultiplied. Null when radius <= 0.
  static Shader* MakeRadial(Point center, float radius, const Color colors[2]);
};

}  // namespace gfx
