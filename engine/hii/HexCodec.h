// The hexadecimal encodings of HII configuration strings. Each keeps its own byte order and case:
// numbers travel big-endian in the text and little-endian in memory, names and device paths as
// lower-case bytes in memory order.
//
// Sizes are in bytes and include the NUL of texts. Digits are upper case unless named Lower.
#pragma once

#include "uefi/UefiBase.h"

// Hex text (big-endian number) into a little-endian buffer of (digits + 1) / 2 bytes. The need is
// stored in *BufferSize; EFI_BUFFER_TOO_SMALL when the buffer is smaller.
EFI_STATUS HexToBufferReversed(UINT8* Buffer, UINTN* BufferSize, const CHAR16* Text, UINTN* DigitCount);
// Hex text in groups of four digits, each group one little-endian 16-bit unit; same size rule.
EFI_STATUS HexTextToBytes(UINT8* Buffer, UINTN* BufferSize, const CHAR16* Text, UINTN* DigitCount);
// Writes the NUL at Text[EndIndex] and two digits per byte backwards from it, so that the last
// byte comes first; *SizeInUnits = EndIndex + 1. Nothing is written before Text.
VOID BytesToHexReversed(CHAR16* Text, UINTN* SizeInUnits, const UINT8* Bytes, UINTN ByteCount, UINTN EndIndex);
// A value of up to 8 bytes as a number (last byte first); a larger one as the UTF-16 string it
// holds (4 digits per character). *Text is a new buffer of *Size bytes.
EFI_STATUS BufferToConfigHex(CHAR16** Text, UINTN* Size, const UINT8* Value, UINTN ValueSize);
// 4 lower-case digits per character of Name, high byte first; needs 8 x length + 2 bytes.
EFI_STATUS WideStringToConfigHex(CHAR16* Text, UINTN* Size, const CHAR16* Name);
// 2 lower-case digits per byte in memory order, then a NUL (2 x count + 1 units).
VOID BytesToConfigHexLower(CHAR16* Text, const UINT8* Bytes, UINTN ByteCount);
