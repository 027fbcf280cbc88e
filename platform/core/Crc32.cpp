// The CRC-32 of CalculateCrc32 and the platform's own sums. Short data, the usual case (table
// headers, the system table, a variable's data), goes through eight tables a byte each, eight
// bytes a step; from a kilobyte on zlib's braided loop is at least as fast (crc32_z takes the
// whole size_t length, so a buffer over 4 GiB is not cut short).
#include <zlib.h>

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

#include "platform/core/Services.h"

namespace hosted::misc {
namespace {

constexpr uint32_t kPolynomial = 0xEDB88320u;  // reflected
constexpr size_t kZlibFrom = 1024;

// kTables[k][b]: the CRC register after byte b is followed by k zero bytes.
constexpr std::array<std::array<uint32_t, 256>, 8> MakeTables() {
  std::array<std::array<uint32_t, 256>, 8> t{};
  for (uint32_t b = 0; b < 256; ++b) {
    uint32_t c = b;
    for (int k = 0; k < 8; ++k) c = (c >> 1) ^ ((c & 1) ? kPolynomial : 0);
    t[0][b] = c;
  }
  for (uint32_t b = 0; b < 256; ++b) {
    for (size_t k = 1; k < 8; ++k) t[k][b] = (t[k - 1][b] >> 8) ^ t[0][t[k - 1][b] & 0xFF];
  }
  return t;
}
constexpr auto kTables = MakeTables();

uint32_t SliceBy8(uint32_t crc, const uint8_t* p, size_t size) {
  if constexpr (std::endian::native == std::endian::little) {
    for (; size >= 8; size -= 8, p += 8) {
      uint32_t lo, hi;
      std::memcpy(&lo, p, 4);
      std::memcpy(&hi, p + 4, 4);
      lo ^= crc;
      crc = kTables[7][lo & 0xFF] ^ kTables[6][(lo >> 8) & 0xFF] ^ kTables[5][(lo >> 16) & 0xFF] ^
            kTables[4][lo >> 24] ^ kTables[3][hi & 0xFF] ^ kTables[2][(hi >> 8) & 0xFF] ^
            kTables[1][(hi >> 16) & 0xFF] ^ kTables[0][hi >> 24];
    }
  }
  for (; size > 0; --size, ++p) crc = (crc >> 8) ^ kTables[0][(crc ^ *p) & 0xFF];
  return crc;
}

}  // namespace

uint32_t Crc32(const void* data, size_t size) {
  const auto* p = static_cast<const uint8_t*>(data);
  if (size >= kZlibFrom) return static_cast<uint32_t>(crc32_z(0, p, size));
  return ~SliceBy8(~0u, p, size);
}

}  // namespace hosted::misc
