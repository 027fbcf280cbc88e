// The driver's start in the simulated machine: the board's volume, the image's strings and the
// setup data the build made.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "EngineServices.h"
#include "PostManagerProtocol.h"
#include "boot/options/BootManager.h"
#include "boot/post/PostKeys.h"
#include "boot/post/PostScreen.h"
#include "driver/KitPool.h"
#include "engine/base/BaseLib.h"
#include "engine/hii/HiiStrings.h"
#include "engine/model/SetupData.h"
#include "gfx/codecs/BmpDecoder.h"
#include "platform/Platform.h"
#include "platform/core/EventLog.h"
#include "platform/core/Services.h"
#include "platform/core/Text.h"
#include "platform/variables/VariableStore.h"
#include "sim/Machine.h"
#include "tests/support/DriverBoot.h"
#include "textui/TextDraw.h"
#include "tools/lib/ImageBuilder.h"
#include "uefi/Guids.h"

namespace {

// mkdtemp rewrites the X's of its argument in place and returns a pointer to it, so the pattern
// must be a writable local array and the result is copied into the string before the array goes. A
// failure gives an empty string.
std::string TempDir() {
  char pattern[] = "/tmp/fwsetup-sim-XXXXXX";
  const char* dir = mkdtemp(pattern);
  return dir ? dir : "";
}

// This is a plain text match on the log's JSON lines, closing quote included: "hii.new" does not
// match a longer kind, and the single space after the colon has to stay as the log writes it.
bool LogHas(const std::string& kind) {
  for (const std::string& line : hosted::EventLog::Lines())
    if (line.find("\"kind\": \"" + kind + "\"") != std::string::npos) return true;
  return false;
}

// The string comes back as a pool block that the caller owns, so it is converted first and then
// released through the driver's own boot services.
std::string DriverString(UINT16 id, const CHAR16* language) {
  CHAR16* text = GetStringInCurrentLanguage(DRIVER_HII_HANDLE_ALIAS, id, language);
  std::string utf8 = hosted::Utf16ToUtf8(text);
  if (text) PlatformServices.BootServices->FreePool(text);
  return utf8;
}

class DriverStartTest : public driverboot::DriverTest {
 protected:
  hosted::PlatformOptions PlatformOptions() const override {
    hosted::PlatformOptions options;
    options.stateDir = state_;
    return options;
  }
  // The base teardown runs while the state directory still exists; the directory is deleted only
  // after it.
  void TearDown() override {
    DriverTest::TearDown();
    std::filesystem::remove_all(state_);
  }
  // gtest builds a new fixture object for each test before SetUp, so each test has its own
  // directory and no stored variable carries over to the next.
  std::string state_ = TempDir();

