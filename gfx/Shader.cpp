/*
 * Colours device pixels with a radial gradient. setContext must store the inverse matrix before
 * shadeSpan, which maps pixels back into the gradient's space, turns the distance from the centre
 * into t and blends the two colours by it.
 */
#include "gfx/Shader.h"

#include "gfx/Math.h"

namespace gfx {

bool Shader::setContext(const Matrix& ctm) { return ctm.invert(&inverse_); }

namespace {

class RadialGradient : public Shader {
 public:
  RadialGradient(Point c, float r, Color c0, Color c1) : center_(c), radius_(r), c0_(c0), c1_(c1) {}

  void shadeSpan(int32_t x, int32_t y, PMColor* out, int32_t count) const override {
    // Half a pixel is added to sample at pixel centres.
    float py = float(y) + 0.5f;
    for (int32_t i = 0; i < count; ++i) {
      Point p = inverse_.mapPoint(float(x + i) + 0.5f, py);
      float dx = p.x - center_.x;
      float dy = p.y - center_.y;
      float t = Sqrt(dx * dx + dy * dy) / radius_;
      if (!(t < 1)) t = 1;  // NaN too, from a matrix of huge elements
      out[i] = PremultiplyColor(Lerp(t));
    }
  }

 private:
  // Each channel, alpha too, straight from the unpremultiplied colours.
  Color Lerp(float t) const {
    uint32_t out = 0;
    for (int shift = 0; shift < 32; shift += 8) {
      float a = float((c0_ >> shift) & 0xFF);
      float b = float((c1_ >> shift) & 0xFF);
      // With t in 0..1 the sum stays below 256, so no channel spills into the next; the 0.5
      // rounds, 0 to 255 at t = 0.5 giving 128.
      out |= uint32_t(a + (b - a) * t + 0.5f) << shift;
    }
    return out;
  }

  Point center_;
  float radius_;
  Color c0_;
  Color c1_;
};

}  // namespace

Shader* GradientShader::MakeRadial(Point center, float radius, const Color colors[2]) {
  // Written as a negation so that a NaN radius is refused too.
  if (!(radius > 0) || !IsFinite(radius) || !IsFinite(center.x) || !IsFinite(center.y)) return nullptr;
  return new RadialGradient(center, radius, colors[0], colors[1]);
}

}  // namespace gfx
