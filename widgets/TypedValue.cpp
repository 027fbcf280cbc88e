/*
 * Converts bound value bytes to UTF-16 text and edited text back to values, choosing the route by
 * value type. For formatting, integers of any width are first widened to one INT64, so the display
 * base is handled once, on a single width. For parsing, integer text is first narrowed to 8-bit
 * characters and then goes to the hexadecimal or the decimal parser. The helpers count on zeroed
 * allocations for their terminators, and a failed allocation ends in a null result.
 */
#include "widgets/TypedValue.h"

#include <cstring>

#include "engine/base/BaseLib.h"

namespace {

// A date's text with every field at its widest: "255/255/65535".
constexpr UINTN kDateTextChars = 14;
// "255:255:255" and "255:255".
constexpr UINTN kTimeTextChars = 12;
constexpr UINTN kTimeHmTextChars = 8;
// Sixteen digits cover 64 bits at four bits each, plus the terminator.
constexpr UINTN kHexTextChars = 17;

// The size is in characters, not bytes. The zero fill matters: callers write only the characters
// and leave the terminator to it.
CHAR16* NewText(UINTN Characters) { return static_cast<CHAR16*>(AllocateZeroedBuffer(Characters * sizeof(CHAR16))); }

// The digits of Magnitude, most significant first, then the terminator.
VOID UnsignedToDecimalText(UINT64 Magnitude, CHAR16* Buffer, BOOLEAN Negative) {
  // The largest UINT64 has 20 digits, and the most negative INT64 has 19 and a sign, so with the
  // terminator both fill exactly 21 characters.
  CHAR16 reversed[kDecimalTextChars];
  UINTN n = 0;
  // The body runs before the test so that 0 yields "0" and not an empty text.
  do {
    reversed[n++] = CHAR16(u'0' + Magnitude % 10);
    Magnitude /= 10;
  } while (Magnitude != 0);
  UINTN at = 0;
  if (Negative) Buffer[at++] = u'-';
  while (n > 0) Buffer[at++] = reversed[--n];
  Buffer[at] = 0;
}

// A range test: it holds only while the signed types have consecutive values from kValueI8 to
// kValueI64.
BOOLEAN IsSignedType(UINT32 ValueType) { return ValueType >= kValueI8 && ValueType <= kValueI64; }

// The types formatted by plain copying. Parsing keeps its own, shorter list, since display text is
// shown but not read back.
BOOLEAN IsStringType(UINT32 ValueType) {
  return ValueType == kValueString || ValueType == kValueOneOf || ValueType == kValuePassword ||
         ValueType == kValueDisplayText;
}

CHAR16* CopyText(const CHAR16* Text) {
  if (Text == nullptr) return nullptr;
  UINTN length = 0;
  while (Text[length] != 0) ++length;
  CHAR16* copy = NewText(length + 1);
  if (copy != nullptr) memcpy(copy, Text, length * sizeof(CHAR16));
  return copy;
}

BOOLEAN IsBlank(CHAR8 C) { return C == ' ' || C == '\t' || C == '\n' || C == '\v' || C == '\f' || C == '\r'; }

}  // namespace

BOOLEAN IsIntegerValueType(UINT32 ValueType) {
  return (ValueType >= kValueU8 && ValueType <= kValueU64) || IsSignedType(ValueType);
}

// The result 1 for a refused type looks the same as a stored 1, so callers test the type first.
INT64 ReadIntegerValue(const VOID* Value, INT64* Out, UINT32 ValueType) {
  if (Value == nullptr || Out == nullptr || !IsIntegerValueType(ValueType)) return 1;
  switch (ValueType) {
    case kValueU8: {
      UINT8 v;
      // Copying the bytes puts no alignment demand on Value, which may point into the middle of a
      // packed buffer.
      memcpy(&v, Value, sizeof v);
      *Out = v;
      break;
    }
    case kValueU16: {
      UINT16 v;
      memcpy(&v, Value, sizeof v);
      *Out = v;
      break;
    }
    case kValueU32: {
      UINT32 v;
      memcpy(&v, Value, sizeof v);
      *Out = v;
      break;
    }
    // Values from 2^63 up come out negative here, but the bits are kept; a cast back to UINT64
    // restores the number.
    case kValueU64: {
      UINT64 v;
      memcpy(&v, Value, sizeof v);
      *Out = INT64(v);
      break;
    }
    case kValueI8: {
      INT8 v;
      memcpy(&v, Value, sizeof v);
      *Out = v;
      break;
    }
    case kValueI16: {
      INT16 v;
      memcpy(&v, Value, sizeof v);
      *Out = v;
      break;
    }
    case kValueI32: {
      INT32 v;
      memcpy(&v, Value, sizeof v);
      *Out = v;
      break;
    }
    // Only kValueI64 gets here, as the check at the top turned away the types without a case.
    default: {
      INT64 v;
      memcpy(&v, Value, sizeof v);
      *Out = v;
      break;
    }
  }
  return *Out;
}

