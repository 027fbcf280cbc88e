// The JPEG decoder's two front ends over files that libjpeg makes at test time from generated
// pictures, checked against libjpeg's own decoding (integer transform, no smoothing upsampling)
// within a few levels per channel (the decoder's colour constants are not quite the standard's),
// and exactly against the decoder's own arithmetic applied to the coefficients libjpeg reads.
// Then every refusal, the buffer protocol, and damaged files, each read from a heap block of
// exactly its size.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/base/BaseLib.h"
#include "gfx/codecs/JpegDecoder.h"
#include "tests/support/DriverBoot.h"
#include "tools/lib/ImageBuilder.h"

namespace {

using tools::Bytes;
using tools::JpegOptions;
using tools::JpegSampling;
using tools::Picture;

// Largest difference per channel from the reference, and the largest mean difference.
constexpr int kTolerance = 6;
// An error of 2 levels on all samples stays under the limit of 6 but fails this one, so the mean
// catches a small bias spread over the whole picture.
constexpr double kMeanTolerance = 1.5;

// Holds a copy in a heap block with no spare capacity, unlike a vector, so a read past the last
// byte leaves the allocation and a memory checker such as AddressSanitizer can report it.
class ExactFile {
 public:
  // An empty input still gets one byte of storage, so data() points at a real block while size()
  // reports 0 and the decoder has to go by the length.
  explicit ExactFile(const Bytes& bytes) : size_(bytes.size()), data_(new uint8_t[bytes.empty() ? 1 : bytes.size()]) {
    // The data() of an empty vector may be null, and memcpy from null is undefined even for a
    // length of 0.
    if (!bytes.empty()) std::memcpy(data_.get(), bytes.data(), bytes.size());
  }
  const uint8_t* data() const { return data_.get(); }
  size_t size() const { return size_; }

