// Typed values as text and back: the bytes a widget is bound to, read by their value type
// (include/ValueDescriptor.h), turned into the UTF-16 text the widgets draw, and the text of an
// edit turned back into a value. Free functions without state; every text or value handed out is a
// fresh pool buffer that the caller frees.
#pragma once

#include "ValueDescriptor.h"
#include "uefi/UefiBase.h"

// Characters a decimal 64-bit integer takes with its sign, and the terminator.
constexpr UINTN kDecimalTextChars = 21;

// Sets *Text to the value as text, or to null for a type that has no text or when memory runs
// out. Integers by the display base (another base gives an empty text); strings copied; a bool
// "1" or "0"; dates month/day/year, times hours:minutes[:seconds].
VOID FormatTypedValue(const VOID* Value, CHAR16** Text, UINT32 ValueType, UINT8 DisplayBase);
// The integer branch: signed decimal (0x00); decimal with an unsigned type's value unsigned
// (0x10); upper-case hexadecimal of the sign-extended 64-bit value (0x20).
VOID FormatIntegerValue(const VOID* Value, CHAR16** Text, UINT32 ValueType, UINT8 DisplayBase);
// The time branch, for the time types only: "HH:MM" with Short, else "HH:MM:SS", whatever the type.
VOID FormatTimeValue(const VOID* Value, CHAR16** Text, UINT32 ValueType, BOOLEAN Short);

// Sets *Value to a fresh buffer with the typed value, or to null. Integers are stored as 64 bits
// (the caller takes the width it needs): hexadecimal for base 0x20 (a text that is no number gives
// null), else signed decimal. Strings and passwords are copied. Bool, date and time leave *Value
// as it was; display text, hours:minutes and unknown types give null.
VOID ParseTypedValue(const CHAR16* Text, VOID** Value, UINT32 ValueType, UINT8 DisplayBase);

// The decimal digits of Value with a leading "-" when negative, and the terminator, into Buffer
// (at least kDecimalTextChars characters). The most negative value has its digits too.
VOID IntToDecimalText(INT64 Value, CHAR16* Buffer);
// Reads an integer type (the signed ones sign-extended) into *Out and returns it; any other type
// leaves *Out alone and returns 1.
INT64 ReadIntegerValue(const VOID* Value, INT64* Out, UINT32 ValueType);
BOOLEAN IsIntegerValueType(UINT32 ValueType);
// The characters the value's text takes in the base (its sign included); 0 for the value 0, for
// another base and for a type that is no integer.
UINT16 CountValueDigits(const VOID* Value, UINT8 DisplayBase, UINT32 ValueType);
// Hexadecimal text (either case) into a fresh 64-bit buffer; an empty text is 0. False, with
// nothing handed out, for any other character or a value that does not fit 64 bits.
BOOLEAN ParseHexValue(const CHAR8* Text, UINT64** Value);
// Blanks, a sign, then decimal digits up to the first other character; no digits give 0. A number
// beyond the 64-bit range gives the nearest end of the range.
INT64 ParseSignedDecimal(const CHAR8* Text);
