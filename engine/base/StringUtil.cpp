// Strings, numbers, colour escapes and hot-key shift states.
#include "engine/base/StringUtil.h"

#include <cstring>

#include "engine/base/BaseLib.h"

// ---- strings -----------------------------------------------------------------------------------

UINTN WideStringLength(const CHAR16* String) {
  if (String == nullptr) return 0;
  UINTN length = 0;
  while (String[length] != 0) length++;
  return length;
}

VOID AppendWideString(CHAR16* Destination, const CHAR16* Source) {
  if (Destination == nullptr || Source == nullptr) return;
  // No size is passed in, so the destination must have room for both strings and one NUL.
  CHAR16* end = Destination + WideStringLength(Destination);
  UINTN length = WideStringLength(Source);
  // The source length is taken before anything is written and memmove allows overlap, so a string
  // can be appended to itself: "ab" becomes "abab".
  memmove(end, Source, (length + 1) * sizeof(CHAR16));
}

INTN CompareWideStringN(const CHAR16* A, const CHAR16* B, UINTN N) {
  for (UINTN i = 0; i < N; i++) {
    if (A[i] != B[i]) return static_cast<INTN>(A[i]) - static_cast<INTN>(B[i]);
    // A NUL common to both strings ends the comparison as equal; a NUL in just one is a difference
    // and has already returned above. Neither string is therefore read past its end.
    if (A[i] == 0) break;
  }
  return 0;
}

CHAR16* FindWideSubstring(const CHAR16* Text, const CHAR16* Pattern) {
  if (Text == nullptr || Pattern == nullptr) return nullptr;
  UINTN patternLength = WideStringLength(Pattern);
  for (const CHAR16* p = Text;; p++) {
    // The comparison comes before the end test, so an empty pattern matches at once, even in an
    // empty text. Near the end of Text its NUL counts as a mismatch, which stops the comparison
    // there.
    if (CompareWideStringN(p, Pattern, patternLength) == 0) return const_cast<CHAR16*>(p);
    if (*p == 0) return nullptr;
  }
}

CHAR16* DuplicateWideString(const CHAR16* String) {
  if (String == nullptr) return nullptr;
  UINTN size = (WideStringLength(String) + 1) * sizeof(CHAR16);
  CHAR16* copy = static_cast<CHAR16*>(AllocateBuffer(size));
  if (copy != nullptr) memcpy(copy, String, size);
  return copy;
}

CHAR8* DuplicateAsciiString(const CHAR8* String) {
  if (String == nullptr) return nullptr;
  UINTN size = strlen(String) + 1;
  CHAR8* copy = static_cast<CHAR8*>(AllocateBuffer(size));
  if (copy != nullptr) memcpy(copy, String, size);
  return copy;
}

CHAR16* AsciiToWideDup(const CHAR8* String) {
  if (String == nullptr) return nullptr;
  UINTN length = strlen(String);
  CHAR16* copy = static_cast<CHAR16*>(AllocateBuffer((length + 1) * sizeof(CHAR16)));
  if (copy == nullptr) return nullptr;
  // The loop includes index length, so the NUL is copied along with the text.
  for (UINTN i = 0; i <= length; i++) copy[i] = static_cast<CHAR16>(static_cast<UINT8>(String[i]));
  return copy;
}

CHAR8* WideToAsciiDup(const CHAR16* String) {
  if (String == nullptr) return nullptr;
  UINTN length = WideStringLength(String);
  CHAR8* copy = static_cast<CHAR8*>(AllocateZeroedBuffer(length + 1));
  if (copy == nullptr) return nullptr;
  // Only the low byte survives, so 0x0141 turns into 0x41, the letter 'A'. The zeroed buffer
  // already supplies the NUL.
  for (UINTN i = 0; i < length; i++) copy[i] = static_cast<CHAR8>(String[i] & 0xFF);
  return copy;
}

VOID ZeroAndFreeString(CHAR16** Variable) {
  if (Variable == nullptr || *Variable == nullptr) return;
  // The wipe must come before the free, since freeing alone doesn't promise to clear the
  // characters. Its length comes from the NUL, so the string has to be terminated.
  SecureZeroMem(*Variable, WideStringLength(*Variable) * sizeof(CHAR16));
  FreePoolAndClear(Variable);
}

// ---- numbers -----------------------------------------------------------------------------------

namespace {

int HexDigitValue(CHAR16 c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'a' && c <= u'f') return c - u'a' + 10;
  if (c >= u'A' && c <= u'F') return c - u'A' + 10;
  return -1;
}

// Accumulates digits of a radix, saturating at Limit.
UINT64 ReadDigits(const CHAR16* Text, UINT64 Radix, UINT64 Limit) {
  UINT64 value = 0;
  for (;; Text++) {
    int digit = HexDigitValue(*Text);
    // A digit too large for the radix ends the number like any other character: "12ab" reads as 12
    // in decimal and 0x12AB in hex. No prefix is skipped, so "0x1F" reads as 0.
    if (digit < 0 || static_cast<UINT64>(digit) >= Radix) break;
    // The test is rearranged so that it can't overflow itself. With the limit 9223372036854775807
    // and value 922337203685477580, a digit 7 still fits, while 8 sets value to the limit.
    if (value > (Limit - static_cast<UINT64>(digit)) / Radix) {
      value = Limit;
    } else {
      value = value * Radix + static_cast<UINT64>(digit);
    }
  }
  return value;
}

}  // namespace

