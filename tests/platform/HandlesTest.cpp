// The protocol database through the boot-services table of a running platform.
#include "platform/core/Handles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "platform/Platform.h"
#include "platform/core/EventLog.h"
#include "platform/core/Services.h"
#include "platform/core/Text.h"
#include "uefi/Guids.h"

namespace {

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
  size_t n = 0;
  for (const std::string& line : hosted::EventLog::Lines()) {
    if (line.find("\"kind\": \"" + kind + "\"") == std::string::npos) continue;
    bool all = true;
    for (const std::string& f : fragments) all = all && line.find(f) != std::string::npos;
    if (all) ++n;
  }
  return n;
}

std::string HandleField(EFI_HANDLE h) {
  return "\"handle\": " + std::to_string(hosted::handles::Number(h));
}
std::string GuidField(const EFI_GUID& g) {
  return "\"guid\": \"" + hosted::GuidToString(g) + "\"";
}

class HandlesTest : public ::testing::Test {
 protected:
  void SetUp() override { bs = hosted::PlatformStart(hosted::PlatformOptions{})->BootServices; }
  void TearDown() override { hosted::PlatformStop(); }

  EFI_HANDLE NewHandle(const EFI_GUID& guid, void* iface) {
    EFI_HANDLE h = nullptr;
    EXPECT_EQ(bs->InstallProtocolInterface(&h, &guid, EFI_NATIVE_INTERFACE, iface), EFI_SUCCESS);
    return h;
  }

  std::vector<EFI_HANDLE> Holders(const EFI_GUID& guid) {
    UINTN count = 0;
    EFI_HANDLE* buffer = nullptr;
    std::vector<EFI_HANDLE> found;
    if (bs->LocateHandleBuffer(ByProtocol, &guid, nullptr, &count, &buffer) == EFI_SUCCESS) {
      found.assign(buffer, buffer + count);
      bs->FreePool(buffer);
    }
    return found;
  }

  void* Get(EFI_HANDLE h, const EFI_GUID& guid) {
    void* iface = reinterpret_cast<void*>(0x1);
    EFI_STATUS status = bs->HandleProtocol(h, &guid, &iface);
    return status == EFI_SUCCESS ? iface : reinterpret_cast<void*>(0xBAD);
  }

  EFI_BOOT_SERVICES* bs = nullptr;
  int one = 1, two = 2, three = 3;
};

// ---- install and uninstall ---------------------------------------------------------------------

TEST_F(HandlesTest, SecondInstallOfAGuidFailsAndKeepsTheFirst) {
  EFI_HANDLE h = NewHandle(kA, &one);
  EXPECT_EQ(bs->InstallProtocolInterface(&h, &kA, EFI_NATIVE_INTERFACE, &two), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Get(h, kA), &one);
  EXPECT_EQ(Holders(kA).size(), 1u);
}

TEST_F(HandlesTest, NullInterfaceOnANewHandle) {
  EFI_HANDLE h = NewHandle(kA, nullptr);
  ASSERT_NE(h, nullptr);
  EXPECT_TRUE(hosted::handles::IsHandle(h));
  EXPECT_EQ(Get(h, kA), nullptr);
  EXPECT_EQ(Holders(kA), std::vector<EFI_HANDLE>{h});
}

