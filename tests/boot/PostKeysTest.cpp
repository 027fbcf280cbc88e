// The POST keys in the running platform: keys go down on the console's keyboard and the poll
// (from the boot manager, the POST-key timer or the post-key protocol) turns them into the setup
// request or a boot flow. Also the OS's boot-to-setup request the driver's start consumes.
#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "EngineServices.h"
#include "boot/options/BootManager.h"
#include "boot/options/KeyOptions.h"
#include "boot/post/PostKeys.h"
#include "boot/post/PostScreen.h"
#include "platform/console/Console.h"
#include "platform/variables/VariableStore.h"
#include "tests/support/BootTestHost.h"
#include "uefi/Guids.h"
#include "uefi/Protocol/SimpleTextIn.h"
#include "uefi/Protocol/SimpleTextInEx.h"

namespace {

using boothost::kMs;
using boothost::kSecond;
using boothost::U32;

// The attributes the cases below store OsIndications with, and the ones the driver must use when
// it creates the variable itself.
constexpr UINT32 kNvBsRt = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;

// Gives the cases a poll they trigger themselves, so that the request state can be checked right
// after a known key was read.
class PostKeysTest : public boothost::BootTest {
 protected:
  // The driver started and the text POST screen drawn; the POST-key timer is stopped, so that only
  // the case's own polls read keys.
  void Run(const std::function<void()>& body) {
    // InitPostScreen sets up the POST-key timer, so it has to be closed afterwards; in the other
    // order it would be running during the body.
    hosted::RunBoot([&] {
      StartDemoDriver();
      InitPostScreen();
      CloseHotKeyTimer();
      body();
    });
  }
  static void Poll() { PollPostKeys(0, 0); }
  // Counts recorded output calls, not places on the screen, so a message printed twice over itself
  // still counts as 2.
  static int Shown(const std::string& text) {
    int n = 0;
    for (const std::string& call : hosted::console::TextCalls())
      if (call.find(text) != std::string::npos) n++;
    return n;
  }
};

constexpr UINT32 kCtrl = EFI_LEFT_CONTROL_PRESSED;
constexpr UINT32 kShift = EFI_LEFT_SHIFT_PRESSED;

// Setup is requested by the bare key only: F2 works, but Ctrl+F2 and Shift+DEL do not. A setup
// request leaves the boot flow at none.
TEST_F(PostKeysTest, TheSetupKeysWithoutModifiersRequestSetup) {
  struct Case {
    const char* name;
    UINT16 scan;
    CHAR16 character;
    UINT32 shift;
    bool setup;
  } cases[] = {
      {"DEL", SCAN_DELETE, 0, 0, true},
      {"F2", SCAN_F2, 0, 0, true},
      {".", 0, u'.', 0, true},
      {"Ctrl+F2", SCAN_F2, 0, kCtrl, false},
      {"Shift+DEL", SCAN_DELETE, 0, kShift, false},
      {"F1", SCAN_F1, 0, 0, false},
      {"a", 0, u'a', 0, false},
      {"ESC", SCAN_ESC, 0, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Restarted for each case, because a request left standing would keep the next poll from
    // reading its key.
    driverboot::Stop();
    driverboot::Start();
    Run([&] {
      boothost::PressKey(c.scan, c.character, hosted::clock::Now(), c.shift);
      Poll();
      EXPECT_EQ(SetupRequested, c.setup ? 1 : 0);
      EXPECT_EQ(BootFlowValue, kBootFlowNone);
    });
  }
}

TEST_F(PostKeysTest, F8AsksForTheBootMenuAndSaysSoOnce) {
  Run([] {
    // Output from the start of the driver is dropped, so the count at the end covers the two F8
    // presses alone.
    hosted::console::ClearTextCalls();
    boothost::PressKey(SCAN_F8, 0, hosted::clock::Now());
    Poll();
    EXPECT_EQ(BootFlowValue, kBootFlowBootMenu);
    EXPECT_EQ(SetupRequested, 0);
    // The boot manager takes the flow (and clears it); the next F8 asks again, silently.
    BootFlowValue = kBootFlowNone;
    boothost::PressKey(SCAN_F8, 0, hosted::clock::Now());
    Poll();
    EXPECT_EQ(BootFlowValue, kBootFlowBootMenu);
    EXPECT_EQ(Shown("Entering Boot Menu..."), 1);
    EXPECT_NE(boothost::ScreenText().find("Entering Boot Menu..."), std::string::npos);
  });
}

TEST_F(PostKeysTest, AHeldKeyMakesOneRequestAndNothingIsReadWhileOneStands) {
  Run([] {
    uint64_t now = hosted::clock::Now();
    // Five presses at the same moment stand for a held key. One poll must make a single request of
    // them and empty the queue.
    for (int i = 0; i < 5; i++) boothost::PressKey(SCAN_F8, 0, now);
    Poll();
    EXPECT_EQ(BootFlowValue, kBootFlowBootMenu);
    EXPECT_EQ(hosted::console::input::PressedKeys(), 0u) << "the rest of the queue went with the first";

    // The F8 request was not cleared, so this key must still be queued after the poll.
    boothost::PressKey(0, u'a', hosted::clock::Now());
    Poll();
    EXPECT_EQ(hosted::console::input::PressedKeys(), 1u) << "a standing request reads no key";
  });
}

TEST_F(PostKeysTest, AKeyOptionsHotKeyChoosesItsBootOption) {
  Run([] {
    HotKeyEntry entry{};
    entry.ScanCode = SCAN_F2;
    // In the EFI shift state 0x01 and 0x02 are the shift keys, 0x04 and 0x08 the control keys.
    // Left control alone is 0x08 and lacks a shift; with right shift it is 0x09, one key from each
    // pair, and matches.
    entry.ShiftState = EFI_SHIFT_STATE_VALID | 0x0F;  // either shift and either control
    entry.BootOption = 3;
    HotKeyTable.Entries = driverboot::PoolCopy(std::vector<HotKeyEntry>{entry});
    HotKeyTable.Count = HotKeyTable.Capacity = 1;

    boothost::PressKey(SCAN_F2, 0, hosted::clock::Now(), kCtrl);
    Poll();
    EXPECT_EQ(BootFlowValue, kBootFlowNone) << "control alone is not the option's shift state";
    EXPECT_EQ(SetupRequested, 0);

    boothost::PressKey(SCAN_F2, 0, hosted::clock::Now(), kCtrl | EFI_RIGHT_SHIFT_PRESSED);
    Poll();
    EXPECT_EQ(BootFlowValue, kBootFlowHotKey);
    EXPECT_EQ(HotKeyBootOption, 3u);
    // The option's hot key wins over the key's usual meaning; F2 does not ask for setup here.
    EXPECT_EQ(SetupRequested, 0);
  });
}

TEST_F(PostKeysTest, TabLeavesTheQuietBootLogoForTheTextScreen) {
  Run([] {
    // The logo state is set by hand; the case is about what the poll does with Tab while that
    // state holds.
    QuietBootActive = 1;
    BootPhase = kBootPhaseQuietBoot;
    boothost::PressKey(0, u'\t', hosted::clock::Now());
    Poll();
    EXPECT_EQ(QuietBootActive, 0);
    EXPECT_EQ(BootPhase, kBootPhaseLogo);
    EXPECT_EQ(SetupRequested, 0);
    EXPECT_EQ(BootFlowValue, kBootFlowNone);
  });
}

TEST_F(PostKeysTest, ThePostKeyTimerPollsWhileTheDriverWaitsAndTheProtocolGivesTheRequest) {
  // Does not go through Run, which would close the timer this case is about.
  hosted::RunBoot([&] {
    StartDemoDriver();
    PostKeyProtocol* keys = nullptr;
    ASSERT_EQ(
        PlatformServices.BootServices->LocateProtocol(&gPostKeyProtocolGuid, nullptr, reinterpret_cast<VOID**>(&keys)),
        EFI_SUCCESS);
    // 9 is neither answer, so the zeros below show that both outputs are written even when the
    // status is EFI_NOT_READY.
    UINT8 setup = 9;
    UINT32 flow = 9;
    EXPECT_EQ(keys->GetPostKeyRequest(&setup, &flow), EFI_NOT_READY);
    EXPECT_EQ(setup, 0);
    EXPECT_EQ(flow, 0u);
    EXPECT_EQ(keys->GetPostKeyRequest(nullptr, &flow), EFI_INVALID_PARAMETER);

    InitPostScreen();
    ASSERT_NE(PostKeyTimer, nullptr);
    // Due 700 ms into a stall of 1.2 s. The test itself does not poll, so the key can only be read
    // by the timer.
    boothost::PressKey(SCAN_DELETE, 0, hosted::clock::Now() + 700 * kMs);
    PlatformServices.BootServices->Stall(1'200'000);
    EXPECT_EQ(SetupRequested, 1) << "the timer's poll took the key while the driver stalled";
    EXPECT_EQ(keys->GetPostKeyRequest(&setup, &flow), EFI_SUCCESS);
    EXPECT_EQ(setup, 1);
    EXPECT_EQ(keys->CloseHotKeyTimer(), EFI_SUCCESS);
    EXPECT_EQ(PostKeyTimer, nullptr);
  });
}

TEST_F(PostKeysTest, TheOsRequestToBootToSetupBecomesBootFlowFour) {
  // No value for indications means the variable does not exist before the start, and none for flow
  // that BootFlow must not be written. Bit 0 is the request: 0x5 becomes 0x4, so the other bit
  // survives.
  struct Case {
    const char* what;
    std::optional<UINT64> indications;
    UINT64 after;
    std::optional<UINT32> flow;
  } cases[] = {
      {"boot to setup, and another bit", 0x5, 0x4, kBootFlowOsRequest},
      {"another bit only", 0x4, 0x4, std::nullopt},
      {"no request", std::nullopt, 0, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The later cases count on finding neither BootFlow nor OsIndications from the one before.
    driverboot::Stop();
    driverboot::Start();
    if (c.indications) {
      std::vector<UINT8> bytes(8);
      // Stored with the lowest byte first, so 0x5 becomes 05 followed by seven zero bytes.
      for (int i = 0; i < 8; i++) bytes[i] = static_cast<UINT8>(*c.indications >> (8 * i));
      boothost::SetVariable(gEfiGlobalVariableGuid, u"OsIndications", kNvBsRt, bytes);
    }
    hosted::RunBoot([&] { StartDemoDriver(); });
    auto indications = hosted::variables::Find(gEfiGlobalVariableGuid, u"OsIndications");
    ASSERT_TRUE(indications.has_value()) << "created when missing";
    EXPECT_EQ(indications->attributes, kNvBsRt);
    ASSERT_EQ(indications->data.size(), 8u);
    UINT64 value = 0;
    std::memcpy(&value, indications->data.data(), 8);
    EXPECT_EQ(value, c.after);
    auto flow = hosted::variables::Find(gBootFlowGuid, u"BootFlow");
    if (c.flow) {
      ASSERT_TRUE(flow.has_value());
      EXPECT_EQ(flow->data, U32(*c.flow));
      // Without the non-volatile attribute the flow lasts for this boot and is gone after a reset.
      EXPECT_EQ(flow->attributes, static_cast<UINT32>(EFI_VARIABLE_BOOTSERVICE_ACCESS));
    } else {
      EXPECT_FALSE(flow.has_value());
    }
    auto supported = hosted::variables::Find(gEfiGlobalVariableGuid, u"OsIndicationsSupported");
    ASSERT_TRUE(supported.has_value());
    // Bit 0 alone as a 64-bit value: boot-to-setup is the one request announced to the OS.
    EXPECT_EQ(supported->data, (std::vector<UINT8>{1, 0, 0, 0, 0, 0, 0, 0}));
  }
}

TEST_F(PostKeysTest, TheOsRequestStaysWhenItsBootFlowCannotBeWritten) {
  boothost::SetVariable(gEfiGlobalVariableGuid, u"OsIndications", kNvBsRt, {1, 0, 0, 0, 0, 0, 0, 0});
  // Makes the write of BootFlow fail. The request bit may be cleared only once the flow is stored;
  // otherwise the OS's request would be lost.
  hosted::variables::FailNextSet(EFI_WRITE_PROTECTED, u"BootFlow");
  hosted::RunBoot([&] { StartDemoDriver(); });
  EXPECT_EQ(boothost::StoredVariable(gEfiGlobalVariableGuid, u"OsIndications"),
            (std::vector<UINT8>{1, 0, 0, 0, 0, 0, 0, 0}));
}

TEST_F(PostKeysTest, TheBootMenuChoiceIsRecorded) {
  constexpr EFI_GUID kBbsPopupCalledGuid = {
      0xB540A530, 0x6978, 0x4DA7, {0x91, 0xCB, 0x72, 0x07, 0xD7, 0x64, 0xD2, 0x62}};
  // The hook's effect is a variable, which is looked up in the store after the hosted boot has
  // ended.
  Run([] { EXPECT_EQ(BootMenuChoiceHook(), 0u); });
  auto mark = hosted::variables::Find(kBbsPopupCalledGuid, u"BbsPopupCalled");
  ASSERT_TRUE(mark.has_value());
  EXPECT_EQ(mark->data, U32(0x55AA55AA));
  EXPECT_EQ(mark->attributes, static_cast<UINT32>(EFI_VARIABLE_BOOTSERVICE_ACCESS));
}

}  // namespace
