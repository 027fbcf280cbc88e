// The internet update in the running demo board on the test network: a DHCP lease, the server's
// name from dnsmasq, the board's index from the HTTP server, the newest file downloaded, inflated
// and checked, its flash driver trusted by the image policy and the image written into the
// simulated flash before the machine resets; an index without a newer version, a missing index and
// a missing file each end on their failure lines, and a link that stays up skips the connection
// pages at the next start; "FTMActiveFlag" chooses the server and its folder; a fixed address
// whose DNS server stays silent is looked up again at the public resolver; PPPoE without a
// concentrator and credentials too long for the record fail as a link; the stack switched off is
// switched on and the machine reset into the flash utility. The dialogs are the setup's stubs,
// the flash utility's questions a recording stand-in.
#include <signal.h>
#include <unistd.h>
#include <zlib.h>

#include <chrono>
#include <thread>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "EngineServices.h"
#include "FlashProtocol.h"
#include "SetupGuids.h"
#include "TarqPppoeData.h"
#include "board/BootDevices.h"
#include "engine/hii/HiiStrings.h"
#include "platform/Platform.h"
#include "platform/image/FlashDriver.h"
#include "platform/image/Security.h"
#include "platform/variables/VariableStore.h"
#include "sim/BootDeviceSelection.h"
#include "sim/Machine.h"
#include "tests/netns/NetFixture.h"
#include "tests/support/GraphicalSessionHost.h"
#include "tests/support/ZipFixture.h"
#include "tools/lib/FirmwareImageBuilder.h"
#include "tools/lib/ImageSigner.h"
#include "update/FlashUtility.h"
#include "update/InternetUpdate.h"
#include "update/net/HttpClient.h"

namespace nettest {
namespace {

using tools::Bytes;

const std::string kKeys = std::string(FWSETUP_BINARY_DIR) + "/board-keys/";
constexpr EFI_GUID kFtmGuid = {0x4034591C, 0x48EA, 0x4CDC, {0x86, 0x4F, 0xE7, 0xCB, 0x61, 0xCF, 0xD0, 0xF2}};
constexpr const char* kTestIndex = "/pub/TARQ/mb/idx/AM4/private/KESTO-K720-BASE.idx";
constexpr const char* kReleaseIndex = "/pub/TARQ/mb/idx/Z2/KESTO-K720-BASE.idx";

using ziptest::ZipOf;

void WriteFile(const std::string& path, const void* data, size_t size) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path, std::ios::binary).write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
}
void WriteText(const std::string& path, const std::string& text) { WriteFile(path, text.data(), text.size()); }

// Bytes as a JSON string whose characters are the bytes (the scripted responder sends them as
// Latin-1).
std::string JsonLatin1(const std::string& bytes) {
  std::string out = "\"";
  char escape[8];
  for (unsigned char c : bytes) {
    if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\') {
      out.push_back(static_cast<char>(c));
    } else {
      std::snprintf(escape, sizeof escape, "\\u%04x", c);
      out += escape;
    }
  }
  return out + "\"";
}

std::string Index(unsigned version, const std::string& path) {
  return "<version> " + std::to_string(version) + "\n<release-date> 17/06/2019\n<path>" + path + "\r\n";
}

std::string Narrow(const CHAR16* text) {
  std::string out;
  for (; text != nullptr && *text != 0; ++text) out.push_back(static_cast<char>(*text));
  return out;
}
// A string of the driver's package as the setup shows it.
std::string DriverString(UINT16 id) {
  CHAR16* text = GetStringInCurrentLanguage(DriverHiiHandle, id, nullptr);
  std::string out = Narrow(text);
  if (text != nullptr) PlatformServices.BootServices->FreePool(text);
  return out;
}
std::string FailureLines() {
  return DriverString(kNetStringFailureFirst) + " | " + DriverString(kNetStringFailureSecond);
}

void SetWide(CHAR16* buffer, const std::u16string& text) {
  std::memset(buffer, 0, kNetCredentialBytes);
  std::memcpy(buffer, text.data(), text.size() * sizeof(CHAR16));
}

// What the flash utility's questions and messages were.
struct Dialogs {
  std::vector<std::string> questions;
  std::vector<std::string> messages;
  bool answer = true;
};
Dialogs* gDialogs;
BOOLEAN Ask(const CHAR16* title, const CHAR16* text) {
  gDialogs->questions.push_back(Narrow(title) + "|" + Narrow(text));
  return gDialogs->answer;
}
VOID Show(const CHAR16* title, const CHAR16* text) { gDialogs->messages.push_back(Narrow(title) + "|" + Narrow(text)); }
VOID NoInfo(const CHAR8*, const CHAR8*, const CHAR8*, const CHAR8*) {}
VOID NoProcessing() {}
VOID NoProgress(UINT32, UINT32) {}

