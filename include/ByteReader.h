// Fixed-width numbers in byte buffers: setup data, variables, IFR ops, device paths and image files
// keep them at any alignment, so they are read and written a byte at a time, never through a cast.
// Little-endian, the byte order of every record the driver reads (and of its targets, so these
// also read the driver's own records); the one big-endian read is for the JPEG decoder's markers.
// The pointer must hold the whole number; the bounded reads check that first.
#pragma once

#include "uefi/UefiBase.h"

constexpr UINT16 ReadU16(const UINT8* Bytes) { return static_cast<UINT16>(Bytes[0] | Bytes[1] << 8); }
constexpr UINT32 ReadU32(const UINT8* Bytes) {
  return static_cast<UINT32>(ReadU16(Bytes)) | static_cast<UINT32>(ReadU16(Bytes + 2)) << 16;
}
constexpr UINT64 ReadU64(const UINT8* Bytes) {
  return static_cast<UINT64>(ReadU32(Bytes)) | static_cast<UINT64>(ReadU32(Bytes + 4)) << 32;
}

// Most significant byte first: JPEG segment lengths and sizes.
constexpr UINT16 ReadBe16(const UINT8* Bytes) { return static_cast<UINT16>(Bytes[0] << 8 | Bytes[1]); }

constexpr VOID WriteU16(UINT8* Bytes, UINT16 Value) {
  Bytes[0] = static_cast<UINT8>(Value);
  Bytes[1] = static_cast<UINT8>(Value >> 8);
}
constexpr VOID WriteU32(UINT8* Bytes, UINT32 Value) {
  WriteU16(Bytes, static_cast<UINT16>(Value));
  WriteU16(Bytes + 2, static_cast<UINT16>(Value >> 16));
}
constexpr VOID WriteU64(UINT8* Bytes, UINT64 Value) {
  WriteU32(Bytes, static_cast<UINT32>(Value));
  WriteU32(Bytes + 4, static_cast<UINT32>(Value >> 32));
}

// Whether Width bytes from Offset lie inside Size bytes; written so that no Offset overflows.
constexpr BOOLEAN BytesInside(UINTN Size, UINTN Offset, UINTN Width) {
  return Offset <= Size && Size - Offset >= Width;
}

// The number at Offset of Size bytes into *Value; FALSE, with *Value untouched, when Bytes is null
// or the number does not lie whole inside.
constexpr BOOLEAN ReadU16At(const UINT8* Bytes, UINTN Size, UINTN Offset, UINT16* Value) {
  if (Bytes == nullptr || !BytesInside(Size, Offset, sizeof(UINT16))) return FALSE;
  *Value = ReadU16(Bytes + Offset);
  return TRUE;
}
constexpr BOOLEAN ReadU32At(const UINT8* Bytes, UINTN Size, UINTN Offset, UINT32* Value) {
  if (Bytes == nullptr || !BytesInside(Size, Offset, sizeof(UINT32))) return FALSE;
  *Value = ReadU32(Bytes + Offset);
  return TRUE;
}
constexpr BOOLEAN ReadU64At(const UINT8* Bytes, UINTN Size, UINTN Offset, UINT64* Value) {
  if (Bytes == nullptr || !BytesInside(Size, Offset, sizeof(UINT64))) return FALSE;
  *Value = ReadU64(Bytes + Offset);
  return TRUE;
}