TEST_F(HandlesTest, InstallRefusesBadArguments) {
  int notAHandle = 0;
  EFI_HANDLE bogus = &notAHandle;
  EFI_HANDLE none = nullptr;
  EXPECT_EQ(bs->InstallProtocolInterface(nullptr, &kA, EFI_NATIVE_INTERFACE, &one), EFI_INVALID_PARAMETER);
  EXPECT_EQ(bs->InstallProtocolInterface(&none, nullptr, EFI_NATIVE_INTERFACE, &one), EFI_INVALID_PARAMETER);
  EXPECT_EQ(bs->InstallProtocolInterface(&none, &kA, static_cast<EFI_INTERFACE_TYPE>(1), &one), EFI_INVALID_PARAMETER);
  EXPECT_EQ(bs->InstallProtocolInterface(&bogus, &kA, EFI_NATIVE_INTERFACE, &one), EFI_INVALID_PARAMETER);
  EXPECT_EQ(none, nullptr);
  EXPECT_TRUE(Holders(kA).empty());
}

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
  for (const Case& c : cases) EXPECT_EQ(bs->UninstallProtocolInterface(c.handle, c.guid, c.iface), c.expected);
  EXPECT_EQ(Get(h, kA), &one);

  EXPECT_EQ(bs->UninstallProtocolInterface(h, &kA, &one), EFI_SUCCESS);
  EXPECT_TRUE(hosted::handles::IsHandle(h));  // kB is left
  EXPECT_EQ(bs->UninstallProtocolInterface(h, &kB, &two), EFI_SUCCESS);
  EXPECT_FALSE(hosted::handles::IsHandle(h));  // nothing left: the handle is gone
  void* iface = nullptr;
  EXPECT_EQ(bs->HandleProtocol(h, &kB, &iface), EFI_INVALID_PARAMETER);
}

TEST_F(HandlesTest, ReinstallReplacesOnlyTheGivenInterface) {
  EFI_HANDLE h = NewHandle(kA, &one);
  EXPECT_EQ(bs->ReinstallProtocolInterface(h, &kA, &two, &three), EFI_NOT_FOUND);
  EXPECT_EQ(bs->ReinstallProtocolInterface(h, &kB, &one, &three), EFI_NOT_FOUND);
  EXPECT_EQ(bs->ReinstallProtocolInterface(h, &kA, &one, &three), EFI_SUCCESS);
  EXPECT_EQ(Get(h, kA), &three);
}

TEST_F(HandlesTest, BadHandlesAreRefusedEverywhere) {
  int notAHandle = 0;
  EFI_HANDLE gone = NewHandle(kA, &one);
  ASSERT_EQ(bs->UninstallProtocolInterface(gone, &kA, &one), EFI_SUCCESS);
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
  int64_t number = hosted::handles::Number(h);
  EXPECT_GT(number, 0);
  EXPECT_LT(number, 1000);
  EXPECT_NE(number, hosted::handles::Number(other));
  ASSERT_EQ(bs->UninstallProtocolInterface(h, &kA, &one), EFI_SUCCESS);
  EXPECT_EQ(CountEvents("protocol.install", {GuidField(kA), "\"handle\": " + std::to_string(number)}), 1u);
  EXPECT_EQ(CountEvents("protocol.uninstall", {GuidField(kA), "\"handle\": " + std::to_string(number)}), 1u);
  EXPECT_EQ(CountEvents("signal"), 0u);  // the interface was not NULL
}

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
    hosted::EventLog::Clear();
    EFI_HANDLE h = NewHandle(kSignal, c.nullInterface ? nullptr : &one);
    EFI_HANDLE between = c.changeBetween ? NewHandle(kB, &two) : nullptr;
    ASSERT_EQ(bs->UninstallProtocolInterface(h, &kSignal, c.nullInterface ? nullptr : &one), EFI_SUCCESS);
    EXPECT_EQ(CountEvents("signal", {GuidField(kSignal)}), c.signals);
    if (between) {
      ASSERT_EQ(bs->UninstallProtocolInterface(between, &kB, &two), EFI_SUCCESS);
    }
  }
}

// ---- multiple install and uninstall ------------------------------------------------------------

struct TestPath {
  PCI_DEVICE_PATH pci[3];
  EFI_DEVICE_PATH_PROTOCOL end;
};

// A path of PCI nodes (device numbers) with room for three.
TestPath MakePath(std::initializer_list<UINT8> devices) {
  TestPath p{};
  size_t n = 0;
  for (UINT8 device : devices) {
    p.pci[n].Header.Type = HARDWARE_DEVICE_PATH;
    p.pci[n].Header.SubType = HW_PCI_DP;
    SetDevicePathNodeLength(&p.pci[n].Header, sizeof(PCI_DEVICE_PATH));
    p.pci[n].Device = device;
    ++n;
  }
  auto* end = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL*>(&p.pci[n]);
  end->Type = END_DEVICE_PATH_TYPE;
  end->SubType = END_ENTIRE_DEVICE_PATH_SUBTYPE;
  SetDevicePathNodeLength(end, sizeof(EFI_DEVICE_PATH_PROTOCOL));
  return p;
}

