// The update's network stack against real peers: a DHCP lease from dnsmasq, the server's name from
// its DNS, the update index and the zipped image from the HTTP server on one kept-alive
// connection, inflated and CRC-checked; and the scripted responder's edge replies: forged or
// refused DNS answers, a silent server, 404, a reply head in parts, a stalled and a closed server.
#include <zlib.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "EngineServices.h"
#include "engine/base/BaseLib.h"
#include "sim/BootDeviceSelection.h"
#include "sim/Machine.h"
#include "tests/netns/NetFixture.h"
#include "tests/support/DriverBoot.h"
#include "tests/support/ZipFixture.h"
#include "update/net/CableLink.h"
#include "update/net/DnsResolver.h"
#include "update/net/Download.h"
#include "update/net/HttpClient.h"

namespace nettest {
namespace {

constexpr EFI_GUID kAgentGuid = {0x3c1e7a52, 0x1d8b, 0x4f0e, {0x9a, 0x61, 0x2b, 0x7d, 0x0c, 0x44, 0x95, 0xe3}};
constexpr uint32_t kStation = 0x0A4D003C;  // 10.77.0.60

using ziptest::ZipOf;

void WriteFile(const std::string& path, const void* data, size_t size) {
  // The paths lie several directories below the web root, so the missing parents are made first.
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path, std::ios::binary).write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
}

// Starts the peers, boots the platform, attaches one NIC and gives the stack's global objects
// their agent handle. The tests then fill link_, by lease or by FixedLink, and go on through
// Resolve and Connect, which work on that same link_.
class UpdateStackTest : public ::testing::Test {
 protected:
  // SetUp calls this, not a constructor, so an override in a derived fixture takes effect before
  // the network is made.
  virtual tools::TestNetwork::Options NetworkOptions() const {
    tools::TestNetwork::Options o;
    o.names = {{"dl.fwsetup.test", tools::TestNetwork::kPeerAddress}};
    // The tests also ask for a name and a path that are left out here on purpose: "nothing.test"
    // and "/missing" must stay unlisted to get their refusals.
    o.script = R"({"dns": [{"name": "wrong.test", "reply": "wrong-id", "address": "10.77.0.9"},
                           {"name": "nora.test", "reply": "no-ra", "address": "10.77.0.9"},
                           {"name": "cname.test", "reply": "cname-a", "address": "10.77.0.2"},
                           {"name": "quiet.test", "reply": "silent"}],
                  "http": [{"path": "/parts", "reply": "raw", "delay_ms": 50,
                            "parts": ["HTTP/1.1 200 OK\r\nConte", "nt-Length: 5\r\n", "\r\nhel", "lo"]},
                           {"path": "/nolength", "reply": "raw", "raw": "HTTP/1.1 200 OK\r\n\r\nbody"},
                           {"path": "/stall", "reply": "stall"},
                           {"path": "/close", "reply": "close"}]})";
    return o;
  }
  void SetUp() override {
    MAKE_NETWORK_OR_SKIP(net_, NetworkOptions());
    ASSERT_NE(driverboot::Start(), nullptr);
    bs_ = PlatformServices.BootServices;
    hosted::net::SetTimeouts(hosted::net::Timeouts{2});
    hosted::net::InstallDrivers();
    EFI_HANDLE pci = hosted::storage::AddPciFunction({{0, 0x19, 0}}, 0x8086, 0x15B8, hosted::net::kPciClassEthernet);
    ASSERT_NE(pci, nullptr);
    std::string error;
    ASSERT_EQ(hosted::net::AttachNic(pci, tools::TestNetwork::kInterface, &error), EFI_SUCCESS) << error;
    ASSERT_EQ(bs_->ConnectController(pci, nullptr, nullptr, TRUE), EFI_SUCCESS);
    UINTN count = 0;
    EFI_HANDLE* handles = nullptr;
    ASSERT_EQ(tarqcable.DeviceHandle(&tarqcable, &count, &handles), EFI_SUCCESS);
    ASSERT_EQ(count, 1u);
    // Exactly one handle was asserted, so the first is the NIC just attached. It is copied out
    // before the buffer is freed.
    nic_ = handles[0];
    bs_->FreePool(handles);
    // The agent of the stack's OpenProtocol calls, as the update flow's installation leaves it.
    ASSERT_EQ(
        bs_->InstallProtocolInterface(&agent_, const_cast<EFI_GUID*>(&kAgentGuid), EFI_NATIVE_INTERFACE, &marker_),
        EFI_SUCCESS);
    // These four objects are globals that outlive a test, so each SetUp replaces the handle that
    // the previous platform left in them.
    tarqdns.ImageHandle = tarqhttp.ImageHandle = tarqcable.ImageHandle = tarqpppoe.ImageHandle = agent_;
  }
  // GoogleTest runs this even when SetUp was skipped or failed half-way, hence the check of bs_,
  // which stays null until the platform has booted. The DNS connection is released while the
  // platform still runs, the sockets are counted after its stop, and the network goes last.
  void TearDown() override {
    FreeDnsConnection(&dns_);
    if (bs_ != nullptr) {
      driverboot::Stop();
      EXPECT_EQ(hosted::net::OpenSockets(), 0u) << "the stack left sockets open";
    }
    net_.reset();
  }

  // A fixed address on the peers' subnet, no route.
  void FixedLink() {
    link_.StationAddress = Ip(kStation);
    link_.SubnetMask = Ip(tools::TestNetwork::kMask);
  }
  // Looks a name up on a fresh DNS connection and returns the first status that fails. The address
  // found lands in LinkAddressRecord.RemoteIP, not in an argument. The connection stays in dns_
  // until the next call or TearDown frees it.
  EFI_STATUS Resolve(uint32_t server, const char* name) {
    // The server and station addresses reach the stack through globals, so they are written before
    // any of its calls.
    DnsServerAddress = Ip(server);
    DnsStationAddress = link_.StationAddress;
    FreeDnsConnection(&dns_);
    EFI_STATUS status = tarqdns.DNSInit(&tarqdns, &dns_, &link_.SubnetMask);
    if (!EFI_ERROR(status)) status = tarqdns.DNSConnect(&tarqdns, nic_, &link_, dns_);
    return EFI_ERROR(status) ? status : tarqdns.GetIPbyName(&tarqdns, dns_, name);
  }
  // Opens a connection to the server on port settings of the stack's own and reports through
  // status. The result is null only when HTTPInit fails; after a failed HTTPConnect the pointer
  // still comes back. It is owned by tarqhttp, and the next Connect frees it, so a caller must not
  // keep it beyond that.
  HttpConnection* Connect(uint32_t server, EFI_STATUS* status) {
    LinkAddressRecord.RemoteIP = Ip(server);
    HttpConnection* http = nullptr;
    *status = tarqhttp.HTTPInit(&tarqhttp, &http, &link_.StationAddress, &link_.SubnetMask);
    if (EFI_ERROR(*status)) return nullptr;
    // The stack keeps it for the teardown, as the update flow stores it.
    FreeHttpConnection(&tarqhttp.Connection);
    // The earlier connection has to be freed before this assignment, which overwrites the pointer
    // to it. The downloader shares the same connection and is switched over in the same step.
    tarqhttp.Connection = tarqdownload.Connection = http;
    *status = tarqhttp.HTTPConnect(&tarqhttp, nic_, &link_, http);
    return http;
  }

  std::unique_ptr<tools::TestNetwork> net_;
  EFI_BOOT_SERVICES* bs_ = nullptr;
  EFI_HANDLE nic_ = nullptr;
  EFI_HANDLE agent_ = nullptr;
  // Only its address matters: it is the interface installed on agent_. It is a member so that the
  // address stays valid for the whole test.
  UINT8 marker_ = 0;
  NetLinkConfig link_{};
  DnsConnection* dns_ = nullptr;
};

