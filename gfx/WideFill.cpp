#include "gfx/Pixels.h"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#endif

namespace gfx {

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))

namespace {

// 0 not yet asked, 1 no, 2 yes; asked once (CPUID leaves a virtual machine for its host).
int32_t gWideStores = 0;

// AVX present and its register state enabled by whoever owns the machine (firmware or OS) in XCR0:
// without both, a 32-byte store faults.
bool AskWideStores() {
  uint32_t a = 1, b, c = 0, d;
  __asm__ volatile("cpuid" : "+a"(a), "=b"(b), "+c"(c), "=d"(d));
  const uint32_t osxsave = 1u << 27, avx = 1u << 28;
  if ((c & (osxsave | avx)) != (osxsave | avx)) return false;
  uint32_t lo, hi;
  __asm__ volatile("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
  return (lo & 6) == 6;  // XMM and YMM state
}

}  // namespace

bool WideStoresAvailable() {
  if (gWideStores == 0) gWideStores = AskWideStores() ? 2 : 1;
  return gWideStores == 2;
}

__attribute__((target("avx"))) void FillRowWide(uint32_t* dst, uint32_t value, int32_t count) {
  int32_t i = 0;
  for (; i < count && (reinterpret_cast<uintptr_t>(dst + i) & 31) != 0; ++i) dst[i] = value;
  const __m256i v = _mm256_set1_epi32(int32_t(value));
  for (; i + 32 <= count; i += 32) {
    _mm256_store_si256(reinterpret_cast<__m256i*>(dst + i), v);
    _mm256_store_si256(reinterpret_cast<__m256i*>(dst + i + 8), v);
    _mm256_store_si256(reinterpret_cast<__m256i*>(dst + i + 16), v);
    _mm256_store_si256(reinterpret_cast<__m256i*>(dst + i + 24), v);
  }
  for (; i + 8 <= count; i += 8) _mm256_store_si256(reinterpret_cast<__m256i*>(dst + i), v);
  for (; i < count; ++i) dst[i] = value;
}

void ResetWideStores() { gWideStores = 0; }

#else

bool WideStoresAvailable() { return false; }
void FillRowWide(uint32_t* dst, uint32_t value, int32_t count) {
  for (int32_t i = 0; i < count; ++i) dst[i] = value;
}
void ResetWideStores() {}

#endif

}  // namespace gfx
