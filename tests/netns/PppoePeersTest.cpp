// The update's PPPoE client over the platform's managed network on fw0 against real peers on the
// veth: Debian's pppoe-server for discovery with the service name the client asks for (PADI, PADO
// with AC-Name and cookie, PADR, PADS), then the PADT the server sends when its session ends (its
// pppd cannot run here: this kernel has no PPP, so the server is given a pppd that exits at once);
// and the scripted concentrator tests/net/pppoe_ac.py (scapy's codec, hashlib's MD5) for the
// session's LCP, CHAP or PAP and IPCP. The driver's teardown leaves no socket open.
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include <cstring>

#include "EngineServices.h"
#include "driver/LayerWiring.h"
#include "engine/base/BaseLib.h"
#include "platform/core/EventLog.h"
#include "platform/net/Net.h"
#include "tests/netns/NetFixture.h"
#include "tests/support/DriverBoot.h"
#include "uefi/Protocol/Tcp4.h"
#include "uefi/Protocol/Udp4.h"
#include "update/net/PppoeClient.h"

namespace nettest {
namespace {

constexpr EFI_GUID kImageGuid = {0x2D6A41C9, 0x5E13, 0x4B8F, {0xA1, 0x07, 0x3C, 0x9E, 0x62, 0x58, 0xD0, 0x14}};
const char* kServer = "/usr/sbin/pppoe-server";

class PppoePeerTest : public NetTest {
 protected:
  tools::TestNetwork::Options NetworkOptions() const override {
    tools::TestNetwork::Options o;
    o.names = {{"dl.fwsetup.test", 0x0A4D0007}};  // 10.77.0.7
    return o;
  }
  void SetUp() override {
    NetTest::SetUp();
    if (HasFatalFailure() || IsSkipped()) return;
    EFI_SYSTEM_TABLE* st = hosted::SystemTable();
    EngineServices = {st, st->BootServices, st->RuntimeServices, nullptr};
    PlatformServices = {nullptr, st, st->BootServices, st->RuntimeServices};
    ConnectLayers();
    ASSERT_EQ(
        bs_->InstallProtocolInterface(&image_, const_cast<EFI_GUID*>(&kImageGuid), EFI_NATIVE_INTERFACE, &marker_),
        EFI_SUCCESS);
    tarqpppoe.ImageHandle = image_;
    pidFile_ = net_->Root() + "/peer.pid";
    pcap_ = net_->Root() + "/net.pcap";
    hosted::net::SetCaptureFile(pcap_);
    config_ = static_cast<PppoeConfig*>(AllocateZeroedBuffer(sizeof(PppoeConfig)));
  }

  // The scripted concentrator in the peers' namespace, once it says it is ready.
  bool StartScriptedConcentrator(const std::string& auth, const std::string& credentials, bool relay = false) {
    log_ = net_->Root() + "/pppoe_ac-" + std::to_string(++peers_) + ".jsonl";
    const std::string command = std::string("/usr/bin/python3 ") + FWSETUP_SOURCE_DIR +
                                "/tests/net/pppoe_ac.py --iface " + tools::TestNetwork::kPeerInterface + " --" + auth +
                                " '" + credentials + "' --log " + log_ + (relay ? " --relay" : "") + " & echo $! > " +
                                pidFile_;
    if (net_->RunInPeer({"/bin/sh", "-c", command}) != 0) return false;
    return RunUntil([&] { return ReadFile(log_).find("\"ready\"") != std::string::npos; }, 20);
  }

