// The driver started by its real entry on the demo board, a flash try from the board's USB stick
// through the driver's own volume list, the driver's teardown, and the same again in the same
// process: the first try's flash fails (its buffers, its driver and the locked input given back),
// the second one flashes and resets, and neither round leaves driver memory behind.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "EngineServices.h"
#include "platform/Platform.h"
#include "platform/console/Console.h"
#include "platform/core/EventLog.h"
#include "platform/image/FlashDriver.h"
#include "sim/BootDeviceSelection.h"
#include "sim/Machine.h"
#include "tools/lib/FirmwareImageBuilder.h"
#include "tools/lib/ImageSigner.h"
#include "update/FlashUtility.h"
#include "update/ImageSearch.h"
#include "update/VolumeAccess.h"

namespace {

using tools::Bytes;

const std::string kKeys = std::string(FWSETUP_BINARY_DIR) + "/board-keys/";

// Agrees to whatever the utility asks, so the try runs on without a user.
BOOLEAN Yes(const CHAR16*, const CHAR16*) { return TRUE; }
// The hooks are plain functions with no context argument, so the text goes through this pointer.
// It must point at a live string before the utility shows its first message.
std::u16string* gLastMessage;
// Joins the title and the text with a bar so that one comparison checks both. Only the latest
// message is kept.
VOID Remember(const CHAR16* title, const CHAR16* text) { *gLastMessage = std::u16string(title) + u"|" + text; }
VOID NoInfo(const CHAR8*, const CHAR8*, const CHAR8*, const CHAR8*) {}
VOID NoPane() {}
VOID NoProgress(UINT32, UINT32) {}
VOID NoTarget(const CHAR8*, const CHAR8*, const CHAR8*) {}

// The image written onto the first USB volume of the driver's list; its path, empty when none.
std::u16string PutOnUsb(const Bytes& image) {
  if (EFI_ERROR(BuildVolumeList()) || VolumeList.usbVolumeCount == 0) return u"";
  // usbToVolume turns a position among the USB volumes into one in the whole list. The path is a
  // string of its own and stays good after the list is freed.
  std::u16string path = std::u16string(VolumeList.names[VolumeList.usbToVolume[0]]) + u"UPDATE.CAP";
  EFI_FILE_PROTOCOL* file =
      OpenVolumeFile(&VolumeList, path.c_str(), EFI_FILE_MODE_CREATE | EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE);
  UINTN written = 0;
  // A short write counts as a failure, so the flash try never starts from half an image.
  const bool ok = file != nullptr && WriteWholeFile(file, image.data(), &written, image.size()) == image.size();
  if (file != nullptr) file->Close(file);
  // The file is closed before the list goes, and the flash try then starts without a list left
  // over from here.
  FreeVolumeList();
  return ok ? path : u"";
}

size_t Events(const std::string& kind) {
  size_t n = 0;
  for (const std::string& line : hosted::EventLog::Lines())
    if (line.find("\"kind\": \"" + kind + "\"") != std::string::npos) ++n;
  return n;
}

// Both rounds share one process and one state folder, so anything the driver keeps in globals
// after its teardown would show up in the second round.
TEST(DriverRoundTest, EntryAFlashTryTeardownAndEntryAgain) {
  char pattern[] = "/tmp/fwsetup-round-XXXXXX";
  const std::string state = mkdtemp(pattern);
  const Bytes failing =
      tools::FlatFirmwareImage(tools::SignPeImage(tools::FlashDriverImage({.steps = 3, .error = "Flash part busy"}),
                                                  kKeys + "ImageSigning.key", kKeys + "ImageSigning.crt"));
  // The second round takes a capsule where the first took a flat image, so both forms go through
  // the utility's search.
  const Bytes good = tools::FirmwareCapsule(tools::FlatFirmwareImage(tools::SignPeImage(
      tools::FlashDriverImage({.steps = 3}), kKeys + "ImageSigning.key", kKeys + "ImageSigning.crt")));
  std::u16string message;
  gLastMessage = &message;
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    hosted::PlatformOptions options;
    options.stateDir = state;
    ASSERT_NE(hosted::PlatformStart(options), nullptr);
    sim::DriverStart start;
    // The values set here are ones the try must change. If the boot ends early, status and locked
    // keep them and the checks of the first round fail.
    EFI_STATUS status = EFI_NOT_STARTED;
    bool locked = true;
    // RunBoot tells how the boot ended: the first round returns from the lambda, the second leaves
    // it by a reset, so the lines after the flash are not reached then. An ASSERT in here leaves
    // only the lambda, not the test.
    hosted::BootEnd end = hosted::RunBoot([&] {
      sim::StartDriver("demo", &start);
      ASSERT_TRUE(start.returned);
      ASSERT_EQ(start.status, EFI_SUCCESS);
      sim::ConnectAllControllers();
      const std::u16string path = PutOnUsb(round == 0 ? failing : good);
      ASSERT_FALSE(path.empty()) << "the demo board's USB stick";
      // Set once the driver has started, so these are the hooks the try uses.
      FlashUtilityUi = {Yes, Remember, NoInfo, NoPane, NoProgress, NoTarget};
      status = FlashFileFromVolume(path.c_str());
      locked = hosted::console::StdInLocked();
    });
    if (round == 0) {
      EXPECT_EQ(end.kind, hosted::BootEnd::Returned);
      EXPECT_EQ(status, EFI_UNSUPPORTED);
      EXPECT_EQ(message, u"BIOS update failed!|Flash part busy");
      EXPECT_FALSE(locked);
    } else {
      EXPECT_EQ(end.kind, hosted::BootEnd::Reset) << std::string(message.begin(), message.end());
      std::vector<uint8_t> written;
      ASSERT_TRUE(hosted::image::flash::Written(&written));
      // Only the ROM part of the capsule may be in the flash, without the header in front of it.
      EXPECT_TRUE(written == Bytes(good.begin() + tools::kFirmwareCapsuleRomOffset, good.end()));
    }
    // Two in each round and not four in the second, so the log has to begin anew with the
    // platform.
    EXPECT_EQ(Events("image.start"), 2u) << "the setup driver and the flash driver";
    // The teardown gets a boot run of its own because the round before may have ended in a reset,
    // in the middle of the driver's work. It must succeed in that case as well.
    hosted::RunBoot([&] { EXPECT_EQ(sim::StopDriver(start), EFI_SUCCESS); });
    EXPECT_EQ(Events("driver.leak"), 0u) << "the teardown gave back everything the driver held";
    EXPECT_EQ(FlashCurrentPath, nullptr);
    EXPECT_EQ(VolumeList.volumeCount, 0u);
    EXPECT_EQ(ImageSearchBufferCount(), 0u);
    // The platform has to stop before the next round starts it again; the state folder stays until
    // both are done.
    hosted::PlatformStop();
  }
  std::filesystem::remove_all(state);
}

}  // namespace