 private:
  size_t size_;
  std::unique_ptr<uint8_t[]> data_;
};

// The common result of both front ends. The picture holds tightly packed RGB without padding and
// stays empty when the decoder refuses the file; size is filled by DecodeBlt alone.
struct Decoded {
  EFI_STATUS status = EFI_SUCCESS;
  UINTN width = 0, height = 0, rowLength = 0, size = 0;
  Picture picture;
};

// The first front end, into a buffer it allocates.
Decoded DecodeBlt(const Bytes& file) {
  ExactFile exact(file);
  Decoded d;
  EFI_GRAPHICS_OUTPUT_BLT_PIXEL* blt = nullptr;
  d.status = DecodeJpegToBlt(exact.data(), exact.size(), &blt, &d.size, &d.height, &d.width, &d.rowLength);
  // A refusal has to leave the pointer null, so nothing is owned here and returning early leaks
  // nothing.
  if (EFI_ERROR(d.status)) {
    EXPECT_EQ(blt, nullptr);
    return d;
  }
  // Row length counts pixels, not bytes. Equality with the width means the rows came back
  // compacted, without the padding that whole MCUs add on the right.
  EXPECT_EQ(d.rowLength, d.width);
  EXPECT_GE(d.size, d.width * d.height * 4);
  d.picture = Picture(static_cast<uint32_t>(d.width), static_cast<uint32_t>(d.height));
  for (UINTN y = 0; y < d.height; ++y) {
    for (UINTN x = 0; x < d.width; ++x) {
      // A BLT pixel is stored blue first, so the channels are copied by name into the red, green,
      // blue order that Picture uses.
      const EFI_GRAPHICS_OUTPUT_BLT_PIXEL& p = blt[y * d.rowLength + x];
      EXPECT_EQ(p.Reserved, 0);
      uint8_t* out = d.picture.At(static_cast<uint32_t>(x), static_cast<uint32_t>(y));
      out[0] = p.Red;
      out[1] = p.Green;
      out[2] = p.Blue;
    }
  }
  // After a success the pool buffer belongs to the test. The checks above are non-fatal, so a
  // failed one still reaches this release.
  FreePoolAndClear(&blt);
  return d;
}

// The kit's front end.
Decoded DecodeRgb(const Bytes& file) {
  ExactFile exact(file);
  Decoded d;
  UINT8* rgb = nullptr;
  UINTN paddedHeight = 0;
  // Height comes before width in both front ends. All of these outputs are UINTN pointers, so
  // swapping two of them would compile without a warning.
  d.status = DecodeJpegToRgb(exact.data(), exact.size(), &rgb, &d.height, &d.width, &d.rowLength, &paddedHeight);
  if (EFI_ERROR(d.status)) {
    EXPECT_EQ(rgb, nullptr);
    return d;
  }
  // The kit keeps the padding of whole 16 by 16 MCUs and reports it. A picture of 100 by 50 fits
  // in 112 by 64, for example, and the next checks accept any multiple of 16 that covers the
  // picture.
  EXPECT_EQ(d.rowLength % 16, 0u);
  EXPECT_EQ(paddedHeight % 16, 0u);
  EXPECT_GE(d.rowLength, d.width);
  EXPECT_GE(paddedHeight, d.height);
  d.picture = Picture(static_cast<uint32_t>(d.width), static_cast<uint32_t>(d.height));
  for (UINTN y = 0; y < d.height; ++y) {
    // The source advances by the padded row length in pixels, three bytes each, while only the
    // real width is copied. That drops the padding on the right, and stopping at d.height drops
    // the rows below.
    std::memcpy(d.picture.At(0, static_cast<uint32_t>(y)), rgb + y * d.rowLength * 3, d.width * 3);
  }
  FreePoolAndClear(&rgb);
  return d;
}

// The fatal checks leave this helper only, so the calling test goes on with its next case. They
// must come before the loop, which indexes both pictures by the size of the reference.
void ExpectNearReference(const Decoded& d, const Bytes& file, const std::string& what) {
  ASSERT_EQ(d.status, EFI_SUCCESS) << what;
  const Picture reference = tools::DecodeJpegReference(file);
  ASSERT_EQ(d.width, reference.width) << what;
  ASSERT_EQ(d.height, reference.height) << what;
  int worst = 0;
  double total = 0;
  for (size_t i = 0; i < reference.rgb.size(); ++i) {
    const int diff = std::abs(int(d.picture.rgb[i]) - int(reference.rgb[i]));
    worst = diff > worst ? diff : worst;
    total += diff;
  }
  EXPECT_LE(worst, kTolerance) << what;
  // The vector holds three entries per pixel, so this is the mean per channel sample, not per
  // pixel.
  EXPECT_LE(total / reference.rgb.size(), kMeanTolerance) << what;
}

// The decoder's arithmetic written out as its rules give it, in 64 bits, over the coefficients
// libjpeg reads from the file: dequantisation, the transform over the rows and then the columns of
// each block (every product shifted right by 14, every sum halved), rounding, the level shift, and
// the colour conversion with nearest chroma. Every dequantised coefficient of a valid file lies
// well inside the decoder's limit, so the limit has no part here.
constexpr int64_t kCoefficientLimit = 4096;

// Transforms eight values in place, spaced by step: 1 walks along a row of a block, 8 walks down a
// column. With only x[0] set, all eight outputs are equal: 2048 gives h = 2048 * 11585 >> 14 =
// 1448, and halving leaves 724.
void RuleTransform(int64_t* x, size_t step) {
  const int64_t x0 = x[0], x1 = x[step], x2 = x[2 * step], x3 = x[3 * step];
  const int64_t x4 = x[4 * step], x5 = x[5 * step], x6 = x[6 * step], x7 = x[7 * step];
  // Multiplication binds tighter than the shift, so each whole product is shifted, and a negative
  // one rounds down: -1 * 11585 >> 14 is -1, not 0. These losses are part of the expected result;
  // merging or reordering terms can change low bits and break the exact comparison.
  const int64_t e = (x7 + x5 + x3 + x1) * 11585 >> 14, f = (x1 + x3 + e) * 8867 >> 14, g = (x3 + x5) * 11585 >> 14;
  const int64_t i4 = x4 * 11585 >> 14, h = x0 * 11585 >> 14, l = h + i4, h2 = h - i4;
  const int64_t m = (x6 + x2) * 11585 >> 14, o = (x2 + m) * 8867 >> 14, b = (x2 - m) * 21407 >> 14;
  const int64_t r = (x1 + g + f) * 8352 >> 14, e2 = (x1 + x3 - e) * 21407 >> 14, t = (x1 + e2 - g) * 9852 >> 14;
  const int64_t e3 = (x1 - g - e2) * 14745 >> 14, d = (x1 + g - f) * 41990 >> 14;
  const int64_t y[8] = {l + o + r, h2 + b + t, h2 + e3 - b, l + d - o, l - o - d, h2 - b - e3, h2 + b - t, l + o - r};
  // The sums are complete in y before x is overwritten, which makes working in place possible.
  // Halving once per pass divides by four over both passes.
  for (size_t i = 0; i < 8; ++i) x[i * step] = y[i] >> 1;
}

// Builds one plane of samples per component from the coefficients, then joins the planes into RGB.
// A file without exactly three components fails the check and yields an empty picture, so the
// indexing of planes 0 to 2 below is never reached for it.
Picture DecodeByTheRules(const Bytes& file) {
  const tools::JpegCoefficients c = tools::ReadJpegCoefficients(file);
  EXPECT_EQ(c.components.size(), 3u);
  if (c.components.size() != 3) return Picture();
  std::vector<std::vector<int64_t>> planes;
  for (size_t n = 0; n < 3; ++n) {
    const tools::JpegComponent& k = c.components[n];
    // A plane covers whole blocks, so its rows can be longer than the picture: 37 samples need at
    // least 5 blocks, or 40 samples. Lookups must use this stride and not the picture's width.
    const size_t stride = size_t{k.blocksWide} * 8;
    std::vector<int64_t> plane(stride * k.blocksHigh * 8);
    for (size_t by = 0; by < k.blocksHigh; ++by) {
      for (size_t bx = 0; bx < k.blocksWide; ++bx) {
        int64_t block[64];
        for (size_t i = 0; i < 64; ++i) {
          const int64_t value = int64_t{k.coefficients[(by * k.blocksWide + bx) * 64 + i]} * k.quant[i];
          // Checks the assumption that the decoder's limit plays no part. A test picture that went
          // past it would need the limit modelled here before the results could be compared.
          EXPECT_LE(std::abs(value), kCoefficientLimit);
          // Adds eight fraction bits, which the final shift by 8 removes. A lone first coefficient
          // of 8 becomes 2048, then 724 after the rows and 255 after the columns, and (255 + 128)
          // >> 8 gives 1, an eighth of the coefficient.
          block[i] = value * 256;
        }
        // Rows go first, as in the decoder. Since both passes drop low bits, running the columns
        // first could give slightly different samples.
        for (size_t row = 0; row < 8; ++row) RuleTransform(block + row * 8, 1);
        for (size_t column = 0; column < 8; ++column) RuleTransform(block + column, 8);
        for (size_t i = 0; i < 64; ++i) {
          // Adding 128 before the shift rounds to nearest. Only luma gets the level shift of 128;
          // chroma stays centred on zero, as the colour conversion needs. Samples are not clamped
          // here, so values outside 0 to 255 reach the conversion intact.
          plane[(by * 8 + i / 8) * stride + bx * 8 + i % 8] = ((block[i] + 128) >> 8) + (n == 0 ? 128 : 0);
        }
      }
    }
    planes.push_back(std::move(plane));
  }
  // Looks at the horizontal factor of luma alone, which is enough to tell 4:2:0 from 4:4:4.
  // Callers must pass files of one of these two samplings.
  const bool subsampled = c.components[0].horizontal == 2;
  auto clamp = [](int64_t v) { return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); };
  Picture picture(c.width, c.height);
  for (uint32_t y = 0; y < c.height; ++y) {
    for (uint32_t x = 0; x < c.width; ++x) {
      // Scales luma by 2^14 to match the colour constants below. The index is widened to size_t
      // before it is multiplied.
      const int64_t luma = planes[0][y * size_t{c.components[0].blocksWide} * 8 + x] << 14;
      // With 4:2:0, each chroma sample serves a square of 2 by 2 pixels: pixel (5, 3) reads chroma
      // sample (2, 1).
      const size_t at = (subsampled ? y / 2 : y) * size_t{c.components[1].blocksWide} * 8 + (subsampled ? x / 2 : x);
      const int64_t cb = planes[1][at], cr = planes[2][at];
      uint8_t* p = picture.At(x, y);
      // The shift rounds down, with no half added first. Luma 128 with cr 10 gives (2097152 +
      // 234000) >> 14 = 142.
      p[0] = clamp((luma + 23400 * cr) >> 14);
      p[1] = clamp((luma - 5638 * cb - 11700 * cr) >> 14);
      // The second term adds an eighth of 5638, so the blue factor is about 28894.75 / 16384, or
      // 1.764.
      p[2] = clamp((luma + 28190 * cb + ((5638 * cb) >> 3)) >> 14);
    }
  }
  return picture;
}

