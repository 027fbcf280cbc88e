// The driver started, a DHCP lease taken on the board's NIC as the update's cable link takes it,
// the driver's teardown and the end of the boot, twice in one process: no socket and no namespace
// handle is left open, and the interface is as the first boot found it.
#include <dirent.h>

#include <cstdio>
#include <filesystem>

#include "sim/BootDeviceSelection.h"
#include "sim/Machine.h"
#include "tests/netns/NetFixture.h"
#include "uefi/Protocol/Dhcp4.h"

namespace nettest {
namespace {

size_t OpenDescriptors() {
  size_t count = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    (void)entry;
    ++count;
  }
  return count;
}

// What the cable link does: a child of the NIC's DHCPv4 service, a lease, the child destroyed.
std::string LeaseOnce(EFI_BOOT_SERVICES* bs) {
  UINTN count = 0;
  EFI_HANDLE* handles = nullptr;
  if (EFI_ERROR(bs->LocateHandleBuffer(ByProtocol, const_cast<EFI_GUID*>(&gEfiDhcp4ServiceBindingProtocolGuid), nullptr,
                                       &count, &handles)) ||
      count != 1)
    return "no DHCPv4 service";
  EFI_HANDLE nic = handles[0];
  bs->FreePool(handles);
  EFI_SERVICE_BINDING_PROTOCOL* sb = nullptr;
  bs->HandleProtocol(nic, const_cast<EFI_GUID*>(&gEfiDhcp4ServiceBindingProtocolGuid), reinterpret_cast<VOID**>(&sb));
  EFI_HANDLE child = nullptr;
  if (EFI_ERROR(sb->CreateChild(sb, &child))) return "no child";
  EFI_DHCP4_PROTOCOL* dhcp = nullptr;
  bs->HandleProtocol(child, const_cast<EFI_GUID*>(&gEfiDhcp4ProtocolGuid), reinterpret_cast<VOID**>(&dhcp));
  EFI_DHCP4_CONFIG_DATA config{};
  EFI_DHCP4_MODE_DATA mode{};
  std::string result = "no lease";
  if (!EFI_ERROR(dhcp->Configure(dhcp, &config)) && !EFI_ERROR(dhcp->Start(dhcp, nullptr)) &&
      !EFI_ERROR(dhcp->GetModeData(dhcp, &mode)) && mode.State == Dhcp4Bound) {
    result = tools::TestNetwork::Text(FromIp(mode.ClientAddress));
  }
  sb->DestroyChild(sb, child);
  return result;
}

TEST(DriverTeardownTest, EntryLeaseTeardownAndEntryAgainLeaveNothingOpen) {
  std::unique_ptr<tools::TestNetwork> net;
  tools::TestNetwork::Options options;
  options.http = false;
  MAKE_NETWORK_OR_SKIP(net, options);
  std::string before = InterfaceAddresses();
  size_t descriptors = OpenDescriptors();
  for (int round = 0; round < 2; ++round) {
    hosted::PlatformOptions platform;
    platform.nics = {tools::TestNetwork::kInterface};
    ASSERT_NE(hosted::PlatformStart(platform), nullptr);
    sim::DriverStart start;
    std::string lease;
    hosted::RunBoot([&] {
      sim::StartDriver("demo", &start);
      sim::ConnectAllControllers();
      lease = LeaseOnce(hosted::BootServices());
    });
    ASSERT_TRUE(start.returned) << "round " << round;
    EXPECT_EQ(start.status, EFI_SUCCESS);
    EXPECT_EQ(lease.rfind("10.77.0.", 0), 0u) << "round " << round << ": " << lease;
    EXPECT_EQ(sim::StopDriver(start), EFI_SUCCESS);
    hosted::PlatformStop();
    EXPECT_EQ(hosted::net::OpenSockets(), 0u) << "round " << round;
    EXPECT_EQ(OpenDescriptors(), descriptors) << "round " << round << ": a descriptor was left open";
    EXPECT_EQ(InterfaceAddresses(), before) << "round " << round;
  }
}

// The simulator's --nic names the interface; in the test's namespace the board's NIC comes up.
TEST(DriverTeardownTest, TheSimulatorsNicOptionNamesTheInterface) {
  std::unique_ptr<tools::TestNetwork> net;
  tools::TestNetwork::Options options;
  options.http = false;
  options.dnsmasq = false;
  MAKE_NETWORK_OR_SKIP(net, options);
  std::string state = net->Root() + "/state";
  std::string command = std::string(FWSETUP_BINARY_DIR) + "/fwsetup-sim --headless --state " + state +
                        " --nic fw0 --nic nosuch0 > " + net->Root() + "/sim.out 2>&1";
  std::system(command.c_str());
  std::string events = ReadFile(state + "/events.jsonl");
  EXPECT_NE(events.find("\"kind\": \"net.nic\", \"interface\": \"fw0\""), std::string::npos) << events;
  EXPECT_NE(events.find("\"kind\": \"board.nic\", \"interface\": \"nosuch0\""), std::string::npos);
  EXPECT_NE(ReadFile(net->Root() + "/sim.out").find("nosuch0"), std::string::npos);
}

}  // namespace
}  // namespace nettest
