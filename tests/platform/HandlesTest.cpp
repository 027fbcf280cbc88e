// The protocol database through the boot-services table of a running platform.
#include "platform/core/Handles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "platform/Platform.h"
#include "platform/core/EventLog.h"
#include "platform/core/Services.h"
#include "platform/core/Text.h"
#include "uefi/Guids.h"
#include "uefi/Protocol/BusSpecificDriverOverride.h"
#include "uefi/Protocol/DriverBinding.h"
#include "uefi/Protocol/DriverFamilyOverride.h"
#include "uefi/Protocol/PlatformDriverOverride.h"

namespace {

// Exercises the handle and protocol database, its notifications and the driver connect and
// disconnect logic by calling the boot-services table and checking statuses, lookups and event-log
// lines. HandlesTest starts a platform for each test and stops it afterwards; NotifyTest adds an
// event that listens for installs, and DriverModelTest adds scripted drivers that journal their
// Start and Stop calls. The drivers call back into the same table from inside a connect or
// disconnect, so one call by a test can set off nested opens, installs and uninstalls.
// Table-driven tests share one database across their cases, so cases undo whatever would disturb
// the next one.
constexpr EFI_GUID kA = {0x6E0C43B1, 0x2F7A, 0x4C19, {0x9B, 0x03, 0x71, 0x5D, 0xE2, 0x88, 0x14, 0xA6}};
constexpr EFI_GUID kB = {0x0B9D51E7, 0x83C2, 0x4A6F, {0xA4, 0x5E, 0x1F, 0x90, 0x3C, 0x27, 0xD8, 0x61}};
constexpr EFI_GUID kC = {0xD47F2A08, 0x5B16, 0x4E3D, {0x8C, 0xB9, 0x62, 0x0E, 0x4A, 0xF1, 0x73, 0x95}};
constexpr EFI_GUID kSignal = {0x1A8E6C3F, 0x94D2, 0x47B0, {0xB1, 0x6A, 0x0D, 0x55, 0x39, 0xCE, 0x82, 0x4F}};

constexpr UINT32 GET = EFI_OPEN_PROTOCOL_GET_PROTOCOL;
constexpr UINT32 TEST = EFI_OPEN_PROTOCOL_TEST_PROTOCOL;
constexpr UINT32 BY_HANDLE = EFI_OPEN_PROTOCOL_BY_HANDLE_PROTOCOL;
constexpr UINT32 BY_DRIVER = EFI_OPEN_PROTOCOL_BY_DRIVER;
constexpr UINT32 EXCLUSIVE = EFI_OPEN_PROTOCOL_EXCLUSIVE;
constexpr UINT32 BY_CHILD = EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER;

// Counts the events of a kind whose line holds every given fragment.
size_t CountEvents(const std::string& kind, const std::vector<std::string>& fragments = {}) {
  // Works on the log as plain text, one event per line, so a fragment must match the logged
  // spelling exactly, including the space after each colon.
  size_t n = 0;
  for (const std::string& line : hosted::EventLog::Lines()) {
    // The closing quote is part of the search, so asking for "signal" does not also count a kind
    // that merely begins with that word.
    if (line.find("\"kind\": \"" + kind + "\"") == std::string::npos) continue;
    bool all = true;
    // With no fragments the flag stays true and every line of the kind counts.
    for (const std::string& f : fragments) all = all && line.find(f) != std::string::npos;
    if (all) ++n;
  }
  return n;
}

// The text ends in the bare number, so the field of handle 1 is also found within that of handle
// 12. Append a comma where the match has to be exact and another field follows.
std::string HandleField(EFI_HANDLE h) { return "\"handle\": " + std::to_string(hosted::handles::Number(h)); }
std::string GuidField(const EFI_GUID& g) { return "\"guid\": \"" + hosted::GuidToString(g) + "\""; }

class HandlesTest : public ::testing::Test {
 protected:
  // Default options, and only the boot-services table is kept. The platform is started anew for
  // each test, so handles and log lines of one test do not reach the next.
  void SetUp() override { bs = hosted::PlatformStart(hosted::PlatformOptions{})->BootServices; }
  void TearDown() override { hosted::PlatformStop(); }

  // Passing a null handle asks the database to make one. The check is an EXPECT because gtest's
  // ASSERT macros return without a value and cannot be used in a function that returns a handle.
  EFI_HANDLE NewHandle(const EFI_GUID& guid, void* iface) {
    EFI_HANDLE h = nullptr;
    EXPECT_EQ(bs->InstallProtocolInterface(&h, &guid, EFI_NATIVE_INTERFACE, iface), EFI_SUCCESS);
    return h;
  }

  // Gives the handles carrying the protocol in the order the database reports them. Any failure,
  // including not found, comes back as an empty vector, so tests can check for absence with
  // empty().
  std::vector<EFI_HANDLE> Holders(const EFI_GUID& guid) {
    UINTN count = 0;
    EFI_HANDLE* buffer = nullptr;
    std::vector<EFI_HANDLE> found;
    if (bs->LocateHandleBuffer(ByProtocol, &guid, nullptr, &count, &buffer) == EFI_SUCCESS) {
      found.assign(buffer, buffer + count);
      // The array belongs to the caller and comes from pool, so it is copied into the vector first
      // and then given back.
      bs->FreePool(buffer);
    }
    return found;
  }

  // A null return means that the protocol is installed with a null interface, which is legal here.
  // A failed lookup gives 0xBAD instead, so the two cannot be mixed up.
  void* Get(EFI_HANDLE h, const EFI_GUID& guid) {
    // Preset to a value no test installs, so a call that reports success without writing the
    // pointer shows up as 0x1.
    void* iface = reinterpret_cast<void*>(0x1);
    EFI_STATUS status = bs->HandleProtocol(h, &guid, &iface);
    return status == EFI_SUCCESS ? iface : reinterpret_cast<void*>(0xBAD);
  }

