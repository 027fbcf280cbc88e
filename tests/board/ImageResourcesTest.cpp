// The board's image-resource protocol over the resources file of its running firmware volume:
// images by index and by group position are PNG files of the size drawn, the cursors transparent
// around a black-ringed white shape; unknown files, indexes and groups are not found.
#include <gtest/gtest.h>
#include <png.h>

#include <cstring>
#include <string>
#include <vector>

#include "BoardProtocols.h"
#include "board/Board.h"
#include "platform/Platform.h"
#include "tests/support/DriverBoot.h"
#include "uefi/Guids.h"

namespace {

// ok turns true only after the whole picture has been decoded; on failure width and height stay 0.
struct Decoded {
  bool ok = false;
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint8_t> rgba;
};

Decoded DecodePng(const UINT8* bytes, UINTN size) {
  Decoded d;
  // The simplified libpng reader wants a zeroed structure with its version set before the first
  // call.
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, bytes, size)) return d;
  // The format must be set between the two read calls: PNG_IMAGE_SIZE depends on it, and libpng
  // converts the pixels to it. With four bytes a pixel, a 32 by 32 picture takes 4096 bytes.
  image.format = PNG_FORMAT_RGBA;
  d.rgba.resize(PNG_IMAGE_SIZE(image));
  // A row stride of 0 means tightly packed rows, which the pixel arithmetic in the cursor test
  // counts on.
  if (!png_image_finish_read(&image, nullptr, d.rgba.data(), 0, nullptr)) return d;
  d.ok = true;
  d.width = image.width;
  d.height = image.height;
  return d;
}

// Boots the demo board and looks up its image-resource protocol, which the tests then call
// directly.
class ImageResourcesTest : public driverboot::DriverTest {
 protected:
  void SetUp() override {
    DriverTest::SetUp();
    hosted::RunBoot([] {
      board::BoardInstance instance;
      ASSERT_TRUE(board::InstallBoard("demo", &instance));
    });
    VOID* found = nullptr;
    ASSERT_EQ(hosted::BootServices()->LocateProtocol(&gImageResourceProtocolGuid, nullptr, &found), EFI_SUCCESS);
    protocol_ = static_cast<IMAGE_RESOURCE_PROTOCOL*>(found);
  }
  IMAGE_RESOURCE_PROTOCOL* protocol_ = nullptr;
};

TEST_F(ImageResourcesTest, ImagesComeByIndexAndByGroupPosition) {
  // A file name the board does not have, used to show that a known index or group is not found
  // under another file.
  const EFI_GUID other = {0x1, 0x2, 0x3, {4, 5, 6, 7, 8, 9, 10, 11}};
  // byGroup selects the call. Rows that go by index leave group and position at 0, and these are
  // not passed on. In group 28 the index moves with the position: position 0 is 2385 and position
  // 29 is 2385 + 29 = 2444, so 2445 at position 30 is past the end. Image 2385 is found through
  // its group but not by plain index.
  struct Case {
    const char* what;
    bool byGroup;
    const EFI_GUID* file;
    UINT16 index;
    UINT32 group;
    UINT32 position;
    EFI_STATUS status;
    uint32_t size;  // width and height of the picture
  } cases[] = {
      {"arrow cursor", false, &gUiResourcesFileGuid, 2560, 0, 0, EFI_SUCCESS, 32},
      {"hand cursor", false, &gUiResourcesFileGuid, 2561, 0, 0, EFI_SUCCESS, 32},
      {"link icon", false, &gUiResourcesFileGuid, 512, 0, 0, EFI_SUCCESS, 24},
      {"expand button", false, &gUiResourcesFileGuid, 525, 0, 0, EFI_SUCCESS, 24},
      {"animation frame", false, &gUiResourcesFileGuid, 1854, 0, 0, EFI_SUCCESS, 48},
      {"group 28 first", true, &gUiResourcesFileGuid, 2385, 28, 0, EFI_SUCCESS, 32},
      {"group 28 last", true, &gUiResourcesFileGuid, 2444, 28, 29, EFI_SUCCESS, 32},
      {"group 28 past its end", true, &gUiResourcesFileGuid, 2445, 28, 30, EFI_NOT_FOUND, 0},
      {"another group", true, &gUiResourcesFileGuid, 2385, 27, 0, EFI_NOT_FOUND, 0},
      {"a group image by index", false, &gUiResourcesFileGuid, 2385, 0, 0, EFI_NOT_FOUND, 0},
      {"unknown index", false, &gUiResourcesFileGuid, 2562, 0, 0, EFI_NOT_FOUND, 0},
      {"index 0", false, &gUiResourcesFileGuid, 0, 0, 0, EFI_NOT_FOUND, 0},
      {"another file", false, &other, 2560, 0, 0, EFI_NOT_FOUND, 0},
      {"another file's group", true, &other, 2385, 28, 0, EFI_NOT_FOUND, 0},
  };
  for (const Case& c : cases) {
    UINT8* image = nullptr;
    UINTN size = 0;
    const EFI_STATUS status =
        c.byGroup ? protocol_->GetImageByGroup(protocol_, c.file, c.index, c.group, c.position, &image, &size)
                  : protocol_->GetImage(protocol_, c.file, c.index, &image, &size);
    ASSERT_EQ(status, c.status) << c.what;
    // A refused lookup has no picture to decode; the size column is 0 in those rows and is not
    // read.
    if (EFI_ERROR(status)) continue;
    const Decoded d = DecodePng(image, size);
    ASSERT_TRUE(d.ok) << c.what;
    EXPECT_EQ(d.width, c.size) << c.what;
    EXPECT_EQ(d.height, c.size) << c.what;
  }
}

