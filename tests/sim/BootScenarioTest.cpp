// Whole boots of the demo machine as a user runs them: fwsetup-sim headless, keys from a script,
// and what is left behind in the state folder (the event log, the variable dump, the volumes). The
// first boot of each case makes the state folder (the board seeds its options and volumes); the
// case then changes what an OS or a user would have changed before the boot it looks at.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "tools/lib/Bytes.h"
#include "tools/lib/ImageSigner.h"
#include "tools/lib/LoadOptionBuilder.h"
#include "tools/lib/ScriptedImageBuilder.h"

namespace {

std::string Hex(const tools::Bytes& bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string text;
  for (uint8_t b : bytes) {
    text.push_back(kDigits[b >> 4]);
    text.push_back(kDigits[b & 15]);
  }
  return text;
}

tools::Bytes FromHex(const std::string& text) {
  tools::Bytes bytes;
  for (size_t i = 0; i + 1 < text.size(); i += 2)
    bytes.push_back(static_cast<uint8_t>(std::stoi(text.substr(i, 2), nullptr, 16)));
  return bytes;
}

tools::Bytes U16s(const std::vector<uint16_t>& values) {
  tools::Bytes bytes;
  for (uint16_t v : values) bytes.insert(bytes.end(), {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)});
  return bytes;
}

tools::Bytes Ucs2(const std::u16string& text) {
  tools::Bytes bytes;
  for (char16_t c : text) bytes.insert(bytes.end(), {static_cast<uint8_t>(c), static_cast<uint8_t>(c >> 8)});
  bytes.insert(bytes.end(), {0, 0});
  return bytes;
}

constexpr const char* kGlobal = "8BE4DF61-93CA-11D2-AA0D-00E098032B8C";
constexpr unsigned kNvBsRt = 7;

class BootScenario : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/fwsetup-scenario-XXXXXX";
    dir_ = mkdtemp(pattern);
    state_ = dir_ + "/state";
    // The first boot: the board seeds its options, the volumes are made, the OS loader boots.
    ASSERT_EQ(Run(""), 0) << Read("out.txt");
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // Runs fwsetup-sim headless on the state folder with the script text (none when empty).
  int Run(const std::string& script, const std::string& extra = "") {
    std::string args = " --headless --state " + state_;
    if (!script.empty()) {
      std::ofstream(dir_ + "/script.txt") << script;
      args += " --script " + dir_ + "/script.txt --shots " + dir_ + "/shots";
    }
    std::string command =
        std::string(FWSETUP_BINARY_DIR) + "/fwsetup-sim" + args + extra + " > " + dir_ + "/out.txt 2>&1";
    int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  std::string Read(const std::string& name) const {
    std::ifstream in(dir_ + "/" + name);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  // The event lines of a kind, in log order.
  std::vector<std::string> Events(const std::string& kind) const {
    std::vector<std::string> found;
    std::istringstream log(Read("state/events.jsonl"));
    for (std::string line; std::getline(log, line);)
      if (line.find("\"kind\": \"" + kind + "\"") != std::string::npos) found.push_back(line);
    return found;
  }
  // Where the first line of the kind (that contains `with`) lies in the log; npos without one.
  size_t Position(const std::string& kind, const std::string& with = "") const {
    std::string log = Read("state/events.jsonl");
    for (size_t at = log.find("\"kind\": \"" + kind + "\""); at != std::string::npos;
         at = log.find("\"kind\": \"" + kind + "\"", at + 1)) {
      size_t end = log.find('\n', at);
      if (with.empty() || log.substr(at, end - at).find(with) != std::string::npos) return at;
    }
    return std::string::npos;
  }

  // A global variable of the dump as hex, or "" without it.
  std::string Variable(const std::string& name, const std::string& guid = kGlobal) const {
    std::istringstream dump(Read("state/variables.json"));
    for (std::string line; std::getline(dump, line);) {
      if (line.find("\"guid\": \"" + guid + "\"") == std::string::npos ||
          line.find("\"name\": \"" + name + "\"") == std::string::npos)
        continue;
      size_t at = line.find("\"data\": \"");
      return at == std::string::npos ? "" : line.substr(at + 9, line.find('"', at + 9) - at - 9);
    }
    return "";
  }
  // Sets (or with empty data, removes) a variable (a global one by default) in the dump before the
  // next boot.
  void SetVariable(const std::string& name, const tools::Bytes& data, unsigned attributes = kNvBsRt,
                   const std::string& guid = kGlobal) {
    std::istringstream dump(Read("state/variables.json"));
    std::vector<std::string> lines;
    for (std::string line; std::getline(dump, line);) {
      if (line.find("\"guid\": \"" + guid + "\"") != std::string::npos &&
          line.find("\"name\": \"" + name + "\"") != std::string::npos)
        continue;
      if (line.rfind("  {", 0) == 0 && line.back() != ',') line += ",";
      if (line != "]") lines.push_back(line);
    }
    if (!data.empty()) {
      lines.push_back("  {\"guid\": \"" + guid + "\", \"name\": \"" + name +
                      "\", \"attributes\": " + std::to_string(attributes) + ", \"data\": \"" + Hex(data) + "\"},");
    }
    if (lines.back().back() == ',') lines.back().pop_back();
    std::ofstream out(state_ + "/variables.json");
    for (const std::string& line : lines) out << line << "\n";
    out << "]\n";
  }
  // The file path list of a seeded Boot#### (attributes, length, description, paths, data).
  tools::Bytes OptionPath(const std::string& name) const {
    tools::Bytes option = FromHex(Variable(name));
    size_t length = option[4] | option[5] << 8;
    size_t at = 6;
    while (at + 1 < option.size() && (option[at] | option[at + 1]) != 0) at += 2;
    at += 2;
    return tools::Bytes(option.begin() + at, option.begin() + at + length);
  }
  // A loader image at a path of a volume, signed with the board's key unless told otherwise.
  void PutImage(const std::string& volume, const std::string& path, const std::string& script, bool sign = true) {
    tools::Bytes image = tools::BuildScriptedImage(script);
    if (sign) {
      std::string keys = std::string(FWSETUP_BINARY_DIR) + "/board-keys/";
      image = tools::SignPeImage(image, keys + "ImageSigning.key", keys + "ImageSigning.crt");
    }
    std::filesystem::path file = std::filesystem::path(state_) / "volumes" / volume / path;
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(image.data()), image.size());
  }

  std::string dir_, state_;
};