TEST_F(UpdateStackTest, ALeaseTheServersNameTheIndexAndTheImageOnOneConnection) {
  std::vector<uint8_t> image(3 << 20);
  // The first term repeats every 256 bytes; the second changes every 2048, so neighbouring 2 KiB
  // blocks differ and a lost, doubled or swapped one shows in the comparison. Byte 0 is 0, for
  // example, and byte 2048 is 0 ^ 1 = 1.
  for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>((i * 7) ^ (i >> 11));
  std::vector<uint8_t> zip = ZipOf("K720_1608.CAP", image);
  WriteFile(net_->WwwRoot() + "/pub/bios/K720.zip", zip.data(), zip.size());
  // The path in the index names the zip written above, and the version is the number expected in
  // the parsed entry.
  std::string index = "<version> 1608\n<release-date> 17/06/2019\n<path>/pub/bios/K720.zip\r\n";
  WriteFile(net_->WwwRoot() + "/pub/TARQ/mb/idx/Z2/KESTO-K720-BASE.idx", index.data(), index.size());

  ASSERT_EQ(tarqcable.Start(&tarqcable, nic_, &link_), EFI_SUCCESS);
  // Any address of the pool will do, since the server chooses which one it leases.
  uint32_t station = FromIp(link_.StationAddress);
  EXPECT_GE(station, tools::TestNetwork::kPoolFirst);
  EXPECT_LE(station, tools::TestNetwork::kPoolLast);
  EXPECT_EQ(FromIp(link_.SubnetMask), tools::TestNetwork::kMask);
  // The lease's router becomes the only route: mask 0 makes it the default, through the peer.
  ASSERT_EQ(link_.RouteCount, 1u);
  EXPECT_EQ(FromIp(link_.Routes[0].GatewayAddress), tools::TestNetwork::kPeerAddress);
  EXPECT_EQ(FromIp(link_.Routes[0].SubnetMask), 0u);

  ASSERT_EQ(Resolve(tools::TestNetwork::kPeerAddress, "dl.fwsetup.test"), EFI_SUCCESS);
  EXPECT_EQ(FromIp(LinkAddressRecord.RemoteIP), tools::TestNetwork::kPeerAddress);
  // The query must come from the leased address, which shows that the lookup ran over the link the
  // lease filled.
  EXPECT_NE(Count(ReadFile(net_->DnsmasqLog()), "query[A] dl.fwsetup.test from " + tools::TestNetwork::Text(station)),
            0u);

  EFI_STATUS status = EFI_SUCCESS;
  // The server address is the one the lookup stored, not the constant, so the steps are tested as
  // a chain.
  HttpConnection* http = Connect(FromIp(LinkAddressRecord.RemoteIP), &status);
  ASSERT_EQ(status, EFI_SUCCESS);
  ASSERT_EQ(tarqhttp.GET_Idx(&tarqhttp, http, "dl.fwsetup.test", "/pub/TARQ/mb/idx/Z2/KESTO-K720-BASE.idx"),
            EFI_SUCCESS);
  ASSERT_EQ(http->IndexEntryCount, 1);
  EXPECT_EQ(http->IndexTable[0].Version, 1608u);
  VOID* rom = nullptr;
  UINTN size = 0;
  ASSERT_EQ(tarqdownload.Download_File(&tarqdownload, "dl.fwsetup.test", "/pub/bios/K720.zip", 1, 1, &rom, &size),
            EFI_SUCCESS);
  // The sizes are asserted equal first, because the comparison below reads that many bytes from
  // both buffers.
  ASSERT_EQ(size, image.size());
  EXPECT_EQ(std::memcmp(rom, image.data(), size), 0);
  // ZipSize counts the bytes as transferred, while size above counts them after inflating.
  EXPECT_EQ(http->ZipSize, zip.size());
  // Starting from 1 makes the zero below meaningful: a call that wrote nothing would leave total
  // at 1.
  UINT64 total = 1, received = 1;
  tarqdownload.GetDownloadProgress(&tarqdownload, &total, &received);
  EXPECT_EQ(total, 0u) << "no body is being received";
  EXPECT_EQ(tarqhttp.HTTPDisconnect(&tarqhttp, http), EFI_SUCCESS);
  std::string log = ReadFile(net_->HttpLog());
  EXPECT_EQ(Count(log, "connection "), 1u) << "both requests on the kept-alive connection:\n" << log;
  EXPECT_EQ(Count(log, "GET /pub/bios/K720.zip"), 1u) << log;
  // The lease allocated the route list and TearDown does not free it, so a test that takes a lease
  // does so itself.
  FreePoolAndClear(&link_.Routes);
}

