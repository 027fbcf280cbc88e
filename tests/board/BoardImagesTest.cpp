// The board's images in its firmware volume, as the boot screen reads them: each file's RAW
// section, decoded by the driver's own decoders, is a picture of the depth and size the build drew.
#include <gtest/gtest.h>

#include <cstring>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "BoardProtocols.h"
#include "SetupGuids.h"
#include "board/Board.h"
#include "board/BoardImage.h"
#include "engine/base/BaseLib.h"
#include "engine/model/SetupData.h"
#include "gfx/Bitmap.h"
#include "gfx/Pixels.h"
#include "gfx/codecs/BmpDecoder.h"
#include "gfx/codecs/JpegDecoder.h"
#include "gfx/codecs/PngDecoder.h"
#include "platform/Platform.h"
#include "tests/support/DriverBoot.h"
#include "tools/lib/BoardFonts.h"
#include "tools/lib/BoardResources.h"
#include "uefi/Guids.h"

namespace {

// The tests here install the demo board in a hosted boot and then read files back from its
// firmware volumes by GUID. Each table row or image goes the same way: the volume handles are
// located, ReadSectionFromVolumes returns a pool copy of the file's section, and the bytes are
// checked against constants or against what the build's own tools produce. Pictures are also
// decoded to pixels, with the setup's BMP and JPEG decoders or with the PNG decoder, and the
// pixels are examined. The board has to be installed before any lookup, and sections and pixel
// buffers are given back at the end of each round.
class BoardImagesTest : public driverboot::DriverTest {};

TEST_F(BoardImagesTest, EveryImageFileDecodesFromTheBoardsVolume) {
  hosted::RunBoot([] {
    board::BoardInstance instance;
    ASSERT_TRUE(board::InstallBoard("demo", &instance));
  });
  struct Case {
    const char* what;
    EFI_GUID file;
    unsigned bits;  // 0: JPEG
    UINTN width, height;
  };
  // The BMP rows have a depth each, 8, 24, 1, 4 and 32 bits, so that the converter is tried with
  // palettes as well as with direct colours. Dropping a row drops its depth from the test.
  const Case cases[] = {
      {"quiet-boot logo", gQuietBootLogoFileGuid, 0, 400, 240},
      {"text-mode POST logo (four text rows)", gPostLogoFileGuid, 8, 200, 76},
      {"press-key prompt", gPressKeyPromptImageFileGuid, 24, 640, 48},
      {"first badge", board::kBadgeImageFiles[0], 1, 97, 40},
      {"second badge", board::kBadgeImageFiles[1], 4, 121, 48},
      {"board picture", board::kBoardPictureFile, 32, 180, 90},
  };
  for (const Case& c : cases) {
    // The handle list is fetched anew for each image: the read below takes count and handles by
    // address, and nothing here relies on what they hold afterwards.
    UINTN count = 0;
    EFI_HANDLE* handles = nullptr;
    ASSERT_EQ(hosted::BootServices()->LocateHandleBuffer(ByProtocol, &gEfiFirmwareVolume2ProtocolGuid, nullptr, &count,
                                                         &handles),
              EFI_SUCCESS);
    VOID* image = nullptr;
    UINTN size = 0;
    ASSERT_EQ(ReadSectionFromVolumes(&c.file, &image, &size, &count, &handles), EFI_SUCCESS) << c.what;
    const UINT8* bytes = static_cast<const UINT8*>(image);
    EFI_GRAPHICS_OUTPUT_BLT_PIXEL* blt = nullptr;
    UINTN bltSize = 0, width = 0, height = 0, rowLength = 0;
    if (c.bits == 0) {
      // FF D8 is the marker that starts a JPEG stream. The size is tested first, so that a shorter
      // section fails here before its bytes are read.
      ASSERT_TRUE(size > 2 && bytes[0] == 0xFF && bytes[1] == 0xD8) << c.what;
      // Both decoders return the height before the width. Swapped arguments would report the 400
      // by 240 logo as 240 by 400, which the size checks below catch.
      EXPECT_EQ(DecodeJpegToBlt(image, size, &blt, &bltSize, &height, &width, &rowLength), EFI_SUCCESS) << c.what;
    } else {
      // A BMP starts with a file header of 14 bytes and an info header of at least 40, hence the
      // 54. Having more than that also makes the read of byte 28 below stay inside the section.
      ASSERT_TRUE(size > 54 && bytes[0] == 'B' && bytes[1] == 'M') << c.what;
      // The bit count is a little-endian 16-bit field at offset 14 of the info header, 14 + 14 =
      // 28 in the file. Its low byte is enough for depths up to 32.
      EXPECT_EQ(bytes[28], c.bits) << c.what;
      EXPECT_EQ(ConvertBmpToBlt(image, size, &blt, &bltSize, &height, &width), EFI_SUCCESS) << c.what;
    }
    EXPECT_EQ(width, c.width) << c.what;
    EXPECT_EQ(height, c.height) << c.what;
    // Drawn on black: some pixels are lit, the corner is dark.
    bool lit = false;
    // blt is tested first, so after a failed decode that left it null the loop reads nothing and
    // lit stays false. A pixel counts when its channels add up to more than 200: (70, 70, 70)
    // makes 210 and is lit, (60, 60, 60) makes 180 and is not.
    for (UINTN i = 0; blt != nullptr && i < width * height; ++i)
      lit = lit || blt[i].Red + blt[i].Green + blt[i].Blue > 200;
    EXPECT_TRUE(lit) << c.what;
    FreePoolAndClear(&blt);
    FreePoolAndClear(&image);
  }
}

// The emblem's row of blocks, read across the decoded picture: every block as wide as the first,
// and a dark column after the last one, so that none is cut by the picture's edge.
TEST_F(BoardImagesTest, TheEmblemsBlocksAreWholeInEveryPicture) {
  hosted::RunBoot([] {
    board::BoardInstance instance;
    ASSERT_TRUE(board::InstallBoard("demo", &instance));
  });
  struct Case {
    const char* what;
    EFI_GUID file;
    bool jpeg;
    unsigned blocks;  // lit blocks: as many as fit whole, eight at most
  };
  const Case cases[] = {
      {"quiet-boot logo", gQuietBootLogoFileGuid, true, 3},
      {"text-mode POST logo", gPostLogoFileGuid, false, 8},
      {"first badge (two colours: its two darkest blocks of seven are black)", board::kBadgeImageFiles[0], false, 5},
      {"second badge", board::kBadgeImageFiles[1], false, 8},
      {"board picture", board::kBoardPictureFile, false, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    UINTN count = 0;
    EFI_HANDLE* handles = nullptr;
    ASSERT_EQ(hosted::BootServices()->LocateHandleBuffer(ByProtocol, &gEfiFirmwareVolume2ProtocolGuid, nullptr, &count,
                                                         &handles),
              EFI_SUCCESS);
    VOID* image = nullptr;
    UINTN size = 0;
    ASSERT_EQ(ReadSectionFromVolumes(&c.file, &image, &size, &count, &handles), EFI_SUCCESS);
    EFI_GRAPHICS_OUTPUT_BLT_PIXEL* blt = nullptr;
    UINTN bltSize = 0, width = 0, height = 0, rowLength = 0;
    ASSERT_EQ(c.jpeg ? DecodeJpegToBlt(image, size, &blt, &bltSize, &height, &width, &rowLength)
                     : ConvertBmpToBlt(image, size, &blt, &bltSize, &height, &width),
              EFI_SUCCESS);
    // The blocks' middle row, right of the ring (the blocks start at 1.05 heights).
    const UINTN y = height * 29 / 100;
    std::vector<std::pair<UINTN, UINTN>> runs;  // first pixel, width
    // The scan starts one height from the left, past the ring and just before the first block: in
    // the logo of 400 by 240 it reads row 240 * 29 / 100 = 69 from x = 240, and the blocks begin
    // near 252.
    for (UINTN x = height; x < width; ++x) {
      const EFI_GRAPHICS_OUTPUT_BLT_PIXEL& p = blt[y * width + x];
      // The limit is lower than the 200 of the decoding test, so that the darker blocks of the row
      // count as well.
      const bool lit = p.Red + p.Green + p.Blue > 90;
      // A lit pixel that doesn't touch the end of the last run opens a new one with width 0, and
      // the next line counts the pixel in. With 80, 81, 82 and 85 lit, the first run grows to {80,
      // 3}; at 85 its end is 83, so {85, 0} is added and becomes {85, 1}.
      if (lit && (runs.empty() || runs.back().first + runs.back().second != x)) runs.push_back({x, 0});
      if (lit) ++runs.back().second;
    }
    // This has to stop the test when it fails: runs[0] and runs.back() below need at least one
    // run, which the table's counts, all above zero, then guarantee.
    ASSERT_EQ(runs.size(), c.blocks);
    for (const auto& run : runs) EXPECT_NEAR(double(run.second), double(runs[0].second), 2.0) << "at " << run.first;
    // First pixel plus width is the column after the block. In the badge of 97 columns it may be
    // 96 at most, which leaves column 96 dark.
    EXPECT_LT(runs.back().first + runs.back().second, width) << "the last block reaches the edge";
    FreePoolAndClear(&blt);
    FreePoolAndClear(&image);
  }
}

TEST_F(BoardImagesTest, TheInterfaceFontsLieInTheBoardsVolumeUnderTheirFileGuids) {
  hosted::RunBoot([] {
    board::BoardInstance instance;
    ASSERT_TRUE(board::InstallBoard("demo", &instance));
  });
  struct Case {
    const char* what;
    EFI_GUID file;
    uint32_t tag;  // the face's first four bytes, big-endian
  } cases[] = {
      {"default face", gUiDefaultFontFileGuid, 0x00010000},
      {"bold face", gUiBoldFontFileGuid, 0x00010000},
      {"CJK collection", gUiCjkFontFileGuid, 0x74746366},  // "ttcf"
  };
  const std::vector<tools::BoardFontFile> fonts = tools::BoardFontFiles();
  // The table and the tools' font list are compared by index, so they must have the same length
  // and order. A new font needs its row at the same place.
  ASSERT_EQ(fonts.size(), std::size(cases));
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    ASSERT_EQ(std::memcmp(&fonts[i].file, &c.file, sizeof c.file), 0) << c.what;
    UINTN count = 0;
    EFI_HANDLE* handles = nullptr;
    ASSERT_EQ(hosted::BootServices()->LocateHandleBuffer(ByProtocol, &gEfiFirmwareVolume2ProtocolGuid, nullptr, &count,
                                                         &handles),
              EFI_SUCCESS);
    VOID* section = nullptr;
    UINTN size = 0;
    ASSERT_EQ(ReadSectionFromVolumes(&c.file, &section, &size, &count, &handles), EFI_SUCCESS) << c.what;
    const auto* bytes = static_cast<const uint8_t*>(section);
    ASSERT_GT(size, 4u) << c.what;
    // The bytes are put together by hand, so the result doesn't depend on the host's byte order:
    // 74 74 63 66 gives 0x74746366.
    EXPECT_EQ(uint32_t(bytes[0]) << 24 | uint32_t(bytes[1]) << 16 | uint32_t(bytes[2]) << 8 | bytes[3], c.tag)
        << c.what;
    EXPECT_TRUE(tools::ReadBoardFont(fonts[i]) == tools::Bytes(bytes, bytes + size)) << c.what;
    FreePoolAndClear(&section);
  }
}

// The images the graphical setup names by their firmware file's GUID (the backdrop, the pages'
// pictures): each a file of its own in the board's volume, apart from every other file the board's
// volume holds, whose PNG decodes to the picture the build drew, no two alike.
TEST_F(BoardImagesTest, TheSetupsImagesByGuidAreFilesOfTheirOwnWithTheirOwnPictures) {
  hosted::RunBoot([] {
    board::BoardInstance instance;
    ASSERT_TRUE(board::InstallBoard("demo", &instance));
  });
  const std::vector<tools::GuidImage> images = tools::BoardGuidImages();
  ASSERT_FALSE(images.empty());
  // The backdrop has to stay first in the tools' list, because only this entry is matched with a
  // GUID the setup knows.
  EXPECT_EQ(std::memcmp(&images[0].file, &gSetupBackdropImageFileGuid, sizeof(EFI_GUID)), 0) << "the backdrop";
  std::vector<EFI_GUID> others = {gUiResourcesFileGuid, gPostLogoFileGuid, gQuietBootLogoFileGuid,
                                  gPressKeyPromptImageFileGuid, board::kBoardPictureFile};
  for (const tools::BoardFontFile& font : tools::BoardFontFiles()) others.push_back(font.file);
  for (size_t i = 0; i < images.size(); ++i) {
    const tools::GuidImage& image = images[i];
    SCOPED_TRACE(image.name);
    for (const EFI_GUID& other : others) EXPECT_NE(std::memcmp(&image.file, &other, sizeof other), 0);
    // Each image is compared with those before it, so each pair is tested once and the first image
    // has none to compare.
    for (size_t j = 0; j < i; ++j) {
      EXPECT_NE(std::memcmp(&image.file, &images[j].file, sizeof(EFI_GUID)), 0) << "a file each";
      EXPECT_NE(image.rgba, images[j].rgba) << "a picture each";
    }
    UINTN count = 0;
    EFI_HANDLE* handles = nullptr;
    ASSERT_EQ(hosted::BootServices()->LocateHandleBuffer(ByProtocol, &gEfiFirmwareVolume2ProtocolGuid, nullptr, &count,
                                                         &handles),
              EFI_SUCCESS);
    VOID* section = nullptr;
    UINTN size = 0;
    ASSERT_EQ(ReadSectionFromVolumes(&image.file, &section, &size, &count, &handles), EFI_SUCCESS);
    gfx::Bitmap bitmap;
    ASSERT_EQ(gfx::DecodePng(section, size, &bitmap), gfx::PngResult::Decoded);
    // Wrong sizes must end the test here: the loops below take their limits from the tool's image
    // and read the decoded bitmap at the same coordinates.
    ASSERT_EQ(uint32_t(bitmap.width()), image.width);
    ASSERT_EQ(uint32_t(bitmap.height()), image.height);
    uint64_t unlike = 0;
    for (uint32_t y = 0; y < image.height; ++y)
      for (uint32_t x = 0; x < image.width; ++x) {
        // The tool's pixels are four bytes each, red, green, blue, alpha, row after row. The
        // bitmap's word has alpha on top and blue at the bottom, so opaque red, FF 00 00 FF, must
        // be found as 0xFFFF0000.
        const uint8_t* p = &image.rgba[(size_t(y) * image.width + x) * 4];
        // Premultiplied, as the driver composes it (an opaque pixel keeps its colour).
        const uint32_t drawn = uint32_t(p[3]) << 24 | gfx::Mul255(p[0], p[3]) << 16 | gfx::Mul255(p[1], p[3]) << 8 |
                               gfx::Mul255(p[2], p[3]);
        // Differences are only counted here and reported once after the loops, so a wrong picture
        // gives one failure and not one per pixel.
        unlike += *bitmap.getAddr32(int(x), int(y)) != drawn;
      }
    EXPECT_EQ(unlike, 0u) << "the picture the build drew";
    FreePoolAndClear(&section);
  }
}

}  // namespace
