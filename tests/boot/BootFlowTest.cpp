// The boot-flow table in the running platform: each flow's dispatch and what it does when the
// options are used up, the flow variables, a row's page and message, the secure-boot boxes, and
// the search for the firmware-update capsule among the capsules the OS handed over.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "EngineServices.h"
#include "boot/options/BootFlow.h"
#include "boot/options/BootManager.h"
#include "boot/post/PostKeys.h"
#include "engine/base/BaseLib.h"
#include "engine/hii/HiiStrings.h"
#include "engine/ifr/InitialParse.h"
#include "engine/model/Conditions.h"
#include "engine/model/FormsModel.h"
#include "engine/model/SetupData.h"
#include "engine/session/FormsUi.h"
#include "platform/core/Services.h"
#include "tests/support/BootTestHost.h"
#include "tests/support/FakeExternalUi.h"
#include "tools/lib/IfrBuilder.h"
#include "tools/lib/PackageListBuilder.h"
#include "uefi/Guids.h"
#include "uefi/PiHob.h"

namespace {

using boothost::Events;
using boothost::kSecond;
using boothost::U32;

// Without the non-volatile bit, the flow variables do not outlive a reset.
constexpr UINT32 kBs = EFI_VARIABLE_BOOTSERVICE_ACCESS;
// Sent before the built-in shell file is tried, after the removable-media file.
const char kRemovableSignal[] = "06449BC5-4494-4F8C-8773-1D2464C0E7EC";

// A test stores a flow, dispatches it in a running boot and then reads the driver's globals, the
// screen or the event log to see what the row did.
class BootFlowTest : public boothost::BootTest {
 protected:
  void Run(const std::function<void()>& body) {
    hosted::RunBoot([&] {
      StartDemoDriver();
      body();
    });
  }
  // Sets the variable and not the driver's global, so dispatching has to read the flow itself.
  static void SetFlow(UINT32 flow) { boothost::SetVariable(gBootFlowGuid, u"BootFlow", kBs, U32(flow)); }
  // Searches every signal logged so far. The log must therefore start fresh in each case, or the
  // boot-once case would make the one after it look as if it had tried too.
  static bool RemovableTried() {
    for (const std::string& line : Events("signal"))
      if (line.find(kRemovableSignal) != std::string::npos) return true;
    return false;
  }
};

TEST_F(BootFlowTest, EveryRowDispatchesAndEndsTheOptionsAsTheTableSays) {
  struct Case {
    // The dispatch and the end of the options are separate steps with statuses of their own. A
    // flow can dispatch well and still answer EFI_NOT_STARTED at the end, as 2 and 9 do.
    UINT32 flow;
    EFI_STATUS dispatched;
    UINT8 setupAfter;  // the setup request was 1 before
    EFI_STATUS usedUp;
    bool removable;
  } cases[] = {
      {kBootFlowNone, EFI_SUCCESS, 1, EFI_UNSUPPORTED, false},
      {kBootFlowFlashUpdate, EFI_SUCCESS, 1, EFI_NOT_STARTED, false},
      {0xA002, EFI_SUCCESS, 1, EFI_NOT_STARTED, false},
      {1, EFI_UNSUPPORTED, 1, EFI_NOT_STARTED, false},
      {2, EFI_SUCCESS, 1, EFI_NOT_STARTED, false},
      {9, EFI_SUCCESS, 1, EFI_NOT_STARTED, false},
      {kBootFlowOsRequest, EFI_SUCCESS, 1, EFI_NOT_STARTED, false},
      {kBootFlowBoardImage, EFI_SUCCESS, 1, EFI_UNSUPPORTED, false},  // the board's image shown
      {kBootFlowHotKey, EFI_NOT_FOUND, 1, EFI_UNSUPPORTED, false},    // no hot key pressed
      {kBootFlowBootMenu, EFI_SUCCESS, 1, EFI_UNSUPPORTED, false},
      {kBootFlowOemKey, EFI_SUCCESS, 1, EFI_UNSUPPORTED, false},
      {kBootFlowStay, EFI_NOT_STARTED, 0, EFI_NOT_STARTED, false},
      {kBootFlowBootOnce, EFI_NOT_STARTED, 0, EFI_UNSUPPORTED, true},
      {0x1234, EFI_SUCCESS, 1, EFI_SUCCESS, false},  // no row: nothing happens
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.flow);
    driverboot::Stop();
    driverboot::Start();
    Run([&] {
      SetFlow(c.flow);
      // Starts at 1, so that a row which withdraws the request is visible; with 0 the stay and
      // boot-once rows would look like the others.
      SetupRequested = 1;
      EXPECT_EQ(DispatchBootFlow(), c.dispatched);
      EXPECT_EQ(SetupRequested, c.setupAfter);
      // Stands for the moment when no option is left, so it comes after the dispatch.
      EXPECT_EQ(BootRemovableDefault(), c.usedUp);
      EXPECT_EQ(RemovableTried(), c.removable);
      // Trying the removable media must leave the flow as it was.
      if (c.flow == kBootFlowBootOnce) { EXPECT_EQ(BootFlowValue, kBootFlowBootOnce); }
    });
  }
}

