// Driver health against the board's storage-health driver in the running platform: the page's
// lines for states 0 to 5, the actions (messages, repair, reconnect after confirmation), the
// health check of a boot device, and device-path text.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "EngineServices.h"
#include "board/HealthDriver.h"
#include "boot/pages/DriverHealth.h"
#include "boot/post/PostScreen.h"
#include "engine/base/DevicePathUtil.h"
#include "engine/model/SetupData.h"
#include "platform/core/EventLog.h"
#include "platform/core/Services.h"
#include "platform/core/Text.h"
#include "tests/support/BootTestHost.h"
#include "tests/support/HandMadeModel.h"
#include "tests/support/MessageBoxTestHost.h"
#include "textui/TextApplication.h"

namespace {

// Runs the driver health page, its actions and the boot-device check inside a hosted boot, against
// the board's own health driver. Most tests go through Run, which starts the driver and connects
// its controllers before the body. A body then rebuilds the health list, and later calls name a
// line by its index in that list. Keys are queued ahead of the call that waits for them, and the
// screens recorded at key reads are searched afterwards. The board's health settings are global,
// so they are restored after each test.
constexpr EFI_GUID kHealthCountGuid = {0x58279C2D, 0xFB19, 0x466E, {0xB4, 0x2E, 0xCD, 0x43, 0x70, 0x16, 0xDC, 0x25}};

// Takes over a line allocated from pool and frees it after the conversion, so a line must not be
// used again once passed in. A null line becomes "(null)", which makes a comparison fail instead
// of crashing.
std::string Take(CHAR16* line) {
  std::string text = line != nullptr ? hosted::Utf16ToUtf8(line) : "(null)";
  if (line != nullptr) PlatformServices.BootServices->FreePool(line);
  return text;
}

class DriverHealthTest : public boothost::BootTest {
 protected:
  // The settings outlive a boot, and a test that changes a controller would otherwise pass its
  // changes on to the next test.
  void TearDown() override {
    boothost::BootTest::TearDown();
    board::health::Config() = board::health::Settings();
  }
  // Prepares the page's surroundings in the order they depend on each other, then runs the body.
  // Screen recording starts before the body so that its boxes are captured. How the boot ended is
  // not passed on, so a test that expects a reset calls RunBoot itself.
  void Run(const std::function<void()>& body) {
    hosted::RunBoot([&] {
      StartDemoDriver();
      msgboxhost::WatchScreenAtKeys();
      InitPostScreen();
      // The boot-device selection has connected the controllers: the driver manages them.
      for (EFI_HANDLE controller : board::health::ControllerHandles())
        PlatformServices.BootServices->ConnectController(controller, nullptr, nullptr, TRUE);
      body();
    });
  }
  // The index of the board's driver among the health drivers.
  static UINTN BoardDriverIndex() {
    UINTN count = 0;
    EFI_HANDLE* handles = nullptr;
    PlatformServices.BootServices->LocateHandleBuffer(ByProtocol, &gEfiDriverHealthProtocolGuid, nullptr, &count,
                                                      &handles);
    // The count itself means "not found", as valid indexes end at count - 1. The index follows the
    // order of LocateHandleBuffer, which is the numbering the health list functions are given
    // here.
    UINTN index = count;
    for (UINTN i = 0; i < count; i++)
      if (handles[i] == board::health::DriverHandle()) index = i;
    PlatformServices.BootServices->FreePool(handles);
    return index;
  }
  // Queues a key for a moment on the hosted clock and returns at once. It has to be called before
  // the action that opens a box, because that action does not return until the box is answered.
  // Enter is scan code 0 with a carriage return; Esc is scan code 0x17 with no character.
  static void Press(UINT16 scan, CHAR16 character, uint64_t afterMs) {
    boothost::PressKey(scan, character, hosted::clock::Now() + afterMs * boothost::kMs);
  }
  // Searches the recorded screens from the first on, not just the latest, so a text from an
  // earlier box still counts as shown.
  static bool Shown(const std::string& text) {
    for (const auto& grid : msgboxhost::ScreensAtKeys())
      if (grid.find(text) != std::string::npos) return true;
    return false;
  }
};

TEST_F(DriverHealthTest, ThePageListsTheDriverAndEveryControllerWithItsState) {
  Run([] {
    const UINTN driver = BoardDriverIndex();
    // The most pressing state of its controllers: one has failed.
    EXPECT_EQ(Take(GetDriverHealthName(driver)), "Demo Storage Health Driver     Failed");
    EXPECT_EQ(GetDriverHealthName(99), nullptr);

    ASSERT_EQ(RebuildDriverHealthList(driver), EFI_SUCCESS);
    auto count = boothost::StoredVariable(kHealthCountGuid, u"DrvHealthCtrlCnt");
    ASSERT_TRUE(count.has_value());
    // The counter is stored as a 64-bit value; its low byte comes first and is enough for a count
    // of 7.
    ASSERT_EQ(count->size(), 8u);
    EXPECT_EQ((*count)[0], 7) << "six controllers and one child";

    const std::vector<std::string> lines = {
        "Storage Controller A     Healthy",         "Storage Controller B     Repair Required",
        "Array Volume 0     Repair Required",       "Storage Controller C     Configuration Required",
        "Storage Controller D     Failed",          "Storage Controller E     Reconnect Required",
        "Storage Controller F     Reboot Required",
    };
    for (size_t i = 0; i < lines.size(); i++)
      EXPECT_EQ(Take(GetControllerHealthName(GetHealthControllerNode(i))), lines[i]);
    EXPECT_EQ(GetHealthControllerNode(lines.size()), nullptr);
    // Rebuilding starts the list afresh.
    ASSERT_EQ(RebuildDriverHealthList(driver), EFI_SUCCESS);
    // If the old entries were kept, the list would hold 14 nodes and index 7 would exist.
    EXPECT_EQ(GetHealthControllerNode(lines.size()), nullptr);
  });
}

TEST_F(DriverHealthTest, EachStateLeadsToItsActionAndTheRepairHealsTheController) {
  Run([] {
    ASSERT_EQ(RebuildDriverHealthList(BoardDriverIndex()), EFI_SUCCESS);
    // Failed: the driver's message in a box.
    Press(0, u'\r', 200);
    RunDriverHealthAction(nullptr, 4);
    EXPECT_TRUE(Shown("The controller does not answer.")) << "the failed controller's message";

    // Repair required: the repair runs, then the new state's messages (none for healthy).
    RunDriverHealthAction(nullptr, 1);
    EXPECT_EQ(board::health::StateOf(1), EfiDriverHealthStatusHealthy);
    // The list has not been rebuilt, so the existing node must give the controller's new state.
    EXPECT_EQ(Take(GetControllerHealthName(GetHealthControllerNode(1))), "Storage Controller B     Healthy");

    // Reconnect required: nothing without the confirmation, a reconnect with it.
    Press(0x17, 0, 200);  // Esc
    RunDriverHealthAction(nullptr, 5);
    EXPECT_TRUE(Shown("Proceed with Reconnecting the Controller"));
    // Esc must leave the controller as it was, which also keeps it available for the confirmed
    // attempt that follows.
    EXPECT_EQ(board::health::StateOf(4), EfiDriverHealthStatusReconnectRequired);
    Press(0, u'\r', 200);
    RunDriverHealthAction(nullptr, 5);
    EXPECT_EQ(board::health::StateOf(4), EfiDriverHealthStatusHealthy);

    // Reboot required, refused: no reset, the list stays.
    Press(0x17, 0, 200);
    RunDriverHealthAction(nullptr, 6);
    EXPECT_TRUE(Shown("Proceed with Sytem Reboot"));
    EXPECT_NE(GetHealthControllerNode(6), nullptr);

    // Healthy: the driver has nothing to say, so no box opens (a box would take the key).
    const size_t screens = msgboxhost::ScreensAtKeys().size();
    Press(0, u'\r', 200);
    RunDriverHealthAction(nullptr, 0);
    EXPECT_EQ(msgboxhost::ScreensAtKeys().size(), screens);
  });
}

TEST_F(DriverHealthTest, AMessageListShowsItsFirstSixteenTexts) {
  Run([] {
    std::map<EFI_STRING_ID, std::u16string> strings;
    // String identifiers start at 1. Twenty texts leave four, 17 to 20, beyond the limit.
    for (int i = 1; i <= 20; i++)
      strings[static_cast<EFI_STRING_ID>(i)] = u"Note " + hosted::Utf8ToUtf16(std::to_string(i));
    EFI_HII_HANDLE handle = msgboxhost::InstallStrings(strings);
    std::vector<EFI_DRIVER_HEALTH_HII_MESSAGE> messages;
    for (int i = 1; i <= 20; i++) messages.push_back({handle, static_cast<EFI_STRING_ID>(i), 0});
    // A message list carries no count; an entry with a null handle ends it.
    messages.push_back({nullptr, 0, 0});
    Press(0, u'\r', 200);
    ShowHealthMessages(messages.data());
    EXPECT_TRUE(Shown("Note 1"));
    // Note 17 is the first text past the limit, so an off-by-one in the cut shows here.
    EXPECT_FALSE(Shown("Note 17"));
    EXPECT_FALSE(Shown("Note 20"));
  });
}

TEST_F(DriverHealthTest, ABootDeviceIsRepairedWhenItsDriverCanElseItIsReportedUnhealthy) {
  Run([] {
    const auto controllers = board::health::ControllerHandles();
    ASSERT_EQ(controllers.size(), 6u);
    // These indexes count controllers without the child: 0 is A, 1 is B, 3 is D and 5 is F. A
    // repairable controller passes because the check repairs it on the way, which the state of B
    // confirms after the loop.
    struct Case {
      size_t controller;
      EFI_STATUS status;
    } cases[] = {
        {0, EFI_SUCCESS},      // healthy
        {1, EFI_SUCCESS},      // repaired
        {3, EFI_UNSUPPORTED},  // failed
        {5, EFI_UNSUPPORTED},  // needs a reboot
    };
    for (const auto& c : cases) {
      EFI_DEVICE_PATH_PROTOCOL* path = DevicePathOfHandle(controllers[c.controller]);
      ASSERT_NE(path, nullptr);
      EXPECT_EQ(CheckDeviceHealth(path), c.status) << c.controller;
    }
    EXPECT_EQ(board::health::StateOf(1), EfiDriverHealthStatusHealthy);
    // A device no health driver manages.
    const UINT8 other[] = {0x01, 0x04, 20, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 0x7F, 0xFF, 4, 0};
    // A vendor node of 20 bytes, 4 of header and 16 of GUID, followed by the end node. The path is
    // well formed, so the error comes from finding no driver for it; which error is left open.
    EXPECT_TRUE(EFI_ERROR(CheckDeviceHealth(reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL*>(other))));
  });
}

TEST_F(DriverHealthTest, DevicePathTextFollowsTheNodesAndStopsAtMalformedOnes) {
  Run([] {
    // In the first path the ACPI node adds no text. The PCI node stores function 2 before device
    // 0x1F but prints the device first, and the signature bytes 78 56 34 12 are read as
    // little-endian 12345678. A node type without a text of its own gives a generic type and
    // subtype. A malformed path gives an empty string, not null, which Take would show as
    // "(null)".
    struct Case {
      std::vector<UINT8> path;
      std::string text;
    } cases[] = {
        {{0x02, 0x01, 12, 0,    0xD0, 0x41, 0x03, 0x0A, 0,    0, 0, 0,  // ACPI
          0x01, 0x01, 6,  0,    2,    0x1F,                             // PCI 1F.2
          0x03, 0x01, 8,  0,    1,    1,    0,    0,                    // ATAPI secondary slave
          0x04, 0x01, 42, 0,    1,    0,    0,    0,    0x3F, 0, 0, 0, 0, 0, 0, 0, 0, 0x10, 0, 0, 0,
          0,    0,    0,  0x78, 0x56, 0x34, 0x12, 0,    0,    0, 0, 0, 0, 0, 0, 0, 0, 0,    0, 1, 1,  // HD, MBR
          0x7F, 0xFF, 4,  0},
         "PCI(1F|2)\\ATA(Sec,Sl)\\HD(Part1,Sig12345678)"},
        {{0x03, 0x05, 6, 0, 3, 0, 0x7F, 0xFF, 4, 0}, "USB(3,0)\\"},
        {{0x05, 0x01, 8, 0, 2, 0, 0, 0, 0x7F, 0xFF, 4, 0}, "DevicePath(Type 5, SubType 1)"},
        // A node shorter than its header, or a path without an end: nothing is read past it.
        {{0x01, 0x01, 2, 0, 0x7F, 0xFF, 4, 0}, ""},
        {{0x03, 0x05, 6, 0, 3, 0}, ""},
    };
    for (const auto& c : cases) {
      EXPECT_EQ(
          Take(FormatDevicePathText(reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL*>(c.path.data()), c.path.size())),
          c.text);
    }
  });
}

// The setup's pages as the parse leaves them for a driver's configuration formset: the driver
// health page (1) with a line per controller, and the driver's form (2), an external formset's top
// page (flags 0x21) under the external-formsets page (3).
struct HealthPages {
  handmade::Model model;
  size_t line = 0;
  void Install() {
    // The pages are numbered from 0 in the order they are added, and the parent and form numbers
    // used below are fixed, so this order must be kept.
    model.AddPage(handmade::kDefaultHandle);
    const UINT32 healthPage = model.AddPage(handmade::kDefaultHandle);
    // Page 2 carries the health driver's own HII handle, unlike the other three, which marks it as
    // that driver's form.
    model.AddPage(reinterpret_cast<UINT64>(board::health::MessagesHandle()));
    model.AddPage(handmade::kDefaultHandle);
    line = model.AddControl(healthPage, kControlRef, nullptr);
    model.Install();
    // The line starts with no destination, so a destination found later was set by the action.
    model.Get(line)->DestinationPageId = kNoDestinationPage;
    SetupPageRecord* form = FormPage();
    form->Flags = kPageFlagNewFormsetTop | kPageFlagExternalFormset;
    form->ParentPageId = 3;
  }
  static SetupPageRecord* FormPage() {
    SetupPageRecord* page = nullptr;
    // An EXPECT, because ASSERT macros can only be used in functions that return void.
    EXPECT_EQ(GetPageRecord(2, &page), EFI_SUCCESS);
    return page;
  }
};

TEST_F(DriverHealthTest, AControllerToConfigureShowsItsMessagesAndItsFormBecomesASubPageOfTheHealthPage) {
  struct Case {
    const char* name;
    size_t node;             // the line acted on
    bool repairToConfigure;  // controller B's repair leaves it to be configured
    bool textApplication;
    const char* message;
  } cases[] = {
      {"configuration required", 3, false, false, "The controller has not been configured."},
      {"a repair that leaves the controller to configure", 1, true, false, "The controller has not been configured."},
      {"the text application shows the form", 3, false, true, "The controller has not been configured."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh platform for each case: a repair or a changed state from the case before must not
    // decide this one.
    driverboot::Stop();
    driverboot::Start();
    board::health::Config() = board::health::Settings();
    if (c.repairToConfigure) {
      // A reference into the global settings, changed before Run starts the driver. B then needs
      // configuration after its repair instead of being healthy, and has a message to show for it.
      auto& b = board::health::Config().controllers[1];
      b.afterRepair = EfiDriverHealthStatusConfigurationRequired;
      b.messages = {u"The controller has not been configured."};
    }
    Run([&] {
      HealthPages pages;
      pages.Install();
      TextApplication* application = nullptr;
      // Created before the action, so the application has built page 2 from the old record and has
      // to replace it. The braces keep the if/else inside the ASSERT macro apart from the outer
      // if.
      if (c.textApplication) { ASSERT_EQ(CreateTextApplication(&application), EFI_SUCCESS); }
      ASSERT_EQ(RebuildDriverHealthList(BoardDriverIndex()), EFI_SUCCESS);
      Press(0, u'\r', 200);
      RunDriverHealthAction(pages.model.Get(pages.line), c.node);
      EXPECT_TRUE(Shown(c.message));
      // The line now leads to page 2, and the form's parent has moved from page 3 to page 1, so
      // that entering and leaving the form both pass through the health page.
      EXPECT_EQ(pages.model.Get(pages.line)->DestinationPageId, 2);
      const SetupPageRecord* form = HealthPages::FormPage();
      EXPECT_EQ(form->ParentPageId, 1) << "under the health page";
      EXPECT_EQ(form->Flags, kPageFlagExternalFormset) << "no longer a top page of its own";
      if (application != nullptr) {
        // A running text application must also move to the form at once, not merely have the link.
        EXPECT_EQ(application->CurrentPage, 2u);
        ASSERT_NE(application->Pages[2], nullptr);
        EXPECT_EQ(application->Pages[2]->ParentPageId, 1) << "the page was built anew from its record";
        DestroyTextApplication();
      }
    });
  }
}

TEST_F(DriverHealthTest, AConfirmedRebootRepairsWhatCanBeRepairedThenResetsCold) {
  // Calls RunBoot directly because the way the boot ended is the result to check.
  hosted::BootEnd end = hosted::RunBoot([&] {
    StartDemoDriver();
    InitPostScreen();
    for (EFI_HANDLE controller : board::health::ControllerHandles())
      PlatformServices.BootServices->ConnectController(controller, nullptr, nullptr, TRUE);
    ASSERT_EQ(RebuildDriverHealthList(BoardDriverIndex()), EFI_SUCCESS);
    // Cleared after the list is built, so the repairs and resets counted below come from the
    // action alone.
    hosted::EventLog::Clear();
    Press(0, u'\r', 200);
    RunDriverHealthAction(nullptr, 6);
    // A reset ends the hosted boot from inside the action, so this line is reached only if no
    // reset happened.
    ADD_FAILURE() << "the reboot returned";
  });
  EXPECT_EQ(end.kind, hosted::BootEnd::Reset);
  EXPECT_EQ(end.resetType, EfiResetCold);
  // Both repairs, the controller's and its child's, before the reset.
  std::vector<std::string> repairs;
  for (const std::string& line : boothost::Events("health.call")) {
    // Other calls to the health driver are logged under the same event and are skipped.
    if (line.find("\"member\": \"Repair\"") == std::string::npos) continue;
    repairs.push_back(line.find("\"child\": true") != std::string::npos ? "child" : "controller");
    EXPECT_NE(line.find("Storage Controller B"), std::string::npos) << line;
  }
  // The order counts: the controller is repaired before its child.
  EXPECT_EQ(repairs, (std::vector<std::string>{"controller", "child"}));
  const auto resets = boothost::Events("reset");
  ASSERT_EQ(resets.size(), 1u);
}

}  // namespace