// ---- the countdown and the keys ----------------------------------------------------------------

TEST_F(BootScenario, TheCountdownRunsOutAndTheFirstActiveOptionBootsTheOsLoader) {
  ASSERT_EQ(Run(""), 0) << Read("out.txt");
  EXPECT_NE(Read("out.txt").find("handed off to Boot0000 \"TestOS\""), std::string::npos) << Read("out.txt");
  auto handoff = Events("handoff");
  ASSERT_EQ(handoff.size(), 1u);
  EXPECT_NE(handoff[0].find("\"description\": \"TestOS\""), std::string::npos) << handoff[0];
  EXPECT_NE(handoff[0].find("LOADER.EFI"), std::string::npos) << handoff[0];
  EXPECT_TRUE(Events("setup.enter").empty());
  EXPECT_NE(Read("state/screen.txt").find("TestOS: the operating system is starting"), std::string::npos)
      << "the loader's own words are the last on screen";
  // The board's options as the option scan leaves them, and its hot key.
  EXPECT_EQ(Variable("BootOrder"), "0000010002000300");
  EXPECT_NE(Variable("Key0000"), "");
  EXPECT_EQ(Variable("BootNext"), "");
}

// The board's POST-code port shows each progress code as it is reported: its low byte is written
// to port 0x80 right after the code's status record.
TEST_F(BootScenario, EveryProgressCodeReachesThePostCodePort) {
  std::istringstream log(Read("state/events.jsonl"));
  std::vector<std::string> lines;
  for (std::string line; std::getline(log, line);) lines.push_back(line);
  auto field = [](const std::string& line, const std::string& key) {
    size_t at = line.find("\"" + key + "\": \"");
    if (at == std::string::npos) return std::string();
    at += key.size() + 5;
    return line.substr(at, line.find('"', at) - at);
  };
  unsigned progress = 0;
  for (size_t i = 0; i < lines.size(); i++) {
    if (lines[i].find("\"kind\": \"status\"") == std::string::npos) continue;
    if ((std::stoull(field(lines[i], "type"), nullptr, 16) & 0xFF) != 1) continue;  // a progress code
    progress++;
    const uint64_t value = std::stoull(field(lines[i], "value"), nullptr, 16);
    ASSERT_LT(i + 1, lines.size()) << lines[i];
    const std::string& next = lines[i + 1];
    EXPECT_NE(next.find("\"kind\": \"port.write\""), std::string::npos) << lines[i] << "\n" << next;
    EXPECT_EQ(field(next, "port"), "0x80") << next;
    EXPECT_EQ(std::stoull(field(next, "value"), nullptr, 16), value & 0xFF) << lines[i] << "\n" << next;
    EXPECT_NE(next.find("\"width\": 1"), std::string::npos) << "a byte: " << next;
  }
  EXPECT_GT(progress, 0u) << "a boot reports its progress";
}

