// The kit's JPEG image decoder: its format code, the bitmap it makes from a stream held in memory
// and from one read piece by piece (the kit front end's pixels, opaque), and what it refuses.
#include "gfx/codecs/JpegImageDecoder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "gfx/Pool.h"
#include "gfx/codecs/JpegDecoder.h"
#include "tools/lib/ImageBuilder.h"

namespace {

using gfx::CJpegImageDecoder;
using tools::Bytes;

VOID* HostAllocate(UINTN Size) { return std::malloc(Size); }
VOID HostFree(VOID* Buffer) { std::free(Buffer); }
const gfx::PoolTable kHostPool = {HostAllocate, HostFree};

// A stream with no memory base that gives at most `piece` bytes a read, and claims `claimed`
// bytes (more than it holds, for a file that ends early).
class PieceStream : public gfx::Stream {
 public:
  PieceStream(const Bytes& bytes, size_t piece, size_t claimed) : bytes_(bytes), piece_(piece), claimed_(claimed) {}
  size_t read(void* buffer, size_t size) override {
    size_t n = size < piece_ ? size : piece_;
    if (n > bytes_.size() - offset_) n = bytes_.size() - offset_;
    if (buffer != nullptr) std::memcpy(buffer, bytes_.data() + offset_, n);
    offset_ += n;
    return n;
  }
  bool rewind() override {
    offset_ = 0;
    return true;
  }
  size_t getLength() const override { return claimed_; }

 private:
  Bytes bytes_;
  size_t piece_;
  size_t claimed_;
  size_t offset_ = 0;
};

// The kit front end's pixels as the bitmap should hold them.
std::vector<uint32_t> Expected(const Bytes& file) {
  UINT8* rgb = nullptr;
  UINTN height = 0, width = 0, rowLength = 0, paddedHeight = 0;
  EXPECT_EQ(DecodeJpegToRgb(file.data(), file.size(), &rgb, &height, &width, &rowLength, &paddedHeight), EFI_SUCCESS);
  std::vector<uint32_t> pixels;
  for (UINTN y = 0; y < height; ++y) {
    for (UINTN x = 0; x < width; ++x) {
      const UINT8* p = rgb + (y * rowLength + x) * 3;
      pixels.push_back(0xFF000000u | uint32_t{p[0]} << 16 | uint32_t{p[1]} << 8 | p[2]);
    }
  }
  gfx::PoolFree(rgb);
  return pixels;
}

std::vector<uint32_t> Pixels(const gfx::Bitmap& bitmap) {
  std::vector<uint32_t> pixels;
  for (int32_t y = 0; y < bitmap.height(); ++y)
    for (int32_t x = 0; x < bitmap.width(); ++x) pixels.push_back(*bitmap.getAddr32(x, y));
  return pixels;
}

class JpegImageDecoderTest : public ::testing::Test {
 protected:
  void SetUp() override { gfx::SetPool(&kHostPool); }
  void TearDown() override { gfx::ResetPoolState(); }
};

TEST_F(JpegImageDecoderTest, AnswersTheJpegFormat) { EXPECT_EQ(CJpegImageDecoder().getFormat(), 4); }

TEST_F(JpegImageDecoderTest, StreamsInMemoryAndReadInPiecesGiveTheKitFrontEndsPixels) {
  const Bytes file = tools::EncodeJpeg(tools::PhotoPicture(70, 45, 2));
  gfx::MemoryStream* memory = new gfx::MemoryStream(file.data(), file.size());
  PieceStream pieces(file, 100, file.size());
  pieces.read(nullptr, 37);  // the decoder reads from the start whatever was read before
  for (gfx::Stream* stream : {static_cast<gfx::Stream*>(memory), static_cast<gfx::Stream*>(&pieces)}) {
    gfx::Bitmap bitmap;
    ASSERT_TRUE(CJpegImageDecoder().decode(stream, &bitmap, CJpegImageDecoder::kDecodeBoundsMode));
    EXPECT_EQ(bitmap.config(), gfx::Bitmap::ARGB8888Config);
    EXPECT_EQ(bitmap.width(), 70);
    EXPECT_EQ(bitmap.height(), 45);
    EXPECT_TRUE(bitmap.isOpaque());
    EXPECT_EQ(Pixels(bitmap), Expected(file));
  }
  memory->unref();
}

TEST_F(JpegImageDecoderTest, RefusedFilesAndShortStreamsLeaveTheBitmapReset) {
  const Bytes good = tools::EncodeJpeg(tools::TestPicture(40, 24, 1));
  tools::JpegOptions restarts;
  restarts.restartInterval = 2;
  tools::JpegOptions exifOnly;
  exifOnly.jfif = false;
  exifOnly.exif = true;
  struct Case {
    const char* what;
    Bytes file;
    size_t claimed;  // the stream's length (0: the file's)
  } cases[] = {
      {"a restart interval", tools::EncodeJpeg(tools::TestPicture(40, 24, 1), restarts), 0},
      {"no JFIF header", tools::EncodeJpeg(tools::TestPicture(40, 24, 1), exifOnly), 0},
      {"a stream shorter than its length", good, good.size() + 10},
      {"an empty stream", {}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PieceStream stream(c.file, 64, c.claimed != 0 ? c.claimed : c.file.size());
    gfx::Bitmap bitmap;
    bitmap.setConfig(gfx::Bitmap::ARGB8888Config, 4, 4);
    ASSERT_TRUE(bitmap.allocPixels());
    EXPECT_FALSE(CJpegImageDecoder().decode(&stream, &bitmap, CJpegImageDecoder::kDecodePixelsMode));
    EXPECT_TRUE(bitmap.drawsNothing());
    EXPECT_EQ(bitmap.width(), 0);
  }
  gfx::Bitmap bitmap;
  EXPECT_FALSE(CJpegImageDecoder().decode(nullptr, &bitmap, CJpegImageDecoder::kDecodePixelsMode));
  EXPECT_FALSE(CJpegImageDecoder().decode(nullptr, nullptr, CJpegImageDecoder::kDecodePixelsMode));
}

}  // namespace
