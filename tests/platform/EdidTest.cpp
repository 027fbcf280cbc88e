// The display's EDID on the graphics output's handle: EDID Discovered and Active, a valid block
// whose first detailed timing gives the configured native size, and the preferred-timing flag.
#include <gtest/gtest.h>

#include <vector>

#include "platform/Platform.h"
#include "platform/console/Console.h"
#include "uefi/Guids.h"
#include "uefi/Protocol/Edid.h"

namespace {

namespace console = hosted::console;

// The console settings are global and outlive a boot, so TearDown puts the defaults back. It stops
// the platform only if it is running: the first test stops each boot itself, but a failed ASSERT
// leaves one up.
class EdidTest : public ::testing::Test {
 protected:
  void TearDown() override {
    if (hosted::PlatformRunning()) hosted::PlatformStop();
    console::Config() = console::Settings();
  }
  EFI_BOOT_SERVICES* Boot() { return hosted::PlatformStart(hosted::PlatformOptions())->BootServices; }
};

// The native size as a reader of the block's first detailed timing computes it.
std::pair<unsigned, unsigned> NativeSize(const UINT8* edid) {
  // Each size has 12 bits: a low byte, and the top four bits in the high nibble of another byte.
  // For 1920 that is 7 * 256 + 128, for 1080 it is 4 * 256 + 56.
  return {static_cast<unsigned>((edid[58] >> 4) * 256 + edid[56]),
          static_cast<unsigned>((edid[61] >> 4) * 256 + edid[59])};
}

TEST_F(EdidTest, TheGraphicsHandleCarriesTheDisplaysBlock) {
  struct Case {
    unsigned width, height;
    bool preferred;
  };
  const Case cases[] = {{1920, 1080, true}, {3840, 2160, true}, {1280, 1024, false}};
  for (const Case& c : cases) {
    // The settings must be in place before Boot, which starts the platform with them.
    console::Config().edid.native = {c.width, c.height};
    console::Config().edid.preferredTiming = c.preferred;
    EFI_BOOT_SERVICES* bs = Boot();
    EFI_HANDLE gop = nullptr;
    // There is room for a single handle, so LocateHandle succeeds only if exactly one handle
    // carries the graphics output.
    UINTN size = sizeof gop;
    ASSERT_EQ(bs->LocateHandle(ByProtocol, &gEfiGraphicsOutputProtocolGuid, nullptr, &size, &gop), EFI_SUCCESS);
    for (const EFI_GUID* guid : {&gEfiEdidDiscoveredProtocolGuid, &gEfiEdidActiveProtocolGuid}) {
      // The Discovered and Active protocols share one layout, a size and a pointer, so one type
      // reads both.
      EFI_EDID_ACTIVE_PROTOCOL* edid = nullptr;
      ASSERT_EQ(bs->HandleProtocol(gop, guid, reinterpret_cast<VOID**>(&edid)), EFI_SUCCESS);
      ASSERT_EQ(edid->SizeOfEdid, 128u);
      const UINT8* b = edid->Edid;
      const UINT8 header[8] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
      EXPECT_EQ(std::vector<UINT8>(b, b + 8), std::vector<UINT8>(header, header + 8));
      UINT8 sum = 0;
      // The bytes of an EDID block, checksum included, must add up to 0 modulo 256.
      for (unsigned i = 0; i < 128; ++i) sum = static_cast<UINT8>(sum + b[i]);
      EXPECT_EQ(sum, 0) << c.width;
      EXPECT_EQ((b[24] & 0x02) != 0, c.preferred) << c.width;
      EXPECT_EQ(NativeSize(b), std::make_pair(c.width, c.height));
      // Bytes 18 and 19 give the EDID version, here 1.4.
      EXPECT_EQ(b[18], 1);
      EXPECT_EQ(b[19], 4);
    }
    // Ends this boot so that the next case starts one with its own settings.
    hosted::PlatformStop();
  }
}

TEST_F(EdidTest, ADisplayWithoutEdidHasNone) {
  console::Config().edid.present = false;
  EFI_BOOT_SERVICES* bs = Boot();
  VOID* edid = nullptr;
  EXPECT_EQ(bs->LocateProtocol(&gEfiEdidActiveProtocolGuid, nullptr, &edid), EFI_NOT_FOUND);
  EXPECT_TRUE(console::EdidBlock().empty());
}

}  // namespace