// The setup record as the setup utility saves it: two password fields, then the quiet-boot mode.
tools::Bytes PasswordRecord(uint8_t quietBoot) {
  tools::Bytes record(81, 0);
  record[80] = quietBoot;
  return record;
}
constexpr const char* kPasswordRecordGuid = "C811FA38-42C8-4579-A9BB-60E94EDDFB34";

TEST_F(BootScenario, TheOsLoadersWordsShowAfterTheQuietBootLogo) {
  for (uint8_t mode : {1, 2}) {
    SCOPED_TRACE(mode);
    SetVariable("QAVKROSetup", PasswordRecord(mode), kNvBsRt, kPasswordRecordGuid);
    ASSERT_EQ(Run("until text \"TestOS: the operating system is starting\" timeout 20s\n"), 0) << Read("out.txt");
    ASSERT_NE(Position("handoff"), std::string::npos);
    // Console control goes back to text before the loader starts, and stays there.
    size_t text = Position("console.mode", "\"screen\": \"text\"");
    ASSERT_NE(text, std::string::npos) << Read("state/events.jsonl");
    EXPECT_LT(Position("console.mode", "\"screen\": \"graphics\""), text);
    EXPECT_LT(text, Position("image.start", "LOADER.EFI"));
  }
}

TEST_F(BootScenario, ASetupKeyDuringTheCountdownReachesSetupBeforeTheBoot) {
  for (const char* key : {"DEL", "F2"}) {
    SCOPED_TRACE(key);
    // The user leaves the setup with Escape; the boot goes on.
    ASSERT_EQ(Run(std::string("wait 1s\nkey ") + key +
                  "\nuntil event setup.enter timeout 10s\nwait 500ms\nkey ESC\nkey TAB\nkey ENTER\nuntil event handoff "
                  "timeout 30s\n"),
              0)
        << Read("out.txt");
    size_t setup = Position("setup.enter");
    ASSERT_NE(setup, std::string::npos) << Read("state/events.jsonl");
    ASSERT_NE(Position("handoff"), std::string::npos);
    EXPECT_LT(setup, Position("setup.exit"));
    EXPECT_LT(Position("setup.exit"), Position("handoff")) << "setup first, the boot after it";
  }
}

TEST_F(BootScenario, F8OpensTheGraphicalBootMenuAndBootsTheChosenOption) {
  // The text POST screen shows the POST messages; the quiet-boot logo hides them.
  SetVariable("QAVKROSetup", PasswordRecord(0), kNvBsRt, kPasswordRecordGuid);
  // The menu lists the boot options and "Enter Setup"; Down reaches the list, Down again its second
  // entry (the USB stick; the first is the boot order's first), Enter boots it.
  ASSERT_EQ(Run("wait 1s\nkey F8\nuntil text \"Please select boot device:\" timeout 20s\nwait 300ms\nshot menu\n"
                "key DOWN\nkey DOWN\nwait 200ms\nkey ENTER\nuntil event handoff timeout 30s\n"),
            0)
      << Read("out.txt");
  EXPECT_NE(Position("variable.set", "\"name\": \"BootFlow\""), std::string::npos);
  ASSERT_NE(Position("setup.enter"), std::string::npos) << "the boot menu is the graphical setup's";
  const std::string menu = Read("shots/menu.texts.jsonl");
  for (const char* entry : {"Please select boot device:", "TestOS", "UEFI: Boot Stick", "Enter Setup", "Ok", "Cancel"})
    EXPECT_NE(menu.find(entry), std::string::npos) << entry << "\n" << menu;
  auto handoff = Events("handoff");
  ASSERT_EQ(handoff.size(), 1u);
  EXPECT_NE(handoff[0].find("\"description\": \"UEFI: Boot Stick\""), std::string::npos) << handoff[0];
}

