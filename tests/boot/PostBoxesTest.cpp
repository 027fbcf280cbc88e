// The POST-time boxes as a board driver opens them through the post-manager protocol, seen on the
// console's text grid while they wait for keys.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "EngineServices.h"
#include "PostManagerProtocol.h"
#include "boot/PostBoxes.h"
#include "boot/PostManager.h"
#include "boot/PostScreen.h"
#include "platform/console/Console.h"
#include "platform/core/Services.h"
#include "tests/support/BootTestHost.h"
#include "tests/support/MessageBoxTestHost.h"
#include "uefi/Protocol/SimpleTextIn.h"

namespace {

constexpr UINT16 kScanF1 = 0x0B;
constexpr UINT16 kScanRight = 0x03;
constexpr UINT16 kScanEsc = 0x17;

class PostBoxesTest : public boothost::BootTest {
 protected:
  // A board driver's view: the protocol as LocateProtocol gives it.
  void Run(const std::function<void(PostManagerProtocol*)>& body) {
    hosted::RunBoot([&] {
      StartDemoDriver();
      msgboxhost::WatchScreenAtKeys();
      InitPostScreen();
      PostManagerProtocol* pm = nullptr;
      ASSERT_EQ(PlatformServices.BootServices->LocateProtocol(&gPostManagerProtocolGuid, nullptr,
                                                              reinterpret_cast<VOID**>(&pm)),
                EFI_SUCCESS);
      body(pm);
    });
  }
  static void Press(UINT16 scan, CHAR16 character, uint64_t afterMs) {
    boothost::PressKey(scan, character, hosted::clock::Now() + afterMs * boothost::kMs);
  }
  static std::string LastScreen() {
    const auto& screens = msgboxhost::ScreensAtKeys();
    return screens.empty() ? "" : screens.back();
  }
};

TEST_F(PostBoxesTest, AMessageBoxShowsItsTextsAndAnswersTheChosenButton) {
  struct Case {
    UINT8 type;
    std::vector<std::pair<UINT16, CHAR16>> keys;
    UINT8 chosen;
  } cases[] = {
      {1, {{0, u'\r'}}, 0},                   // Ok
      {2, {{kScanRight, 0}, {0, u'\r'}}, 1},  // Cancel
      {3, {{kScanEsc, 0}}, 1},                // Esc is the second button
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.type));
    driverboot::Stop();
    driverboot::Start();
    Run([&](PostManagerProtocol* pm) {
      uint64_t at = 100;
      for (auto [scan, ch] : c.keys) Press(scan, ch, at += 100);
      UINT8 chosen = 0xEE;
      EXPECT_EQ(pm->DisplayMessageBox(const_cast<CHAR16*>(u"Board Notice"), const_cast<CHAR16*>(u"Fan speed low"),
                                      c.type, &chosen),
                EFI_SUCCESS);
      EXPECT_EQ(chosen, c.chosen);
      const std::string grid = LastScreen();
      EXPECT_FALSE(msgboxhost::RowsWith(grid, "Board Notice").empty()) << grid;
      EXPECT_FALSE(msgboxhost::RowsWith(grid, "Fan speed low").empty()) << grid;
    });
  }
}

