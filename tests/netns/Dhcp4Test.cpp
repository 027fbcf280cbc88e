// The platform's DHCPv4 client against dnsmasq: a lease as the update's cable link takes it, its
// renewal, and a network without a server.
#include <cstring>

#include "tests/netns/NetFixture.h"
#include "uefi/Protocol/Dhcp4.h"

namespace nettest {
namespace {

// Runs the platform's DHCPv4 client against a test network and checks each step from several
// sides: the client's mode data, the interface's addresses and routes, and the server's lease file
// and log. The fixture's options set the network up, and Started takes a fresh child through
// Configure and Start, after which a test runs the event loop until the completion flag is set.
// That flag says only that the attempt ended, so the state has to be read before the lease is
// used. The derived fixture turns the server off to follow an attempt that nobody answers.
class Dhcp4Test : public NetTest {
 protected:
  // The renewal time is far below the lease time (20 s of 120 s), so the renewal test reaches T1
  // while its lease is still valid.
  tools::TestNetwork::Options NetworkOptions() const override {
    tools::TestNetwork::Options o;
    o.http = false;
    o.leaseSeconds = 120;
    o.renewalSeconds = 20;
    return o;
  }

  // Configure with the one option the cable link asks for (a parameter request list of subnet
  // mask, router and DNS server), then Start with a completion event.
  EFI_DHCP4_PROTOCOL* Started(EFI_HANDLE* child, Notified* done) {
    EFI_DHCP4_PROTOCOL* dhcp =
        Child<EFI_DHCP4_PROTOCOL>(gEfiDhcp4ServiceBindingProtocolGuid, gEfiDhcp4ProtocolGuid, child);
    // ASSERT macros need a void function, so this helper returns null instead and each caller
    // asserts on the result. The EXPECT failures below do not stop it: a refused Start still
    // returns the child.
    if (dhcp == nullptr) return nullptr;
    EFI_DHCP4_MODE_DATA mode{};
    EXPECT_EQ(dhcp->GetModeData(dhcp, &mode), EFI_SUCCESS);
    EXPECT_EQ(mode.State, Dhcp4Stopped);
    EFI_DHCP4_CONFIG_DATA config = mode.ConfigData;
    // Laid out as an option on the wire: code 55, length 3, then the three requested codes. The
    // length counts only the codes, so adding one means raising it and the array size.
    uint8_t option[5] = {55, 3, 1, 3, 6};
    EFI_DHCP4_PACKET_OPTION* list[1] = {reinterpret_cast<EFI_DHCP4_PACKET_OPTION*>(option)};
    config.OptionCount = 1;
    config.OptionList = list;
    EXPECT_EQ(dhcp->Configure(dhcp, &config), EFI_SUCCESS);
    EXPECT_EQ(dhcp->Start(dhcp, Event(done)), EFI_SUCCESS);
    return dhcp;
  }

