// The demo machine when every loader fails: the boot manager goes to setup after the first failed
// round and, after each later one, once a key is pressed. Setup is entered again and again, and
// the hard-drive option's description, which takes its drive's name at each setup entry, stays
// what the first entry made it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "EngineServices.h"
#include "boot/options/BootOptions.h"
#include "platform/Platform.h"
#include "platform/console/Console.h"
#include "platform/core/Services.h"
#include "sim/BootDeviceSelection.h"
#include "sim/Machine.h"
#include "tests/support/BootTestHost.h"
#include "tools/lib/ImageSigner.h"
#include "tools/lib/ScriptedImageBuilder.h"

namespace {

constexpr uint64_t kMs = 10'000;
// The boot manager's signal that setup returned.
constexpr EFI_GUID kSetupReturnedGuid = {0x03CCB061, 0xCDA8, 0x4C45, {0x96, 0x09, 0xEC, 0xDB, 0xCF, 0xD9, 0xE2, 0x39}};

// What the test's callbacks see and do while the boot runs.
struct Watch {
  std::string loaderFile;            // the TestOS loader on the host
  std::vector<std::u16string> seen;  // Boot0000's description at each return of setup
  size_t keysPressed = 0;
  bool keyPending = false;  // a key was pressed since setup last returned
};
Watch* gWatch = nullptr;

void WriteImage(const std::string& file, const std::string& script) {
  std::string keys = std::string(FWSETUP_BINARY_DIR) + "/board-keys/";
  tools::Bytes image =
      tools::SignPeImage(tools::BuildScriptedImage(script), keys + "ImageSigning.key", keys + "ImageSigning.crt");
  std::filesystem::create_directories(std::filesystem::path(file).parent_path());
  std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(image.data()), image.size());
}

// At each return of setup: the description, and after the second the loader works again, so that
// the next round ends the boot.
VOID EFIAPI OnSetupReturned(EFI_EVENT, VOID*) {
  const BootOptionRecord* option = FindBootOption(0);
  gWatch->seen.push_back(option != nullptr && option->Description != nullptr ? option->Description : u"");
  gWatch->keyPending = false;
  if (gWatch->seen.size() == 2) WriteImage(gWatch->loaderFile, "boot-os\n");
}

// The person at the machine: a key once the screen says there is nothing to boot.
VOID EFIAPI LookAtTheScreen(EFI_EVENT, VOID*) {
  if (gWatch->keyPending) return;
  std::string screen = hosted::console::TextGridString();
  if (screen.find("No option to boot to.") == std::string::npos) return;
  hosted::console::input::Key key;
  key.unicodeChar = u'\r';
  hosted::console::input::PushKey(key, hosted::clock::Now() + 200 * kMs);
  gWatch->keyPending = true;
  gWatch->keysPressed++;
}

class NothingBoots : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/fwsetup-nothing-XXXXXX";
    state = mkdtemp(pattern);
  }
  void TearDown() override {
    gWatch = nullptr;
    std::filesystem::remove_all(state);
  }

  hosted::BootEnd Boot(unsigned number, const std::function<void()>& before = nullptr) {
    hosted::PlatformOptions options;
    options.stateDir = state;
    options.boot = number;
    hosted::PlatformStart(options);
    sim::DriverStart start;
    hosted::BootEnd end = hosted::RunBoot([&] {
      sim::StartDriver("demo", &start);
      ASSERT_EQ(start.status, EFI_SUCCESS);
      boothost::UserLeavesEachSetupSession();
      if (before) before();
      sim::RunBootDeviceSelection();
    });
    sim::StopDriver(start);
    hosted::PlatformStop();
    return end;
  }

  std::string state;
};

TEST_F(NothingBoots, SetupComesAgainAfterAKeyAndTheDriveNameIsAddedOnce) {
  ASSERT_EQ(Boot(1).kind, hosted::BootEnd::Handoff);
  Watch watch;
  watch.loaderFile = state + "/volumes/os-disk/EFI/TESTOS/LOADER.EFI";
  gWatch = &watch;
  for (const char* file :
       {"os-disk/EFI/TESTOS/LOADER.EFI", "usb-stick/EFI/BOOT/BOOTX64.EFI", "cdrom/EFI/BOOT/BOOTX64.EFI"})
    WriteImage(state + "/volumes/" + file, "return EFI_LOAD_ERROR\n");

  hosted::BootEnd end = Boot(2, [] {
    EFI_BOOT_SERVICES* bs = PlatformServices.BootServices;
    EFI_EVENT returned = nullptr, look = nullptr;
    ASSERT_EQ(bs->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, OnSetupReturned, nullptr, &returned), EFI_SUCCESS);
    VOID* registration = nullptr;
    ASSERT_EQ(bs->RegisterProtocolNotify(const_cast<EFI_GUID*>(&kSetupReturnedGuid), returned, &registration),
              EFI_SUCCESS);
    ASSERT_EQ(bs->CreateEvent(EVT_TIMER | EVT_NOTIFY_SIGNAL, TPL_CALLBACK, LookAtTheScreen, nullptr, &look),
              EFI_SUCCESS);
    ASSERT_EQ(bs->SetTimer(look, TimerPeriodic, 100 * kMs), EFI_SUCCESS);
  });
  ASSERT_EQ(end.kind, hosted::BootEnd::Handoff) << end.detail;
  EXPECT_EQ(end.bootOption, 0) << "the third round boots the loader that works again";
  // Setup after the first round at once, after the second once the key was pressed.
  ASSERT_EQ(watch.seen.size(), 2u);
  EXPECT_EQ(watch.keysPressed, 1u);
  // The description with its drive, once, and the same at both entries.
  const std::u16string& first = watch.seen[0];
  EXPECT_EQ(first.rfind(u"TestOS (", 0), 0u) << std::string(first.begin(), first.end());
  EXPECT_EQ(first.find(u" (", 7), std::u16string::npos) << std::string(first.begin(), first.end());
  EXPECT_EQ(watch.seen[1], first) << std::string(watch.seen[1].begin(), watch.seen[1].end());
}

}  // namespace
