// Typed values as text and back: every value type and display base, both ways, and the edges of
// each (the most negative integers, unsigned 64-bit values past 2^63, fields at their widest,
// hexadecimal past 16 digits, decimal past the 64-bit range).
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "ValueDescriptor.h"
#include "engine/base/BaseLib.h"
#include "gui/widget/WidgetBase.h"
#include "tests/support/DriverBoot.h"
#include "tests/support/WidgetHarness.h"
#include "widgets/TypedValue.h"

namespace {

using widgettest::Utf16;

// The fixture shared by all tests here. Its helper turns a formatted value into a std::string and
// frees the text, so a table row needs only the input and the expected characters.
class TypedValue : public driverboot::DriverTest {
 protected:
  // The text of the value, or "(null)".
  std::string Format(const VOID* value, UINT32 type, UINT8 base = kDisplaySignedDecimal) {
    // The pointer starts at a bogus non-null address, so "(null)" can only come from
    // FormatTypedValue storing a null itself. An output left alone would go on to be read at
    // address 1 and crash the test.
    CHAR16* text = reinterpret_cast<CHAR16*>(1);
    FormatTypedValue(value, &text, type, base);
    if (text == nullptr) return "(null)";
    std::string out = widgettest::Utf8(text);
    // The formatted text is a pool allocation that the caller owns. It is copied into the string
    // before this call, which also clears the local pointer.
    FreePoolAndClear(&text);
    return out;
  }
};

// Raw storage for one value, handed to the functions as an untyped address. It is zeroed and wider
// than 64 bits, so an 8-byte read from it stays inside the array even when only one byte was
// stored.
struct Bytes {
  uint8_t b[16] = {};
};
// Copies the object bytes of v to the front and leaves the rest zero. There is no size check, so T
// must be trivially copyable and at most 16 bytes. The low byte comes first on a little-endian
// machine: 0x12345FF is stored as FF 45 23 01, and a one-byte read gives 255.
template <typename T>
Bytes Of(T v) {
  Bytes out;
  std::memcpy(out.b, &v, sizeof v);
  return out;
}

// The type decides how many bytes are read and whether they are sign-extended; the base decides
// how the 64-bit result is written. The byte FF as I8 becomes -1, hence sixteen F digits in hex,
// while a U64 of all ones prints as -1 in signed decimal. The unsigned base does not strip the
// sign from a signed type. An unknown base gives an empty text, which is not the same as the null
// given for an unknown type.
TEST_F(TypedValue, IntegersFormatByTypeAndDisplayBase) {
  struct Case {
    const char* name;
    Bytes value;
    UINT32 type;
    UINT8 base;
    const char* text;
  } cases[] = {
      {"U8 0", Of<uint8_t>(0), kValueU8, kDisplaySignedDecimal, "0"},
      {"U8 255 reads one byte", Of<uint32_t>(0x12345FF), kValueU8, kDisplaySignedDecimal, "255"},
      {"U16 1234", Of<uint16_t>(1234), kValueU16, kDisplaySignedDecimal, "1234"},
      {"U32 0x1A2B hex", Of<uint32_t>(0x1A2B), kValueU32, kDisplayHex, "1A2B"},
      {"U32 max unsigned", Of<uint32_t>(0xFFFFFFFF), kValueU32, kDisplayUnsignedDecimal, "4294967295"},
      {"U64 2^63 unsigned has no sign", Of<uint64_t>(1ULL << 63), kValueU64, kDisplayUnsignedDecimal,
       "9223372036854775808"},
      {"U64 max unsigned", Of<uint64_t>(~0ULL), kValueU64, kDisplayUnsignedDecimal, "18446744073709551615"},
      {"U64 max in signed decimal", Of<uint64_t>(~0ULL), kValueU64, kDisplaySignedDecimal, "-1"},
      {"U64 max hex", Of<uint64_t>(~0ULL), kValueU64, kDisplayHex, "FFFFFFFFFFFFFFFF"},
      {"I8 0xFF", Of<uint8_t>(0xFF), kValueI8, kDisplaySignedDecimal, "-1"},
      {"I8 0xFF hex is its sign-extended pattern", Of<uint8_t>(0xFF), kValueI8, kDisplayHex, "FFFFFFFFFFFFFFFF"},
      {"I8 -128 in base 0x10 keeps its sign", Of<int8_t>(-128), kValueI8, kDisplayUnsignedDecimal, "-128"},
      {"I16 -32768", Of<int16_t>(-32768), kValueI16, kDisplaySignedDecimal, "-32768"},
      {"I32 min", Of<int32_t>(INT32_MIN), kValueI32, kDisplaySignedDecimal, "-2147483648"},
      {"I64 min has all its digits", Of<int64_t>(INT64_MIN), kValueI64, kDisplaySignedDecimal, "-9223372036854775808"},
      {"I64 max", Of<int64_t>(INT64_MAX), kValueI64, kDisplaySignedDecimal, "9223372036854775807"},
      {"hex has no leading zeros", Of<uint16_t>(0x00F0), kValueU16, kDisplayHex, "F0"},
      {"hex 0", Of<uint8_t>(0), kValueU8, kDisplayHex, "0"},
      {"another base is an empty text", Of<uint8_t>(7), kValueU8, 0x30, ""},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    EXPECT_EQ(Format(k.value.b, k.type, k.base), k.text);
  }
}

// INT64_MIN is the edge to keep in mind: its magnitude, 9223372036854775808, does not fit in an
// int64_t, so code that simply negates the value would overflow. INT64_MIN + 1 is the nearest
// value whose magnitude still fits.
TEST_F(TypedValue, IntToDecimalTextWritesEveryInt64) {
  struct Case {
    int64_t value;
    const char* text;
  } cases[] = {{0, "0"},
               {7, "7"},
               {-7, "-7"},
               {10, "10"},
               {INT64_MAX, "9223372036854775807"},
               {INT64_MIN, "-9223372036854775808"},
               {INT64_MIN + 1, "-9223372036854775807"}};
  for (const Case& k : cases) {
    // The caller supplies the buffer here, unlike with FormatTypedValue. The longest text, that of
    // INT64_MIN, has 20 characters with its sign, so 21 elements are needed with the terminator.
    CHAR16 buffer[kDecimalTextChars];
    // The buffer is filled with non-zero bytes so that a missing terminator cannot be hidden by a
    // zero that happens to be there.
    std::memset(buffer, 0xAB, sizeof buffer);
    IntToDecimalText(k.value, buffer);
    EXPECT_EQ(widgettest::Utf8(buffer), k.text);
  }
}

TEST_F(TypedValue, OtherTypesFormatAsTheirText) {
  EFI_TIME date{};
  date.Year = 2019, date.Month = 6, date.Day = 17;
  EFI_TIME time{};
  time.Hour = 9, time.Minute = 5, time.Second = 7;
  // These are no calendar values but the largest that the 16-bit year and the 8-bit fields can
  // hold. They give the longest texts: 13 characters for the date, 11 for the time and 7 for hours
  // and minutes, each plus a terminator.
  EFI_TIME widest{};
  widest.Year = 65535, widest.Month = 255, widest.Day = 255, widest.Hour = 255, widest.Minute = 255,
  widest.Second = 255;
  const char16_t text[] = u"Power Saving";
  // A bool is printed by whether it is zero, not by its number, so 2 comes out as "1".
  uint8_t two = 2, zero = 0;
  struct Case {
    const char* name;
    const VOID* value;
    UINT32 type;
    const char* expected;
  } cases[] = {
      {"string", text, kValueString, "Power Saving"},
      {"one-of text", text, kValueOneOf, "Power Saving"},
      {"password", text, kValuePassword, "Power Saving"},
      {"display text", text, kValueDisplayText, "Power Saving"},
      {"bool 2", &two, kValueBool, "1"},
      {"bool 0", &zero, kValueBool, "0"},
      {"date month/day/year", &date, kValueDate, "06/17/2019"},
      {"time", &time, kValueTime, "09:05:07"},
      {"hours and minutes", &time, kValueTimeHm, "09:05"},
      {"a date at its widest fits its buffer", &widest, kValueDate, "255/255/65535"},
      {"a time at its widest fits its buffer", &widest, kValueTime, "255:255:255"},
      {"hours and minutes at their widest", &widest, kValueTimeHm, "255:255"},
      {"an unknown type has no text", &two, 117, "(null)"},
      {"type 100 has no text", &two, 100, "(null)"},
  };
  // The base stays at the helper's default, since none of these types is a number to be shown in a
  // base.
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    EXPECT_EQ(Format(k.value, k.type), k.expected);
  }
  EXPECT_EQ(Format(nullptr, kValueU8), "(null)") << "no value, no text";
}

