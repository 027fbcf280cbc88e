// The boot menu's items and the boot of the chosen one, as the graphical F8 menu reaches them
// through HOOK_BOOT_MENU_CHOICE: the chosen item first, then every other enabled item in order;
// and the two dormant text front ends of HOOK_BOOT_POPUP_MENU through their test host: the
// "BBS MENU" box and the post manager's popup menu.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "EngineServices.h"
#include "boot/options/BootManager.h"
#include "boot/options/BootMenu.h"
#include "boot/options/BootOptions.h"
#include "boot/post/PostScreen.h"
#include "engine/hooks/HookList.h"
#include "platform/console/Console.h"
#include "platform/core/EventLog.h"
#include "platform/core/Services.h"
#include "platform/core/Text.h"
#include "tests/support/BootMenuTestHost.h"
#include "tests/support/BootTestHost.h"
#include "uefi/Guids.h"

namespace {

constexpr UINT32 kNvBsRt = 7;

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
      EXPECT_EQ(boothost::LaunchedOptions(), c.launched);
      const EFI_GUID kPopupCalledGuid = {0xB540A530, 0x6978, 0x4DA7, {0x91, 0xCB, 0x72, 0x07, 0xD7, 0x64, 0xD2, 0x62}};
      EXPECT_EQ(boothost::StoredVariable(kPopupCalledGuid, u"BbsPopupCalled"),
                (std::vector<UINT8>{0xAA, 0x55, 0xAA, 0x55}));
    });
  }
}

// ---- the text front ends -----------------------------------------------------------------------

constexpr UINT16 kScanUp = 0x01;
constexpr UINT16 kScanDown = 0x02;
constexpr UINT16 kScanEsc = 0x17;

struct Key {
  UINT16 scan;
  CHAR16 character;
};

// The text of a grid row from a column on, as UTF-8, cut to a width.
std::string GridText(unsigned column, unsigned row, unsigned width) {
  std::u16string text;
  for (unsigned c = column; c < column + width; c++) {
    const auto cell = hosted::console::CellAt(c, row);
    if (!cell.continuation) text.push_back(cell.code);
  }
  while (!text.empty() && text.back() == u' ') text.pop_back();
  return hosted::Utf16ToUtf8(text.c_str());
}

class TextBootMenuTest : public boothost::BootTest {
 protected:
  // One menu run: the keys pressed, a look at what the menu left, the options booted after it.
  struct MenuRun {
    std::vector<Key> keys;
    std::function<void()> afterMenu;
    std::vector<int> launched = {};
  };
  // Boots once with the options and runs the menu through the host for each run in turn.
  void RunMenus(bootmenuhost::Front front, const std::vector<boothost::Option>& options, std::vector<MenuRun>& runs) {
    std::vector<UINT16> order;
    for (const auto& o : options) order.push_back(o.number);
    hosted::RunBoot([&] {
      boothost::SeedBootOptions(options);
      boothost::SetVariable(gEfiGlobalVariableGuid, u"BootOrder", kNvBsRt, boothost::U16s(order));
      StartDemoDriver();
      InitPostScreen();
      ASSERT_EQ(ScanBootOptions(), EFI_SUCCESS);
      BootPhase = kBootPhaseOptionsScanned;  // as the boot manager's scan leaves it
      for (MenuRun& run : runs) {
        uint64_t at = hosted::clock::Now() + 100 * boothost::kMs;
        for (const Key& k : run.keys) boothost::PressKey(k.scan, k.character, at += 100 * boothost::kMs);
        // Only this menu's own loads count.
        hosted::EventLog::Clear();
        ASSERT_EQ(bootmenuhost::RunTextBootMenu(front), EFI_SUCCESS);
        if (run.afterMenu) run.afterMenu();
        bootmenuhost::BootTheChoice();
        run.launched = boothost::LaunchedOptions();
      }
    });
  }
  static std::vector<boothost::Option> Numbered(UINT16 count) {
    std::vector<boothost::Option> options;
    for (UINT16 n = 1; n <= count; n++) {
      std::string name = "Disk " + std::to_string(n);
      options.push_back({.number = n, .description = hosted::Utf8ToUtf16(name)});
    }
    return options;
  }
};

