// The kit's PNG decoder over files written by our own builder: each transform against pixels
// written out by hand (premultiplied 0xAARRGGBB), interlaced and filtered files against their plain
// twins, and the refusals with their reasons.
#include "gfx/codecs/PngDecoder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tools/lib/ImageBuilder.h"
#include "tools/lib/PngBuilder.h"

namespace {

using gfx::PngResult;
using tools::Bytes;
using tools::PngColour;
using tools::PngPicture;

// A picture holds one 16-bit sample per channel, row by row, so a caller must pass width x height
// x channels of them: the 3 x 1 GreyAlpha case below passes 6. Palette pictures pass one index per
// pixel and the colours as red, green, blue byte triples, so nine palette bytes make three
// entries.
PngPicture Picture(uint32_t width, uint32_t height, PngColour colour, unsigned depth, std::vector<uint16_t> samples,
                   std::vector<uint8_t> palette = {}) {
  PngPicture p;
  p.width = width;
  p.height = height;
  p.colour = colour;
  p.depth = depth;
  p.samples = std::move(samples);
  p.palette = std::move(palette);
  return p;
}

// Reads through getAddr32 row by row, so nothing is assumed about the distance between rows. The
// flat list no longer tells a 2 x 1 picture from a 1 x 2 one, which is why the transform test
// checks width and height on their own.
std::vector<uint32_t> Pixels(const gfx::Bitmap& bitmap) {
  std::vector<uint32_t> pixels;
  for (int32_t y = 0; y < bitmap.height(); ++y)
    for (int32_t x = 0; x < bitmap.width(); ++x) pixels.push_back(*bitmap.getAddr32(x, y));
  return pixels;
}

Bytes BigEndian(std::initializer_list<uint32_t> words) {
  Bytes out;
  // The top byte goes first and the cast keeps the low 8 bits of the shifted word: 100000 is
  // 0x000186A0 and becomes 00 01 86 A0.
  for (uint32_t w : words)
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(w >> shift));
  return out;
}