// The seconds depend on the flag alone: kValueTimeHm with flag 0 still prints them, and kValueTime
// with flag 1 drops them. The type only decides whether anything is written, and kValueDate writes
// nothing.
TEST_F(TypedValue, TheTimeBranchFollowsItsFlagWhateverTheTimeType) {
  EFI_TIME time{};
  time.Hour = 23, time.Minute = 59, time.Second = 58;
  struct Case {
    UINT32 type;
    BOOLEAN shortForm;
    const char* expected;
  } cases[] = {{kValueTime, 0, "23:59:58"},
               {kValueTime, 1, "23:59"},
               {kValueTimeHm, 0, "23:59:58"},
               {kValueTimeHm, 1, "23:59"},
               {kValueDate, 1, "(untouched)"}};
  for (const Case& k : cases) {
    // Null is the right start here, unlike in Format: the date case leaves the pointer as it was,
    // and the test recognises that by the null.
    CHAR16* text = nullptr;
    FormatTimeValue(&time, &text, k.type, k.shortForm);
    EXPECT_EQ(text ? widgettest::Utf8(text) : "(untouched)", k.expected);
    FreePoolAndClear(&text);
  }
}

// ---- parsing --------------------------------------------------------------------------------------

TEST_F(TypedValue, TextParsesBackByTypeAndBase) {
  // The two bases treat excess digits differently. Decimal clamps to the nearest end of the
  // int64_t range and still succeeds, while hex with more than 16 significant digits fails;
  // leading zeros do not count towards the 16. Decimal also stops quietly at the first character
  // that is no digit, where hex rejects the whole text. An empty text is a successful 0 in both.
  struct Case {
    const char* name;
    const char* text;
    UINT32 type;
    UINT8 base;
    bool result;
    int64_t value;
  } cases[] = {
      {"hex lower case", "1a2b", kValueU32, kDisplayHex, true, 0x1A2B},
      {"hex upper case", "FFFF", kValueU16, kDisplayHex, true, 0xFFFF},
      {"hex with a bad digit", "1G", kValueU32, kDisplayHex, false, 0},
      {"hex empty is 0", "", kValueU8, kDisplayHex, true, 0},
      {"hex of 16 digits", "FFFFFFFFFFFFFFFF", kValueU64, kDisplayHex, true, -1},
      {"hex past 16 digits fails", "1FFFFFFFFFFFFFFFF", kValueU64, kDisplayHex, false, 0},
      {"hex leading zeros past 16 digits", "00000000000000000001", kValueU64, kDisplayHex, true, 1},
      {"decimal with blanks and junk", "  -42x", kValueI32, kDisplaySignedDecimal, true, -42},
      {"decimal empty is 0", "", kValueI32, kDisplaySignedDecimal, true, 0},
      {"decimal plus", "+17", kValueU8, kDisplayUnsignedDecimal, true, 17},
      {"blanks and zeros after the sign", "- 007", kValueI16, kDisplaySignedDecimal, true, -7},
      {"int64 min", "-9223372036854775808", kValueI64, kDisplaySignedDecimal, true, INT64_MIN},
      {"beyond int64 saturates up", "99999999999999999999", kValueI64, kDisplaySignedDecimal, true, INT64_MAX},
      {"beyond int64 saturates down", "-99999999999999999999", kValueI64, kDisplaySignedDecimal, true, INT64_MIN},
      {"one past int64 max", "9223372036854775808", kValueI64, kDisplaySignedDecimal, true, INT64_MAX},
      {"another base parses nothing", "12", kValueU8, 0x30, false, 0},
      {"a non-ASCII digit stops the number", "12\xd9\xa3", kValueU8, kDisplaySignedDecimal, true, 12},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    std::u16string text;
    // Widens the text one byte at a time instead of decoding UTF-8. Each byte from 0x80 up becomes
    // U+0663, an Arabic-Indic digit, so the last case gives the parser '1', '2' and two of those.
    // A digit test that accepted any Unicode digit would read on past 12.
    for (const char* p = k.text; *p; ++p) text.push_back(char16_t(uint8_t(*p) < 0x80 ? *p : 0x663));
    // A failed parse has to store a null itself; with this start value, an output left untouched
    // would count as a success.
    VOID* value = reinterpret_cast<VOID*>(1);
    ParseTypedValue(reinterpret_cast<const CHAR16*>(text.c_str()), &value, k.type, k.base);
    ASSERT_EQ(value != nullptr, k.result);
    if (value == nullptr) continue;
    int64_t got = 0;
    // Eight bytes are read whatever the type, so the parser must allocate a full 64-bit result
    // even for kValueU8. This also lets sixteen hex F digits compare equal to -1.
    std::memcpy(&got, value, sizeof got);
    EXPECT_EQ(got, k.value);
    FreePoolAndClear(&value);
  }
}

