// The update's PPPoE client against Debian's pppoe-server on the veth: discovery with the service
// name the client asks for (PADI, PADO with AC-Name and cookie, PADR, PADS), then the PADT the
// server sends when its session ends (its pppd cannot run here: this kernel has no PPP, so the
// server is given a pppd that exits at once). The client runs over the platform's managed network
// on fw0, and the driver's teardown leaves no socket open.
#include <signal.h>
#include <unistd.h>

#include <fstream>

#include "EngineServices.h"
#include "driver/LayerWiring.h"
#include "engine/base/BaseLib.h"
#include "tests/netns/NetFixture.h"
#include "tests/support/DriverBoot.h"
#include "update/net/PppoeClient.h"

namespace nettest {
namespace {

constexpr EFI_GUID kImageGuid = {0x2D6A41C9, 0x5E13, 0x4B8F, {0xA1, 0x07, 0x3C, 0x9E, 0x62, 0x58, 0xD0, 0x14}};
const char* kServer = "/usr/sbin/pppoe-server";

class PppoeServerTest : public NetTest {
 protected:
  tools::TestNetwork::Options NetworkOptions() const override {
    tools::TestNetwork::Options o;
    o.dnsmasq = false;
    o.http = false;
    return o;
  }
  void SetUp() override {
    if (access(kServer, X_OK) != 0) {
      if (InCi()) FAIL() << "pppoe-server is not installed (scripts/install-deps)";
      GTEST_SKIP() << "pppoe-server is not installed (scripts/install-deps)";
    }
    NetTest::SetUp();
    if (HasFatalFailure() || IsSkipped()) return;
    EFI_SYSTEM_TABLE* st = hosted::SystemTable();
    EngineServices = {st, st->BootServices, st->RuntimeServices, nullptr};
    PlatformServices = {nullptr, st, st->BootServices, st->RuntimeServices};
    ConnectLayers();
    ASSERT_EQ(bs_->InstallProtocolInterface(&image_, const_cast<EFI_GUID*>(&kImageGuid), EFI_NATIVE_INTERFACE,
                                            &marker_),
              EFI_SUCCESS);
    tarqpppoe.ImageHandle = image_;
    pidFile_ = net_->Root() + "/pppoe-server.pid";
    // A pppd that ends at once: the server's session ends and it sends its PADT.
    ASSERT_EQ(net_->RunInPeer({kServer, "-I", tools::TestNetwork::kPeerInterface, "-S", "BIOS", "-C", "fwsetup-ac",
                               "-L", "10.64.0.1", "-R", "10.64.0.2", "-N", "1", "-q", "/bin/false", "-X", pidFile_}),
              0);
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
  std::string pidFile_;
  PppoeConfig* config_ = nullptr;
};

TEST_F(PppoeServerTest, DiscoveryOpensASessionAndTheServersPadtEndsIt) {
  config_ = static_cast<PppoeConfig*>(AllocateZeroedBuffer(sizeof(PppoeConfig)));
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

}  // namespace
}  // namespace nettest
