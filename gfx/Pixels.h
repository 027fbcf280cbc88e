// Pixel arithmetic shared by the kit's sources (premultiplied 0xAARRGGBB).
#pragma once

#include <cstdint>

namespace gfx {

// a · b / 255, rounded to nearest, for a, b in 0..255.
inline uint32_t Mul255(uint32_t a, uint32_t b) {
  uint32_t t = a * b + 128;
  return (t + (t >> 8)) >> 8;
}

// Every channel of a premultiplied pixel times s / 255, rounded: Mul255 on two channels at once
// (red and blue, alpha and green), each in its own 16-bit lane, where a · s + 128 cannot carry.
inline uint32_t ScalePixel(uint32_t p, uint32_t s) {
  if (s == 255) return p;
  uint32_t rb = (p & 0x00FF00FF) * s + 0x00800080;
  rb = ((rb + ((rb >> 8) & 0x00FF00FF)) >> 8) & 0x00FF00FF;
  uint32_t ag = ((p >> 8) & 0x00FF00FF) * s + 0x00800080;
  ag = (ag + ((ag >> 8) & 0x00FF00FF)) & 0xFF00FF00;
  return rb | ag;
}

// The same without a test, for loops the compiler vectorises (s = 255 gives p exactly).
inline uint32_t ScalePixelAlways(uint32_t p, uint32_t s) {
  uint32_t rb = (p & 0x00FF00FF) * s + 0x00800080;
  rb = ((rb + ((rb >> 8) & 0x00FF00FF)) >> 8) & 0x00FF00FF;
  uint32_t ag = ((p >> 8) & 0x00FF00FF) * s + 0x00800080;
  ag = (ag + ((ag >> 8) & 0x00FF00FF)) & 0xFF00FF00;
  return rb | ag;
}

// src over dst over a row, branch-free (an opaque source replaces, a clear one leaves).
inline void SrcOverRow(uint32_t* __restrict dst, const uint32_t* __restrict src, int32_t count) {
  for (int32_t i = 0; i < count; ++i) dst[i] = src[i] + ScalePixelAlways(dst[i], 255 - (src[i] >> 24));
}

// One colour over a row.
inline void SrcOverColorRow(uint32_t* __restrict dst, uint32_t src, int32_t count) {
  uint32_t k = 255 - (src >> 24);
  for (int32_t i = 0; i < count; ++i) dst[i] = src + ScalePixelAlways(dst[i], k);
}

// src over dst: dst = src + dst · (255 − srcA) / 255 per channel.
inline uint32_t SrcOver(uint32_t src, uint32_t dst) {
  uint32_t a = src >> 24;
  if (a == 255) return src;
  if (src == 0) return dst;
  return src + ScalePixel(dst, 255 - a);
}

}  // namespace gfx
