// The graphical setup's session on the simulator's machine, by its entry: the first graphics mode
// 1024 pixels wide (none keeps the mode) and the layout scale of the screen; the five post-manager
// entries lent while it runs and given back after it; the flash utility for the flash-update and
// recovery boot modes and for EnterYvUpdate = 1; the setup's entry reported once and its end each
// time; the seams the driver's entry joins (the update's utility, the setup's routines for the
// widget library) and that its teardown makes neutral again; a reset pending at the end through
// port 0xCF9 (or the cold ResetSystem); and a driver that is entered, torn down and entered again
// in one process starting clean.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "EngineServices.h"
#include "PostManagerProtocol.h"
#include "SetupGuids.h"
#include "engine/values/VariableCache.h"
#include "gui/widget/LayoutAttributeIds.h"
#include "gui/widget/LayoutAttributes.h"
#include "platform/chipset/Chipset.h"
#include "platform/console/Console.h"
#include "platform/core/EventLog.h"
#include "platform/core/Services.h"
#include "platform/variables/VariableStore.h"
#include "setupapp/ElementBinding.h"
#include "setupapp/ElementTree.h"
#include "setupapp/FlashUtilitySeam.h"
#include "setupapp/GopBridge.h"
#include "setupapp/MessageBoxes.h"
#include "setupapp/PopupDialogs.h"
#include "setupapp/SessionState.h"
#include "setupapp/SetupSession.h"
#include "tests/support/GraphicalSessionHost.h"
#include "uefi/Protocol/GraphicsOutput.h"
#include "update/FlashUtility.h"
#include "widgets/WidgetSeams.h"

namespace {

using gsession::Host;
using gsession::PageKind;

size_t Count(const std::string& kind) {
  size_t n = 0;
  for (const std::string& line : hosted::EventLog::Lines())
    if (line.find("\"kind\": \"" + kind + "\"") != std::string::npos) ++n;
  return n;
}

// The console's mode list for one case, put back afterwards (it is kept across boots).
class ModeList {
 public:
  explicit ModeList(std::vector<hosted::console::Resolution> modes) : saved_(hosted::console::Config().graphicsModes) {
    hosted::console::Config().graphicsModes = std::move(modes);
  }
  ~ModeList() { hosted::console::Config().graphicsModes = saved_; }