// The parser has three outcomes for types that are not integers: a copy that the caller must free,
// a null, or an output it does not touch.
TEST_F(TypedValue, StringsAreCopiedAndOtherTypesGiveNothingOrLeaveTheValue) {
  const char16_t* text = u"Last State";
  for (UINT32 type : {kValueString, kValueOneOf, kValuePassword}) {
    VOID* value = nullptr;
    ParseTypedValue(reinterpret_cast<const CHAR16*>(text), &value, type, 0);
    ASSERT_NE(value, nullptr);
    EXPECT_NE(value, static_cast<const VOID*>(text)) << "a fresh copy";
    // Comparing as a string also checks that the copy is terminated.
    EXPECT_EQ(std::u16string(static_cast<char16_t*>(value)), text);
    FreePoolAndClear(&value);
  }
  // kValueTimeHm is in this group although it can be formatted: it has a text but cannot be read
  // back from one.
  for (UINT32 type : {kValueDisplayText, kValueTimeHm, 99u, 117u}) {
    VOID* value = reinterpret_cast<VOID*>(1);
    ParseTypedValue(reinterpret_cast<const CHAR16*>(text), &value, type, 0);
    EXPECT_EQ(value, nullptr) << type;
  }
  // A caller parsing one of these types gets back whatever its pointer held before, so it must set
  // the pointer first. The address of a local stands for such an earlier value and must not be
  // freed.
  int marker = 0;
  for (UINT32 type : {kValueBool, kValueDate, kValueTime}) {
    VOID* value = &marker;
    ParseTypedValue(reinterpret_cast<const CHAR16*>(text), &value, type, 0);
    EXPECT_EQ(value, &marker) << "left as the caller set it: " << type;
  }
}

