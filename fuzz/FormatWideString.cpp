// Fuzzes the UTF-16 formatter. Input: byte 0 the buffer size, byte 1 the argument mode, then
// sixteen 8-byte argument slots, then the format as UTF-16 units. In number mode the slots are
// passed as they are and the pointer directives are turned into %d; in pointer mode every slot is
// one of a few buffers that are valid as a wide string, an ASCII string and a GUID at once.
#include <cstdint>
#include <cstring>
#include <vector>

#include "engine/base/BaseLib.h"

namespace {

constexpr size_t kSlots = 16;
constexpr size_t kMaxDirectives = kSlots / 2;  // a directive takes at most two slots ('*' and value)
constexpr size_t kBufferUnits = 300;

// 32 bytes each, ending in zeros: a terminated CHAR16 and CHAR8 string and at least a GUID.
alignas(8) const uint8_t kObjects[4][32] = {
    {'A', 0, 'b', 0, 'c', 0},
    {0x61, 0xDF, 0xE4, 0x8B, 0xCA, 0x93, 0xD2, 0x11, 0xAA, 0x0D, 0x00, 0xE0, 0x98, 0x03, 0x2B, 0x8C},
    {0xFF, 0xFF, 0x7F, 0x80, 0x1B, 0x00, '[', 0x00, '1', 0x00, 'm', 0x00},
    {},
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  UINTN bufferSize = data[0];
  bool pointerMode = (data[1] & 1) != 0;
  data += 2;
  size -= 2;

  UINT64 slots[kSlots] = {};
  for (size_t i = 0; i < kSlots && size >= 8; i++) {
    UINT64 raw;
    memcpy(&raw, data, 8);
    slots[i] = pointerMode ? reinterpret_cast<UINT64>(kObjects[raw % 4]) : raw;
    data += 8;
    size -= 8;
  }

  std::vector<CHAR16> format;
  size_t directives = 0;
  for (size_t i = 0; i + 1 < size && format.size() < 200; i += 2) {
    CHAR16 unit = static_cast<CHAR16>(data[i] | data[i + 1] << 8);
    if (unit == 0) break;
    if (unit == u'%' && ++directives > kMaxDirectives) break;
    if (!pointerMode && (unit == u's' || unit == u'S' || unit == u'a' || unit == u'g' || unit == u'G')) unit = u'd';
    format.push_back(unit);
  }
  format.push_back(0);

  CHAR16 buffer[kBufferUnits + 1];
  buffer[kBufferUnits] = 0xBEEF;
  INTN count = FormatWideString(buffer, bufferSize, format.data(), slots[0], slots[1], slots[2], slots[3], slots[4],
                                slots[5], slots[6], slots[7], slots[8], slots[9], slots[10], slots[11], slots[12],
                                slots[13], slots[14], slots[15]);
  if (bufferSize == 0) {
    if (count != 0) __builtin_trap();
  } else if (count < 0 || static_cast<UINTN>(count) >= bufferSize || buffer[count] != 0) {
    __builtin_trap();
  }
  if (buffer[kBufferUnits] != 0xBEEF) __builtin_trap();
  return 0;
}