TEST(PngDecoder, EachTransformGivesTheExpectedPremultipliedPixels) {
  // One row per transform. The expected pixels are literals and not computed, so they do not
  // depend on the arithmetic under test. In the first row, index 1 is green with alpha 0x80, which
  // premultiplies to 0x80008000, while index 2 lies past the two tRNS bytes and stays at full
  // alpha.
  struct Case {
    const char* what;
    PngPicture picture;
    // The chunk's raw bytes, whose meaning depends on the colour type: one alpha per palette
    // entry, a two-byte sample for grey, three two-byte samples for RGB. That is why an 8-bit grey
    // of 0x40 is written {0x00, 0x40}.
    Bytes trns;
    std::vector<tools::PngChunk> more;
    std::vector<uint32_t> expected;
    // In this table it is false where the file has a tRNS chunk or an alpha channel, and true for
    // the rest.
    bool opaque;
  } cases[] = {
      {"2-bit palette with tRNS: clear, half and (past the tRNS entries) opaque",
       Picture(2, 2, PngColour::Palette, 2, {0, 1, 2, 1}, {255, 0, 0, 0, 255, 0, 0, 0, 255}),
       {0x00, 0x80},
       {},
       {0x00000000, 0x80008000, 0xFF0000FF, 0x80008000},
       false},
      {"8-bit palette without tRNS is opaque",
       Picture(2, 1, PngColour::Palette, 8, {1, 0}, {10, 20, 30, 40, 50, 60}),
       {},
       {},
       {0xFF28323C, 0xFF0A141E},
       true},
      {"1-bit grey to white and black",
       Picture(3, 1, PngColour::Grey, 1, {1, 0, 1}),
       {},
       {},
       {0xFFFFFFFF, 0xFF000000, 0xFFFFFFFF},
       true},
      {"4-bit grey widened by repeating its bits",
       Picture(2, 1, PngColour::Grey, 4, {0x3, 0xA}),
       {},
       {},
       {0xFF333333, 0xFFAAAAAA},
       true},
      {"8-bit grey whose tRNS value turns clear",
       Picture(2, 1, PngColour::Grey, 8, {0x40, 0x41}),
       {0x00, 0x40},
       {},
       {0x00000000, 0xFF414141},
       false},
      {"16-bit grey: tRNS compared on all 16 bits, then the high byte kept",
       Picture(2, 1, PngColour::Grey, 16, {0x1234, 0x1235}),
       {0x12, 0x34},
       {},
       {0x00000000, 0xFF121212},
       false},
      {"grey and alpha",
       Picture(3, 1, PngColour::GreyAlpha, 8, {200, 255, 200, 0, 200, 51}),
       {},
       {},
       {0xFFC8C8C8, 0x00000000, 0x33282828},
       false},
      {"16-bit RGB stripped to its high bytes, not rounded",
       Picture(1, 1, PngColour::Rgb, 16, {0x12FF, 0xABCD, 0xFFFF}),
       {},
       {},
       {0xFF12ABFF},
       true},
      {"RGB whose tRNS colour turns clear",
       Picture(2, 1, PngColour::Rgb, 8, {1, 2, 3, 1, 2, 4}),
       {0, 1, 0, 2, 0, 3},
       {},
       {0x00000000, 0xFF010204},
       false},
      {"RGBA with partial alpha",
       Picture(2, 1, PngColour::Rgba, 8, {255, 128, 0, 128, 9, 8, 7, 255}),
       {},
       {},
       {0x80804000, 0xFF090807},
       false},
      {"16-bit RGBA",
       Picture(1, 1, PngColour::Rgba, 16, {0x80FF, 0x4000, 0x2000, 0x80FF}),
       {},
       {},
       {0x80402010},
       false},
      {"gAMA, sBIT and pHYs are read but change no pixel",
       Picture(1, 1, PngColour::Rgb, 8, {128, 64, 32}),
       {},
       {{"gAMA", BigEndian({100000})}, {"sBIT", {5, 6, 5}}, {"pHYs", {0, 0, 0x0B, 0x13, 0, 0, 0x0B, 0x13, 1}}},
       {0xFF804020},
       true},
  };
  for (const Case& c : cases) {
    tools::PngOptions options;
    options.trns = c.trns;
    options.more = c.more;
    const Bytes png = tools::EncodePng(c.picture, options);
    gfx::Bitmap bitmap;
    // Stops the whole test at the first refusal, because the checks below need a decoded bitmap.
    ASSERT_EQ(gfx::DecodePng(png.data(), png.size(), &bitmap), PngResult::Decoded) << c.what;
    EXPECT_EQ(bitmap.width(), static_cast<int32_t>(c.picture.width)) << c.what;
    EXPECT_EQ(bitmap.height(), static_cast<int32_t>(c.picture.height)) << c.what;
    EXPECT_EQ(Pixels(bitmap), c.expected) << c.what;
    EXPECT_EQ(bitmap.isOpaque(), c.opaque) << c.what;
  }
}

TEST(PngDecoder, EveryChannelAtEveryAlphaPremultipliesByTheRule) {
  // Each channel value 0..255 at each alpha 0..255 (rows of 256 pixels, whole groups of four) and
  // rows of 7 (a group and a rest), opaque runs among them: c * a / 255 rounded to nearest,
  // (t + (t >> 8)) >> 8 with t = c * a + 128, and the alpha kept.
  for (const uint32_t width : {256u, 7u}) {
    // Four samples go in per pixel against one expected word, both built in the same row order
    // that Pixels reads back.
    std::vector<uint16_t> samples;
    std::vector<uint32_t> expected;
    for (uint32_t a = 0; a < 256; ++a) {
      for (uint32_t x = 0; x < width; ++x) {
        // Puts opaque groups of four beside translucent ones in the even rows: in row 2, pixels 0
        // to 3 have alpha 255 and pixels 4 to 7 have alpha 2. Odd rows keep their own alpha
        // throughout, so together the rows still bring in alpha 0 to 255.
        const uint32_t alpha = x % 8 < 4 && a % 2 == 0 ? 255 : a;
        // At width 256 the first channel rises through 0..255 and the second falls through it, so
        // a row meets the full range at its alpha. The third also depends on the row, so swapped
        // channels or rows would show.
        const uint32_t rgb[3] = {x % 256, 255 - x % 256, (x * 7 + a) % 256};
        uint32_t pixel = alpha << 24;
        for (int c = 0; c < 3; ++c) {
          samples.push_back(static_cast<uint16_t>(rgb[c]));
          // With c = 128 and a = 128, t is 16512, t >> 8 is 64 and the result is 16576 >> 8 = 64.
          // With c = 255 and a = 255, t is 65153 and the result is 65407 >> 8 = 255, so full alpha
          // leaves a channel unchanged.
          const uint32_t t = rgb[c] * alpha + 128;
          // Channels 0, 1 and 2 land at bits 16, 8 and 0, below the alpha, which gives 0xAARRGGBB.
          pixel |= ((t + (t >> 8)) >> 8) << (16 - 8 * c);
        }
        samples.push_back(static_cast<uint16_t>(alpha));
        expected.push_back(pixel);
      }
    }
    const Bytes file = tools::EncodePng(Picture(width, 256, PngColour::Rgba, 8, samples));
    gfx::Bitmap bitmap;
    ASSERT_EQ(gfx::DecodePng(file.data(), file.size(), &bitmap), PngResult::Decoded);
    EXPECT_FALSE(bitmap.isOpaque());
    // Compared as a plain condition, so a failure names the width instead of printing two long
    // pixel lists.
    EXPECT_TRUE(Pixels(bitmap) == expected) << "width " << width;
  }
}