TEST_F(UpdateStackTest, OnlyTheServersReplyToThisQueryEndsALookup) {
  FixedLink();
  struct Case {
    const char* name;
    EFI_STATUS expected;
    uint32_t address;
  } cases[] = {
      {"cname.test", EFI_SUCCESS, tools::TestNetwork::kScriptedAddress},
      {"wrong.test", EFI_TIMEOUT, 0},  // a reply with another id is ignored: the wait goes on to its end
      {"nora.test", EFI_NOT_FOUND, 0},
      {"quiet.test", EFI_TIMEOUT, 0},
      {"nothing.test", EFI_NOT_FOUND, 0},
  };
  for (const Case& c : cases) {
    LinkAddressRecord.RemoteIP = Ip(0x01020304);
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(Resolve(tools::TestNetwork::kScriptedAddress, c.name), c.expected) << c.name;
    EXPECT_LT(Seconds(start), 8.0) << c.name;
    EXPECT_EQ(FromIp(LinkAddressRecord.RemoteIP), c.address == 0 ? 0x01020304u : c.address) << c.name;
  }
  std::string log = ReadFile(net_->ScriptedLog());
  // The log shows that the reply with the other id was really sent, so that timeout came from
  // ignoring it and not from silence.
  EXPECT_NE(Count(log, "dns wrong.test wrong-id"), 0u) << log;
}

