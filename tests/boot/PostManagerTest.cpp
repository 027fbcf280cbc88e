// The post-manager protocol as other drivers see it: found by its GUID in the running platform
// after the driver's start, its message slots write onto the text grid, its refusals change
// nothing, and the board's external UI takes the boxes once it is there.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "EngineServices.h"
#include "PostManagerProtocol.h"
#include "boot/options/BootManager.h"
#include "boot/options/LegacyOrder.h"
#include "boot/post/LogoGraphics.h"
#include "boot/post/PostManager.h"
#include "boot/post/PostScreen.h"
#include "engine/hii/HiiStrings.h"
#include "engine/hii/LanguageTable.h"
#include "platform/console/Console.h"
#include "platform/core/Services.h"
#include "tests/support/BootTestHost.h"
#include "tests/support/FakeExternalUi.h"
#include "textui/TextDraw.h"
#include "textui/TextScreen.h"

namespace {

// Drives the installed protocol table slot by slot inside a simulated boot: Run starts the driver,
// looks the table up by its GUID and hands it to the test's body. Results are checked in three
// places: the status of the call, the engine's globals such as BootPhase and the progress-bar
// record, and the console's text grid, read back row by row. The last two tests put a fake
// external UI beside the engine and check which of the two answers the boxes and the progress bar.
class PostManagerTest : public boothost::BootTest {
 protected:
  // The driver started, then Body with the installed table as another driver finds it.
  void Run(const std::function<void(PostManagerProtocol*)>& body) {
    // A failed ASSERT inside this lambda leaves the lambda only, so the body is skipped when the
    // look-up fails and never sees a null table.
    hosted::RunBoot([&] {
      StartDemoDriver();
      PostManagerProtocol* pm = nullptr;
      ASSERT_EQ(PlatformServices.BootServices->LocateProtocol(&gPostManagerProtocolGuid, nullptr,
                                                              reinterpret_cast<VOID**>(&pm)),
                EFI_SUCCESS);
      body(pm);
    });
  }
};

// The row of the text grid, as the console shows it.
std::string GridRow(unsigned row) {
  // Walks the grid's text by its line breaks: for row 2 the loop runs twice and start ends just
  // after the second break. A row past the last line gives an empty string.
  std::string text = hosted::console::TextGridString();
  size_t start = 0;
  for (unsigned r = 0; r < row && start != std::string::npos; r++) {
    start = text.find('\n', start);
    if (start != std::string::npos) start++;
  }
  if (start == std::string::npos) return "";
  // On a last line without a break, find gives npos and the count becomes huge; substr then stops
  // at the end of the text.
  return text.substr(start, text.find('\n', start) - start);
}

TEST_F(PostManagerTest, TheTablesAreOnOneNewHandleAndSlotTenAnswersTheBootPhase) {
  Run([](PostManagerProtocol* pm) {
    // The look-up must give the engine's own table, not a copy of it.
    EXPECT_EQ(pm, &PostManager);
    VOID* logo = nullptr;
    EFI_HANDLE handle = nullptr;
    // The buffer holds one handle only. A second handle with the protocol would make LocateHandle
    // answer EFI_BUFFER_TOO_SMALL, so success proves there is exactly one.
    UINTN size = sizeof handle;
    ASSERT_EQ(
        PlatformServices.BootServices->LocateHandle(ByProtocol, &gPostManagerProtocolGuid, nullptr, &size, &handle),
        EFI_SUCCESS);
    // The logo protocol is asked for on the handle just found, which proves that both tables sit
    // together.
    ASSERT_EQ(PlatformServices.BootServices->HandleProtocol(handle, &gBootLogoProtocolGuid, &logo), EFI_SUCCESS);
    EXPECT_EQ(static_cast<BootLogoProtocol*>(logo)->InvalidateBootLogo, pm->InvalidateBootLogo);
    EXPECT_EQ(pm->InvalidateBootLogo(), EFI_SUCCESS);
    EXPECT_EQ(pm->GetPostStatus(), kBootPhaseStarted);
    // Changing the global between two calls shows that the slot reads BootPhase at each call
    // rather than a value kept from the start.
    BootPhase = kBootPhaseOptionsScanned;
    EXPECT_EQ(pm->GetPostStatus(), kBootPhaseOptionsScanned);
  });
}

TEST_F(PostManagerTest, MessagesGoOntoThePostScreenAtTheCursorAndInTheirAttribute) {
  // The messages start below the board's POST logo.
  unsigned top = 0;
  // The top row is captured by reference because the grid is checked after Run has returned.
  Run([&](PostManagerProtocol* pm) {
    InitPostScreen();
    top = static_cast<unsigned>(PostAreaTop);
    EXPECT_EQ(pm->SetPostAttribute(0x1E), EFI_SUCCESS);
    EXPECT_EQ(pm->DisplayPostMessage(const_cast<CHAR16*>(u"First line")), EFI_SUCCESS);
    EXPECT_EQ(pm->DisplayPostMessage(const_cast<CHAR16*>(u"Second line")), EFI_SUCCESS);
    EXPECT_EQ(pm->SetCursorPosition(10, top + 3), EFI_SUCCESS);
    EXPECT_EQ(pm->DisplayPostMessageEx(const_cast<CHAR16*>(u"here"), 1), EFI_SUCCESS);
    UINT8 attribute = 0;
    EXPECT_EQ(pm->GetPostAttribute(&attribute), EFI_SUCCESS);
    EXPECT_EQ(attribute, 0x1E);
    UINT64 column = 0, row = 0;
    EXPECT_EQ(pm->GetCursorPosition(&column, &row), EFI_SUCCESS);
    // The message began in column 10 and has 4 characters, so the cursor stands at 14. The row is
    // unchanged, since the appended message adds no line break.
    EXPECT_EQ(column, 14u);
    EXPECT_EQ(row, top + 3);
  });
  // rfind with position 0 can match at the start of the row only, so this is a prefix test. The
  // text behind the message is not looked at.
  EXPECT_EQ(GridRow(top).rfind("First line", 0), 0u) << GridRow(top);
  EXPECT_EQ(GridRow(top + 1).rfind("Second line", 0), 0u) << GridRow(top + 1);
  EXPECT_EQ(GridRow(top + 3).substr(10, 4), "here") << GridRow(top + 3);
  EXPECT_EQ(hosted::console::CellAt(0, top).attribute, 0x1E);
}

TEST_F(PostManagerTest, RefusalsChangeNothing) {
  boothost::SeedFullPasswordRecord();  // its quiet-boot byte 0: the text POST screen
  Run([](PostManagerProtocol* pm) {
    InitPostScreen();
    // A cursor away from the corner lets the checks after the loop tell an untouched cursor from
    // one that was set back to zero.
    pm->SetCursorPosition(3, 2);
    // Each call is wrapped in a lambda so that it runs in the loop, after the grid has been
    // copied, and not while the table is built. The edge values are the first ones refused:
    // columns run from 0 to ScreenColumns - 1, and 6 steps in 5 pixels would leave a step 0 pixels
    // wide.
    struct Case {
      const char* what;
      std::function<EFI_STATUS()> call;
      EFI_STATUS expected;
    } cases[] = {
        {"an appended message takes attribute 1 only",
         [&] { return pm->DisplayPostMessageEx(const_cast<CHAR16*>(u"no"), 0); }, EFI_UNSUPPORTED},
        {"the cursor at the screen's width", [&] { return pm->SetCursorPosition(ScreenColumns, 0); }, EFI_UNSUPPORTED},
        {"the cursor at the screen's height", [&] { return pm->SetCursorPosition(0, ScreenRows); }, EFI_UNSUPPORTED},
        {"the cursor read into nothing", [&] { return pm->GetCursorPosition(nullptr, nullptr); },
         EFI_INVALID_PARAMETER},
        {"the attribute read into nothing", [&] { return pm->GetPostAttribute(nullptr); }, EFI_INVALID_PARAMETER},
        {"the popup menu before the options are scanned",
         [&] { return pm->DisplayPopupMenu(nullptr, 0, 0, nullptr, 0, nullptr); }, EFI_NOT_READY},
        {"the POST screen while quiet boot is off", [&] { return pm->SwitchToPostScreen(); }, EFI_UNSUPPORTED},
        {"quiet-boot text while quiet boot is off",
         [&] { return pm->DisplayQuietBootMessage(const_cast<CHAR16*>(u"q"), 0, 0, 0, 0, 0); }, EFI_UNSUPPORTED},
        {"a step before the bar is set up", [&] { return pm->SetProgressBarPosition(); }, EFI_UNSUPPORTED},
        {"a bar of no steps", [&] { return pm->InitProgressBar(0, 0, 100, 8, 0); }, EFI_INVALID_PARAMETER},
        {"a bar of more steps than pixels", [&] { return pm->InitProgressBar(0, 0, 5, 8, 6); }, EFI_INVALID_PARAMETER},
    };
    std::string before = hosted::console::TextGridString();
    for (const Case& c : cases) EXPECT_EQ(c.call(), c.expected) << c.what;
    EXPECT_EQ(hosted::console::TextGridString(), before);
    EXPECT_EQ(PostCursorColumn, 3u);
    EXPECT_EQ(PostCursorRow, 2u);
    // Neither the step without a bar nor the two bad set-ups may leave a bar marked as set up.
    EXPECT_EQ(PostProgressBar()->SetUp, 0);

    // While the setup runs from the boot manager, messages are refused.
    PostOutputEnabled = 0;
    EXPECT_EQ(pm->DisplayPostMessage(const_cast<CHAR16*>(u"no")), EFI_UNSUPPORTED);
    // Output is switched on again first, so that the refusals below come from the missing console
    // and not from this flag.
    PostOutputEnabled = 1;
    // Without a console the boxes are not ready.
    EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* conOut = PlatformServices.SystemTable->ConOut;
    PlatformServices.SystemTable->ConOut = nullptr;
    UINT8 chosen = 0;
    EXPECT_EQ(pm->DisplayMessageBox(nullptr, nullptr, 0, &chosen), EFI_NOT_READY);
    EXPECT_EQ(pm->DisplayInfoBox(nullptr, nullptr, 1, nullptr), EFI_NOT_READY);
    EXPECT_EQ(pm->DisplayPostMessage(const_cast<CHAR16*>(u"no")), EFI_NOT_READY);
    // The console has to be back before the boot goes on, as the pointer belongs to the whole
    // platform.
    PlatformServices.SystemTable->ConOut = conOut;
    EXPECT_EQ(hosted::console::TextGridString(), before);
  });
}

TEST_F(PostManagerTest, TheProgressBarIsSetUpInWholeStepsAndStepsOnePerCall) {
  Run([](PostManagerProtocol* pm) {
    ASSERT_EQ(pm->InitProgressBar(10, 20, 100, 8, 7), EFI_SUCCESS);
    // The record is read through one pointer for the rest of the test, so the later checks see
    // what the step calls change.
    const ProgressBarRecord* bar = PostProgressBar();
    EXPECT_EQ(bar->X, 10u);
    EXPECT_EQ(bar->Y, 20u);
    EXPECT_EQ(bar->Height, 8u);
    // 100 pixels in 7 steps give 100 / 7 = 14 whole pixels a step, and 14 * 7 = 98 for the bar;
    // the 2 pixels left over are dropped.
    EXPECT_EQ(bar->StepWidth, 14u);
    EXPECT_EQ(bar->Width, 98u) << "rounded down to whole steps";
    EXPECT_EQ(bar->Position, 0u);
    EXPECT_EQ(bar->Background->Red, 0);
    EXPECT_EQ(bar->Fill->Red, 0xC0);
    EXPECT_EQ(bar->Frame->Green, 0xC0);
    EXPECT_EQ(pm->SetProgressBarPosition(), EFI_SUCCESS);
    EXPECT_EQ(pm->SetProgressBarPosition(), EFI_SUCCESS);
    // Each call moves the bar by one step width: 0, then 14, then 28.
    EXPECT_EQ(bar->Position, 28u);
  });
}

TEST_F(PostManagerTest, TheExternalUiTakesTheBoxesOnceItIsThereAndGetsTheEngineStateFirst) {
  Run([](PostManagerProtocol* pm) {
    UINT8 chosen = 0;
    // No external UI yet: the engine's own box answers (Enter takes its button).
    boothost::PressKey(0, u'\r', hosted::clock::Now() + 100 * boothost::kMs);
    EXPECT_EQ(pm->DisplayMessageBox(const_cast<CHAR16*>(u"T"), const_cast<CHAR16*>(u"X"), 1, &chosen), EFI_SUCCESS);
    EXPECT_EQ(chosen, 0);
    EXPECT_EQ(ExternalUi, nullptr) << "a failed look-up is not kept";

    fakes::FakeExternalUi ui;
    // Installed only after the engine has answered one box, so the next call has to look for the
    // UI again to find it.
    ASSERT_EQ(ui.Install(), EFI_SUCCESS);
    // The engine's own box answered EFI_SUCCESS above, so this status can only have come from the
    // fake.
    ui.answer = EFI_ABORTED;
    EXPECT_EQ(pm->DisplayMessageBox(const_cast<CHAR16*>(u"Title"), const_cast<CHAR16*>(u"Text"), 1, &chosen),
              EFI_ABORTED);
    EXPECT_EQ(chosen, 1);
    // The popup menu is refused with EFI_NOT_READY in an earlier phase, as RefusalsChangeNothing
    // shows, so the phase moves on before that slot is called.
    BootPhase = kBootPhaseOptionsScanned;
    pm->InitProgressBar(0, 0, 10, 2, 2);
    pm->SetProgressBarPosition();
    pm->DisplayInfoBox(nullptr, nullptr, 1, nullptr);
    pm->DisplayPopupMenu(nullptr, 0, 0, nullptr, 0, nullptr);
    pm->DisplayMessageBoxEx(nullptr, nullptr, nullptr, 0, 0, nullptr, 0, nullptr, 0, nullptr, nullptr);
    pm->DisplayProgressBox(kProgressBoxOpen, nullptr, nullptr, nullptr, 0, nullptr, nullptr);
    pm->DisplayTextEntryBox(nullptr, 0, nullptr, 0, nullptr);
    // One entry for each of the eight calls made since Install; slot 3 is not among them.
    EXPECT_EQ(ui.Slots(), (std::vector<int>{0, 1, 2, 4, 5, 6, 7, 8}));
    ASSERT_FALSE(ui.calls.empty());
    EXPECT_EQ(ui.calls[0].title, u"Title");
    EXPECT_EQ(PostProgressBar()->SetUp, 0) << "the engine's own bar was left alone";

    // The state was shared once, in order, before the first box, and the UI started once.
    std::vector<UINT32> ids;
    for (const auto& item : ui.shared) ids.push_back(item.id);
    // The ids have gaps, so the indexes used below are places in this list and not ids: shared[1]
    // is id 3 and shared[3] is id 5.
    EXPECT_EQ(ids, (std::vector<UINT32>{0, 3, 4, 5, 6, 7, 8, 9, 12, 13}));
    EXPECT_EQ(ui.starts, 1);
    for (const auto& item : ui.shared) EXPECT_EQ(item.one, 1);
    EXPECT_EQ(ui.shared[0].first, DriverHiiHandle);
    EXPECT_EQ(ui.shared[1].first, LanguageTable.Rows);
    EXPECT_EQ(ui.shared[1].second, &LanguageTable.Count);
    // The address of the global is handed over, not its value, so the UI can follow later changes
    // of the phase.
    EXPECT_EQ(ui.shared[3].second, &BootPhase);
    EXPECT_EQ(ui.shared[4].second, &QuietBootActive);
    EXPECT_EQ(ui.shared[5].second, PostScreenFlags);
    EXPECT_EQ(ui.shared[6].second, &BootDisabledMarker);
  });
}

// Here the UI is present but turns down the shared state. The engine must then answer for itself
// in both the message box and the progress bar.
TEST_F(PostManagerTest, AnExternalUiThatRefusesTheStateIsNotDeferredTo) {
  Run([](PostManagerProtocol* pm) {
    fakes::FakeExternalUi ui;
    ui.shareAnswer = EFI_UNSUPPORTED;
    ASSERT_EQ(ui.Install(), EFI_SUCCESS);
    // Neither box answer uses this value, so the 0 checked below must have been written by the
    // call.
    UINT8 chosen = 0xEE;
    // The engine's own box answers (Enter takes its button).
    boothost::PressKey(0, u'\r', hosted::clock::Now() + 100 * boothost::kMs);
    EXPECT_EQ(pm->DisplayMessageBox(nullptr, nullptr, 1, &chosen), EFI_SUCCESS);
    EXPECT_EQ(chosen, 0);
    EXPECT_EQ(pm->InitProgressBar(0, 0, 10, 2, 2), EFI_SUCCESS);
    EXPECT_TRUE(ui.calls.empty());
    // Two slots were called, yet the refusing UI was started only once.
    EXPECT_EQ(ui.starts, 1);
    // The counterpart of the test above, where the bar went to the external UI and this flag
    // stayed 0.
    EXPECT_EQ(PostProgressBar()->SetUp, 1);
  });
}

}  // namespace