  EFI_STATUS Connect(const std::u16string& account, const std::u16string& password) {
    EFI_STATUS status = FillPppoeCredentials(config_, account.c_str(), password.c_str());
    if (!EFI_ERROR(status)) status = tarqpppoe.PPPOEInit(&tarqpppoe, nic_, &context_, config_);
    if (!EFI_ERROR(status)) status = tarqpppoe.Discovery(&tarqpppoe, context_);
    if (!EFI_ERROR(status)) status = tarqpppoe.Session(&tarqpppoe, context_, local_, dns_);
    return status;
  }
  void TearDown() override {
    std::ifstream pid(pidFile_);
    int server = 0;
    if (pid >> server && server > 0) kill(server, SIGTERM);
    if (config_ != nullptr) {
      FreePoolAndClear(&config_->ServiceName);
      FreePoolAndClear(&config_->AcName);
      FreePoolAndClear(&config_->AcCookie);
      FreePoolAndClear(&config_);
    }
    if (started_) driverboot::Teardown();
    NetTest::TearDown();
    hosted::net::SetCaptureFile("");
  }

  // tshark's decoding of the capture: every frame, and none malformed.
  void ExpectCleanCapture(const std::string& secret) {
    const std::string capture = ReadFile(pcap_);
    ASSERT_FALSE(capture.empty());
    if (!secret.empty()) { EXPECT_EQ(capture.find(secret), std::string::npos) << "the capture holds the secret"; }
    if (access("/usr/bin/tshark", X_OK) != 0) {
      if (InCi()) FAIL() << "tshark is not installed (scripts/install-deps)";
      return;
    }
    const std::string out = net_->Root() + "/tshark.txt";
    ASSERT_EQ(std::system(("/usr/bin/tshark -n -V -r " + pcap_ + " > " + out + " 2>&1").c_str()), 0) << ReadFile(out);
    const std::string decoded = ReadFile(out);
    EXPECT_EQ(decoded.find("Malformed"), std::string::npos) << decoded;
    EXPECT_NE(decoded.find("PPP Link Control Protocol"), std::string::npos);
  }