// The path is value, text, parsed value. The result is compared with what ReadIntegerValue makes
// of the original bytes, because that is the number the formatter works from. The U64 value -2,
// for example, has the text FFFFFFFFFFFFFFFE and must come back as -2.
TEST_F(TypedValue, EveryIntegerTypeRoundTripsThroughItsText) {
  struct Case {
    UINT32 type;
    UINT8 base;
    int64_t value;
  } cases[] = {
      {kValueU8, kDisplayUnsignedDecimal, 200},
      {kValueU16, kDisplayHex, 0xBEEF},
      {kValueU32, kDisplaySignedDecimal, 70000},
      {kValueU64, kDisplayHex, -2},
      {kValueI8, kDisplaySignedDecimal, -100},
      {kValueI16, kDisplaySignedDecimal, -30000},
      {kValueI32, kDisplayUnsignedDecimal, -5},
      {kValueI64, kDisplaySignedDecimal, INT64_MIN},
      {kValueI64, kDisplayHex, -1},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.type);
    // All eight bytes are stored, also for narrow types; the type passed later picks how many of
    // them count.
    Bytes value = Of(k.value);
    CHAR16* text = nullptr;
    FormatTypedValue(value.b, &text, k.type, k.base);
    ASSERT_NE(text, nullptr);
    VOID* parsed = nullptr;
    ParseTypedValue(text, &parsed, k.type, k.base);
    ASSERT_NE(parsed, nullptr) << widgettest::Utf8(text);
    int64_t read = 0, back = 0;
    ReadIntegerValue(value.b, &read, k.type);
    std::memcpy(&back, parsed, sizeof back);
    EXPECT_EQ(back, read) << widgettest::Utf8(text);
    FreePoolAndClear(&text);
    FreePoolAndClear(&parsed);
  }
}