 private:
  std::vector<hosted::console::Resolution> saved_;
};

// A layout value of the design, as a node's list scales it.
INT32 Scaled(UINT32 id, UINT32 value) {
  LayoutAttributeRow rows[] = {{1, id, {}}, {1, 0, {}}};
  std::memcpy(rows[0].Value, &value, sizeof value);
  LayoutAttribute* list = nullptr;
  EXPECT_EQ(BuildLayoutAttributeList(&list, rows), EFI_SUCCESS);
  INT32 out = -1;
  if (const LayoutAttribute* a = FindLayoutAttribute(list, id)) std::memcpy(&out, a->Value, sizeof out);
  FreeLayoutAttributeList(&list);
  return out;
}

TEST(SetupSession, TheFirstModeOf1024PixelsIsChosenAndTheLayoutScalesToTheScreen) {
  struct Case {
    const char* what;
    std::vector<hosted::console::Resolution> modes;
    UINT32 mode;  // the mode the session runs in
    UINT32 width, height;
    INT32 x100, y100;  // a design width and height of 100
  } cases[] = {
      {"1024 x 768 after another", {{800, 600}, {1024, 768}, {1280, 1024}}, 1, 1024, 768, 100, 100},
      {"the first of two 1024-wide modes", {{1280, 1024}, {1024, 600}, {1024, 768}}, 1, 1024, 600, 100, 78},
      {"none 1024 wide: 1280 x 1024 stays", {{1280, 1024}, {800, 600}}, 0, 1280, 1024, 125, 133},
      {"none 1024 wide: 800 x 600 stays", {{800, 600}, {1920, 1080}}, 0, 800, 600, 78, 78},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ModeList modes(c.modes);
    Host host(PageKind::Backdrop);
    std::string error;
    ASSERT_TRUE(host.SetScript("wait 300ms\nkey ESC\nkey TAB\nkey ENTER\n", &error)) << error;
    UINT32 mode = ~0u, width = 0, height = 0;
    INT32 x100 = 0, y100 = 0;
    host.At(100, [&] {
      EFI_GRAPHICS_OUTPUT_PROTOCOL* gop = hosted::console::GraphicsOutput();
      mode = gop->Mode->Mode;
      width = SetupSession.ScreenWidth, height = SetupSession.ScreenHeight;
      x100 = Scaled(kAttrWidth, 100), y100 = Scaled(kAttrHeight, 100);
    });
    ASSERT_EQ(host.RunSession(), EFI_SUCCESS);
    EXPECT_EQ(host.ScriptProblem(), "");
    EXPECT_EQ(mode, c.mode);
    EXPECT_EQ(width, c.width);
    EXPECT_EQ(height, c.height);
    EXPECT_EQ(x100, c.x100);
    EXPECT_EQ(y100, c.y100);
    EXPECT_TRUE(host.Stop());
  }
}

TEST(SetupSession, ThePostManagersFiveEntriesAreTheSessionsWhileItRunsAndComeBackAfter) {
  Host host(PageKind::Backdrop);
  PostManagerProtocol* pm = nullptr;
  host.Boot([&] {
    ASSERT_EQ(PlatformServices.BootServices->LocateProtocol(const_cast<EFI_GUID*>(&gPostManagerProtocolGuid), nullptr,
                                                            reinterpret_cast<VOID**>(&pm)),
              EFI_SUCCESS);
  });
  ASSERT_NE(pm, nullptr);
  const PostManagerProtocol before = *pm;
  std::string error;
  // The first Escape closes the peer's popup, the others leave the session.
  ASSERT_TRUE(host.SetScript("wait 300ms\nkey ESC\nkey ESC\nkey TAB\nkey ENTER\n", &error)) << error;
  PostManagerProtocol during{};
  EFI_STATUS progressBar = EFI_NOT_STARTED, progressPosition = EFI_NOT_STARTED, popup = EFI_NOT_STARTED;
  host.At(100, [&] {
    during = *pm;
    // A peer driver calls them while the setup runs.
    progressBar = pm->InitProgressBar(0, 0, 100, 10, 5);
    progressPosition = pm->SetProgressBarPosition();
    UINT16 selection = 7;
    PopupMenuItem item{};
    popup = pm->DisplayPopupMenu(nullptr, 0, 0, &item, 1, &selection);
  });
  ASSERT_EQ(host.RunSession(), EFI_SUCCESS);
  EXPECT_EQ(during.DisplayMessageBox, &ShowMessageBoxText);
  EXPECT_EQ(during.DisplayPopupMenu, &ShowPopupSelection);
  EXPECT_EQ(during.DisplayProgressBox, &ProgressCallback);
  EXPECT_NE(during.InitProgressBar, before.InitProgressBar);
  EXPECT_NE(during.SetProgressBarPosition, before.SetProgressBarPosition);
  EXPECT_EQ(progressBar, EFI_SUCCESS) << "a bar that does nothing";
  EXPECT_EQ(progressPosition, EFI_SUCCESS);
  EXPECT_EQ(popup, EFI_UNSUPPORTED) << "Escape: nothing chosen";
  // The others stay the engine's; afterwards all are.
  EXPECT_EQ(during.DisplayInfoBox, before.DisplayInfoBox);
  EXPECT_EQ(during.DisplayMessageBoxEx, before.DisplayMessageBoxEx);
  EXPECT_EQ(during.DisplayTextEntryBox, before.DisplayTextEntryBox);
  EXPECT_EQ(std::memcmp(pm, &before, sizeof before), 0) << "every entry back";
  EXPECT_TRUE(host.Stop());
}

// The flash utility as the update layer will provide it: each call counted.
int gFlashRuns = 0;
EFI_STATUS EFIAPI RecordFlash(UINTN First, UINTN Second, UINTN Third) {
  ++gFlashRuns;
  EXPECT_EQ(First | Second | Third, 0u);
  // The utility ran its page inside the session; then the user leaves the setup.
  return EFI_SUCCESS;
}

TEST(SetupSession, FlashUpdateAndRecoveryBootModesAndEnterYvUpdateOpenTheFlashUtility) {
  struct Case {
    const char* what;
    uint32_t bootMode;
    bool enterYvUpdate;
    int runs;
    bool model;  // the setup pages were built
  } cases[] = {
      {"a normal boot", 0, false, 0, true},
      {"flash update (0x12)", 0x12, false, 1, false},
      {"recovery (0x20)", 0x20, false, 1, false},
      {"EnterYvUpdate = 1", 0, true, 1, true},
      {"recovery and EnterYvUpdate = 1", 0x20, true, 2, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    hosted::misc::Hobs().bootMode = c.bootMode;
    Host host(PageKind::Backdrop);
    if (c.enterYvUpdate) {
      host.Boot([] {
        UINT8 one = 1;
        PlatformServices.RuntimeServices->SetVariable(
            const_cast<CHAR16*>(u"EnterYvUpdate"), const_cast<EFI_GUID*>(&gFlashUpdateRequestVariableGuid),
            EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS, 1, &one);
      });
    }
    gFlashRuns = 0;
    host.Boot([] { FlashUtility.RunFlashUtility = RecordFlash; });
    std::string error;
    ASSERT_TRUE(host.SetScript("wait 300ms\nkey ESC\nkey TAB\nkey ENTER\n", &error)) << error;
    bool model = false;
    host.At(100, [&] { model = SetupSession.ModelInitialised; });
    ASSERT_EQ(host.RunSession(), EFI_SUCCESS);
    EXPECT_EQ(gFlashRuns, c.runs);
    EXPECT_EQ(model, c.model);
    EXPECT_EQ(Count("setup.enter"), c.model ? 1u : 0u) << "the entry is reported where the pages are built";
    EXPECT_EQ(Count("setup.exit"), 1u);
    EXPECT_TRUE(host.Stop());
  }
  hosted::misc::Hobs() = hosted::misc::HobSettings();
}

// The driver's entry joins the floors: the session's flash request reaches the update's own
// utility (it takes the path to "fs0:\" and clears EnterYvUpdate), the widget library reaches the
// setup's own routines; the driver's teardown puts every neutral member back.
TEST(SetupSession, TheDriversEntryJoinsTheUpdatesUtilityAndTheSetupsRoutinesAndItsTeardownUndoesIt) {
  ResetWidgetSetupSeams();
  ResetFlashUtilitySeam();
  const WidgetSetupSeams neutral = gWidgetSetupSeams;
  const FlashUtilityOperations noUtility = FlashUtility;
  // The flash-update boot mode without a capsule handed over, and a normal boot.
  for (uint32_t bootMode : {0x12u, 0u}) {
    SCOPED_TRACE(bootMode);
    hosted::misc::Hobs().bootMode = bootMode;
    Host host(PageKind::Backdrop);
    host.Boot([&] {
      EXPECT_EQ(FlashUtility.RunFlashUtility, &RunFlashUtility);
      const WidgetSetupSeams& seams = gWidgetSetupSeams;
      EXPECT_NE(seams.InstallGopBridge, neutral.InstallGopBridge);
      EXPECT_FALSE(seams.InstallGopBridge()) << "the demo board has no drawing component";
      EXPECT_EQ(seams.StartGopBridge, &StartGopBridge);
      EXPECT_EQ(seams.StopGopBridge, &StopGopBridge);
      EXPECT_EQ(seams.GopBridgeHoldsPointer, &GopBridgeHoldsPointer);
      EXPECT_EQ(seams.GopBridgeSwitchedOn, &GopBridgeSwitchedOn);
      EXPECT_EQ(seams.GopBridgeShown, &GopBridgeShown);
      EXPECT_EQ(seams.SetGopBridgeInputMode, &SetGopBridgeInputMode);
      EXPECT_EQ(seams.RaiseGopBridgeSurface, &RaiseGopBridgeSurface);
      EXPECT_EQ(seams.ShowMessageBox, &ShowMessageBoxIds);
      EXPECT_EQ(seams.ShowElementTree, &ShowCurrentPageFocused);
      EXPECT_EQ(seams.GetElementSubKind, &GetWidgetRecordSubKind);
      // The role is the record's: a widget's element record is the data record it was bound to
      // (what the binding hands it); none has none.
      UiDataRecord record{};
      record.Kind = kRecordItem;
      record.SubKind = kRoleEditText;
      EXPECT_EQ(seams.GetElementSubKind(reinterpret_cast<UiElementNode*>(&record)), kRoleEditText);
      EXPECT_EQ(seams.GetElementSubKind(reinterpret_cast<UiElementNode*>(kNoElementData)), 0u);
      EXPECT_EQ(seams.GetElementSubKind(nullptr), 0u);
      UINT8 one = 1;
      PlatformServices.RuntimeServices->SetVariable(
          const_cast<CHAR16*>(u"EnterYvUpdate"), const_cast<EFI_GUID*>(&gFlashUpdateRequestVariableGuid),
          EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS, 1, &one);
    });
    std::string error;
    // The boot mode's flash finds no capsule and says so first (Ok); then the first Escape asks to
    // leave the utility's page (Yes), the second to leave the session (Ok).
    std::string script = bootMode == 0x12 ? "wait 300ms\nkey TAB\nkey ENTER\n" : "";
    script +=
        "wait 300ms\nkey ESC\nwait 300ms\nkey TAB\nkey ENTER\nwait 300ms\nkey ESC\nwait 300ms\nkey TAB\nkey ENTER\n";
    ASSERT_TRUE(host.SetScript(script, &error)) << error;
    ASSERT_EQ(host.RunSession(), EFI_SUCCESS);
    host.Boot([] {
      UINT8 request = 0xFF;
      UINTN size = sizeof request;
      EXPECT_EQ(PlatformServices.RuntimeServices->GetVariable(const_cast<CHAR16*>(u"EnterYvUpdate"),
                                                              const_cast<EFI_GUID*>(&gFlashUpdateRequestVariableGuid),
                                                              nullptr, &size, &request),
                EFI_SUCCESS);
      EXPECT_EQ(request, 0) << "the update's utility took the request";
      ASSERT_NE(FlashCurrentPath, nullptr);
      EXPECT_EQ(std::u16string(FlashCurrentPath), u"fs0:\\");
    });
    EXPECT_TRUE(host.Stop());
    EXPECT_EQ(FlashUtility.RunFlashUtility, noUtility.RunFlashUtility);
    EXPECT_EQ(std::memcmp(&gWidgetSetupSeams, &neutral, sizeof neutral), 0) << "every member neutral again";
  }
  hosted::misc::Hobs() = hosted::misc::HobSettings();
}

TEST(SetupSession, TheEntryIsReportedOnceAndEverySessionsEnd) {
  Host host(PageKind::Backdrop);
  for (int session = 0; session < 2; ++session) {
    SCOPED_TRACE(session);
    std::string error;
    ASSERT_TRUE(host.SetScript("wait 300ms\nkey ESC\nkey TAB\nkey ENTER\n", &error)) << error;
    ASSERT_EQ(host.RunSession(), EFI_SUCCESS);
    EXPECT_TRUE(host.SessionOpened());
  }
  EXPECT_EQ(Count("setup.enter"), 1u) << "when the graphics are first prepared";
  EXPECT_EQ(Count("setup.exit"), 2u);
  // The pointer is the setup's while a session runs: area, mode, the cursor drawn by the setup.
  EXPECT_EQ(Count("pointer.area"), 2u);
  EXPECT_TRUE(host.Stop());
}

TEST(SetupSession, AResetPendingAtTheEndResetsThroughPort0xCF9OrTheColdResetSystem) {
  for (bool armed : {true, false}) {
    SCOPED_TRACE(armed ? "port 0xCF9 armed for a full reset" : "the cold ResetSystem");
    Host host(PageKind::Backdrop);
    if (armed) host.Boot([] { hosted::chipset::SetPort(0xCF9, 0x08); });
    // The session ends as the leaving exit actions end it, with the reset pending.
    host.At(100, [&] {
      ResetPendingFlag = 1;
      host.EndSession();
    });
    host.RunSession();
    EXPECT_EQ(host.LastEnd().kind, hosted::BootEnd::Reset) << host.LastEnd().detail;
    EXPECT_EQ(host.LastEnd().resetType, EfiResetCold);
    bool portWrite = false;
    for (const std::string& line : hosted::EventLog::Lines())
      portWrite = portWrite || (line.find("\"kind\": \"port.write\"") != std::string::npos &&
                                line.find("\"port\": \"0xCF9\"") != std::string::npos);
    EXPECT_EQ(portWrite, armed);
    EXPECT_EQ(Count("setup.exit"), 1u) << "the session's end is reported before the reset";
    EXPECT_TRUE(host.Stop());
  }
}

TEST(SetupSession, EnteredTornDownAndEnteredAgainInOneProcessEachSessionStartsClean) {
  std::vector<size_t> counts;
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    Host host(PageKind::Backdrop);
    std::string error;
    ASSERT_TRUE(host.SetScript("mouse 200 150\nwait 300ms\nkey ESC\nkey TAB\nkey ENTER\n", &error)) << error;
    bool clean = false;
    host.At(20, [&] {
      // A fresh driver: the model is built in this session, its first.
      clean = SetupSession.ModelInitialised && BackdropRecord() != nullptr && BackdropRecord()->Serial != 0;
    });
    ASSERT_EQ(host.RunSession(), EFI_SUCCESS);
    EXPECT_EQ(host.ScriptProblem(), "");
    EXPECT_TRUE(clean);
    EXPECT_TRUE(host.Stop()) << "the teardown gave back every buffer";
    counts.push_back(Count("setup.enter") + Count("setup.exit") + Count("pointer"));
  }
  EXPECT_EQ(counts[0], counts[1]);
}

}  // namespace