VOID IntToDecimalText(INT64 Value, CHAR16* Buffer) {
  if (Buffer == nullptr) return;
  // The magnitude as unsigned: the most negative value has no positive twin.
  const UINT64 magnitude = Value < 0 ? UINT64(0) - UINT64(Value) : UINT64(Value);
  // For -5 the magnitude is 0 - (2^64 - 5), which wraps to 5, and the sign is passed separately.
  UnsignedToDecimalText(magnitude, Buffer, Value < 0);
}

VOID FormatIntegerValue(const VOID* Value, CHAR16** Text, UINT32 ValueType, UINT8 DisplayBase) {
  if (Text == nullptr) return;
  *Text = nullptr;
  INT64 value = 0;
  if (!IsIntegerValueType(ValueType) || Value == nullptr) return;
  ReadIntegerValue(Value, &value, ValueType);
  // The decimal size serves for hexadecimal too, which needs only 17. For an unknown base the
  // buffer stays zeroed and so reads as an empty text.
  CHAR16* text = NewText(kDecimalTextChars);
  if (text == nullptr) return;
  if (DisplayBase == kDisplaySignedDecimal) {
    IntToDecimalText(value, text);
  } else if (DisplayBase == kDisplayUnsignedDecimal) {
    // The type decides here: a 64-bit value with all bits set prints as -1 when signed and as
    // 18446744073709551615 when unsigned.
    if (IsSignedType(ValueType))
      IntToDecimalText(value, text);
    else
      UnsignedToDecimalText(UINT64(value), text, FALSE);
  } else if (DisplayBase == kDisplayHex) {
    FormatWideString(text, kHexTextChars, u"%lX", UINT64(value));
  }
  *Text = text;
}

VOID FormatTimeValue(const VOID* Value, CHAR16** Text, UINT32 ValueType, BOOLEAN Short) {
  // A refused call leaves *Text untouched, so a direct caller must set it beforehand;
  // FormatTypedValue has already cleared it.
  if (Text == nullptr || Value == nullptr || (ValueType != kValueTime && ValueType != kValueTimeHm)) return;
  const UINT8* bytes = static_cast<const UINT8*>(Value);
  const UINTN size = Short ? kTimeHmTextChars : kTimeTextChars;
  CHAR16* text = NewText(size);
  if (text != nullptr) {
    if (Short)
      FormatWideString(text, size, u"%02d:%02d", UINT64(bytes[4]), UINT64(bytes[5]));
    else
      FormatWideString(text, size, u"%02d:%02d:%02d", UINT64(bytes[4]), UINT64(bytes[5]), UINT64(bytes[6]));
  }
  *Text = text;
}

VOID FormatTypedValue(const VOID* Value, CHAR16** Text, UINT32 ValueType, UINT8 DisplayBase) {
  if (Text == nullptr) return;
  *Text = nullptr;
  if (Value == nullptr) return;
  if (IsIntegerValueType(ValueType)) {
    FormatIntegerValue(Value, Text, ValueType, DisplayBase);
  } else if (IsStringType(ValueType)) {
    *Text = CopyText(static_cast<const CHAR16*>(Value));
  } else if (ValueType == kValueBool) {
    CHAR16* text = NewText(2);
    if (text != nullptr) text[0] = *static_cast<const UINT8*>(Value) != 0 ? u'1' : u'0';
    *Text = text;
  } else if (ValueType == kValueDate) {
    // The year takes bytes 0 and 1, the month byte 2 and the day byte 3; the time formatter reads
    // its fields from byte 4 on in the same layout.
    const UINT8* bytes = static_cast<const UINT8*>(Value);
    UINT16 year;
    memcpy(&year, bytes, sizeof year);
    CHAR16* text = NewText(kDateTextChars);
    if (text != nullptr)
      FormatWideString(text, kDateTextChars, u"%02d/%02d/%04d", UINT64(bytes[2]), UINT64(bytes[3]), UINT64(year));
    *Text = text;
  } else if (ValueType == kValueTime) {
    FormatTimeValue(Value, Text, ValueType, FALSE);
  } else if (ValueType == kValueTimeHm) {
    FormatTimeValue(Value, Text, ValueType, TRUE);
  }
}

UINT16 CountValueDigits(const VOID* Value, UINT8 DisplayBase, UINT32 ValueType) {
  INT64 value = 0;
  if (Value == nullptr || !IsIntegerValueType(ValueType)) return 0;
  ReadIntegerValue(Value, &value, ValueType);
  UINT16 count = 0;
  // As the text shows it: an unsigned type's value in base 0x10 is unsigned, a signed type's signed.
  const BOOLEAN signedText =
      DisplayBase == kDisplaySignedDecimal || (DisplayBase == kDisplayUnsignedDecimal && IsSignedType(ValueType));
  if (signedText) {
    if (value < 0) ++count;
    // Division truncates toward zero, so negative values end the loop as well: -128 counts the
    // sign and three digits, 4 in all.
    for (INT64 v = value; v != 0; v /= 10) ++count;
  } else if (DisplayBase == kDisplayUnsignedDecimal) {
    for (UINT64 v = UINT64(value); v != 0; v /= 10) ++count;
  } else if (DisplayBase == kDisplayHex) {
    // The shift must be unsigned. A negative INT64 would keep its sign bit and never reach 0; as
    // UINT64, -1 gives 16 digits.
    for (UINT64 v = UINT64(value); v != 0; v >>= 4) ++count;
  }
  return count;
}