TEST_F(UpdateStackTest, RepliesThatFailEndWithTheirOwnStatus) {
  FixedLink();
  // The parts of /parts split the name of the Content-Length header, the end of the head and the
  // five body bytes "hel" + "lo", so the reader has to join them. /nolength answers 200 with a
  // body but no length, and fails with the same status as a missing path.
  struct Case {
    const char* path;
    EFI_STATUS expected;
    const char* body;
  } cases[] = {
      {"/parts", EFI_SUCCESS, "hello"},        {"/missing", kHttpFailed, nullptr}, {"/nolength", kHttpFailed, nullptr},
      {"/close", EFI_CONNECTION_FIN, nullptr}, {"/stall", EFI_TIMEOUT, nullptr},
  };
  for (const Case& c : cases) {
    EFI_STATUS status = EFI_SUCCESS;
    // Each path gets a connection of its own, so one that the server closed or stalled cannot
    // spoil the next case.
    HttpConnection* http = Connect(tools::TestNetwork::kScriptedAddress, &status);
    ASSERT_EQ(status, EFI_SUCCESS) << c.path;
    // Success here says only that the request went out; the reply's failure shows in the receive
    // call.
    ASSERT_EQ(HTTP_GET(http, "dl.fwsetup.test", c.path), EFI_SUCCESS) << c.path;
    UINT8* body = nullptr;
    UINTN size = 0;
    EXPECT_EQ(HTTP_RecieveFile(http, CurrentTcpTransport, &body, &size), c.expected) << c.path;
    // The progress counters have to be back at zero after success and failure alike.
    EXPECT_EQ(DownloadTotalSize, 0u) << c.path;
    EXPECT_EQ(DownloadReceivedSize, 0u) << c.path;
    if (c.body != nullptr) {
      // The string is built with the reported size, so the body needs no terminating zero.
      EXPECT_EQ(std::string(reinterpret_cast<char*>(body), size), c.body) << c.path;
    } else {
      EXPECT_EQ(body, nullptr) << c.path;
    }
    // On the failing paths body is still null at this point.
    FreePoolAndClear(&body);
  }
  EFI_STATUS status = EFI_SUCCESS;
  Connect(tools::TestNetwork::kClosedAddress, &status);
  EXPECT_TRUE(EFI_ERROR(status)) << "nothing listens there";
}

