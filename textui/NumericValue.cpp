// Numeric control arithmetic.
#include "textui/NumericValue.h"

namespace {

// Index of the op byte whose bits 0x30 choose the display base. NumericDisplayBase checks the op's
// length against it before reading the byte.
constexpr UINTN kNumericDisplayFlagsOffset = 13;
constexpr UINT8 kNumericDisplayMask = 0x30;
constexpr UINT8 kIfrNumericOp = 0x07;

// The signed base needs a width with a defined sign bit. Range check, step and parse refuse other
// widths; FormatNumericValue reads them as 8 bytes instead.
BOOLEAN IsSignedWidth(UINTN Width) { return Width == 1 || Width == 2 || Width == 4 || Width == 8; }

// Shifting a 64-bit one by 64 is undefined, so widths of 8 and up get all ones directly. Width 2
// gives (1 << 16) - 1 = 0xFFFF.
UINT64 WidthMask(UINTN Width) { return Width >= 8 ? ~0ULL : ((1ULL << (8 * Width)) - 1); }

// Width must not be 0, since bits - 1 would wrap; callers pass 1, 2, 4 or 8.
INT64 SignExtend(UINT64 Value, UINTN Width) {
  if (Width >= 8) return static_cast<INT64>(Value);
  const UINTN bits = 8 * Width;
  const UINT64 masked = Value & WidthMask(Width);
  const UINT64 sign = 1ULL << (bits - 1);
  // Flipping the sign bit and subtracting it again spreads it upwards. For width 1, 0xFE becomes
  // 0x7E - 0x80 = -2, while 0x05 becomes 0x85 - 0x80 = 5.
  return static_cast<INT64>((masked ^ sign) - sign);
}

INT64 SignedHighest(UINTN Width) { return Width >= 8 ? INT64_MAX : (static_cast<INT64>(1) << (8 * Width - 1)) - 1; }

// Accepts hex digits whatever the base, so callers must still compare the result with their radix;
// -1 means no digit.
INT32 DigitValue(CHAR16 Character) {
  if (Character >= u'0' && Character <= u'9') return Character - u'0';
  if (Character >= u'a' && Character <= u'f') return Character - u'a' + 10;
  if (Character >= u'A' && Character <= u'F') return Character - u'A' + 10;
  return -1;
}

}  // namespace

UINT8 NumericDisplayBase(const UINT8* Op) {
  // The low seven bits of byte 1 are the op's length, so a length of 13 or less means that byte 13
  // lies outside the op.
  if (Op == nullptr || Op[0] != kIfrNumericOp || (Op[1] & 0x7F) <= kNumericDisplayFlagsOffset) return kNumericBaseHex;
  const UINT8 display = Op[kNumericDisplayFlagsOffset] & kNumericDisplayMask;
  if (display == 0x20) return kNumericBaseHex;
  if (display == 0x00) return kNumericBaseSigned;
  return kNumericBaseDecimal;
}

UINT16 NumericMaxLength(UINTN Width) { return static_cast<UINT16>(Width < 2 ? 4 : 3 * Width); }

BOOLEAN NumericInRange(UINT8 Base, UINTN Width, UINT64 Minimum, UINT64 Maximum, UINT64 Value) {
  if (Base == kNumericBaseSigned) {
    if (!IsSignedWidth(Width)) return FALSE;
    // Limits are sign-extended like the value: for width 1, limits 0x80 and 0x7F mean -128 to 127,
    // which an unsigned comparison would see as an empty range.
    const INT64 value = SignExtend(Value, Width);
    return SignExtend(Minimum, Width) <= value && value <= SignExtend(Maximum, Width);
  }
  return Minimum <= Value && Value <= Maximum;
}

BOOLEAN StepNumericValue(UINT64* Value, UINT8 Base, UINTN Width, UINT64 Minimum, UINT64 Maximum, UINT64 Step,
                         BOOLEAN Up) {
  if (Value == nullptr || Step == 0) return FALSE;
  if (Base == kNumericBaseSigned) {
    if (!IsSignedWidth(Width)) return FALSE;
    const INT64 value = SignExtend(*Value, Width);
    const INT64 lowest = SignExtend(Minimum, Width);
    const INT64 highest = SignExtend(Maximum, Width);
    // A larger step would turn negative in the cast and move the value the wrong way.
    if (Step > static_cast<UINT64>(INT64_MAX)) return FALSE;
    const INT64 step = static_cast<INT64>(Step);
    INT64 next = 0;
    if (Up ? __builtin_add_overflow(value, step, &next) : __builtin_sub_overflow(value, step, &next)) return FALSE;
    // Only the limit ahead is tested, so a value already beyond the other limit can be stepped
    // back: 300 over a maximum of 255 goes down by 10 to 290.
    if (Up ? next > highest : next < lowest) return FALSE;
    *Value = static_cast<UINT64>(next) & WidthMask(Width);
    return TRUE;
  }
  UINT64 next = 0;
  // Overflow is caught before the limit test, because a wrapped result could pass it: 5 - 10 wraps
  // to a huge number that is not below Minimum.
  if (Up ? __builtin_add_overflow(*Value, Step, &next) : __builtin_sub_overflow(*Value, Step, &next)) return FALSE;
  if (Up ? next > Maximum : next < Minimum) return FALSE;
  *Value = next;
  return TRUE;
}