class InternetUpdateTest : public ::testing::Test {
 protected:
  void Network(const std::string& script = "", uint32_t server = tools::TestNetwork::kPeerAddress,
               bool secondNic = false) {
    tools::TestNetwork::Options o;
    o.names = {{"upload.fwsetup.test", server}, {"dl.fwsetup.test", server}};
    o.secondNic = secondNic;
    nics_ = secondNic ? 2 : 1;
    o.script = script;
    MAKE_NETWORK_OR_SKIP(net_, o);
  }
  void SetUp() override {
    char pattern[] = "/tmp/fwsetup-netupdate-XXXXXX";
    state_ = mkdtemp(pattern);
    gDialogs = &dialogs_;
  }
  void TearDown() override { std::filesystem::remove_all(state_); }

  // One boot of the demo board on fw0 with the flow's steps in it after the driver's entry; then
  // the checks of what the boot left (the flash, the variables), and the driver's teardown ends it
  // (also after a reset), with no socket left open.
  hosted::BootEnd Boot(const std::function<void()>& steps, const std::function<void()>& after = nullptr) {
    hosted::PlatformOptions platform;
    platform.nics = {tools::TestNetwork::kInterface};
    if (nics_ == 2) platform.nics.push_back(tools::TestNetwork::kSecondInterface);
    platform.stateDir = state_;
    EXPECT_NE(hosted::PlatformStart(platform), nullptr);
    hosted::image::SecurityPolicy policy;
    policy.enforced = true;
    policy.allowedSigners.push_back(tools::CertificateDer(kKeys + "ImageSigning.crt"));
    hosted::image::SetSecurityPolicy(policy);
    sim::DriverStart start;
    const hosted::BootEnd end = hosted::RunBoot([&] {
      sim::StartDriver("demo", &start);
      sim::ConnectAllControllers();
      // A silent peer is given up on after two seconds of host time.
      hosted::net::SetTimeouts(hosted::net::Timeouts{2});
      FlashUtilityUi = {Ask, Show, NoInfo, NoProcessing, NoProgress, nullptr};
      steps();
    });
    if (after) after();
    EXPECT_TRUE(start.returned);
    EXPECT_EQ(sim::StopDriver(start), EFI_SUCCESS);
    EXPECT_EQ(NetUpdate.interfaceHandle, nullptr) << "the teardown takes the flow's state back";
    EXPECT_EQ(tarqhttp.Connection, nullptr);
    // Nothing the flow handed out is freed twice (the downloaded image is the connection's).
    EXPECT_EQ(ReadFile(state_ + "/events.jsonl").find("pool.badFree"), std::string::npos);
    hosted::PlatformStop();
    EXPECT_EQ(hosted::net::OpenSockets(), 0u) << "the flow left sockets open";
    return end;
  }

  // The DHCP row twice, as a user marks it and then takes it.
  static void ByDhcp() {
    ASSERT_EQ(RunInternetUpdate(), EFI_SUCCESS);
    EXPECT_EQ(NetUpdate.currentNetSubPage, kNetPageConnectionType);
    EXPECT_EQ(OnDhcpChosen(), EFI_SUCCESS) << "the first activation only marks the row";
    EXPECT_EQ(NetUpdate.linkUp, 0u);
    OnDhcpChosen();
  }

  size_t Requests(const std::string& path) const { return Count(ReadFile(net_->HttpLog()), path); }

