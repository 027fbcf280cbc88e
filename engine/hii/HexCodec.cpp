// The hexadecimal encodings of HII configuration strings. Each keeps its own byte order and case:
// numbers travel big-endian in the text and little-endian in memory, names and device paths as
// lower-case bytes in memory order.
#include "engine/hii/HexCodec.h"

#include <cstring>

#include "engine/base/BaseLib.h"
#include "engine/base/StringUtil.h"

namespace {

// Values are written with these upper-case digits, names and device paths with the lower-case ones
// below.
constexpr CHAR16 kUpperDigits[] = u"0123456789ABCDEF";
constexpr CHAR16 kLowerDigits[] = u"0123456789abcdef";

int DigitValue(CHAR16 c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'a' && c <= u'f') return c - u'a' + 10;
  if (c >= u'A' && c <= u'F') return c - u'A' + 10;
  // Also serves as the stop mark: a NUL or '&' is no digit, so CountHexDigits ends there.
  return -1;
}

UINTN CountHexDigits(const CHAR16* Text) {
  UINTN n = 0;
  while (DigitValue(Text[n]) >= 0) n++;
  return n;
}

// Counts the digits and checks the room; the common head of the two text-to-bytes decoders.
EFI_STATUS PrepareDecode(UINT8* Buffer, UINTN* BufferSize, const CHAR16* Text, UINTN* DigitCount, UINTN* Digits) {
  if (BufferSize == nullptr || Text == nullptr) return EFI_INVALID_PARAMETER;
  UINTN n = CountHexDigits(Text);
  // Reported even when the buffer turns out too small.
  if (DigitCount != nullptr) *DigitCount = n;
  // An odd digit count rounds up: 3 digits need 2 bytes.
  UINTN need = (n + 1) / 2;
  if (*BufferSize < need) {
    *BufferSize = need;
    return EFI_BUFFER_TOO_SMALL;
  }
  *BufferSize = need;
  // A null buffer is accepted when there are no digits, as nothing will be written.
  if (need != 0 && Buffer == nullptr) return EFI_INVALID_PARAMETER;
  *Digits = n;
  return EFI_SUCCESS;
}

}  // namespace

EFI_STATUS HexToBufferReversed(UINT8* Buffer, UINTN* BufferSize, const CHAR16* Text, UINTN* DigitCount) {
  UINTN n = 0;
  EFI_STATUS status = PrepareDecode(Buffer, BufferSize, Text, DigitCount, &n);
  if (EFI_ERROR(status)) return status;
  // Pairs are taken from the end of the text, so "123" gives the bytes 23 01.
  for (UINTN k = 0; 2 * k < n; k++) {
    UINTN lowIndex = n - 1 - 2 * k;
    int low = DigitValue(Text[lowIndex]);
    // With an odd count the first digit has no partner and gets a high half of 0.
    int high = lowIndex >= 1 ? DigitValue(Text[lowIndex - 1]) : 0;
    Buffer[k] = static_cast<UINT8>(high << 4 | low);
  }
  return EFI_SUCCESS;
}

EFI_STATUS HexTextToBytes(UINT8* Buffer, UINTN* BufferSize, const CHAR16* Text, UINTN* DigitCount) {
  UINTN n = 0;
  EFI_STATUS status = PrepareDecode(Buffer, BufferSize, Text, DigitCount, &n);
  if (EFI_ERROR(status)) return status;
  UINTN need = *BufferSize;
  // Every 4 digits form one UTF-16 unit, stored low byte first: "00410042" gives 41 00 42 00.
  for (UINTN group = 0; 4 * group < n; group++) {
    // A short last group is read as a number; only bytes within the need are written.
    UINT32 unit = 0;
    for (UINTN d = 4 * group; d < 4 * group + 4 && d < n; d++)
      unit = unit << 4 | static_cast<UINT32>(DigitValue(Text[d]));
    UINTN offset = 2 * group;
    Buffer[offset] = static_cast<UINT8>(unit);
    // A last group of one or two digits adds only one byte to the need; "41" must not write a
    // second.
    if (offset + 1 < need) Buffer[offset + 1] = static_cast<UINT8>(unit >> 8);
  }
  return EFI_SUCCESS;
}