TEST_F(BootScenario, AHotKeyBootsItsOptionAtOnce) {
  // The board's Key0000: F12 boots the USB stick by its class path.
  ASSERT_EQ(Run("wait 1s\nkey F12\n"), 0) << Read("out.txt");
  auto handoff = Events("handoff");
  ASSERT_EQ(handoff.size(), 1u);
  EXPECT_NE(handoff[0].find("\"description\": \"UEFI: Boot Stick\""), std::string::npos) << handoff[0];
  EXPECT_NE(handoff[0].find("BOOTX64.EFI"), std::string::npos) << handoff[0];
}

// ---- the boot order ----------------------------------------------------------------------------

TEST_F(BootScenario, OptionsThatFailFallThroughToTheNextOne) {
  // The HDD's loader fails, the NVMe has no file system; the USB stick boots by its WWID path.
  SetVariable("BootOrder", U16s({2, 3, 1, 0}));
  ASSERT_EQ(Run(""), 0) << Read("out.txt");
  size_t failed = Position("image.exit", "\"status\": \"0x8000000000000001\"");
  ASSERT_NE(failed, std::string::npos) << Read("state/events.jsonl");
  EXPECT_NE(Position("image.start", "\"bootCurrent\": \"Boot0002\""), std::string::npos);
  auto handoff = Events("handoff");
  ASSERT_EQ(handoff.size(), 1u);
  EXPECT_NE(handoff[0].find("\"description\": \"UEFI: Boot Stick\""), std::string::npos) << handoff[0];
  EXPECT_LT(failed, Position("handoff"));
  EXPECT_EQ(Variable("BootOrder"), "0200030001000000");
}

TEST_F(BootScenario, TheOrderIsRepairedAndTheLoaderGetsTheOptionalDataAsItsLoadOptions) {
  // An OS tool left an entry without an option and Boot0000 with a kernel command line.
  tools::Bytes data = Ucs2(u"console=ttyS0 quiet");
  SetVariable("Boot0000", tools::LoadOption(tools::kLoadOptionActive, u"TestOS", OptionPath("Boot0000"), data));
  SetVariable("BootOrder", U16s({7, 0, 1}));
  ASSERT_EQ(Run(""), 0) << Read("out.txt");
  EXPECT_EQ(Variable("BootOrder"), "0000010002000300") << "the missing entry goes, the options it lacked follow";
  size_t start = Position("image.start", "LOADER.EFI");
  ASSERT_NE(start, std::string::npos);
  std::string line = Events("image.start").back();
  EXPECT_NE(line.find("\"loadOptionsText\": \"console=ttyS0 quiet\""), std::string::npos) << line;
  EXPECT_NE(line.find("\"bootCurrent\": \"Boot0000\""), std::string::npos) << line;
}

TEST_F(BootScenario, AnUnsignedLoaderIsRefusedUnloadedAndTheNextOptionBoots) {
  PutImage("broken-disk", "EFI/BOOT/BOOTX64.EFI", "print \"unsigned\"\nboot-os\n", false);
  SetVariable("BootOrder", U16s({2, 0}));
  // The secure-boot violation box waits for its OK.
  ASSERT_EQ(Run("until event image.unload timeout 30s\nwait 1s\nkey enter\n"), 0) << Read("out.txt");
  size_t refused = Position("image.load", "\"status\": \"0x800000000000001A\"");
  ASSERT_NE(refused, std::string::npos) << Read("state/events.jsonl");
  size_t unloaded = Position("image.unload", "BOOTX64.EFI");
  ASSERT_NE(unloaded, std::string::npos) << "the refused image's handle is given back";
  EXPECT_LT(refused, unloaded);
  EXPECT_EQ(Position("image.start", "BOOTX64.EFI"), std::string::npos) << "a refused image never starts";
  ASSERT_EQ(Events("handoff").size(), 1u);
  EXPECT_NE(Events("handoff")[0].find("\"description\": \"TestOS\""), std::string::npos);
}