TEST_F(TextBootMenuTest, TheBbsMenuShowsEightLinesScrollsByOneWithItsMarksAndBootsTheChosenItemFirst) {
  auto options = Numbered(10);
  options[8].description = u"A drive whose name runs on for forty chrs";  // 41 characters
  std::vector<Key> keys(8, {kScanDown, 0});
  keys.push_back({0, u'\r'});
  std::vector<MenuRun> runs = {
      {keys, [] {
         EXPECT_EQ(GridText(30, 8, 8), "BBS MENU");
         EXPECT_EQ(hosted::console::CellAt(17, 9).code, 0x251C);
         EXPECT_EQ(hosted::console::CellAt(51, 9).code, 0x2524);
         // Eight Downs: the window moved on by one line, items 2 to 9 with the ninth highlighted on
         // the bottom line.
         for (unsigned line = 0; line < 8; line++) {
           const unsigned row = 10 + line;
           const std::string text = GridText(20, row, 28);
           if (line == 7) {
             EXPECT_EQ(text, "A drive whose name runs o...") << row;
           } else {
             EXPECT_NE(text.find("Disk " + std::to_string(line + 2)), std::string::npos) << row << ": " << text;
           }
           EXPECT_EQ(hosted::console::CellAt(20, row).attribute, line == 7 ? 0x0F : 0x07) << row;
         }
         EXPECT_EQ(hosted::console::CellAt(50, 10).code, 0x25B2) << "the up mark";
         EXPECT_EQ(hosted::console::CellAt(50, 17).code, 0x25BC) << "the down mark: the tenth item is below";
         EXPECT_EQ(ChosenBootMenuItem, 8);
         // The cut is the menu's own: the option keeps its name.
         EXPECT_EQ(hosted::Utf16ToUtf8(BootNowList[8].Name), "A drive whose name runs on for forty chrs");
       }}};
  RunMenus(bootmenuhost::Front::BbsMenu, options, runs);
  EXPECT_EQ(runs[0].launched, (std::vector<int>{9, 1, 2, 3, 4, 5, 6, 7, 8, 10}));
}

TEST_F(TextBootMenuTest, TheBbsMenuMovesWithinItsItemsAndEscChoosesTheFirst) {
  struct Case {
    const char* name;
    std::vector<Key> keys;
    UINT16 chosen;
    unsigned highlighted;  // the line left highlighted
    std::vector<int> launched;
  } cases[] = {
      {"up at the top stays", {{kScanUp, 0}, {0, u'\r'}}, 0, 0, {1, 2, 3}},
      {"down past the end stays on the last",
       {{kScanDown, 0}, {kScanDown, 0}, {kScanDown, 0}, {kScanDown, 0}, {0, u'\r'}},
       2,
       2,
       {3, 1, 2}},
      {"down then up", {{kScanDown, 0}, {kScanDown, 0}, {kScanUp, 0}, {0, u'\r'}}, 1, 1, {2, 1, 3}},
      {"esc after a move chooses nothing", {{kScanDown, 0}, {kScanEsc, 0}}, 0, 1, {1, 2, 3}},
      {"other keys do nothing", {{0, u'x'}, {0x0B, 0}, {kScanDown, 0}, {0, u'\r'}}, 1, 1, {2, 1, 3}},
  };
  // One boot for every case: each menu ends on its last key.
  std::vector<MenuRun> runs;
  for (const auto& c : cases) {
    runs.push_back({c.keys, [&c] {
                      SCOPED_TRACE(c.name);
                      EXPECT_EQ(ChosenBootMenuItem, c.chosen);
                      for (unsigned line = 0; line < 3; line++)
                        EXPECT_EQ(hosted::console::CellAt(20, 10 + line).attribute, line == c.highlighted ? 0x0F : 0x07)
                            << line;
                      // Three items: no marks, the box closes below the third.
                      EXPECT_EQ(hosted::console::CellAt(50, 10).code, u' ');
                      EXPECT_EQ(hosted::console::CellAt(17, 13).code, 0x2514);
                    }});
  }
  RunMenus(bootmenuhost::Front::BbsMenu, Numbered(3), runs);
  for (size_t i = 0; i < runs.size(); i++) EXPECT_EQ(runs[i].launched, cases[i].launched) << cases[i].name;
}

TEST_F(TextBootMenuTest, ThePopupFrontEndHidesDisabledItemsAndOffersSetup) {
  auto options = Numbered(3);
  options[1].active = false;
  struct Case {
    const char* name;
    std::vector<Key> keys;
    std::vector<int> launched;
    UINT8 setup;
  } cases[] = {
      // The inactive second option is not shown: Down goes from the first to the third.
      {"down and enter", {{kScanDown, 0}, {0, u'\r'}}, {3, 1}, 0},
      {"esc boots the defaults", {{kScanDown, 0}, {kScanEsc, 0}}, {1, 3}, 0},
      // Last: the setup request stays for the rest of the boot.
      {"enter setup", {{kScanDown, 0}, {kScanDown, 0}, {0, u'\r'}}, {}, 1},
  };
  std::vector<MenuRun> runs;
  for (const auto& c : cases) {
    runs.push_back({c.keys, [&c] {
                      SCOPED_TRACE(c.name);
                      EXPECT_EQ(SetupRequested, c.setup);
                      EXPECT_EQ(BootFlowValue, 0u);
                      const EFI_GUID kBootFlowGuid = {
                          0xEF152FB4, 0x7B2F, 0x427D, {0xBD, 0xB4, 0x7E, 0x0A, 0x05, 0x82, 0x6E, 0x64}};
                      EXPECT_EQ(boothost::StoredVariable(kBootFlowGuid, u"BootFlow"), (std::vector<UINT8>{0, 0, 0, 0}));
                    }});
  }
  RunMenus(bootmenuhost::Front::PopupMenu, options, runs);
  for (size_t i = 0; i < runs.size(); i++) EXPECT_EQ(runs[i].launched, cases[i].launched) << cases[i].name;
}

}  // namespace