TEST(PngDecoder, InterlacedFilteredAndSplitFilesDecodeLikeTheirPlainTwins) {
  // Sizes chosen for uneven edges. The 1 x 1 picture leaves six of the seven interlace passes
  // empty, 17 pixels of 1 bit fill two bytes and one bit of a third, and 5 pixels of 4 bits end in
  // the middle of a byte.
  struct Shape {
    PngColour colour;
    unsigned depth;
    uint32_t width, height;
  } shapes[] = {
      {PngColour::Rgba, 8, 9, 9},     {PngColour::Rgb, 16, 13, 2},      {PngColour::Palette, 4, 5, 3},
      {PngColour::Grey, 2, 1, 1},     {PngColour::GreyAlpha, 16, 3, 7}, {PngColour::Grey, 1, 17, 5},
      {PngColour::Palette, 8, 4, 11},
  };
  struct Variant {
    const char* what;
    bool interlaced;
    uint8_t filter;
    size_t idatChunks;
  } variants[] = {{"interlaced", true, 0, 1},
                  {"sub filter", false, 1, 1},
                  {"up filter, interlaced", true, 2, 1},
                  {"three IDAT chunks", false, 0, 3}};
  for (const Shape& s : shapes) {
    const PngPicture picture = tools::TestPngPicture(s.width, s.height, s.colour, s.depth);
    // The reference goes through the same decoder, so this test shows only that the variants agree
    // with the plain file. That the plain pixels are right rests on the two tests above.
    const Bytes plain = tools::EncodePng(picture);
    gfx::Bitmap expected;
    ASSERT_EQ(gfx::DecodePng(plain.data(), plain.size(), &expected), PngResult::Decoded);
    for (const Variant& v : variants) {
      tools::PngOptions options;
      options.interlaced = v.interlaced;
      options.filter = v.filter;
      options.idatChunks = v.idatChunks;
      const Bytes png = tools::EncodePng(picture, options);
      gfx::Bitmap bitmap;
      const std::string what = std::string(v.what) + ", colour type " + std::to_string(int(s.colour)) + " depth " +
                               std::to_string(s.depth) + ", " + std::to_string(s.width) + "x" +
                               std::to_string(s.height);
      ASSERT_EQ(gfx::DecodePng(png.data(), png.size(), &bitmap), PngResult::Decoded) << what;
      EXPECT_EQ(Pixels(bitmap), Pixels(expected)) << what;
    }
  }
}

// A header of the given size and type with a minimal (empty-rowed) image stream after it.
Bytes HeaderOnly(uint32_t width, uint32_t height, uint8_t depth, uint8_t colour) {
  Bytes png = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  Bytes header = BigEndian({width, height});
  // The three zeros are the compression method, the filter method and the interlace flag, which
  // complete the 13 bytes of IHDR.
  header.insert(header.end(), {depth, colour, 0, 0, 0});
  for (const Bytes& chunk : {tools::PngChunkBytes("IHDR", header),
                             tools::PngChunkBytes("IDAT", {0x78, 0x9C, 0x03, 0x00, 0x00, 0x00, 0x00, 0x01}),
                             tools::PngChunkBytes("IEND", {})}) {
    png.insert(png.end(), chunk.begin(), chunk.end());
  }
  return png;
}

