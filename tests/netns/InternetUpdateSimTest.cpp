// The internet update in the simulator as a user runs it: fwsetup-sim with --nic fw0 in the test
// network's firmware namespace, the setup opened by Del, the flash utility's update-method page and
// flash page, the network page and the setup's own dialogs driven by the keys and the pointer of a
// script (sim/scripts/internet-update-*.script). Over a cable link (dnsmasq's lease, the scripted
// responder serving the index and, slowly, the zipped image) and over PPPoE with CHAP (the scripted
// concentrator, its relay to the HTTP server): the index fetched, the image downloaded under a
// progress bar that moves, inflated, CRC-checked and copied to the USB stick, the update question
// answered Yes on the screen, the image flashed under the flash page's moving bar, the machine
// reset and the next boot on to the OS. What the run left says the rest: the shots' pixels and
// texts, flash.bin, the stick's file, the event log, the peers' logs, the PPPoE capture.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/netns/NetFixture.h"
#include "tests/support/ScreenCheck.h"
#include "tests/support/ZipFixture.h"
#include "tools/lib/FirmwareImageBuilder.h"
#include "tools/lib/ImageSigner.h"

namespace nettest {
namespace {

using tools::Bytes;

const std::string kKeys = std::string(FWSETUP_BINARY_DIR) + "/board-keys/";
constexpr const char* kTestIndex = "/pub/TARQ/mb/idx/AM4/private/KESTO-K720-BASE.idx";
constexpr const char* kPassword = "dsl-s3cret";

// Places and colours on the 1024 x 768 screen.
struct Box {
  int x, y, width, height;
};
constexpr Box kDownloadBar = {300, 450, 400, 30};  // the setup's progress box
constexpr Box kFlashBar = {24, 722, 820, 22};      // the flash page's progress bar
constexpr uint32_t kBarFill = 0xF08040;
constexpr uint32_t kNetPanel = 0x1C2C44, kNetRow = 0x2A3E5C, kNetFocused = 0x3A7BD5, kField = 0xFFFFFF,
                   kEditFocused = 0xF2B700;

using ziptest::ZipOf;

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

std::string HttpReply(const std::string& body) {
  return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

void WriteFile(const std::string& path, const std::string& bytes) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string Output(const std::string& command) {
  std::string out;
  if (FILE* p = popen(command.c_str(), "r")) {
    char buffer[512];
    while (fgets(buffer, sizeof buffer, p)) out += buffer;
    pclose(p);
  }
  return out;
}

// A shot's pixels (RGB).
struct Shot {
  unsigned width = 0, height = 0;
  std::vector<uint32_t> pixels;
  uint32_t At(int x, int y) const {
    const uint32_t p = pixels[static_cast<size_t>(y) * width + static_cast<size_t>(x)];
    return (p & 0xFF) << 16 | (p & 0xFF00) | (p >> 16 & 0xFF);
  }
  size_t CountOtherThan(const Box& b, uint32_t colour) const {
    return size_t(b.width) * size_t(b.height) - Count(b, colour);
  }
  size_t Count(const Box& b, uint32_t colour) const {
    size_t n = 0;
    for (int y = b.y; y < b.y + b.height; ++y)
      for (int x = b.x; x < b.x + b.width; ++x) n += At(x, y) == colour;
    return n;
  }
};

class InternetUpdateInTheSimulator : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/fwsetup-netsim-XXXXXX";
    dir_ = mkdtemp(pattern);
    // The image the server offers: a flat firmware image whose flash driver the board trusts, eight
    // steps of 0.3 s each.
    rom_ = tools::FlatFirmwareImage(
        tools::SignPeImage(tools::FlashDriverImage({.steps = 8, .stallMicroseconds = 300000, .model = "Kesto K720"}),
                           kKeys + "ImageSigning.key", kKeys + "ImageSigning.crt"));
    const std::vector<uint8_t> zip = ZipOf("K720.CAP", rom_);
    zip_.assign(zip.begin(), zip.end());
  }
  void TearDown() override {
    StopConcentrator();
    if (std::getenv("FWSETUP_KEEP_NET") == nullptr) std::filesystem::remove_all(dir_);
  }

