// The value cache in the running machine: after the forms are parsed, a changed byte of the board's
// "Setup" (routed to the board's Config Access) and of an engine variable (written with
// SetVariable) are written back; the configuration routed, the event log and the variable-store
// dump show exactly the bytes expected.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "EngineServices.h"
#include "board/forms/FormDrivers.h"
#include "engine/ifr/InitialParse.h"
#include "engine/model/FormsModel.h"
#include "engine/values/VariableCache.h"
#include "platform/Platform.h"
#include "platform/core/EventLog.h"
#include "platform/core/Text.h"
#include "platform/variables/VariableStore.h"
#include "sim/Machine.h"
#include "tests/support/DriverBoot.h"
#include "uefi/Guids.h"

namespace {

constexpr UINT32 kSetupIndex = 0;    // the board's "Setup", bound to its package list by the parse
constexpr UINT32 kTimeoutIndex = 2;  // "Timeout", an engine variable
constexpr UINTN kFastBootOffset = 4;

std::vector<uint8_t> Stored(const EFI_GUID& guid, const char16_t* name) {
  auto variable = hosted::variables::Find(guid, name);
  return variable ? variable->data : std::vector<uint8_t>();
}

std::vector<std::string> EventsOf(const std::string& kind) {
  std::vector<std::string> found;
  for (const std::string& line : hosted::EventLog::Lines())
    if (line.find("\"kind\": \"" + kind + "\"") != std::string::npos) found.push_back(line);
  return found;
}

// The VALUE a buffer store's write carries: the bytes last first, two upper-case digits each.
std::string ConfigValue(const std::vector<uint8_t>& bytes) {
  std::string text;
  char digits[3];
  for (size_t i = bytes.size(); i-- > 0;) {
    std::snprintf(digits, sizeof digits, "%02X", bytes[i]);
    text += digits;
  }
  return text;
}

TEST(VariableWriteBack, RoutedAndEngineVariablesReachTheirStores) {
  char pattern[] = "/tmp/fwsetup-cache-XXXXXX";
  std::string state = mkdtemp(pattern);
  hosted::PlatformOptions options;
  options.stateDir = state;
  driverboot::Start(options);

  std::vector<uint8_t> setupBefore, expectedSetup;
  hosted::BootEnd end = hosted::RunBoot([&] {
    sim::DriverStart start = sim::StartDriver("demo");
    ASSERT_EQ(start.status, EFI_SUCCESS);
    ASSERT_EQ(ParseAllFormPackages(), EFI_SUCCESS);
    SetupVariableRecord* setup = GetVariableRecord(kSetupIndex);
    ASSERT_NE(setup, nullptr);
    ASSERT_EQ(setup->HiiHandle, reinterpret_cast<UINT64>(board::forms::HiiHandle(board::forms::Driver::Setup)));
    ASSERT_EQ(BuildVariableCache(&VariableCache, nullptr), EFI_SUCCESS);

    setupBefore = Stored(gSetupVariableGuid, u"Setup");
    ASSERT_EQ(setupBefore.size(), 455u);
    UINT8 fastBoot = 0;
    ASSERT_EQ(GetCachedValue(kSetupIndex, kFastBootOffset, 1, &fastBoot, FALSE), EFI_SUCCESS);
    EXPECT_EQ(fastBoot, setupBefore[kFastBootOffset]) << "the cache was read through the board's Config Access";

    UINT8 changed = static_cast<UINT8>(fastBoot ^ 1);
    UINT16 timeout = 7;
    ASSERT_EQ(SetCachedValue(kSetupIndex, kFastBootOffset, 1, &changed), EFI_SUCCESS);
    ASSERT_EQ(SetCachedValue(kTimeoutIndex, 0, sizeof timeout, &timeout), EFI_SUCCESS);
    hosted::EventLog::Clear();
    ASSERT_EQ(WriteVariableByIndex(kSetupIndex, VariableCache[kSetupIndex].Buffer,
                                   static_cast<UINTN>(VariableCache[kSetupIndex].Size)),
              EFI_SUCCESS);
    ASSERT_EQ(WriteVariableByIndex(kTimeoutIndex, VariableCache[kTimeoutIndex].Buffer,
                                   static_cast<UINTN>(VariableCache[kTimeoutIndex].Size)),
              EFI_SUCCESS);
    expectedSetup = setupBefore;
    expectedSetup[kFastBootOffset] = changed;
  });
  ASSERT_EQ(end.kind, hosted::BootEnd::Returned);
  ASSERT_FALSE(expectedSetup.empty());

  // "Setup" went through configuration routing, whole, last byte first ...
  std::vector<std::string> routed = EventsOf("config.route");
  ASSERT_EQ(routed.size(), 1u);
  EXPECT_NE(routed[0].find("&OFFSET=0&WIDTH=1c7&VALUE=" + ConfigValue(expectedSetup)), std::string::npos)
      << routed[0].substr(0, 300);
  // ... and the board's driver stored it; "Timeout" was set directly.
  EXPECT_EQ(Stored(gSetupVariableGuid, u"Setup"), expectedSetup);
  EXPECT_EQ(Stored(gEfiGlobalVariableGuid, u"Timeout"), (std::vector<uint8_t>{7, 0}));
  std::vector<std::string> sets = EventsOf("variable.set");
  ASSERT_EQ(sets.size(), 2u);
  EXPECT_NE(sets[0].find("\"name\": \"Setup\""), std::string::npos);
  EXPECT_NE(sets[1].find("\"name\": \"Timeout\""), std::string::npos);

  // The variable-store dump holds the same bytes.
  driverboot::Stop();
  std::ifstream dump(state + "/variables.json");
  std::stringstream text;
  text << dump.rdbuf();
  EXPECT_NE(text.str().find("\"name\": \"Setup\", \"attributes\": 7, \"data\": \"" +
                            hosted::HexBytes(expectedSetup.data(), expectedSetup.size()) + "\""),
            std::string::npos);
  EXPECT_NE(text.str().find("\"name\": \"Timeout\", \"attributes\": 7, \"data\": \"0700\""), std::string::npos);
  std::filesystem::remove_all(state);
}

}  // namespace