// Adds nothing to the driver fixture and only gives these tests their suite name.
class JpegDecoderTest : public driverboot::DriverTest {};

// The comparison has no tolerance, so a change to the decoder's constants, shifts or order of
// passes has to be repeated in RuleTransform and DecodeByTheRules.
TEST_F(JpegDecoderTest, ValidFilesDecodeExactlyByTheDecodersArithmetic) {
  // Photographs and drawn pictures at the qualities that give the smallest and the largest
  // coefficients, both samplings, odd sizes, optimised tables and restart intervals.
  struct Case {
    const char* what;
    Picture picture;
    JpegSampling sampling;
    int quality;
    bool optimize;
    unsigned restartInterval;
  };
  const Case cases[] = {
      {"photograph 4:2:0 q90", tools::PhotoPicture(256, 144, 1), JpegSampling::k420, 90, true, 16},
      {"photograph 4:4:4 q90", tools::PhotoPicture(256, 144, 1), JpegSampling::k444, 90, true, 32},
      {"photograph 4:2:0 q100", tools::PhotoPicture(120, 72, 2), JpegSampling::k420, 100, false, 0},
      {"photograph 4:4:4 q1", tools::PhotoPicture(120, 72, 3), JpegSampling::k444, 1, false, 0},
      {"photograph 4:2:0 q1", tools::PhotoPicture(99, 61, 4), JpegSampling::k420, 1, true, 3},
      {"drawn 4:2:0 q75, 100x50", tools::TestPicture(100, 50, 5), JpegSampling::k420, 75, false, 0},
      {"drawn 4:4:4 q50, 37x21", tools::TestPicture(37, 21, 6), JpegSampling::k444, 50, false, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    JpegOptions o;
    o.sampling = c.sampling;
    o.quality = c.quality;
    o.optimize = c.optimize;
    o.restartInterval = c.restartInterval;
    const Bytes file = tools::EncodeJpeg(c.picture, o);
    const Picture expected = DecodeByTheRules(file);
    const Decoded blt = DecodeBlt(file);
    ASSERT_EQ(blt.status, EFI_SUCCESS);
    EXPECT_TRUE(blt.picture.rgb == expected.rgb);
    // The kit's front end refuses files with a restart interval, so it is compared only in the
    // cases without one.
    if (c.restartInterval == 0) {
      const Decoded rgb = DecodeRgb(file);
      ASSERT_EQ(rgb.status, EFI_SUCCESS);
      EXPECT_TRUE(rgb.picture.rgb == expected.rgb);
    }
  }
}

TEST_F(JpegDecoderTest, BaselineFilesMatchTheReference) {
  struct Case {
    const char* what;
    uint32_t width, height;
    JpegOptions options;
    // False does not skip the kit's front end: it must then answer EFI_UNSUPPORTED.
    bool kitDecodes;
  };
  // Starts from the default options, sets the sampling and lets the callback change the rest, so
  // each row of the table names only what sets it apart.
  auto with = [](JpegSampling sampling, auto change) {
    JpegOptions o;
    o.sampling = sampling;
    change(o);
    return o;
  };
  auto same = [](JpegOptions&) {};
  const Case cases[] = {
      {"4:4:4", 64, 48, with(JpegSampling::k444, same), true},
      {"4:2:0", 64, 48, with(JpegSampling::k420, same), true},
      {"4:2:0, 100x50 through a 112x64 buffer", 100, 50, with(JpegSampling::k420, same), true},
      {"4:4:4, width 37", 37, 21, with(JpegSampling::k444, same), true},
      {"4:2:0, width 33, height 17", 33, 17, with(JpegSampling::k420, same), true},
      {"4:4:4, one pixel", 1, 1, with(JpegSampling::k444, same), true},
      {"4:2:0, one pixel wide", 1, 40, with(JpegSampling::k420, same), true},
      {"quality 100", 48, 32, with(JpegSampling::k420, [](JpegOptions& o) { o.quality = 100; }), true},
      {"quality 20", 48, 32, with(JpegSampling::k444, [](JpegOptions& o) { o.quality = 20; }), true},
      {"optimised Huffman tables", 80, 40, with(JpegSampling::k420, [](JpegOptions& o) { o.optimize = true; }), true},
      {"restart every MCU", 70, 35, with(JpegSampling::k420, [](JpegOptions& o) { o.restartInterval = 1; }), false},
      {"restart every 3 MCUs", 70, 35, with(JpegSampling::k444, [](JpegOptions& o) { o.restartInterval = 3; }), false},
      {"Exif and no JFIF", 40, 24,
       with(JpegSampling::k420,
            [](JpegOptions& o) {
              // This case, the next and the last belong together: the kit refuses both files that
              // lack JFIF and decodes the one that has JFIF and Exif, so Exif is not what it
              // objects to.
              o.jfif = false;
              o.exif = true;
            }),
       false},
      {"JFIF and Exif", 40, 24, with(JpegSampling::k420, [](JpegOptions& o) { o.exif = true; }), true},
      {"neither JFIF nor Exif", 40, 24, with(JpegSampling::k444, [](JpegOptions& o) { o.jfif = false; }), false},
  };
  for (const Case& c : cases) {
    const Bytes file = tools::EncodeJpeg(tools::TestPicture(c.width, c.height, c.width), c.options);
    ExpectNearReference(DecodeBlt(file), file, c.what);
    if (c.kitDecodes) {
      ExpectNearReference(DecodeRgb(file), file, std::string(c.what) + " (kit)");
    } else {
      EXPECT_EQ(DecodeRgb(file).status, EFI_UNSUPPORTED) << c.what << " (kit)";
    }
  }
}

TEST_F(JpegDecoderTest, PicturesPastTheSizeCapAreRefusedBeforeTheirBuffer) {
  // At most 16384 pixels a side and 2^24 in all, as for PNG. A caller's buffer of one pixel shows
  // what an accepted picture would need without decoding it; the kit's front end decodes the
  // small ones.
  struct Case {
    const char* what;
    uint32_t width, height;
    // Here kit says whether the kit's front end is run at all; what it must answer follows from
    // accepted.
    bool accepted, kit;
  } cases[] = {
      {"16384 wide", 16384, 8, true, true},
      {"16385 wide", 16385, 8, false, true},
      {"16385 high", 8, 16385, false, true},
      {"2^24 pixels", 4096, 4096, true, false},
      {"a row past 2^24 pixels", 4096, 4097, false, true},
      {"4 GiB of pixels", 32752, 32752, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Bytes bytes = tools::SizedJpeg(c.width, c.height);
    ExactFile file(bytes);
    EFI_GRAPHICS_OUTPUT_BLT_PIXEL one = {};
    EFI_GRAPHICS_OUTPUT_BLT_PIXEL* blt = &one;
    // Offers 4 bytes. Even the smallest padded picture takes 16 * 16 * 4 = 1024, so an accepted
    // file has to answer EFI_BUFFER_TOO_SMALL and report the size it needs.
    UINTN size = sizeof one, width = 0, height = 0, rowLength = 0;
    const EFI_STATUS status = DecodeJpegToBlt(file.data(), file.size(), &blt, &size, &height, &width, &rowLength);
    if (c.accepted) {
      EXPECT_EQ(status, EFI_BUFFER_TOO_SMALL);
      // Both sides are rounded up to a multiple of 16 before multiplying: 16384 by 8 needs 16384 *
      // 16 * 4 = 1048576 bytes.
      EXPECT_EQ(size, UINTN{(c.width + 15) / 16 * 16} * ((c.height + 15) / 16 * 16) * 4);
    } else {
      // The answer must not be EFI_BUFFER_TOO_SMALL, which invites the caller to allocate and try
      // again; the last case would ask for 32752 * 32752 * 4 = 4290774016 bytes.
      EXPECT_EQ(status, EFI_UNSUPPORTED);
    }
    if (c.kit) { EXPECT_EQ(DecodeRgb(bytes).status, c.accepted ? EFI_SUCCESS : EFI_UNSUPPORTED); }
  }
}

TEST_F(JpegDecoderTest, TablesJoinedInOneSegmentEachAreAcceptedByBoth) {
  const Bytes file = tools::EncodeJpeg(tools::TestPicture(50, 30, 5));
  const Bytes joined = tools::JoinTableSegments(file);
  // If joining changed nothing, the checks below would pass without testing joined tables.
  ASSERT_NE(joined, file);
  ExpectNearReference(DecodeBlt(joined), joined, "joined tables");
  ExpectNearReference(DecodeRgb(joined), joined, "joined tables (kit)");
}

TEST_F(JpegDecoderTest, FilesOfOtherKindsAreRefusedByBoth) {
  auto make = [](auto change) {
    JpegOptions o;
    change(o);
    return tools::EncodeJpeg(tools::TestPicture(48, 32, 3), o);
  };
  struct Case {
    const char* what;
    Bytes file;
  };
  const Case cases[] = {
      {"progressive", make([](JpegOptions& o) { o.progressive = true; })},
      {"arithmetic coding", make([](JpegOptions& o) { o.arithmetic = true; })},
      {"4:2:2", make([](JpegOptions& o) { o.sampling = JpegSampling::k422; })},
      {"grey scale", make([](JpegOptions& o) { o.grayscale = true; })},
  };
  for (const Case& c : cases) {
    // Shows that the file itself is valid, so the refusals below are due to its kind and not to a
    // broken encoding.
    ASSERT_FALSE(tools::DecodeJpegReference(c.file).rgb.empty()) << c.what << ": the reference decodes it";
    EXPECT_EQ(DecodeBlt(c.file).status, EFI_UNSUPPORTED) << c.what;
    EXPECT_EQ(DecodeRgb(c.file).status, EFI_UNSUPPORTED) << c.what << " (kit)";
  }
}

// Byte edits of a good 4:2:0 file, each refused by the first front end.
TEST_F(JpegDecoderTest, DamagedHeadersAreRefused) {
  const Bytes good = tools::EncodeJpeg(tools::TestPicture(32, 16, 1));
  // The unedited file has to decode, or the refusals below would prove nothing about the edits.
  ASSERT_EQ(DecodeBlt(good).status, EFI_SUCCESS);
  // Offsets point at the 0xFF of a marker, followed by the code and a two-byte length. In the
  // frame header, +4 is the sample precision, +5 the height, +7 the width, +9 the component count,
  // and +11 and +14 the sampling of the first and second component.
  const size_t sof = tools::FindMarker(good, 0xC0);
  const size_t dqt = tools::FindMarker(good, 0xDB);
  const size_t dht = tools::FindMarker(good, 0xC4);
  const size_t sos = tools::FindMarker(good, 0xDA);
  ASSERT_NE(sof, SIZE_MAX);
  ASSERT_NE(dqt, SIZE_MAX);
  ASSERT_NE(dht, SIZE_MAX);
  ASSERT_NE(sos, SIZE_MAX);
  // Overwrites bytes in a fresh copy, so edits never add up between cases. A wrong offset makes
  // at() throw instead of writing outside the vector.
  auto set = [&good](size_t offset, std::initializer_list<uint8_t> bytes) {
    Bytes file = good;
    for (uint8_t b : bytes) file.at(offset++) = b;
    return file;
  };
  auto cut = [&good](size_t keep) { return Bytes(good.begin(), good.begin() + static_cast<long>(keep)); };
  auto insertAt = [&good](size_t offset, const Bytes& segment) {
    Bytes file = good;
    file.insert(file.begin() + static_cast<long>(offset), segment.begin(), segment.end());
    return file;
  };
  // The first DHT segment again (a fifth one), the first DQT segment again (a third one).
  const Bytes dhtSegment(good.begin() + static_cast<long>(dht),
                         good.begin() + static_cast<long>(dht + 2 + (good[dht + 2] << 8 | good[dht + 3])));
  // The big-endian length counts its own two bytes but not the marker, hence the extra 2. One
  // 8-bit table has length 2 + 1 + 64 = 67, and its segment ends 69 bytes after the marker starts.
  const Bytes dqtSegment(good.begin() + static_cast<long>(dqt),
                         good.begin() + static_cast<long>(dqt + 2 + (good[dqt + 2] << 8 | good[dqt + 3])));
  // The first DHT segment (DC table 0) replaced by another.
  auto replaceFirstDht = [&](const Bytes& segment) {
    // Splices instead of overwriting, because the new segment may differ in length from the one it
    // replaces.
    Bytes file(good.begin(), good.begin() + static_cast<long>(dht));
    file.insert(file.end(), segment.begin(), segment.end());
    file.insert(file.end(), good.begin() + static_cast<long>(dht + dhtSegment.size()), good.end());
    return file;
  };
  // A DC table with 13 symbols of length 4; a DC table with three codes of length 1.
  Bytes bigDc = {0xFF, 0xC4, 0x00, 0x00, 0x00, 0, 0, 0, 13, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  // A length of 4 has room for 16 codes, so 13 make a well-formed code. The table differs from a
  // baseline DC table by having more than 12 symbols.
  for (uint8_t i = 0; i < 13; ++i) bigDc.push_back(i);
  // The length leaves out the two marker bytes: 34 - 2 = 32, which fits in the low byte.
  bigDc[3] = static_cast<uint8_t>(bigDc.size() - 2);
  // The length 0x16 is right, 2 + 1 + 16 + 3 = 22, so the fault lies in the counts alone: one bit
  // can tell only two codes apart.
  const Bytes overfull = {0xFF, 0xC4, 0x00, 0x16, 0x00, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3};
  struct Case {
    const char* what;
    Bytes file;
  };
  // A sampling byte holds the horizontal factor in its high four bits and the vertical one in its
  // low four, so 0x21 means 2x1 and 0x12 means 1x2.
  const Case cases[] = {
      {"empty", {}},
      {"SOI only", cut(2)},
      {"no SOI", set(0, {0x00})},
      {"cut inside the headers", cut(sof + 5)},
      {"cut before the scan", cut(sos)},
      {"cut inside the scan header", cut(sos + 8)},
      {"a segment length past the end", set(dqt + 2, {0xFF, 0xF0})},
      {"a segment length of 1", set(dqt + 2, {0x00, 0x01})},
      {"junk between segments", set(dqt, {0x12})},
      {"a fill byte", set(dqt + 1, {0xFF})},
      {"an unknown frame (SOF1)", set(sof + 1, {0xC1})},
      {"12-bit samples", set(sof + 4, {12})},
      {"height 0", set(sof + 5, {0, 0})},
      {"width 0", set(sof + 7, {0, 0})},
      {"one component in the frame", set(sof + 9, {1})},
      {"chroma sampled 2x1", set(sof + 14, {0x21})},
      {"luma sampled 1x2", set(sof + 11, {0x12})},
      {"two components in the scan", set(sos + 4, {2})},
      {"a 16-bit quantisation table in place of table 0", set(dqt + 4, {0x10})},
      {"a DHT class 2", set(dht + 4, {0x20})},
      {"a fifth DHT segment", insertAt(sos, dhtSegment)},
      {"a third DQT segment", insertAt(sos, dqtSegment)},
      {"a DC table of 13 symbols", replaceFirstDht(bigDc)},
      {"three codes of length 1", replaceFirstDht(overfull)},
      {"a scan too short for its blocks", set(sof + 5, {0x40, 0x00, 0x40, 0x00})},
      {"EOI before the scan", set(dqt, {0xFF, 0xD9})},
  };
  for (const Case& c : cases) { EXPECT_EQ(DecodeBlt(c.file).status, EFI_UNSUPPORTED) << c.what; }
}

TEST_F(JpegDecoderTest, KitScanRefusesARestartIntervalAnywhere) {
  JpegOptions o;
  o.restartInterval = 2;
  const Bytes file = tools::EncodeJpeg(tools::TestPicture(40, 40, 2), o);
  // The first front end decodes the same file, which ties the kit's refusal below to the restart
  // interval.
  EXPECT_EQ(DecodeBlt(file).status, EFI_SUCCESS);
  EXPECT_EQ(DecodeRgb(file).status, EFI_UNSUPPORTED);
}

TEST_F(JpegDecoderTest, DamagedEntropyDataDecodesWithinItsBounds) {
  const Bytes good = tools::EncodeJpeg(tools::TestPicture(64, 32, 7));
  const size_t sos = tools::FindMarker(good, 0xDA);
  // The scan header of three components takes 14 bytes: marker 2, length 2, count 1, two per
  // component, and 3 closing parameters. Entropy-coded data starts right after it.
  const size_t data = sos + 14;
  // Flipped bytes, a cut scan (no EOI), markers in the data and a scan of all ones.
  std::vector<Bytes> files;
  for (size_t step : {1u, 7u, 31u}) {
    Bytes f = good;
    // The bound spares the last two bytes, the EOI marker. Flipping can also create marker
    // prefixes, since 0xA5 ^ 0x5A is 0xFF.
    for (size_t i = data; i + 2 < f.size(); i += step) f[i] ^= 0x5A;
    files.push_back(f);
  }
  files.push_back(Bytes(good.begin(), good.begin() + static_cast<long>(data + (good.size() - data) / 2)));
  Bytes markers = good;
  for (size_t i = data; i + 3 < markers.size(); i += 9) {
    markers[i] = 0xFF;
    // Writes restart markers 0xD0 to 0xD7. As i grows by 9, i % 8 grows by one each time, so they
    // appear in cyclic order.
    markers[i + 1] = static_cast<uint8_t>(0xD0 + i % 8);
  }
  files.push_back(markers);
  Bytes ones = good;
  std::memset(ones.data() + data, 0xFF, ones.size() - data - 2);
  files.push_back(ones);
  for (const Bytes& f : files) {
    // The headers are intact, so the decoder must still succeed and report the right size. The
    // pixels are not compared, as damaged data has no correct picture.
    const Decoded d = DecodeBlt(f);
    EXPECT_EQ(d.status, EFI_SUCCESS);
    EXPECT_EQ(d.width, 64u);
    EXPECT_EQ(d.height, 32u);
    DecodeRgb(f);  // its byte scan may take damaged data for a marker and refuse the file
  }
}

TEST_F(JpegDecoderTest, CallersBufferIsFilledAndCompactedInPlace) {
  const Picture picture = tools::TestPicture(100, 50, 9);
  const Bytes bytes = tools::EncodeJpeg(picture);
  ExactFile file(bytes);
  const UINTN padded = 112 * 64 * 4;
  // The four pixels beyond the padded picture are a guard that must keep its fill pattern.
  std::vector<EFI_GRAPHICS_OUTPUT_BLT_PIXEL> buffer(112 * 64 + 4);
  std::memset(buffer.data(), 0x77, buffer.size() * sizeof(buffer[0]));
  EFI_GRAPHICS_OUTPUT_BLT_PIXEL* blt = buffer.data();
  UINTN width = 0, height = 0, rowLength = 0;

  // Size goes in as the bytes available and comes out as the bytes needed: 20000 are offered here
  // and 28672 are required.
  UINTN size = 100 * 50 * 4;  // enough for the picture, not for its padded decoding
  EXPECT_EQ(DecodeJpegToBlt(file.data(), file.size(), &blt, &size, &height, &width, &rowLength), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(size, padded);
  EXPECT_EQ(buffer[0].Red, 0x77) << "a buffer too small is left alone";

  // Has to be set again, because the call above replaced it with the size needed.
  size = buffer.size() * sizeof(buffer[0]);
  ASSERT_EQ(DecodeJpegToBlt(file.data(), file.size(), &blt, &size, &height, &width, &rowLength), EFI_SUCCESS);
  EXPECT_EQ(blt, buffer.data()) << "the caller's buffer is kept, never freed";
  EXPECT_EQ(width, 100u);
  EXPECT_EQ(height, 50u);
  EXPECT_EQ(rowLength, 100u);
  // On success the size describes the compacted picture, 20000 bytes, although decoding needed
  // room for 28672.
  EXPECT_EQ(size, 100u * 50 * 4);
  EXPECT_EQ(buffer[112 * 64].Red, 0x77) << "nothing written past the padded picture";
  // Compact rows: the pixel at (10, 49) sits at 49 x 100 + 10 and matches the reference.
  const Picture reference = tools::DecodeJpegReference(bytes);
  // This is index 4910. With padded rows the same pixel would sit at 49 * 112 + 10 = 5498, so rows
  // left uncompacted would show up here.
  const EFI_GRAPHICS_OUTPUT_BLT_PIXEL& p = buffer[49 * 100 + 10];
  EXPECT_NEAR(p.Red, reference.At(10, 49)[0], kTolerance);
  EXPECT_NEAR(p.Green, reference.At(10, 49)[1], kTolerance);
  EXPECT_NEAR(p.Blue, reference.At(10, 49)[2], kTolerance);

  Bytes progressive = bytes;
  // Only the frame marker changes, from SOF0 to SOF2, so the refusal depends on the marker and not
  // on the data behind it.
  progressive[tools::FindMarker(bytes, 0xC0) + 1] = 0xC2;
  std::memset(buffer.data(), 0x33, buffer.size() * sizeof(buffer[0]));
  ExactFile bad(progressive);
  // Size still holds 20000 from the successful call, less than the padded picture needs, so this
  // status also shows that the frame type is judged before the buffer size.
  EXPECT_EQ(DecodeJpegToBlt(bad.data(), bad.size(), &blt, &size, &height, &width, &rowLength), EFI_UNSUPPORTED);
  EXPECT_EQ(buffer[0].Red, 0x33) << "a refused file leaves the buffer alone";
  // The file is good, so only the null width pointer can cause this status.
  EXPECT_EQ(DecodeJpegToBlt(file.data(), file.size(), &blt, &size, &height, nullptr, &rowLength),
            EFI_INVALID_PARAMETER);
}

}  // namespace
