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

#if defined(__SSE2__)
// Four pixels in 16-bit lanes (two pixels a register): the lanes times k, divided by 255 rounded
// the way ScalePixelAlways does ((t + t / 256) / 256 of t = p · k + 128 is the high half of t · 257),
// packed back to bytes.
inline __m128i ScaleLanes(__m128i p, __m128i kLow, __m128i kHigh) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i half = _mm_set1_epi16(128);
  const __m128i m257 = _mm_set1_epi16(257);
  __m128i low = _mm_mulhi_epu16(_mm_add_epi16(_mm_mullo_epi16(_mm_unpacklo_epi8(p, zero), kLow), half), m257);
  __m128i high = _mm_mulhi_epu16(_mm_add_epi16(_mm_mullo_epi16(_mm_unpackhi_epi8(p, zero), kHigh), half), m257);
  return _mm_packus_epi16(low, high);
}

// src over dst for four pixels: src + dst · (255 − src alpha), rounded as ScalePixelAlways. The
// channels of dst stay in place in 16-bit lanes (blue and red masked, green and alpha shifted
// down), each lane times its pixel's 255 − alpha: no unpacking, no packing. The add in 32-bit
// lanes carries between channels exactly as the scalar add does.
inline __m128i SrcOverLanes(__m128i s, __m128i d) {
  const __m128i half = _mm_set1_epi16(128);
  const __m128i m257 = _mm_set1_epi16(257);
  __m128i k = _mm_srli_epi32(_mm_xor_si128(s, _mm_set1_epi32(-1)), 24);
  k = _mm_or_si128(k, _mm_slli_epi32(k, 16));
  __m128i rb = _mm_and_si128(d, _mm_set1_epi32(0x00FF00FF));
  __m128i ag = _mm_srli_epi16(d, 8);
  rb = _mm_mulhi_epu16(_mm_add_epi16(_mm_mullo_epi16(rb, k), half), m257);
  ag = _mm_mulhi_epu16(_mm_add_epi16(_mm_mullo_epi16(ag, k), half), m257);
  return _mm_add_epi32(s, _mm_or_si128(rb, _mm_slli_epi16(ag, 8)));
}
#endif

// src over dst over a row, branch-free (an opaque source replaces, a clear one leaves). On x86-64
// sixteen pixels a pass in 16-bit lanes, with the same rounding as ScalePixelAlways.
inline void SrcOverRow(uint32_t* __restrict dst, const uint32_t* __restrict src, int32_t count) {
  int32_t i = 0;
#if defined(__SSE2__)
  auto load = [](const uint32_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); };
  auto store = [](uint32_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); };
  for (; i + 16 <= count; i += 16) {
    __m128i d0 = load(dst + i), d1 = load(dst + i + 4), d2 = load(dst + i + 8), d3 = load(dst + i + 12);
    store(dst + i, SrcOverLanes(load(src + i), d0));
    store(dst + i + 4, SrcOverLanes(load(src + i + 4), d1));
    store(dst + i + 8, SrcOverLanes(load(src + i + 8), d2));
    store(dst + i + 12, SrcOverLanes(load(src + i + 12), d3));
  }
  for (; i + 4 <= count; i += 4) store(dst + i, SrcOverLanes(load(src + i), load(dst + i)));
#endif
  for (; i < count; ++i) dst[i] = src[i] + ScalePixelAlways(dst[i], 255 - (src[i] >> 24));
}

// 32-byte stores where the CPU has AVX and its state is enabled (asked once; the kit's reset
// forgets the answer); FillRowWide stores that way.
bool WideStoresAvailable();
void FillRowWide(uint32_t* dst, uint32_t value, int32_t count);
void ResetWideStores();

// One pixel value stored over a row: on x86-64 sixteen aligned bytes at a time once the row is
// aligned (a store across two cache lines costs two).
inline void FillRow(uint32_t* __restrict dst, uint32_t value, int32_t count) {
  int32_t i = 0;
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
  // A long row: aligned 32-byte stores where AVX may be used (measured faster than the string
  // store and than 16-byte stores by about a tenth), else one string store, which from a kilobyte
  // on beats 16-byte vector stores.
  if (count >= 256 && WideStoresAvailable()) {
    FillRowWide(dst, value, count);
    return;
  }
  if (count >= 256) {
    size_t n = size_t(count);
    __asm__ volatile("rep stosl" : "+D"(dst), "+c"(n) : "a"(value) : "memory");
    return;
  }
#endif
#if defined(__SSE2__)
  for (; i < count && (reinterpret_cast<uintptr_t>(dst + i) & 15) != 0; ++i) dst[i] = value;
  const __m128i v = _mm_set1_epi32(int32_t(value));
  for (; i + 32 <= count; i += 32) {
    for (int32_t k = 0; k < 32; k += 4) _mm_store_si128(reinterpret_cast<__m128i*>(dst + i + k), v);
  }
  for (; i + 4 <= count; i += 4) _mm_store_si128(reinterpret_cast<__m128i*>(dst + i), v);
#endif
  for (; i < count; ++i) dst[i] = value;
}

