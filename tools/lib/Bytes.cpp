/*
 * Converts integers, GUIDs and text to and from little-endian bytes in a growing vector, whatever
 * the host's own byte order. Wider writers and readers are built from the 16-bit ones, so the
 * order of bytes is settled there. The Put functions append; the Patch and Read functions work on
 * bytes that already exist and throw std::out_of_range when a field runs past the end.
 */
#include "tools/lib/Bytes.h"

#include <stdexcept>

namespace tools {

void PutU8(Bytes& out, uint8_t value) { out.push_back(value); }

void PutU16(Bytes& out, uint16_t value) {
  out.push_back(static_cast<uint8_t>(value));
  out.push_back(static_cast<uint8_t>(value >> 8));
}

void PutU32(Bytes& out, uint32_t value) {
  PutU16(out, static_cast<uint16_t>(value));
  PutU16(out, static_cast<uint16_t>(value >> 16));
}

void PutU64(Bytes& out, uint64_t value) {
  PutU32(out, static_cast<uint32_t>(value));
  PutU32(out, static_cast<uint32_t>(value >> 32));
}

void PutGuid(Bytes& out, const EFI_GUID& guid) {
  PutU32(out, guid.Data1);
  PutU16(out, guid.Data2);
  PutU16(out, guid.Data3);
  out.insert(out.end(), guid.Data4, guid.Data4 + 8);
}

void PutBytes(Bytes& out, const Bytes& data) { out.insert(out.end(), data.begin(), data.end()); }

void PutAscii(Bytes& out, std::string_view text) {
  out.insert(out.end(), text.begin(), text.end());
  out.push_back(0);
}

void PutUtf16(Bytes& out, std::u16string_view text) {
  for (char16_t c : text) PutU16(out, c);
  PutU16(out, 0);
}

void PatchU16(Bytes& out, size_t offset, uint16_t value) {
  // The higher offset goes first through at(), so a field that crosses the end throws before
  // either byte is changed, and the unchecked write below is then in range.
  out.at(offset + 1) = static_cast<uint8_t>(value >> 8);
  out[offset] = static_cast<uint8_t>(value);
}

void PatchU32(Bytes& out, size_t offset, uint32_t value) {
  // Upper half first, for the same reason: a field that doesn't fit throws with the lower half
  // untouched.
  PatchU16(out, offset + 2, static_cast<uint16_t>(value >> 16));
  PatchU16(out, offset, static_cast<uint16_t>(value));
}

uint16_t ReadU16(const Bytes& in, size_t offset) {
  return static_cast<uint16_t>(in.at(offset) | in.at(offset + 1) << 8);
}

uint32_t ReadU32(const Bytes& in, size_t offset) {
  // The upper half is widened before the shift; as a promoted int, a value of 0x8000 or more would
  // be shifted into the sign bit.
  return ReadU16(in, offset) | static_cast<uint32_t>(ReadU16(in, offset + 2)) << 16;
}

uint64_t ReadU64(const Bytes& in, size_t offset) {
  return ReadU32(in, offset) | static_cast<uint64_t>(ReadU32(in, offset + 4)) << 32;
}

Bytes GuidBytes(const EFI_GUID& guid) {
  Bytes out;
  PutGuid(out, guid);
  return out;
}

EFI_GUID GuidFromText(std::string_view text) {
  // 38 characters are the 36 of the plain form plus two braces; a lone brace fails the length
  // check below.
  if (text.size() == 38 && text.front() == '{' && text.back() == '}') text = text.substr(1, 36);
  if (text.size() != 36 || text[8] != '-' || text[13] != '-' || text[18] != '-' || text[23] != '-')
    throw std::invalid_argument("GUID text must look like XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX");
  auto hex = [&](size_t at, size_t digits) {
    uint64_t value = 0;
    for (size_t i = at; i < at + digits; ++i) {
      char c = text[i];
      int digit = c >= '0' && c <= '9'   ? c - '0'
                  : c >= 'a' && c <= 'f' ? c - 'a' + 10
                  : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                         : -1;
      // Also catches a dash outside the four fixed places, since each remaining position is read
      // as a digit.
      if (digit < 0) throw std::invalid_argument("GUID text has a non-hex digit");
      value = value << 4 | static_cast<uint64_t>(digit);
    }
    return value;
  };
  EFI_GUID guid{};
  guid.Data1 = static_cast<UINT32>(hex(0, 8));
  guid.Data2 = static_cast<UINT16>(hex(9, 4));
  guid.Data3 = static_cast<UINT16>(hex(14, 4));
  guid.Data4[0] = static_cast<UINT8>(hex(19, 2));
  guid.Data4[1] = static_cast<UINT8>(hex(21, 2));
  // The last six bytes start at 24, past the dash at 23. Data4 keeps text order, while Data1 to
  // Data3 are numbers that PutGuid later stores low byte first.
  for (int i = 0; i < 6; ++i) guid.Data4[2 + i] = static_cast<UINT8>(hex(24 + 2 * i, 2));
  return guid;
}

uint8_t Sum8(const uint8_t* data, size_t size) {
  uint8_t sum = 0;
  for (size_t i = 0; i < size; ++i) sum = static_cast<uint8_t>(sum + data[i]);
  return sum;
}

}  // namespace tools
