// Mask filters (blur) and colour filters (colour matrix).
#pragma once

#include "gfx/Types.h"

namespace gfx {

enum class BlurStyle {
  Normal,  // the blurred shape
  Outer,   // the blur outside the shape only
};

// The most taps a side of the blur's kernel (1023 in all).
constexpr int32_t kMaxBlurRadius = 511;

class MaskFilter : public RefCounted {
 public:
  float sigma() const { return sigma_; }
  BlurStyle style() const { return style_; }
  // The kernel's taps a side: 3 sigma rounded up, at most kMaxBlurRadius (0: no blur). The blur
  // reaches this far beyond the shape and no further.
  int32_t radius() const;

 protected:
  MaskFilter(float sigma, BlurStyle style) : sigma_(sigma), style_(style) {}

 private:
  float sigma_;
  BlurStyle style_;
  friend class BlurMaskFilter;
};

class BlurMaskFilter {
 public:
  // sigma = 0.57735 · radius + 0.5; the blur reaches 3 · sigma, at most kMaxBlurRadius. Null when
  // radius <= 0 or is not finite.
  static MaskFilter* Make(float radius, BlurStyle style);
  static float ConvertRadiusToSigma(float radius);
};

// A 4×5 matrix on unpremultiplied channels in 0..255: row i gives R, G, B, A as
// m[5i]·R + m[5i+1]·G + m[5i+2]·B + m[5i+3]·A + m[5i+4], clamped to 0..255.
class ColorFilter : public RefCounted {
 public:
  static ColorFilter* MakeColorMatrix(const float matrix[20]);
  PMColor filter(PMColor c) const;

 private:
  ColorFilter() = default;
  float m_[20] = {};
};

}  // namespace gfx