// One colour over a row.
inline void SrcOverColorRow(uint32_t* __restrict dst, uint32_t src, int32_t count) {
  uint32_t k = 255 - (src >> 24);
  int32_t i = 0;
#if defined(__SSE2__)
  const __m128i s = _mm_set1_epi32(int32_t(src));
  const __m128i kLanes = _mm_set1_epi16(int16_t(k));
  for (; i + 8 <= count; i += 8) {
    __m128i d0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(dst + i));
    __m128i d1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(dst + i + 4));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), _mm_add_epi32(s, ScaleLanes(d0, kLanes, kLanes)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i + 4), _mm_add_epi32(s, ScaleLanes(d1, kLanes, kLanes)));
  }
#endif
  for (; i < count; ++i) dst[i] = src + ScalePixelAlways(dst[i], k);
}

#if defined(__SSE2__)
// One colour (in 16-bit lanes, twice) through four coverage bytes over four pixels.
inline __m128i SrcOverMaskLanes(__m128i colorLanes, uint32_t coverage4, __m128i d) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i full = _mm_set1_epi16(255);
  const __m128i half = _mm_set1_epi16(128);
  const __m128i m257 = _mm_set1_epi16(257);
  __m128i c = _mm_unpacklo_epi8(_mm_cvtsi32_si128(int32_t(coverage4)), zero);
  c = _mm_unpacklo_epi16(c, c);
  __m128i cLow = _mm_unpacklo_epi32(c, c), cHigh = _mm_unpackhi_epi32(c, c);
  __m128i sLow = _mm_mulhi_epu16(_mm_add_epi16(_mm_mullo_epi16(colorLanes, cLow), half), m257);
  __m128i sHigh = _mm_mulhi_epu16(_mm_add_epi16(_mm_mullo_epi16(colorLanes, cHigh), half), m257);
  __m128i kLow = _mm_sub_epi16(full, _mm_shufflehi_epi16(_mm_shufflelo_epi16(sLow, 0xFF), 0xFF));
  __m128i kHigh = _mm_sub_epi16(full, _mm_shufflehi_epi16(_mm_shufflelo_epi16(sHigh, 0xFF), 0xFF));
  return _mm_add_epi32(_mm_packus_epi16(sLow, sHigh), ScaleLanes(d, kLow, kHigh));
}
#endif

// One colour through a row of coverage, src-over: dst = S + dst · (255 − S.a) with S = colour ·
// coverage, which leaves dst alone where the coverage is 0. Four pixels of no coverage are skipped,
// four of full coverage of an opaque colour stored.
inline void SrcOverMaskRow(uint32_t* __restrict dst, uint32_t color, const uint8_t* __restrict coverage,
                           int32_t count) {
  int32_t i = 0;
#if defined(__SSE2__)
  const __m128i colorV = _mm_set1_epi32(int32_t(color));
  const __m128i colorLanes = _mm_unpacklo_epi8(colorV, _mm_setzero_si128());
  const bool opaque = (color >> 24) == 255;
  for (; i + 4 <= count; i += 4) {
    uint32_t c4;
    __builtin_memcpy(&c4, coverage + i, 4);
    if (c4 == 0) continue;
    if (c4 == 0xFFFFFFFFu && opaque) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), colorV);
      continue;
    }
    __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(dst + i));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), SrcOverMaskLanes(colorLanes, c4, d));
  }
#endif
  for (; i < count; ++i) {
    uint32_t s = ScalePixelAlways(color, coverage[i]);
    dst[i] = s + ScalePixelAlways(dst[i], 255 - (s >> 24));
  }
}

// src over dst: dst = src + dst · (255 − srcA) / 255 per channel.
inline uint32_t SrcOver(uint32_t src, uint32_t dst) {
  uint32_t a = src >> 24;
  if (a == 255) return src;
  if (src == 0) return dst;
  return src + ScalePixel(dst, 255 - a);
}

}  // namespace gfx
