// The kit's pool seam under the image decoders: without a table, or with one that has no memory,
// every decoder that allocates gives EFI_OUT_OF_RESOURCES and hands out nothing; with a table the
// picture is the table's block of the size the buffer protocol names, zero-filled where the
// decoder promises it, and goes back to the same table. A caller's own buffer needs no pool.
#include "gfx/Pool.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "gfx/codecs/BmpDecoder.h"
#include "gfx/codecs/JpegDecoder.h"
#include "tools/lib/ImageBuilder.h"

namespace {

using tools::Bytes;

// A pool over the C library that fills each block with a pattern (so that a decoder's zero-filling
// shows) and records what it handed out and took back.
struct RecordingPool {
  bool empty = false;  // answers "no memory"
  std::vector<UINTN> sizes;
  std::vector<VOID*> given;
  std::vector<VOID*> freed;
};
RecordingPool gRecording;

VOID* RecordAllocate(UINTN Size) {
  gRecording.sizes.push_back(Size);
  if (gRecording.empty) return nullptr;
  VOID* block = std::malloc(Size);
  if (block != nullptr) std::memset(block, 0xA5, Size);
  gRecording.given.push_back(block);
  return block;
}

VOID RecordFree(VOID* Buffer) {
  gRecording.freed.push_back(Buffer);
  std::free(Buffer);
}

const gfx::PoolTable kRecordingTable = {RecordAllocate, RecordFree};

struct Handed {
  EFI_STATUS status;
  VOID* buffer;
  UINTN expectedSize;  // of the block the buffer protocol asks for
  UINTN pixels;        // graphics-output pixels whose reserved byte must be 0 (0 for RGB bytes)
};

Handed BmpToBlt(const Bytes& file) {
  EFI_GRAPHICS_OUTPUT_BLT_PIXEL* blt = nullptr;
  UINTN size = 0, height = 0, width = 0;
  EFI_STATUS status = ConvertBmpToBlt(file.data(), file.size(), &blt, &size, &height, &width);
  return {status, blt, 5 * 3 * sizeof(*blt), 5 * 3};
}

Handed JpegToBlt(const Bytes& file) {
  EFI_GRAPHICS_OUTPUT_BLT_PIXEL* blt = nullptr;
  UINTN size = 0, height = 0, width = 0, rowLength = 0;
  EFI_STATUS status = DecodeJpegToBlt(file.data(), file.size(), &blt, &size, &height, &width, &rowLength);
  return {status, blt, 32 * 16 * sizeof(*blt), 20 * 10};
}

Handed JpegToRgb(const Bytes& file) {
  UINT8* rgb = nullptr;
  UINTN height = 0, width = 0, rowLength = 0, paddedHeight = 0;
  EFI_STATUS status = DecodeJpegToRgb(file.data(), file.size(), &rgb, &height, &width, &rowLength, &paddedHeight);
  return {status, rgb, 32 * 16 * 3, 0};
}

struct DecoderCase {
  const char* what;
  Handed (*decode)(const Bytes& file);
  Bytes file;
};

std::vector<DecoderCase> Decoders() {
  const Bytes jpeg = tools::EncodeJpeg(tools::TestPicture(20, 10, 4));
  return {
      {"BMP into graphics-output pixels", BmpToBlt, tools::EncodeBmp(tools::TestPicture(5, 3, 2), 24)},
      {"JPEG into graphics-output pixels", JpegToBlt, jpeg},
      {"JPEG into the kit's RGB bytes", JpegToRgb, jpeg},
  };
}

class PoolTest : public ::testing::Test {
 protected:
  void SetUp() override { gRecording = {}; }
  void TearDown() override { gfx::ResetPoolState(); }
};

TEST_F(PoolTest, WithoutATableEveryDecoderRunsOutOfMemory) {
  ASSERT_EQ(gfx::GetPool(), nullptr);
  for (const DecoderCase& c : Decoders()) {
    const Handed h = c.decode(c.file);
    EXPECT_EQ(h.status, EFI_OUT_OF_RESOURCES) << c.what;
    EXPECT_EQ(h.buffer, nullptr) << c.what;
  }
  EXPECT_EQ(gfx::PoolAllocate(16), nullptr);
  EXPECT_EQ(gfx::PoolAllocateZeroed(16), nullptr);
}

TEST_F(PoolTest, ATableWithoutMemoryIsAskedOnceAndTheDecoderRunsOutOfMemory) {
  gRecording.empty = true;
  gfx::SetPool(&kRecordingTable);
  for (const DecoderCase& c : Decoders()) {
    gRecording.sizes.clear();
    const Handed h = c.decode(c.file);
    EXPECT_EQ(h.status, EFI_OUT_OF_RESOURCES) << c.what;
    EXPECT_EQ(h.buffer, nullptr) << c.what;
    EXPECT_EQ(gRecording.sizes, std::vector<UINTN>{h.expectedSize}) << c.what;
  }
}

TEST_F(PoolTest, ThePictureIsTheTablesBlockAndGoesBackToIt) {
  gfx::SetPool(&kRecordingTable);
  ASSERT_EQ(gfx::GetPool(), &kRecordingTable);
  for (const DecoderCase& c : Decoders()) {
    gRecording = {};
    const Handed h = c.decode(c.file);
    ASSERT_EQ(h.status, EFI_SUCCESS) << c.what;
    EXPECT_EQ(gRecording.sizes, std::vector<UINTN>{h.expectedSize}) << c.what;
    ASSERT_EQ(gRecording.given, std::vector<VOID*>{h.buffer}) << c.what;
    // The pattern of the table's block is gone from every reserved byte.
    const auto* pixels = static_cast<const EFI_GRAPHICS_OUTPUT_BLT_PIXEL*>(h.buffer);
    for (UINTN i = 0; i < h.pixels; ++i) ASSERT_EQ(pixels[i].Reserved, 0) << c.what << " pixel " << i;
    gfx::PoolFree(h.buffer);
    EXPECT_EQ(gRecording.freed, std::vector<VOID*>{h.buffer}) << c.what;
  }
  // Zero-filled on request, and null is nothing to give back.
  auto* zeroed = static_cast<UINT8*>(gfx::PoolAllocateZeroed(24));
  ASSERT_NE(zeroed, nullptr);
  for (UINTN i = 0; i < 24; ++i) EXPECT_EQ(zeroed[i], 0) << i;
  gfx::PoolFree(zeroed);
  const size_t freed = gRecording.freed.size();
  gfx::PoolFree(nullptr);
  EXPECT_EQ(gRecording.freed.size(), freed);
}

TEST_F(PoolTest, ACallersBufferNeedsNoPool) {
  const Bytes bmp = tools::EncodeBmp(tools::TestPicture(5, 3, 2), 24);
  std::vector<EFI_GRAPHICS_OUTPUT_BLT_PIXEL> own(5 * 3);
  EFI_GRAPHICS_OUTPUT_BLT_PIXEL* blt = own.data();
  UINTN size = own.size() * sizeof(own[0]), height = 0, width = 0;
  EXPECT_EQ(ConvertBmpToBlt(bmp.data(), bmp.size(), &blt, &size, &height, &width), EFI_SUCCESS);
  EXPECT_EQ(blt, own.data());

  const Bytes jpeg = tools::EncodeJpeg(tools::TestPicture(20, 10, 4));
  std::vector<EFI_GRAPHICS_OUTPUT_BLT_PIXEL> padded(32 * 16);
  blt = padded.data();
  size = padded.size() * sizeof(padded[0]);
  UINTN rowLength = 0;
  EXPECT_EQ(DecodeJpegToBlt(jpeg.data(), jpeg.size(), &blt, &size, &height, &width, &rowLength), EFI_SUCCESS);
  EXPECT_EQ(blt, padded.data());
}

TEST_F(PoolTest, TheResetTakesTheTableAway) {
  gfx::SetPool(&kRecordingTable);
  gfx::ResetPoolState();
  EXPECT_EQ(gfx::GetPool(), nullptr);
  EXPECT_EQ(gfx::PoolAllocate(16), nullptr);
  EXPECT_TRUE(gRecording.sizes.empty());
}

}  // namespace