  std::string Mac() {
    EFI_DHCP4_MODE_DATA mode{};
    EFI_HANDLE child = nullptr;
    auto* dhcp = Child<EFI_DHCP4_PROTOCOL>(gEfiDhcp4ServiceBindingProtocolGuid, gEfiDhcp4ProtocolGuid, &child);
    dhcp->GetModeData(dhcp, &mode);
    char text[18];
    std::snprintf(text, sizeof text, "%02x:%02x:%02x:%02x:%02x:%02x", mode.ClientMacAddress.Addr[0],
                  mode.ClientMacAddress.Addr[1], mode.ClientMacAddress.Addr[2], mode.ClientMacAddress.Addr[3],
                  mode.ClientMacAddress.Addr[4], mode.ClientMacAddress.Addr[5]);
    DestroyChild(gEfiDhcp4ServiceBindingProtocolGuid, child);
    return text;
  }
};

TEST_F(Dhcp4Test, ALeaseSetsTheAddressMaskAndRouteItGives) {
  EFI_HANDLE child = nullptr;
  Notified done;
  EFI_DHCP4_PROTOCOL* dhcp = Started(&child, &done);
  ASSERT_NE(dhcp, nullptr);
  ASSERT_TRUE(RunUntil([&] { return done.done; }, 15));
  EFI_DHCP4_MODE_DATA mode{};
  ASSERT_EQ(dhcp->GetModeData(dhcp, &mode), EFI_SUCCESS);
  ASSERT_EQ(mode.State, Dhcp4Bound);
  uint32_t address = FromIp(mode.ClientAddress);
  // The server may hand out any address of its pool, so only the range is checked here; the text
  // form of the actual address is then looked up on the interface and in the server's files.
  EXPECT_GE(address, tools::TestNetwork::kPoolFirst);
  EXPECT_LE(address, tools::TestNetwork::kPoolLast);
  EXPECT_EQ(FromIp(mode.SubnetMask), tools::TestNetwork::kMask);
  EXPECT_EQ(FromIp(mode.RouterAddress), tools::TestNetwork::kPeerAddress);
  EXPECT_EQ(FromIp(mode.ServerAddress), tools::TestNetwork::kPeerAddress);
  EXPECT_EQ(mode.LeaseTime, 120u);
  ASSERT_NE(mode.ReplyPacket, nullptr);
  // In the BOOTP header 1 is a request and 2 a reply, so this must be the server's packet and not
  // the client's own.
  EXPECT_EQ(mode.ReplyPacket->Dhcp4.Header.OpCode, 2);
  std::string text = tools::TestNetwork::Text(address);
  EXPECT_NE(InterfaceAddresses().find(text + "/24"), std::string::npos) << InterfaceAddresses();
  EXPECT_NE(Routes().find("default via 10.77.0.1 dev fw0"), std::string::npos) << Routes();
  EXPECT_NE(ReadFile(net_->Leases()).find(text), std::string::npos);
  EXPECT_NE(ReadFile(net_->DnsmasqLog()).find("DHCPACK(peer0) " + text), std::string::npos);

  // The lease goes with the child (the update's cable link destroys it right after).
  EXPECT_EQ(DestroyChild(gEfiDhcp4ServiceBindingProtocolGuid, child), EFI_SUCCESS);
  EXPECT_EQ(InterfaceAddresses().find(text), std::string::npos) << InterfaceAddresses();
}

TEST_F(Dhcp4Test, TheLeaseIsRenewedAtT1AndOnRequest) {
  EFI_HANDLE child = nullptr;
  Notified done;
  EFI_DHCP4_PROTOCOL* dhcp = Started(&child, &done);
  ASSERT_NE(dhcp, nullptr);
  ASSERT_TRUE(RunUntil([&] { return done.done; }, 15));
  EFI_DHCP4_MODE_DATA mode{};
  ASSERT_EQ(dhcp->GetModeData(dhcp, &mode), EFI_SUCCESS);
  ASSERT_EQ(mode.State, Dhcp4Bound);
  std::string text = tools::TestNetwork::Text(FromIp(mode.ClientAddress));
  // Baseline for the counts below: one acknowledgement for the first lease, two after the T1
  // renewal, three after the requested one.
  ASSERT_EQ(Count(ReadFile(net_->DnsmasqLog()), "DHCPACK(peer0) " + text), 1u);

  // T1 (20 s) passes on the virtual clock while nothing waits; the renewal then runs at real speed.
  auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(RunUntil([&] { return Count(ReadFile(net_->DnsmasqLog()), "DHCPACK(peer0) " + text) == 2; }, 10));
  // Less than T1's 20 s on the real clock, which shows that the wait was not spent in real time.
  EXPECT_LT(Seconds(start), 8.0);
  // The server logs its acknowledgement before the client has necessarily handled it, so the
  // client's return to Bound is waited for separately.
  ASSERT_TRUE(RunUntil(
      [&] {
        dhcp->GetModeData(dhcp, &mode);
        return mode.State == Dhcp4Bound;
      },
      5));
  EXPECT_NE(ReadFile(net_->DnsmasqLog()).find("DHCPREQUEST(peer0) " + text), std::string::npos);

  Notified renewed;
  // FALSE asks for a renewal rather than a rebind. A fresh flag is needed because the first one is
  // already set.
  ASSERT_EQ(dhcp->RenewRebind(dhcp, FALSE, Event(&renewed)), EFI_SUCCESS);
  ASSERT_TRUE(RunUntil([&] { return renewed.done; }, 10));
  ASSERT_EQ(dhcp->GetModeData(dhcp, &mode), EFI_SUCCESS);
  EXPECT_EQ(mode.State, Dhcp4Bound);
  EXPECT_EQ(tools::TestNetwork::Text(FromIp(mode.ClientAddress)), text);
  EXPECT_EQ(Count(ReadFile(net_->DnsmasqLog()), "DHCPACK(peer0) " + text), 3u);
  // Release gives the address back to the server and off the interface.
  EXPECT_EQ(dhcp->Release(dhcp), EFI_SUCCESS);
  EXPECT_EQ(InterfaceAddresses().find(text), std::string::npos);
  // A DHCP release gets no reply, so the server's log is the only sign that it arrived, and it may
  // come after Release has returned.
  ASSERT_TRUE(RunUntil(
      [&] { return ReadFile(net_->DnsmasqLog()).find("DHCPRELEASE(peer0) " + text) != std::string::npos; }, 5));
}

// The calls go through one child's states in order: unconfigured, configured, selecting. The same
// call is refused with a different status depending on the state, so moving a line changes what it
// must expect.
TEST_F(Dhcp4Test, StatesRefuseWhatTheyCannotDo) {
  EFI_HANDLE child = nullptr;
  auto* dhcp = Child<EFI_DHCP4_PROTOCOL>(gEfiDhcp4ServiceBindingProtocolGuid, gEfiDhcp4ProtocolGuid, &child);
  ASSERT_NE(dhcp, nullptr);
  Notified done;
  EXPECT_EQ(dhcp->Start(dhcp, Event(&done)), EFI_NOT_STARTED) << "not configured";
  EXPECT_EQ(dhcp->RenewRebind(dhcp, FALSE, nullptr), EFI_NOT_STARTED);
  EXPECT_EQ(dhcp->Release(dhcp), EFI_ACCESS_DENIED);
  EFI_DHCP4_CONFIG_DATA config{};
  // The zeroed structure leaves the option list null, so a count of 1 contradicts it. The refusal
  // must not spoil the child, as the same structure with a count of 0 is accepted next.
  config.OptionCount = 1;
  EXPECT_EQ(dhcp->Configure(dhcp, &config), EFI_INVALID_PARAMETER) << "a count without a list";
  config.OptionCount = 0;
  ASSERT_EQ(dhcp->Configure(dhcp, &config), EFI_SUCCESS);
  EXPECT_EQ(dhcp->RenewRebind(dhcp, FALSE, nullptr), EFI_ACCESS_DENIED) << "not bound";
  ASSERT_EQ(dhcp->Start(dhcp, Event(&done)), EFI_SUCCESS);
  EXPECT_EQ(dhcp->Start(dhcp, Event(&done)), EFI_ALREADY_STARTED);
  EXPECT_EQ(dhcp->Configure(dhcp, &config), EFI_ACCESS_DENIED) << "while selecting";
  // The child is destroyed in the middle of its exchange, which has to succeed without a lease.
  EXPECT_EQ(DestroyChild(gEfiDhcp4ServiceBindingProtocolGuid, child), EFI_SUCCESS);
}

// Inherits Started, so the client is set up exactly as in the tests with a server.
class Dhcp4WithoutServerTest : public Dhcp4Test {
 protected:
  tools::TestNetwork::Options NetworkOptions() const override {
    tools::TestNetwork::Options o;
    o.http = false;
    o.dnsmasq = false;
    return o;
  }
};

// The cable link's wait counts GetTime seconds around half-second stalls: with nobody answering,
// real time passes only for the stall time, then its eleven seconds run in virtual time.
TEST_F(Dhcp4WithoutServerTest, NoAnswerEndsTheWaitSoonAfterTheStallTime) {
  EFI_HANDLE child = nullptr;
  Notified done;
  EFI_DHCP4_PROTOCOL* dhcp = Started(&child, &done);
  ASSERT_NE(dhcp, nullptr);
  EFI_RUNTIME_SERVICES* rs = hosted::RuntimeServices();
  auto start = std::chrono::steady_clock::now();
  EFI_TIME time{};
  rs->GetTime(&time, nullptr);
  UINT8 second = time.Second;
  int changes = 0;
  while (!done.done && changes < 11) {
    rs->GetTime(&time, nullptr);
    // Counts changes of the seconds field instead of subtracting times, so the wrap at the minute
    // needs no care: 58, 59, 0 is two changes.
    if (time.Second != second) {
      second = time.Second;
      ++changes;
    }
    bs_->Stall(500'000);
  }
  double took = Seconds(start);
  EXPECT_EQ(changes, 11);
  EXPECT_FALSE(done.done);
  // The lower bound shows that some stalls took real time, the upper one that the eleven counted
  // seconds did not all do so.
  EXPECT_GE(took, 1.5);
  EXPECT_LT(took, 6.0);
  EFI_DHCP4_MODE_DATA mode{};
  ASSERT_EQ(dhcp->GetModeData(dhcp, &mode), EFI_SUCCESS);
  // After about eleven seconds the first try (4 s) is over and the second, which lasts until 12 s,
  // is still open.
  EXPECT_EQ(mode.State, Dhcp4Selecting);
  // Its tries run out on the virtual clock too (4 + 8 + 16 + 32 s).
  ASSERT_TRUE(RunUntil([&] { return done.done; }, 10));
  dhcp->GetModeData(dhcp, &mode);
  // The completion event also fires on failure. The child then falls back to Init, configured but
  // without a lease, and not to Stopped.
  EXPECT_EQ(mode.State, Dhcp4Init);
}

}  // namespace
}  // namespace nettest
