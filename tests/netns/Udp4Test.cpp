// UDPv4 children against the DNS peer (dnsmasq) and a silent one.
#include <cstring>
#include <vector>

#include "tests/netns/NetFixture.h"
#include "uefi/Protocol/Udp4.h"

namespace nettest {
namespace {

constexpr uint32_t kStation = 0x0A4D0032;  // 10.77.0.50

// A standard A query, as the update's resolver builds it.
std::vector<uint8_t> Query(uint16_t id, const std::string& name) {
  // The 12-byte DNS header: the id with its high byte first, flags 0x0100 (recursion desired), one
  // question and no other records.
  std::vector<uint8_t> q = {
      static_cast<uint8_t>(id >> 8), static_cast<uint8_t>(id), 0x01, 0x00, 0, 1, 0, 0, 0, 0, 0, 0};
  size_t start = 0;
  // Each label goes out as a length byte and its characters. For "quiet.test" (10 characters)
  // start runs 0, 6, 11: the last label ends at the end of the name, and the step past it ends the
  // loop.
  while (start <= name.size()) {
    size_t dot = name.find('.', start);
    if (dot == std::string::npos) dot = name.size();
    q.push_back(static_cast<uint8_t>(dot - start));
    q.insert(q.end(), name.begin() + static_cast<long>(start), name.begin() + static_cast<long>(dot));
    start = dot + 1;
  }
  // The zero byte ends the name, then come type 1 (A) and class 1 (IN), each as two bytes.
  q.insert(q.end(), {0, 0, 1, 0, 1});
  return q;
}

class Udp4Test : public NetTest {
 protected:
  // One name is answered by dnsmasq and the other is met with silence by the scripted responder,
  // so a test picks its peer by the remote address it gives to Configured.
  tools::TestNetwork::Options NetworkOptions() const override {
    tools::TestNetwork::Options o;
    o.http = false;
    o.names = {{"dl.fwsetup.test", tools::TestNetwork::kPeerAddress}};
    o.script = R"({"dns": [{"name": "quiet.test", "reply": "silent"}]})";
    return o;
  }