UINT64 ParseWideNumber(const CHAR16* Text, UINTN Mode) {
  if (Text == nullptr) return 0;
  switch (Mode) {
    case PARSE_DECIMAL: return ReadDigits(Text, 10, UINT64_MAX);
    case PARSE_HEX: return ReadDigits(Text, 16, UINT64_MAX);
    case PARSE_SIGNED_DECIMAL: {
      bool negative = *Text == u'-';
      if (negative) Text++;
      // The negative range reaches one further than the positive one, so the magnitude may be
      // 2^63.
      UINT64 limit = negative ? static_cast<UINT64>(INT64_MAX) + 1 : static_cast<UINT64>(INT64_MAX);
      UINT64 magnitude = ReadDigits(Text, 10, limit);
      // The negation is unsigned: "-5" returns 0xFFFFFFFFFFFFFFFB, which is -5 when converted to
      // INT64.
      return negative ? 0 - magnitude : magnitude;
    }
    default: return 0;
  }
}

CHAR16* FormatTwoDigits(UINTN Value, CHAR16* Buffer) {
  // 7 gives "07" and 42 gives "42"; larger values keep their digits, so 123 gives "123". The limit
  // passed is 10 characters with the NUL, and Buffer should have that room.
  FormatWideString(Buffer, 10, Value < 10 ? u"0%ld" : u"%ld", static_cast<UINT64>(Value));
  return Buffer;
}

// ---- colour escapes ----------------------------------------------------------------------------

namespace {

// Length of the sequence opener at Text, or 0.
UINTN EscapeOpenerLength(const CHAR16* Text) {
  // Two spellings open a sequence: the real escape character, or the four characters \x1b written
  // out as text, each followed by '['. The tests run left to right and stop at the first mismatch,
  // so a NUL ends them before anything behind it is read.
  if (Text[0] == 0x1B && Text[1] == u'[') return 2;
  if (Text[0] == u'\\' && Text[1] == u'x' && Text[2] == u'1' && Text[3] == u'b' && Text[4] == u'[') return 5;
  return 0;
}

}  // namespace

CHAR16* StripColorEscapes(const CHAR16* String) {
  if (String == nullptr) return nullptr;
  // Stripping only removes characters, so a buffer of the source's size is enough.
  CHAR16* copy = static_cast<CHAR16*>(AllocateZeroedBuffer((WideStringLength(String) + 1) * sizeof(CHAR16)));
  if (copy == nullptr) return nullptr;
  UINTN out = 0;
  const CHAR16* p = String;
  while (*p != 0) {
    UINTN opener = EscapeOpenerLength(p);
    if (opener == 0) {
      copy[out++] = *p++;
      continue;
    }
    // The sequence runs to the next 'm', which goes with it; the text after it is tested again,
    // so that back-to-back sequences are all removed.
    p += opener;
    while (*p != 0 && *p != u'm') p++;
    // Without this test an unterminated sequence would carry p past the NUL; as it is, such a
    // sequence removes the rest of the text.
    if (*p == u'm') p++;
  }
  copy[out] = 0;
  return copy;
}

// ---- hot keys ----------------------------------------------------------------------------------

BOOLEAN ShiftStateMatches(UINT32 Actual, UINT32 Wanted) {
  constexpr UINT32 kValid = 0x80000000;
  constexpr UINT32 kPairs[] = {0x03, 0x0C, 0x30};  // shift, control, alt
  constexpr UINT32 kLogo = 0xC0;
  // The valid bit is dropped on both sides, so its presence in only one of them makes no
  // difference.
  UINT32 actual = Actual & ~kValid;
  UINT32 wanted = Wanted & ~kValid;
  if (actual == wanted) return TRUE;
  for (UINT32 pair : kPairs) {
    // Both bits of a pair in Wanted mean that either key will do. Wanted 0x03 accepts 0x01, 0x02
    // or 0x03, and clearing the pair on both sides then leaves the other modifiers to compare. A
    // single wanted bit is not cleared and must match exactly.
    if ((wanted & pair) != pair) continue;
    if ((actual & pair) == 0) return FALSE;
    actual &= ~pair;
    wanted &= ~pair;
  }
  if ((wanted & kLogo) == kLogo) {
    if ((actual & kLogo) == 0) return FALSE;
    return (actual & ~kLogo) == (wanted & ~kLogo) ? TRUE : FALSE;
  }
  // Leftover modifiers count against a match: wanted 0x03 with actual 0x05 leaves 0x04 against 0,
  // so an extra Ctrl gives FALSE.
  return actual == wanted ? TRUE : FALSE;
}