TEST_F(BootFlowTest, ANonZeroTpmBootFlowReplacesBootFlow) {
  Run([] {
    SetFlow(kBootFlowBootMenu);
    // A variable that exists but holds zero counts as no flow, so the boot menu from "BootFlow"
    // still stands.
    boothost::SetVariable(gTpmBootFlowGuid, u"TPMBootFlow", kBs, U32(0));
    EXPECT_EQ(ReadCurrentBootFlow(), kBootFlowBootMenu);
    // Now both variables hold a flow, and the TPM's one is taken.
    boothost::SetVariable(gTpmBootFlowGuid, u"TPMBootFlow", kBs, U32(kBootFlowStay));
    EXPECT_EQ(ReadCurrentBootFlow(), kBootFlowStay);
  });
}

TEST_F(BootFlowTest, TheBootMenuIsRequestedUnlessThePasswordsForbidIt) {
  struct Case {
    const char* what;
    // Byte 0 begins the first password and byte 40 the second; a zero there means that the
    // password is not set.
    std::vector<UINT8> record;  // the first bytes of the password record
    UINT32 access;
    bool requested;
  } cases[] = {
      {"no password", {}, 0, true},
      {"the first password only", {'a'}, 0, false},
      {"both, given the first",
       [] {
         // 41 bytes, the shortest record that reaches the second password's first byte.
         std::vector<UINT8> r(41, 0);
         r[0] = 'a';
         r[40] = 'b';
         return r;
       }(),
       kUserAccessLimited, false},
      {"both, given the second",
       [] {
         std::vector<UINT8> r(41, 0);
         r[0] = 'a';
         r[40] = 'b';
         return r;
       }(),
       2, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    driverboot::Stop();
    driverboot::Start();
    // Stored before Run, so the record is already there when the demo driver starts.
    boothost::SeedFullPasswordRecord(c.record);
    Run([&] {
      UserAccessLevel = c.access;
      SetFlow(kBootFlowBootMenu);
      // A refused menu is not an error: the dispatch succeeds in all four cases, and only the
      // request and the phase tell them apart.
      EXPECT_EQ(DispatchBootFlow(), EFI_SUCCESS);
      EXPECT_EQ(SetupRequested, c.requested ? 1 : 0);
      EXPECT_EQ(BootPhase, c.requested ? kBootPhaseBootMenu : kBootPhaseStarted);
    });
  }
}

TEST_F(BootFlowTest, TheHotKeyRowBootsTheOptionOfTheLastHotKey) {
  boothost::FakeLauncher launcher;
  // A status that the row would not give on its own account, so getting it back shows that the
  // launcher's answer is passed on.
  launcher.answer = EFI_ABORTED;
  Run([] {
    HotKeyBootOption = 3;
    SetFlow(kBootFlowHotKey);
    EXPECT_EQ(DispatchBootFlow(), EFI_ABORTED);
  });
  // Exactly one launch, of option 3. The launcher is declared outside the boot so that it can be
  // asked afterwards.
  EXPECT_EQ(launcher.Numbers(), (std::vector<UINT16>{3}));
}

// A formset of another driver with a class of its own, whose form 1 a boot flow can open.
EFI_HII_HANDLE AddClassFormset(UINT16 formsetClass) {
  const EFI_GUID guid = {0x7D3C1E52, 0x8A44, 0x4C71, {0x9B, 0x1F, 0x62, 0xA0, 0x5E, 0x3D, 0x19, 0xC8}};
  tools::IfrBuilder ifr;
  ifr.FormSet(guid, 1, 2, {gEfiHiiPlatformSetupFormsetGuid});
  // The class is what a flow's row is matched by; with 0x40 the formset answers to flow 2 and not
  // to flow 9.
  ifr.Class(formsetClass).SubClass(0);
  ifr.Form(1, 3);
  ifr.End().End();
  tools::Bytes list = tools::PackageListBuilder(guid).Add(ifr.FormsPackage()).Build();
  EFI_HII_HANDLE handle = nullptr;
  // An EXPECT and not an ASSERT, since ASSERT cannot be used in a function that returns a value.
  // If the call fails, the handle goes back as the call left it.
  EXPECT_EQ(
      HiiDatabaseProtocol->NewPackageList(
          HiiDatabaseProtocol, reinterpret_cast<const EFI_HII_PACKAGE_LIST_HEADER*>(list.data()), nullptr, &handle),
      EFI_SUCCESS);
  return handle;
}

TEST_F(BootFlowTest, APageRowAsksForSetupOnItsPageWhenTheFormsHaveIt) {
  Run([] {
    // The order matters: adding the formset needs the HII database protocol located here, and only
    // the parse after it brings the new form into the setup's pages.
    ASSERT_EQ(LocateHiiProtocols(), EFI_SUCCESS);
    EFI_HII_HANDLE handle = AddClassFormset(0x40);
    ASSERT_EQ(ParseAllFormPackages(), EFI_SUCCESS);
    // Flow 9's class is not in the forms: nothing changes.
    SetFlow(9);
    EXPECT_EQ(DispatchBootFlow(), EFI_SUCCESS);
    // Dispatching succeeds although the page is missing, so the request and the start page are
    // what show that nothing changed.
    EXPECT_EQ(SetupRequested, 0);
    EXPECT_EQ(StartPageIndex, 0u);
    // Flow 2 names class 0x40, form 1.
    SetFlow(2);
    EXPECT_EQ(DispatchBootFlow(), EFI_SUCCESS);
    EXPECT_EQ(SetupRequested, 1);
    SetupPageRecord* page = nullptr;
    // The start page is an index into the setup's page records, so the record is fetched to see
    // which form it stands for.
    ASSERT_EQ(GetPageRecord(StartPageIndex, &page), EFI_SUCCESS);
    EXPECT_EQ(page->FormId, 1);
    // Form 1 can exist in several formsets; the handle shows that it is the one added here.
    EXPECT_EQ(page->HiiHandle, reinterpret_cast<UINT64>(handle));
  });
}

TEST_F(BootFlowTest, ARowsMessageStandsUntilItsTimeout) {
  Run([] {
    // Two rows that differ in their message and timeout: 2 seconds for flow 0x77 and 0, meaning
    // none, for 0x78. The end row stops the search.
    BootFlowEntry table[] = {
        {0x77, 0, 0, 0, 0x12, 2, 0, 1, 0, 0, 0, nullptr},
        {0x78, 0, 0, 0, 0x17, 0, 0, 1, 0, 0, 0, nullptr},
        {kBootFlowTableEnd, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, nullptr},
    };
    BootFlowTableInUse = table;
    SetFlow(0x77);
    EXPECT_EQ(DispatchBootFlow(), EFI_SUCCESS);
    EXPECT_NE(BootFlowMessageBox, nullptr);
    EXPECT_NE(boothost::ScreenText().find("No option to boot to."), std::string::npos);
    // Stall counts in microseconds. The box is still up after 1.5 seconds and gone after 2.5, on
    // either side of its 2 seconds.
    PlatformServices.BootServices->Stall(1'500'000);
    EXPECT_NE(BootFlowMessageBox, nullptr) << "not yet";
    PlatformServices.BootServices->Stall(1'000'000);
    EXPECT_EQ(BootFlowMessageBox, nullptr) << "its two seconds are over";

    SetFlow(0x78);
    EXPECT_EQ(DispatchBootFlow(), EFI_SUCCESS);
    PlatformServices.BootServices->Stall(30'000'000);
    EXPECT_NE(BootFlowMessageBox, nullptr) << "a message without a timeout stays";
    // The table is local to this body, so the driver's pointer must go back to its own table
    // before the body ends, or it would point at an array that is gone.
    BootFlowTableInUse = BootFlowTable;
  });
}

TEST_F(BootFlowTest, TheSecureBootBoxIsShownForARefusedImageWithTheSecurityPhase) {
  Run([] {
    fakes::FakeExternalUi ui;
    ASSERT_EQ(ui.Install(), EFI_SUCCESS);
    // A phase other than the one the box runs in, so the check at the end can tell a restored
    // phase from one left over.
    BootPhase = kBootPhaseBooting;
    ShowSecurityViolationBox(EFI_ACCESS_DENIED);
    EXPECT_TRUE(ui.calls.empty()) << "the plain box is for a security violation only";
    // Three statuses but two boxes: a denied access and a security violation show one, a file not
    // found does not.
    ShowSecureBootViolation(EFI_ACCESS_DENIED);
    ShowSecureBootViolation(EFI_SECURITY_VIOLATION);
    ShowSecureBootViolation(EFI_NOT_FOUND);
    ASSERT_EQ(ui.calls.size(), 2u);
    for (const auto& call : ui.calls) {
      EXPECT_EQ(call.slot, 6);
      EXPECT_EQ(call.title, u"Secure Boot Violation");
      // Searching backwards from position 0 can match only at the start, so this checks how the
      // text begins.
      EXPECT_EQ(call.text.rfind(u"The system found unauthorized changes", 0), 0u);
      EXPECT_EQ(call.bootPhase, kBootPhaseSetupRunning);
    }
    EXPECT_EQ(BootPhase, kBootPhaseBooting) << "the phase comes back after the box";
  });
}

// ---- the firmware-update capsule ---------------------------------------------------------------

using Bytes = std::vector<uint8_t>;

// Builds the 28-byte capsule header: the GUID at 0, the header size at 16, the flags at 20, left
// zero, and the image size at 24.
Bytes Header(const EFI_GUID& guid, UINT32 headerSize, UINT32 imageSize) {
  Bytes bytes(sizeof(EFI_CAPSULE_HEADER), 0);
  std::memcpy(bytes.data(), &guid, sizeof guid);
  std::memcpy(bytes.data() + 16, &headerSize, 4);
  std::memcpy(bytes.data() + 24, &imageSize, 4);
  return bytes;
}

// The image size is what the header claims and size is how many bytes there are. They are separate
// so that a case can make them disagree, as with 65 claimed in 64 bytes.
Bytes Capsule(const EFI_GUID& guid, UINT32 imageSize, size_t size, UINT32 headerSize = 28) {
  Bytes bytes = Header(guid, headerSize, imageSize);
  bytes.resize(size, 0xAB);
  return bytes;
}

// The wrapper's image size covers its header and the inner capsule: 28 + 64 = 92 for the update
// capsule used below.
Bytes Wrapped(const Bytes& inner, UINT32 headerSize = 28) {
  Bytes bytes = Header(gDefaultFwUpdateWrapperGuid, headerSize, static_cast<UINT32>(inner.size() + headerSize));
  // Fills a longer header up with zeros, so that the inner capsule begins exactly where the header
  // size says: with 40, after 12 bytes more.
  bytes.resize(headerSize, 0);
  bytes.insert(bytes.end(), inner.begin(), inner.end());
  return bytes;
}

// The wrapper's header size field set to HeaderSize.
Bytes WithHeaderSize(Bytes capsule, UINT32 HeaderSize) {
  // Changes only that field. The image size and the bytes stay, so the header contradicts the
  // capsule: 4096 is beyond its 92 bytes, and 8 is less than the 28 of a header.
  std::memcpy(capsule.data() + 16, &HeaderSize, 4);
  return capsule;
}

TEST_F(BootFlowTest, TheUpdateCapsuleIsFoundBareOrWrappedAndNoHeaderIsTrustedUnchecked) {
  const EFI_GUID other = {0x11111111, 0x2222, 0x3333, {0x44, 0x44, 0x44, 0x44, 0x44, 0x44, 0x44, 0x44}};
  const Bytes update = Capsule(gFirmwareCapsuleHeaderGuid, 64, 64);
  struct Case {
    const char* what;
    std::vector<Bytes> capsules;
    int found;            // the capsule it is in, -1 for none
    size_t offset, size;  // where in it, and the size handed back
  } cases[] = {
      {"a bare update capsule", {update}, 0, 0, 64},
      {"one in the wrapper", {Wrapped(update)}, 0, 28, 64},
      {"one after a wrapper header of its own size", {Wrapped(update, 40)}, 0, 40, 64},
      {"another capsule first", {Capsule(other, 64, 64), update}, 1, 0, 64},
      {"a wrapper with nothing after its header", {Wrapped({})}, -1, 0, 0},
      {"a wrapper header longer than the capsule", {WithHeaderSize(Wrapped(update), 4096)}, -1, 0, 0},
      {"a wrapper header shorter than a header", {WithHeaderSize(Wrapped(update), 8)}, -1, 0, 0},
      {"an image larger than what is left", {Capsule(gFirmwareCapsuleHeaderGuid, 65, 64)}, -1, 0, 0},
      {"a capsule too short for its header", {Bytes(update.begin(), update.begin() + 20)}, -1, 0, 0},
      {"no capsule", {}, -1, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    driverboot::Stop();
    // Set while the driver is stopped, so that the next start already has these capsules in its
    // HOB list.
    hosted::misc::Hobs().capsules = c.capsules;
    driverboot::Start();
    Run([&] {
      // Values that no successful search would give, so a failed one that writes to its outputs is
      // noticed.
      VOID* capsule = reinterpret_cast<VOID*>(0x1);
      UINTN size = 7;
      EFI_STATUS status = FindFwUpdateCapsule(&capsule, &size);
      if (c.found < 0) {
        EXPECT_EQ(status, EFI_NOT_FOUND);
        EXPECT_EQ(capsule, reinterpret_cast<VOID*>(0x1)) << "left unchanged";
        EXPECT_EQ(size, 7u);
        return;
      }
      ASSERT_EQ(status, EFI_SUCCESS);
      EXPECT_EQ(size, c.size);
      // The capsule found is the update capsule itself, at its place in the HOB's capsule.
      EXPECT_EQ(std::memcmp(capsule, &gFirmwareCapsuleHeaderGuid, sizeof(EFI_GUID)), 0);
      // Walks the HOBs again to find where the capsule expected to match lies in memory.
      // NextCapsuleHob moves the pointer on itself, and which counts the capsules passed.
      int which = 0;
      VOID* hob = FindConfigurationTable(&gEfiHobListGuid);
      while (!EFI_ERROR(NextCapsuleHob(&hob))) {
        EFI_HOB_UEFI_CAPSULE record;
        std::memcpy(&record, hob, sizeof record);
        if (which++ != c.found) continue;
        // The distance from the start of the handed-over capsule: 0 for a bare one, 28 or 40
        // behind a wrapper header.
        EXPECT_EQ(reinterpret_cast<UINTN>(capsule) - static_cast<UINTN>(record.BaseAddress), c.offset);
      }
    });
  }
}

TEST_F(BootFlowTest, TheWrapperGuidCanBeSetByItsVariable) {
  const EFI_GUID wrapper = {0x5E1B7A3D, 0x2C4F, 0x4A90, {0x8E, 0x71, 0x0B, 0x5C, 0x3D, 0x2A, 0x19, 0xF6}};
  // Built by hand because Wrapped uses the default GUID; 92 is the 28-byte header and the 64 bytes
  // of the update.
  Bytes capsule = Header(wrapper, 28, 92);
  Bytes update = Capsule(gFirmwareCapsuleHeaderGuid, 64, 64);
  capsule.insert(capsule.end(), update.begin(), update.end());
  driverboot::Stop();
  hosted::misc::Hobs().capsules = {capsule};
  driverboot::Start();
  Run([&] {
    Bytes guid(16);
    std::memcpy(guid.data(), &wrapper, 16);
    // The variable holds the GUID's 16 bytes as they lie in memory, and it must be set before the
    // search.
    boothost::SetVariable(gFwUpdateCapsuleGuidVariableGuid, u"FwUpdCapGuid", kBs, guid);
    VOID* found = nullptr;
    UINTN size = 0;
    ASSERT_EQ(FindFwUpdateCapsule(&found, &size), EFI_SUCCESS);
    // The size of the update capsule inside, not the 92 bytes of the whole, so the wrapper was
    // recognised and stepped over.
    EXPECT_EQ(size, 64u);
  });
}

}  // namespace