  // Makes a child with a fixed station address and port 53 of the given peer as its remote end.
  // StationPort stays 0, which leaves the choice of the local port to the driver. Null means that
  // no child was made; a refused Configure is recorded as a test failure, but the child is still
  // returned.
  EFI_UDP4_PROTOCOL* Configured(uint32_t remote, EFI_HANDLE* child) {
    EFI_UDP4_PROTOCOL* udp = Child<EFI_UDP4_PROTOCOL>(gEfiUdp4ServiceBindingProtocolGuid, gEfiUdp4ProtocolGuid, child);
    if (udp == nullptr) return nullptr;
    EFI_UDP4_CONFIG_DATA config{};
    config.AcceptBroadcast = TRUE;
    config.AllowDuplicatePort = TRUE;
    config.TimeToLive = 64;
    config.StationAddress = Ip(kStation);
    config.SubnetMask = Ip(tools::TestNetwork::kMask);
    config.RemoteAddress = Ip(remote);
    config.RemotePort = 53;
    EXPECT_EQ(udp->Configure(udp, &config), EFI_SUCCESS);
    return udp;
  }
};

TEST_F(Udp4Test, AQueryToTheDnsPeerComesBackWithItsAddress) {
  EFI_HANDLE child = nullptr;
  EFI_UDP4_PROTOCOL* udp = Configured(tools::TestNetwork::kPeerAddress, &child);
  ASSERT_NE(udp, nullptr);
  // The port the driver picked, read back as the resolver does.
  EFI_UDP4_CONFIG_DATA mode{};
  ASSERT_EQ(udp->GetModeData(udp, &mode, nullptr, nullptr, nullptr), EFI_SUCCESS);
  EXPECT_NE(mode.StationPort, 0);
  // Configuring the child has put its station address on the host's interface.
  EXPECT_NE(InterfaceAddresses().find("10.77.0.50/24"), std::string::npos) << InterfaceAddresses();

  std::vector<uint8_t> query = Query(0x4242, "dl.fwsetup.test");
  EFI_UDP4_SESSION_DATA session{Ip(kStation), mode.StationPort, Ip(tools::TestNetwork::kPeerAddress), 53};
  EFI_UDP4_TRANSMIT_DATA tx{};
  tx.UdpSessionData = &session;
  tx.DataLength = static_cast<UINT32>(query.size());
  tx.FragmentCount = 1;
  tx.FragmentTable[0] = {static_cast<UINT32>(query.size()), query.data()};
  Notified sent, received;
  // Both tokens start as EFI_NOT_READY, so a later EFI_SUCCESS can only have been written by the
  // driver.
  EFI_UDP4_COMPLETION_TOKEN txToken{Event(&sent), EFI_NOT_READY, {}};
  txToken.Packet.TxData = &tx;
  EFI_UDP4_COMPLETION_TOKEN rxToken{Event(&received), EFI_NOT_READY, {}};
  // The receive is posted before the query goes out, so a token is already waiting when the reply
  // arrives.
  ASSERT_EQ(udp->Receive(udp, &rxToken), EFI_SUCCESS);
  ASSERT_EQ(udp->Transmit(udp, &txToken), EFI_SUCCESS);
  ASSERT_TRUE(RunUntil([&] { return sent.done && received.done; }, 10));
  EXPECT_EQ(txToken.Status, EFI_SUCCESS);
  ASSERT_EQ(rxToken.Status, EFI_SUCCESS);
  EFI_UDP4_RECEIVE_DATA* rx = rxToken.Packet.RxData;
  ASSERT_NE(rx, nullptr);
  EXPECT_EQ(FromIp(rx->UdpSession.SourceAddress), tools::TestNetwork::kPeerAddress);
  EXPECT_EQ(rx->UdpSession.SourcePort, 53);
  EXPECT_EQ(rx->UdpSession.DestinationPort, mode.StationPort);
  // With a single fragment that holds the whole length, the reply can be read below as one block
  // of bytes.
  ASSERT_EQ(rx->FragmentCount, 1u);
  ASSERT_EQ(rx->FragmentTable[0].FragmentLength, rx->DataLength);
  const auto* reply = static_cast<const uint8_t*>(rx->FragmentTable[0].FragmentBuffer);
  // A reply repeats the question and adds at least one A record: 2 bytes of name pointer, 2 type,
  // 2 class, 4 lifetime, 2 length and 4 address, 16 in all. The query has 33 bytes here, so at
  // least 49 are expected.
  ASSERT_GE(rx->DataLength, query.size() + 16);
  EXPECT_EQ(reply[0], 0x42);
  EXPECT_EQ(reply[1], 0x42);
  // Bytes 6 and 7 hold the answer count, high byte first.
  EXPECT_EQ(reply[7], 1) << "one answer";
  // The answer's address is the last four bytes.
  const uint8_t* address = reply + rx->DataLength - 4;
  EXPECT_EQ(FromIp(EFI_IPv4_ADDRESS{{address[0], address[1], address[2], address[3]}}),
            tools::TestNetwork::kPeerAddress);
  // The signal gives the receive buffer back to the driver, so it must follow the last read
  // through rx and reply.
  EXPECT_EQ(bs_->SignalEvent(rx->RecycleSignal), EFI_SUCCESS);
  EXPECT_NE(Count(ReadFile(net_->DnsmasqLog()), "query[A] dl.fwsetup.test from 10.77.0.50"), 0u);
}

TEST_F(Udp4Test, RoutesAreTheChildsAndGoWithIt) {
  EFI_HANDLE child = nullptr;
  EFI_UDP4_PROTOCOL* udp = Configured(tools::TestNetwork::kPeerAddress, &child);
  ASSERT_NE(udp, nullptr);
  EFI_IPv4_ADDRESS any = Ip(0), gateway = Ip(tools::TestNetwork::kPeerAddress), off = Ip(0x0A4E0001);
  // A zero subnet with a zero mask matches every destination, which makes this the default route.
  EXPECT_EQ(udp->Routes(udp, FALSE, &any, &any, &gateway), EFI_SUCCESS);
  EXPECT_NE(Routes().find("default via 10.77.0.1 dev fw0"), std::string::npos) << Routes();
  EXPECT_EQ(udp->Routes(udp, FALSE, &any, &any, &gateway), EFI_ACCESS_DENIED) << "the same route twice";
  // Removal compares the gateway too: the default route exists, but not through this one.
  EXPECT_EQ(udp->Routes(udp, TRUE, &any, &any, &off), EFI_NOT_FOUND);
  EXPECT_NE(udp->Routes(udp, FALSE, &any, &any, &off), EFI_SUCCESS) << "a gateway off the subnet";
  // Configure with null resets the child, which takes both its route and its address off the
  // host's interface before the child itself is destroyed.
  EXPECT_EQ(udp->Configure(udp, nullptr), EFI_SUCCESS);
  EXPECT_EQ(Routes().find("default"), std::string::npos) << Routes();
  EXPECT_EQ(InterfaceAddresses().find("10.77.0.50"), std::string::npos) << InterfaceAddresses();
  EXPECT_EQ(DestroyChild(gEfiUdp4ServiceBindingProtocolGuid, child), EFI_SUCCESS);
}

TEST_F(Udp4Test, FragmentsMustHoldTheDataLength) {
  EFI_HANDLE child = nullptr;
  EFI_UDP4_PROTOCOL* udp = Configured(tools::TestNetwork::kPeerAddress, &child);
  ASSERT_NE(udp, nullptr);
  uint8_t bytes[16] = {};
  // The fragment total must equal DataLength: 16 bytes announced with 8 present is refused, and so
  // is 8 announced with 16 present. A fragment with a length but no buffer is refused as well.
  struct Case {
    UINT32 dataLength, fragmentLength;
    void* buffer;
    EFI_STATUS expected;
  } cases[] = {
      {16, 8, bytes, EFI_INVALID_PARAMETER},
      {8, 16, bytes, EFI_INVALID_PARAMETER},
      {16, 16, nullptr, EFI_INVALID_PARAMETER},
      {16, 16, bytes, EFI_SUCCESS},
  };
  for (const Case& c : cases) {
    EFI_UDP4_TRANSMIT_DATA tx{};
    tx.DataLength = c.dataLength;
    tx.FragmentCount = 1;
    tx.FragmentTable[0] = {c.fragmentLength, c.buffer};
    Notified sent;
    EFI_UDP4_COMPLETION_TOKEN token{Event(&sent), EFI_NOT_READY, {}};
    token.Packet.TxData = &tx;
    EXPECT_EQ(udp->Transmit(udp, &token), c.expected) << c.dataLength << " in " << c.fragmentLength;
    // The accepted token, its data and the flag live in this pass of the loop, so the send must
    // finish before they go out of scope. A refused call has nothing to wait for.
    if (c.expected == EFI_SUCCESS) {
      EXPECT_TRUE(RunUntil([&] { return sent.done; }, 5));
    }
  }
}

// A resolver that waits 10 s for a silent server: the clock follows the host only for the stall
// time, then the timer ends the wait in virtual time.
TEST_F(Udp4Test, ASilentServerHoldsRealTimeOnlyForTheStallTime) {
  EFI_HANDLE child = nullptr;
  EFI_UDP4_PROTOCOL* udp = Configured(tools::TestNetwork::kScriptedAddress, &child);
  ASSERT_NE(udp, nullptr);
  std::vector<uint8_t> query = Query(7, "quiet.test");
  EFI_UDP4_TRANSMIT_DATA tx{};
  tx.DataLength = static_cast<UINT32>(query.size());
  tx.FragmentCount = 1;
  tx.FragmentTable[0] = {static_cast<UINT32>(query.size()), query.data()};
  Notified sent, received, expired;
  EFI_UDP4_COMPLETION_TOKEN txToken{Event(&sent), EFI_NOT_READY, {}};
  txToken.Packet.TxData = &tx;
  EFI_UDP4_COMPLETION_TOKEN rxToken{Event(&received), EFI_NOT_READY, {}};
  EFI_EVENT timer = nullptr;
  // SetDone runs as the timer's notify function and marks expired, the flag the polling loop
  // watches.
  ASSERT_EQ(bs_->CreateEvent(EVT_TIMER | EVT_NOTIFY_SIGNAL, TPL_CALLBACK, SetDone, &expired, &timer), EFI_SUCCESS);
  ASSERT_EQ(udp->Transmit(udp, &txToken), EFI_SUCCESS);
  ASSERT_EQ(udp->Receive(udp, &rxToken), EFI_SUCCESS);
  // Timer units are 100 ns, so 100,000,000 of them make 10 s.
  ASSERT_EQ(bs_->SetTimer(timer, TimerRelative, 100'000'000), EFI_SUCCESS);
  // steady_clock measures the host's time, while the timer runs on the platform's clock; the test
  // is about the gap between the two.
  auto start = std::chrono::steady_clock::now();
  while (!expired.done && Seconds(start) < 30) udp->Poll(udp);
  // The loop also ends after 30 host seconds, so a timer that never fires fails the test instead
  // of hanging it.
  double took = Seconds(start);
  EXPECT_TRUE(expired.done);
  EXPECT_FALSE(received.done);
  EXPECT_EQ(rxToken.Status, EFI_NOT_READY);
  // At least 1.5 s shows that the clock did follow the host for a while, and less than 8 s that
  // the rest of the 10 s was skipped. A wait wholly at host speed would take about 10 s and fail.
  EXPECT_GE(took, 1.5);
  EXPECT_LT(took, 8.0) << "the 10-s wait ran at real speed past the stall time";
  EXPECT_NE(Count(ReadFile(net_->ScriptedLog()), "dns quiet.test silent"), 0u);
  // Cancel completes the pending token with EFI_ABORTED, so the driver is done with rxToken before
  // this stack frame ends.
  EXPECT_EQ(udp->Cancel(udp, &rxToken), EFI_SUCCESS);
  EXPECT_EQ(rxToken.Status, EFI_ABORTED);
}

}  // namespace
}  // namespace nettest
