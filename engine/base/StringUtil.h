// Strings and numbers shared by the engine and the boot manager: UTF-16 and ASCII copies and
// conversions, number parsing, colour escape stripping and hot-key shift states. Returned buffers
// are fresh pool buffers owned by the caller.
#pragma once

#include "uefi/UefiBase.h"

// ---- strings -----------------------------------------------------------------------------------

// Number of UTF-16 units before the NUL; 0 for null.
UINTN WideStringLength(const CHAR16* String);
// Appends Source to Destination; the caller guarantees room.
VOID AppendWideString(CHAR16* Destination, const CHAR16* Source);
// Compares at most N units: 0 when equal within N, else the difference of the first differing units.
INTN CompareWideStringN(const CHAR16* A, const CHAR16* B, UINTN N);
// First occurrence of Pattern in Text, or null; an empty pattern matches at the start.
CHAR16* FindWideSubstring(const CHAR16* Text, const CHAR16* Pattern);
// New copies; null for a null string or a failed allocation.
CHAR16* DuplicateWideString(const CHAR16* String);
CHAR8* DuplicateAsciiString(const CHAR8* String);
// New UTF-16 string with one unit per byte.
CHAR16* AsciiToWideDup(const CHAR8* String);
// New ASCII string holding the low byte of every unit.
CHAR8* WideToAsciiDup(const CHAR16* String);
// Overwrites the string with zeros, frees it and clears the variable (password texts).
VOID ZeroAndFreeString(CHAR16** Variable);

// ---- numbers -----------------------------------------------------------------------------------

constexpr UINTN PARSE_DECIMAL = 10;
constexpr UINTN PARSE_HEX = 16;
constexpr UINTN PARSE_SIGNED_DECIMAL = 32;

// Mode 10: leading decimal digits; 16: leading hex digits of either case; 32: an optional '-'
// then decimal digits (the result is the INT64 value in two's complement). Other modes give 0.
// Parsing stops at the first character that does not fit; an overflowing number saturates
// (UINT64 max for modes 10 and 16, the INT64 range for mode 32).
UINT64 ParseWideNumber(const CHAR16* Text, UINTN Mode);
// Writes the value as at least two digits into Buffer (10 units or more); returns Buffer.
CHAR16* FormatTwoDigits(UINTN Value, CHAR16* Buffer);

// ---- colour escapes ----------------------------------------------------------------------------

// New copy without colour sequences (ESC "[" ... "m", or the text "\x1b[" ... "m"); null for null.
CHAR16* StripColorEscapes(const CHAR16* String);

// ---- hot keys ----------------------------------------------------------------------------------

// Whether an actual UEFI key shift state satisfies a wanted one; a wanted pair of left and right
// bits (shift, control, alt, logo) accepts either key of the pair.
BOOLEAN ShiftStateMatches(UINT32 Actual, UINT32 Wanted);
