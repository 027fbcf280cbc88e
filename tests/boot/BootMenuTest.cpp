// The boot menu's items and the boot of the chosen one, as the graphical F8 menu reaches them
// through HOOK_BOOT_MENU_CHOICE: the chosen item first, then every other enabled item in order.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "EngineServices.h"
#include "boot/BootManager.h"
#include "boot/BootMenu.h"
#include "boot/BootOptions.h"
#include "engine/HookList.h"
#include "platform/core/Text.h"
#include "tests/support/BootTestHost.h"
#include "uefi/Guids.h"

namespace {

constexpr UINT32 kNvBsRt = 7;

// The options whose paths were loaded, in launch order: a seeded option's vendor node starts
// with the byte 0xA0 + its number, the last two digits of the GUID's first field.
std::vector<int> LaunchedOptions() {
  std::vector<int> numbers;
  for (const std::string& line : boothost::Events("image.load")) {
    const size_t at = line.find("VenHw(");
    if (at == std::string::npos) continue;
    numbers.push_back(std::stoi(line.substr(at + 12, 2), nullptr, 16) - 0xA0);
  }
  return numbers;
}

class BootMenuTest : public boothost::BootTest {};

TEST_F(BootMenuTest, TheChosenItemBootsFirstThenEveryOtherEnabledItem) {
  struct Case {
    const char* name;
    std::vector<boothost::Option> options;
    UINT16 chosen;
    UINT8 setup;
    std::vector<int> launched;
  } cases[] = {
      {"item 2 first", {{.number = 1}, {.number = 2}, {.number = 3}, {.number = 4}}, 2, 0, {3, 1, 2, 4}},
      {"an inactive option is passed over",
       {{.number = 1}, {.number = 2, .active = false}, {.number = 3}},
       0,
       0,
       {1, 3}},
      {"setup was asked for", {{.number = 1}, {.number = 2}}, 1, 1, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    driverboot::Stop();
    driverboot::Start();
    std::vector<UINT16> order;
    for (const auto& o : c.options) order.push_back(o.number);
    hosted::RunBoot([&] {
      // The options as an OS left them before the driver starts, found by the boot's option scan.
      boothost::SeedBootOptions(c.options);
      boothost::SetVariable(gEfiGlobalVariableGuid, u"BootOrder", kNvBsRt, boothost::U16s(order));
      StartDemoDriver();
      ASSERT_EQ(ScanBootOptions(), EFI_SUCCESS);
      ASSERT_EQ(BuildBootNowList(), EFI_SUCCESS);
      ASSERT_EQ(BootNowItemCount, c.options.size());
      for (UINT32 i = 0; i < BootNowItemCount; i++) EXPECT_EQ(BootNowList[i].Item, i);
      auto count = boothost::StoredVariable(gBootNowCountVariableGuid, u"BootNowCount");
      ASSERT_TRUE(count.has_value());
      EXPECT_EQ((*count)[0], c.options.size());

      ChosenBootMenuItem = c.chosen;
      SetupRequested = c.setup;
      CallHookChain(HOOK_BOOT_MENU_CHOICE, EmptyHookFunction);
      EXPECT_EQ(LaunchedOptions(), c.launched);
      const EFI_GUID kPopupCalledGuid = {0xB540A530, 0x6978, 0x4DA7, {0x91, 0xCB, 0x72, 0x07, 0xD7, 0x64, 0xD2, 0x62}};
      EXPECT_EQ(boothost::StoredVariable(kPopupCalledGuid, u"BbsPopupCalled"),
                (std::vector<UINT8>{0xAA, 0x55, 0xAA, 0x55}));
    });
  }
}

}  // namespace
