// Small conversions the platform needs between UEFI and host representations.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "uefi/UefiBase.h"

namespace hosted {

std::string GuidToString(const EFI_GUID& guid);  // upper-case 8-4-4-4-12
bool StringToGuid(std::string_view text, EFI_GUID* guid);
std::string Utf16ToUtf8(const CHAR16* text);
std::u16string Utf8ToUtf16(std::string_view text);
std::string HexBytes(const void* data, size_t size);  // lower-case, no separators
bool ParseHexBytes(std::string_view text, std::vector<uint8_t>* out);
std::string JsonEscape(std::string_view text);

}  // namespace hosted