VOID BytesToHexReversed(CHAR16* Text, UINTN* SizeInUnits, const UINT8* Bytes, UINTN ByteCount, UINTN EndIndex) {
  if (Text == nullptr) return;
  // Text must hold EndIndex + 1 units.
  Text[EndIndex] = 0;
  if (SizeInUnits != nullptr) *SizeInUnits = EndIndex + 1;
  UINTN position = EndIndex;
  // Fills backwards from the end, so the bytes 34 12 with EndIndex 4 give "1234". Surplus bytes
  // are dropped once fewer than two units remain in front, and units left over at the front are
  // not touched.
  for (UINTN i = 0; i < ByteCount && position >= 2; i++) {
    Text[--position] = kUpperDigits[Bytes[i] & 0x0F];
    Text[--position] = kUpperDigits[Bytes[i] >> 4];
  }
}

EFI_STATUS BufferToConfigHex(CHAR16** Text, UINTN* Size, const UINT8* Value, UINTN ValueSize) {
  if (Text == nullptr || Size == nullptr || (Value == nullptr && ValueSize != 0)) return EFI_INVALID_PARAMETER;
  if (ValueSize <= 8) {
    // In bytes: two digits of 2 bytes for each value byte, and the NUL.
    UINTN size = 4 * ValueSize + 2;
    CHAR16* text = static_cast<CHAR16*>(AllocateZeroedBuffer(size));
    if (text == nullptr) return EFI_OUT_OF_RESOURCES;
    UINTN units = 0;
    BytesToHexReversed(text, &units, Value, ValueSize, 2 * ValueSize);
    *Text = text;
    *Size = size;
    return EFI_SUCCESS;
  }
  // A UTF-16 string: its NUL is looked for only within the value.
  UINTN limit = ValueSize / 2;
  UINTN length = 0;
  for (; length < limit; length++) {
    CHAR16 c;
    // Copied bytewise because Value need not be aligned for 16-bit reads.
    memcpy(&c, Value + 2 * length, sizeof c);
    if (c == 0) break;
  }
  // Sized by the text found, not by ValueSize: a 12-byte value holding "AB" and zeros gives
  // "00410042" in 18 bytes.
  UINTN size = 8 * length + 2;
  CHAR16* text = static_cast<CHAR16*>(AllocateZeroedBuffer(size));
  if (text == nullptr) return EFI_OUT_OF_RESOURCES;
  for (UINTN i = 0; i < length; i++) {
    CHAR16 c;
    memcpy(&c, Value + 2 * i, sizeof c);
    for (UINTN d = 0; d < 4; d++) text[4 * i + d] = kUpperDigits[(c >> (12 - 4 * d)) & 0x0F];
  }
  text[4 * length] = 0;
  *Text = text;
  *Size = size;
  return EFI_SUCCESS;
}

EFI_STATUS WideStringToConfigHex(CHAR16* Text, UINTN* Size, const CHAR16* Name) {
  if (Size == nullptr || Name == nullptr) return EFI_INVALID_PARAMETER;
  UINTN length = WideStringLength(Name);
  UINTN need = 8 * length + 2;
  if (*Size < need) {
    *Size = need;
    return EFI_BUFFER_TOO_SMALL;
  }
  // Checked after the size, so that a null Text with too small a *Size works as a query.
  if (Text == nullptr) return EFI_INVALID_PARAMETER;
  *Size = need;
  for (UINTN i = 0; i < length; i++) {
    // The highest digit comes first, so the letter S (0x53) becomes "0053".
    for (UINTN d = 0; d < 4; d++) Text[4 * i + d] = kLowerDigits[(Name[i] >> (12 - 4 * d)) & 0x0F];
  }
  Text[4 * length] = 0;
  return EFI_SUCCESS;
}

VOID BytesToConfigHexLower(CHAR16* Text, const UINT8* Bytes, UINTN ByteCount) {
  if (Text == nullptr) return;
  for (UINTN i = 0; i < ByteCount; i++) {
    Text[2 * i] = kLowerDigits[Bytes[i] >> 4];
    Text[2 * i + 1] = kLowerDigits[Bytes[i] & 0x0F];
  }
  // Text must have room for 2 * ByteCount + 1 units; a caller that appends more text overwrites
  // this NUL.
  Text[2 * ByteCount] = 0;
}
