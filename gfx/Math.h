// The few maths routines the kit needs, without the C library's math (firmware has none): rounding
// by conversion, the square root of the compiler (the C library's sqrt at most), sine and cosine by series.
#pragma once

#include <cstdint>

namespace gfx {

inline double Floor(double v) {
  if (!(v > -9.0e15 && v < 9.0e15)) return v;
  double t = double(int64_t(v));
  return t > v ? t - 1 : t;
}
inline double Ceil(double v) { return -Floor(-v); }
inline double Round(double v) { return Floor(v + 0.5); }
// Saturating: beyond the integers the nearest end of +-2147483647 (so that a negation stays an
// integer), NaN 0.
inline int32_t FloorToInt(double v) {
  if (v != v) return 0;
  double f = Floor(v);
  if (f < -2147483647.0) return -2147483647;
  if (f > 2147483647.0) return 2147483647;
  return int32_t(f);
}
inline int32_t CeilToInt(double v) { return -FloorToInt(-v); }
inline int32_t RoundToInt(double v) { return FloorToInt(v + 0.5); }
inline double Sqrt(double v) { return v > 0 ? __builtin_sqrt(v) : 0; }
// Neither NaN nor an infinity.
inline bool IsFinite(double v) { return __builtin_isfinite(v); }
// The int32 nearest to a 64-bit value.
inline int32_t SaturateToInt(int64_t v) { return v < INT32_MIN ? INT32_MIN : v > INT32_MAX ? INT32_MAX : int32_t(v); }

// Sine of x radians: reduced to [-pi, pi], then a Taylor series to 1e-12.
inline double Sin(double x) {
  const double pi = 3.14159265358979323846;
  x = x - 2 * pi * Floor((x + pi) / (2 * pi));
  double term = x;
  double sum = x;
  for (int n = 1; n < 14; ++n) {
    term *= -x * x / double((2 * n) * (2 * n + 1));
    sum += term;
  }
  return sum;
}
inline double Cos(double x) { return Sin(x + 1.57079632679489661923); }

}  // namespace gfx

namespace gfx {

// e^x for x <= 0 (the blur's kernel): halved until small, a series, then squared back.
inline double ExpNegative(double x) {
  if (x < -700) return 0;
  int halvings = 0;
  while (x < -0.5) {
    x /= 2;
    ++halvings;
  }
  double term = 1;
  double sum = 1;
  for (int n = 1; n < 16; ++n) {
    term *= x / n;
    sum += term;
  }
  while (halvings-- > 0) sum *= sum;
  return sum;
}

}  // namespace gfx
