// The setup utility protocol as a board driver sees it while setup runs: installed by the
// setup-start hook that the (stand-in) graphical setup runs, the cache reached in place, message
// boxes by string ids, the profile page without a drive, the standard defaults, a second install.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "EngineServices.h"
#include "boot/post/PostManager.h"
#include "engine/base/BaseLib.h"
#include "engine/hooks/HookList.h"
#include "engine/session/FormsUi.h"
#include "engine/session/SetupUtility.h"
#include "engine/values/DefaultsSets.h"
#include "engine/values/VariableCache.h"
#include "platform/core/EventLog.h"
#include "platform/core/Text.h"
#include "platform/variables/VariableStore.h"
#include "tests/support/DriverBoot.h"
#include "tests/support/DriverVariableTable.h"
#include "tests/support/FakeExternalUi.h"
#include "tests/support/FakeFormsUi.h"
#include "tests/support/FakePostManager.h"
#include "tests/support/MessageBoxTestHost.h"
#include "textui/TextMessageBox.h"
#include "uefi/Guids.h"

namespace {

using fakes::FakeFormsUi;

// Returns nullptr when no handle carries the protocol, so a caller can tell "not installed" with
// one null check. The const_cast is there because LocateProtocol takes a non-const GUID pointer.
SetupUtilityProtocol* Locate() {
  VOID* iface = nullptr;
  if (EFI_ERROR(EngineServices.BootServices->LocateProtocol(const_cast<EFI_GUID*>(&gSetupUtilityProtocolGuid), nullptr,
                                                            &iface)))
    return nullptr;
  return static_cast<SetupUtilityProtocol*>(iface);
}

// Every test here starts with the driver's variable table in place and a cache built from storage,
// in which "Timeout" holds 5. The tests do their work inside DuringSetup, because the protocol is
// looked up only after the setup-start hooks have run.
class SetupUtilityTest : public driverboot::DriverTest {
 protected:
  void SetUp() override {
    DriverTest::SetUp();
    // The order matters: the index look-up needs the table, and the cache is filled from storage,
    // so the seed has to come before BuildVariableCache. A failed ASSERT here keeps the test body
    // from running.
    ASSERT_TRUE(driverboot::PlaceDriverVariableTable());
    timeout = driverboot::VariableIndexOf(u"Timeout");
    ASSERT_NE(timeout, ~0u);
    // Attributes 7 are non-volatile, boot-service and runtime access (1 + 2 + 4). The bytes {5, 0}
    // are the 16-bit value 5 in little-endian order.
    ASSERT_EQ(hosted::variables::Seed(gEfiGlobalVariableGuid, u"Timeout", 7, {5, 0}), EFI_SUCCESS);
    ASSERT_EQ(BuildVariableCache(&VariableCache, nullptr), EFI_SUCCESS);
  }
  // Runs Body as a board driver inside the setup, after the setup-start hook.
  void DuringSetup(const std::function<void(SetupUtilityProtocol*)>& body) {
    // The lambda holds body by reference, so it is good only while this DuringSetup call runs; the
    // next call replaces it. An ASSERT inside returns from the lambda alone, so without a protocol
    // the body is skipped.
    ui.duringSetup = [&] {
      CallHookChain(HOOK_SETUP_START, EmptyHookFunction);
      SetupUtilityProtocol* utility = Locate();
      ASSERT_NE(utility, nullptr) << "installed when setup starts";
      body(utility);
    };
    // The body runs within this call, so whatever it stores through its captures can be read once
    // DuringSetup returns.
    EXPECT_EQ(FormsUi.EnterGraphicalSetup(), EFI_SUCCESS);
  }