TEST(PngDecoder, DamagedTruncatedAndOversizedFilesAreRefusedWithTheirReason) {
  const Bytes good = tools::EncodePng(tools::TestPngPicture(24, 16, PngColour::Rgba, 8));
  // The offset is that of the chunk's length field. Four bytes of length and four of type follow,
  // so the data begins at idat + 8, and a cut at idat + 40 keeps 32 bytes of it.
  const size_t idat = tools::FindPngChunk(good, "IDAT");
  const size_t iend = tools::FindPngChunk(good, "IEND");
  Bytes badStream = good;
  badStream[idat + 8] ^= 0xFF;  // the zlib header
  const Bytes bmp = tools::EncodeBmp(tools::TestPicture(4, 4), 24);
  // The cuts follow the file's layout: 8 bytes are the signature, and 20 bytes end after the
  // signature, the length, the type and the width of IHDR. Ending at iend drops that whole chunk
  // while the image data stays complete. The TooLarge rows carry no image rows, so that answer has
  // to come from the header's sizes.
  struct Case {
    const char* what;
    Bytes bytes;
    PngResult expected;
  } cases[] = {
      {"a BMP file", bmp, PngResult::NotPng},
      {"the signature alone", Bytes(good.begin(), good.begin() + 8), PngResult::Truncated},
      {"cut inside the header", Bytes(good.begin(), good.begin() + 20), PngResult::Truncated},
      {"cut inside the image data", Bytes(good.begin(), good.begin() + static_cast<ptrdiff_t>(idat + 40)),
       PngResult::Truncated},
      {"no IEND", Bytes(good.begin(), good.begin() + static_cast<ptrdiff_t>(iend)), PngResult::Truncated},
      {"bad CRC of IHDR", tools::WithBadCrc(good, "IHDR"), PngResult::Corrupt},
      {"bad CRC of IDAT", tools::WithBadCrc(good, "IDAT"), PngResult::Corrupt},
      {"a damaged compressed stream", badStream, PngResult::Corrupt},
      {"4-bit RGB, which PNG has not", HeaderOnly(4, 4, 4, 2), PngResult::Corrupt},
      {"a zero width", HeaderOnly(0, 4, 8, 6), PngResult::Corrupt},
      {"a width past the format's 31 bits", HeaderOnly(0x80000000u, 1, 8, 6), PngResult::Corrupt},
      {"100000 x 100000 pixels", HeaderOnly(100000, 100000, 8, 6), PngResult::TooLarge},
      {"a side one past the kit's bound", HeaderOnly(gfx::kMaxPngSide + 1, 1, 8, 6), PngResult::TooLarge},
      {"both sides within it but too many pixels", HeaderOnly(gfx::kMaxPngSide, gfx::kMaxPngSide, 1, 0),
       PngResult::TooLarge},
      {"a missing PLTE before palette data", HeaderOnly(4, 4, 8, 3), PngResult::Corrupt},
  };
  for (const Case& c : cases) {
    gfx::Bitmap bitmap;
    EXPECT_EQ(gfx::DecodePng(c.bytes.data(), c.bytes.size(), &bitmap), c.expected) << c.what;
    // A refusal must leave the caller a bitmap without pixels, however far the decoder got before
    // it gave up.
    EXPECT_TRUE(bitmap.drawsNothing()) << c.what;
    EXPECT_EQ(bitmap.getPixels(), nullptr) << c.what;
  }
  // An ancillary chunk's bad CRC drops that chunk only.
  tools::PngOptions gamma;
  // PNG marks a chunk as ancillary by a lower-case first letter. So a bad CRC here still decodes,
  // while the same damage to IHDR or IDAT, which are critical, is refused above.
  gamma.more = {{"gAMA", BigEndian({45455})}};
  const Bytes withGamma = tools::EncodePng(tools::TestPngPicture(4, 4, PngColour::Rgb, 8), gamma);
  const Bytes damagedGamma = tools::WithBadCrc(withGamma, "gAMA");
  gfx::Bitmap bitmap;
  EXPECT_EQ(gfx::DecodePng(damagedGamma.data(), damagedGamma.size(), &bitmap), PngResult::Decoded);
}

}  // namespace