  // Called by the tests rather than by SetUp, so that a test can first seed variables or replace a
  // boot service. The result leaves the boot through the captured reference.
  sim::DriverStart Start() {
    sim::DriverStart start;
    hosted::RunBoot([&] { start = sim::StartDriver("demo"); });
    return start;
  }
};

TEST_F(DriverStartTest, LoadsItsStringsAndSetupDataFromTheBoardVolume) {
  sim::DriverStart start = Start();
  ASSERT_TRUE(start.boardFound);
  ASSERT_EQ(start.status, EFI_SUCCESS);
  EXPECT_TRUE(LogHas("fv.mount"));
  EXPECT_TRUE(LogHas("hii.new"));

  ASSERT_NE(DriverHiiHandle, nullptr);
  ASSERT_NE(SetupData.Start, nullptr);
  // An assertion, not an expectation, because the next lines dereference this pointer.
  ASSERT_NE(SetupData.ScreenStrings, nullptr);
  EXPECT_EQ(SetupData.ScreenStrings->TitleStringId, 3);
  EXPECT_EQ(SetupData.ScreenStrings->VersionStringId, 4);
  EXPECT_NE(SetupData.VariableTable, nullptr);
}

TEST_F(DriverStartTest, DriverStringsFollowTheLanguageWithEnglishAsFallback) {
  ASSERT_EQ(Start().status, EFI_SUCCESS);
  struct Case {
    const CHAR16* language;
    std::string name;  // string 1: the language's own name
  } cases[] = {
      {u"fr-FR", "Français"},
      {u"de-DE", "Deutsch"},
      {u"ja-JP", "日本語"},
      {u"nl-NL", "English"},  // not in the package: English
  };
  for (const Case& c : cases) EXPECT_EQ(DriverString(1, c.language), c.name) << hosted::Utf16ToUtf8(c.language);
  EXPECT_EQ(DriverString(503, u"en-US"), "Edit Box");
}

TEST_F(DriverStartTest, PlatformLanguageChoosesTheTextsShown) {
  const char french[] = "fr-FR";
  // Seeded before the start, so the driver finds the language already set. The size counts the
  // terminating zero: "fr-FR" is stored as 6 bytes.
  hosted::variables::Seed(gEfiGlobalVariableGuid, u"PlatformLang",
                          EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS,
                          french, sizeof french);
  ASSERT_EQ(Start().status, EFI_SUCCESS);
  // No language is passed here, so the French text can only come from the seeded variable.
  EXPECT_EQ(DriverString(1, nullptr), "Français");
}

// ---- the boot manager's part of the start ------------------------------------------------------

namespace bootstart {

using DriverEntrySteps = DriverStartTest;

// The alias gives these tests a suite name of their own while they run on the same fixture.
TEST_F(DriverEntrySteps, TheStartWatchesTheConsolesAndInstallsThePostKeyProtocol) {
  sim::DriverStart start = Start();
  ASSERT_EQ(start.status, EFI_SUCCESS);
  for (UINTN i = 0; i < kConsoleRecordCount; i++) {
    EXPECT_NE(ConsoleRecords[i].Event, nullptr) << i;
    EXPECT_NE(ConsoleRecords[i].Registration, nullptr) << i;
  }
  EXPECT_NE(GraphicsOutputEvent, nullptr);
  VOID* keys = nullptr;
  hosted::RunBoot([&] {
    EXPECT_EQ(PlatformServices.BootServices->LocateProtocol(&gPostKeyProtocolGuid, nullptr, &keys), EFI_SUCCESS);
  });
  // The published interface is the PostKeys object itself, not a copy.
  EXPECT_EQ(keys, &PostKeys);
  // The POST message area of the driver's start.
  EXPECT_EQ(PostAreaRight, 80u);
  EXPECT_EQ(PostAreaBottom, 24u);
  EXPECT_EQ(BootPhase, kBootPhaseStarted);

  // The teardown takes it all away again.
  ASSERT_EQ(sim::StopDriver(start), EFI_SUCCESS);
  hosted::RunBoot(
      [&] { EXPECT_EQ(hosted::BootServices()->LocateProtocol(&gPostKeyProtocolGuid, nullptr, &keys), EFI_NOT_FOUND); });
  EXPECT_EQ(ConsoleRecords[0].Event, nullptr);
}

// Has the signature of RegisterProtocolNotify so that it can stand in the boot services table; it
// leaves the event and the registration untouched.
EFI_STATUS EFIAPI RefuseNotify(const EFI_GUID*, EFI_EVENT, VOID**) { return EFI_OUT_OF_RESOURCES; }

TEST_F(DriverEntrySteps, WithoutConsoleNotificationsNeitherThePostManagerNorTheBrowserStays) {
  EFI_BOOT_SERVICES* bs = hosted::BootServices();
  EFI_REGISTER_PROTOCOL_NOTIFY registerNotify = bs->RegisterProtocolNotify;
  bs->RegisterProtocolNotify = RefuseNotify;
  sim::DriverStart start = Start();
  // Put back straight after the start, before any check, so that the refusal affects nothing but
  // the driver's entry.
  bs->RegisterProtocolNotify = registerNotify;
  EXPECT_EQ(start.status, EFI_OUT_OF_RESOURCES);
  hosted::RunBoot([&] {
    VOID* found = nullptr;
    EXPECT_EQ(bs->LocateProtocol(&gPostManagerProtocolGuid, nullptr, &found), EFI_NOT_FOUND);
    EXPECT_EQ(bs->LocateProtocol(&gEfiFormBrowser2ProtocolGuid, nullptr, &found), EFI_NOT_FOUND);
    EXPECT_EQ(bs->LocateProtocol(&gPostKeyProtocolGuid, nullptr, &found), EFI_NOT_FOUND);
  });
}

TEST_F(DriverEntrySteps, TheStartHandsTheKitTheEnginesPoolAndTheTeardownTakesItBack) {
  gfx::ResetPoolState();  // whatever the fixture set: only the entry's own table counts here
  sim::DriverStart start = Start();
  ASSERT_EQ(start.status, EFI_SUCCESS);
  EXPECT_EQ(gfx::GetPool(), &EnginePool);
  // A decoded picture is a block of the boot's pool, which the engine's FreePool gives back.
  const tools::Bytes bmp = tools::EncodeBmp(tools::TestPicture(3, 2), 24);
  hosted::RunBoot([&] {
    EFI_GRAPHICS_OUTPUT_BLT_PIXEL* blt = nullptr;
    UINTN size = 0, height = 0, width = 0;
    // The started driver holds blocks of its own, so the checks compare against this count, not
    // against zero.
    const size_t before = hosted::pool::LiveBlocks();
    // A failed assertion here returns only from the lambda; the test still goes on to stop the
    // driver.
    ASSERT_EQ(ConvertBmpToBlt(bmp.data(), bmp.size(), &blt, &size, &height, &width), EFI_SUCCESS);
    EXPECT_EQ(hosted::pool::LiveBlocks(), before + 1);
    FreePoolAndClear(&blt);
    EXPECT_EQ(hosted::pool::LiveBlocks(), before);
  });
  ASSERT_EQ(sim::StopDriver(start), EFI_SUCCESS);
  EXPECT_EQ(gfx::GetPool(), nullptr);
}

}  // namespace bootstart

}  // namespace