  FakeFormsUi ui;
  unsigned timeout = 0;
};

TEST_F(SetupUtilityTest, ABoardDriverChangesTheCacheInPlace) {
  DuringSetup([&](SetupUtilityProtocol* utility) {
    UINT8* buffer = nullptr;
    UINTN size = 0;
    ASSERT_EQ(utility->FindCachedVariable(u"Timeout", &gEfiGlobalVariableGuid, &buffer, &size), EFI_SUCCESS);
    ASSERT_EQ(size, 2u);
    EXPECT_EQ(buffer, VariableCache[timeout].Buffer) << "the entry itself, not a copy";
    // Only the low byte changes; with the high byte still 0 the cached 16-bit value becomes
    // 0x0009.
    buffer[0] = 9;
    UINT16 seen = 0;
    EXPECT_EQ(GetCachedValue(timeout, 0, sizeof seen, &seen, FALSE), EFI_SUCCESS);
    EXPECT_EQ(seen, 9) << "the pages see the driver's change";

    SetupCacheTables tables{};
    EXPECT_EQ(utility->GetVariableCacheTables(&tables), EFI_SUCCESS);
    EXPECT_EQ(tables.Cache, VariableCache);
    EXPECT_NE(tables.VariableTable, nullptr);

    // Marker values that a failed look-up must leave alone. The address 0x1 is only compared, not
    // dereferenced.
    UINT8* other = reinterpret_cast<UINT8*>(0x1);
    UINTN otherSize = 77;
    EXPECT_EQ(utility->FindCachedVariable(u"Timeout", &gSetupUtilityProtocolGuid, &other, &otherSize), EFI_NOT_FOUND);
    EXPECT_EQ(other, reinterpret_cast<UINT8*>(0x1)) << "the outputs stay";
    EXPECT_EQ(otherSize, 77u);
    // "Timeou" is a prefix of the real name: a name has to match in full.
    EXPECT_EQ(utility->FindCachedVariable(u"Timeou", &gEfiGlobalVariableGuid, &other, &otherSize), EFI_NOT_FOUND);

    // Bits at both ends of the mask show that all 64 bits come back without being narrowed.
    UiStateMask = 0x8000000000000021ULL;
    EXPECT_EQ(utility->GetUiStateMask(), 0x8000000000000021ULL);
    EXPECT_EQ(utility->Reserved(), 0u);

    // Slot 1 writes through to storage, slot 2 reads back.
    const UINT8 value[2] = {3, 0};
    EXPECT_EQ(utility->WriteVariableByIndex(timeout, value, sizeof value), EFI_SUCCESS);
    EXPECT_EQ(hosted::variables::Find(gEfiGlobalVariableGuid, u"Timeout")->data, (std::vector<uint8_t>{3, 0}));
    UINTN readSize = 0;
    // The result is a pool buffer that the caller has to free, unlike the pointer from
    // FindCachedVariable, which belongs to the cache.
    UINT8* read = utility->ReadVariableByIndex(timeout, &readSize);
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(readSize, 2u);
    EXPECT_EQ(read[0], 3);
    FreePoolAndClear(&read);
  });
}

TEST_F(SetupUtilityTest, MessageBoxesByStringIds) {
  msgboxhost::InstallDriverStrings();
  EFI_HII_HANDLE strings = msgboxhost::InstallStrings({{1, u"Board title"}, {2, u"Board text"}});
  MessageRecord record{};
  record.TitleStringId = 1;
  record.TextStringId = 2;
  record.HiiHandle = reinterpret_cast<UINT64>(strings);
  // Text id 9 was not added to the package, while the title id still resolves.
  MessageRecord missing = record;
  missing.TextStringId = 9;
  DuringSetup([&](SetupUtilityProtocol* utility) {
    // 255 stands for "no answer"; the same value comes back below for a missing string, so a
    // caller cannot tell the two apart.
    EXPECT_EQ(utility->ShowMessageBoxByIds(&record, kMessageBoxYesNo), 255) << "no post manager yet";
    fakes::FakePostManager postManager;
    ASSERT_EQ(postManager.Install(), EFI_SUCCESS);
    postManager.chosenButton = 1;
    EXPECT_EQ(utility->ShowMessageBoxByIds(&record, kMessageBoxYesNo), 1);
    ASSERT_EQ(postManager.boxes.size(), 1u);
    EXPECT_EQ(postManager.boxes[0].title, u"Board title");
    EXPECT_EQ(postManager.boxes[0].text, u"Board text");
    EXPECT_EQ(postManager.boxes[0].type, kMessageBoxYesNo);
    EXPECT_EQ(utility->ShowMessageBoxByIds(&missing, kMessageBoxOk), 255) << "a string that is not there";
    // The count is still 1, so the call with the missing string gave up before it reached the post
    // manager.
    EXPECT_EQ(postManager.boxes.size(), 1u);
    // The fake is a local of this lambda, so it has to be uninstalled before it goes out of scope.
    postManager.Uninstall();
  });
}

TEST_F(SetupUtilityTest, ABoxByStringIdsGoesToTheBoardsExternalUi) {
  EFI_HII_HANDLE strings = msgboxhost::InstallStrings({{1, u"Fan warning"}, {2, u"Fan 2 stopped."}});
  MessageRecord record{};
  record.TitleStringId = 1;
  record.TextStringId = 2;
  record.HiiHandle = reinterpret_cast<UINT64>(strings);
  DuringSetup([&](SetupUtilityProtocol* utility) {
    // The driver's own post manager, which hands its boxes to the board's external UI.
    EFI_HANDLE handle = nullptr;
    // A null handle makes the boot services create a new one, which is kept for the uninstall at
    // the end.
    ASSERT_EQ(EngineServices.BootServices->InstallProtocolInterface(
                  &handle, const_cast<EFI_GUID*>(&gPostManagerProtocolGuid), EFI_NATIVE_INTERFACE, &PostManager),
              EFI_SUCCESS);
    fakes::FakeExternalUi external;
    ASSERT_EQ(external.Install(), EFI_SUCCESS);
    struct Case {
      EFI_STATUS answer;
      UINT8 result;
    };
    // A successful external UI gives result 1, and an error status from it gives 255. Clearing the
    // calls for each case lets the size check prove one call per box.
    for (const Case& c : {Case{EFI_SUCCESS, 1}, Case{EFI_DEVICE_ERROR, 255}}) {
      external.answer = c.answer;
      external.calls.clear();
      EXPECT_EQ(utility->ShowMessageBoxByIds(&record, kMessageBoxOk), c.result);
      ASSERT_EQ(external.calls.size(), 1u);
      EXPECT_EQ(external.calls[0].slot, 0);
      EXPECT_EQ(external.calls[0].title, u"Fan warning");
      EXPECT_EQ(external.calls[0].text, u"Fan 2 stopped.");
    }
    EngineServices.BootServices->UninstallProtocolInterface(handle, const_cast<EFI_GUID*>(&gPostManagerProtocolGuid),
                                                            &PostManager);
  });
}

TEST_F(SetupUtilityTest, TheProfilePageWithoutADriveSaysSo) {
  DuringSetup([&](SetupUtilityProtocol* utility) {
    EXPECT_EQ(utility->LaunchUserProfilePage(nullptr), EFI_LOAD_ERROR);
    // The fake UI records its calls, so the error box can be checked by its text as well as by the
    // returned status.
    std::vector<FakeFormsUi::Call> boxes = ui.CallsOf(FakeFormsUi::Op::ShowMessageBoxText);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].title, u"Unable to launch TARQ User Profile");
    EXPECT_EQ(boxes[0].text,
              u"Please ensure that USB flash drive with corresponding \nfiles is plugged in, and try again.");
  });
}

