// Byte vectors and little-endian writers shared by the builders.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "uefi/UefiBase.h"

namespace tools {

using Bytes = std::vector<uint8_t>;

void PutU8(Bytes& out, uint8_t value);
void PutU16(Bytes& out, uint16_t value);
void PutU32(Bytes& out, uint32_t value);
void PutU64(Bytes& out, uint64_t value);
// Data1..Data3 little-endian, then the eight bytes of Data4: the byte order UEFI stores.
void PutGuid(Bytes& out, const EFI_GUID& guid);
void PutBytes(Bytes& out, const Bytes& data);
// NUL-terminated.
void PutAscii(Bytes& out, std::string_view text);
void PutUtf16(Bytes& out, std::u16string_view text);

// Overwrites bytes already written.
void PatchU16(Bytes& out, size_t offset, uint16_t value);
void PatchU32(Bytes& out, size_t offset, uint32_t value);

uint16_t ReadU16(const Bytes& in, size_t offset);
uint32_t ReadU32(const Bytes& in, size_t offset);
uint64_t ReadU64(const Bytes& in, size_t offset);

Bytes GuidBytes(const EFI_GUID& guid);
// "8C8CE578-8A3D-4F1C-9935-896185C32DD3" (braces allowed); throws std::invalid_argument.
EFI_GUID GuidFromText(std::string_view text);

// Sum of the bytes, modulo 256.
uint8_t Sum8(const uint8_t* data, size_t size);

inline size_t AlignUp(size_t value, size_t alignment) { return (value + alignment - 1) / alignment * alignment; }

}  // namespace tools