// With all bits set, only the type makes the difference: the unsigned types up to 32 bits give
// 255, 65535 and 4294967295, and the signed ones give -1. U64 gives -1 as well, since the result
// is an int64_t.
TEST_F(TypedValue, ReadIntegerValueSignExtendsAndLeavesOtherTypes) {
  Bytes ff = Of<uint64_t>(0xFFFFFFFFFFFFFFFFULL);
  struct Case {
    UINT32 type;
    int64_t value;
  } cases[] = {{kValueU8, 0xFF}, {kValueU16, 0xFFFF}, {kValueU32, 0xFFFFFFFF}, {kValueU64, -1},
               {kValueI8, -1},   {kValueI16, -1},     {kValueI32, -1},         {kValueI64, -1}};
  for (const Case& k : cases) {
    // 5 is none of the expected values, so an output that was never written shows up.
    int64_t out = 5;
    EXPECT_EQ(ReadIntegerValue(ff.b, &out, k.type), k.value);
    EXPECT_EQ(out, k.value);
  }
  int64_t out = 5;
  // For a type that is no integer the return value is 1, which is also a possible number. The
  // return value alone therefore does not tell a caller that nothing was read.
  EXPECT_EQ(ReadIntegerValue(ff.b, &out, kValueString), 1);
  EXPECT_EQ(out, 5) << "untouched";
}

// The count includes the minus sign, so INT64_MIN gives 19 + 1 = 20. Zero is the exception: it
// counts 0 although its text "0" has one character, so code sizing a field from this count must
// handle zero itself.
TEST_F(TypedValue, CountValueDigitsCountsTheTextsCharacters) {
  struct Case {
    const char* name;
    Bytes value;
    UINT32 type;
    UINT8 base;
    UINT16 count;
  } cases[] = {
      {"0 counts 0", Of<uint8_t>(0), kValueU8, kDisplaySignedDecimal, 0},
      {"0 in hex counts 0", Of<uint8_t>(0), kValueU8, kDisplayHex, 0},
      {"255", Of<uint8_t>(255), kValueU8, kDisplayUnsignedDecimal, 3},
      {"-128 with its sign", Of<int8_t>(-128), kValueI8, kDisplaySignedDecimal, 4},
      {"-128 in base 0x10 as its text shows it", Of<int8_t>(-128), kValueI8, kDisplayUnsignedDecimal, 4},
      {"U64 max unsigned", Of<uint64_t>(~0ULL), kValueU64, kDisplayUnsignedDecimal, 20},
      {"I64 min", Of<int64_t>(INT64_MIN), kValueI64, kDisplaySignedDecimal, 20},
      {"0x1A2B", Of<uint32_t>(0x1A2B), kValueU32, kDisplayHex, 4},
      {"a negative in hex", Of<int8_t>(-1), kValueI8, kDisplayHex, 16},
      {"another base", Of<uint8_t>(9), kValueU8, 0x30, 0},
      {"not an integer", Of<uint8_t>(9), kValueBool, kDisplaySignedDecimal, 0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    // The base comes before the type here, the reverse of FormatTypedValue. Both are integers, so
    // swapped arguments would still compile.
    EXPECT_EQ(CountValueDigits(k.value.b, k.base, k.type), k.count);
    // Rows that count 0 cannot be compared with the text's length: zero prints one character.
    if (k.count == 0 || k.base == 0x30 || k.type == kValueBool) continue;
    CHAR16* text = nullptr;
    FormatTypedValue(k.value.b, &text, k.type, k.base);
    EXPECT_EQ(widgettest::Utf8(text).size(), k.count) << "as long as the text";
    FreePoolAndClear(&text);
  }
}

TEST_F(TypedValue, ReleasingADescriptorFreesItsEntryArrayNotTheTexts) {
  VOID* list = widgettest::OptionList({u"Disabled", u"S4+S5"});
  auto* entries = static_cast<OptionEntry*>(static_cast<OptionListDescriptor*>(list)->Entries);
  // The text pointers are saved first, because the entries that hold them are gone after the
  // release.
  CHAR16* first = entries[0].Text;
  CHAR16* second = entries[1].Text;
  FreeValueDescriptor(list, kDescOptionList);
  // The texts belong to whoever shows them: still readable after the release.
  EXPECT_EQ(std::u16string(reinterpret_cast<char16_t*>(first)), u"Disabled");
  // The release left the texts alone, so the test has to free both of them.
  FreePoolAndClear(&first);
  FreePoolAndClear(&second);
  // A null descriptor must be accepted and ignored.
  FreeValueDescriptor(nullptr, kDescOptionList);
  auto* range = static_cast<Range16Descriptor*>(AllocateZeroedBuffer(sizeof(Range16Descriptor)));
  range->Kind = kDescRangeU16;
  FreeValueDescriptor(range, kDescRangeU16);  // ASan sees a leak if a range stayed behind
}

}  // namespace