UINTN FormatNumericValue(UINT64 Value, UINT8 Base, UINTN Width, CHAR16* Buffer, UINTN Capacity) {
  if (Buffer == nullptr || Capacity == 0) return 0;
  CHAR16 digits[kNumericTextCapacity];
  UINTN count = 0;
  BOOLEAN negative = FALSE;
  UINT64 magnitude = Value;
  UINT64 radix = Base == kNumericBaseHex ? 16 : 10;
  if (Base == kNumericBaseSigned) {
    const INT64 value = SignExtend(Value, IsSignedWidth(Width) ? Width : 8);
    negative = value < 0;
    // Negating as unsigned keeps the 64-bit minimum correct: its magnitude 2^63 has no positive
    // INT64.
    magnitude = negative ? 0 - static_cast<UINT64>(value) : static_cast<UINT64>(value);
  } else if (Base != kNumericBaseHex && Base != kNumericBaseDecimal && Base >= 2 && Base <= 16) {
    radix = Base;
  }
  // Digits come out last first, and running the body once makes zero print as "0". The count limit
  // leaves a slot for the minus sign.
  do {
    const UINT64 digit = magnitude % radix;
    digits[count++] = static_cast<CHAR16>(digit < 10 ? u'0' + digit : u'a' + digit - 10);
    magnitude /= radix;
  } while (magnitude != 0 && count < kNumericTextCapacity - 1);
  if (negative) digits[count++] = u'-';
  // The reversed digits are copied back from the end, so a short buffer loses the tail: 12345 with
  // Capacity 4 becomes "123".
  UINTN written = 0;
  while (count > 0 && written + 1 < Capacity) Buffer[written++] = digits[--count];
  Buffer[written] = 0;
  return written;
}

// Judges the character without its position: a '-' after a digit passes here and is refused by
// ParseNumericText.
BOOLEAN NumericAcceptsChar(UINT8 Base, CHAR16 Character) {
  const INT32 digit = DigitValue(Character);
  if (Base == kNumericBaseSigned) return Character == u'-' || (digit >= 0 && digit < 10);
  if (Base == kNumericBaseHex) return digit >= 0;
  if (Base >= 2 && Base <= 10) return digit >= 0 && digit < Base;
  return FALSE;
}

BOOLEAN ParseNumericText(const CHAR16* Text, UINT8 Base, UINTN Width, UINT64* Value) {
  if (Text == nullptr || Value == nullptr || Width == 0) return FALSE;
  UINTN at = 0;
  BOOLEAN negative = FALSE;
  if (Base == kNumericBaseSigned && Text[0] == u'-') {
    negative = TRUE;
    at = 1;
  }
  const UINT64 radix = Base == kNumericBaseSigned ? 10 : Base;
  if (radix < 2 || radix > 16) return FALSE;
  UINT64 magnitude = 0;
  UINTN digits = 0;
  for (; Text[at] != 0; at++) {
    const INT32 digit = DigitValue(Text[at]);
    if (digit < 0 || static_cast<UINT64>(digit) >= radix) return FALSE;
    if (__builtin_mul_overflow(magnitude, radix, &magnitude) ||
        __builtin_add_overflow(magnitude, static_cast<UINT64>(digit), &magnitude))
      return FALSE;
    digits++;
  }
  // An empty text or a lone '-' ends here. Value is written only on success.
  if (digits == 0) return FALSE;
  if (Base == kNumericBaseSigned) {
    if (!IsSignedWidth(Width)) return FALSE;
    // A negative number may reach one further: width 1 takes "-128" but not "128". The bits stored
    // for -128 are (0 - 128) & 0xFF = 0x80.
    const UINT64 limit = negative ? static_cast<UINT64>(SignedHighest(Width)) + 1 : SignedHighest(Width);
    if (magnitude > limit) return FALSE;
    const UINT64 bits = negative ? 0 - magnitude : magnitude;
    *Value = bits & WidthMask(Width);
    return TRUE;
  }
  if (magnitude > WidthMask(Width)) return FALSE;
  *Value = magnitude;
  return TRUE;
}
