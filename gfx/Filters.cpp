/*
 * Turns a blur radius into a sigma and a bounded kernel size, and applies colour matrices to
 * single premultiplied pixels.
 */
#include "gfx/Filters.h"

#include <cstring>

#include "gfx/Math.h"
#include "gfx/Pixels.h"

namespace gfx {

float BlurMaskFilter::ConvertRadiusToSigma(float radius) { return radius > 0 ? 0.57735f * radius + 0.5f : 0; }

int32_t MaskFilter::radius() const {
  // Radius 10 gives sigma 6.2735, and three times that, 18.82, rounds up to 19 taps. The cap is
  // tested before the conversion, which must stay within int32_t.
  double taps = Ceil(3 * double(sigma_));
  if (!(taps >= 1)) return 0;
  return taps > kMaxBlurRadius ? kMaxBlurRadius : int32_t(taps);
}

MaskFilter* BlurMaskFilter::Make(float radius, BlurStyle style) {
  if (!(radius > 0) || !IsFinite(radius)) return nullptr;
  return new MaskFilter(ConvertRadiusToSigma(radius), style);
}

ColorFilter* ColorFilter::MakeColorMatrix(const float matrix[20]) {
  ColorFilter* f = new ColorFilter();
  if (f != nullptr) std::memcpy(f->m_, matrix, sizeof(f->m_));
  return f;
}

// The negated test also sends NaN to 0; 127.5 rounds to 128.
static uint32_t ClampChannel(float v) {
  if (!(v > 0)) return 0;
  if (v >= 255) return 255;
  return uint32_t(v + 0.5f);
}

PMColor ColorFilter::filter(PMColor c) const {
  uint32_t a = c >> 24;
  float in[4] = {0, 0, 0, float(a)};
  // At zero alpha the colours stay 0, avoiding a division by zero, yet the matrix's constant
  // column can still produce a visible pixel.
  if (a != 0) {
    // Unpremultiplied channels in, unpremultiplied out.
    in[0] = float((c >> 16) & 0xFF) * 255.0f / float(a);
    in[1] = float((c >> 8) & 0xFF) * 255.0f / float(a);
    in[2] = float(c & 0xFF) * 255.0f / float(a);
  }
  uint32_t out[4];
  for (int i = 0; i < 4; ++i) {
    const float* row = m_ + 5 * i;
    out[i] = ClampChannel(row[0] * in[0] + row[1] * in[1] + row[2] * in[2] + row[3] * in[3] + row[4]);
  }
  return PremultiplyColor(ColorSetARGB(out[3], out[0], out[1], out[2]));
}

}  // namespace gfx