TEST_F(BootScenario, BootNextIsUsedOnceAcrossAReset) {
  // The HDD's loader asks for the USB stick at the next boot and resets.
  PutImage("broken-disk", "EFI/BOOT/BOOTX64.EFI", "set BootNext global nv,bs,rt 0100\nreset cold\n");
  SetVariable("BootOrder", U16s({2, 0}));
  ASSERT_EQ(Run("", " --boots 2"), 0) << Read("out.txt");
  std::string out = Read("out.txt");
  EXPECT_NE(out.find("boot 1: driver entry returned 0x0; reset"), std::string::npos) << out;
  EXPECT_NE(out.find("boot 2: driver entry returned 0x0; handed off to Boot0001 \"UEFI: Boot Stick\""),
            std::string::npos)
      << out;
  EXPECT_EQ(Variable("BootNext"), "") << "gone once it was booted";
  EXPECT_EQ(Variable("BootOrder"), "0200000001000300");
}

TEST_F(BootScenario, ARequestedBootThatCannotStartSaysWhichVariable) {
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, tools::Bytes>> variables;  // as an OS left them
    std::vector<std::pair<std::string, std::string>> codes;       // error code, the variable it names
  };
  const tools::Bytes kMalformedOption = {1, 0, 0, 0, 0x40, 0};  // no description, no path
  const Case cases[] = {
      {"BootNext names a missing option", {{"BootNext", U16s({7})}}, {{"0x3051002", "Boot0007"}}},
      {"BootNext names a malformed option",
       {{"Boot0005", kMalformedOption}, {"BootNext", U16s({5})}},
       {{"0x3050004", "Boot0005"}, {"0x3051002", "Boot0005"}}},
      {"a malformed key option", {{"Key0005", {1, 2, 3}}}, {{"0x3050004", "Key0005"}}},
      // The NVMe drive holds no file system: its option's loader does not load.
      {"BootNext names an option whose loader is missing", {{"BootNext", U16s({3})}}, {{"0x3051002", "Boot0003"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const auto& [name, data] : c.variables) SetVariable(name, data);
    ASSERT_EQ(Run(""), 0) << Read("out.txt");
    std::vector<std::string> errors;
    for (const std::string& line : Events("status"))
      if (line.find("\"variable\": ") != std::string::npos) errors.push_back(line);
    ASSERT_EQ(errors.size(), c.codes.size()) << Read("state/events.jsonl");
    for (size_t i = 0; i < errors.size(); i++) {
      EXPECT_NE(errors[i].find("\"value\": \"" + c.codes[i].first + "\""), std::string::npos) << errors[i];
      EXPECT_NE(errors[i].find("\"variable\": \"" + c.codes[i].second + "\""), std::string::npos) << errors[i];
    }
    // The boot goes on with "BootOrder".
    ASSERT_EQ(Events("handoff").size(), 1u);
    EXPECT_NE(Events("handoff")[0].find("\"description\": \"TestOS\""), std::string::npos);
    for (const auto& [name, data] : c.variables) SetVariable(name, {});
  }
}

TEST_F(BootScenario, WithNothingToBootSetupComesAgainAfterEveryRound) {
  for (const char* name : {"Boot0000", "Boot0001", "Boot0002", "Boot0003"}) {
    tools::Bytes option = FromHex(Variable(name));
    option[0] &= ~tools::kLoadOptionActive;
    SetVariable(name, option);
  }
  // The boot manager alternates setup and its round of the options, after the second round only
  // once a key is pressed: the script leaves the first session, presses the key and ends the run
  // in the second session (each session starts the pointer: "pointer.area"; the setup's entry is
  // reported once, when the graphics are first prepared).
  ASSERT_EQ(Run("until event setup.enter timeout 20s\nwait 500ms\nkey ESC\nkey TAB\nkey ENTER\n"
                "until text \"No option to boot to.\" timeout 20s\nkey ENTER\n"
                "until event pointer.area timeout 20s\nwait 100ms\nquit\n"),
            0)
      << Read("out.txt");
  EXPECT_EQ(Events("setup.enter").size(), 1u);
  EXPECT_EQ(Events("pointer.area").size(), 2u) << "two sessions";
  EXPECT_EQ(Events("setup.exit").size(), 1u) << "the second one was still open";
  EXPECT_TRUE(Events("handoff").empty());
  EXPECT_TRUE(Events("image.start").size() <= 1u) << "only the driver itself started";
  // The run ended before the OS took the machine: the boot-time counters of the option scan are
  // in the dump beside the order, which keeps the inactive options behind the (no) active ones.
  EXPECT_EQ(Variable("BootManager", "B4909CF3-7B93-4751-9BD8-5BA8220B9BB2"), "0400");
  EXPECT_EQ(Variable("BootNowCount", "052E6EB0-F240-42C5-8309-45874545C6B4"), "0400");
  EXPECT_EQ(Variable("BootOrder"), "0000010002000300");
}

TEST_F(BootScenario, WhenEveryLoaderFailsTheSecondFailedRoundWaitsForAKeyBeforeSetup) {
  // Every loader fails (the HDD's fails already, the NVMe drive has no file system).
  for (const char* volume :
       {"os-disk/EFI/TESTOS/LOADER.EFI", "usb-stick/EFI/BOOT/BOOTX64.EFI", "cdrom/EFI/BOOT/BOOTX64.EFI"}) {
    std::string path = volume;
    size_t slash = path.find('/');
    PutImage(path.substr(0, slash), path.substr(slash + 1), "print \"no system here\"\nreturn EFI_LOAD_ERROR\n");
  }
  // Each setup session starts the pointer ("pointer.area"); the user leaves it with Escape.
  const std::string kSecondRoundFailed =
      "until event setup.enter timeout 20s\nwait 500ms\nkey ESC\nkey TAB\nkey ENTER\nuntil text \"No option to boot "
      "to.\" timeout 20s\n";
  struct Case {
    const char* what;
    std::string script;
    size_t setupSessions, rounds;  // rounds: starts of the TestOS loader
  } cases[] = {
      {"nobody there: one setup session, two rounds, then nothing", kSecondRoundFailed + "wait 60s\nquit\n", 1, 2},
      {"a key: setup again, then the third round",
       kSecondRoundFailed + "wait 5s\nkey ENTER\nuntil event pointer.area timeout 20s\nwait 500ms\nkey ESC\nkey "
                            "TAB\nkey ENTER\nwait 60s\nquit\n",
       2, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(Run(c.script), 0) << Read("out.txt");
    EXPECT_EQ(Events("setup.enter").size(), 1u) << "reported when the graphics are first prepared";
    EXPECT_EQ(Events("pointer.area").size(), c.setupSessions);
    EXPECT_EQ(Events("setup.exit").size(), c.setupSessions);
    size_t rounds = 0;
    for (const std::string& line : Events("image.start"))
      if (line.find("LOADER.EFI") != std::string::npos) rounds++;
    EXPECT_EQ(rounds, c.rounds);
    EXPECT_TRUE(Events("handoff").empty());
    EXPECT_NE(Read("state/screen.txt").find("No option to boot to."), std::string::npos);
  }
}

// ---- passwords ---------------------------------------------------------------------------------

TEST_F(BootScenario, AfterTheLastWrongPasswordTheMachineSaysItIsHaltedAndStops) {
  // A boot password "alpha", kept in the plain upper-case form of older stores.
  tools::Bytes record(81, 0);
  const std::string kPassword = "ALPHA";
  for (size_t i = 0; i < kPassword.size(); i++) record[2 * i] = static_cast<uint8_t>(kPassword[i]);
  SetVariable("QAVKROSetup", record, kNvBsRt, "C811FA38-42C8-4579-A9BB-60E94EDDFB34");
  std::string script = "until text \"Enter Password\" timeout 30s\n";
  for (const char* wrong : {"one", "two"}) {
    script += std::string("type \"") + wrong + "\"\nkey ENTER\nuntil text \"Invalid Password\" timeout 5s\n";
    script += "wait 500ms\nkey ENTER\nwait 500ms\n";  // Enter takes the message away
  }
  script += "type \"three\"\nkey ENTER\nuntil text \"System halted.\" timeout 10s\n";
  // The right password comes too late: the machine reads and drops every key.
  script += "wait 1s\ntype \"alpha\"\nkey ENTER\nwait 5s\nquit\n";
  ASSERT_EQ(Run(script), 0) << Read("out.txt");
  const std::string screen = Read("state/screen.txt");
  EXPECT_NE(screen.find("Invalid Password"), std::string::npos) << screen;
  EXPECT_NE(screen.find("System halted."), std::string::npos) << screen;
  EXPECT_TRUE(Events("handoff").empty());
  EXPECT_TRUE(Events("setup.enter").empty());
}

}  // namespace