BOOLEAN ParseHexValue(const CHAR8* Text, UINT64** Value) {
  if (Text == nullptr || Value == nullptr) return FALSE;
  UINTN length = strlen(Text);
  UINT64 result = 0;
  UINTN weight = 0;
  // Walks from the last character, so weight is the digit's position: "1f" gives 15, then 1 << 4,
  // together 0x1F.
  for (UINTN i = length; i > 0; --i, ++weight) {
    CHAR8 c = Text[i - 1];
    if (c >= 'a' && c <= 'f') c = CHAR8(c - 'a' + 'A');
    UINT64 digit;
    if (c >= '0' && c <= '9')
      digit = UINT64(c - '0');
    else if (c >= 'A' && c <= 'F')
      digit = UINT64(c - 'A' + 10);
    else
      return FALSE;
    // Past 16 digits only zeros fit: anything else would wrap.
    if (weight >= 16) {
      // Leading zeros of any number are accepted, and skipping them also avoids a shift by 64 or
      // more, which is undefined.
      if (digit != 0) return FALSE;
      continue;
    }
    result |= digit << (4 * weight);
  }
  // Allocated only once the whole text has passed, so the failure paths above have nothing to
  // free.
  auto* out = static_cast<UINT64*>(AllocateZeroedBuffer(sizeof(UINT64)));
  if (out == nullptr) return FALSE;
  *out = result;
  *Value = out;
  return TRUE;
}

INT64 ParseSignedDecimal(const CHAR8* Text) {
  if (Text == nullptr) return 0;
  const CHAR8* p = Text;
  while (IsBlank(*p)) ++p;
  BOOLEAN negative = FALSE;
  // At most one sign is taken; a second one ends the number before any digit, giving 0.
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  while (*p == ' ' || *p == '\t' || *p == '0') ++p;
  // The magnitude saturates one past the largest positive value, which the most negative takes.
  constexpr UINT64 kLimit = UINT64(1) << 63;
  UINT64 magnitude = 0;
  for (; *p >= '0' && *p <= '9'; ++p) {
    const UINT64 digit = UINT64(*p - '0');
    // Tests before multiplying, so the product cannot wrap. With magnitude 922337203685477580 a
    // next digit 8 still passes and lands exactly on kLimit, while 9 saturates.
    if (magnitude > (kLimit - digit) / 10) {
      magnitude = kLimit;
      break;
    }
    magnitude = magnitude * 10 + digit;
  }
  // The lowest value is built as -max - 1 because its magnitude does not fit a signed 64-bit
  // integer.
  if (negative) return magnitude >= kLimit ? INT64(-0x7FFFFFFFFFFFFFFFLL - 1) : -INT64(magnitude);
  return magnitude >= kLimit ? INT64(0x7FFFFFFFFFFFFFFFLL) : INT64(magnitude);
}

VOID ParseTypedValue(const CHAR16* Text, VOID** Value, UINT32 ValueType, UINT8 DisplayBase) {
  if (Text == nullptr || Value == nullptr) return;
  // Must come before *Value is cleared, so that a caller's existing value survives for these
  // types.
  if (ValueType == kValueBool || ValueType == kValueDate || ValueType == kValueTime) return;
  *Value = nullptr;
  if (ValueType == kValueString || ValueType == kValueOneOf || ValueType == kValuePassword) {
    *Value = CopyText(Text);
    return;
  }
  if (!IsIntegerValueType(ValueType)) return;
  // An 8-bit copy: characters beyond ASCII cannot be digits and become '?'.
  UINTN length = 0;
  while (Text[length] != 0) ++length;
  auto* narrow = static_cast<CHAR8*>(AllocateZeroedBuffer(length + 1));
  if (narrow == nullptr) return;
  // Plain truncation could invent digits: U+0131 cut to 8 bits is '1'. The '?' makes the
  // hexadecimal parser fail and ends a decimal number.
  for (UINTN i = 0; i < length; ++i) narrow[i] = Text[i] < 0x80 ? CHAR8(Text[i]) : '?';
  if (DisplayBase == kDisplayHex) {
    UINT64* parsed = nullptr;
    if (ParseHexValue(narrow, &parsed)) *Value = parsed;
  } else if (DisplayBase == kDisplaySignedDecimal || DisplayBase == kDisplayUnsignedDecimal) {
    auto* parsed = static_cast<INT64*>(AllocateZeroedBuffer(sizeof(INT64)));
    if (parsed != nullptr) *parsed = ParseSignedDecimal(narrow);
    *Value = parsed;
  }
  // Only the narrow copy is released here; the parsed buffer now belongs to the caller.
  FreePoolAndClear(&narrow);
}
