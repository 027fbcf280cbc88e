// The numeric control's arithmetic: the text each base shows for each storage width, typed text
// parsed into the width (a number that does not fit is refused, never cut into range), the range
// checks and the steps that stop at the limits.
#include <gtest/gtest.h>

#include <string>

#include "textui/NumericValue.h"

namespace {

// Runs the numeric control's functions over tables of cases. A value travels as a raw 64-bit
// pattern with a base and a byte width, and signed numbers are written as their pattern in that
// width, so 0xFF in one byte is -1. Each row makes one call and compares the text or the flag and
// the value left behind. Refusals count as much as results: a refused parse or step must leave the
// caller's value as it was. The tests share no state, so their order does not matter.
constexpr UINT8 kHex = kNumericBaseHex;
constexpr UINT8 kDec = kNumericBaseDecimal;
constexpr UINT8 kSig = kNumericBaseSigned;

// The return converts the buffer up to its NUL, so the comparison relies on the formatter ending
// the text within the capacity.
std::u16string Shown(UINT64 value, UINT8 base, UINTN width) {
  CHAR16 text[kNumericTextCapacity];
  FormatNumericValue(value, base, width, text, kNumericTextCapacity);
  return text;
}

TEST(NumericValueTest, TextInEachBaseAndWidth) {
  struct Case {
    UINT64 value;
    UINT8 base;
    UINTN width;
    std::u16string text;
  } cases[] = {
      {0xFF, kSig, 1, u"-1"},
      {0x80, kSig, 1, u"-128"},
      {0x7F, kSig, 1, u"127"},
      {0x8000, kSig, 2, u"-32768"},
      {0x80000000, kSig, 4, u"-2147483648"},
      {1ULL << 32, kSig, 8, u"4294967296"},
      {0x8000000000000000ULL, kSig, 8, u"-9223372036854775808"},
      // Unsigned decimal stays unsigned above 2^63.
      {0x8000000000000000ULL, kDec, 8, u"9223372036854775808"},
      {~0ULL, kDec, 8, u"18446744073709551615"},
      {0, kDec, 1, u"0"},
      {0xBEEF, kHex, 2, u"beef"},
      {~0ULL, kHex, 8, u"ffffffffffffffff"},
  };
  // A failure prints the raw pattern in decimal, so a wrong text for -1 in one byte is reported as
  // 255.
  for (const Case& c : cases) EXPECT_EQ(Shown(c.value, c.base, c.width), c.text) << c.value;
  // A short buffer cuts the text and keeps its NUL.
  CHAR16 small[4];
  // The capacity counts the NUL: 4 units hold 3 digits, the returned length is 3, and the leading
  // digits are the ones kept.
  EXPECT_EQ(FormatNumericValue(123456, kDec, 4, small, 4), 3u);
  EXPECT_EQ(std::u16string(small), u"123");
}

TEST(NumericValueTest, TypedTextIsParsedOrRefused) {
  struct Case {
    std::u16string text;
    UINT8 base;
    UINTN width;
    bool taken;
    UINT64 value;
  } cases[] = {
      {u"255", kDec, 1, true, 255},
      {u"256", kDec, 1, false, 0},  // would wrap to 0 in the byte
      {u"65535", kDec, 2, true, 65535},
      {u"18446744073709551615", kDec, 8, true, ~0ULL},
      {u"18446744073709551616", kDec, 8, false, 0},
      {u"99999999999999999999999", kDec, 8, false, 0},
      {u"ff", kHex, 1, true, 0xFF},
      {u"1FF", kHex, 1, false, 0},
      {u"BeeF", kHex, 2, true, 0xBEEF},
      {u"12g", kHex, 2, false, 0},
      {u"-128", kSig, 1, true, 0x80},
      {u"-129", kSig, 1, false, 0},  // would wrap to 127
      {u"128", kSig, 1, false, 0},
      {u"-1", kSig, 2, true, 0xFFFF},
      {u"-9223372036854775808", kSig, 8, true, 0x8000000000000000ULL},
      {u"9223372036854775808", kSig, 8, false, 0},
      {u"--1", kSig, 1, false, 0},
      {u"-", kSig, 1, false, 0},
      {u"", kDec, 1, false, 0},
      {u"1a", kDec, 1, false, 0},
  };
  for (const Case& c : cases) {
    // No accepted row expects this pattern, so a value left alone can be told from one that was
    // set to 0.
    UINT64 value = 0x5A5A;
    const BOOLEAN taken = ParseNumericText(c.text.c_str(), c.base, c.width, &value);
    std::string text(c.text.begin(), c.text.end());
    EXPECT_EQ(taken != 0, c.taken) << text << " base " << int(c.base) << " width " << c.width;
    if (c.taken)
      EXPECT_EQ(value, c.value) << text;
    else
      EXPECT_EQ(value, 0x5A5Au) << text << ": a refused text leaves the value";
  }
}

TEST(NumericValueTest, CharactersEachBaseAccepts) {
  EXPECT_TRUE(NumericAcceptsChar(kHex, u'b'));
  EXPECT_TRUE(NumericAcceptsChar(kHex, u'F'));
  EXPECT_FALSE(NumericAcceptsChar(kHex, u'g'));
  EXPECT_FALSE(NumericAcceptsChar(kDec, u'a'));
  EXPECT_FALSE(NumericAcceptsChar(kDec, u'-'));
  EXPECT_TRUE(NumericAcceptsChar(kSig, u'-'));
  EXPECT_TRUE(NumericAcceptsChar(8, u'7'));
  EXPECT_FALSE(NumericAcceptsChar(8, u'8'));
  EXPECT_FALSE(NumericAcceptsChar(2, u'2'));
}

TEST(NumericValueTest, RangeAndSteps) {
  struct Case {
    UINT8 base;
    UINTN width;
    // The limits use the same raw form as the value: for one signed byte, 0x80 to 0x7F means -128
    // to 127, although the minimum is the larger number when read unsigned.
    UINT64 minimum, maximum, step, value;
    bool up, changed;
    UINT64 after;
  } cases[] = {
      {kDec, 1, 0, 100, 10, 90, true, true, 100},
      {kDec, 1, 0, 100, 10, 95, true, false, 95},  // would pass the maximum
      {kDec, 1, 0, 100, 10, 100, true, false, 100},
      {kDec, 1, 10, 100, 10, 15, false, false, 15},
      {kDec, 8, 0, ~0ULL, 2, ~0ULL - 1, true, false, ~0ULL - 1},  // the sum would overflow
      {kDec, 8, 0, ~0ULL, 5, 3, false, false, 3},                 // the difference would wrap
      {kDec, 4, 0, 100, 0, 50, true, false, 50},                  // no step
      {kSig, 1, 0x80, 0x7F, 1, 0xFF, true, true, 0},              // -1 + 1
      {kSig, 1, 0xF6, 0x0A, 5, 0xF8, false, false, 0xF8},         // -8 - 5 < -10
      {kSig, 1, 0xF6, 0x0A, 2, 0xF8, false, true, 0xF6},
      {kSig, 2, 0x8000, 0x7FFF, 1, 0x7FFF, true, false, 0x7FFF},
      {kSig, 8, 0x8000000000000000ULL, 0x7FFFFFFFFFFFFFFFULL, 1, 0x8000000000000000ULL, false, false,
       0x8000000000000000ULL},
      {kSig, 3, 0, 10, 1, 5, true, false, 5},  // no signed form of that width
  };
  for (const Case& c : cases) {
    UINT64 value = c.value;
    // A step that would cross a limit is refused whole, not shortened to reach it: 95 + 10 against
    // a maximum of 100 stays 95 and reports no change.
    const BOOLEAN changed = StepNumericValue(&value, c.base, c.width, c.minimum, c.maximum, c.step, c.up);
    EXPECT_EQ(changed != 0, c.changed) << "value " << c.value << (c.up ? " +" : " -") << c.step;
    EXPECT_EQ(value, c.after) << "value " << c.value << (c.up ? " +" : " -") << c.step;
  }
  // 0xFF lies inside because it is compared as -1. In the next check 0x7F is 127, below the
  // unsigned minimum of 128, and a signed width of 3 refuses even 1 within 0 to 0xFF.
  EXPECT_TRUE(NumericInRange(kSig, 1, 0x80, 0x7F, 0xFF));
  EXPECT_FALSE(NumericInRange(kDec, 1, 0x80, 0xFF, 0x7F));
  EXPECT_FALSE(NumericInRange(kSig, 3, 0, 0xFF, 1));
  // The length depends on the width alone and leaves room for the longest signed decimal text:
  // "-128" needs 4 characters, "-32768" 6, "-2147483648" 11 and the lowest 8-byte number 20.
  EXPECT_EQ(NumericMaxLength(1), 4);
  EXPECT_EQ(NumericMaxLength(2), 6);
  EXPECT_EQ(NumericMaxLength(4), 12);
  EXPECT_EQ(NumericMaxLength(8), 24);
}

}  // namespace