TEST_F(HandlesTest, MultipleInstallIsAllOrNothing) {
  TestPath path = MakePath({1});
  TestPath samePath = MakePath({1});
  // Handles the platform made (the console's) carry device paths of their own.
  std::vector<EFI_HANDLE> pathHolders = Holders(gEfiDevicePathProtocolGuid);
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
         return bs->InstallMultipleProtocolInterfaces(h, &kA, &one, &kB, &two, &kA, &three, nullptr);
       },
       EFI_INVALID_PARAMETER},
      {"device path of another handle", false,
       [&](EFI_HANDLE* h) {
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
    EFI_HANDLE h = c.existing ? NewHandle(kC, &one) : nullptr;
    EFI_HANDLE before = h;
    EFI_STATUS status = c.install(&h);
    EXPECT_EQ(status, c.expected);
    EXPECT_EQ(h, before);
    EXPECT_TRUE(Holders(kA).empty());
    EXPECT_TRUE(Holders(kB).empty());
    if (c.existing) {
      EXPECT_EQ(Get(h, kC), &one);
      ASSERT_EQ(bs->UninstallProtocolInterface(h, &kC, &one), EFI_SUCCESS);
    }
  }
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
  EXPECT_TRUE(hosted::handles::IsHandle(h));
  EXPECT_EQ(Get(h, kA), &one);
  EXPECT_EQ(Get(h, kB), &two);

  EXPECT_EQ(bs->UninstallMultipleProtocolInterfaces(h, &kA, &one, &kB, &two, nullptr), EFI_SUCCESS);
  EXPECT_FALSE(hosted::handles::IsHandle(h));
}

// ---- open and close ----------------------------------------------------------------------------

TEST_F(HandlesTest, OpenAttributesMatrix) {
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
    EFI_HANDLE device = NewHandle(kA, &one);
    EFI_HANDLE controller = NewHandle(kC, &three);
    EFI_HANDLE agent1 = NewHandle(kB, &two);
    EFI_HANDLE agent2 = NewHandle(kB, &two);
    void* iface = nullptr;
    ASSERT_EQ(bs->OpenProtocol(device, &kA, &iface, agent1, controller, c.first), EFI_SUCCESS);
    iface = nullptr;
    EFI_HANDLE agent = c.sameAgent ? agent1 : agent2;
    EXPECT_EQ(bs->OpenProtocol(device, &kA, &iface, agent, controller, c.second), c.expected);
    // A driver that already holds the interface is still told where it is.
    bool returned = c.expected == EFI_SUCCESS || c.expected == EFI_ALREADY_STARTED;
    EXPECT_EQ(iface, returned ? static_cast<void*>(&one) : nullptr);
  }
}

TEST_F(HandlesTest, OpenChecksItsArguments) {
  EFI_HANDLE device = NewHandle(kA, &one);
  EFI_HANDLE agent = NewHandle(kB, &two);
  EFI_HANDLE controller = NewHandle(kC, &three);
  struct Case {
    const char* name;
    const EFI_GUID* guid;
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
    void* iface = reinterpret_cast<void*>(0x1);
    EXPECT_EQ(
        bs->OpenProtocol(device, c.guid, c.interfacePointer ? &iface : nullptr, c.agent, c.controller, c.attributes),
        c.expected);
    if (c.interfacePointer && c.expected != EFI_SUCCESS) {
      EXPECT_EQ(iface, nullptr);
    }
  }
}

