/*
 * Checks the engine's string helpers: copying, comparing, searching, converting, wiping, number
 * parsing, two-digit formatting, stripping of color escapes and matching of shift states. The
 * tests that allocate set up a counted pool first, and the strings they get back are freed by the
 * test. Two tests change how that pool behaves, one to make allocations fail and one to look at a
 * buffer as it is freed. The larger rule sets are written as tables, one row for each rule or
 * edge.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "engine/base/BaseLib.h"
#include "engine/base/StringUtil.h"
#include "tests/engine/CountedPool.h"

namespace {

TEST(StringUtil, CopiesAndComparisons) {
  counted::Pool services;
  CHAR16 buffer[16] = u"ab";
  AppendWideString(buffer, u"cd");
  EXPECT_EQ(std::u16string(buffer), u"abcd");

  // The limit decides: the first two characters agree, while a limit of 3 reaches 'c' against 'x'
  // and returns their difference, 99 - 120 = -21.
  EXPECT_EQ(CompareWideStringN(u"abcd", u"abxy", 2), 0);
  EXPECT_EQ(CompareWideStringN(u"abcd", u"abxy", 3), u'c' - u'x');
  EXPECT_EQ(CompareWideStringN(u"a", u"b", 0), 0);
  // The comparison ends at the common terminator although the limit of 10 lies beyond it.
  EXPECT_EQ(CompareWideStringN(u"ab", u"ab", 10), 0);

  const CHAR16* text = u"one two two";
  EXPECT_EQ(FindWideSubstring(text, u"two"), text + 4);
  EXPECT_EQ(FindWideSubstring(text, u""), text);
  EXPECT_EQ(FindWideSubstring(text, u"three"), nullptr);
  // The text ends in the middle of this pattern, which must count as no match.
  EXPECT_EQ(FindWideSubstring(text, u"two two two"), nullptr);

  CHAR16* wide = DuplicateWideString(u"copy");
  EXPECT_EQ(std::u16string(wide), u"copy");
  CHAR8* ascii = DuplicateAsciiString("copy");
  EXPECT_STREQ(ascii, "copy");
  // Each byte is zero-extended: 0xE9 becomes U+00E9 and not 0xFFE9, which a sign extension would
  // give.
  CHAR16* widened = AsciiToWideDup("\xE9t\xE9");
  EXPECT_EQ(std::u16string(widened), u"\u00E9t\u00E9");
  // Narrowing keeps the low byte, so U+0142 turns into 0x42, the letter B. The expected literal is
  // split so that the following B is not read as another hex digit of the escape.
  CHAR8* narrowed = WideToAsciiDup(u"A\u0142B");
  EXPECT_STREQ(narrowed,
               "A\x42"
               "B");
  EXPECT_EQ(DuplicateWideString(nullptr), nullptr);
  EXPECT_EQ(AsciiToWideDup(nullptr), nullptr);
  FreePoolAndClear(&wide);
  FreePoolAndClear(&ascii);
  FreePoolAndClear(&widened);
  FreePoolAndClear(&narrowed);

  // With allocation failing, the duplicates return null instead of writing to a buffer they did
  // not get.
  counted::gFailAllocations = true;
  EXPECT_EQ(DuplicateWideString(u"x"), nullptr);
  EXPECT_EQ(WideToAsciiDup(u"x"), nullptr);
}

// Catches a buffer's content at the moment it is freed.
std::u16string gSeenAtFree;
// Stands in for FreePool: it copies the 7 characters of "hunter2" while the buffer is still valid,
// then passes it on to the counted pool.
EFI_STATUS EFIAPI FreePoolRecording(VOID* buffer) {
  gSeenAtFree.assign(static_cast<CHAR16*>(buffer), 7);
  return counted::FreePool(buffer);
}

TEST(StringUtil, ZeroAndFreeStringWipesBeforeFreeing) {
  counted::Pool services;
  CHAR16* secret = DuplicateWideString(u"hunter2");
  // Swapped in after the allocation, so that the free inside ZeroAndFreeString is the one
  // recorded.
  services.bs->FreePool = FreePoolRecording;
  ZeroAndFreeString(&secret);
  EXPECT_EQ(secret, nullptr);
  EXPECT_EQ(gSeenAtFree, std::u16string(7, u'\0'));
  // The pointer is null after the first call, so a repeated call does nothing, and neither does a
  // null argument.
  ZeroAndFreeString(&secret);
  ZeroAndFreeString(nullptr);
}

// Parsing stops at the first character that is no digit of the mode, so "fF10g" gives 0xFF10. A
// minus sign counts only in signed mode, and an unknown mode such as 8 gives 0. Values out of
// range are clamped: 18446744073709551616 is one above UINT64_MAX and yields UINT64_MAX, and the
// signed mode stops at INT64_MIN and INT64_MAX.
TEST(StringUtil, ParseWideNumber) {
  struct Case {
    const CHAR16* text;
    UINTN mode;
    UINT64 value;
  } cases[] = {
      {u"123x", PARSE_DECIMAL, 123},
      {u"-12x", PARSE_SIGNED_DECIMAL, static_cast<UINT64>(-12)},
      {u"-12x", PARSE_DECIMAL, 0},
      {u"12", PARSE_SIGNED_DECIMAL, 12},
      {u"fF10g", PARSE_HEX, 0xFF10},
      {u"12", 8, 0},
      {u"18446744073709551615", PARSE_DECIMAL, UINT64_MAX},
      {u"18446744073709551616", PARSE_DECIMAL, UINT64_MAX},
      {u"99999999999999999999999", PARSE_DECIMAL, UINT64_MAX},
      {u"FFFFFFFFFFFFFFFF", PARSE_HEX, UINT64_MAX},
      {u"1FFFFFFFFFFFFFFFF", PARSE_HEX, UINT64_MAX},
      {u"9223372036854775808", PARSE_SIGNED_DECIMAL, static_cast<UINT64>(INT64_MAX)},
      {u"-9223372036854775808", PARSE_SIGNED_DECIMAL, static_cast<UINT64>(INT64_MIN)},
      {u"-99999999999999999999", PARSE_SIGNED_DECIMAL, static_cast<UINT64>(INT64_MIN)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ParseWideNumber(c.text, c.mode), c.value) << std::string(c.text, c.text + 4) << " mode " << c.mode;
  }
}

// Two digits are a minimum: 7 is padded to "07", while 123 keeps all three digits.
TEST(StringUtil, FormatTwoDigits) {
  CHAR16 buffer[10];
  EXPECT_EQ(std::u16string(FormatTwoDigits(7, buffer)), u"07");
  EXPECT_EQ(std::u16string(FormatTwoDigits(0, buffer)), u"00");
  EXPECT_EQ(std::u16string(FormatTwoDigits(10, buffer)), u"10");
  EXPECT_EQ(std::u16string(FormatTwoDigits(123, buffer)), u"123");
}

// Both the ESC character and the spelled-out "\x1b" open a sequence when '[' follows, and the
// sequence runs to its 'm'. Without an 'm' everything up to the end is dropped, so "ab" is all
// that stays of the cut-off case. The result is a new buffer even if nothing was stripped.
TEST(StringUtil, StripColorEscapes) {
  counted::Pool services;
  struct Case {
    const char* what;
    const CHAR16* text;
    const CHAR16* stripped;
  } cases[] = {
      {"no sequence", u"plain", u"plain"},
      {"ESC sequence", u"a\x1b[1;37;40mb", u"ab"},
      {"spelled-out sequence", u"a\\x1b[0;31;47mb", u"ab"},
      {"ends in a complete sequence", u"text\x1b[0m", u"text"},
      {"sequence without its m", u"ab\x1b[1;3", u"ab"},
      {"back-to-back sequences", u"\x1b[1m\x1b[2mX\\x1b[3m\x1b[4mY", u"XY"},
      {"ESC without '['",
       u"a\x1b"
       u"b",
       u"a\x1b"
       u"b"},
      {"backslash text that is no opener", u"\\x1c[m", u"\\x1c[m"},
      {"empty", u"", u""},
  };
  for (const Case& c : cases) {
    CHAR16* stripped = StripColorEscapes(c.text);
    ASSERT_NE(stripped, nullptr) << c.what;
    EXPECT_EQ(std::u16string(stripped), std::u16string(c.stripped)) << c.what;
    FreePoolAndClear(&stripped);
  }
  EXPECT_EQ(StripColorEscapes(nullptr), nullptr);
}

// Left and right of one modifier form a pair. If both are wanted, either one is enough; if one is
// wanted, it must be that key; if none is wanted, none may be down. So RC with LA matches
// RC|LC|RA|LA but fails against RC|LC|RA, where LA is down without being wanted.
TEST(StringUtil, ShiftStateMatches) {
  constexpr UINT32 V = 0x80000000, RS = 0x01, LS = 0x02, RC = 0x04, LC = 0x08, RA = 0x10, LA = 0x20, RL = 0x40,
                   LL = 0x80;
  struct Case {
    UINT32 actual;
    UINT32 wanted;
    bool match;
  } cases[] = {
      {V | LS, V | LS, true},
      {LS, V | LS, true},  // the valid bit is ignored
      {V | LS, V | RS | LS, true},
      {V | RS, V | RS | LS, true},
      {V, V | RS | LS, false},
      {V | LC, V | RS | LS, false},
      {V | LS, V | RS, false},  // a single wanted bit wants that key
      {V | RC | LA, V | RC | LC | RA | LA, true},
      {V | RC | LA, V | RC | LC | RA, false},  // alt is not wanted
      {V | LS | LL, V | RS | LS | RL | LL, true},
      {V | LS, V | RS | LS | RL | LL, false},
      {V | RL | LC, V | RL | LL | LC, true},
      {V | RL | RC, V | RL | LL | LC, false},
      {V, V, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ShiftStateMatches(c.actual, c.wanted) != 0, c.match) << std::hex << c.actual << " vs " << c.wanted;
  }
}

}  // namespace
