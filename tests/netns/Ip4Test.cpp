// IPv4 children (a fixed address and its routes) and the old IPv4 configuration protocol that the
// fixed-address path of the update looks for.
#include <vector>

#include "tests/netns/NetFixture.h"
#include "uefi/Protocol/Ip4.h"

namespace nettest {
namespace {

// Drives an IPv4 child and the older configuration protocol through the UEFI interfaces, then
// compares what they report with the address and routes on the host interface. The first test sets
// a fixed address and checks each change from both sides. The second starts a lease, waits for its
// event, reads the result, and checks that a child asking for the default address gets the same
// one. Its order matters, because the status GetData returns depends on how far the lease has
// come.
constexpr uint32_t kStation = 0x0A4D0034;  // 10.77.0.52

class Ip4Test : public NetTest {
 protected:
  // Only http is turned off. The other options keep their defaults, since the second test needs
  // something on the network to hand out a lease.
  tools::TestNetwork::Options NetworkOptions() const override {
    tools::TestNetwork::Options o;
    o.http = false;
    return o;
  }
};

TEST_F(Ip4Test, AFixedAddressAndItsRoutesAreSetOnTheInterface) {
  EFI_HANDLE child = nullptr;
  auto* ip = Child<EFI_IP4_PROTOCOL>(gEfiIp4ServiceBindingProtocolGuid, gEfiIp4ProtocolGuid, &child);
  ASSERT_NE(ip, nullptr);
  EFI_IP4_CONFIG_DATA config{};
  // 17 is the IP protocol number of UDP.
  config.DefaultProtocol = 17;
  config.StationAddress = Ip(kStation);
  config.SubnetMask = Ip(tools::TestNetwork::kMask);
  ASSERT_EQ(ip->Configure(ip, &config), EFI_SUCCESS);
  // The search includes the prefix length, so a right address with a wrong mask fails too.
  EXPECT_NE(InterfaceAddresses().find("10.77.0.52/24"), std::string::npos) << InterfaceAddresses();
  EFI_IPv4_ADDRESS any = Ip(0), gateway = Ip(tools::TestNetwork::kPeerAddress);
  ASSERT_EQ(ip->Routes(ip, FALSE, &any, &any, &gateway), EFI_SUCCESS);
  EXPECT_NE(Routes().find("default via 10.77.0.1 dev fw0"), std::string::npos) << Routes();
  EFI_IP4_MODE_DATA mode{};
  ASSERT_EQ(ip->GetModeData(ip, &mode, nullptr, nullptr), EFI_SUCCESS);
  EXPECT_TRUE(mode.IsConfigured);
  EXPECT_EQ(FromIp(mode.ConfigData.StationAddress), kStation);
  // Stops the test before RouteTable[1] is read if there are fewer than two entries.
  ASSERT_EQ(mode.RouteCount, 2u);
  EXPECT_EQ(FromIp(mode.RouteTable[1].GatewayAddress), tools::TestNetwork::kPeerAddress);
  // Not offered: raw IPv4 packets.
  EXPECT_EQ(ip->Transmit(ip, nullptr), EFI_UNSUPPORTED);
  // TRUE deletes, and the same destination, mask and gateway name the entry to remove.
  EXPECT_EQ(ip->Routes(ip, TRUE, &any, &any, &gateway), EFI_SUCCESS);
  EXPECT_EQ(Routes().find("default"), std::string::npos) << Routes();
  EXPECT_EQ(DestroyChild(gEfiIp4ServiceBindingProtocolGuid, child), EFI_SUCCESS);
  // Destroying the child must also take its address off the interface. The prefix is left out so
  // that a leftover with another mask is found as well.
  EXPECT_EQ(InterfaceAddresses().find("10.77.0.52"), std::string::npos);
}

TEST_F(Ip4Test, TheOldConfigurationProtocolLeasesAnAddress) {
  UINTN count = 0;
  EFI_HANDLE* handles = nullptr;
  ASSERT_EQ(
      bs_->LocateHandleBuffer(ByProtocol, const_cast<EFI_GUID*>(&gEfiIp4ConfigProtocolGuid), nullptr, &count, &handles),
      EFI_SUCCESS);
  ASSERT_EQ(count, 1u);
  EXPECT_EQ(handles[0], nic_) << "on the NIC's handle, beside the service bindings";
  bs_->FreePool(handles);
  EFI_IP4_CONFIG_PROTOCOL* config = nullptr;
  ASSERT_EQ(
      bs_->HandleProtocol(nic_, const_cast<EFI_GUID*>(&gEfiIp4ConfigProtocolGuid), reinterpret_cast<VOID**>(&config)),
      EFI_SUCCESS);
  UINTN size = 0;
  EXPECT_EQ(config->GetData(config, &size, nullptr), EFI_NOT_STARTED);
  Notified done, reconfigured;
  ASSERT_EQ(config->Start(config, Event(&done), Event(&reconfigured)), EFI_SUCCESS);
  // Asked before RunUntil, while the lease is still pending: started, but with no data yet.
  EXPECT_EQ(config->GetData(config, &size, nullptr), EFI_NOT_READY);
  ASSERT_TRUE(RunUntil([&] { return done.done; }, 10));
  // With size 0 the call fails but stores the size needed, which then sizes the buffer for the
  // second call.
  ASSERT_EQ(config->GetData(config, &size, nullptr), EFI_BUFFER_TOO_SMALL);
  std::vector<uint8_t> buffer(size);
  auto* data = reinterpret_cast<EFI_IP4_IPCONFIG_DATA*>(buffer.data());
  ASSERT_EQ(config->GetData(config, &size, data), EFI_SUCCESS);
  uint32_t address = FromIp(data->StationAddress);
  // The leased address is not fixed, so it is checked against the start of the pool and kept for
  // comparison with the child's address below.
  EXPECT_GE(address, tools::TestNetwork::kPoolFirst);
  EXPECT_EQ(FromIp(data->SubnetMask), tools::TestNetwork::kMask);
  ASSERT_EQ(data->RouteTableSize, 2u);
  EXPECT_EQ(FromIp(data->RouteTable[1].GatewayAddress), tools::TestNetwork::kPeerAddress);

  // Children that take the default address use the lease.
  EFI_HANDLE child = nullptr;
  auto* ip = Child<EFI_IP4_PROTOCOL>(gEfiIp4ServiceBindingProtocolGuid, gEfiIp4ProtocolGuid, &child);
  ASSERT_NE(ip, nullptr);
  EFI_IP4_CONFIG_DATA defaults{};
  defaults.UseDefaultAddress = TRUE;
  ASSERT_EQ(ip->Configure(ip, &defaults), EFI_SUCCESS);
  EFI_IP4_MODE_DATA mode{};
  ASSERT_EQ(ip->GetModeData(ip, &mode, nullptr, nullptr), EFI_SUCCESS);
  EXPECT_EQ(FromIp(mode.ConfigData.StationAddress), address);
  ASSERT_EQ(config->Stop(config), EFI_SUCCESS);
  // A second Stop finds nothing running, which shows that the first one really ended it.
  EXPECT_EQ(config->Stop(config), EFI_NOT_STARTED);
}

}  // namespace
}  // namespace nettest