  // The scripted concentrator on peer0 (CHAP with Credentials, its relay to the peers' network), once
  // it says it is ready; its log of JSON lines is Concentrator().
  bool StartConcentrator(const std::string& credentials, const char* iface = tools::TestNetwork::kPeerInterface) {
    const std::string command = std::string("/usr/bin/python3 ") + FWSETUP_SOURCE_DIR +
                                "/tests/net/pppoe_ac.py --iface " + iface + " --chap '" + credentials +
                                "' --relay --log " + Concentrator() + " & echo $! > " + net_->Root() + "/pppoe_ac.pid";
    if (net_->RunInPeer({"/bin/sh", "-c", command}) != 0) return false;
    for (int i = 0; i < 200 && ReadFile(Concentrator()).find("\"ready\"") == std::string::npos; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    return ReadFile(Concentrator()).find("\"ready\"") != std::string::npos;
  }
  void StopConcentrator() {
    std::ifstream pid(net_->Root() + "/pppoe_ac.pid");
    int concentrator = 0;
    if (pid >> concentrator && concentrator > 0) kill(concentrator, SIGTERM);
  }
  std::string Concentrator() const { return net_->Root() + "/pppoe_ac.jsonl"; }
  // The PPPoE sub-page's fields filled and its OK taken.
  static void ByPppoe(const std::u16string& account, const std::u16string& password) {
    ASSERT_EQ(RunInternetUpdate(), EFI_SUCCESS);
    OnPppoeChosen();
    OnConnectionTypeNext();
    ASSERT_EQ(NetUpdate.currentNetSubPage, kNetPagePppoe);
    SetWide(NetUpdate.pppoeAccount, account);
    SetWide(NetUpdate.pppoePassword, password);
    OnConnectionParamsEntered();
  }

  std::unique_ptr<tools::TestNetwork> net_;
  int nics_ = 1;
  std::string state_;
  Dialogs dialogs_;
};

TEST_F(InternetUpdateTest, ACableLinkFetchesTheNewestFileAndFlashesItThroughTheVerifiedRoad) {
  Network();
  const Bytes driver = tools::SignPeImage(tools::FlashDriverImage({.steps = 4, .model = "Kesto K720"}),
                                          kKeys + "ImageSigning.key", kKeys + "ImageSigning.crt");
  const Bytes rom = tools::FlatFirmwareImage(driver);
  const Bytes capsule = tools::FirmwareCapsule(rom);
  const std::vector<uint8_t> zip = ZipOf("K720.CAP", capsule);
  WriteFile(net_->WwwRoot() + "/pub/bios/K720.zip", zip.data(), zip.size());
  WriteText(net_->WwwRoot() + kTestIndex, Index(1608, "/pub/bios/K720.zip"));

  std::string page, newest, button, path, copy;
  Bytes written;
  bool flashed = false;
  const hosted::BootEnd end = Boot(
      [&] {
        ByDhcp();
        page = std::to_string(NetUpdate.currentNetSubPage);
        newest = DriverString(kNetStringNewestName);
        button = DriverString(kNetStringInternetButton);
        path = Narrow(NetUpdate.downloadPath);
        DownloadAndFlash();
      },
      [&] {
        flashed = hosted::image::flash::Written(&written);
        copy = ReadFile(hosted::storage::VolumesRoot() + "/" + board::devices::kUsbVolume + "/K720.CAP");
      });
  EXPECT_EQ(page, std::to_string(kNetPageNewestFile));
  EXPECT_TRUE(copy == std::string(capsule.begin(), capsule.end())) << "the board's USB stick holds the inflated file";
  EXPECT_EQ(newest, "K720.zip");
  EXPECT_EQ(button, "Internet (Online)");
  EXPECT_EQ(path, "/pub/bios/K720.zip");
  ASSERT_EQ(end.kind, hosted::BootEnd::Reset) << (dialogs_.messages.empty() ? "" : dialogs_.messages.back());
  EXPECT_EQ(end.resetType, EfiResetCold);
  ASSERT_TRUE(flashed);
  EXPECT_TRUE(written == rom) << "the flash holds the downloaded image's ROM";
  ASSERT_EQ(dialogs_.questions.size(), 1u);
  EXPECT_EQ(dialogs_.questions[0],
            "Do you really want to update BIOS?|Download successfully!\nBIOS information:\n  Model: Kesto K720\n"
            "  Ver. 1607\n  Date: 06/17/2019");
  EXPECT_EQ(Count(ReadFile(net_->DnsmasqLog()), "query[A] upload.fwsetup.test"), 1u);
  EXPECT_EQ(Requests(kTestIndex), 1u);
  EXPECT_EQ(Requests("/pub/bios/K720.zip"), 1u);
}

TEST_F(InternetUpdateTest, DeclinedUntrustedAndForeignFilesAreNeverFlashed) {
  Network();
  const Bytes trusted = tools::FlatFirmwareImage(tools::SignPeImage(
      tools::FlashDriverImage({.steps = 2}), kKeys + "ImageSigning.key", kKeys + "ImageSigning.crt"));
  const Bytes untrusted = tools::FlatFirmwareImage(tools::SignPeImage(
      tools::FlashDriverImage({.steps = 2}), kKeys + "OtherSigning.key", kKeys + "OtherSigning.crt"));
  const Bytes foreign(64 << 10, 0x5A);
  struct Case {
    const char* name;
    const Bytes* image;
    bool answer;
    size_t questions;
    std::string message;
  } cases[] = {
      {"declined", &trusted, false, 1, ""},
      {"a driver the policy does not trust", &untrusted, true, 0,
       "YvFlash|The flash driver of the selected file is not signed by a trusted key!"},
      {"no firmware image", &foreign, true, 0, "YvFlash|Selected file is not a UEFI BIOS!"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    dialogs_ = Dialogs{};
    dialogs_.answer = c.answer;
    const std::vector<uint8_t> zip = ZipOf("ROM.CAP", *c.image);
    WriteFile(net_->WwwRoot() + "/pub/bios/ROM.zip", zip.data(), zip.size());
    WriteText(net_->WwwRoot() + kTestIndex, Index(1700, "/pub/bios/ROM.zip"));
    EFI_STATUS status = EFI_SUCCESS;
    Bytes written;
    bool flashed = true;
    const hosted::BootEnd end = Boot(
        [&] {
          ByDhcp();
          status = DownloadAndFlash();
        },
        [&] { flashed = hosted::image::flash::Written(&written) && !written.empty(); });
    EXPECT_EQ(end.kind, hosted::BootEnd::Returned);
    EXPECT_TRUE(EFI_ERROR(status));
    EXPECT_FALSE(flashed) << "nothing reached the flash";
    EXPECT_EQ(dialogs_.questions.size(), c.questions);
    if (c.message.empty())
      EXPECT_TRUE(dialogs_.messages.empty());
    else
      EXPECT_EQ(dialogs_.messages, std::vector<std::string>{c.message});
  }
}

// What the post manager's progress box was asked: operation, title, text, percent.
struct BoxCall {
  UINT8 operation;
  std::string title, text;
  UINT64 percent;
};
std::vector<BoxCall>* gBoxCalls;
EFI_STATUS EFIAPI RecordBox(UINT8 Operation, CHAR16* Title, CHAR16* Text, CHAR16*, UINT64 Percent, VOID**, LegendKey*) {
  gBoxCalls->push_back({Operation, Narrow(Title), Narrow(Text), Percent});
  return EFI_SUCCESS;
}

// The download runs under the post manager's progress box: opened with its title and text, moved
// by the 0.1-s timer from the download's counters, closed when the download ends; it is opened
// and closed only once each.
TEST_F(InternetUpdateTest, TheDownloadRunsUnderAProgressBoxThatRisesAndCloses) {
  // The scripted responder serves the index and, slowly, in twelve parts, the file.
  std::vector<uint8_t> noise(48 << 10);
  uint32_t x = 2463534242u;
  for (auto& b : noise) x ^= x << 13, x ^= x >> 17, x ^= x << 5, b = static_cast<uint8_t>(x);
  const std::vector<uint8_t> zip = ZipOf("NOISE.BIN", noise);
  const std::string index = Index(1608, "/pub/bios/NOISE.zip");
  const std::string file = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(zip.size()) + "\r\n\r\n" +
                           std::string(zip.begin(), zip.end());
  std::string parts;
  const size_t part = file.size() / 12 + 1;
  for (size_t at = 0; at < file.size(); at += part) parts += (at ? ", " : "") + JsonLatin1(file.substr(at, part));
  Network(std::string(R"({"http": [{"path": ")") + kTestIndex + R"(", "reply": "raw", "raw": )" +
              JsonLatin1("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(index.size()) + "\r\n\r\n" + index) +
              R"(}, {"path": "/pub/bios/NOISE.zip", "reply": "raw", "delay_ms": 150, "parts": [)" + parts + "]}]}",
          tools::TestNetwork::kScriptedAddress);
  std::vector<BoxCall> calls;
  gBoxCalls = &calls;
  EFI_STATUS again = EFI_SUCCESS, closedTwice = EFI_SUCCESS;
  bool timerLeft = true;
  Boot([&] {
    VOID* found = nullptr;
    ASSERT_EQ(PlatformServices.BootServices->LocateProtocol(const_cast<EFI_GUID*>(&gPostManagerProtocolGuid), nullptr,
                                                            &found),
              EFI_SUCCESS);
    auto* pm = static_cast<PostManagerProtocol*>(found);
    const POST_MANAGER_DISPLAY_PROGRESS_BOX before = pm->DisplayProgressBox;
    pm->DisplayProgressBox = RecordBox;
    ByDhcp();
    DownloadAndFlash();
    timerLeft = NetUpdate.progressTimer != nullptr || NetUpdate.progressOpen;
    closedTwice = ShowDownloadProgress(FALSE, u"t", u"m");
    EXPECT_EQ(ShowDownloadProgress(TRUE, u"t", u"m"), EFI_SUCCESS);
    again = ShowDownloadProgress(TRUE, u"t", u"m");
    EXPECT_EQ(ShowDownloadProgress(FALSE, u"t", u"m"), EFI_SUCCESS);
    pm->DisplayProgressBox = before;
  });
  EXPECT_FALSE(timerLeft);
  EXPECT_EQ(closedTwice, EFI_INVALID_PARAMETER);
  EXPECT_EQ(again, EFI_INVALID_PARAMETER);
  ASSERT_GE(calls.size(), 2u);
  EXPECT_EQ(calls.front().operation, kProgressBoxOpen);
  EXPECT_EQ(calls.front().title, "TARQ Network");
  EXPECT_EQ(calls.front().text, "Downloading file from the internet...");
  // The download's box ends with its close; the two later boxes are the checks above.
  size_t close = 0;
  while (close < calls.size() && calls[close].operation != kProgressBoxClose) ++close;
  ASSERT_LT(close, calls.size());
  UINT64 last = 0;
  size_t updates = 0;
  for (size_t i = 1; i < close; ++i) {
    EXPECT_EQ(calls[i].operation, kProgressBoxUpdate);
    EXPECT_GE(calls[i].percent, last) << "the bar never goes back";
    EXPECT_LE(calls[i].percent, 100u);
    last = calls[i].percent;
    ++updates;
  }
  EXPECT_GE(updates, 3u) << "the bar moved while the parts came";
  EXPECT_GT(last, 50u);
  EXPECT_EQ(Count(ReadFile(net_->ScriptedLog()), "http /pub/bios/NOISE.zip raw"), 1u);
}

TEST_F(InternetUpdateTest, EachLaterFailureEndsOnItsLinesAndAnUpToDateLinkStaysForTheNextStart) {
  Network();
  struct Case {
    const char* name;
    std::string index;  // empty: none on the server
    std::string lines;
    UINT64 linkUp;
    std::string button;
  } cases[] = {
      {"the running version", Index(1607, "/pub/bios/K720.zip"), ":) | BIOS version is already up to date!", 1,
       "Internet (Online)"},
      {"no index", "", "File not found! | Server connection failed.\r\nPlease check your connection and try again.", 0,
       "Internet (Offline)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(net_->WwwRoot() + kTestIndex);
    if (!c.index.empty()) WriteText(net_->WwwRoot() + kTestIndex, c.index);
    const size_t requestsBefore = Requests(kTestIndex);
    std::string lines, button;
    UINT64 linkUp = 9;
    UINT32 page = 0;
    size_t leases = 0, leasesAfterSecondStart = 0;
    Boot([&] {
      ByDhcp();
      lines = FailureLines();
      button = DriverString(kNetStringInternetButton);
      linkUp = NetUpdate.linkUp;
      page = NetUpdate.currentNetSubPage;
      leases = Count(ReadFile(net_->DnsmasqLog()), "DHCPACK");
      // A second start: with the link up it checks the index at once, with no new lease.
      EXPECT_EQ(RunInternetUpdate(), EFI_SUCCESS);
      leasesAfterSecondStart = Count(ReadFile(net_->DnsmasqLog()), "DHCPACK");
    });
    EXPECT_EQ(lines, c.lines);
    EXPECT_EQ(button, c.button);
    EXPECT_EQ(linkUp, c.linkUp);
    EXPECT_EQ(page, kNetPageFailure);
    EXPECT_EQ(leasesAfterSecondStart, leases);
    EXPECT_EQ(Requests(kTestIndex) - requestsBefore, c.linkUp == 1 ? 2u : 1u);
  }
}

TEST_F(InternetUpdateTest, TheFtmFlagChoosesTheServerAndItsFolder) {
  Network();
  WriteText(net_->WwwRoot() + kTestIndex, Index(1607, "/pub/bios/K720.zip"));
  WriteText(net_->WwwRoot() + kReleaseIndex, Index(1607, "/pub/bios/K720.zip"));
  struct Case {
    const char* name;
    int flag;  // -1: no variable
    const char* host;
    const char* index;
  } cases[] = {{"missing: the upload-test server", -1, "upload.fwsetup.test", kTestIndex},
               {"0: the download server", 0, "dl.fwsetup.test", kReleaseIndex},
               {"1: the upload-test server", 1, "upload.fwsetup.test", kTestIndex}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const size_t queries = Count(ReadFile(net_->DnsmasqLog()), std::string("query[A] ") + c.host);
    const size_t requests = Requests(c.index);
    std::string lines;
    Boot([&] {
      if (c.flag >= 0) {
        UINT8 value = static_cast<UINT8>(c.flag);
        PlatformServices.RuntimeServices->SetVariable(
            const_cast<CHAR16*>(u"FTMActiveFlag"), const_cast<EFI_GUID*>(&kFtmGuid),
            EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS, sizeof value, &value);
      }
      ByDhcp();
      lines = FailureLines();
    });
    EXPECT_EQ(lines, ":) | BIOS version is already up to date!");
    EXPECT_EQ(Count(ReadFile(net_->DnsmasqLog()), std::string("query[A] ") + c.host), queries + 1);
    EXPECT_EQ(Requests(c.index), requests + 1);
    std::filesystem::remove(state_ + "/variables.json");
  }
}

TEST_F(InternetUpdateTest, AFixedAddressWhoseDnsServerIsSilentAsksThePublicResolver) {
  Network(R"({"dns": [{"name": "upload.fwsetup.test", "reply": "silent"}]})");
  WriteText(net_->WwwRoot() + kTestIndex, Index(1607, "/pub/bios/K720.zip"));
  std::string lines;
  UINT64 retries = 0;
  Boot([&] {
    ASSERT_EQ(RunInternetUpdate(), EFI_SUCCESS);
    OnFixedIpChosen();
    OnConnectionTypeNext();
    EXPECT_EQ(NetUpdate.currentNetSubPage, kNetPageFixedIp);
    // 10.77.0.60/24 by the peers' address, the scripted responder (10.77.0.2) as DNS server.
    const UINT16 octets[16] = {10, 77, 0, 60, 255, 255, 255, 0, 10, 77, 0, 1, 10, 77, 0, 2};
    std::memcpy(NetUpdate.octets, octets, sizeof octets);
    OnConnectionParamsEntered();
    lines = FailureLines();
    retries = NetUpdate.dnsRetryCount;
  });
  EXPECT_EQ(lines, ":) | BIOS version is already up to date!");
  EXPECT_EQ(retries, 1u);
  EXPECT_EQ(Count(ReadFile(net_->ScriptedLog()), "upload.fwsetup.test"), 1u) << ReadFile(net_->ScriptedLog());
  EXPECT_EQ(Count(ReadFile(net_->DnsmasqLog()), "query[A] upload.fwsetup.test from 10.77.0.60"), 1u);
  EXPECT_EQ(Count(ReadFile(net_->DnsmasqLog()), "DHCPACK"), 0u) << "a fixed address asks for no lease";
}

TEST_F(InternetUpdateTest, PppoeWithoutAConcentratorOrWithTooLongCredentialsFailsAsALink) {
  Network();
  struct Case {
    const char* name;
    std::u16string account;
  } cases[] = {{"no concentrator answers", u"user"}, {"an account of 41 characters", std::u16string(41, u'a')}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string lines;
    UINT32 page = 0;
    UINT64 linkUp = 9;
    Boot([&] {
      ASSERT_EQ(RunInternetUpdate(), EFI_SUCCESS);
      OnPppoeChosen();
      OnPppoeChosen();
      EXPECT_EQ(NetUpdate.currentNetSubPage, kNetPagePppoe);
      SetWide(NetUpdate.pppoeAccount, c.account);
      SetWide(NetUpdate.pppoePassword, u"secret");
      OnConnectionParamsEntered();
      lines = FailureLines();
      page = NetUpdate.currentNetSubPage;
      linkUp = NetUpdate.linkUp;
      EXPECT_EQ(NetUpdate.pppoeConfig, nullptr) << "the failed attempt's configuration is wiped and freed";
    });
    EXPECT_EQ(lines, "Connection Failed. | Please check your network connection and try again.");
    EXPECT_EQ(page, kNetPageFailure);
    EXPECT_EQ(linkUp, 0u);
  }
}

// The PPPoE road by CHAP through the scripted concentrator, whose relay carries the session's IPv4
// to dnsmasq and the HTTP server: the IPCP address and DNS server, the index, the file and the
// flash. Neither the event log nor the capture holds the password.
TEST_F(InternetUpdateTest, APppoeLinkByChapReachesTheServerBehindTheConcentratorAndFlashes) {
  Network();
  const Bytes rom = tools::FlatFirmwareImage(tools::SignPeImage(
      tools::FlashDriverImage({.steps = 2}), kKeys + "ImageSigning.key", kKeys + "ImageSigning.crt"));
  const std::vector<uint8_t> zip = ZipOf("K720.CAP", rom);
  WriteFile(net_->WwwRoot() + "/pub/bios/K720.zip", zip.data(), zip.size());
  WriteText(net_->WwwRoot() + kTestIndex, Index(1608, "/pub/bios/K720.zip"));
  ASSERT_TRUE(StartConcentrator("fw-user:dsl-s3cret")) << ReadFile(Concentrator());

  std::string page, local, events, capture;
  Bytes written;
  bool flashed = false;
  const hosted::BootEnd end = Boot(
      [&] {
        ByPppoe(u"fw-user", u"dsl-s3cret");
        page = std::to_string(NetUpdate.currentNetSubPage);
        const UINT8* a = LinkAddressRecord.LocalAddress.Addr;
        local =
            std::to_string(a[0]) + "." + std::to_string(a[1]) + "." + std::to_string(a[2]) + "." + std::to_string(a[3]);
        if (NetUpdate.currentNetSubPage == kNetPageNewestFile) DownloadAndFlash();
      },
      [&] { flashed = hosted::image::flash::Written(&written); });
  StopConcentrator();
  EXPECT_EQ(page, std::to_string(kNetPageNewestFile)) << ReadFile(Concentrator());
  EXPECT_EQ(local, "10.64.0.2");
  ASSERT_EQ(end.kind, hosted::BootEnd::Reset);
  ASSERT_TRUE(flashed);
  EXPECT_TRUE(written == rom);
  EXPECT_EQ(Count(ReadFile(net_->DnsmasqLog()), "query[A] upload.fwsetup.test from 10.64.0.2"), 1u);
  EXPECT_EQ(Requests("/pub/bios/K720.zip"), 1u);
  EXPECT_EQ(ReadFile(state_ + "/events.jsonl").find("dsl-s3cret"), std::string::npos) << "the log holds the password";
  const std::string pcap = ReadFile(state_ + "/net.pcap");
  EXPECT_FALSE(pcap.empty());
  EXPECT_EQ(pcap.find("dsl-s3cret"), std::string::npos) << "a CHAP session's frames hold no password";
}

// A PPPoE link that found no newer version stays up for the next start, which checks the index at
// once; the driver's teardown ends the session with a PADT and the record says disconnected.
TEST_F(InternetUpdateTest, AnUpToDatePppoeLinkStaysUntilTheDriversTeardownEndsTheSession) {
  Network();
  WriteText(net_->WwwRoot() + kTestIndex, Index(1607, "/pub/bios/K720.zip"));
  ASSERT_TRUE(StartConcentrator("fw-user:dsl-s3cret")) << ReadFile(Concentrator());
  std::string lines;
  UINT64 linkUp = 0;
  UINT8 connected = 0;
  size_t padtBeforeTeardown = 9;
  Boot([&] {
    ByPppoe(u"fw-user", u"dsl-s3cret");
    lines = FailureLines();
    RunInternetUpdate();
    linkUp = NetUpdate.linkUp;
    VOID* record = nullptr;
    if (!EFI_ERROR(PlatformServices.BootServices->LocateProtocol(const_cast<EFI_GUID*>(&gTarqPppoeDataGuid), nullptr,
                                                                 &record)))
      connected = static_cast<TarqPppoeData*>(record)->Connected;
    padtBeforeTeardown = Count(ReadFile(Concentrator()), "\"padt\"");
  });
  for (int i = 0; i < 50 && Count(ReadFile(Concentrator()), "\"padt\"") == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  StopConcentrator();
  EXPECT_EQ(lines, ":) | BIOS version is already up to date!");
  EXPECT_EQ(linkUp, 1u);
  EXPECT_EQ(connected, 1);
  EXPECT_EQ(Requests(kTestIndex), 2u) << "the second start checks the index over the same session";
  EXPECT_EQ(Count(ReadFile(Concentrator()), "\"padi\""), 1u);
  EXPECT_EQ(padtBeforeTeardown, 0u);
  EXPECT_EQ(Count(ReadFile(Concentrator()), "\"padt\""), 1u) << "the teardown ends the session";
}

// With two network devices a PPPoE road whose first device finds no concentrator tries the second:
// its concentrator brings the link up; with none on either the second discovery's failure ends
// the later stage's way (kind 1).
TEST_F(InternetUpdateTest, WithTwoDevicesPppoeTriesTheSecondAfterTheFirstFindsNoConcentrator) {
  Network("", tools::TestNetwork::kPeerAddress, true);
  WriteText(net_->WwwRoot() + kTestIndex, Index(1607, "/pub/bios/K720.zip"));
  struct Case {
    const char* name;
    bool concentrator;
    std::string lines;
    UINTN kind;
    UINT8 handleIndex;
  } cases[] = {
      {"a concentrator behind the second", true, ":) | BIOS version is already up to date!", kNetFailUpToDate, 1},
      {"none on either", false, "Connection Failed. | Please check your network connection and try again.",
       kNetFailLater, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.concentrator) {
      ASSERT_TRUE(StartConcentrator("fw-user:two-nics", tools::TestNetwork::kSecondPeerInterface));
    }
    std::string lines;
    UINTN kind = 9;
    UINT8 handleIndex = 9;
    size_t devices = 0;
    Boot([&] {
      ByPppoe(u"fw-user", u"two-nics");
      lines = FailureLines();
      kind = NetUpdate.lastFailureKind;
      handleIndex = NetUpdate.handleIndex;
      devices = NetUpdate.pppoeHandles.Count;
    });
    StopConcentrator();
    EXPECT_EQ(lines, c.lines);
    EXPECT_EQ(kind, c.kind);
    EXPECT_EQ(handleIndex, c.handleIndex);
    EXPECT_EQ(devices, c.concentrator ? 2u : 0u) << "a failure releases the lists";
  }
}

TEST_F(InternetUpdateTest, TheStackSwitchedOffIsSwitchedOnAndTheMachineResetIntoTheFlashUtility) {
  Network();
  // The flow starts from the running setup: its question comes as the setup's message box, and the
  // user takes Yes (Tab, Enter).
  hosted::PlatformOptions platform;
  platform.nics = {tools::TestNetwork::kInterface};
  gsession::Host host(gsession::PageKind::Backdrop, platform);
  std::string error;
  ASSERT_TRUE(host.SetScript("wait 300ms\nshot question\nkey TAB\nkey ENTER\nwait 2s\n", &error)) << error;
  host.Boot([] {
    sim::ConnectAllControllers();
    UINT8 off[8] = {};
    PlatformServices.RuntimeServices->SetVariable(
        const_cast<CHAR16*>(u"NetworkStackVar"), const_cast<EFI_GUID*>(&gNetworkStackVariableGuid),
        EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS, sizeof off, off);
  });
  std::string question;
  host.At(100, [&] {
    question = DriverString(0x27D);
    RunInternetUpdate();
  });
  host.At(3000, [&] { host.EndSession(); });
  host.RunSession();
  const hosted::BootEnd end = host.LastEnd();
  std::vector<uint8_t> stack, setup, request;
  UINT32 requestAttributes = 0;
  if (auto v = hosted::variables::Find(gNetworkStackVariableGuid, u"NetworkStackVar")) stack = v->data;
  if (auto v = hosted::variables::Find(gSetupVariableGuid, u"Setup")) setup = v->data;
  if (auto v = hosted::variables::Find(gFlashUpdateRequestVariableGuid, u"EnterYvUpdate")) {
    request = v->data;
    requestAttributes = v->attributes;
  }
  EXPECT_TRUE(host.Stop());
  EXPECT_EQ(NetUpdate.interfaceHandle, nullptr) << "the teardown takes the flow's state back";
  // The question on the screen (wrapped: its first words) with its Yes and No.
  ASSERT_GT(question.size(), 40u);
  const std::string shown = ReadFile(host.stateDir() + "/question.texts.jsonl");
  EXPECT_NE(shown.find(question.substr(0, 40)), std::string::npos) << question << "\n" << shown;
  EXPECT_NE(shown.find("{\"text\": \"Yes\""), std::string::npos) << shown;
  EXPECT_NE(shown.find("{\"text\": \"No\""), std::string::npos) << shown;
  ASSERT_EQ(end.kind, hosted::BootEnd::Reset) << end.detail;
  EXPECT_EQ(end.resetType, EfiResetCold);
  ASSERT_EQ(stack.size(), 8u);
  EXPECT_EQ(stack[0], 1);
  ASSERT_EQ(setup.size(), 455u);
  EXPECT_EQ(setup[444], 6);
  EXPECT_EQ(request, std::vector<uint8_t>{1});
  EXPECT_EQ(requestAttributes, EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS);
  EXPECT_EQ(Count(ReadFile(net_->DnsmasqLog()), "DHCPDISCOVER"), 0u) << "nothing reached the network";
}

}  // namespace
}  // namespace nettest