TEST_F(HandlesTest, OpenInformationCountsOpensAndIsAPoolArray) {
  EFI_HANDLE device = NewHandle(kA, &one);
  EFI_HANDLE agent1 = NewHandle(kB, &two);
  EFI_HANDLE agent2 = NewHandle(kB, &two);
  EFI_HANDLE child = NewHandle(kC, &three);
  void* iface = nullptr;
  ASSERT_EQ(bs->OpenProtocol(device, &kA, &iface, agent1, nullptr, GET), EFI_SUCCESS);
  ASSERT_EQ(bs->OpenProtocol(device, &kA, &iface, agent1, nullptr, GET), EFI_SUCCESS);
  ASSERT_EQ(bs->OpenProtocol(device, &kA, &iface, agent2, device, BY_DRIVER), EFI_SUCCESS);
  ASSERT_EQ(bs->OpenProtocol(device, &kA, &iface, agent2, child, BY_CHILD), EFI_SUCCESS);
  ASSERT_EQ(bs->OpenProtocol(device, &kA, nullptr, agent1, nullptr, TEST), EFI_SUCCESS);  // leaves no entry

  size_t blocks = hosted::pool::LiveBlocks();
  EFI_OPEN_PROTOCOL_INFORMATION_ENTRY* entries = nullptr;
  UINTN count = 0;
  ASSERT_EQ(bs->OpenProtocolInformation(device, &kA, &entries, &count), EFI_SUCCESS);
  ASSERT_EQ(count, 3u);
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
  EXPECT_EQ(bs->OpenProtocolInformation(device, &kB, &entries, &count), EFI_NOT_FOUND);

  // Closing drops every open of the agent on that controller.
  EXPECT_EQ(bs->CloseProtocol(device, &kA, agent1, nullptr), EFI_SUCCESS);
  EXPECT_EQ(bs->CloseProtocol(device, &kA, agent1, nullptr), EFI_NOT_FOUND);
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
  ASSERT_EQ(bs->OpenProtocol(device, &kA, &iface, driver, device, BY_DRIVER), EFI_SUCCESS);

  EXPECT_EQ(bs->UninstallProtocolInterface(device, &kA, &one), EFI_ACCESS_DENIED);
  EXPECT_EQ(bs->ReinstallProtocolInterface(device, &kA, &one, &three), EFI_ACCESS_DENIED);
  EXPECT_EQ(Get(device, kA), &one);
  EXPECT_EQ(CountEvents("controller.disconnect", {HandleField(device)}), 2u);  // it was asked, twice

  ASSERT_EQ(bs->CloseProtocol(device, &kA, driver, device), EFI_SUCCESS);
  // Plain opens do not hold an interface back.
  EXPECT_EQ(bs->UninstallProtocolInterface(device, &kA, &one), EFI_SUCCESS);
  EXPECT_FALSE(hosted::handles::IsHandle(device));
}

TEST_F(HandlesTest, ADriverThatLetsGoYieldsToAnExclusiveOpen) {
  EFI_HANDLE device = NewHandle(kA, &one);
  EFI_HANDLE driver = NewHandle(kB, &two);
  EFI_HANDLE tool = NewHandle(kB, &three);
  void* iface = nullptr;
  ASSERT_EQ(bs->OpenProtocol(device, &kA, &iface, driver, device, BY_DRIVER), EFI_SUCCESS);
  std::vector<EFI_HANDLE> stopped;
  hosted::handles::SetDisconnectHook([&](EFI_HANDLE controller, EFI_HANDLE image, EFI_HANDLE child) {
    stopped.push_back(image);
    return bs->CloseProtocol(controller, &kA, image, controller);
  });
  EXPECT_EQ(bs->OpenProtocol(device, &kA, &iface, tool, nullptr, EXCLUSIVE), EFI_SUCCESS);
  EXPECT_EQ(stopped, std::vector<EFI_HANDLE>{driver});
  EXPECT_EQ(iface, &one);
  EXPECT_EQ(bs->OpenProtocol(device, &kA, &iface, driver, device, BY_DRIVER), EFI_ACCESS_DENIED);
}

TEST_F(HandlesTest, ProtocolsPerHandleIsAPoolArray) {
  EFI_HANDLE h = nullptr;
  ASSERT_EQ(bs->InstallMultipleProtocolInterfaces(&h, &kA, &one, &kB, nullptr, &kC, &three, nullptr), EFI_SUCCESS);
  EFI_GUID** guids = nullptr;
  UINTN count = 0;
  ASSERT_EQ(bs->ProtocolsPerHandle(h, &guids, &count), EFI_SUCCESS);
  ASSERT_EQ(count, 3u);
  EXPECT_EQ(*guids[0], kA);
  EXPECT_EQ(*guids[1], kB);
  EXPECT_EQ(*guids[2], kC);
  EXPECT_EQ(bs->FreePool(guids), EFI_SUCCESS);
  EXPECT_EQ(bs->ProtocolsPerHandle(h, nullptr, &count), EFI_INVALID_PARAMETER);
}

