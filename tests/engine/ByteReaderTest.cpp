/*
 * Checks the little-endian and big-endian reads, the writes and the bounds-checked reads against
 * tables of offsets and expected values. The read tables slice one shared array of eleven distinct
 * bytes, so a read from a wrong place or in a wrong order gives a different number. The plain
 * reads take no size, so the tests themselves keep them inside the array; the bounded ones must
 * refuse a bad range and leave the output alone. No platform boot is needed, and the tests share
 * no mutable state.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <limits>

#include "ByteReader.h"

namespace {

constexpr UINT8 kBytes[] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF, 0xFE, 0xDC, 0xBA};
constexpr UINTN kMax = std::numeric_limits<UINTN>::max();

// Usable where a constant is needed (record layouts, tables).
static_assert(ReadU16(kBytes) == 0x2301);
// Takes the bytes 0x23 0x45 0x67 0x89 from offset 1, lowest first. Being evaluated at compile
// time, it also rules out a pointer cast inside the reader.
static_assert(ReadU32(kBytes + 1) == 0x89674523);
static_assert(ReadBe16(kBytes) == 0x0123);

// ---- plain reads -------------------------------------------------------------------------------

TEST(ByteReader, ReadsLittleEndianAtEveryOffset) {
  struct Case {
    UINTN offset;
    UINT16 u16;
    UINT16 be16;
    UINT32 u32;
    UINT64 u64;
  } cases[] = {
      {0, 0x2301, 0x0123, 0x67452301, 0xEFCDAB8967452301ull},
      {1, 0x4523, 0x2345, 0x89674523, 0xFEEFCDAB89674523ull},  // odd offsets: no alignment asked for
      {2, 0x6745, 0x4567, 0xAB896745, 0xDCFEEFCDAB896745ull},
      {3, 0x8967, 0x6789, 0xCDAB8967, 0xBADCFEEFCDAB8967ull},
      {6, 0xEFCD, 0xCDEF, 0xDCFEEFCD, 0},
      {7, 0xFEEF, 0xEFFE, 0xBADCFEEF, 0},
      {9, 0xBADC, 0xDCBA, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.offset);
    const UINT8* at = kBytes + c.offset;
    EXPECT_EQ(ReadU16(at), c.u16);
    EXPECT_EQ(ReadBe16(at), c.be16);
    // Offset 7 is the last at which four bytes fit into eleven, and offset 3 the last for eight.
    // The zeros in the rows beyond these are never compared.
    if (c.offset + 4 <= sizeof kBytes) { EXPECT_EQ(ReadU32(at), c.u32); }
    if (c.offset + 8 <= sizeof kBytes) { EXPECT_EQ(ReadU64(at), c.u64); }
  }
}

TEST(ByteReader, HighBitsStayUnsigned) {
  constexpr UINT8 ones[8] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  // 0x80 shifted left by 24 as a signed int goes negative, and widening it would fill the upper
  // half with ones: 0xFFFFFFFF80000000 in place of 0x80000000.
  constexpr UINT8 top[8] = {0, 0, 0, 0x80, 0, 0, 0, 0x80};
  EXPECT_EQ(ReadU16(ones), 0xFFFFu);
  EXPECT_EQ(ReadU32(ones), 0xFFFFFFFFu);
  EXPECT_EQ(ReadU64(ones), ~0ull);
  EXPECT_EQ(ReadBe16(ones), 0xFFFFu);
  EXPECT_EQ(ReadU32(top), 0x80000000u);
  EXPECT_EQ(ReadU64(top), 0x8000000080000000ull);
}

// The driver's own records are read with these too: the targets store numbers the same way.
TEST(ByteReader, MatchesTheTargetsOwnLayout) {
  const UINT16 u16 = 0xA1B2;
  const UINT32 u32 = 0xA1B2C3D4;
  const UINT64 u64 = 0xA1B2C3D4E5F60718ull;
  EXPECT_EQ(ReadU16(reinterpret_cast<const UINT8*>(&u16)), u16);
  EXPECT_EQ(ReadU32(reinterpret_cast<const UINT8*>(&u32)), u32);
  EXPECT_EQ(ReadU64(reinterpret_cast<const UINT8*>(&u64)), u64);
}

// ---- writes ------------------------------------------------------------------------------------

TEST(ByteReader, WritesLittleEndianAndOnlyItsOwnBytes) {
  struct Case {
    UINTN width;
    UINT64 value;
    UINT8 bytes[8];
  } cases[] = {
      {2, 0xBEEF, {0xEF, 0xBE}},
      {4, 0xDEADBEEF, {0xEF, 0xBE, 0xAD, 0xDE}},
      {8, 0x0123456789ABCDEFull, {0xEF, 0xCD, 0xAB, 0x89, 0x67, 0x45, 0x23, 0x01}},
  };
  for (const Case& c : cases) {
    for (UINTN offset : {0u, 1u, 3u}) {
      SCOPED_TRACE(testing::Message() << "width " << c.width << " at " << offset);
      UINT8 buffer[16];
      // The filler 0x5A occurs in none of the values, so a byte written outside the range shows.
      // Width 2 at offset 3 must change bytes 3 and 4 and leave the other fourteen.
      std::memset(buffer, 0x5A, sizeof buffer);
      UINT8* at = buffer + offset;
      if (c.width == 2) WriteU16(at, static_cast<UINT16>(c.value));
      if (c.width == 4) WriteU32(at, static_cast<UINT32>(c.value));
      if (c.width == 8) WriteU64(at, c.value);
      for (UINTN i = 0; i < sizeof buffer; i++) {
        const bool inside = i >= offset && i < offset + c.width;
        EXPECT_EQ(buffer[i], inside ? c.bytes[i - offset] : 0x5A) << "byte " << i;
      }
      const UINT64 back = c.width == 2 ? ReadU16(at) : c.width == 4 ? ReadU32(at) : ReadU64(at);
      EXPECT_EQ(back, c.value);
    }
  }
}

// ---- bounded reads -----------------------------------------------------------------------------

TEST(ByteReader, BoundedReadsTakeOnlyWholeNumbersInside) {
  // Cut down to the width under test, as 0x7777 for 16 bits. No expected value equals it, so an
  // output that still holds it was not written.
  constexpr UINT64 kUntouched = 0x7777777777777777ull;
  // In the wrapping rows offset + width comes out small: kMax - 1 + 2 is 0, which a check by plain
  // addition would accept. The rows with size kMax claim far more than the array has, so the
  // reader must refuse before it touches memory. At offset kMax - 1 only one byte lies below that
  // size.
  struct Case {
    UINTN width;
    UINTN size;
    UINTN offset;
    bool ok;
    UINT64 value;
  } cases[] = {
      {2, sizeof kBytes, 0, true, 0x2301},
      {2, sizeof kBytes, 9, true, 0xBADC},  // ends at the last byte
      {2, sizeof kBytes, 10, false, 0},     // one byte short
      {2, sizeof kBytes, 11, false, 0},     // at the end
      {2, sizeof kBytes, 12, false, 0},     // past it
      {2, 2, 0, true, 0x2301},
      {2, 1, 0, false, 0},
      {2, 0, 0, false, 0},
      {4, sizeof kBytes, 7, true, 0xBADCFEEF},
      {4, sizeof kBytes, 8, false, 0},
      {4, 3, 0, false, 0},
      {8, sizeof kBytes, 3, true, 0xBADCFEEFCDAB8967ull},
      {8, sizeof kBytes, 4, false, 0},
      {8, 7, 0, false, 0},
      // Offsets whose sum with the width wraps past zero.
      {2, sizeof kBytes, kMax, false, 0},
      {2, sizeof kBytes, kMax - 1, false, 0},
      {4, sizeof kBytes, kMax - 2, false, 0},
      {8, sizeof kBytes, kMax - 6, false, 0},
      // A size that claims the whole address space still needs the whole number below it.
      {2, kMax, kMax, false, 0},
      {2, kMax, kMax - 1, false, 0},
      {4, kMax, kMax - 2, false, 0},
      {8, kMax, kMax - 6, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "width " << c.width << " size " << c.size << " offset " << c.offset);
    UINT64 got = 0;
    BOOLEAN ok = FALSE;
    bool untouched = false;
    if (c.width == 2) {
      UINT16 v = static_cast<UINT16>(kUntouched);
      ok = ReadU16At(kBytes, c.size, c.offset, &v);
      got = v, untouched = v == static_cast<UINT16>(kUntouched);
    } else if (c.width == 4) {
      UINT32 v = static_cast<UINT32>(kUntouched);
      ok = ReadU32At(kBytes, c.size, c.offset, &v);
      got = v, untouched = v == static_cast<UINT32>(kUntouched);
    } else {
      UINT64 v = kUntouched;
      ok = ReadU64At(kBytes, c.size, c.offset, &v);
      got = v, untouched = v == kUntouched;
    }
    EXPECT_EQ(ok, c.ok ? TRUE : FALSE);
    if (c.ok) {
      EXPECT_EQ(got, c.value);
    } else {
      EXPECT_TRUE(untouched) << "left " << got;
    }
  }
}

TEST(ByteReader, BoundedReadsOfNoBufferFail) {
  // A null buffer fails even with a size that would allow the read, and the outputs keep these
  // values.
  UINT16 v16 = 0x1111;
  UINT32 v32 = 0x22222222;
  UINT64 v64 = 0x3333333333333333ull;
  EXPECT_FALSE(ReadU16At(nullptr, 16, 0, &v16));
  EXPECT_FALSE(ReadU32At(nullptr, 16, 0, &v32));
  EXPECT_FALSE(ReadU64At(nullptr, 16, 0, &v64));
  EXPECT_EQ(v16, 0x1111);
  EXPECT_EQ(v32, 0x22222222u);
  EXPECT_EQ(v64, 0x3333333333333333ull);
}

TEST(ByteReader, BytesInsideAtTheEdges) {
  // A zero width fits anywhere up to and including the end, so {4, 4, 0} is inside and {4, 5, 0}
  // is not. {4, 2, kMax} adds up to 1 after wrapping and must still be outside.
  struct Case {
    UINTN size, offset, width;
    bool inside;
  } cases[] = {
      {0, 0, 0, true},        {4, 4, 0, true},       {4, 5, 0, false},       {4, 0, 4, true},
      {4, 1, 4, false},       {kMax, kMax, 0, true}, {kMax, kMax, 1, false}, {kMax, 0, kMax, true},
      {kMax, 1, kMax, false}, {4, kMax, 2, false},   {4, 2, kMax, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.size << " " << c.offset << " " << c.width);
    EXPECT_EQ(BytesInside(c.size, c.offset, c.width), c.inside ? TRUE : FALSE);
  }
}

}  // namespace