TEST_F(SetupUtilityTest, ASecondSetupStartLeavesTheFirstInstallation) {
  SetupUtilityProtocol* first = nullptr;
  // Only the address is kept from the first session, to be compared with the one found in the
  // second.
  DuringSetup([&](SetupUtilityProtocol* utility) { first = utility; });
  DuringSetup([&](SetupUtilityProtocol* utility) {
    EXPECT_EQ(utility, first);
    UINTN count = 0;
    EFI_HANDLE* handles = nullptr;
    ASSERT_EQ(EngineServices.BootServices->LocateHandleBuffer(
                  ByProtocol, const_cast<EFI_GUID*>(&gSetupUtilityProtocolGuid), nullptr, &count, &handles),
              EFI_SUCCESS);
    // One handle carries the protocol after two setup starts, so the second start added no further
    // installation.
    EXPECT_EQ(count, 1u);
    FreePoolAndClear(&handles);
  });
  size_t signals = 0;
  // A line counts when it holds both the signal's GUID and the install event, so other installs
  // and other mentions of the GUID are passed over. The two sessions together must give exactly
  // one.
  for (const std::string& line : hosted::EventLog::Lines())
    if (line.find(hosted::GuidToString(gSetupUtilityInstalledSignalGuid)) != std::string::npos &&
        line.find("\"protocol.install\"") != std::string::npos)
      ++signals;
  EXPECT_EQ(signals, 1u) << "only the install that happened is announced";
}

}  // namespace