// ---- locating ----------------------------------------------------------------------------------

TEST_F(HandlesTest, LocateHandleSizeHandshake) {
  EFI_HANDLE h1 = NewHandle(kA, &one);
  EFI_HANDLE h2 = NewHandle(kB, &two);
  ASSERT_EQ(bs->InstallProtocolInterface(&h2, &kA, EFI_NATIVE_INTERFACE, &three), EFI_SUCCESS);

  UINTN size = 0;
  EXPECT_EQ(bs->LocateHandle(ByProtocol, &kA, nullptr, &size, nullptr), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(size, 2 * sizeof(EFI_HANDLE));
  EFI_HANDLE buffer[4] = {};
  size = sizeof(EFI_HANDLE);
  EXPECT_EQ(bs->LocateHandle(ByProtocol, &kA, nullptr, &size, buffer), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(size, 2 * sizeof(EFI_HANDLE));
  EXPECT_EQ(buffer[0], nullptr);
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
  EXPECT_EQ(bs->LocateHandle(ByProtocol, &kA, nullptr, &size, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(bs->LocateHandle(ByProtocol, &kA, nullptr, nullptr, buffer), EFI_INVALID_PARAMETER);
  size = sizeof buffer;
  EXPECT_EQ(bs->LocateHandle(static_cast<EFI_LOCATE_SEARCH_TYPE>(7), &kA, nullptr, &size, buffer),
            EFI_INVALID_PARAMETER);

  // Every handle, whatever it carries; the platform may have handles of its own.
  size = 0;
  ASSERT_EQ(bs->LocateHandle(AllHandles, nullptr, nullptr, &size, nullptr), EFI_BUFFER_TOO_SMALL);
  std::vector<EFI_HANDLE> all(size / sizeof(EFI_HANDLE));
  ASSERT_EQ(bs->LocateHandle(AllHandles, nullptr, nullptr, &size, all.data()), EFI_SUCCESS);
  EXPECT_EQ(std::count(all.begin(), all.end(), h1) + std::count(all.begin(), all.end(), h2), 2);

  UINTN count = 7;
  EFI_HANDLE* found = reinterpret_cast<EFI_HANDLE*>(0x1);
  EXPECT_EQ(bs->LocateHandleBuffer(ByProtocol, &kC, nullptr, &count, &found), EFI_NOT_FOUND);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(found, nullptr);
  EXPECT_EQ(bs->LocateHandleBuffer(ByProtocol, &kA, nullptr, nullptr, &found), EFI_INVALID_PARAMETER);
}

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
  SetDevicePathNodeLength(&longNode.pci[0].Header, 2 * sizeof(PCI_DEVICE_PATH));

  struct Case {
    const char* name;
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
      EXPECT_EQ(path, &c.path.pci[0].Header);
      continue;
    }
    ASSERT_EQ(status, EFI_SUCCESS);
    EXPECT_EQ(device, c.expected);
    // Count what is left up to the end node.
    const uint8_t* at = reinterpret_cast<const uint8_t*>(path);
    size_t nodes = 0;
    while (at[0] != END_DEVICE_PATH_TYPE) {
      at += at[2] | (at[3] << 8);
      ++nodes;
    }
    EXPECT_EQ(nodes, c.remainingNodes);
  }
  EFI_DEVICE_PATH_PROTOCOL* none = nullptr;
  EFI_HANDLE device = nullptr;
  EXPECT_EQ(bs->LocateDevicePath(&kA, &none, &device), EFI_INVALID_PARAMETER);
}

// ---- notifications -----------------------------------------------------------------------------

struct Listener {
  EFI_BOOT_SERVICES* bs = nullptr;
  void* registration = nullptr;
  const EFI_GUID* alsoExpect = nullptr;  // a protocol the new handle should carry as well
  bool drain = false;                    // look the new handles up from inside the notify
  bool react = false;                    // install a protocol of its own from inside the notify
  int calls = 0;
  std::vector<EFI_HANDLE> seen;
  std::vector<bool> alsoThere;
};

VOID EFIAPI OnInstall(EFI_EVENT, VOID* context) {
  auto* l = static_cast<Listener*>(context);
  ++l->calls;
  if (l->react) {
    static int answer = 42;
    EFI_HANDLE h = nullptr;
    l->bs->InstallProtocolInterface(&h, &kC, EFI_NATIVE_INTERFACE, &answer);
  }
  if (!l->drain) return;
  for (;;) {
    EFI_HANDLE h = nullptr;
    UINTN size = sizeof h;
    if (l->bs->LocateHandle(ByRegisterNotify, nullptr, l->registration, &size, &h) != EFI_SUCCESS) break;
    l->seen.push_back(h);
    if (l->alsoExpect) {
      void* iface = nullptr;
      l->alsoThere.push_back(l->bs->HandleProtocol(h, l->alsoExpect, &iface) == EFI_SUCCESS);
    }
  }
}

class NotifyTest : public HandlesTest {
 protected:
  void Listen(const EFI_GUID& guid, EFI_TPL tpl = TPL_CALLBACK) {
    listener.bs = bs;
    ASSERT_EQ(bs->CreateEvent(EVT_NOTIFY_SIGNAL, tpl, OnInstall, &listener, &event), EFI_SUCCESS);
    ASSERT_EQ(bs->RegisterProtocolNotify(&guid, event, &listener.registration), EFI_SUCCESS);
  }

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
  EFI_HANDLE before = NewHandle(kA, &one);
  Listen(kA);
  EXPECT_EQ(listener.calls, 0);
  EXPECT_EQ(NextRegistered(), nullptr);

  EFI_HANDLE h2 = NewHandle(kA, &two);
  EFI_HANDLE h3 = NewHandle(kB, &three);
  ASSERT_EQ(bs->InstallProtocolInterface(&h3, &kA, EFI_NATIVE_INTERFACE, &three), EFI_SUCCESS);
  NewHandle(kB, &one);  // another protocol: no notification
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
  EXPECT_EQ(bs->LocateHandle(ByRegisterNotify, nullptr, listener.registration, &size, nullptr), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(size, sizeof(EFI_HANDLE));
  int notARegistration = 0;
  size = sizeof(EFI_HANDLE);
  EFI_HANDLE found = nullptr;
  EXPECT_EQ(bs->LocateHandle(ByRegisterNotify, nullptr, &notARegistration, &size, &found), EFI_INVALID_PARAMETER);
  EXPECT_EQ(NextRegistered(), h);
  EXPECT_EQ(NextRegistered(), nullptr);
}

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

TEST_F(NotifyTest, ASignalReachesTheListenerWhileTheHandleExists) {
  listener.drain = true;
  Listen(kSignal);
  EFI_HANDLE h = NewHandle(kSignal, nullptr);
  ASSERT_EQ(bs->UninstallProtocolInterface(h, &kSignal, nullptr), EFI_SUCCESS);
  EXPECT_EQ(listener.calls, 1);
  EXPECT_EQ(listener.seen, std::vector<EFI_HANDLE>{h});
  EXPECT_EQ(CountEvents("signal", {GuidField(kSignal)}), 1u);
  listener.drain = false;
  EXPECT_EQ(NextRegistered(), nullptr);
}

TEST_F(NotifyTest, WhatAListenerDoesDuringTheInstallDoesNotHideTheSignal) {
  listener.react = true;
  Listen(kSignal);
  for (bool multiple : {false, true}) {
    SCOPED_TRACE(multiple ? "multiple" : "single");
    hosted::EventLog::Clear();
    EFI_HANDLE h = nullptr;
    if (multiple) {
      ASSERT_EQ(bs->InstallMultipleProtocolInterfaces(&h, &kSignal, nullptr, nullptr), EFI_SUCCESS);
      ASSERT_EQ(bs->UninstallMultipleProtocolInterfaces(h, &kSignal, nullptr, nullptr), EFI_SUCCESS);
    } else {
      h = NewHandle(kSignal, nullptr);
      ASSERT_EQ(bs->UninstallProtocolInterface(h, &kSignal, nullptr), EFI_SUCCESS);
    }
    EXPECT_EQ(CountEvents("protocol.install", {GuidField(kC)}), 1u);
    EXPECT_EQ(CountEvents("signal", {GuidField(kSignal)}), 1u);
  }
}

TEST_F(NotifyTest, ACallerAboveTheListenerLevelDefersItPastTheSignal) {
  EFI_TPL old = bs->RaiseTPL(TPL_NOTIFY);
  listener.drain = true;
  Listen(kSignal);
  EFI_HANDLE h = NewHandle(kSignal, nullptr);
  ASSERT_EQ(bs->UninstallProtocolInterface(h, &kSignal, nullptr), EFI_SUCCESS);
  EXPECT_EQ(listener.calls, 0);
  bs->RestoreTPL(old);
  EXPECT_EQ(listener.calls, 1);
  EXPECT_TRUE(listener.seen.empty());
}

TEST_F(NotifyTest, MultipleInstallNotifiesOnceTheWholeSetIsInPlace) {
  listener.drain = true;
  listener.alsoExpect = &kB;
  Listen(kA);
  EFI_HANDLE h = nullptr;
  ASSERT_EQ(bs->InstallMultipleProtocolInterfaces(&h, &kA, &one, &kB, &two, nullptr), EFI_SUCCESS);
  EXPECT_EQ(listener.seen, std::vector<EFI_HANDLE>{h});
  EXPECT_EQ(listener.alsoThere, std::vector<bool>{true});
}

TEST_F(NotifyTest, ReinstallNotifiesAgain) {
  EFI_HANDLE h = NewHandle(kA, &one);
  Listen(kA);
  ASSERT_EQ(bs->ReinstallProtocolInterface(h, &kA, &one, &two), EFI_SUCCESS);
  EXPECT_EQ(listener.calls, 1);
  EXPECT_EQ(NextRegistered(), h);
}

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
  ASSERT_EQ(bs->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, OnInstall, &listener, &e), EFI_SUCCESS);
  EXPECT_EQ(bs->RegisterProtocolNotify(nullptr, e, &registration), EFI_INVALID_PARAMETER);
  EXPECT_EQ(bs->RegisterProtocolNotify(&kA, nullptr, &registration), EFI_INVALID_PARAMETER);
  EXPECT_EQ(bs->RegisterProtocolNotify(&kA, e, nullptr), EFI_INVALID_PARAMETER);
}

// ---- controllers -------------------------------------------------------------------------------

TEST_F(HandlesTest, ConnectFindsNoDriverUnlessTheBoardHasOne) {
  EFI_HANDLE controller = NewHandle(kA, &one);
  EXPECT_EQ(bs->ConnectController(controller, nullptr, nullptr, TRUE), EFI_NOT_FOUND);
  EXPECT_EQ(CountEvents("controller.connect", {HandleField(controller)}), 1u);

  std::vector<EFI_HANDLE> asked;
  hosted::handles::SetConnectHook([&](EFI_HANDLE c, EFI_HANDLE*, EFI_DEVICE_PATH_PROTOCOL*, bool recursive) {
    asked.push_back(c);
    return recursive ? EFI_SUCCESS : EFI_NOT_FOUND;
  });
  EXPECT_EQ(bs->ConnectController(controller, nullptr, nullptr, TRUE), EFI_SUCCESS);
  EXPECT_EQ(bs->ConnectController(controller, nullptr, nullptr, FALSE), EFI_NOT_FOUND);
  EXPECT_EQ(asked.size(), 2u);

  EXPECT_EQ(bs->DisconnectController(controller, nullptr, nullptr), EFI_SUCCESS);
  EXPECT_EQ(CountEvents("controller.disconnect", {HandleField(controller)}), 1u);
  int notAHandle = 0;
  EXPECT_EQ(bs->DisconnectController(controller, &notAHandle, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(bs->DisconnectController(controller, nullptr, &notAHandle), EFI_INVALID_PARAMETER);
}

}  // namespace
