/*
 * Converts between bytes and the UTF-16 hex text of HII configuration strings, in both directions.
 * The tables fix the byte order, the letter case and the sizes reported, and the tests also check
 * the edges: buffers one byte short, writes outside the result and a failed allocation. Sizes are
 * in bytes and count the NUL of a text, while BytesToHexReversed reports code units.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/base/BaseLib.h"
#include "engine/base/StringUtil.h"
#include "engine/hii/HexCodec.h"
#include "tests/engine/CountedPool.h"

namespace {

using Bytes = std::vector<UINT8>;

// HexToBufferReversed takes the whole digit run as one number, low byte first, so "abc" gives BC
// 0A. HexTextToBytes takes groups of four digits, each a little-endian unit, so "123456" gives 34
// 12 and then 56 from the short last group. Up to four digits the two agree, as "0102" shows.
TEST(HexCodec, TextToBytes) {
  using Decoder = EFI_STATUS (*)(UINT8*, UINTN*, const CHAR16*, UINTN*);
  struct Case {
    const char* what;
    Decoder decode;
    const CHAR16* text;
    Bytes bytes;
    UINTN digits;
  } cases[] = {
      {"reversed 0102", HexToBufferReversed, u"0102", {0x02, 0x01}, 4},
      {"reversed odd count", HexToBufferReversed, u"abc", {0xBC, 0x0A}, 3},
      {"reversed mixed case, stops at a non-digit", HexToBufferReversed, u"aBcD&x", {0xCD, 0xAB}, 4},
      {"reversed no digits", HexToBufferReversed, u"&VALUE", {}, 0},
      {"units 00410042", HexTextToBytes, u"00410042", {0x41, 0x00, 0x42, 0x00}, 8},
      {"units 0102", HexTextToBytes, u"0102", {0x02, 0x01}, 4},
      {"units lower case", HexTextToBytes, u"abcd", {0xCD, 0xAB}, 4},
      {"units short last group", HexTextToBytes, u"123456", {0x34, 0x12, 0x56}, 6},
      {"units two digits only", HexTextToBytes, u"7f", {0x7F}, 2},
  };
  for (const Case& c : cases) {
    UINT8 buffer[16];
    // The fill makes a write past the result visible at buffer[size]; the longest result is 4
    // bytes, so that index stays inside the buffer.
    memset(buffer, 0xEE, sizeof buffer);
    UINTN size = c.bytes.size();
    // No row expects 99, so the decoder must store a count even when it finds no digits.
    UINTN digits = 99;
    ASSERT_EQ(c.decode(buffer, &size, c.text, &digits), EFI_SUCCESS) << c.what;
    EXPECT_EQ(size, c.bytes.size()) << c.what;
    EXPECT_EQ(digits, c.digits) << c.what;
    EXPECT_EQ(Bytes(buffer, buffer + size), c.bytes) << c.what;
    EXPECT_EQ(buffer[size], 0xEE) << c.what << ": wrote past the need";

    // An empty result is left out, since its size minus one would wrap around to a huge UINTN.
    if (!c.bytes.empty()) {
      UINTN small = c.bytes.size() - 1;
      EXPECT_EQ(c.decode(buffer, &small, c.text, nullptr), EFI_BUFFER_TOO_SMALL) << c.what;
      EXPECT_EQ(small, c.bytes.size()) << c.what;
    }
  }
}

TEST(HexCodec, BytesToHexReversed) {
  CHAR16 text[16];
  for (CHAR16& unit : text) unit = u'#';
  const UINT8 bytes[] = {0x34, 0x12, 0xAB};
  UINTN units = 0;
  // The last argument is the index of the NUL, and digits are filled in backwards from there: 0x34
  // at 4 and 5, 0x12 at 2 and 3, 0xAB at 0 and 1. The count of 7 includes the NUL.
  BytesToHexReversed(text, &units, bytes, 3, 6);
  EXPECT_EQ(std::u16string(text), u"AB1234");
  EXPECT_EQ(units, 7u);

  // An end index too small for the bytes writes nothing before the text.
  CHAR16 guarded[8];
  for (CHAR16& unit : guarded) unit = u'#';
  // Only 0x34 fits before index 3. The one unit left at index 0 cannot take both digits of 0x12
  // and keeps its '#'. Starting two units into the array lets guarded[1] show a write before the
  // text.
  BytesToHexReversed(guarded + 2, &units, bytes, 3, 3);
  EXPECT_EQ(std::u16string(guarded + 2), u"#34");
  EXPECT_EQ(guarded[1], u'#');
  EXPECT_EQ(units, 4u);
}

// Values of up to 8 bytes are written as one number, high byte first; the longer ones here as
// UTF-16 text, four digits a unit, up to the NUL or the last whole unit.
TEST(HexCodec, BufferToConfigHex) {
  counted::Pool services;
  const CHAR16 ab[6] = u"AB";                             // 12 bytes holding "AB"
  const CHAR16 full[5] = {u'W', u'X', u'Y', u'Z', u'Q'};  // no NUL within the value
  const UINT8 number[] = {0x34, 0x12};
  const UINT8 eight[] = {1, 2, 3, 4, 5, 6, 7, 0xF8};
  struct Check {
    const char* what;
    const void* value;
    UINTN size;
    std::u16string text;
  } checks[] = {
      {"2-byte number", number, 2, u"1234"},
      {"8-byte number", eight, 8, u"F807060504030201"},
      {"string in 12 bytes", ab, 12, u"00410042"},
      {"string without NUL in the value", full, 10, u"005700580059005A0051"},
      {"odd size: whole units only", full, 9, u"005700580059005A"},
  };
  for (const Check& c : checks) {
    CHAR16* text = nullptr;
    UINTN size = 0;
    ASSERT_EQ(BufferToConfigHex(&text, &size, static_cast<const UINT8*>(c.value), c.size), EFI_SUCCESS) << c.what;
    EXPECT_EQ(std::u16string(text), c.text) << c.what;
    // A number byte takes two digits of 2 bytes each, so 2 bytes need 4 * 2 + 2 = 10 with the NUL;
    // "AB" has 8 digits and needs 18.
    UINTN expectedSize = c.size <= 8 ? 4 * c.size + 2 : 2 * c.text.size() + 2;
    EXPECT_EQ(size, expectedSize) << c.what;
    FreePoolAndClear(&text);
  }
  counted::gFailAllocations = true;
  CHAR16* text = nullptr;
  UINTN size = 0;
  EXPECT_EQ(BufferToConfigHex(&text, &size, number, 2), EFI_OUT_OF_RESOURCES);
}

TEST(HexCodec, NamesAndPathsInLowerCase) {
  CHAR16 text[32];
  // The size carries over from call to call, so their order matters: 4 is too small for "Zk",
  // which needs 2 * 4 * 2 + 2 = 18; that 18 is too small for three characters, and the 26 then
  // reported is just enough.
  UINTN size = 4;
  EXPECT_EQ(WideStringToConfigHex(text, &size, u"Zk"), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(size, 18u);
  ASSERT_EQ(WideStringToConfigHex(text, &size, u"Zk\u00E9"), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(size, 26u);
  ASSERT_EQ(WideStringToConfigHex(text, &size, u"Zk\u00E9"), EFI_SUCCESS);
  EXPECT_EQ(std::u16string(text), u"005a006b00e9");

  // Path bytes keep their order, unlike the number forms above. The call gets no output size, so
  // the caller must provide two units for each byte.
  const UINT8 path[] = {0x01, 0x01, 0x06, 0x00, 0xAF, 0x1C};
  BytesToConfigHexLower(text, path, sizeof path);
  EXPECT_EQ(std::u16string(text), u"01010600af1c");
}

}  // namespace
