// The memory routines of the firmware C library. Built freestanding, so that the compiler does not
// turn these loops back into calls of themselves; the driver reaches them only for lengths it does
// not know at build time (fixed sizes are the compiler's inline code).
#include <cstdint>
#include <cstring>

namespace {

// Eight bytes at a time through unaligned loads and stores (inline moves of a constant size).
inline uint64_t Load64(const unsigned char* p) {
  uint64_t v;
  __builtin_memcpy(&v, p, sizeof v);
  return v;
}
inline void Store64(unsigned char* p, uint64_t v) { __builtin_memcpy(p, &v, sizeof v); }

}  // namespace

extern "C" {

void* memcpy(void* destination, const void* source, size_t size) {
  auto* d = static_cast<unsigned char*>(destination);
  auto* s = static_cast<const unsigned char*>(source);
  for (; size >= 8; size -= 8, d += 8, s += 8) Store64(d, Load64(s));
  while (size-- > 0) *d++ = *s++;
  return destination;
}

void* memmove(void* destination, const void* source, size_t size) {
  auto* d = static_cast<unsigned char*>(destination);
  auto* s = static_cast<const unsigned char*>(source);
  if (d == s || size == 0) return destination;
  // Forward when the destination lies below the source or past its end, else from the end.
  if (reinterpret_cast<uintptr_t>(d) - reinterpret_cast<uintptr_t>(s) >= size) return memcpy(d, s, size);
  d += size;
  s += size;
  for (; size >= 8; size -= 8) {
    d -= 8;
    s -= 8;
    Store64(d, Load64(s));
  }
  while (size-- > 0) *--d = *--s;
  return destination;
}

void* memset(void* destination, int value, size_t size) {
  auto* d = static_cast<unsigned char*>(destination);
  const uint64_t pattern = 0x0101010101010101ULL * static_cast<unsigned char>(value);
  for (; size >= 8; size -= 8, d += 8) Store64(d, pattern);
  while (size-- > 0) *d++ = static_cast<unsigned char>(value);
  return destination;
}

int memcmp(const void* a, const void* b, size_t size) {
  auto* x = static_cast<const unsigned char*>(a);
  auto* y = static_cast<const unsigned char*>(b);
  for (size_t i = 0; i < size; i++) {
    if (x[i] != y[i]) return x[i] < y[i] ? -1 : 1;
  }
  return 0;
}

void* memchr(const void* buffer, int value, size_t size) {
  auto* p = static_cast<const unsigned char*>(buffer);
  const auto wanted = static_cast<unsigned char>(value);
  for (size_t i = 0; i < size; i++) {
    if (p[i] == wanted) return const_cast<unsigned char*>(p + i);
  }
  return nullptr;
}

}  // extern "C"