TEST_F(ImageResourcesTest, TheCursorsAreWhiteShapesRingedBlackOnTransparency) {
  struct Case {
    UINT16 index;
    uint32_t hotX, hotY;  // a pixel of the shape's tip
  } cases[] = {{2560, 0, 1}, {2561, 8, 0}};
  for (const Case& c : cases) {
    UINT8* image = nullptr;
    UINTN size = 0;
    ASSERT_EQ(protocol_->GetImage(protocol_, &gUiResourcesFileGuid, c.index, &image, &size), EFI_SUCCESS);
    const Decoded d = DecodePng(image, size);
    ASSERT_TRUE(d.ok);
    // Sorts each pixel into one of four classes. A blended edge or a half-transparent pixel falls
    // into other, which must stay at 0, so the cursors have to be drawn without antialiasing.
    size_t clear = 0, white = 0, black = 0, other = 0;
    for (size_t i = 0; i < d.rgba.size(); i += 4) {
      const uint8_t* p = &d.rgba[i];
      // Alpha is tested first, so a fully transparent pixel counts as clear whatever colour it
      // holds.
      if (p[3] == 0)
        ++clear;
      else if (p[3] == 255 && p[0] == 255 && p[1] == 255 && p[2] == 255)
        ++white;
      else if (p[3] == 255 && p[0] == 0 && p[1] == 0 && p[2] == 0)
        ++black;
      else
        ++other;
    }
    EXPECT_EQ(other, 0u) << c.index;
    EXPECT_GT(white, 40u) << c.index;
    EXPECT_GT(black, 30u) << c.index;
    // 1024 / 3 rounds down to 341, so at least 342 of the 1024 pixels must be transparent.
    EXPECT_GT(clear, 32u * 32u / 3) << c.index;
    // A pixel's alpha is at (y * 32 + x) * 4 + 3: for cursor 2560 with its tip at 0, 1 that is
    // byte 131, and for 2561 at 8, 0 it is byte 35. The far corner below gives 4095, the last
    // byte. The 32 is the cursor width that the test above checks.
    EXPECT_EQ(d.rgba[(c.hotY * 32 + c.hotX) * 4 + 3], 255) << c.index;  // the tip is drawn
    EXPECT_EQ(d.rgba[(31 * 32 + 31) * 4 + 3], 0) << c.index;            // the far corner is not
  }
}

TEST_F(ImageResourcesTest, NullArgumentsAndTheReservedMembersAreRefusedTheFileInUseIsTaken) {
  UINT8* image = nullptr;
  UINTN size = 0;
  // One argument is null at a time and the rest would succeed, so each refusal is due to that
  // argument.
  EXPECT_EQ(protocol_->GetImage(protocol_, nullptr, 2560, &image, &size), EFI_INVALID_PARAMETER);
  EXPECT_EQ(protocol_->GetImage(protocol_, &gUiResourcesFileGuid, 2560, nullptr, &size), EFI_INVALID_PARAMETER);
  EXPECT_EQ(protocol_->GetImage(protocol_, &gUiResourcesFileGuid, 2560, &image, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(protocol_->GetImageByGroup(protocol_, &gUiResourcesFileGuid, 2385, 28, 0, nullptr, &size),
            EFI_INVALID_PARAMETER);
  // Reserved0 is an array of function pointers; every entry must be callable and answer
  // unsupported rather than be null.
  for (auto member : protocol_->Reserved0) EXPECT_EQ(member(protocol_), EFI_UNSUPPORTED);
  // The setup session's file-in-use calls take a file.
  EXPECT_EQ(protocol_->OpenFile(protocol_, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(protocol_->CloseFile(protocol_, nullptr), EFI_INVALID_PARAMETER);
  // The open is paired with a close, so the test leaves the file as it found it.
  EXPECT_EQ(protocol_->OpenFile(protocol_, &gUiResourcesFileGuid), EFI_SUCCESS);
  EXPECT_EQ(protocol_->CloseFile(protocol_, &gUiResourcesFileGuid), EFI_SUCCESS);
}

}  // namespace
