// The pictures the setup's pages name by firmware file (include/SetupImageFiles.h), as the driver
// reads them from the board's volume: each file is there, its RAW section decodes with the
// driver's PNG decoder at the size the page lays it out at, and each is a picture of its own.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <utility>
#include <vector>

#include "SetupGuids.h"
#include "SetupImageFiles.h"
#include "board/Board.h"
#include "engine/base/BaseLib.h"
#include "engine/model/SetupData.h"
#include "gfx/Bitmap.h"
#include "gfx/codecs/PngDecoder.h"
#include "platform/Platform.h"
#include "tests/support/DriverBoot.h"
#include "uefi/Guids.h"

namespace {

class SetupPageImagesTest : public driverboot::DriverTest {};

struct Decoded {
  explicit Decoded(const char* name) : what(name) {}
  const char* what;
  uint32_t width = 0, height = 0;
  std::vector<uint32_t> pixels;  // premultiplied ARGB, as the driver composes them
};

// The file's picture as the driver gets it; false when the file is missing or does not decode.
bool ReadPicture(const EFI_GUID& file, Decoded* out) {
  UINTN count = 0;
  EFI_HANDLE* handles = nullptr;
  if (EFI_ERROR(hosted::BootServices()->LocateHandleBuffer(ByProtocol, &gEfiFirmwareVolume2ProtocolGuid, nullptr,
                                                           &count, &handles)))
    return false;
  VOID* section = nullptr;
  UINTN size = 0;
  if (EFI_ERROR(ReadSectionFromVolumes(&file, &section, &size, &count, &handles))) return false;
  gfx::Bitmap bitmap;
  const bool decoded = gfx::DecodePng(section, size, &bitmap) == gfx::PngResult::Decoded;
  FreePoolAndClear(&section);
  if (!decoded) return false;
  out->width = uint32_t(bitmap.width());
  out->height = uint32_t(bitmap.height());
  for (uint32_t y = 0; y < out->height; ++y)
    for (uint32_t x = 0; x < out->width; ++x) out->pixels.push_back(*bitmap.getAddr32(int(x), int(y)));
  return true;
}

// Mean of red, green and blue over the picture, on black.
double Brightness(const Decoded& picture) {
  double sum = 0;
  for (uint32_t p : picture.pixels) sum += ((p >> 16 & 0xFF) + (p >> 8 & 0xFF) + (p & 0xFF)) / 3.0;
  return picture.pixels.empty() ? 0 : sum / double(picture.pixels.size());
}

TEST_F(SetupPageImagesTest, EveryPictureIsInTheVolumeAtItsSizeAndOfItsOwn) {
  hosted::RunBoot([] {
    board::BoardInstance instance;
    ASSERT_TRUE(board::InstallBoard("demo", &instance));
  });
  enum Kind { kGround, kPart };  // a ground lies under a whole page: nothing may show through it
  struct Case {
    const char* what;
    EFI_GUID file;
    SetupImageSize size;
    Kind kind;
  };
  const Case cases[] = {
      {"advanced page", gAdvancedPageImageFileGuid, {1024, 768}, kGround},
      // The tab's size is the tab strip's layout: 120 x 29.
      {"tab", gAdvancedTabImageFileGuid, {120, 29}, kPart},
      {"focused tab", gAdvancedTabFocusedImageFileGuid, {120, 29}, kPart},
      {"tab under the pointer", gAdvancedTabHoverImageFileGuid, {120, 29}, kPart},
      {"top bar's mark", gAdvancedLogoImageFileGuid, kAdvancedLogoImageSize, kPart},
      {"form icon", gAdvancedFormIconImageFileGuid, kAdvancedFormIconImageSize, kPart},
      {"help icon", gAdvancedHelpIconImageFileGuid, kAdvancedHelpIconImageSize, kPart},
      {"link arrow", gAdvancedLinkArrowImageFileGuid, kAdvancedLinkArrowImageSize, kPart},
      {"back row icon", gAdvancedBackRowImageFileGuid, kAdvancedBackRowImageSize, kPart},
      {"bottom-bar divider", gAdvancedDividerImageFileGuid, kAdvancedDividerImageSize, kPart},
      {"monitor icon", gAdvancedMonitorIconImageFileGuid, kAdvancedMonitorIconImageSize, kPart},
      {"monitor divider", gAdvancedMonitorDividerImageFileGuid, kAdvancedMonitorDividerImageSize, kPart},
      {"FAQ bubble", gAdvancedFaqPopupImageFileGuid, kAdvancedFaqPopupImageSize, kPart},
      {"FAQ icon", gAdvancedFaqIconImageFileGuid, kAdvancedFaqIconImageSize, kPart},
      {"switch, on", gAdvancedSwitchOnImageFileGuid, kAdvancedSwitchImageSize, kPart},
      {"switch, off", gAdvancedSwitchOffImageFileGuid, kAdvancedSwitchImageSize, kPart},
      {"switch, on, focused", gAdvancedSwitchFocusedOnImageFileGuid, kAdvancedSwitchImageSize, kPart},
      {"switch, off, focused", gAdvancedSwitchFocusedOffImageFileGuid, kAdvancedSwitchImageSize, kPart},
      {"switch, on, grayed", gAdvancedSwitchDisabledOnImageFileGuid, kAdvancedSwitchImageSize, kPart},
      {"switch, off, grayed", gAdvancedSwitchDisabledOffImageFileGuid, kAdvancedSwitchImageSize, kPart},
      {"flash page", gFlashPageImageFileGuid, {1024, 768}, kGround},
      {"flash header", gFlashHeaderImageFileGuid, {1024, 72}, kGround},
      {"flash header's mark", gFlashHeaderLogoImageFileGuid, kFlashHeaderLogoImageSize, kPart},
      {"flash header's emblem", gFlashHeaderEmblemImageFileGuid, kFlashHeaderEmblemImageSize, kPart},
      {"running firmware", gFlashFirmwareImageFileGuid, kFlashFirmwareImageSize, kPart},
      {"storage device icon", gFlashDriveIconImageFileGuid, kFlashIconImageSize, kPart},
      {"new image icon", gFlashFileIconImageFileGuid, kFlashIconImageSize, kPart},
      {"flash help icon", gFlashHelpIconImageFileGuid, kFlashIconImageSize, kPart},
      {"update-method panel", gUpdateMethodPanelImageFileGuid, kUpdateMethodPanelImageSize, kPart},
      {"update-method divider", gUpdateMethodDividerImageFileGuid, kUpdateMethodDividerImageSize, kPart},
  };
  // The session's backdrop is one of the pictures the others must differ from.
  Decoded backdrop("session backdrop");
  ASSERT_TRUE(ReadPicture(gSetupBackdropImageFileGuid, &backdrop));
  std::vector<Decoded> seen = {backdrop};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Decoded picture(c.what);
    ASSERT_TRUE(ReadPicture(c.file, &picture)) << "in the volume and a PNG";
    EXPECT_EQ(picture.width, c.size.Width);
    EXPECT_EQ(picture.height, c.size.Height);
    std::set<uint32_t> colours(picture.pixels.begin(), picture.pixels.end());
    EXPECT_GT(colours.size(), 1u) << "a picture, not a fill";
    size_t seeThrough = 0;
    for (uint32_t p : picture.pixels) seeThrough += (p >> 24) != 0xFF;
    if (c.kind == kGround) {
      EXPECT_EQ(seeThrough, 0u) << "a ground is opaque";
    } else {
      EXPECT_GT(seeThrough, 0u) << "a part lets what is under it show around its shape";
    }
    for (const Decoded& other : seen) {
      EXPECT_FALSE(other.width == picture.width && other.height == picture.height && other.pixels == picture.pixels)
          << "the same picture as the " << other.what;
    }
    seen.push_back(std::move(picture));
  }
  // The focused tab stands out from the resting one and the one under the pointer.
  auto brightness = [&](const char* what) {
    for (const Decoded& picture : seen)
      if (std::strcmp(picture.what, what) == 0) return Brightness(picture);
    ADD_FAILURE() << what;
    return 0.0;
  };
  EXPECT_GT(brightness("focused tab"), brightness("tab") + 40);
  EXPECT_GT(brightness("focused tab"), brightness("tab under the pointer") + 40);
}

}  // namespace
