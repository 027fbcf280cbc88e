// The BMP decoder over files made by the image builder: every depth, odd widths, bottom-up and
// top-down rows, the buffer protocol and every refusal. Files are read from heap blocks of exactly
// their size, so that a read past the end is caught.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/base/BaseLib.h"
#include "gfx/codecs/BmpDecoder.h"
#include "tests/support/DriverBoot.h"
#include "tools/lib/ImageBuilder.h"

namespace {

using tools::Bytes;
using tools::Picture;

// A file in a block of exactly its size.
class ExactFile {
 public:
  // An empty file still gets a one-byte block, so data() is not null while size() is 0. The
  // "empty" case in RefusedFiles depends on this: a null file pointer is answered with
  // EFI_INVALID_PARAMETER, not EFI_UNSUPPORTED.
  explicit ExactFile(const Bytes& bytes) : size_(bytes.size()), data_(new uint8_t[bytes.empty() ? 1 : bytes.size()]) {
    if (!bytes.empty()) std::memcpy(data_.get(), bytes.data(), bytes.size());
  }
  const uint8_t* data() const { return data_.get(); }
  size_t size() const { return size_; }

 private:
  size_t size_;
  std::unique_ptr<uint8_t[]> data_;
};

// What one call of Decode gave back. The pixels are row by row with the top row first, and stay
// empty when the file was refused.
struct Decoded {
  EFI_STATUS status = EFI_SUCCESS;
  UINTN width = 0, height = 0, size = 0;
  std::vector<EFI_GRAPHICS_OUTPUT_BLT_PIXEL> pixels;
};

// Decodes into a buffer the decoder allocates, copies the pixels out and frees it.
Decoded Decode(const Bytes& file) {
  ExactFile exact(file);
  Decoded d;
  // A null pointer asks the decoder to allocate the buffer itself; a pointer that is set makes it
  // use the caller's.
  EFI_GRAPHICS_OUTPUT_BLT_PIXEL* blt = nullptr;
  // The height comes before the width in this call; swapping the two would go unnoticed on square
  // pictures only.
  d.status = ConvertBmpToBlt(exact.data(), exact.size(), &blt, &d.size, &d.height, &d.width);
  if (!EFI_ERROR(d.status)) {
    EXPECT_NE(blt, nullptr);
    EXPECT_EQ(d.size, d.width * d.height * sizeof(*blt));
    // The pixels are copied out here because the pool buffer is freed before the function returns.
    d.pixels.assign(blt, blt + d.width * d.height);
  } else {
    // A refusal must leave no buffer behind, so every refused file passed through Decode checks
    // this too.
    EXPECT_EQ(blt, nullptr);
  }
  FreePoolAndClear(&blt);
  return d;
}

// A failed ASSERT leaves only this helper, so a test that loops over cases goes on with the next
// one. Status and dimensions are checked first because the pixel loop indexes d.pixels by the
// expected width and height.
void ExpectPicture(const Decoded& d, const Picture& expected, const std::string& what) {
  ASSERT_EQ(d.status, EFI_SUCCESS) << what;
  ASSERT_EQ(d.width, expected.width) << what;
  ASSERT_EQ(d.height, expected.height) << what;
  for (uint32_t y = 0; y < expected.height; ++y) {
    for (uint32_t x = 0; x < expected.width; ++x) {
      const EFI_GRAPHICS_OUTPUT_BLT_PIXEL& p = d.pixels[y * expected.width + x];
      const uint8_t* e = expected.At(x, y);
      // The expected bytes are in the order red, green, blue, while the decoded pixel is read by
      // field name. Reserved must be 0 in a buffer the decoder allocated; a caller's buffer
      // follows another rule, tested below.
      ASSERT_TRUE(p.Red == e[0] && p.Green == e[1] && p.Blue == e[2] && p.Reserved == 0)
          << what << " at " << x << "," << y << ": " << int(p.Red) << "," << int(p.Green) << "," << int(p.Blue) << ","
          << int(p.Reserved) << " for " << int(e[0]) << "," << int(e[1]) << "," << int(e[2]);
    }
  }
}

class BmpDecoderTest : public driverboot::DriverTest {};

TEST_F(BmpDecoderTest, EveryDepthAndOddWidthsDecodeToThePicture) {
  struct Case {
    unsigned bits;
    uint32_t width, height;
  };
  // BMP rows are padded to four bytes, and the widths reach different remainders. At 1 bit, 9
  // pixels take two bytes and two of padding, 31 leave one bit of the fourth byte unused, and 64
  // fill eight bytes exactly. At 24 bits, 5 pixels take 15 bytes and one of padding.
  const Case cases[] = {
      {1, 1, 1},  {1, 9, 5},  {1, 31, 3}, {1, 64, 2}, {4, 1, 2},   {4, 7, 4},  {4, 33, 3},  {8, 1, 1},
      {8, 13, 6}, {8, 30, 2}, {24, 1, 1}, {24, 5, 3}, {24, 17, 9}, {32, 1, 3}, {32, 11, 4},
  };
  for (const Case& c : cases) {
    const std::string what =
        std::to_string(c.bits) + " bits, " + std::to_string(c.width) + "x" + std::to_string(c.height);
    // Up to 8 bits the file stores palette indices, so the expected colours come from expanding
    // the indexed picture; deeper files store the colours themselves.
    if (c.bits <= 8) {
      const tools::IndexedPicture picture = tools::TestIndexedPicture(c.width, c.height, c.bits, c.width);
      ExpectPicture(Decode(tools::EncodeIndexedBmp(picture, c.bits)), tools::Expand(picture), what);
    } else {
      const Picture picture = tools::TestPicture(c.width, c.height, c.height);
      ExpectPicture(Decode(tools::EncodeBmp(picture, c.bits)), picture, what);
    }
  }
}

TEST_F(BmpDecoderTest, ThirtyTwoBitPixelsTakeTheirFirstThreeBytes) {
  const Picture picture = tools::TestPicture(6, 4, 1);
  tools::BmpOptions options;
  // ExpectPicture wants Reserved to be 0, so a decoder that copied all four bytes of a pixel would
  // fail here.
  options.fourthByte = 0xA5;
  ExpectPicture(Decode(tools::EncodeBmp(picture, 32, options)), picture, "32 bits with a set fourth byte");
}

TEST_F(BmpDecoderTest, AFileWithoutTheLastRowsPaddingStillDecodes) {
  // The file ends right after the last row's pixels: rows of every width modulo four pixels, so
  // that the last pixels of a row are read on their own.
  for (const unsigned bits : {24u, 32u}) {
    // Modulo four these widths give 1, 1, 2, 3 and 0. At 24 bits a row of 5 pixels has 15 bytes,
    // so the last row ends one byte short of its padded 16, and reading that byte would leave the
    // heap block.
    for (const uint32_t width : {5u, 21u, 22u, 23u, 24u}) {
      const Picture picture = tools::TestPicture(width, 3, 2);
      tools::BmpOptions options;
      options.padLastRow = false;
      ExpectPicture(Decode(tools::EncodeBmp(picture, bits, options)), picture,
                    "unpadded last row, " + std::to_string(bits) + " bits, width " + std::to_string(width));
    }
  }
}

TEST_F(BmpDecoderTest, ACallersBufferKeepsEveryReservedByte) {
  for (const unsigned bits : {8u, 24u, 32u}) {
    for (const uint32_t width : {1u, 6u, 37u}) {
      const std::string what = std::to_string(bits) + " bits, width " + std::to_string(width);
      Picture picture = tools::TestPicture(width, 5, 3);
      Bytes bytes;
      if (bits == 8) {
        const tools::IndexedPicture indexed = tools::TestIndexedPicture(width, 5, 8, 3);
        picture = tools::Expand(indexed);
        bytes = tools::EncodeIndexedBmp(indexed, 8);
      } else {
        bytes = tools::EncodeBmp(picture, bits);
      }
      ExactFile file(bytes);
      std::vector<EFI_GRAPHICS_OUTPUT_BLT_PIXEL> buffer(width * 5);
      // Each pixel gets its own reserved value: multiples of 7 repeat modulo 256 only after 256
      // steps, and the largest buffer has 37 x 5 = 185 pixels. A reserved byte moved from one
      // pixel to another is therefore noticed as well as one overwritten.
      for (size_t i = 0; i < buffer.size(); ++i) buffer[i] = {0x11, 0x22, 0x33, static_cast<UINT8>(i * 7 + 1)};
      EFI_GRAPHICS_OUTPUT_BLT_PIXEL* blt = buffer.data();
      // The size goes in as the buffer's capacity in bytes, here exactly what the picture needs.
      UINTN size = buffer.size() * sizeof(buffer[0]), height = 0, decodedWidth = 0;
      ASSERT_EQ(ConvertBmpToBlt(file.data(), file.size(), &blt, &size, &height, &decodedWidth), EFI_SUCCESS) << what;
      for (size_t i = 0; i < buffer.size(); ++i) {
        const uint8_t* e = picture.At(static_cast<uint32_t>(i % width), static_cast<uint32_t>(i / width));
        const EFI_GRAPHICS_OUTPUT_BLT_PIXEL& p = buffer[i];
        ASSERT_TRUE(p.Red == e[0] && p.Green == e[1] && p.Blue == e[2]) << what << ", pixel " << i;
        ASSERT_EQ(p.Reserved, static_cast<UINT8>(i * 7 + 1)) << what << ", pixel " << i;
      }
    }
  }
}

// What counts is which indices the pixels hold, not how many the depth could name. RefusedFiles
// has the opposite case, where indices run past a two-entry palette.
TEST_F(BmpDecoderTest, ShortPaletteServesThePixelsThatUseIt) {
  // Eight-bit pixels using indices 0..3 only, and a palette of four entries.
  tools::IndexedPicture picture = tools::TestIndexedPicture(9, 4, 2);
  picture.palette.resize(4);
  Bytes file = tools::EncodeIndexedBmp(picture, 8);
  ExpectPicture(Decode(file), tools::Expand(picture), "four-entry palette");
}

TEST_F(BmpDecoderTest, RefusedFiles) {
  const Picture picture = tools::TestPicture(8, 4);
  const Bytes good = tools::EncodeBmp(picture, 24);
  const tools::IndexedPicture indexed = tools::TestIndexedPicture(8, 4, 4);
  // These helpers take the file by value, so the good file stays intact for the next case and
  // patches can be nested to change both width and height.
  auto patched32 = [](Bytes file, size_t offset, uint32_t value) {
    tools::PatchU32(file, offset, value);
    return file;
  };
  auto patched16 = [](Bytes file, size_t offset, uint16_t value) {
    tools::PatchU16(file, offset, value);
    return file;
  };
  auto cut = [](Bytes file, size_t keep) {
    file.resize(keep);
    return file;
  };
  tools::BmpOptions topDown;
  topDown.topDown = true;
  tools::BmpOptions rle;
  rle.compression = 1;
  tools::BmpOptions twoEntries;
  twoEntries.paletteEntries = 2;  // the picture uses all sixteen
  struct Case {
    const char* what;
    Bytes file;
  };
  // The patched offsets are header fields: 0 the signature, 10 the pixel offset, 18 the width, 22
  // the height, 28 the bits per pixel. The good file has rows of 8 x 3 = 24 bytes without padding,
  // so cutting four bytes removes real pixels. Width 9 needs 28 bytes a row, 112 for four rows
  // where only 96 are present.
  const Case cases[] = {
      {"empty", {}},
      {"shorter than the headers", cut(good, 53)},
      {"not BM", patched16(good, 0, 0x4142)},
      {"compressed", tools::EncodeBmp(picture, 24, rle)},
      {"16 bits per pixel", patched16(good, 28, 16)},
      {"2 bits per pixel", patched16(good, 28, 2)},
      {"width 0", patched32(good, 18, 0)},
      {"height 0", patched32(good, 22, 0)},
      {"rows top-down (negative height)", tools::EncodeBmp(picture, 24, topDown)},
      {"width x height of 2^30", patched32(patched32(good, 18, 1u << 15), 22, 1u << 15)},
      {"width x height of 2^32 (32-bit product wraps to 0)", patched32(patched32(good, 18, 1u << 16), 22, 1u << 16)},
      {"wide enough that the rows run past the file", patched32(good, 18, 9)},
      {"pixel offset past the end", patched32(good, 10, static_cast<uint32_t>(good.size() + 1))},
      {"pixel offset inside the headers", patched32(good, 10, 20)},
      {"last row cut short", cut(good, good.size() - 4)},
      {"palette index beyond the palette", tools::EncodeIndexedBmp(indexed, 4, twoEntries)},
  };
  for (const Case& c : cases) { EXPECT_EQ(Decode(c.file).status, EFI_UNSUPPORTED) << c.what; }
}

// The side limit and the area limit are tested apart: 16384 x 1025 keeps both sides within bounds
// but is 16384 pixels over 2^24.
TEST_F(BmpDecoderTest, PicturesPastTheSizeCapAreRefusedBeforeTheirBuffer) {
  // At most 16384 pixels a side and 2^24 in all, as for PNG. A caller's buffer of one pixel shows
  // what an accepted picture would need without converting it.
  struct Case {
    const char* what;
    uint32_t width, height;
    bool accepted;
  } cases[] = {
      {"16384 wide", 16384, 1, true},
      {"16385 wide", 16385, 1, false},
      {"16385 high", 1, 16385, false},
      {"2^24 pixels", 4096, 4096, true},
      {"a row past 2^24 pixels", 4096, 4097, false},
      {"16384 x 1025", 16384, 1025, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ExactFile file(tools::BlankBmp(c.width, c.height));
    EFI_GRAPHICS_OUTPUT_BLT_PIXEL one = {};
    EFI_GRAPHICS_OUTPUT_BLT_PIXEL* blt = &one;
    UINTN size = sizeof one, width = 0, height = 0;
    const EFI_STATUS status = ConvertBmpToBlt(file.data(), file.size(), &blt, &size, &height, &width);
    if (c.accepted) {
      // This status shows that the header passed the size limits, and the size then reports the
      // bytes needed: 16384 x 1 pixels need 65536, far more than the four offered.
      EXPECT_EQ(status, EFI_BUFFER_TOO_SMALL);
      EXPECT_EQ(size, UINTN{c.width} * c.height * 4);
    } else {
      EXPECT_EQ(status, EFI_UNSUPPORTED);
    }
  }
  // The first one decodes whole.
  const Decoded wide = Decode(tools::BlankBmp(16384, 1));
  EXPECT_EQ(wide.status, EFI_SUCCESS);
  EXPECT_EQ(wide.width, 16384u);
}

TEST_F(BmpDecoderTest, CallersBufferTooSmallLargeEnoughAndRefused) {
  const Picture picture = tools::TestPicture(7, 3, 4);
  ExactFile file(tools::EncodeBmp(picture, 24));
  const UINTN needed = 7 * 3 * 4;
  // One pixel more than the picture's 21 serves as a guard behind it. The steps below share
  // buffer, blt and size, so their order matters.
  std::vector<EFI_GRAPHICS_OUTPUT_BLT_PIXEL> buffer(7 * 3 + 1);
  std::memset(buffer.data(), 0x5A, buffer.size() * sizeof(buffer[0]));
  EFI_GRAPHICS_OUTPUT_BLT_PIXEL* blt = buffer.data();
  UINTN width = 0, height = 0;

  // One byte short of the 84 needed, the closest size that must still be turned down.
  UINTN size = needed - 1;
  EXPECT_EQ(ConvertBmpToBlt(file.data(), file.size(), &blt, &size, &height, &width), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(size, needed);
  EXPECT_EQ(buffer[0].Red, 0x5A) << "a buffer too small is left alone";

  size = buffer.size() * sizeof(buffer[0]);
  ASSERT_EQ(ConvertBmpToBlt(file.data(), file.size(), &blt, &size, &height, &width), EFI_SUCCESS);
  // The pointer still names the caller's buffer, so the decoder did not put one of its own in its
  // place.
  EXPECT_EQ(blt, buffer.data());
  EXPECT_EQ(width, 7u);
  EXPECT_EQ(height, 3u);
  // Index 8 is 1 x 7 + 1, the second pixel of the second row.
  EXPECT_EQ(buffer[8].Red, picture.At(1, 1)[0]);
  EXPECT_EQ(buffer[8].Reserved, 0x5A) << "the reserved byte keeps what the buffer held";
  EXPECT_EQ(buffer[21].Red, 0x5A) << "nothing written past the picture";

  Bytes refused(file.data(), file.data() + file.size());
  tools::PatchU16(refused, 28, 16);
  // A new fill value, since the buffer now holds the decoded picture and the old pattern is gone
  // from its colours.
  std::memset(buffer.data(), 0x33, buffer.size() * sizeof(buffer[0]));
  ExactFile bad(refused);
  EXPECT_EQ(ConvertBmpToBlt(bad.data(), bad.size(), &blt, &size, &height, &width), EFI_UNSUPPORTED);
  EXPECT_EQ(buffer[0].Red, 0x33) << "a refused file leaves the buffer alone";

  EXPECT_EQ(ConvertBmpToBlt(nullptr, file.size(), &blt, &size, &height, &width), EFI_INVALID_PARAMETER);
  EXPECT_EQ(ConvertBmpToBlt(file.data(), file.size(), nullptr, &size, &height, &width), EFI_INVALID_PARAMETER);
  EXPECT_EQ(ConvertBmpToBlt(file.data(), file.size(), &blt, nullptr, &height, &width), EFI_INVALID_PARAMETER);
}

}  // namespace
