/*
 * Drives the wide-character formatter through a table of conversions, each run giving the format
 * string, the buffer limit, up to four arguments, the expected text and the expected return value.
 * One loop runs the table, so a new conversion needs only a new row. The separate tests cover what
 * the table cannot express: null pointers, a limit of zero, and the variant without a limit. The
 * buffers are filled with a marker wherever a stray write has to show.
 */
#include <gtest/gtest.h>

#include <string>

#include "engine/base/BaseLib.h"
#include "uefi/Guids.h"

namespace {

// Lets a string or GUID address share the UINT64 argument array with plain numbers.
UINT64 Ptr(const void* p) { return reinterpret_cast<UINT64>(p); }

// The size counts CHAR16 units, not bytes, and includes the terminator: size 4 leaves room for
// "abc" and its NUL.
struct FormatCase {
  const char* what;
  const CHAR16* format;
  UINTN size;
  UINT64 args[4];
  std::u16string expected;
  INTN result;  // -2: the length of expected
};

TEST(FormatWideString, Cases) {
  static const CHAR16 kSix[] = u"abcdef";
  static const CHAR8 kAscii[] = "narrow";
  const FormatCase cases[] = {
      {"plain text", u"plain", 64, {}, u"plain", -2},
      {"percent", u"100%%", 64, {}, u"100%", -2},
      {"zero-padded hex", u"%08x", 64, {0x1F}, u"0000001f", -2},
      {"upper hex", u"%X", 64, {0xAB}, u"AB", -2},
      {"negative decimal", u"%d", 64, {static_cast<UINT64>(-5)}, u"-5", -2},
      {"width with blanks", u"%5d", 64, {42}, u"   42", -2},
      {"longer number is not cut", u"%2d", 64, {12345}, u"12345", -2},
      {"'0' flag on decimal", u"%05d", 64, {42}, u"00042", -2},
      {"'0' flag keeps the sign first", u"%05d", 64, {static_cast<UINT64>(-42)}, u"-0042", -2},
      {"'*' width", u"%*d|", 64, {6, 7}, u"     7|", -2},
      {"'0' and '*' width", u"%0*x", 64, {4, 0xA}, u"000a", -2},
      {"32-bit decimal takes the low half", u"%d", 64, {0x1FFFFFFFFULL}, u"-1", -2},
      {"64-bit negative decimal", u"%ld", 64, {static_cast<UINT64>(-1234567890123LL)}, u"-1234567890123", -2},
      {"64-bit lower hex", u"%lx", 64, {0xFFFFFFFFFFFFFFFFULL}, u"ffffffffffffffff", -2},
      {"32-bit hex of a negative", u"%x", 64, {static_cast<UINT64>(-1)}, u"ffffffff", -2},
      {"i is decimal", u"%i", 64, {77}, u"77", -2},
      {"p is 64-bit upper hex", u"%p", 64, {0xDEADBEEF00ULL}, u"DEADBEEF00", -2},
      {"wide string", u"[%s]", 64, {Ptr(u"wide")}, u"[wide]", -2},
      {"ascii string S", u"%S", 64, {Ptr(kAscii)}, u"narrow", -2},
      {"ascii string a", u"%a!", 64, {Ptr(kAscii)}, u"narrow!", -2},
      {"strings take no width", u"%8s|", 64, {Ptr(u"ab")}, u"ab|", -2},
      {"null wide string", u"%s", 64, {0}, u"(null)", -2},
      {"null ascii string", u"%a", 64, {0}, u"(null)", -2},
      {"character", u"%c%c", 64, {u'O', 0x10000 | u'K'}, u"OK", -2},
      {"guid lower", u"%g", 64, {Ptr(&gEfiGlobalVariableGuid)}, u"8be4df61-93ca-11d2-aa0d-00e098032b8c", -2},
      {"guid upper", u"%G", 64, {Ptr(&gEfiGlobalVariableGuid)}, u"8BE4DF61-93CA-11D2-AA0D-00E098032B8C", -2},
      {"null guid", u"%g", 64, {0}, u"(null)", -2},
      {"named status", u"%r", 64, {EFI_NOT_FOUND}, u"EFI_NOT_FOUND", -2},
      {"success status", u"%r", 64, {EFI_SUCCESS}, u"EFI_SUCCESS", -2},
      {"unnamed status", u"%r", 64, {EncodeError(0x63)}, u"Status Code(63)", -2},
      {"unnamed status, low 32 bits upper", u"%r", 64, {EncodeError(0x1ABCDEF00ULL)}, u"Status Code(ABCDEF00)", -2},
      {"unknown letter consumes nothing", u"%05q%d", 64, {9}, u"q9", -2},
      {"'-' is no flag", u"%-4d|", 64, {3}, u"3|", -2},
      {"truncation keeps size - 1", u"%s", 4, {Ptr(kSix)}, u"abc", 3},
      {"truncation inside a number", u"x%d", 3, {12345}, u"x1", 2},
      {"truncation inside padding", u"%8d", 4, {1}, u"   ", 3},
      {"size 1 writes only the NUL", u"abc", 1, {}, u"", 0},
      {"trailing percent", u"ab%", 64, {}, u"ab", -2},
  };
  // All four arguments are passed on every run; a format that uses fewer leaves the zero-filled
  // rest unread.
  for (const FormatCase& c : cases) {
    // Must stay longer than the largest size in the table, 64, because the last check reads the
    // unit at index size.
    CHAR16 buffer[80];
    for (CHAR16& unit : buffer) unit = u'#';
    INTN count = FormatWideString(buffer, c.size, c.format, c.args[0], c.args[1], c.args[2], c.args[3]);
    EXPECT_EQ(std::u16string(buffer), c.expected) << c.what;
    EXPECT_EQ(count, c.result == -2 ? static_cast<INTN>(c.expected.size()) : c.result) << c.what;
    // With size 4, "abc" and the NUL fill units 0 to 3, so unit 4 must still hold the marker.
    EXPECT_EQ(buffer[c.size], u'#') << c.what << ": wrote past the size";
  }
}

TEST(FormatWideString, NullBufferOrFormat) {
  CHAR16 buffer[4];
  EXPECT_EQ(FormatWideString(nullptr, 4, u"x"), -1);
  EXPECT_EQ(FormatWideString(buffer, 4, nullptr), -1);
  EXPECT_EQ(FormatWideStringUnbounded(nullptr, u"x"), -1);
}

// Unlike size 1, which still stores a NUL, size 0 leaves no room even for that, and the result is
// 0 rather than the -1 of a null pointer.
TEST(FormatWideString, SizeZeroWritesNothingWhenBounded) {
  CHAR16 buffer[2] = {u'#', u'#'};
  EXPECT_EQ(FormatWideString(buffer, 0, u"abc"), 0);
  EXPECT_EQ(buffer[0], u'#');
}

// Nothing bounds the write here, so the buffer itself must hold the result: 250 letters, "-7" and
// the NUL take 253 of its 300 units.
TEST(FormatWideString, UnboundedHasNoLimit) {
  CHAR16 buffer[300];
  std::u16string long_text(250, u'z');
  INTN count = FormatWideStringUnbounded(buffer, u"%s-%d", Ptr(long_text.c_str()), UINT64{7});
  EXPECT_EQ(count, 252);
  EXPECT_EQ(std::u16string(buffer), long_text + u"-7");
}

}  // namespace