  EFI_BOOT_SERVICES* bs = nullptr;
  // Used only for their addresses, as three distinguishable interface pointers; the numbers in
  // them are not read.
  int one = 1, two = 2, three = 3;
};

// ---- install and uninstall ---------------------------------------------------------------------

TEST_F(HandlesTest, SecondInstallOfAGuidFailsAndKeepsTheFirst) {
  EFI_HANDLE h = NewHandle(kA, &one);
  // The handle is already set, so this targets the existing handle. The checks after it show both
  // that the first interface survived and that no second handle appeared.
  EXPECT_EQ(bs->InstallProtocolInterface(&h, &kA, EFI_NATIVE_INTERFACE, &two), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Get(h, kA), &one);
  EXPECT_EQ(Holders(kA).size(), 1u);
}

// Null is a valid interface value: the handle exists, is found by its protocol and returns null
// with a success status.
TEST_F(HandlesTest, NullInterfaceOnANewHandle) {
  EFI_HANDLE h = NewHandle(kA, nullptr);
  ASSERT_NE(h, nullptr);
  EXPECT_TRUE(hosted::handles::IsHandle(h));
  EXPECT_EQ(Get(h, kA), nullptr);
  EXPECT_EQ(Holders(kA), std::vector<EFI_HANDLE>{h});
}

TEST_F(HandlesTest, InstallRefusesBadArguments) {
  int notAHandle = 0;
  // The address of a local variable stands for a pointer the database never handed out. It must be
  // recognised as foreign.
  EFI_HANDLE bogus = &notAHandle;
  EFI_HANDLE none = nullptr;
  EXPECT_EQ(bs->InstallProtocolInterface(nullptr, &kA, EFI_NATIVE_INTERFACE, &one), EFI_INVALID_PARAMETER);
  EXPECT_EQ(bs->InstallProtocolInterface(&none, nullptr, EFI_NATIVE_INTERFACE, &one), EFI_INVALID_PARAMETER);
  // EFI_NATIVE_INTERFACE, with the value 0, is the only interface type UEFI defines, so 1 has to
  // be refused.
  EXPECT_EQ(bs->InstallProtocolInterface(&none, &kA, static_cast<EFI_INTERFACE_TYPE>(1), &one), EFI_INVALID_PARAMETER);
  EXPECT_EQ(bs->InstallProtocolInterface(&bogus, &kA, EFI_NATIVE_INTERFACE, &one), EFI_INVALID_PARAMETER);
  // A refused install must not write a handle back, nor leave an empty one carrying kA.
  EXPECT_EQ(none, nullptr);
  EXPECT_TRUE(Holders(kA).empty());
}

// An uninstall must name handle, GUID and interface pointer exactly. The rejected calls run first
// against an intact handle, then the two valid ones show that a handle lives only as long as it
// carries at least one protocol.
TEST_F(HandlesTest, UninstallNeedsTheInstalledInterface) {
  EFI_HANDLE h = NewHandle(kA, &one);
  ASSERT_EQ(bs->InstallProtocolInterface(&h, &kB, EFI_NATIVE_INTERFACE, &two), EFI_SUCCESS);
  int notAHandle = 0;
  struct Case {
    EFI_HANDLE handle;
    const EFI_GUID* guid;
    void* iface;
    EFI_STATUS expected;
  } cases[] = {
      {h, &kA, &two, EFI_NOT_FOUND},     // another interface
      {h, &kA, nullptr, EFI_NOT_FOUND},  // NULL is an interface too
      {h, &kC, &one, EFI_NOT_FOUND},     // not on the handle
      {h, nullptr, &one, EFI_INVALID_PARAMETER},
      {&notAHandle, &kA, &one, EFI_INVALID_PARAMETER},
      {nullptr, &kA, &one, EFI_INVALID_PARAMETER},
  };
  // A wrong pairing on a real handle gives EFI_NOT_FOUND, while a missing GUID or an unknown
  // handle gives EFI_INVALID_PARAMETER. The lookup after the loop shows that none of the calls
  // removed anything.
  for (const Case& c : cases) EXPECT_EQ(bs->UninstallProtocolInterface(c.handle, c.guid, c.iface), c.expected);
  EXPECT_EQ(Get(h, kA), &one);

  EXPECT_EQ(bs->UninstallProtocolInterface(h, &kA, &one), EFI_SUCCESS);
  EXPECT_TRUE(hosted::handles::IsHandle(h));  // kB is left
  EXPECT_EQ(bs->UninstallProtocolInterface(h, &kB, &two), EFI_SUCCESS);
  EXPECT_FALSE(hosted::handles::IsHandle(h));  // nothing left: the handle is gone
  void* iface = nullptr;
  // The old handle value is now refused as a bad argument, not reported as a handle that lacks the
  // protocol.
  EXPECT_EQ(bs->HandleProtocol(h, &kB, &iface), EFI_INVALID_PARAMETER);
}

TEST_F(HandlesTest, ReinstallReplacesOnlyTheGivenInterface) {
  EFI_HANDLE h = NewHandle(kA, &one);
  // Both failing calls leave the handle as it was: the first names an interface that is not
  // installed, the second a protocol the handle lacks. If either had changed something, the valid
  // call after them would not find &one.
  EXPECT_EQ(bs->ReinstallProtocolInterface(h, &kA, &two, &three), EFI_NOT_FOUND);
  EXPECT_EQ(bs->ReinstallProtocolInterface(h, &kB, &one, &three), EFI_NOT_FOUND);
  EXPECT_EQ(bs->ReinstallProtocolInterface(h, &kA, &one, &three), EFI_SUCCESS);
  EXPECT_EQ(Get(h, kA), &three);
}

TEST_F(HandlesTest, BadHandlesAreRefusedEverywhere) {
  int notAHandle = 0;
  EFI_HANDLE gone = NewHandle(kA, &one);
  ASSERT_EQ(bs->UninstallProtocolInterface(gone, &kA, &one), EFI_SUCCESS);
  // Three kinds of bad handle: null, a foreign address, and a handle that was valid until its last
  // protocol went. No handle is created inside the loop, because a new one might reuse the address
  // of the removed one and make it valid again.
  EFI_HANDLE bad[] = {nullptr, &notAHandle, gone};
  for (EFI_HANDLE h : bad) {
    void* iface = nullptr;
    EFI_GUID** guids = nullptr;
    UINTN count = 0;
    EFI_OPEN_PROTOCOL_INFORMATION_ENTRY* info = nullptr;
    EXPECT_EQ(bs->HandleProtocol(h, &kA, &iface), EFI_INVALID_PARAMETER);
    EXPECT_EQ(bs->OpenProtocol(h, &kA, &iface, nullptr, nullptr, GET), EFI_INVALID_PARAMETER);
    EXPECT_EQ(bs->CloseProtocol(h, &kA, h, nullptr), EFI_INVALID_PARAMETER);
    EXPECT_EQ(bs->OpenProtocolInformation(h, &kA, &info, &count), EFI_INVALID_PARAMETER);
    EXPECT_EQ(bs->ProtocolsPerHandle(h, &guids, &count), EFI_INVALID_PARAMETER);
    EXPECT_EQ(bs->ReinstallProtocolInterface(h, &kA, &one, &two), EFI_INVALID_PARAMETER);
    EXPECT_EQ(bs->ConnectController(h, nullptr, nullptr, TRUE), EFI_INVALID_PARAMETER);
    EXPECT_EQ(bs->DisconnectController(h, nullptr, nullptr), EFI_INVALID_PARAMETER);
    EXPECT_EQ(bs->UninstallMultipleProtocolInterfaces(h, &kA, &one, nullptr), EFI_INVALID_PARAMETER);
  }
}

// ---- the event log -----------------------------------------------------------------------------

TEST_F(HandlesTest, InstallsAndUninstallsAreLoggedWithSmallHandleNumbers) {
  EFI_HANDLE h = NewHandle(kA, &one);
  EFI_HANDLE other = NewHandle(kB, &two);
  // Taken while the handle is still alive, since the log lines are compared after the uninstall
  // has removed it.
  int64_t number = hosted::handles::Number(h);
  EXPECT_GT(number, 0);
  EXPECT_LT(number, 1000);
  // Numbers are per handle, so log lines of two live handles can be told apart.
  EXPECT_NE(number, hosted::handles::Number(other));
  ASSERT_EQ(bs->UninstallProtocolInterface(h, &kA, &one), EFI_SUCCESS);
  EXPECT_EQ(CountEvents("protocol.install", {GuidField(kA), "\"handle\": " + std::to_string(number)}), 1u);
  EXPECT_EQ(CountEvents("protocol.uninstall", {GuidField(kA), "\"handle\": " + std::to_string(number)}), 1u);
  EXPECT_EQ(CountEvents("signal"), 0u);  // the interface was not NULL
}

// A signal is an install of a null interface followed directly by its uninstall. The rows change
// one condition at a time: with another install in between, or with a real interface, the count
// drops from 1 to 0.
TEST_F(HandlesTest, SignalIsLoggedOnlyForAnImmediateNullInstallAndUninstall) {
  struct Case {
    const char* name;
    bool nullInterface;
    bool changeBetween;
    size_t signals;
  } cases[] = {
      {"null, at once", true, false, 1},
      {"null, another install between", true, true, 0},
      {"an interface, at once", false, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The log keeps growing within a test, so it is emptied to let each case count from zero.
    hosted::EventLog::Clear();
    EFI_HANDLE h = NewHandle(kSignal, c.nullInterface ? nullptr : &one);
    // Installing kB here puts another database change between the two halves, which is what the
    // second case needs.
    EFI_HANDLE between = c.changeBetween ? NewHandle(kB, &two) : nullptr;
    ASSERT_EQ(bs->UninstallProtocolInterface(h, &kSignal, c.nullInterface ? nullptr : &one), EFI_SUCCESS);
    EXPECT_EQ(CountEvents("signal", {GuidField(kSignal)}), c.signals);
    if (between) { ASSERT_EQ(bs->UninstallProtocolInterface(between, &kB, &two), EFI_SUCCESS); }
  }
}

// ---- multiple install and uninstall ------------------------------------------------------------

struct TestPath {
  // Room for three nodes. A shorter path puts its end node in the first unused slot, and only a
  // path of three uses the separate end member.
  PCI_DEVICE_PATH pci[3];
  EFI_DEVICE_PATH_PROTOCOL end;
};

// A path of PCI nodes (device numbers) with room for three.
TestPath MakePath(std::initializer_list<UINT8> devices) {
  // Zeroed first, so the function number and unused slots have fixed contents and two paths built
  // from the same list are equal byte for byte.
  TestPath p{};
  size_t n = 0;
  for (UINT8 device : devices) {
    p.pci[n].Header.Type = HARDWARE_DEVICE_PATH;
    p.pci[n].Header.SubType = HW_PCI_DP;
    SetDevicePathNodeLength(&p.pci[n].Header, sizeof(PCI_DEVICE_PATH));
    p.pci[n].Device = device;
    ++n;
  }
  // One past the last node written. For {1} that is pci[1]; for three devices it is the address of
  // the end member, which directly follows the array. An empty list gives a path made of the end
  // node alone. More than three devices would run past the struct.
  auto* end = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL*>(&p.pci[n]);
  end->Type = END_DEVICE_PATH_TYPE;
  end->SubType = END_ENTIRE_DEVICE_PATH_SUBTYPE;
  SetDevicePathNodeLength(end, sizeof(EFI_DEVICE_PATH_PROTOCOL));
  return p;
}

// When one pair of a multiple install cannot go in, none of the others may remain. In each case kA
// and kB come first and are fine, and the third pair is the one that fails, so anything left
// behind shows up as a holder of kA or kB.
TEST_F(HandlesTest, MultipleInstallIsAllOrNothing) {
  TestPath path = MakePath({1});
  // The same bytes at another address. The second case relies on device paths being compared by
  // content, as a pointer comparison would let this one in.
  TestPath samePath = MakePath({1});
  // Handles the platform made (the console's) carry device paths of their own.
  std::vector<EFI_HANDLE> pathHolders = Holders(gEfiDevicePathProtocolGuid);
  // Owns the path {1} for the whole test and also carries kC, so kC is in the database on another
  // handle while the cases run.
  EFI_HANDLE owner = nullptr;
  ASSERT_EQ(bs->InstallMultipleProtocolInterfaces(&owner, &gEfiDevicePathProtocolGuid, &path, &kC, &three, nullptr),
            EFI_SUCCESS);

  struct Case {
    const char* name;
    bool existing;  // onto a handle that already carries kC
    std::function<EFI_STATUS(EFI_HANDLE*)> install;
    EFI_STATUS expected;
  } cases[] = {
      {"same GUID twice", false,
       [&](EFI_HANDLE* h) {
         // kA appears twice in one call, so the conflict lies within the list itself and not with
         // anything installed before.
         return bs->InstallMultipleProtocolInterfaces(h, &kA, &one, &kB, &two, &kA, &three, nullptr);
       },
       EFI_INVALID_PARAMETER},
      {"device path of another handle", false,
       [&](EFI_HANDLE* h) {
         // Two handles may not carry the same device path. This clash has its own status,
         // EFI_ALREADY_STARTED.
         return bs->InstallMultipleProtocolInterfaces(h, &kA, &one, &kB, &two, &gEfiDevicePathProtocolGuid, &samePath,
                                                      nullptr);
       },
       EFI_ALREADY_STARTED},
      {"GUID the handle has", true,
       [&](EFI_HANDLE* h) {
         return bs->InstallMultipleProtocolInterfaces(h, &kA, &one, &kB, &two, &kC, &two, nullptr);
       },
       EFI_INVALID_PARAMETER},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A null start asks for a new handle; the last case begins with one that already has kC.
    EFI_HANDLE h = c.existing ? NewHandle(kC, &one) : nullptr;
    EFI_HANDLE before = h;
    EFI_STATUS status = c.install(&h);
    EXPECT_EQ(status, c.expected);
    // The caller's variable has to end as it began: still null for a new handle, still the same
    // handle for an existing one.
    EXPECT_EQ(h, before);
    EXPECT_TRUE(Holders(kA).empty());
    EXPECT_TRUE(Holders(kB).empty());
    if (c.existing) {
      // The clash on kC must neither replace the original interface nor take it away during the
      // clean-up.
      EXPECT_EQ(Get(h, kC), &one);
      ASSERT_EQ(bs->UninstallProtocolInterface(h, &kC, &one), EFI_SUCCESS);
    }
  }
  // Holders come in install order and the owner was added last, so it goes at the end. Comparing
  // the whole list shows that no rejected path stayed behind.
  pathHolders.push_back(owner);
  EXPECT_EQ(Holders(gEfiDevicePathProtocolGuid), pathHolders);

  EFI_HANDLE h = nullptr;
  ASSERT_EQ(bs->InstallMultipleProtocolInterfaces(&h, &kA, &one, &kB, &two, nullptr), EFI_SUCCESS);
  EXPECT_EQ(Get(h, kA), &one);
  EXPECT_EQ(Get(h, kB), &two);
}

TEST_F(HandlesTest, MultipleUninstallRollsBackOntoTheSameHandle) {
  EFI_HANDLE h = nullptr;
  ASSERT_EQ(bs->InstallMultipleProtocolInterfaces(&h, &kA, &one, &kB, &two, nullptr), EFI_SUCCESS);
  // Every protocol of the handle goes before the last pair fails: the handle must come back whole.
  EXPECT_EQ(bs->UninstallMultipleProtocolInterfaces(h, &kA, &one, &kB, &two, &kC, &three, nullptr),
            EFI_INVALID_PARAMETER);
  // The same handle value must be valid again; a new handle with the same protocols would break
  // callers that still hold the old one.
  EXPECT_TRUE(hosted::handles::IsHandle(h));
  EXPECT_EQ(Get(h, kA), &one);
  EXPECT_EQ(Get(h, kB), &two);

  // Without the kC pair the same list succeeds, and since it covers every protocol on the handle,
  // the handle goes too.
  EXPECT_EQ(bs->UninstallMultipleProtocolInterfaces(h, &kA, &one, &kB, &two, nullptr), EFI_SUCCESS);
  EXPECT_FALSE(hosted::handles::IsHandle(h));
}

// ---- open and close ----------------------------------------------------------------------------

TEST_F(HandlesTest, OpenAttributesMatrix) {
  // Each row opens the same interface twice for the same controller and gives the status of the
  // second open. BY_DRIVER and EXCLUSIVE conflict with one another, whereas GET, BY_HANDLE,
  // BY_CHILD and TEST do not get in the way. A repeat by the same agent with the same driver
  // attributes is EFI_ALREADY_STARTED, but with different ones it is EFI_ACCESS_DENIED.
  struct Case {
    UINT32 first;  // held by the first agent
    UINT32 second;
    bool sameAgent;
    EFI_STATUS expected;
  } cases[] = {
      {BY_DRIVER, BY_DRIVER, true, EFI_ALREADY_STARTED},
      {BY_DRIVER, BY_DRIVER, false, EFI_ACCESS_DENIED},
      {BY_DRIVER, BY_DRIVER | EXCLUSIVE, false, EFI_ACCESS_DENIED},  // the holder will not let go
      {BY_DRIVER, EXCLUSIVE, false, EFI_ACCESS_DENIED},
      {BY_DRIVER, GET, false, EFI_SUCCESS},
      {BY_DRIVER, BY_CHILD, false, EFI_SUCCESS},
      {BY_DRIVER | EXCLUSIVE, BY_DRIVER | EXCLUSIVE, true, EFI_ALREADY_STARTED},
      {BY_DRIVER | EXCLUSIVE, BY_DRIVER, false, EFI_ACCESS_DENIED},
      {BY_DRIVER | EXCLUSIVE, BY_DRIVER, true, EFI_ACCESS_DENIED},
      {EXCLUSIVE, EXCLUSIVE, false, EFI_ACCESS_DENIED},
      {EXCLUSIVE, BY_DRIVER, false, EFI_ACCESS_DENIED},
      {EXCLUSIVE, BY_HANDLE, false, EFI_SUCCESS},
      {GET, BY_DRIVER, false, EFI_SUCCESS},
      {GET, EXCLUSIVE, true, EFI_SUCCESS},
      {BY_CHILD, BY_DRIVER | EXCLUSIVE, false, EFI_SUCCESS},
      {TEST, BY_DRIVER, false, EFI_SUCCESS},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "first 0x" << std::hex << c.first << " second 0x" << c.second
                                      << (c.sameAgent ? " same agent" : " other agent"));
    // New handles for every row, so opens left over from earlier rows sit on other handles and
    // cannot affect this one.
    EFI_HANDLE device = NewHandle(kA, &one);
    EFI_HANDLE controller = NewHandle(kC, &three);
    // The agents carry kB and no driver binding, so there is no driver that could be stopped to
    // make way for an exclusive open. ADriverLetsGoForAnExclusiveOpen covers the case where there
    // is one.
    EFI_HANDLE agent1 = NewHandle(kB, &two);
    EFI_HANDLE agent2 = NewHandle(kB, &two);
    void* iface = nullptr;
    ASSERT_EQ(bs->OpenProtocol(device, &kA, &iface, agent1, controller, c.first), EFI_SUCCESS);
    // Cleared so that the final check sees what the second open wrote and not the result of the
    // first.
    iface = nullptr;
    EFI_HANDLE agent = c.sameAgent ? agent1 : agent2;
    EXPECT_EQ(bs->OpenProtocol(device, &kA, &iface, agent, controller, c.second), c.expected);
    // A driver that already holds the interface is still told where it is.
    bool returned = c.expected == EFI_SUCCESS || c.expected == EFI_ALREADY_STARTED;
    // On a denial the pointer must be null, so a caller that ignores the status does not go on
    // with a usable interface.
    EXPECT_EQ(iface, returned ? static_cast<void*>(&one) : nullptr);
  }
}

TEST_F(HandlesTest, OpenChecksItsArguments) {
  EFI_HANDLE device = NewHandle(kA, &one);
  EFI_HANDLE agent = NewHandle(kB, &two);
  EFI_HANDLE controller = NewHandle(kC, &three);
  // Each row states which arguments are given and what they lead to. The row with EXCLUSIVE that
  // succeeds stands last because its open stays in place; the other successful row is a TEST,
  // which leaves no open behind.
  struct Case {
    const char* name;
    const EFI_GUID* guid;
    // False passes no place for the interface at all, which is accepted for TEST and refused for
    // GET.
    bool interfacePointer;
    EFI_HANDLE agent;
    EFI_HANDLE controller;
    UINT32 attributes;
    EFI_STATUS expected;
  } cases[] = {
      {"test without an interface pointer", &kA, false, nullptr, nullptr, TEST, EFI_SUCCESS},
      {"test of a missing protocol", &kB, false, nullptr, nullptr, TEST, EFI_UNSUPPORTED},
      {"get without an interface pointer", &kA, false, agent, nullptr, GET, EFI_INVALID_PARAMETER},
      {"get of a missing protocol", &kB, true, agent, nullptr, GET, EFI_UNSUPPORTED},
      {"no GUID", nullptr, true, agent, nullptr, GET, EFI_INVALID_PARAMETER},
      {"by driver without agent", &kA, true, nullptr, controller, BY_DRIVER, EFI_INVALID_PARAMETER},
      {"by driver without controller", &kA, true, agent, nullptr, BY_DRIVER, EFI_INVALID_PARAMETER},
      {"exclusive without agent", &kA, true, nullptr, nullptr, EXCLUSIVE, EFI_INVALID_PARAMETER},
      {"child of itself", &kA, true, agent, device, BY_CHILD, EFI_INVALID_PARAMETER},
      {"no attributes", &kA, true, agent, nullptr, 0, EFI_INVALID_PARAMETER},
      {"get and test at once", &kA, true, agent, nullptr, GET | TEST, EFI_INVALID_PARAMETER},
      {"exclusive alone", &kA, true, agent, nullptr, EXCLUSIVE, EFI_SUCCESS},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Preset to a non-null value, so that the check below proves the failed open wrote null
    // itself.
    void* iface = reinterpret_cast<void*>(0x1);
    EXPECT_EQ(
        bs->OpenProtocol(device, c.guid, c.interfacePointer ? &iface : nullptr, c.agent, c.controller, c.attributes),
        c.expected);
    if (c.interfacePointer && c.expected != EFI_SUCCESS) { EXPECT_EQ(iface, nullptr); }
  }
}

TEST_F(HandlesTest, OpenInformationCountsOpensAndIsAPoolArray) {
  EFI_HANDLE device = NewHandle(kA, &one);
  EFI_HANDLE agent1 = NewHandle(kB, &two);
  EFI_HANDLE agent2 = NewHandle(kB, &two);
  EFI_HANDLE child = NewHandle(kC, &three);
  void* iface = nullptr;
  // Two identical opens by one agent are merged into a single entry whose count is 2.
  ASSERT_EQ(bs->OpenProtocol(device, &kA, &iface, agent1, nullptr, GET), EFI_SUCCESS);
  ASSERT_EQ(bs->OpenProtocol(device, &kA, &iface, agent1, nullptr, GET), EFI_SUCCESS);
  // The same agent opens twice more, but with different controllers and attributes, so these
  // remain separate entries.
  ASSERT_EQ(bs->OpenProtocol(device, &kA, &iface, agent2, device, BY_DRIVER), EFI_SUCCESS);
  ASSERT_EQ(bs->OpenProtocol(device, &kA, &iface, agent2, child, BY_CHILD), EFI_SUCCESS);
  ASSERT_EQ(bs->OpenProtocol(device, &kA, nullptr, agent1, nullptr, TEST), EFI_SUCCESS);  // leaves no entry

  // Counted just before the query. If the number is the same after the one FreePool, the result
  // was a single pool block and nothing else stayed allocated.
  size_t blocks = hosted::pool::LiveBlocks();
  EFI_OPEN_PROTOCOL_INFORMATION_ENTRY* entries = nullptr;
  UINTN count = 0;
  ASSERT_EQ(bs->OpenProtocolInformation(device, &kA, &entries, &count), EFI_SUCCESS);
  // Fatal on mismatch, because the loop below indexes both arrays with this count.
  ASSERT_EQ(count, 3u);
  // Entries are expected in the order of their first open: five opens give three rows, as the
  // repeat is merged and the test leaves none.
  struct Expected {
    EFI_HANDLE agent, controller;
    UINT32 attributes, openCount;
  } expected[] = {{agent1, nullptr, GET, 2}, {agent2, device, BY_DRIVER, 1}, {agent2, child, BY_CHILD, 1}};
  for (size_t i = 0; i < count; ++i) {
    EXPECT_EQ(entries[i].AgentHandle, expected[i].agent);
    EXPECT_EQ(entries[i].ControllerHandle, expected[i].controller);
    EXPECT_EQ(entries[i].Attributes, expected[i].attributes);
    EXPECT_EQ(entries[i].OpenCount, expected[i].openCount);
  }
  EXPECT_EQ(bs->FreePool(entries), EFI_SUCCESS);
  EXPECT_EQ(hosted::pool::LiveBlocks(), blocks);
  // The handle does not carry kB, which is reported as not found and not as a bad argument.
  EXPECT_EQ(bs->OpenProtocolInformation(device, &kB, &entries, &count), EFI_NOT_FOUND);

  // Closing drops every open of the agent on that controller.
  EXPECT_EQ(bs->CloseProtocol(device, &kA, agent1, nullptr), EFI_SUCCESS);
  // The first close removed the entry with a count of 2 in one go, so nothing is left for a second
  // close to match.
  EXPECT_EQ(bs->CloseProtocol(device, &kA, agent1, nullptr), EFI_NOT_FOUND);
  // A close is matched by agent and controller together: this removes the child entry of agent2
  // and leaves its BY_DRIVER entry on the device, the one entry counted next.
  EXPECT_EQ(bs->CloseProtocol(device, &kA, agent2, child), EFI_SUCCESS);
  ASSERT_EQ(bs->OpenProtocolInformation(device, &kA, &entries, &count), EFI_SUCCESS);
  EXPECT_EQ(count, 1u);
  EXPECT_EQ(entries[0].Attributes, BY_DRIVER);
  bs->FreePool(entries);
}

TEST_F(HandlesTest, UninstallIsRefusedWhileADriverHoldsTheInterface) {
  EFI_HANDLE device = NewHandle(kA, &one);
  EFI_HANDLE driver = NewHandle(kB, &two);
  EFI_HANDLE user = NewHandle(kB, &three);
  void* iface = nullptr;
  ASSERT_EQ(bs->OpenProtocol(device, &kA, &iface, user, nullptr, GET), EFI_SUCCESS);
  // A handle that is its own controller, as when a driver opens a protocol on the controller it
  // manages. This open blocks the uninstall; the GET open above does not.
  ASSERT_EQ(bs->OpenProtocol(device, &kA, &iface, driver, device, BY_DRIVER), EFI_SUCCESS);

  EXPECT_EQ(bs->UninstallProtocolInterface(device, &kA, &one), EFI_ACCESS_DENIED);
  EXPECT_EQ(bs->ReinstallProtocolInterface(device, &kA, &one, &three), EFI_ACCESS_DENIED);
  // After both refusals the interface has to be the old one still, and not the replacement offered
  // by the reinstall.
  EXPECT_EQ(Get(device, kA), &one);
  // Each refused attempt first tries to disconnect the holder. The driver handle has no binding
  // that could be stopped, so the attempt leaves the open in place but is logged.
  EXPECT_EQ(CountEvents("controller.disconnect", {HandleField(device)}), 2u);  // it was asked, twice

  // Only the driver's open is closed. The one made by the user handle is still there when the
  // uninstall succeeds.
  ASSERT_EQ(bs->CloseProtocol(device, &kA, driver, device), EFI_SUCCESS);
  // Plain opens do not hold an interface back.
  EXPECT_EQ(bs->UninstallProtocolInterface(device, &kA, &one), EFI_SUCCESS);
  EXPECT_FALSE(hosted::handles::IsHandle(device));
}

TEST_F(HandlesTest, ProtocolsPerHandleIsAPoolArray) {
  EFI_HANDLE h = nullptr;
  // kB goes in with a null interface, which must still be listed. The first null in the argument
  // list is that interface, and only a null in the place of a GUID ends the list.
  ASSERT_EQ(bs->InstallMultipleProtocolInterfaces(&h, &kA, &one, &kB, nullptr, &kC, &three, nullptr), EFI_SUCCESS);
  EFI_GUID** guids = nullptr;
  UINTN count = 0;
  ASSERT_EQ(bs->ProtocolsPerHandle(h, &guids, &count), EFI_SUCCESS);
  ASSERT_EQ(count, 3u);
  // The array holds pointers to GUIDs, compared here by value and in install order.
  EXPECT_EQ(*guids[0], kA);
  EXPECT_EQ(*guids[1], kB);
  EXPECT_EQ(*guids[2], kC);
  // Only the array is freed, not the GUIDs it points to.
  EXPECT_EQ(bs->FreePool(guids), EFI_SUCCESS);
  EXPECT_EQ(bs->ProtocolsPerHandle(h, nullptr, &count), EFI_INVALID_PARAMETER);
}

// ---- locating ----------------------------------------------------------------------------------

TEST_F(HandlesTest, LocateHandleSizeHandshake) {
  // h2 gets its kA later than h1, so two handles match and their order is known.
  EFI_HANDLE h1 = NewHandle(kA, &one);
  EFI_HANDLE h2 = NewHandle(kB, &two);
  ASSERT_EQ(bs->InstallProtocolInterface(&h2, &kA, EFI_NATIVE_INTERFACE, &three), EFI_SUCCESS);

  UINTN size = 0;
  // A size of zero with no buffer is the way to ask for the size: the call fails but writes the
  // number of bytes needed, 2 * sizeof(EFI_HANDLE).
  EXPECT_EQ(bs->LocateHandle(ByProtocol, &kA, nullptr, &size, nullptr), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(size, 2 * sizeof(EFI_HANDLE));
  EFI_HANDLE buffer[4] = {};
  // Room for one handle when two match. The call must not hand out a partial list: the size is
  // corrected to two handles and the buffer stays untouched.
  size = sizeof(EFI_HANDLE);
  EXPECT_EQ(bs->LocateHandle(ByProtocol, &kA, nullptr, &size, buffer), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(size, 2 * sizeof(EFI_HANDLE));
  EXPECT_EQ(buffer[0], nullptr);
  // The size is both input and output, so it is set again before each call that needs a known
  // value. Here it goes in as four handles and comes back as the two actually written.
  size = sizeof buffer;
  ASSERT_EQ(bs->LocateHandle(ByProtocol, &kA, nullptr, &size, buffer), EFI_SUCCESS);
  EXPECT_EQ(size, 2 * sizeof(EFI_HANDLE));
  EXPECT_EQ(buffer[0], h1);  // install order
  EXPECT_EQ(buffer[1], h2);

  size = sizeof buffer;
  EXPECT_EQ(bs->LocateHandle(ByProtocol, &kC, nullptr, &size, buffer), EFI_NOT_FOUND);
  size = sizeof buffer;
  EXPECT_EQ(bs->LocateHandle(ByProtocol, nullptr, nullptr, &size, buffer), EFI_INVALID_PARAMETER);
  size = sizeof buffer;
  // With a sufficient size, a null buffer is an error in the arguments and no longer a size query.
  EXPECT_EQ(bs->LocateHandle(ByProtocol, &kA, nullptr, &size, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(bs->LocateHandle(ByProtocol, &kA, nullptr, nullptr, buffer), EFI_INVALID_PARAMETER);
  size = sizeof buffer;
  // A value outside the search types must be refused, even though the other arguments are fine.
  EXPECT_EQ(bs->LocateHandle(static_cast<EFI_LOCATE_SEARCH_TYPE>(7), &kA, nullptr, &size, buffer),
            EFI_INVALID_PARAMETER);

  // Every handle, whatever it carries; the platform may have handles of its own.
  size = 0;
  ASSERT_EQ(bs->LocateHandle(AllHandles, nullptr, nullptr, &size, nullptr), EFI_BUFFER_TOO_SMALL);
  // The size came back in bytes, so it is divided to get the number of handles. Nothing is
  // installed between the two calls, so the list still fits.
  std::vector<EFI_HANDLE> all(size / sizeof(EFI_HANDLE));
  ASSERT_EQ(bs->LocateHandle(AllHandles, nullptr, nullptr, &size, all.data()), EFI_SUCCESS);
  // Two in total, so handles with different protocols are both found.
  EXPECT_EQ(std::count(all.begin(), all.end(), h1) + std::count(all.begin(), all.end(), h2), 2);

  // Preset to nonsense, so the checks show that a failed search writes a count of zero and a null
  // buffer.
  UINTN count = 7;
  EFI_HANDLE* found = reinterpret_cast<EFI_HANDLE*>(0x1);
  EXPECT_EQ(bs->LocateHandleBuffer(ByProtocol, &kC, nullptr, &count, &found), EFI_NOT_FOUND);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(found, nullptr);
  EXPECT_EQ(bs->LocateHandleBuffer(ByProtocol, &kA, nullptr, nullptr, &found), EFI_INVALID_PARAMETER);
}

// First means the oldest install of the protocol, not the oldest handle. The handle named later is
// created first but gets kA second, so the answer must be &one and not &three.
TEST_F(HandlesTest, LocateProtocolFindsTheFirstInstalled) {
  void* iface = nullptr;
  EXPECT_EQ(bs->LocateProtocol(&kA, nullptr, &iface), EFI_NOT_FOUND);
  EFI_HANDLE later = NewHandle(kB, &two);
  NewHandle(kA, &one);
  ASSERT_EQ(bs->InstallProtocolInterface(&later, &kA, EFI_NATIVE_INTERFACE, &three), EFI_SUCCESS);
  ASSERT_EQ(bs->LocateProtocol(&kA, nullptr, &iface), EFI_SUCCESS);
  EXPECT_EQ(iface, &one);
  EXPECT_EQ(bs->LocateProtocol(&kA, nullptr, nullptr), EFI_INVALID_PARAMETER);
}

// Among the handles that carry the requested protocol, the one whose device path is the longest
// leading part of the given path wins. On success the caller's pointer is moved past the matched
// nodes, so it points at the remainder.
TEST_F(HandlesTest, LocateDevicePathTakesTheLongestWholeNodePrefix) {
  TestPath root = MakePath({1});
  TestPath bridge = MakePath({1, 2});
  TestPath elsewhere = MakePath({3});
  TestPath deeper = MakePath({1, 2, 4});  // has no kA
  EFI_HANDLE hRoot = nullptr, hBridge = nullptr, hElsewhere = nullptr, hDeeper = nullptr;
  ASSERT_EQ(bs->InstallMultipleProtocolInterfaces(&hRoot, &gEfiDevicePathProtocolGuid, &root, &kA, &one, nullptr),
            EFI_SUCCESS);
  ASSERT_EQ(bs->InstallMultipleProtocolInterfaces(&hBridge, &gEfiDevicePathProtocolGuid, &bridge, &kA, &two, nullptr),
            EFI_SUCCESS);
  ASSERT_EQ(
      bs->InstallMultipleProtocolInterfaces(&hElsewhere, &gEfiDevicePathProtocolGuid, &elsewhere, &kA, &three, nullptr),
      EFI_SUCCESS);
  ASSERT_EQ(bs->InstallMultipleProtocolInterfaces(&hDeeper, &gEfiDevicePathProtocolGuid, &deeper, nullptr),
            EFI_SUCCESS);

  // The same first node bytes, but a longer node: not a prefix node by node.
  TestPath longNode = MakePath({1, 9});
  // The first node now claims the length of two and swallows the second, so walking on still lands
  // on the end node. Its leading bytes equal the root's node, so a comparison that ignored the
  // length field would match it wrongly.
  SetDevicePathNodeLength(&longNode.pci[0].Header, 2 * sizeof(PCI_DEVICE_PATH));

  // For {1, 2, 5} the bridge at {1, 2} matches two nodes and leaves one; the root at {1} also fits
  // but is shorter. For {1, 2, 4} the handle with that exact path is passed over when kA is
  // wanted, and chosen when any device path will do.
  struct Case {
    const char* name;
    // Held by value, so the pointer moved by the call stays within this case's own copy.
    TestPath path;
    const EFI_GUID* guid;
    EFI_HANDLE expected;
    size_t remainingNodes;  // PCI nodes left after the match
  } cases[] = {
      {"below the bridge", MakePath({1, 2, 5}), &kA, hBridge, 1},
      {"the bridge itself", MakePath({1, 2}), &kA, hBridge, 0},
      {"below the root only", MakePath({1, 7}), &kA, hRoot, 1},
      {"deeper handle lacks the protocol", MakePath({1, 2, 4}), &kA, hBridge, 1},
      {"any device path", MakePath({1, 2, 4}), &gEfiDevicePathProtocolGuid, hDeeper, 0},
      {"no common node", MakePath({6}), &kA, nullptr, 0},
      {"node lengths differ", longNode, &kA, nullptr, 0},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    EFI_DEVICE_PATH_PROTOCOL* path = &c.path.pci[0].Header;
    EFI_HANDLE device = nullptr;
    EFI_STATUS status = bs->LocateDevicePath(c.guid, &path, &device);
    if (c.expected == nullptr) {
      EXPECT_EQ(status, EFI_NOT_FOUND);
      // When nothing matches, the caller's pointer must stay at the start of the path.
      EXPECT_EQ(path, &c.path.pci[0].Header);
      continue;
    }
    ASSERT_EQ(status, EFI_SUCCESS);
    EXPECT_EQ(device, c.expected);
    // Count what is left up to the end node.
    const uint8_t* at = reinterpret_cast<const uint8_t*>(path);
    size_t nodes = 0;
    while (at[0] != END_DEVICE_PATH_TYPE) {
      // Bytes 2 and 3 of a node hold its length, low byte first, so adding it moves to the next
      // node.
      at += at[2] | (at[3] << 8);
      ++nodes;
    }
    EXPECT_EQ(nodes, c.remainingNodes);
  }
  EFI_DEVICE_PATH_PROTOCOL* none = nullptr;
  EFI_HANDLE device = nullptr;
  // The pointer to the path is valid, but the path it refers to is null, which is refused as well.
  EXPECT_EQ(bs->LocateDevicePath(&kA, &none, &device), EFI_INVALID_PARAMETER);
}

// ---- notifications -----------------------------------------------------------------------------

struct Listener {
  EFI_BOOT_SERVICES* bs = nullptr;
  // Filled in by RegisterProtocolNotify and needed as the key for every later query of the queue.
  void* registration = nullptr;
  const EFI_GUID* alsoExpect = nullptr;  // a protocol the new handle should carry as well
  bool drain = false;                    // look the new handles up from inside the notify
  bool react = false;                    // install a protocol of its own from inside the notify
  // Counts runs of the notify function, whether or not it looks at the queue.
  int calls = 0;
  std::vector<EFI_HANDLE> seen;
  // Runs parallel to seen, one flag per handle, but only when alsoExpect is set.
  std::vector<bool> alsoThere;
};

// The notify function of the tests' event. It counts each run, then may install something itself,
// then may empty the registration's queue, according to flags a test sets before the install it
// wants to observe.
VOID EFIAPI OnInstall(EFI_EVENT, VOID* context) {
  auto* l = static_cast<Listener*>(context);
  ++l->calls;
  if (l->react) {
    // Static, because the installed interface pointer outlives this call.
    static int answer = 42;
    EFI_HANDLE h = nullptr;
    // Goes onto a new handle under kC. The test that uses this listens for kSignal, so the install
    // does not trigger this function again.
    l->bs->InstallProtocolInterface(&h, &kC, EFI_NATIVE_INTERFACE, &answer);
  }
  if (!l->drain) return;
  // Each successful query takes one handle off the queue, so the loop ends at the first failure,
  // once the queue is empty.
  for (;;) {
    EFI_HANDLE h = nullptr;
    // Set again on every round because the call writes the size back.
    UINTN size = sizeof h;
    if (l->bs->LocateHandle(ByRegisterNotify, nullptr, l->registration, &size, &h) != EFI_SUCCESS) break;
    l->seen.push_back(h);
    if (l->alsoExpect) {
      void* iface = nullptr;
      // Checks at the moment of notification whether the second protocol is there already; looking
      // after the install had returned would prove nothing about the order.
      l->alsoThere.push_back(l->bs->HandleProtocol(h, l->alsoExpect, &iface) == EFI_SUCCESS);
    }
  }
}

class NotifyTest : public HandlesTest {
 protected:
  void Listen(const EFI_GUID& guid, EFI_TPL tpl = TPL_CALLBACK) {
    listener.bs = bs;
    // The context is the fixture's own listener, which lives as long as the test. The event must
    // exist before the registration, which ties it to the GUID.
    ASSERT_EQ(bs->CreateEvent(EVT_NOTIFY_SIGNAL, tpl, OnInstall, &listener, &event), EFI_SUCCESS);
    ASSERT_EQ(bs->RegisterProtocolNotify(&guid, event, &listener.registration), EFI_SUCCESS);
  }

  // Takes the next handle off the registration's queue, so each call changes what the following
  // one sees. Null stands for an empty queue and for any other failure.
  EFI_HANDLE NextRegistered() {
    EFI_HANDLE h = nullptr;
    UINTN size = sizeof h;
    EFI_STATUS status = bs->LocateHandle(ByRegisterNotify, nullptr, listener.registration, &size, &h);
    return status == EFI_SUCCESS ? h : nullptr;
  }

  Listener listener;
  EFI_EVENT event = nullptr;
};

TEST_F(NotifyTest, FiresForInstallsAfterTheRegistrationOnly) {
  // Carries kA before anybody listens, so it must neither raise a call nor appear in the queue.
  EFI_HANDLE before = NewHandle(kA, &one);
  Listen(kA);
  EXPECT_EQ(listener.calls, 0);
  EXPECT_EQ(NextRegistered(), nullptr);

  EFI_HANDLE h2 = NewHandle(kA, &two);
  EFI_HANDLE h3 = NewHandle(kB, &three);
  // h3 was created with kB, which does not count; adding kA to the existing handle does. Together
  // with h2 that makes two calls.
  ASSERT_EQ(bs->InstallProtocolInterface(&h3, &kA, EFI_NATIVE_INTERFACE, &three), EFI_SUCCESS);
  NewHandle(kB, &one);  // another protocol: no notification
  // The count is right as soon as the installs have returned, because the test runs below the
  // listener's level and the notify runs within the install.
  EXPECT_EQ(listener.calls, 2);

  // One handle per call, in install order, then nothing.
  EXPECT_EQ(NextRegistered(), h2);
  EXPECT_EQ(NextRegistered(), h3);
  EXPECT_EQ(NextRegistered(), nullptr);
  (void)before;
}

TEST_F(NotifyTest, QueueHandshakeKeepsTheHandleUntilItIsTaken) {
  Listen(kA);
  EFI_HANDLE h = NewHandle(kA, &one);
  UINTN size = 0;
  // Asking for the size must not use up the entry, otherwise the handle would be lost to a caller
  // that follows the usual two-step pattern.
  EXPECT_EQ(bs->LocateHandle(ByRegisterNotify, nullptr, listener.registration, &size, nullptr), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(size, sizeof(EFI_HANDLE));
  int notARegistration = 0;
  size = sizeof(EFI_HANDLE);
  EFI_HANDLE found = nullptr;
  // A pointer that did not come from RegisterProtocolNotify is refused and takes nothing from the
  // real queue, as the next line shows.
  EXPECT_EQ(bs->LocateHandle(ByRegisterNotify, nullptr, &notARegistration, &size, &found), EFI_INVALID_PARAMETER);
  EXPECT_EQ(NextRegistered(), h);
  EXPECT_EQ(NextRegistered(), nullptr);
}

// With a registration, LocateProtocol takes entries off the queue as LocateHandle does, but
// returns the interface. Two installs give &one, then &two, then not found; without a registration
// the first would come back each time.
TEST_F(NotifyTest, LocateProtocolWithARegistrationWalksTheNewInterfaces) {
  Listen(kA);
  NewHandle(kA, &one);
  NewHandle(kA, &two);
  void* iface = nullptr;
  ASSERT_EQ(bs->LocateProtocol(&kA, listener.registration, &iface), EFI_SUCCESS);
  EXPECT_EQ(iface, &one);
  ASSERT_EQ(bs->LocateProtocol(&kA, listener.registration, &iface), EFI_SUCCESS);
  EXPECT_EQ(iface, &two);
  EXPECT_EQ(bs->LocateProtocol(&kA, listener.registration, &iface), EFI_NOT_FOUND);
}

// The handle lives only between the two calls, yet the listener finds it, since its notify runs
// before the install returns. The recorded value is compared afterwards, when the handle itself no
// longer exists.
TEST_F(NotifyTest, ASignalReachesTheListenerWhileTheHandleExists) {
  listener.drain = true;
  Listen(kSignal);
  EFI_HANDLE h = NewHandle(kSignal, nullptr);
  ASSERT_EQ(bs->UninstallProtocolInterface(h, &kSignal, nullptr), EFI_SUCCESS);
  EXPECT_EQ(listener.calls, 1);
  EXPECT_EQ(listener.seen, std::vector<EFI_HANDLE>{h});
  EXPECT_EQ(CountEvents("signal", {GuidField(kSignal)}), 1u);
  listener.drain = false;
  // The listener took the only entry and the handle is gone, so nothing must be left in the queue.
  EXPECT_EQ(NextRegistered(), nullptr);
}

// The listener's own install of kC falls between the two halves of the signal in time, but it is
// nested in the first one. It must not count as a change in between, unlike the separate install
// in the signal test above, which does suppress the signal.
TEST_F(NotifyTest, WhatAListenerDoesDuringTheInstallDoesNotHideTheSignal) {
  listener.react = true;
  Listen(kSignal);
  for (bool multiple : {false, true}) {
    SCOPED_TRACE(multiple ? "multiple" : "single");
    hosted::EventLog::Clear();
    EFI_HANDLE h = nullptr;
    if (multiple) {
      // The first null is the interface of kSignal, the second ends the list. The uninstall below
      // has the same shape.
      ASSERT_EQ(bs->InstallMultipleProtocolInterfaces(&h, &kSignal, nullptr, nullptr), EFI_SUCCESS);
      ASSERT_EQ(bs->UninstallMultipleProtocolInterfaces(h, &kSignal, nullptr, nullptr), EFI_SUCCESS);
    } else {
      h = NewHandle(kSignal, nullptr);
      ASSERT_EQ(bs->UninstallProtocolInterface(h, &kSignal, nullptr), EFI_SUCCESS);
    }
    // Proves that the listener really ran and installed its protocol in this round; without it the
    // signal check would say nothing about nested installs.
    EXPECT_EQ(CountEvents("protocol.install", {GuidField(kC)}), 1u);
    EXPECT_EQ(CountEvents("signal", {GuidField(kSignal)}), 1u);
  }
}

// At TPL_NOTIFY a TPL_CALLBACK notify has to wait. Install and uninstall are both over before the
// listener gets its turn, so it learns that something happened but finds no handle.
TEST_F(NotifyTest, ACallerAboveTheListenerLevelDefersItPastTheSignal) {
  EFI_TPL old = bs->RaiseTPL(TPL_NOTIFY);
  listener.drain = true;
  Listen(kSignal);
  EFI_HANDLE h = NewHandle(kSignal, nullptr);
  ASSERT_EQ(bs->UninstallProtocolInterface(h, &kSignal, nullptr), EFI_SUCCESS);
  EXPECT_EQ(listener.calls, 0);
  // Lowering the level lets the pending notify run before this call returns, so the count can be
  // checked straight away.
  bs->RestoreTPL(old);
  EXPECT_EQ(listener.calls, 1);
  // The queue entry went with the handle, so a late listener is not given a handle that no longer
  // exists.
  EXPECT_TRUE(listener.seen.empty());
}

// kA stands before kB in the list. If the notify ran as soon as kA was in, its lookup of kB would
// fail and alsoThere would hold false.
TEST_F(NotifyTest, MultipleInstallNotifiesOnceTheWholeSetIsInPlace) {
  listener.drain = true;
  listener.alsoExpect = &kB;
  Listen(kA);
  EFI_HANDLE h = nullptr;
  ASSERT_EQ(bs->InstallMultipleProtocolInterfaces(&h, &kA, &one, &kB, &two, nullptr), EFI_SUCCESS);
  EXPECT_EQ(listener.seen, std::vector<EFI_HANDLE>{h});
  EXPECT_EQ(listener.alsoThere, std::vector<bool>{true});
}

// The registration comes after the first install, so the single call and the queued handle can
// only come from the reinstall, which keeps the same handle.
TEST_F(NotifyTest, ReinstallNotifiesAgain) {
  EFI_HANDLE h = NewHandle(kA, &one);
  Listen(kA);
  ASSERT_EQ(bs->ReinstallProtocolInterface(h, &kA, &one, &two), EFI_SUCCESS);
  EXPECT_EQ(listener.calls, 1);
  EXPECT_EQ(NextRegistered(), h);
}

// Forgetting an event removes its registrations. Later installs no longer reach it, and its
// registration key is refused as a bad argument instead of giving an empty queue.
TEST_F(NotifyTest, AForgottenEventIsNoLongerNotified) {
  Listen(kA);
  hosted::handles::ForgetEvent(event);
  NewHandle(kA, &one);
  EXPECT_EQ(listener.calls, 0);
  UINTN size = sizeof(EFI_HANDLE);
  EFI_HANDLE h = nullptr;
  EXPECT_EQ(bs->LocateHandle(ByRegisterNotify, nullptr, listener.registration, &size, &h), EFI_INVALID_PARAMETER);
}

TEST_F(NotifyTest, RegistrationNeedsAllItsArguments) {
  void* registration = nullptr;
  EFI_EVENT e = nullptr;
  // A real event, so that each of the three calls fails only because of the one argument it leaves
  // out.
  ASSERT_EQ(bs->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, OnInstall, &listener, &e), EFI_SUCCESS);
  EXPECT_EQ(bs->RegisterProtocolNotify(nullptr, e, &registration), EFI_INVALID_PARAMETER);
  EXPECT_EQ(bs->RegisterProtocolNotify(&kA, nullptr, &registration), EFI_INVALID_PARAMETER);
  EXPECT_EQ(bs->RegisterProtocolNotify(&kA, e, nullptr), EFI_INVALID_PARAMETER);
}

// ---- the driver model --------------------------------------------------------------------------

constexpr EFI_GUID kBusIo = {0x4C2E9A71, 0x0D5B, 0x4F83, {0x96, 0x1E, 0xA7, 0x3C, 0x58, 0x02, 0xEB, 0x4D}};
// Carried by the children the bus driver makes, and managed by the device driver in the recursive
// tests.
constexpr EFI_GUID kChildIo = {0x93B0F6D4, 0x7E21, 0x4A5C, {0x8F, 0x47, 0x1C, 0xD9, 0x60, 0x3A, 0xB5, 0x2E}};

// What a test driver was asked to do.
struct Call {
  std::string driver;
  std::string what;  // "start" or "stop"
  EFI_HANDLE controller = nullptr;
  // The child count given to Stop. Zero marks a start, or a stop of the controller itself.
  UINTN children = 0;
};

struct TestDriver;

// Lets a callback that receives only the binding find its driver. Owner casts the address back, so
// the binding has to stay the first member.
struct OwnedBinding {
  EFI_DRIVER_BINDING_PROTOCOL binding;  // first: the driver's This
  TestDriver* owner;
};

// What the bus driver keeps for one child. The path and io are themselves the installed
// interfaces, so the record must not move while the child exists; a null handle means there is no
// child.
struct ChildRec {
  TestPath path;
  EFI_HANDLE handle = nullptr;
  int io = 0;
};

// A binding driver as the board's drivers are written. With `manages` it opens that protocol
// BY_DRIVER (a device driver); with `makesChildren` it also makes one child per PCI node below
// the controller's path {1}, each with its own path and kChildIo, opening `manages`
// BY_CHILD_CONTROLLER for it (a bus driver). Without `manages` it opens nothing and starts on
// anything (the order tests).
struct TestDriver {
  // Its address is installed in the database and the owner pointer refers back to the enclosing
  // driver, so a driver must not be copied or moved once it is set up.
  OwnedBinding b{};
  const char* name = "";
  EFI_BOOT_SERVICES* bs = nullptr;
  // Shared by all drivers of a test, which is what makes the order of calls between drivers
  // visible.
  std::vector<Call>* journal = nullptr;
  const EFI_GUID* manages = nullptr;
  bool makesChildren = false;
  bool refuse = false;                                   // Supported: EFI_UNSUPPORTED
  bool failStart = false;                                // Start: EFI_DEVICE_ERROR
  bool refuseStop = false;                               // Stop: EFI_DEVICE_ERROR
  std::vector<EFI_DEVICE_PATH_PROTOCOL*> remainingSeen;  // by Start
  // The index is also the PCI device number of the child's last path node.
  ChildRec children[2];

  EFI_HANDLE Handle() const { return b.binding.DriverBindingHandle; }
};

TestDriver* Owner(EFI_DRIVER_BINDING_PROTOCOL* This) { return reinterpret_cast<OwnedBinding*>(This)->owner; }

bool IsEnd(const EFI_DEVICE_PATH_PROTOCOL* path) { return path->Type == END_DEVICE_PATH_TYPE; }

// The child a remaining path names: a PCI node of device 0 or 1; -1 for anything else.
int ChildIndex(const EFI_DEVICE_PATH_PROTOCOL* path) {
  if (path->Type != HARDWARE_DEVICE_PATH || path->SubType != HW_PCI_DP) return -1;
  PCI_DEVICE_PATH node;
  // Copied into a local node, so the device number is read without assuming anything about the
  // alignment of the caller's path.
  std::memcpy(&node, path, sizeof node);
  // Device 1 gives index 1; device 7 gives -1, which Supported turns into a refusal.
  return node.Device < 2 ? node.Device : -1;
}

// Tries out the BY_DRIVER open that Start will need. It fails when another driver holds the
// interface or when this one already does, so a second connect does not start a running driver
// again.
EFI_STATUS EFIAPI DriverSupported(EFI_DRIVER_BINDING_PROTOCOL* This, EFI_HANDLE controller,
                                  EFI_DEVICE_PATH_PROTOCOL* remaining) {
  TestDriver* d = Owner(This);
  if (d->refuse) return EFI_UNSUPPORTED;
  // A null path means all children and an end node means none, so both are acceptable. Only a node
  // naming a child this bus cannot make is refused.
  if (d->makesChildren && remaining && !IsEnd(remaining) && ChildIndex(remaining) < 0) return EFI_UNSUPPORTED;
  if (d->manages == nullptr) return EFI_SUCCESS;
  void* iface = nullptr;
  EFI_STATUS status = d->bs->OpenProtocol(controller, d->manages, &iface, This->DriverBindingHandle, controller,
                                          EFI_OPEN_PROTOCOL_BY_DRIVER);
  if (EFI_ERROR(status)) return status;
  // Supported must leave no trace; the open is made again by Start, which keeps it.
  d->bs->CloseProtocol(controller, d->manages, This->DriverBindingHandle, controller);
  return EFI_SUCCESS;
}

// Opens the managed protocol and, for a bus driver, creates the selected children. The call and
// the remaining path are recorded before anything can fail, so the journal also shows starts that
// end in an error.
EFI_STATUS EFIAPI DriverStart(EFI_DRIVER_BINDING_PROTOCOL* This, EFI_HANDLE controller,
                              EFI_DEVICE_PATH_PROTOCOL* remaining) {
  TestDriver* d = Owner(This);
  d->journal->push_back(Call{d->name, "start", controller, 0});
  d->remainingSeen.push_back(remaining);
  if (d->failStart) return EFI_DEVICE_ERROR;
  if (d->manages == nullptr) return EFI_SUCCESS;
  void* iface = nullptr;
  // This open stays after Start returns. It is what marks the controller as managed and what Stop
  // has to close.
  EFI_STATUS status = d->bs->OpenProtocol(controller, d->manages, &iface, This->DriverBindingHandle, controller,
                                          EFI_OPEN_PROTOCOL_BY_DRIVER);
  if (EFI_ERROR(status)) return status;
  if (!d->makesChildren) return EFI_SUCCESS;
  for (int n = 0; n < 2; ++n) {
    // No remaining path makes both children, an end node makes neither, and a node with device 1
    // skips n = 0 and makes only n = 1.
    if (remaining != nullptr && (IsEnd(remaining) || ChildIndex(remaining) != n)) continue;
    ChildRec& c = d->children[n];
    // Extends the controller's path {1} by the child's own node, giving {1, 0} and {1, 1}, so the
    // two children never clash.
    c.path = MakePath({1, static_cast<UINT8>(n)});
    // Null again, so that the install creates a new handle.
    c.handle = nullptr;
    status = d->bs->InstallMultipleProtocolInterfaces(&c.handle, &gEfiDevicePathProtocolGuid, &c.path, &kChildIo, &c.io,
                                                      nullptr);
    if (EFI_ERROR(status)) return status;
    // Records the child as opened from this controller. That entry is how a recursive connect and
    // a disconnect find the children.
    status = d->bs->OpenProtocol(controller, d->manages, &iface, This->DriverBindingHandle, c.handle,
                                 EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER);
    if (EFI_ERROR(status)) return status;
  }
  return EFI_SUCCESS;
}

// Works in two modes. A count of zero releases the controller by closing the BY_DRIVER open;
// otherwise only the listed children are taken down and the controller stays managed. The call is
// journaled before a scripted refusal.
EFI_STATUS EFIAPI DriverStop(EFI_DRIVER_BINDING_PROTOCOL* This, EFI_HANDLE controller, UINTN count,
                             EFI_HANDLE* children) {
  TestDriver* d = Owner(This);
  d->journal->push_back(Call{d->name, "stop", controller, count});
  if (d->refuseStop) return EFI_DEVICE_ERROR;
  if (count == 0) {
    if (d->manages) d->bs->CloseProtocol(controller, d->manages, This->DriverBindingHandle, controller);
    return EFI_SUCCESS;
  }
  EFI_STATUS result = EFI_SUCCESS;
  for (UINTN i = 0; i < count; ++i) {
    for (ChildRec& c : d->children) {
      // Skips records without a child and children that were not listed.
      if (c.handle == nullptr || c.handle != children[i]) continue;
      // The link to the child is dropped before its protocols go. If the uninstall is refused, the
      // same open is made again below, so the child stays attached to the controller.
      d->bs->CloseProtocol(controller, d->manages, This->DriverBindingHandle, c.handle);
      // Uninstalling may in turn stop a driver on the child, so it can fail when that driver will
      // not let go.
      if (EFI_ERROR(d->bs->UninstallMultipleProtocolInterfaces(c.handle, &gEfiDevicePathProtocolGuid, &c.path,
                                                               &kChildIo, &c.io, nullptr))) {
        void* iface = nullptr;
        d->bs->OpenProtocol(controller, d->manages, &iface, This->DriverBindingHandle, c.handle,
                            EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER);
        // One failure marks the whole stop as failed, but the remaining children are still tried.
        result = EFI_DEVICE_ERROR;
        continue;
      }
      // Only after a successful uninstall; a child that stayed keeps its handle, so a later stop
      // finds it.
      c.handle = nullptr;
    }
  }
  return result;
}

// GetDriver of the platform and bus overrides over a fixed list.
EFI_STATUS NextOf(const std::vector<EFI_HANDLE>& list, EFI_HANDLE* driver) {
  // The caller walks the list by passing back the previous answer. For {C, A}, null gives C, C
  // gives A and A gives EFI_NOT_FOUND, which ends the walk.
  if (*driver == nullptr) {
    if (list.empty()) return EFI_NOT_FOUND;
    *driver = list.front();
    return EFI_SUCCESS;
  }
  auto at = std::find(list.begin(), list.end(), *driver);
  // A handle that is not in the list has no successor, so this is a wrong argument and not the end
  // of the walk.
  if (at == list.end()) return EFI_INVALID_PARAMETER;
  if (++at == list.end()) return EFI_NOT_FOUND;
  *driver = *at;
  return EFI_SUCCESS;
}

// The protocol must stay the first member, because PlatformGetDriver casts its address back to
// reach the list. The bus and family structs below depend on the same layout.
struct PlatformOverride {
  EFI_PLATFORM_DRIVER_OVERRIDE_PROTOCOL protocol;
  std::vector<EFI_HANDLE> list;
};
// Gives the same list for every controller; the controller handle is ignored.
EFI_STATUS EFIAPI PlatformGetDriver(EFI_PLATFORM_DRIVER_OVERRIDE_PROTOCOL* This, EFI_HANDLE, EFI_HANDLE* driver) {
  return NextOf(reinterpret_cast<PlatformOverride*>(This)->list, driver);
}

struct BusOverride {
  EFI_BUS_SPECIFIC_DRIVER_OVERRIDE_PROTOCOL protocol;
  std::vector<EFI_HANDLE> list;
};
EFI_STATUS EFIAPI BusGetDriver(EFI_BUS_SPECIFIC_DRIVER_OVERRIDE_PROTOCOL* This, EFI_HANDLE* driver) {
  return NextOf(reinterpret_cast<BusOverride*>(This)->list, driver);
}

// Carries only the number by which the family override ranks its driver, independent of the
// Version in the driver's binding.
struct FamilyOverride {
  EFI_DRIVER_FAMILY_OVERRIDE_PROTOCOL protocol;
  UINT32 version;
};
UINT32 EFIAPI FamilyGetVersion(EFI_DRIVER_FAMILY_OVERRIDE_PROTOCOL* This) {
  return reinterpret_cast<FamilyOverride*>(This)->version;
}

// Fixture for connect and disconnect. Drivers are added first, then a test makes a controller,
// connects it and reads the shared journal, the open-protocol entries and the child records to see
// who ran on what and in which order.
class DriverModelTest : public HandlesTest {
 protected:
  // Installs a binding on a handle of its own and returns the driver, so that a test can script
  // refusals or failures later. Without manages the driver accepts any controller and opens
  // nothing.
  TestDriver& AddDriver(const char* name, UINT32 version, const EFI_GUID* manages = nullptr,
                        EFI_HANDLE image = nullptr) {
    // The driver is built in place, and the pointers set below refer to that place.
    TestDriver& d = drivers.emplace_back();
    d.b.owner = &d;
    d.b.binding.Supported = DriverSupported;
    d.b.binding.Start = DriverStart;
    d.b.binding.Stop = DriverStop;
    d.b.binding.Version = version;
    d.name = name;
    d.bs = bs;
    d.journal = &journal;
    d.manages = manages;
    EFI_HANDLE h = nullptr;
    EXPECT_EQ(bs->InstallProtocolInterface(&h, &gEfiDriverBindingProtocolGuid, EFI_NATIVE_INTERFACE, &d.b.binding),
              EFI_SUCCESS);
    // The handle is known only once the install has created it, so the binding is completed
    // afterwards and before any connect uses it.
    d.b.binding.DriverBindingHandle = h;
    // Several bindings can share one image handle; by default each driver counts as its own image.
    d.b.binding.ImageHandle = image ? image : h;
    return d;
  }

  // The bus driver and the device driver on its children.
  void AddBusAndDevice() {
    // The bus driver manages the controller's protocol and puts kChildIo on the children, which is
    // just what the device driver waits for. So the second can start only after the first.
    bus = &AddDriver("bus", 0x10, &kBusIo);
    bus->makesChildren = true;
    device = &AddDriver("device", 0x10, &kChildIo);
  }

  // A controller with the path {1} and kBusIo.
  EFI_HANDLE BusController() {
    // Uses the fixture's single path, and two handles may not carry equal paths. The previous
    // controller has to lose its path before this is called again.
    EFI_HANDLE h = nullptr;
    EXPECT_EQ(bs->InstallMultipleProtocolInterfaces(&h, &gEfiDevicePathProtocolGuid, &controllerPath, &kBusIo, &busIo,
                                                    nullptr),
              EFI_SUCCESS);
    return h;
  }

  // The drivers asked to do `what` (on `controller`, when given), in order.
  std::string Asked(const std::string& what, EFI_HANDLE controller = nullptr) {
    // Each name is followed by a space, the last one too, so expected strings look like "bus
    // device device ". No calls give an empty string.
    std::string names;
    for (const Call& c : journal)
      if (c.what == what && (controller == nullptr || c.controller == controller)) names += c.driver + " ";
    return names;
  }

  // The Stop calls of a driver, as child counts.
  std::vector<UINTN> Stops(const TestDriver& d, EFI_HANDLE controller) {
    // One number per Stop call, in order: {1, 0} means one child was stopped and then the
    // controller itself.
    std::vector<UINTN> counts;
    for (const Call& c : journal)
      if (c.what == "stop" && c.driver == d.name && c.controller == controller) counts.push_back(c.children);
    return counts;
  }

  // Tells whether the agent holds the protocol as a driver. It tests the bit, so an open that is
  // also EXCLUSIVE counts. A handle that is gone or lacks the protocol gives false.
  bool HoldsByDriver(EFI_HANDLE handle, const EFI_GUID& guid, EFI_HANDLE agent) {
    EFI_OPEN_PROTOCOL_INFORMATION_ENTRY* entries = nullptr;
    UINTN count = 0;
    if (bs->OpenProtocolInformation(handle, &guid, &entries, &count) != EFI_SUCCESS) return false;
    bool held = false;
    for (UINTN i = 0; i < count; ++i)
      held = held || (entries[i].AgentHandle == agent && (entries[i].Attributes & BY_DRIVER));
    bs->FreePool(entries);
    return held;
  }

  // Needs AddBusAndDevice first, as it reads the bus driver's records. Children come in record
  // order, child 0 before child 1.
  std::vector<EFI_HANDLE> LiveChildren() {
    std::vector<EFI_HANDLE> live;
    for (const ChildRec& c : bus->children)
      if (c.handle != nullptr && hosted::handles::IsHandle(c.handle)) live.push_back(c.handle);
    return live;
  }

  // A deque, since appending leaves existing elements where they are. The installed bindings, the
  // owner pointers and the references tests hold would all go stale in a vector that grows.
  std::deque<TestDriver> drivers;
  std::vector<Call> journal;
  TestDriver* bus = nullptr;
  TestDriver* device = nullptr;
  TestPath controllerPath = MakePath({1});
  int busIo = 0;
};

TEST_F(DriverModelTest, WithoutDriversAConnectFindsNone) {
  EFI_HANDLE controller = NewHandle(kA, &one);
  TestPath end = MakePath({});
  EXPECT_EQ(bs->ConnectController(controller, nullptr, nullptr, TRUE), EFI_NOT_FOUND);
  // A remaining path of only an end node does not help in a connect that is not recursive: without
  // a driver it is still not found.
  EXPECT_EQ(bs->ConnectController(controller, nullptr, &end.pci[0].Header, FALSE), EFI_NOT_FOUND);
  // The logged status is EFI_NOT_FOUND, code 14 (0xE) with the top bit set as the error mark. Both
  // failed connects must be logged.
  EXPECT_EQ(CountEvents("controller.connect", {HandleField(controller) + ",", "\"status\": \"0x800000000000000E\""}),
            2u);
  // Having nothing to stop counts as success, and the request is logged all the same.
  EXPECT_EQ(bs->DisconnectController(controller, nullptr, nullptr), EFI_SUCCESS);
  EXPECT_EQ(CountEvents("controller.disconnect", {HandleField(controller) + ","}), 1u);
  // A handle that is no driver cannot be disconnected.
  EXPECT_EQ(bs->DisconnectController(controller, controller, nullptr), EFI_INVALID_PARAMETER);
  int notAHandle = 0;
  // Foreign pointers are refused in the driver's place as well as in the child's.
  EXPECT_EQ(bs->DisconnectController(controller, &notAHandle, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(bs->DisconnectController(controller, nullptr, &notAHandle), EFI_INVALID_PARAMETER);
}

TEST_F(DriverModelTest, ABusDriverMakesChildrenAndARecursiveConnectStartsTheirDriver) {
  AddBusAndDevice();
  for (bool recursive : {false, true}) {
    SCOPED_TRACE(recursive ? "recursive" : "one level");
    // Handle addresses can be reused between the rounds, so old journal entries might otherwise be
    // counted for the new controller.
    journal.clear();
    EFI_HANDLE controller = BusController();
    EXPECT_EQ(bs->ConnectController(controller, nullptr, nullptr, recursive), EFI_SUCCESS);
    // Only the bus driver fits the controller, because the device driver manages kChildIo, which
    // the controller lacks.
    EXPECT_EQ(Asked("start", controller), "bus ");
    std::vector<EFI_HANDLE> children = LiveChildren();
    ASSERT_EQ(children.size(), 2u);
    EXPECT_TRUE(HoldsByDriver(controller, kBusIo, bus->Handle()));
    for (EFI_HANDLE child : children) {
      // Without recursion the children exist but nobody is asked to start on them; with it the
      // device driver starts on each.
      EXPECT_EQ(Asked("start", child), recursive ? "device " : "");
      EXPECT_EQ(HoldsByDriver(child, kChildIo, device->Handle()), recursive);
    }
    if (!recursive) {
      // Nothing new for the controller itself, but the walk goes on to the children.
      EXPECT_EQ(bs->ConnectController(controller, nullptr, nullptr, TRUE), EFI_NOT_FOUND);
      // The bus driver is not started twice, since its own BY_DRIVER open makes Supported fail.
      // Only the two starts on the children are added.
      EXPECT_EQ(Asked("start"), "bus device device ");
    }
    EXPECT_EQ(bs->DisconnectController(controller, nullptr, nullptr), EFI_SUCCESS);
    EXPECT_TRUE(LiveChildren().empty());
    // Takes path and protocol off again, which removes the controller and frees the path {1} for
    // the next round.
    ASSERT_EQ(bs->UninstallMultipleProtocolInterfaces(controller, &gEfiDevicePathProtocolGuid, &controllerPath, &kBusIo,
                                                      &busIo, nullptr),
              EFI_SUCCESS);
  }
  // The log covers both rounds: one start in each, and none for the repeated connect.
  EXPECT_EQ(CountEvents("driver.start", {"\"driver\": " + std::to_string(hosted::handles::Number(bus->Handle()))}), 2u);
}

TEST_F(DriverModelTest, CandidatesComeInTheDriverModelsOrder) {
  // Versions 1, 5, 3, 2, 4: alone they start as B E C D A.
  TestDriver* d[] = {&AddDriver("A", 1), &AddDriver("B", 5), &AddDriver("C", 3), &AddDriver("D", 2),
                     &AddDriver("E", 4)};
  // Indexes into the array above, so the two orders have to agree.
  enum { A, B, C, D, E };
  // Sources rank as caller's list, platform override, family, bus override and last the binding's
  // Version; a driver keeps the first place it gets. In the last row D comes from the caller, C
  // from the platform and A from the family. The bus list then adds E, skips C as already placed,
  // and adds B, giving "D C A E B ".
  struct Case {
    const char* name;
    std::vector<int> caller;
    std::vector<int> platform;
    std::vector<std::pair<int, UINT32>> family;  // driver, GetVersion
    std::vector<int> bus;
    const char* expected;
  } cases[] = {
      {"by Version", {}, {}, {}, {}, "B E C D A "},
      {"the caller's list first", {A, D}, {}, {}, {}, "A D B E C "},
      {"the platform override", {}, {C, A}, {}, {}, "C A B E D "},
      {"the caller before the platform", {D}, {D, C}, {}, {}, "D C B E A "},
      {"the family by GetVersion", {}, {}, {{D, 1}, {A, 9}}, {}, "A D B E C "},
      {"the bus override", {}, {}, {}, {E, A}, "E A B C D "},
      {"all of them", {D}, {C}, {{A, 1}}, {E, C, B}, "D C A E B "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    journal.clear();
    EFI_HANDLE controller = NewHandle(kA, &one);
    std::vector<EFI_HANDLE> caller;
    for (int i : c.caller) caller.push_back(d[i]->Handle());
    // The list of driver handles ends with a null entry, so a case without a caller's list passes
    // one that ends at once.
    caller.push_back(nullptr);
    PlatformOverride platform{{PlatformGetDriver, nullptr, nullptr}, {}};
    for (int i : c.platform) platform.list.push_back(d[i]->Handle());
    EFI_HANDLE platformHandle =
        c.platform.empty() ? nullptr : NewHandle(gEfiPlatformDriverOverrideProtocolGuid, &platform);
    std::vector<FamilyOverride> family;
    // Pointers to the elements are installed as interfaces, so the vector must not reallocate
    // while it is being filled.
    family.reserve(c.family.size());
    for (auto [i, version] : c.family) {
      family.push_back(FamilyOverride{{FamilyGetVersion}, version});
      // A copy of the driver's handle. As it is not null, the family override lands on the same
      // handle as the binding.
      EFI_HANDLE h = d[i]->Handle();
      ASSERT_EQ(
          bs->InstallProtocolInterface(&h, &gEfiDriverFamilyOverrideProtocolGuid, EFI_NATIVE_INTERFACE, &family.back()),
          EFI_SUCCESS);
    }
    BusOverride busOverride{{BusGetDriver}, {}};
    for (int i : c.bus) busOverride.list.push_back(d[i]->Handle());
    if (!c.bus.empty()) {
      ASSERT_EQ(bs->InstallProtocolInterface(&controller, &gEfiBusSpecificDriverOverrideProtocolGuid,
                                             EFI_NATIVE_INTERFACE, &busOverride),
                EFI_SUCCESS);
    }

    // None of these drivers opens anything, so they do not exclude each other and all five start,
    // which makes the full order visible.
    EXPECT_EQ(bs->ConnectController(controller, caller.data(), nullptr, FALSE), EFI_SUCCESS);
    EXPECT_EQ(Asked("start", controller), c.expected);

    // The platform override is on a handle of its own and would steer the next cases too, and the
    // object behind it ends with this round.
    if (platformHandle) {
      ASSERT_EQ(bs->UninstallProtocolInterface(platformHandle, &gEfiPlatformDriverOverrideProtocolGuid, &platform),
                EFI_SUCCESS);
    }
    // The driver handles live on through all cases, so the family overrides have to come off
    // before the vector holding them goes away.
    for (size_t n = 0; n < c.family.size(); ++n) {
      ASSERT_EQ(bs->UninstallProtocolInterface(d[c.family[n].first]->Handle(), &gEfiDriverFamilyOverrideProtocolGuid,
                                               &family[n]),
                EFI_SUCCESS);
    }
  }
}

// Listing an image handle brings in every binding made by that image, sorted by Version among
// themselves: 7 before 1. The driver from elsewhere follows, although its Version 9 is the
// highest.
TEST_F(DriverModelTest, AListedImageNamesEveryBindingItProduced) {
  EFI_HANDLE image = NewHandle(gEfiLoadedImageProtocolGuid, &one);
  AddDriver("low", 1, nullptr, image);
  AddDriver("high", 7, nullptr, image);
  AddDriver("other", 9);
  EFI_HANDLE controller = NewHandle(kA, &one);
  EFI_HANDLE list[] = {image, nullptr};
  EXPECT_EQ(bs->ConnectController(controller, list, nullptr, FALSE), EFI_SUCCESS);
  EXPECT_EQ(Asked("start"), "high low other ");
}

TEST_F(DriverModelTest, RefusalsAndFailedStartsAreSkipped) {
  TestDriver& p = AddDriver("P", 3);
  TestDriver& q = AddDriver("Q", 2);
  // P has the higher Version and is asked first. A connect succeeds once a driver has started,
  // whatever the others did. In the last row P accepts but fails in Start and Q refuses, so the
  // result is EFI_NOT_FOUND with one start recorded.
  struct Case {
    const char* name;
    bool pRefuses, pFails, qRefuses;
    EFI_STATUS expected;
    const char* started;  // Start calls, in order
  } cases[] = {
      {"both take it", false, false, false, EFI_SUCCESS, "P Q "},
      {"the first refuses", true, false, false, EFI_SUCCESS, "Q "},
      {"the first fails to start and is not tried again", false, true, false, EFI_SUCCESS, "P Q "},
      {"every one refuses", true, false, true, EFI_NOT_FOUND, ""},
      {"the only taker fails to start", false, true, true, EFI_NOT_FOUND, "P "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    journal.clear();
    p.refuse = c.pRefuses;
    p.failStart = c.pFails;
    q.refuse = c.qRefuses;
    // A new controller for each case, since the drivers open nothing that would show whether they
    // are already running on it.
    EFI_HANDLE controller = NewHandle(kA, &one);
    EXPECT_EQ(bs->ConnectController(controller, nullptr, nullptr, FALSE), c.expected);
    EXPECT_EQ(Asked("start"), c.started);
  }
}

TEST_F(DriverModelTest, TheRemainingPathReachesTheBusDriver) {
  AddBusAndDevice();
  // Names device 1, the bus driver's second child, and is unrelated to the controller's own path,
  // which happens to have the same bytes.
  TestPath second = MakePath({1});
  TestPath unknown = MakePath({7});
  TestPath end = MakePath({});
  // The last row differs from the test without drivers: there the connect with an end node was not
  // recursive and failed, while here it is recursive and succeeds although no driver takes the
  // controller.
  struct Case {
    const char* name;
    EFI_DEVICE_PATH_PROTOCOL* remaining;
    bool busRefuses;
    EFI_STATUS expected;
    std::vector<bool> made;  // which children exist afterwards
  } cases[] = {
      {"none: every child", nullptr, false, EFI_SUCCESS, {true, true}},
      {"one child's node", &second.pci[0].Header, false, EFI_SUCCESS, {false, true}},
      {"an end node: no child", &end.pci[0].Header, false, EFI_SUCCESS, {false, false}},
      {"a node the bus does not know", &unknown.pci[0].Header, false, EFI_NOT_FOUND, {false, false}},
      {"an end node nobody takes", &end.pci[0].Header, true, EFI_SUCCESS, {false, false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    journal.clear();  // handles of earlier cases may come back at the same address
    bus->remainingSeen.clear();
    bus->refuse = c.busRefuses;
    EFI_HANDLE controller = BusController();
    EXPECT_EQ(bs->ConnectController(controller, nullptr, c.remaining, TRUE), c.expected);
    std::vector<EFI_DEVICE_PATH_PROTOCOL*> seen;
    // Start must receive the very pointer the caller passed, and it runs once. Where the bus
    // driver refuses, in Supported or by script, it is not called and the list stays empty.
    if (c.expected == EFI_SUCCESS && !c.busRefuses) seen.push_back(c.remaining);
    EXPECT_EQ(bus->remainingSeen, seen);
    for (int n = 0; n < 2; ++n) {
      EFI_HANDLE child = bus->children[n].handle;
      // Child records may be empty, so the handle is checked for null before the database is asked
      // about it.
      bool live = child != nullptr && hosted::handles::IsHandle(child);
      EXPECT_EQ(live, c.made[n]) << "child " << n;
      // Children are connected without a remaining path.
      if (live) { EXPECT_EQ(Asked("start", child), "device "); }
    }
    // Stops whatever was made, so the uninstall below can remove the controller and free its path
    // for the next case.
    EXPECT_EQ(bs->DisconnectController(controller, nullptr, nullptr), EFI_SUCCESS);
    ASSERT_EQ(bs->UninstallMultipleProtocolInterfaces(controller, &gEfiDevicePathProtocolGuid, &controllerPath, &kBusIo,
                                                      &busIo, nullptr),
              EFI_SUCCESS);
  }
}

TEST_F(DriverModelTest, DisconnectStopsOneChildOrAll) {
  AddBusAndDevice();
  EFI_HANDLE controller = BusController();
  ASSERT_EQ(bs->ConnectController(controller, nullptr, nullptr, TRUE), EFI_SUCCESS);
  // Read now, because the bus driver clears its record once a child is stopped.
  EFI_HANDLE first = bus->children[0].handle;
  EFI_HANDLE second = bus->children[1].handle;

  // One child: its driver stops, then the bus stops that child only and keeps the controller.
  EXPECT_EQ(bs->DisconnectController(controller, bus->Handle(), first), EFI_SUCCESS);
  // The device driver sees the child as its controller, so its Stop has a count of 0, while the
  // bus driver is called for the parent with a count of 1.
  EXPECT_EQ(Stops(*device, first), std::vector<UINTN>{0});
  EXPECT_EQ(Stops(*bus, controller), std::vector<UINTN>{1});
  EXPECT_FALSE(hosted::handles::IsHandle(first));
  EXPECT_EQ(LiveChildren(), std::vector<EFI_HANDLE>{second});
  EXPECT_TRUE(HoldsByDriver(second, kChildIo, device->Handle()));
  EXPECT_TRUE(HoldsByDriver(controller, kBusIo, bus->Handle()));

  // A driver that does not manage the controller has nothing to stop.
  EXPECT_EQ(bs->DisconnectController(controller, device->Handle(), nullptr), EFI_SUCCESS);
  // The device driver runs on the child, not on this controller, so the bus driver's list of stops
  // has not grown.
  EXPECT_EQ(Stops(*bus, controller), std::vector<UINTN>{1});

  // All: the children go first, then the controller itself.
  EXPECT_EQ(bs->DisconnectController(controller, nullptr, nullptr), EFI_SUCCESS);
  EXPECT_EQ(Stops(*device, second), std::vector<UINTN>{0});
  // The first 1 is from the single-child call above. The second is the remaining child and the 0
  // is the controller itself, which must come last because the children depend on it.
  EXPECT_EQ(Stops(*bus, controller), (std::vector<UINTN>{1, 1, 0}));
  EXPECT_TRUE(LiveChildren().empty());
  EXPECT_FALSE(HoldsByDriver(controller, kBusIo, bus->Handle()));
  EXPECT_EQ(CountEvents("driver.stop", {HandleField(controller) + ",", "\"children\": 0"}), 1u);

  // Nothing manages it any more.
  EXPECT_EQ(bs->DisconnectController(controller, nullptr, nullptr), EFI_SUCCESS);
  // Still three, so a disconnect of an unmanaged controller succeeds without calling Stop.
  EXPECT_EQ(Stops(*bus, controller).size(), 3u);
}

TEST_F(DriverModelTest, AChildThatWillNotStopKeepsTheBusOnTheController) {
  AddBusAndDevice();
  EFI_HANDLE controller = BusController();
  ASSERT_EQ(bs->ConnectController(controller, nullptr, nullptr, TRUE), EFI_SUCCESS);
  // Makes the driver on the children refuse. The children are handled first, so the bus driver is
  // not even asked to stop, and its open and both children remain.
  device->refuseStop = true;
  EXPECT_EQ(bs->DisconnectController(controller, nullptr, nullptr), EFI_DEVICE_ERROR);
  EXPECT_EQ(LiveChildren().size(), 2u);
  EXPECT_TRUE(Stops(*bus, controller).empty());
  EXPECT_TRUE(HoldsByDriver(controller, kBusIo, bus->Handle()));

  device->refuseStop = false;
  // The failed attempt left everything consistent enough for the same call to succeed once the
  // device driver agrees.
  EXPECT_EQ(bs->DisconnectController(controller, nullptr, nullptr), EFI_SUCCESS);
  EXPECT_TRUE(LiveChildren().empty());
}

TEST_F(DriverModelTest, GivingUpAnInterfaceStopsItsDriverAndARefusalStartsItAgain) {
  AddBusAndDevice();
  int newIo = 0;
  // Removing or replacing kBusIo first disconnects the bus driver. If the call is then refused
  // because of the other open, the driver is connected again on the old interface; after a
  // successful reinstall it is connected on the new one. Only a plain uninstall leaves the
  // controller without a driver.
  struct Case {
    const char* name;
    bool reinstall;
    bool heldElsewhere;  // another agent keeps kBusIo open BY_CHILD_CONTROLLER
    EFI_STATUS expected;
    bool busBack;  // the bus driver runs on the controller afterwards
  } cases[] = {
      {"uninstall", false, false, EFI_SUCCESS, false},
      {"uninstall, held elsewhere", false, true, EFI_ACCESS_DENIED, true},
      {"reinstall", true, false, EFI_SUCCESS, true},
      {"reinstall, held elsewhere", true, true, EFI_ACCESS_DENIED, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    journal.clear();
    EFI_HANDLE controller = BusController();
    ASSERT_EQ(bs->ConnectController(controller, nullptr, nullptr, TRUE), EFI_SUCCESS);
    // Has no driver binding, so disconnecting cannot make it give up its open. That is what blocks
    // the change in the held cases.
    EFI_HANDLE tool = NewHandle(kB, &two);
    void* iface = nullptr;
    if (c.heldElsewhere) {
      ASSERT_EQ(bs->OpenProtocol(controller, &kBusIo, &iface, tool, tool, BY_CHILD), EFI_SUCCESS);
    }
    EFI_STATUS status = c.reinstall ? bs->ReinstallProtocolInterface(controller, &kBusIo, &busIo, &newIo)
                                    : bs->UninstallProtocolInterface(controller, &kBusIo, &busIo);
    EXPECT_EQ(status, c.expected);
    // The bus let go, taking its children and their driver with it.
    EXPECT_EQ(Asked("stop"), "device device bus bus ");
    // The first start is the connect at the top of the case; a second appears only where the bus
    // driver was brought back.
    EXPECT_EQ(Asked("start", controller), c.busBack ? "bus bus " : "bus ");
    EXPECT_EQ(LiveChildren().size(), c.busBack ? 2u : 0u);
    if (c.busBack) {
      EXPECT_TRUE(HoldsByDriver(controller, kBusIo, bus->Handle()));
      // The reconnect has to go all the way down, with the new children getting their device
      // driver too.
      for (EFI_HANDLE child : LiveChildren()) EXPECT_TRUE(HoldsByDriver(child, kChildIo, device->Handle()));
    }
    void* now = nullptr;
    if (c.expected == EFI_SUCCESS && !c.reinstall) {
      // The controller still has its device path, so the handle is valid and only the protocol is
      // missing.
      EXPECT_EQ(bs->HandleProtocol(controller, &kBusIo, &now), EFI_UNSUPPORTED);
    } else {
      ASSERT_EQ(bs->HandleProtocol(controller, &kBusIo, &now), EFI_SUCCESS);
      // After a refusal the old interface must be in place, even when a reinstall had offered a
      // new one.
      EXPECT_EQ(now, c.expected == EFI_SUCCESS ? &newIo : &busIo);
    }

    // Clear up for the next case.
    if (c.heldElsewhere) { ASSERT_EQ(bs->CloseProtocol(controller, &kBusIo, tool, tool), EFI_SUCCESS); }
    // The tool's open is closed before this, as it would otherwise block the removal of kBusIo
    // below.
    ASSERT_EQ(bs->DisconnectController(controller, nullptr, nullptr), EFI_SUCCESS);
    ASSERT_EQ(
        bs->UninstallMultipleProtocolInterfaces(controller, &gEfiDevicePathProtocolGuid, &controllerPath, nullptr),
        EFI_SUCCESS);
    // Removes whichever interface is installed at this point, old or new. It is null after a
    // successful uninstall, where the handle has already gone with its path.
    if (now != nullptr) { ASSERT_EQ(bs->UninstallProtocolInterface(controller, &kBusIo, now), EFI_SUCCESS); }
  }
}

TEST_F(DriverModelTest, ADriverLetsGoForAnExclusiveOpen) {
  // Manages kA and has a real binding, so unlike the agents of the attribute table it can be
  // stopped to make room.
  TestDriver& driver = AddDriver("holder", 1, &kA);
  EFI_HANDLE controller = NewHandle(kA, &one);
  EFI_HANDLE tool = NewHandle(kB, &three);
  ASSERT_EQ(bs->ConnectController(controller, nullptr, nullptr, FALSE), EFI_SUCCESS);
  void* iface = nullptr;
  // The call disconnects the holder by itself and then grants the open, so the tool needs no
  // separate disconnect.
  EXPECT_EQ(bs->OpenProtocol(controller, &kA, &iface, tool, nullptr, EXCLUSIVE), EFI_SUCCESS);
  EXPECT_EQ(iface, &one);
  // One stop with no children: the driver gave up the controller itself.
  EXPECT_EQ(Stops(driver, controller), std::vector<UINTN>{0});
  // While the exclusive open lasts the driver cannot come back.
  EXPECT_EQ(bs->ConnectController(controller, nullptr, nullptr, FALSE), EFI_NOT_FOUND);
  ASSERT_EQ(bs->CloseProtocol(controller, &kA, tool, nullptr), EFI_SUCCESS);
  EXPECT_EQ(bs->ConnectController(controller, nullptr, nullptr, FALSE), EFI_SUCCESS);
  // Two starts for three connects. The one in the middle ended in Supported, whose trial open was
  // denied, so Start was not reached.
  EXPECT_EQ(Asked("start"), "holder holder ");
}

}  // namespace