  // The test network. Slowly: the scripted responder serves the index and, in twelve parts 0.3 s
  // apart, the file; otherwise the HTTP server serves both.
  void Network(bool slowly) {
    tools::TestNetwork::Options o;
    o.names = {
        {"upload.fwsetup.test", slowly ? tools::TestNetwork::kScriptedAddress : tools::TestNetwork::kPeerAddress}};
    if (slowly) {
      const std::string file = HttpReply(zip_);
      std::string parts;
      const size_t part = file.size() / 12 + 1;
      for (size_t at = 0; at < file.size(); at += part) parts += (at ? ", " : "") + JsonLatin1(file.substr(at, part));
      o.script = std::string(R"({"http": [{"path": ")") + kTestIndex + R"(", "reply": "raw", "raw": )" +
                 JsonLatin1(HttpReply(Index())) +
                 R"(}, {"path": "/pub/bios/K720.zip", "reply": "raw", "delay_ms": 300, )" + R"("parts": [)" + parts +
                 "]}]}";
    }
    MAKE_NETWORK_OR_SKIP(net_, o);
    if (!slowly) {
      WriteFile(net_->WwwRoot() + "/pub/bios/K720.zip", zip_);
      WriteFile(net_->WwwRoot() + kTestIndex, Index());
    }
  }
  static std::string Index() { return "<version> 1608\n<release-date> 17/06/2019\n<path>/pub/bios/K720.zip\r\n"; }

  // The scripted concentrator on peer0 with CHAP and its relay, once it says it is ready.
  bool StartConcentrator(const std::string& credentials) {
    const std::string command = std::string("/usr/bin/python3 ") + FWSETUP_SOURCE_DIR +
                                "/tests/net/pppoe_ac.py --iface peer0 --chap '" + credentials + "' --relay --log " +
                                Concentrator() + " & echo $! > " + net_->Root() + "/pppoe_ac.pid";
    if (net_->RunInPeer({"/bin/sh", "-c", command}) != 0) return false;
    for (int i = 0; i < 200 && ReadFile(Concentrator()).find("\"ready\"") == std::string::npos; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    return ReadFile(Concentrator()).find("\"ready\"") != std::string::npos;
  }
  void StopConcentrator() {
    if (!net_) return;
    std::ifstream pid(net_->Root() + "/pppoe_ac.pid");
    int concentrator = 0;
    if (pid >> concentrator && concentrator > 0) kill(concentrator, SIGTERM);
  }
  std::string Concentrator() const { return net_->Root() + "/pppoe_ac.jsonl"; }

  // The board as the run finds it: EnterYvUpdate asks for the flash utility, "SIBoardItemControl"
  // offers the internet update (byte 24). Then the simulator in this namespace on fw0, two boots,
  // the script of sim/scripts.
  void Run(const std::string& script) {
    std::filesystem::create_directories(State());
    std::filesystem::create_directories(Shots());
    std::string items;
    for (int i = 0; i < 29; ++i) items += i == 24 ? "01" : "00";
    std::ofstream(State() + "/variables.json")
        << R"([{"guid": "0024FD50-3BC1-436C-BDDD-2C92515C1285", "name": "SIBoardItemControl", "attributes": 7, )"
        << R"("data": ")" << items << R"("}, {"guid": "96569704-FCF8-4D11-9972-95C0E1FF65B7", "name": )"
        << R"("EnterYvUpdate", "attributes": 3, "data": "01"}])";
    const std::string command = std::string(FWSETUP_BINARY_DIR) +
                                "/fwsetup-sim --headless --nic fw0 --boots 2 --state " + State() + " --shots " +
                                Shots() + " --script " + FWSETUP_SOURCE_DIR + "/sim/scripts/" + script + " > " + dir_ +
                                "/sim.out 2>&1";
    const int status = std::system(command.c_str());
    exit_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  std::string State() const { return dir_ + "/state"; }
  std::string Shots() const { return dir_ + "/shots"; }
  std::string Texts(const std::string& shot) const { return ReadFile(Shots() + "/" + shot + ".texts.jsonl"); }
  Shot Picture(const std::string& shot) const {
    Shot s;
    EXPECT_TRUE(screencheck::ReadPng(Shots() + "/" + shot + ".png", &s.width, &s.height, &s.pixels)) << shot;
    if (s.width != 1024 || s.height != 768) {
      ADD_FAILURE() << shot << " is " << s.width << " x " << s.height;
      s.width = 1024, s.height = 768;
      s.pixels.assign(1024 * 768, 0);
    }
    return s;
  }
  std::vector<std::string> Events(const std::string& kind) const {
    std::vector<std::string> found;
    std::istringstream log(ReadFile(State() + "/events.jsonl"));
    for (std::string line; std::getline(log, line);)
      if (line.find("\"kind\": \"" + kind + "\"") != std::string::npos) found.push_back(line);
    return found;
  }
  std::string Why() const { return ReadFile(dir_ + "/sim.out"); }

  // What every road ends with: the question on the screen with the downloaded image's lines, the
  // flash page's bar rising under the flash, the image in the flash and on the USB stick, the reset
  // of the first boot and the second boot's hand-off to the OS.
  void ExpectFlashedAndReset() {
    const std::string question = Texts("question");
    EXPECT_NE(question.find("Do you really want to update BIOS?"), std::string::npos) << question;
    EXPECT_NE(question.find("Model: Kesto K720"), std::string::npos) << question;
    for (const char* button : {"\"Yes\"", "\"No\""}) EXPECT_NE(question.find(button), std::string::npos) << button;
    EXPECT_NE(question.find("Internet (Online)"), std::string::npos) << "the flash page's button follows the link";
    const size_t first = Picture("flash-1").Count(kFlashBar, kBarFill);
    const size_t second = Picture("flash-2").Count(kFlashBar, kBarFill);
    EXPECT_GT(first, 0u) << "the flash page's bar shows the flash begun";
    EXPECT_GT(second, first) << "the bar moves while the flash goes on";
    EXPECT_LT(first, size_t(kFlashBar.width) * kFlashBar.height);
    EXPECT_NE(Texts("done").find("Update successfully! System will be reset!"), std::string::npos);
    Bytes flashed;
    {
      std::ifstream in(State() + "/flash.bin", std::ios::binary);
      flashed.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    EXPECT_TRUE(flashed == rom_) << "flash.bin holds the downloaded image (" << flashed.size() << " bytes)";
    const std::string copy = ReadFile(State() + "/volumes/usb-stick/K720.CAP");
    EXPECT_TRUE(copy == std::string(rom_.begin(), rom_.end())) << "the stick holds the inflated image";
    const std::vector<std::string> resets = Events("reset");
    ASSERT_EQ(resets.size(), 1u) << Why();
    EXPECT_NE(resets[0].find("\"boot\": 1"), std::string::npos);
    EXPECT_NE(resets[0].find("\"type\": \"cold\""), std::string::npos);
    const std::vector<std::string> handoffs = Events("handoff");
    ASSERT_EQ(handoffs.size(), 1u) << Why();
    EXPECT_NE(handoffs[0].find("\"boot\": 2"), std::string::npos) << "the next boot goes on to the OS";
    EXPECT_TRUE(Events("pool.badFree").empty());
    EXPECT_TRUE(Events("driver.leak").empty());
    // The run ended cleanly: both boots summed up, no sanitizer's report (a leak included), no
    // script check failed.
    const std::string out = Why();
    EXPECT_EQ(exit_, 0) << out;
    EXPECT_NE(out.find("boot 1: driver entry returned 0x0; reset (type 0)"), std::string::npos) << out;
    EXPECT_NE(out.find("boot 2: driver entry returned 0x0; handed off"), std::string::npos) << out;
    EXPECT_EQ(out.find("Sanitizer"), std::string::npos) << out;
    EXPECT_EQ(out.find("runtime error"), std::string::npos) << out;
    EXPECT_EQ(out.find("fwsetup-sim: script"), std::string::npos) << out;
  }

  // The download's box over the newest-file sub-page: "Downloading, please wait…" above it, its bar
  // rising between the two shots.
  void ExpectTheDownloadMoves() {
    for (const char* shot : {"download-1", "download-2"}) {
      const std::string texts = Texts(shot);
      EXPECT_NE(texts.find("Downloading, please wait\u2026"), std::string::npos) << shot << ": " << texts;
      EXPECT_NE(texts.find("Downloading file from the internet..."), std::string::npos) << shot << ": " << texts;
    }
    // The label's line over the panel (shaded by the box) holds its glyphs.
    const Shot labelled = Picture("download-1");
    EXPECT_GT(labelled.CountOtherThan({216, 192, 300, 32}, labelled.At(700, 208)), 200u);
    const size_t first = Picture("download-1").Count(kDownloadBar, kBarFill);
    const size_t second = Picture("download-2").Count(kDownloadBar, kBarFill);
    EXPECT_GT(first, 0u) << "the bar shows the first parts";
    EXPECT_GT(second, first) << "the bar moves while the parts come";
    EXPECT_LT(second, size_t(kDownloadBar.width) * kDownloadBar.height) << "the file is not whole yet";
    EXPECT_EQ(Count(ReadFile(net_->ScriptedLog()), "http /pub/bios/K720.zip raw"), 1u) << ReadFile(net_->ScriptedLog());
    EXPECT_EQ(Count(ReadFile(net_->ScriptedLog()), std::string("http ") + kTestIndex + " raw"), 1u);
  }

  // The connection-type sub-page as the first shot has it: the three choices in their row colour,
  // the one chosen in the focus colour, on the panel.
  void ExpectConnectionTypePage(int focusedRowY) {
    const std::string texts = Texts("network");
    for (const char* text : {"Network Connection", "Please select the Internet connection type.", "DHCP", "PPPoE",
                             "Fixed IP", "Next", "Cancel"})
      EXPECT_NE(texts.find(text), std::string::npos) << text;
    const Shot shot = Picture("network");
    EXPECT_EQ(shot.At(200, 500), kNetPanel);
    for (int y : {290, 350, 410})
      EXPECT_EQ(shot.At(780, y), y == focusedRowY ? kNetFocused : kNetRow) << "row at " << y;
  }

  std::string dir_;
  int exit_ = -1;  // the simulator's exit status
  Bytes rom_;
  std::string zip_;
  std::unique_ptr<tools::TestNetwork> net_;
};

TEST_F(InternetUpdateInTheSimulator, ACableLinkByThePointerFromTheInternetButtonDownloadsFlashesAndResets) {
  Network(true);
  Run("internet-update-pointer.script");
  ExpectConnectionTypePage(290);
  const std::string newest = Texts("newest");
  for (const char* text : {"Latest BIOS file:", "K720.zip", "Do you want to download this file and update the BIOS?"})
    EXPECT_NE(newest.find(text), std::string::npos) << text << "\n" << Why();
  ExpectTheDownloadMoves();
  ExpectFlashedAndReset();
  EXPECT_EQ(Count(ReadFile(net_->DnsmasqLog()), "DHCPACK"), 1u) << "one lease for the cable link";
  EXPECT_EQ(Count(ReadFile(net_->DnsmasqLog()), "query[A] upload.fwsetup.test"), 1u);
}

TEST_F(InternetUpdateInTheSimulator, ACableLinkByKeysFromTheUpdateMethodDownloadsFlashesAndResets) {
  Network(true);
  Run("internet-update-keys.script");
  ExpectConnectionTypePage(290);
  EXPECT_NE(Texts("newest").find("K720.zip"), std::string::npos) << Why();
  ExpectTheDownloadMoves();
  ExpectFlashedAndReset();
  EXPECT_EQ(Count(ReadFile(net_->DnsmasqLog()), "DHCPACK"), 1u);
}

// The account and password typed into the PPPoE sub-page's fields: the password is shown as stars,
// CHAP never sends it, so neither the log, the screen's texts, the variables nor the capture hold it;
// tshark decodes every captured frame.
TEST_F(InternetUpdateInTheSimulator, APppoeLinkByChapWithTheTypedAccountDownloadsFlashesAndResets) {
  Network(false);
  ASSERT_TRUE(StartConcentrator(std::string("fw-user:") + kPassword)) << ReadFile(Concentrator());
  Run("internet-update-pppoe.script");
  StopConcentrator();
  const std::string fields = Texts("pppoe");
  for (const char* text : {"Account: ", "Password: ", "fw-user", "**********"})
    EXPECT_NE(fields.find(text), std::string::npos) << text << "\n" << fields;
  // Both fields white, each holding its dark text.
  const Shot shot = Picture("pppoe");
  for (int y : {282, 338}) {
    EXPECT_EQ(shot.At(790, y), kField) << "field at " << y;
    EXPECT_GT(shot.Count({408, y - 12, 160, 24}, kField), 0u);
    EXPECT_LT(shot.Count({408, y - 12, 160, 24}, kField), 160u * 24 - 40) << "the field at " << y << " holds text";
  }
  EXPECT_NE(Texts("newest").find("K720.zip"), std::string::npos) << Why() << ReadFile(Concentrator());
  ExpectFlashedAndReset();
  const std::string concentrator = ReadFile(Concentrator());
  EXPECT_NE(concentrator.find("chap"), std::string::npos) << concentrator;
  EXPECT_EQ(Count(ReadFile(net_->DnsmasqLog()), "query[A] upload.fwsetup.test from 10.64.0.2"), 1u);
  EXPECT_EQ(Count(ReadFile(net_->DnsmasqLog()), "DHCPACK"), 0u) << "no lease over PPPoE";
  // The password nowhere the run wrote.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir_)) {
    if (!entry.is_regular_file()) continue;
    EXPECT_EQ(ReadFile(entry.path().string()).find(kPassword), std::string::npos) << entry.path();
  }
  const std::string capture = State() + "/net.pcap";
  ASSERT_GT(std::filesystem::file_size(capture), 24u);
  const std::string tshark = "/usr/bin/tshark -n -r " + capture;
  ASSERT_GT(std::stoul("0" + Output(tshark + " 2>/dev/null | wc -l")), 20u) << "tshark reads the capture";
  EXPECT_EQ(Output(tshark + " -Y _ws.malformed 2>/dev/null"), "") << "tshark finds no malformed frame";
  EXPECT_GE(std::stoul("0" + Output(tshark + " -Y chap 2>/dev/null | wc -l")), 3u) << "challenge, response, success";
  EXPECT_GT(std::stoul("0" + Output(tshark + " -Y 'pppoes && ip' 2>/dev/null | wc -l")), 10u) << "IPv4 in the session";
}

// The sixteen octets typed into the fixed-address sub-page reach the stack: the address is the
// one dnsmasq sees the query from, and no lease is asked for.
TEST_F(InternetUpdateInTheSimulator, AFixedAddressTypedOctetByOctetDownloadsFlashesAndResets) {
  Network(false);
  Run("internet-update-fixed.script");
  const std::string fixed = Texts("fixed");
  for (const char* text :
       {"IP Address: ", "Subnet Mask: ", "Default Gateway: ", "Primary DNS Server: ", "\"60\"", "\"255\"", "\"77\""})
    EXPECT_NE(fixed.find(text), std::string::npos) << text << "\n" << fixed;
  // The sixteen fields on the panel: white, the last one typed still focused.
  const Shot shot = Picture("fixed");
  for (int line = 0; line < 4; ++line)
    for (int octet = 0; octet < 4; ++octet)
      EXPECT_EQ(shot.At(460 + 88 * octet + 56, 260 + 60 * line + 30), line == 3 && octet == 3 ? kEditFocused : kField)
          << "line " << line << ", octet " << octet;
  EXPECT_NE(Texts("newest").find("K720.zip"), std::string::npos) << Why();
  ExpectFlashedAndReset();
  EXPECT_EQ(Count(ReadFile(net_->DnsmasqLog()), "query[A] upload.fwsetup.test from 10.77.0.60"), 1u);
  EXPECT_EQ(Count(ReadFile(net_->DnsmasqLog()), "DHCPACK"), 0u) << "a fixed address asks for no lease";
  EXPECT_EQ(Count(ReadFile(net_->HttpLog()), "/pub/bios/K720.zip"), 1u) << ReadFile(net_->HttpLog());
}

}  // namespace
}  // namespace nettest
