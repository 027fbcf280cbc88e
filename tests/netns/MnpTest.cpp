// The managed network's frames on the veth: what a child sends arrives at the peer byte for byte,
// and what the peer sends reaches the children whose filter takes it.
#include <arpa/inet.h>
#include <linux/if_ether.h>
#include <linux/if_packet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include "tests/netns/NetFixture.h"
#include "uefi/Protocol/ManagedNetwork.h"

namespace nettest {
namespace {

// Checks the managed network protocol from both ends of the link. Children made by the fixture
// send and receive through tokens, whose events complete while RunUntil runs, and a raw packet
// socket on the peer interface sees and injects whole Ethernet frames. Configured sets up a child,
// Frame builds what the peer sends, and PeerReceives picks out what arrived by its EtherType.
// Receives have to be posted before the peer sends, and token, data and buffers have to outlive
// the completion.
constexpr uint16_t kType = 0x88B5;  // local experimental EtherType
constexpr uint16_t kOtherType = 0x88B6;

class MnpTest : public NetTest {
 protected:
  tools::TestNetwork::Options NetworkOptions() const override {
    tools::TestNetwork::Options o;
    o.dnsmasq = false;
    o.http = false;
    return o;
  }

  void SetUp() override {
    NetTest::SetUp();
    // A fatal failure or skip in the base SetUp returns only from that function, so it has to be
    // checked here before net_ is used.
    if (HasFatalFailure() || IsSkipped()) return;
    peer_ = net_->PeerSocket(AF_PACKET, SOCK_RAW, htons(ETH_P_ALL));
    ASSERT_GE(peer_, 0);
    sockaddr_ll address{};
    address.sll_family = AF_PACKET;
    address.sll_protocol = htons(ETH_P_ALL);
    address.sll_ifindex = net_->PeerInterfaceIndex();
    // Binding limits the socket to the peer's interface. It also lets the tests call send()
    // without an address, because the interface is already known.
    ASSERT_EQ(bind(peer_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  }
  void TearDown() override {
    // peer_ is still -1 when SetUp stopped early, and then there is nothing to close.
    if (peer_ >= 0) close(peer_);
    NetTest::TearDown();
  }

  // Returns null if no child could be made. A failed Configure is recorded as a test failure, but
  // the pointer is still returned, so the caller goes on with an unconfigured child.
  EFI_MANAGED_NETWORK_PROTOCOL* Configured(uint16_t type, bool broadcast, EFI_HANDLE* child) {
    auto* mnp = Child<EFI_MANAGED_NETWORK_PROTOCOL>(gEfiManagedNetworkServiceBindingProtocolGuid,
                                                    gEfiManagedNetworkProtocolGuid, child);
    if (mnp == nullptr) return nullptr;
    EFI_MANAGED_NETWORK_CONFIG_DATA config{};
    config.ProtocolTypeFilter = type;
    config.EnableUnicastReceive = TRUE;
    config.EnableBroadcastReceive = broadcast;
    config.FlushQueuesOnReset = TRUE;
    EXPECT_EQ(mnp->Configure(mnp, &config), EFI_SUCCESS);
    return mnp;
  }

  std::vector<uint8_t> Mac(EFI_MANAGED_NETWORK_PROTOCOL* mnp) {
    EFI_SIMPLE_NETWORK_MODE mode{};
    mnp->GetModeData(mnp, nullptr, &mode);
    // The address field is larger than an Ethernet address; only its first 6 bytes count.
    return std::vector<uint8_t>(mode.CurrentAddress.Addr, mode.CurrentAddress.Addr + 6);
  }

  // The next frame of the type at the peer, within a second.
  std::vector<uint8_t> PeerReceives(uint16_t type) {
    auto start = std::chrono::steady_clock::now();
    while (Seconds(start) < 2) {
      pollfd one{peer_, POLLIN, 0};
      // Waits at most 100 ms at a time, so the two-second limit is checked again even when nothing
      // arrives.
      if (poll(&one, 1, 100) != 1) continue;
      uint8_t buffer[2048];
      ssize_t n = recv(peer_, buffer, sizeof buffer, 0);
      // Bytes 12 and 13 hold the EtherType, high byte first: 0x88 and 0xB5 give 0x88B5. The length
      // check keeps a short read or an error from being judged by bytes that were not received.
      // Frames of other types are dropped.
      if (n >= 14 && (buffer[12] << 8 | buffer[13]) == type) return std::vector<uint8_t>(buffer, buffer + n);
    }
    // An empty vector means that no matching frame came in time.
    return {};
  }

  // Expects a 6-byte destination. The result is 14 header bytes plus the payload, whose byte i has
  // the value i modulo 256, so a shifted payload shows up in a comparison.
  std::vector<uint8_t> Frame(const std::vector<uint8_t>& to, uint16_t type, size_t payload) {
    std::vector<uint8_t> f(to);
    const uint8_t from[6] = {0x02, 0x77, 0, 0, 0, 0x01};
    f.insert(f.end(), from, from + 6);
    f.push_back(static_cast<uint8_t>(type >> 8));
    f.push_back(static_cast<uint8_t>(type));
    for (size_t i = 0; i < payload; ++i) f.push_back(static_cast<uint8_t>(i));
    return f;
  }

  int peer_ = -1;
};

TEST_F(MnpTest, AFrameWithItsOwnHeaderArrivesAsItWasBuilt) {
  EFI_HANDLE child = nullptr;
  EFI_MANAGED_NETWORK_PROTOCOL* mnp = Configured(kType, false, &child);
  ASSERT_NE(mnp, nullptr);
  EFI_SIMPLE_NETWORK_MODE mode{};
  EFI_MANAGED_NETWORK_CONFIG_DATA config{};
  ASSERT_EQ(mnp->GetModeData(mnp, &config, &mode), EFI_SUCCESS);
  EXPECT_EQ(mode.MediaHeaderSize, 14u);
  EXPECT_EQ(mode.HwAddressSize, 6u);
  EXPECT_EQ(config.ProtocolTypeFilter, kType);
  // As the PPPoE client sends: the header is the first 14 bytes of the one fragment.
  std::vector<uint8_t> frame = Frame({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, kType, 40);
  // Replaces the source address written by Frame with the NIC's own, in bytes 6 to 11.
  std::memcpy(frame.data() + 6, mode.CurrentAddress.Addr, 6);
  EFI_MANAGED_NETWORK_TRANSMIT_DATA tx{};
  tx.HeaderLength = 14;
  // DataLength leaves out the header while the fragment includes it: 40 bytes of data in a 54-byte
  // fragment.
  tx.DataLength = static_cast<UINT32>(frame.size() - 14);
  tx.FragmentCount = 1;
  tx.FragmentTable[0] = {static_cast<UINT32>(frame.size()), frame.data()};
  Notified sent;
  // Status starts as EFI_NOT_READY, so a later EFI_SUCCESS must have been written by the
  // completion.
  EFI_MANAGED_NETWORK_COMPLETION_TOKEN token{Event(&sent), EFI_NOT_READY, {}};
  token.Packet.TxData = &tx;
  ASSERT_EQ(mnp->Transmit(mnp, &token), EFI_SUCCESS);
  ASSERT_TRUE(RunUntil([&] { return sent.done; }, 2));
  EXPECT_EQ(token.Status, EFI_SUCCESS);
  // Compares the length too: 54 bytes must arrive, without padding.
  EXPECT_EQ(PeerReceives(kType), frame);

  // With addresses given, the child builds the header.
  EFI_MAC_ADDRESS to{};
  std::memset(to.Addr, 0xFF, 6);
  uint8_t payload[20] = {1, 2, 3};
  EFI_MANAGED_NETWORK_TRANSMIT_DATA built{};
  // HeaderLength stays 0, which asks the child to write the header from this address and
  // ProtocolType. DataLength then equals the fragment length, 20 bytes.
  built.DestinationAddress = &to;
  built.ProtocolType = kType;
  built.DataLength = sizeof payload;
  built.FragmentCount = 1;
  built.FragmentTable[0] = {sizeof payload, payload};
  Notified sentBuilt;
  EFI_MANAGED_NETWORK_COMPLETION_TOKEN second{Event(&sentBuilt), EFI_NOT_READY, {}};
  second.Packet.TxData = &built;
  ASSERT_EQ(mnp->Transmit(mnp, &second), EFI_SUCCESS);
  std::vector<uint8_t> arrived;
  ASSERT_TRUE(RunUntil([&] { return sentBuilt.done; }, 2));
  arrived = PeerReceives(kType);
  ASSERT_EQ(arrived.size(), 14 + sizeof payload);
  // No SourceAddress was given, so the child must have filled in the NIC's own.
  EXPECT_EQ(std::vector<uint8_t>(arrived.begin() + 6, arrived.begin() + 12), Mac(mnp));
  EXPECT_EQ(arrived[14], 1);
}

TEST_F(MnpTest, TheFilterChoosesWhatAChildReceives) {
  EFI_HANDLE child = nullptr, other = nullptr;
  EFI_MANAGED_NETWORK_PROTOCOL* mnp = Configured(kType, false, &child);
  EFI_MANAGED_NETWORK_PROTOCOL* broadcasts = Configured(kType, true, &other);
  ASSERT_NE(mnp, nullptr);
  ASSERT_NE(broadcasts, nullptr);
  std::vector<uint8_t> mac = Mac(mnp);
  Notified got, gotOther;
  EFI_MANAGED_NETWORK_COMPLETION_TOKEN rx{Event(&got), EFI_NOT_READY, {}};
  EFI_MANAGED_NETWORK_COMPLETION_TOKEN rxOther{Event(&gotOther), EFI_NOT_READY, {}};
  // Both receives are posted before the peer sends, so each child has a token waiting when the
  // frames come.
  ASSERT_EQ(mnp->Receive(mnp, &rx), EFI_SUCCESS);
  ASSERT_EQ(broadcasts->Receive(broadcasts, &rxOther), EFI_SUCCESS);
  EXPECT_EQ(mnp->Receive(mnp, &rx), EFI_ACCESS_DENIED) << "the same token twice";
  // Another type, then a broadcast: only the second child takes the broadcast; then a unicast
  // frame to the NIC's address reaches the first.
  for (const auto& f :
       {Frame(mac, kOtherType, 30), Frame({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, kType, 30), Frame(mac, kType, 46)}) {
    ASSERT_EQ(send(peer_, f.data(), f.size(), 0), static_cast<ssize_t>(f.size()));
  }
  // Each token completes once, with the first frame its child accepts. If the first child let the
  // other type or the broadcast through, rx would hold that frame and the type or broadcast check
  // below would fail.
  ASSERT_TRUE(RunUntil([&] { return got.done && gotOther.done; }, 3));
  ASSERT_EQ(rx.Status, EFI_SUCCESS);
  EFI_MANAGED_NETWORK_RECEIVE_DATA* data = rx.Packet.RxData;
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(data->ProtocolType, kType);
  EXPECT_EQ(data->HeaderLength, 14u);
  EXPECT_EQ(data->AddressLength, 6u);
  // 14 bytes of header and 46 of payload.
  EXPECT_EQ(data->PacketLength, 60u);
  EXPECT_EQ(data->DataLength, 46u);
  EXPECT_FALSE(data->BroadcastFlag);
  EXPECT_EQ(std::memcmp(data->DestinationAddress, mac.data(), 6), 0);
  // Frame puts 0x77 in the second byte of the source address.
  EXPECT_EQ(static_cast<uint8_t*>(data->SourceAddress)[1], 0x77);
  EXPECT_EQ(static_cast<uint8_t*>(data->PacketData)[5], 5);
  // Header and payload lie in one buffer, with the payload directly after the header.
  EXPECT_EQ(static_cast<uint8_t*>(data->PacketData) - static_cast<uint8_t*>(data->MediaHeader), 14);
  // Signalling RecycleEvent gives the buffer back to the protocol, so data must not be read after
  // this line.
  EXPECT_EQ(bs_->SignalEvent(data->RecycleEvent), EFI_SUCCESS);
  ASSERT_EQ(rxOther.Status, EFI_SUCCESS);
  EXPECT_TRUE(rxOther.Packet.RxData->BroadcastFlag);
  // Configure(NULL) ends a posted receive.
  Notified aborted;
  EFI_MANAGED_NETWORK_COMPLETION_TOKEN waiting{Event(&aborted), EFI_NOT_READY, {}};
  ASSERT_EQ(mnp->Receive(mnp, &waiting), EFI_SUCCESS);
  ASSERT_EQ(mnp->Configure(mnp, nullptr), EFI_SUCCESS);
  // Checked without RunUntil in between: the token has to be finished by the time Configure
  // returns.
  EXPECT_EQ(waiting.Status, EFI_ABORTED);
  EXPECT_EQ(mnp->Receive(mnp, &waiting), EFI_NOT_STARTED);
}

TEST_F(MnpTest, TransmitDataMustMatchItsFragments) {
  EFI_HANDLE child = nullptr;
  EFI_MANAGED_NETWORK_PROTOCOL* mnp = Configured(kType, false, &child);
  ASSERT_NE(mnp, nullptr);
  std::vector<uint8_t> frame(60, 0);
  std::vector<uint8_t> huge(14 + 9000, 0);
  // One call to Transmit that has to be refused. In the last two rows header and data add up to
  // the fragment length, 14 + 46 = 60 and 14 + 9000 = 9014, so the length comparison cannot be
  // what rejects them.
  struct Case {
    UINT16 header;
    UINT32 dataLength, fragmentLength;
    uint8_t* buffer;
  } cases[] = {
      {14, 50, 60, frame.data()},                                 // the lengths disagree
      {0, 46, 60, frame.data()},                                  // no header and no address
      {14, 46, 60, nullptr},                                      // no buffer
      {14, 9000, static_cast<UINT32>(huge.size()), huge.data()},  // past the MTU
  };
  for (const Case& c : cases) {
    EFI_MANAGED_NETWORK_TRANSMIT_DATA tx{};
    tx.HeaderLength = c.header;
    tx.DataLength = c.dataLength;
    tx.FragmentCount = 1;
    tx.FragmentTable[0] = {c.fragmentLength, c.buffer};
    Notified sent;
    EFI_MANAGED_NETWORK_COMPLETION_TOKEN token{Event(&sent), EFI_NOT_READY, {}};
    token.Packet.TxData = &tx;
    // Refusal comes from the call itself, so the token is not waited for. EXPECT lets the
    // remaining rows run after a failure, and the message tells which row it was.
    EXPECT_EQ(mnp->Transmit(mnp, &token), EFI_INVALID_PARAMETER) << c.dataLength << " in " << c.fragmentLength;
  }
}

}  // namespace
}  // namespace nettest
