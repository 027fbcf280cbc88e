// The bytes the decompression benchmarks feed their codecs: what firmware images hold, made
// the same way for every benchmark so that their figures compare.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

namespace bench {

// What firmware images hold: code-like bytes, string tables, small tables and erased padding,
// in runs of a few hundred bytes to a few kilobytes.
inline std::vector<uint8_t> FirmwareLike(size_t size) {
  std::vector<uint8_t> out;
  out.reserve(size + 8192);
  uint32_t state = 0x12345678;
  auto next = [&] { return state = state * 1103515245u + 12345u; };
  static const char* const kWords[] = {"Setup", "Boot", "Device", "Enabled", "Disabled", "Auto", "PCIe", "SATA", "USB"};
  while (out.size() < size) {
    switch (next() >> 29) {
      case 0:
      case 1:
      case 2:
        for (uint32_t i = 0, n = 200 + (next() >> 22); i < n; ++i) {
          const uint32_t r = next();
          out.push_back(static_cast<uint8_t>((r >> 24) < 180 ? 0x40 + ((r >> 16) & 0x3F) : r >> 8));
        }
        break;
      case 3:
      case 4:
        for (uint32_t i = 0, n = 10 + (next() >> 26); i < n; ++i) {
          const char* w = kWords[(next() >> 16) % 9];
          out.insert(out.end(), w, w + std::strlen(w));
          out.push_back(' ');
        }
        break;
      case 5:
        for (uint32_t i = 0, n = 64 + (next() >> 25); i < n; ++i) out.push_back(static_cast<uint8_t>(i * 8));
        break;
      default: out.insert(out.end(), 512 + (next() >> 20), 0xFF); break;
    }
  }
  out.resize(size);
  return out;
}

}  // namespace bench
