// CRC-32 (IEEE 802.3, reflected, as GPT headers, Key#### options and CalculateCrc32 use it), our
// own bitwise form so that the builders check the platform's readers rather than share with them.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tools {

uint32_t Crc32(const uint8_t* data, size_t size);

}  // namespace tools
