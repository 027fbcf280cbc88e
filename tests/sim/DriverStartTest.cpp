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
#include "engine/HiiStrings.h"
#include "engine/SetupData.h"
#include "platform/Platform.h"
#include "platform/core/EventLog.h"
#include "platform/core/Text.h"
#include "platform/variables/VariableStore.h"
#include "sim/Machine.h"
#include "tests/support/DriverBoot.h"
#include "uefi/Guids.h"

namespace {

std::string TempDir() {
  char pattern[] = "/tmp/fwsetup-sim-XXXXXX";
  const char* dir = mkdtemp(pattern);
  return dir ? dir : "";
}

bool LogHas(const std::string& kind) {
  for (const std::string& line : hosted::EventLog::Lines())
    if (line.find("\"kind\": \"" + kind + "\"") != std::string::npos) return true;
  return false;
}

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
  void TearDown() override {
    DriverTest::TearDown();
    std::filesystem::remove_all(state_);
  }
  std::string state_ = TempDir();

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
  hosted::variables::Seed(gEfiGlobalVariableGuid, u"PlatformLang",
                          EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS,
                          french, sizeof french);
  ASSERT_EQ(Start().status, EFI_SUCCESS);
  EXPECT_EQ(DriverString(1, nullptr), "Français");
}

}  // namespace