class NoDhcpServerTest : public UpdateStackTest {
 protected:
  tools::TestNetwork::Options NetworkOptions() const override {
    tools::TestNetwork::Options o;
    // Without dnsmasq there is neither a DHCP nor a DNS server on the network.
    o.dnsmasq = false;
    o.http = false;
    return o;
  }
};

// No DHCP server: the cable link gives up after about 11 GetTime seconds (virtual once the peer
// counts as stalled), with the link left unfilled.
TEST_F(NoDhcpServerTest, TheCableLinkTimesOutAndLeavesTheLinkUnfilled) {
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(tarqcable.Start(&tarqcable, nic_, &link_), EFI_TIMEOUT);
  EXPECT_LT(Seconds(start), 30.0);
  // link_ starts zeroed in each test, so these checks show that the failed Start wrote none of the
  // three fields.
  EXPECT_EQ(link_.RouteCount, 0u);
  EXPECT_EQ(link_.Routes, nullptr);
  EXPECT_EQ(FromIp(link_.StationAddress), 0u);
  // Stop succeeds even though the Start before it timed out.
  EXPECT_EQ(tarqcable.Stop(&tarqcable), EFI_SUCCESS);
  EXPECT_EQ(tarqcable.Start(&tarqcable, nullptr, &link_), EFI_INVALID_PARAMETER);
}

TEST_F(UpdateStackTest, ASecondLeaseReplacesTheFirstsRoute) {
  ASSERT_EQ(tarqcable.Start(&tarqcable, nic_, &link_), EFI_SUCCESS);
  // This pointer is only checked for null. It is not used after the second Start, which may have
  // replaced the list it points to.
  NET_ROUTE* first = link_.Routes;
  ASSERT_NE(first, nullptr);
  ASSERT_EQ(tarqcable.Start(&tarqcable, nic_, &link_), EFI_SUCCESS);
  // One route, not two: the second lease replaces the list in link_ instead of adding to it.
  EXPECT_EQ(link_.RouteCount, 1u);
  EXPECT_GE(FromIp(link_.StationAddress), tools::TestNetwork::kPoolFirst);
  FreePoolAndClear(&link_.Routes);
}

