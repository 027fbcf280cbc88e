// The number arithmetic of the text-mode numeric control: its display base, range checks and
// steps in the question's storage width, and the text it shows and parses.
#pragma once

#include "uefi/UefiBase.h"

// Display bases: 16 hexadecimal, 10 unsigned decimal, 32 signed decimal.
constexpr UINT8 kNumericBaseHex = 16;
constexpr UINT8 kNumericBaseDecimal = 10;
constexpr UINT8 kNumericBaseSigned = 32;

// Characters of the longest text in any base with its NUL (a signed 64-bit minimum).
constexpr UINTN kNumericTextCapacity = 24;

// The display base of a NUMERIC op (display flags at byte 13); 16 for any other op.
UINT8 NumericDisplayBase(const UINT8* Op);
// The text's maximum length for a storage width: 4 below 2 bytes, else 3 per byte.
UINT16 NumericMaxLength(UINTN Width);
// Minimum <= Value <= Maximum, compared as signed numbers of the width in the signed base (false
// for a width other than 1, 2, 4 or 8) and as unsigned 64-bit numbers otherwise.
BOOLEAN NumericInRange(UINT8 Base, UINTN Width, UINT64 Minimum, UINT64 Maximum, UINT64 Value);
// Value + Step (Up) or Value - Step, taken only when it stays within the limits; a step that
// would pass a limit, or overflow the arithmetic, leaves Value as it is. TRUE when it changed.
BOOLEAN StepNumericValue(UINT64* Value, UINT8 Base, UINTN Width, UINT64 Minimum, UINT64 Maximum, UINT64 Step,
                         BOOLEAN Up);
// Value as shown in the base (hex lower case, decimal unsigned, signed read in the width), cut
// to Capacity - 1 characters. Returns the characters written.
UINTN FormatNumericValue(UINT64 Value, UINT8 Base, UINTN Width, CHAR16* Buffer, UINTN Capacity);
// Whether a typed character belongs to the base ('-' only to the signed base).
BOOLEAN NumericAcceptsChar(UINT8 Base, CHAR16 Character);
// Parses typed text in the base into the bits of the width. FALSE when the text is no number or
// the number does not fit the width (more digits than 64 bits hold, above the width's largest
// value, or outside its signed range): such a number is refused, never cut into range.
BOOLEAN ParseNumericText(const CHAR16* Text, UINT8 Base, UINTN Width, UINT64* Value);