TEST_F(PostBoxesTest, TheLegendBoxRefusesBadCallsAndEndsOnALegendKey) {
  Run([&](PostManagerProtocol* pm) {
    UINT16 buttons[5] = {0x10, 0x11, 0x12, 0x13, 0x14};
    LegendKey f1 = {kScanF1, 0, 0};
    CHAR16* title = const_cast<CHAR16*>(u"Update");
    CHAR16* text = const_cast<CHAR16*>(u"Flash the new image?");
    struct Refusal {
      const char* name;
      CHAR16* title;
      CHAR16* text;
      UINT8 type;
      UINT16* ids;
      UINT16 count;
      LegendKey* keys;
      UINT16 keyCount;
      EFI_STATUS status;
    } refusals[] = {
        {"no title", nullptr, text, 1, nullptr, 0, nullptr, 0, EFI_INVALID_PARAMETER},
        {"no text", title, nullptr, 1, nullptr, 0, nullptr, 0, EFI_INVALID_PARAMETER},
        {"custom without ids", title, text, 4, nullptr, 0, nullptr, 0, EFI_INVALID_PARAMETER},
        {"a count without ids", title, text, 1, nullptr, 2, nullptr, 0, EFI_INVALID_PARAMETER},
        {"legend count without keys", title, text, 1, nullptr, 0, nullptr, 1, EFI_INVALID_PARAMETER},
        {"five custom buttons", title, text, 4, buttons, 5, nullptr, 0, EFI_UNSUPPORTED},
    };
    for (const auto& r : refusals) {
      UINT8 chosen = 0xEE;
      EXPECT_EQ(pm->DisplayMessageBoxEx(r.title, r.text, nullptr, 0, r.type, r.ids, r.count, r.keys, r.keyCount,
                                        &chosen, nullptr),
                r.status)
          << r.name;
      EXPECT_EQ(chosen, 0xEE) << r.name;
    }
    EXPECT_TRUE(msgboxhost::ScreensAtKeys().empty()) << "nothing was shown";

    // A legend key ends the box and comes back; no button was chosen. The extra line stands in the
    // bottom border of a box without buttons.
    Press(0, u'x', 100);
    Press(kScanF1, 0, 200);
    UINT8 chosen = 0xEE;
    LegendKey got = {};
    EXPECT_EQ(pm->DisplayMessageBoxEx(title, text, const_cast<CHAR16*>(u"F1: details"), 0, 0, nullptr, 0, &f1, 1,
                                      &chosen, &got),
              EFI_SUCCESS);
    EXPECT_EQ(got.ScanCode, kScanF1);
    EXPECT_EQ(chosen, 0xEE);
    // The box stays on the POST screen until something draws over it.
    const std::string grid = hosted::console::TextGridString();
    EXPECT_NE(grid.find("Flash the new image?"), std::string::npos) << grid;
    EXPECT_NE(grid.find("F1: details"), std::string::npos) << grid;

    // Without a legend key Enter chooses the selected button.
    Press(kScanRight, 0, 200);
    Press(0, u'\r', 300);
    EXPECT_EQ(pm->DisplayMessageBoxEx(title, text, nullptr, 0, 2, nullptr, 0, &f1, 1, &chosen, &got), EFI_SUCCESS);
    EXPECT_EQ(chosen, 1);
  });
}

TEST_F(PostBoxesTest, AProgressBoxOpensUpdatesAndClosesAcrossCalls) {
  Run([&](PostManagerProtocol* pm) {
    VOID* box = nullptr;
    EXPECT_EQ(pm->DisplayProgressBox(2, nullptr, nullptr, nullptr, 10, &box, nullptr), EFI_UNSUPPORTED)
        << "no box to update";
    ASSERT_EQ(pm->DisplayProgressBox(1, const_cast<CHAR16*>(u"Flashing"), const_cast<CHAR16*>(u"Block 1 of 4"), nullptr,
                                     0, &box, nullptr),
              EFI_SUCCESS);
    ASSERT_NE(box, nullptr);
    EXPECT_NE(hosted::console::TextGridString().find("Flashing"), std::string::npos);
    EXPECT_EQ(pm->DisplayProgressBox(2, nullptr, const_cast<CHAR16*>(u"Block 3 of 4"), nullptr, 75, &box, nullptr),
              EFI_SUCCESS);
    const std::string grid = hosted::console::TextGridString();
    EXPECT_NE(grid.find("Block 3 of 4"), std::string::npos) << grid;
    EXPECT_NE(grid.find("75"), std::string::npos) << grid;
    EXPECT_EQ(pm->DisplayProgressBox(7, nullptr, nullptr, nullptr, 0, &box, nullptr), EFI_SUCCESS);
    EXPECT_EQ(hosted::console::TextGridString(), grid) << "operation 7 does nothing";
    EXPECT_EQ(pm->DisplayProgressBox(3, nullptr, nullptr, nullptr, 0, &box, nullptr), EFI_SUCCESS);
    EXPECT_EQ(box, nullptr);
  });
}

TEST_F(PostBoxesTest, AnInfoBoxClosesItselfWhenItsTimeIsUp) {
  Run([&](PostManagerProtocol* pm) {
    EFI_EVENT event = nullptr;
    ASSERT_EQ(pm->DisplayInfoBox(const_cast<CHAR16*>(u"Note"), const_cast<CHAR16*>(u"Cooling down"), 2, &event),
              EFI_SUCCESS);
    EXPECT_NE(event, nullptr);
    EXPECT_NE(hosted::console::TextGridString().find("Cooling down"), std::string::npos);
    PlatformServices.BootServices->Stall(1'000'000);
    EXPECT_NE(ShownInfoBox, nullptr) << "after 1 s";
    PlatformServices.BootServices->Stall(1'500'000);
    EXPECT_EQ(ShownInfoBox, nullptr) << "after 2.5 s";
    // A box without a time stays.
    ASSERT_EQ(pm->DisplayInfoBox(const_cast<CHAR16*>(u"Note"), const_cast<CHAR16*>(u"Stays"), 0, nullptr), EFI_SUCCESS);
    PlatformServices.BootServices->Stall(5'000'000);
    EXPECT_NE(ShownInfoBox, nullptr);
  });
}

}  // namespace