  EFI_HANDLE image_ = nullptr;
  UINT64 marker_ = 0;
  std::string pidFile_, log_, pcap_;
  int peers_ = 0;
  PppoeConfig* config_ = nullptr;
  PppoeContext* context_ = nullptr;
  UINT8 local_[4] = {}, dns_[4] = {};
};

TEST_F(PppoePeerTest, DiscoveryAgainstPppoeServerOpensASessionAndTheServersPadtEndsIt) {
  if (access(kServer, X_OK) != 0) {
    if (InCi()) FAIL() << "pppoe-server is not installed (scripts/install-deps)";
    GTEST_SKIP() << "pppoe-server is not installed (scripts/install-deps)";
  }
  // A pppd that ends at once: the server's session ends and it sends its PADT.
  ASSERT_EQ(net_->RunInPeer({kServer, "-I", tools::TestNetwork::kPeerInterface, "-S", "BIOS", "-C", "fwsetup-ac", "-L",
                             "10.64.0.1", "-R", "10.64.0.2", "-N", "1", "-q", "/bin/false", "-X", pidFile_}),
            0);
  ASSERT_EQ(FillPppoeCredentials(config_, u"user", u"secret"), EFI_SUCCESS);
  PppoeContext* context = nullptr;
  ASSERT_EQ(tarqpppoe.PPPOEInit(&tarqpppoe, nic_, &context, config_), EFI_SUCCESS);
  ASSERT_EQ(tarqpppoe.Discovery(&tarqpppoe, context), EFI_SUCCESS);
  EXPECT_EQ(context->State, kPppoeSession);
  EXPECT_NE(context->Peer->SessionId, 0);
  ASSERT_NE(config_->AcName, nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(config_->AcName), config_->AcNameLength), "fwsetup-ac");
  EXPECT_NE(config_->AcCookie, nullptr);  // the server's cookie went back in the PADR
  // The server's session ends with its pppd: its PADT ends the client's.
  EXPECT_TRUE(RunUntil([&] { return context->State == kPppoeEndedByPeer; }, 20));
  EXPECT_EQ(context->ErrorCode, kPppoeErrorDiscovery);
  UINT8 local[4], dns[4];
  EXPECT_EQ(tarqpppoe.Session(&tarqpppoe, context, local, dns), EFI_NOT_READY);
  EXPECT_EQ(tarqpppoe.PPPOE_Stop(&tarqpppoe, context), EFI_SUCCESS);
}

// Session: LCP, the authentication the concentrator asks for, IPCP's addresses; the password is in
// no debug-log line, and on the wire only in the PAP request.
TEST_F(PppoePeerTest, SessionWithTheScriptedConcentratorByChapAndByPap) {
  for (const std::string auth : {"chap", "pap"}) {
    SCOPED_TRACE(auth);
    ASSERT_TRUE(StartScriptedConcentrator(auth, "fw-user:Pa55-" + auth)) << ReadFile(log_);
    std::u16string password = u"Pa55-";
    password += auth == "chap" ? u"chap" : u"pap";
    ASSERT_EQ(Connect(u"fw-user", password), EFI_SUCCESS) << ReadFile(log_);
    const UINT8 address[4] = {10, 64, 0, 2}, dns[4] = {10, 77, 0, 1};
    EXPECT_EQ(std::memcmp(local_, address, 4), 0);
    EXPECT_EQ(std::memcmp(dns_, dns, 4), 0);
    const std::string log = ReadFile(log_);
    EXPECT_NE(log.find("\"ipcp-open\""), std::string::npos) << log;
    // The concentrator's own check: the MD5 response of 16 bytes, or the PAP account and password.
    EXPECT_NE(log.find(auth == "chap" ? "{\"size\": 16, \"right\": true, \"name\": \"fw-user\""
                                      : "{\"right\": true, \"user\": \"fw-user\""),
              std::string::npos)
        << log;
    EXPECT_EQ(tarqpppoe.PPPOE_Stop(&tarqpppoe, context_), EFI_SUCCESS);
    EXPECT_TRUE(RunUntil([&] { return ReadFile(log_).find("\"padt\"") != std::string::npos; }, 10));
    std::string events;
    for (const std::string& line : hosted::EventLog::Lines()) events += line + "\n";
    EXPECT_EQ(events.find("Pa55-" + auth), std::string::npos);
  }
  // The PAP request is the one frame that carries a password: only the CHAP round's is nowhere.
  ExpectCleanCapture("Pa55-chap");
}

TEST_F(PppoePeerTest, AWrongChapPasswordIsRefused) {
  ASSERT_TRUE(StartScriptedConcentrator("chap", "fw-user:right")) << ReadFile(log_);
  EXPECT_EQ(Connect(u"fw-user", u"wrong"), EFI_INVALID_PARAMETER);
  EXPECT_EQ(context_->ErrorCode, kPppoeErrorChap);
  EXPECT_NE(ReadFile(log_).find("\"right\": false"), std::string::npos);
}

// IPv4 over the session: a UDPv4 child with the IPCP address (a /32, no routes, as the update's
// PPPoE road configures it) asks dnsmasq in the peers' namespace through the concentrator's relay.
TEST_F(PppoePeerTest, UdpOverTheSessionReachesTheResolverBehindTheConcentrator) {
  ASSERT_TRUE(StartScriptedConcentrator("chap", "fw-user:relay-pw", true)) << ReadFile(log_);
  ASSERT_EQ(Connect(u"fw-user", u"relay-pw"), EFI_SUCCESS) << ReadFile(log_);
  ASSERT_TRUE(RunUntil([&] { return ReadFile(log_).find("\"relay\"") != std::string::npos; }, 10));
  EFI_HANDLE child = nullptr;
  auto* udp = Child<EFI_UDP4_PROTOCOL>(gEfiUdp4ServiceBindingProtocolGuid, gEfiUdp4ProtocolGuid, &child);
  ASSERT_NE(udp, nullptr);
  EFI_UDP4_CONFIG_DATA config{};
  config.TimeToLive = 64;
  std::memcpy(&config.StationAddress, local_, 4);
  config.SubnetMask = Ip(0xFFFFFFFF);
  std::memcpy(&config.RemoteAddress, dns_, 4);
  config.RemotePort = 53;
  ASSERT_EQ(udp->Configure(udp, &config), EFI_SUCCESS);
  EFI_UDP4_CONFIG_DATA mode{};
  ASSERT_EQ(udp->GetModeData(udp, &mode, nullptr, nullptr, nullptr), EFI_SUCCESS);
  // A DNS query for the name dnsmasq knows.
  std::vector<uint8_t> query = {0x51, 0x52, 0x01, 0x00, 0, 1, 0, 0, 0, 0, 0, 0};
  for (const char* label : {"dl", "fwsetup", "test"}) {
    query.push_back(static_cast<uint8_t>(std::strlen(label)));
    query.insert(query.end(), label, label + std::strlen(label));
  }
  query.insert(query.end(), {0, 0, 1, 0, 1});
  EFI_UDP4_SESSION_DATA session{};
  std::memcpy(&session.SourceAddress, local_, 4);
  session.SourcePort = mode.StationPort;
  std::memcpy(&session.DestinationAddress, dns_, 4);
  session.DestinationPort = 53;
  EFI_UDP4_TRANSMIT_DATA tx{};
  tx.UdpSessionData = &session;
  tx.DataLength = static_cast<UINT32>(query.size());
  tx.FragmentCount = 1;
  tx.FragmentTable[0] = {static_cast<UINT32>(query.size()), query.data()};
  Notified sent, received;
  EFI_UDP4_COMPLETION_TOKEN txToken{Event(&sent), EFI_NOT_READY, {}};
  txToken.Packet.TxData = &tx;
  EFI_UDP4_COMPLETION_TOKEN rxToken{Event(&received), EFI_NOT_READY, {}};
  ASSERT_EQ(udp->Receive(udp, &rxToken), EFI_SUCCESS);
  ASSERT_EQ(udp->Transmit(udp, &txToken), EFI_SUCCESS);
  ASSERT_TRUE(RunUntil([&] { return sent.done && received.done; }, 15)) << ReadFile(log_);
  ASSERT_EQ(rxToken.Status, EFI_SUCCESS);
  EFI_UDP4_RECEIVE_DATA* rx = rxToken.Packet.RxData;
  ASSERT_NE(rx, nullptr);
  std::vector<uint8_t> reply;
  for (UINT32 i = 0; i < rx->FragmentCount; ++i) {
    const auto* bytes = static_cast<const uint8_t*>(rx->FragmentTable[i].FragmentBuffer);
    reply.insert(reply.end(), bytes, bytes + rx->FragmentTable[i].FragmentLength);
  }
  ASSERT_GE(reply.size(), 16u);
  EXPECT_EQ(reply[0] << 8 | reply[1], 0x5152);
  const uint8_t address[4] = {10, 77, 0, 7};
  EXPECT_TRUE(std::equal(address, address + 4, reply.end() - 4));  // the answer's A record
  bs_->SignalEvent(rx->RecycleSignal);
  // Nothing of it went over fw0's own addresses: the station address is the relay device's.
  EXPECT_EQ(InterfaceAddresses().find("10.64.0.2"), std::string::npos) << InterfaceAddresses();
  EXPECT_EQ(DestroyChild(gEfiUdp4ServiceBindingProtocolGuid, child), EFI_SUCCESS);
  EXPECT_EQ(tarqpppoe.PPPOE_Stop(&tarqpppoe, context_), EFI_SUCCESS);
  ExpectCleanCapture("relay-pw");
  EXPECT_NE(ReadFile(net_->Root() + "/tshark.txt").find("Domain Name System"), std::string::npos);
}

// TCP over the session: a request to the HTTP server behind the concentrator and a reply of
// several full-size segments (the session's MTU is 1492).
TEST_F(PppoePeerTest, TcpOverTheSessionFetchesFromTheServerBehindTheConcentrator) {
  ASSERT_TRUE(StartScriptedConcentrator("pap", "fw-user:tcp-pw", true)) << ReadFile(log_);
  ASSERT_EQ(Connect(u"fw-user", u"tcp-pw"), EFI_SUCCESS) << ReadFile(log_);
  ASSERT_TRUE(RunUntil([&] { return ReadFile(log_).find("\"relay\"") != std::string::npos; }, 10));
  EFI_HANDLE child = nullptr;
  auto* tcp = Child<EFI_TCP4_PROTOCOL>(gEfiTcp4ServiceBindingProtocolGuid, gEfiTcp4ProtocolGuid, &child);
  ASSERT_NE(tcp, nullptr);
  EFI_TCP4_OPTION option{65535, 65535, 5, 15, 12, 2, 1, 6, 7200, 30, TRUE, FALSE, FALSE, FALSE, FALSE};
  EFI_TCP4_CONFIG_DATA config{};
  config.TimeToLive = 128;
  std::memcpy(&config.AccessPoint.StationAddress, local_, 4);
  config.AccessPoint.SubnetMask = Ip(0xFFFFFFFF);
  config.AccessPoint.RemoteAddress = Ip(tools::TestNetwork::kPeerAddress);
  config.AccessPoint.RemotePort = 80;
  config.AccessPoint.ActiveFlag = TRUE;
  config.ControlOption = &option;
  ASSERT_EQ(tcp->Configure(tcp, &config), EFI_SUCCESS);
  Notified connected;
  EFI_TCP4_CONNECTION_TOKEN connect{{Event(&connected), EFI_NOT_READY}};
  ASSERT_EQ(tcp->Connect(tcp, &connect), EFI_SUCCESS);
  ASSERT_TRUE(RunUntil([&] { return connected.done; }, 15));
  ASSERT_EQ(connect.CompletionToken.Status, EFI_SUCCESS);
  std::string request = "GET /bytes/6000 HTTP/1.1\r\nHost: dl.fwsetup.test\r\nConnection: Keep-Alive\r\n\r\n";
  EFI_TCP4_TRANSMIT_DATA tx{};
  tx.Push = TRUE;
  tx.DataLength = static_cast<UINT32>(request.size());
  tx.FragmentCount = 1;
  tx.FragmentTable[0] = {static_cast<UINT32>(request.size()), request.data()};
  Notified sent;
  EFI_TCP4_IO_TOKEN send{{Event(&sent), EFI_NOT_READY}, {}};
  send.Packet.TxData = &tx;
  ASSERT_EQ(tcp->Transmit(tcp, &send), EFI_SUCCESS);
  ASSERT_TRUE(RunUntil([&] { return sent.done; }, 15));
  std::string reply;
  while (reply.find("\r\n\r\n") == std::string::npos || reply.size() < reply.find("\r\n\r\n") + 4 + 6000) {
    std::vector<char> buffer(4096);
    EFI_TCP4_RECEIVE_DATA rx{};
    rx.DataLength = 4096;
    rx.FragmentCount = 1;
    rx.FragmentTable[0] = {4096, buffer.data()};
    Notified got;
    EFI_TCP4_IO_TOKEN receive{{Event(&got), EFI_NOT_READY}, {}};
    receive.Packet.RxData = &rx;
    ASSERT_EQ(tcp->Receive(tcp, &receive), EFI_SUCCESS);
    ASSERT_TRUE(RunUntil([&] { return got.done; }, 15)) << reply.size();
    ASSERT_EQ(receive.CompletionToken.Status, EFI_SUCCESS);
    reply.append(buffer.data(), rx.DataLength);
  }
  EXPECT_EQ(reply.rfind("HTTP/1.1 200", 0), 0u) << reply.substr(0, 200);
  EXPECT_EQ(reply.size() - (reply.find("\r\n\r\n") + 4), 6000u);
  EXPECT_EQ(DestroyChild(gEfiTcp4ServiceBindingProtocolGuid, child), EFI_SUCCESS);
  EXPECT_EQ(tarqpppoe.PPPOE_Stop(&tarqpppoe, context_), EFI_SUCCESS);
  ExpectCleanCapture("");  // PAP: the request carries the password
}

}  // namespace
}  // namespace nettest
