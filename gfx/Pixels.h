// Pixel arithmetic shared by the kit's sources (premultiplied 0xAARRGGBB).
#pragma once

#include <cstdint>

namespace gfx {

// a · b / 255, rounded to nearest, for a, b in 0..255.
inline uint32_t Mul255(uint32_t a, uint32_t b) {
  uint32_t t = a * b + 128;
  return (t + (t >> 8)) >> 8;
}

// Every channel of a premultiplied pixel times s / 255.
inline uint32_t ScalePixel(uint32_t p, uint32_t s) {
  if (s == 255) return p;
  return (Mul255(p >> 24, s) << 24) | (Mul255((p >> 16) & 0xFF, s) << 16) | (Mul255((p >> 8) & 0xFF, s) << 8) |
         Mul255(p & 0xFF, s);
}

// src over dst: dst = src + dst · (255 − srcA) / 255 per channel.
inline uint32_t SrcOver(uint32_t src, uint32_t dst) {
  uint32_t a = src >> 24;
  if (a == 255) return src;
  if (src == 0) return dst;
  uint32_t k = 255 - a;
  return (((src >> 24) + Mul255(dst >> 24, k)) << 24) | ((((src >> 16) & 0xFF) + Mul255((dst >> 16) & 0xFF, k)) << 16) |
         ((((src >> 8) & 0xFF) + Mul255((dst >> 8) & 0xFF, k)) << 8) | ((src & 0xFF) + Mul255(dst & 0xFF, k));
}

}  // namespace gfx