// The driver's entry, a lease, the built-in name, a download, the driver's teardown and the entry
// again, in one process: the second round starts as clean as the first.
TEST(UpdateStackTeardownTest, EntryDownloadTeardownAndEntryAgain) {
  // The network outlives both rounds while the platform starts and stops in each, so the DNS log
  // at the end covers the two together.
  std::unique_ptr<tools::TestNetwork> net;
  tools::TestNetwork::Options options;
  options.names = {{"idx.fwsetup.test", tools::TestNetwork::kPeerAddress}};
  MAKE_NETWORK_OR_SKIP(net, options);
  std::vector<uint8_t> image(256 << 10);
  for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>(i * 13);
  std::vector<uint8_t> zip = ZipOf("ROM.CAP", image);
  WriteFile(net->WwwRoot() + "/rom.zip", zip.data(), zip.size());
  for (int round = 0; round < 2; ++round) {
    hosted::PlatformOptions platform;
    platform.nics = {tools::TestNetwork::kInterface};
    ASSERT_NE(hosted::PlatformStart(platform), nullptr);
    sim::DriverStart start;
    std::string outcome;
    // A return inside the lambda leaves only the lambda, so the step reached is kept in outcome
    // and checked after the boot.
    hosted::RunBoot([&] {
      sim::StartDriver("demo", &start);
      sim::ConnectAllControllers();
      // In the second round these checks show that the teardown cleared what the first left in the
      // globals.
      EXPECT_EQ(tarqhttp.Connection, nullptr) << "round " << round;
      EXPECT_EQ(CurrentTcpTransport, nullptr) << "round " << round;
      EXPECT_EQ(CurrentUdpTransport, nullptr) << "round " << round;
      tarqdns.ImageHandle = tarqhttp.ImageHandle = tarqcable.ImageHandle = PlatformServices.ImageHandle;
      UINTN count = 0;
      EFI_HANDLE* handles = nullptr;
      if (EFI_ERROR(tarqcable.DeviceHandle(&tarqcable, &count, &handles)) || count != 1) {
        outcome = "no NIC";
        return;
      }
      EFI_HANDLE nic = handles[0];
      FreePoolAndClear(&handles);
      NetLinkConfig link{};
      DnsConnection* dns = nullptr;
      HttpConnection* http = nullptr;
      VOID* rom = nullptr;
      UINTN size = 0;
      DnsServerAddress = Ip(tools::TestNetwork::kPeerAddress);
      // Each branch runs the next step only when the ones before it succeeded. Two assignments sit
      // in comma expressions because they belong between steps: the station address is known only
      // after the lease, and the connection is stored before HTTPConnect, so the teardown finds it
      // even if connecting fails.
      if (EFI_ERROR(tarqcable.Start(&tarqcable, nic, &link))) {
        outcome = "no lease";
      } else if (DnsStationAddress = link.StationAddress,
                 EFI_ERROR(tarqdns.DNSInit(&tarqdns, &dns, &link.SubnetMask)) ||
                     EFI_ERROR(tarqdns.DNSConnect(&tarqdns, nic, &link, dns)) ||
                     EFI_ERROR(tarqdns.DNS_GetIdxIPbyName(&tarqdns, dns))) {
        outcome = "no address for the built-in name";
      } else if (EFI_ERROR(tarqhttp.HTTPInit(&tarqhttp, &http, &link.StationAddress, &link.SubnetMask)) ||
                 (tarqhttp.Connection = tarqdownload.Connection = http,
                  EFI_ERROR(tarqhttp.HTTPConnect(&tarqhttp, nic, &link, http)))) {
        outcome = "no connection";
      } else if (EFI_ERROR(
                     tarqdownload.Download_File(&tarqdownload, "idx.fwsetup.test", "/rom.zip", 1, 0, &rom, &size)) ||
                 size != image.size() || std::memcmp(rom, image.data(), size) != 0) {
        outcome = "no image";
      } else {
        outcome = "downloaded";
      }
      // The DNS connection and the routes are held by locals of this lambda, so they must be freed
      // before it ends.
      FreeDnsConnection(&dns);
      FreePoolAndClear(&link.Routes);
      // The connection stays open and stored: the teardown must close and free it.
    });
    ASSERT_TRUE(start.returned) << "round " << round;
    EXPECT_EQ(outcome, "downloaded") << "round " << round;
    EXPECT_EQ(sim::StopDriver(start), EFI_SUCCESS) << "round " << round;
    // These globals are read after StopDriver and before the platform stops, so it is the driver's
    // own teardown that must have cleared them.
    EXPECT_EQ(tarqhttp.Connection, nullptr);
    EXPECT_EQ(tarqdns.ImageHandle, nullptr);
    EXPECT_EQ(CurrentTcpTransport, nullptr);
    hosted::PlatformStop();
    EXPECT_EQ(hosted::net::OpenSockets(), 0u) << "round " << round;
  }
  // One query for each round: the second looked the name up afresh instead of reusing the first
  // one's answer.
  EXPECT_EQ(Count(ReadFile(net->DnsmasqLog()), "query[A] idx.fwsetup.test"), 2u);
}

}  // namespace
}  // namespace nettest
