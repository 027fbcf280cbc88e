// Pixel arithmetic shared by the kit's sources (premultiplied 0xAARRGGBB).
#pragma once

#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

// src over dst over a row, branch-free (an opaque source replaces, a clear one leaves). On x86-64
// four pixels at a time in 16-bit lanes: the same a · b + 128 rounding as ScalePixelAlways.
inline void SrcOverRow(uint32_t* __restrict dst, const uint32_t* __restrict src, int32_t count) {
  int32_t i = 0;
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
  const __m128i full = _mm_set1_epi16(255);
  const __m128i half = _mm_set1_epi16(128);
  for (; i + 4 <= count; i += 4) {
    __m128i s = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i));
    __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(dst + i));
    __m128i sLow = _mm_unpacklo_epi8(s, zero), sHigh = _mm_unpackhi_epi8(s, zero);
    __m128i kLow = _mm_sub_epi16(full, _mm_shufflehi_epi16(_mm_shufflelo_epi16(sLow, 0xFF), 0xFF));
    __m128i kHigh = _mm_sub_epi16(full, _mm_shufflehi_epi16(_mm_shufflelo_epi16(sHigh, 0xFF), 0xFF));
    __m128i tLow = _mm_add_epi16(_mm_mullo_epi16(_mm_unpacklo_epi8(d, zero), kLow), half);
    __m128i tHigh = _mm_add_epi16(_mm_mullo_epi16(_mm_unpackhi_epi8(d, zero), kHigh), half);
    tLow = _mm_srli_epi16(_mm_add_epi16(tLow, _mm_srli_epi16(tLow, 8)), 8);
    tHigh = _mm_srli_epi16(_mm_add_epi16(tHigh, _mm_srli_epi16(tHigh, 8)), 8);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), _mm_add_epi8(s, _mm_packus_epi16(tLow, tHigh)));
  }
#endif
  for (; i < count; ++i) dst[i] = src[i] + ScalePixelAlways(dst[i], 255 - (src[i] >> 24));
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
