// The update's PPPoE client over the platform's managed network on fw0 against real peers on the
// veth: Debian's pppoe-server for discovery with the service name the client asks for (PADI, PADO
// with AC-Name and cookie, PADR, PADS), then the PADT the server sends when its session ends (its
// pppd cannot run here: this kernel has no PPP, so the server is given a pppd that exits at once);
// and the scripted concentrator tests/net/pppoe_ac.py (scapy's codec, hashlib's MD5) for the
// session's LCP, CHAP or PAP and IPCP. The driver's teardown leaves no socket open.
#include <signal.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include <cstring>

#include "EngineServices.h"
#include "driver/LayerWiring.h"
#include "engine/base/BaseLib.h"
#include "platform/core/EventLog.h"
#include "tests/netns/NetFixture.h"
#include "tests/support/DriverBoot.h"
#include "update/net/PppoeClient.h"

namespace nettest {
namespace {

constexpr EFI_GUID kImageGuid = {0x2D6A41C9, 0x5E13, 0x4B8F, {0xA1, 0x07, 0x3C, 0x9E, 0x62, 0x58, 0xD0, 0x14}};
const char* kServer = "/usr/sbin/pppoe-server";

class PppoePeerTest : public NetTest {
 protected:
  tools::TestNetwork::Options NetworkOptions() const override {
    tools::TestNetwork::Options o;
    o.dnsmasq = false;
    o.http = false;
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
    config_ = static_cast<PppoeConfig*>(AllocateZeroedBuffer(sizeof(PppoeConfig)));
  }

  // The scripted concentrator in the peers' namespace, once it says it is ready.
  bool StartScriptedConcentrator(const std::string& auth, const std::string& credentials) {
    log_ = net_->Root() + "/pppoe_ac-" + std::to_string(++peers_) + ".jsonl";
    const std::string command = std::string("/usr/bin/python3 ") + FWSETUP_SOURCE_DIR +
                                "/tests/net/pppoe_ac.py --iface " + tools::TestNetwork::kPeerInterface + " --" + auth +
                                " '" + credentials + "' --log " + log_ + " & echo $! > " + pidFile_;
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
  }

  EFI_HANDLE image_ = nullptr;
  UINT64 marker_ = 0;
  std::string pidFile_, log_;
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
}

TEST_F(PppoePeerTest, AWrongChapPasswordIsRefused) {
  ASSERT_TRUE(StartScriptedConcentrator("chap", "fw-user:right")) << ReadFile(log_);
  EXPECT_EQ(Connect(u"fw-user", u"wrong"), EFI_INVALID_PARAMETER);
  EXPECT_EQ(context_->ErrorCode, kPppoeErrorChap);
  EXPECT_NE(ReadFile(log_).find("\"right\": false"), std::string::npos);
}

}  // namespace
}  // namespace nettest
