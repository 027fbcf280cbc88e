// The setup's leaving and saving as a user meets them in the simulator program: a setting changed
// by keys on the Monitor tab, then F10 opens "Save & reset" with the change listed ("CPU Fan
// Control Mode [Auto]->[PWM]"), its Ok (Enter) saves, keeps the list in "BiosEventLog" and resets,
// and the next boot's setup shows the new value; the Exit tab's rows run their exit actions with
// their questions: "Save Changes & Reset" the same dialog, "Discard Changes & Exit" (by keys and by
// a click) "Quit without saving?" whose Ok boots on without a write, "Load Optimized Defaults" its
// question whose Ok gives the defaults back (F10 no more lists the change). What is checked is the
// variable store, the event log, the texts of the shots and their pixels. The Security tab's
// password row opens the password dialog; the password saved by F10 is asked at the next DEL.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/ScreenCheck.h"

namespace {

// The demo board's "Setup" byte of "CPU Fan Control Mode": 0 DC, 1 PWM, 2 Auto (the default).
constexpr size_t kCpuFanControl = 253;
constexpr uint32_t kBand = 0x2B2C2D;  // the dialogs' band

// DEL at POST, the Monitor tab by a click, its "CPU Fan Control Mode" from Auto to PWM by keys.
const std::string kEnterAndChange =
    "wait 1s\nkey DEL\nuntil event setup.enter timeout 20s\nwait 1s\nmouse 560 70\nclick\nwait 500ms\n"
    "key DOWN\nkey DOWN\nkey DOWN\nkey ENTER\nwait 300ms\nkey UP\nkey ENTER\nwait 500ms\n";
// The Exit tab by a click; its first row has the focus.
const std::string kExitTab = "mouse 903 70\nclick\nwait 500ms\n";
// Escape on the page, Ok on its question: the boot goes on.
const std::string kLeave = "key ESC\nuntil text \"Quit without saving?\" timeout 3s\nkey TAB\nkey ENTER\nwait 2s\n";

struct Text {
  std::string text;
  int x = 0, y = 0, w = 0, h = 0;
};

class SimRun {
 public:
  SimRun(const std::string& script, int boots) {
    char pattern[] = "/tmp/fwsetup-exitsave-XXXXXX";
    dir_ = mkdtemp(pattern);
    std::ofstream(dir_ + "/run.script") << script;
    const std::string command = std::string(FWSETUP_BINARY_DIR) + "/fwsetup-sim --headless --boots " +
                                std::to_string(boots) + " --state " + dir_ + "/state --shots " + dir_ +
                                "/shots --script " + dir_ + "/run.script > " + dir_ + "/out.txt 2>&1";
    const int status = std::system(command.c_str());
    exit_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  ~SimRun() { std::filesystem::remove_all(dir_); }
  SimRun(const SimRun&) = delete;
  SimRun& operator=(const SimRun&) = delete;

  int exit() const { return exit_; }
  std::string Read(const std::string& name) const {
    std::ifstream in(dir_ + "/" + name);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  std::vector<Text> Texts(const std::string& shot) const {
    std::vector<Text> texts;
    std::istringstream in(Read("shots/" + shot + ".texts.jsonl"));
    for (std::string line; std::getline(in, line);) {
      const size_t start = line.find("\"text\": \"");
      if (start == std::string::npos) continue;
      Text t;
      for (size_t i = start + 9; i < line.size() && line[i] != '"'; ++i) {
        if (line[i] == '\\' && i + 1 < line.size()) ++i;
        t.text += line[i];
      }
      auto number = [&](const char* key) {
        const size_t at = line.find(std::string("\"") + key + "\": ");
        return at == std::string::npos ? 0 : std::atoi(line.c_str() + at + std::strlen(key) + 4);
      };
      t.x = number("x"), t.y = number("y"), t.w = number("w"), t.h = number("h");
      texts.push_back(t);
    }
    return texts;
  }
  const Text* Find(const std::string& shot, const std::string& wanted) const {
    static std::vector<Text> texts;
    texts = Texts(shot);
    for (const Text& t : texts)
      if (t.text == wanted) return &t;
    return nullptr;
  }
  // The value drawn right of a prompt in its row on the form.
  std::string ValueOf(const std::string& shot, const std::string& prompt) const {
    const std::vector<Text> texts = Texts(shot);
    for (const Text& p : texts) {
      if (p.text != prompt || p.x > 100) continue;
      for (const Text& v : texts)
        if (v.x > 360 && v.x < 700 && v.y + v.h > p.y && v.y < p.y + p.h) return v.text;
    }
    return "";
  }
  // A variable's bytes in the kept store (empty when it is not there).
  std::vector<uint8_t> Variable(const std::string& name) const {
    std::vector<uint8_t> bytes;
    const std::string store = Read("state/variables.json");
    const size_t at = store.find("\"name\": \"" + name + "\"");
    if (at == std::string::npos) return bytes;
    const size_t data = store.find("\"data\": \"", at) + 9;
    for (size_t i = data; i + 1 < store.size() && store[i] != '"'; i += 2)
      bytes.push_back(uint8_t(std::stoi(store.substr(i, 2), nullptr, 16)));
    return bytes;
  }
  // The lines of a UTF-16 variable, each ended by a zero.
  std::vector<std::string> Lines(const std::string& name) const {
    std::vector<std::string> lines;
    const std::vector<uint8_t> bytes = Variable(name);
    std::string line;
    for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
      const char16_t c = char16_t(bytes[i] | bytes[i + 1] << 8);
      if (c == 0) {
        lines.push_back(line);
        line.clear();
      } else {
        line += char(c);
      }
    }
    return lines;
  }
  // Event-log lines of a kind (and holding Detail) in one boot.
  size_t Events(int boot, const std::string& kind, const std::string& detail = "") const {
    size_t n = 0;
    std::istringstream in(Read("state/events.jsonl"));
    for (std::string line; std::getline(in, line);)
      if (line.find("\"boot\": " + std::to_string(boot) + ",") != std::string::npos &&
          line.find("\"kind\": \"" + kind + "\"") != std::string::npos && line.find(detail) != std::string::npos)
        ++n;
    return n;
  }
  // "Setup" writes after the setup opened in a boot.
  size_t SetupWritesInSession(int boot) const {
    size_t n = 0;
    bool in = false;
    std::istringstream log(Read("state/events.jsonl"));
    for (std::string line; std::getline(log, line);) {
      if (line.find("\"boot\": " + std::to_string(boot) + ",") == std::string::npos) continue;
      in = in || line.find("\"kind\": \"setup.enter\"") != std::string::npos;
      if (in && line.find("\"kind\": \"variable.set\"") != std::string::npos &&
          line.find("\"name\": \"Setup\"") != std::string::npos)
        ++n;
    }
    return n;
  }

  struct Shot {
    unsigned width = 0, height = 0;
    std::vector<uint32_t> pixels;
    uint32_t At(unsigned x, unsigned y) const {
      const uint32_t p = pixels[size_t(y) * width + x];
      return ((p & 0xFF) << 16) | (p & 0xFF00) | ((p >> 16) & 0xFF);
    }
  };
  Shot ReadShot(const std::string& name) const {
    Shot shot;
    EXPECT_TRUE(screencheck::ReadPng(dir_ + "/shots/" + name + ".png", &shot.width, &shot.height, &shot.pixels));
    return shot;
  }

 private:
  std::string dir_;
  int exit_ = -1;
};

unsigned Green(uint32_t rgb) { return (rgb >> 8) & 0xFF; }

// The save & reset dialog in a shot: its title, its message, Line as the list's only line, white
// on the band where its text is drawn, and the two buttons, Ok focused (the cyan fill) beside
// Cancel's grey.
void ExpectSaveResetDialog(const SimRun& run, const std::string& shot, const std::string& line) {
  EXPECT_NE(run.Find(shot, "Save & reset"), nullptr);
  EXPECT_NE(run.Find(shot, "Save configuration and reset?"), nullptr);
  const Text* listed = run.Find(shot, line);
  ASSERT_NE(listed, nullptr) << run.Read("shots/" + shot + ".texts.jsonl");
  const Text box = *listed;
  EXPECT_GE(box.x, 256);
  EXPECT_LE(box.x + box.w, 768);
  const SimRun::Shot pixels = run.ReadShot(shot);
  ASSERT_EQ(pixels.width, 1024u);
  unsigned brightest = 0;
  for (int y = box.y; y < box.y + box.h; ++y)
    for (int x = box.x; x < box.x + box.w; ++x) brightest = std::max(brightest, Green(pixels.At(x, y)));
  EXPECT_GT(brightest, 0xC0u) << "the line's text is drawn white";
  // Left of the text, inside the line: the band shows, so that the white text stands out.
  EXPECT_EQ(pixels.At(box.x - 4, box.y + box.h / 2), kBand);
  EXPECT_EQ(pixels.At(100, 450), kBand);
  const Text* ok = run.Find(shot, "Ok");
  ASSERT_NE(ok, nullptr);
  EXPECT_GT(ok->x, 498);
  EXPECT_LT(ok->x, 628);
  const uint32_t okFill = pixels.At(510, 600), cancelFill = pixels.At(650, 600);
  EXPECT_GT(Green(okFill), 0xC0u) << "Ok has the focus: its cyan fill";
  EXPECT_LT(Green(cancelFill), 0x60u) << "Cancel's dark fill under its white text";
  EXPECT_NE(run.Find(shot, "Cancel"), nullptr);
}

TEST(ExitAndSave, F10ListsTheChangeAndItsOkSavesKeepsTheLogAndResetsAndTheNextBootHasTheValue) {
  const SimRun run(kEnterAndChange +
                       "key F10\nuntil text \"Save configuration and reset?\" timeout 3s\nwait 300ms\nshot dialog\n"
                       "key ENTER\nwait 1s\n"
                       // The next boot: its setup shows the saved value.
                       "key DEL\nuntil event setup.enter timeout 20s\nwait 1s\nmouse 560 70\nclick\nwait 500ms\n"
                       "shot next\n" +
                       kLeave,
                   2);
  ASSERT_EQ(run.exit(), 0) << run.Read("out.txt");
  ExpectSaveResetDialog(run, "dialog", "CPU Fan Control Mode [Auto]->[PWM]");
  // Ok saved, kept the log and reset the machine.
  EXPECT_EQ(run.Events(1, "reset"), 1u);
  EXPECT_EQ(run.Events(1, "variable.set", "\"name\": \"BiosEventLog\", \"attributes\": 7"), 1u);
  EXPECT_GE(run.SetupWritesInSession(1), 1u);
  const std::vector<std::string> log = run.Lines("BiosEventLog");
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].size(), 21u) << log[0];
  EXPECT_EQ(log[0][0], '[');
  EXPECT_EQ(log[1], "CPU Fan Control Mode [Auto]->[PWM]");
  const std::vector<uint8_t> setup = run.Variable("Setup");
  ASSERT_GT(setup.size(), kCpuFanControl);
  EXPECT_EQ(setup[kCpuFanControl], 1) << "PWM kept";
  // The next boot's setup opened with the new value, then the boot went on.
  EXPECT_EQ(run.ValueOf("next", "CPU Fan Control Mode"), "PWM");
  EXPECT_EQ(run.Events(2, "reset"), 0u);
  EXPECT_EQ(run.Events(2, "handoff"), 1u);
}

TEST(ExitAndSave, TheExitTabsSaveChangesAndResetRowOpensTheSameDialogWhoseOkSavesAndResets) {
  const SimRun run(kEnterAndChange + kExitTab +
                       "key ENTER\nuntil text \"Save configuration and reset?\" timeout 3s\nwait 300ms\nshot dialog\n"
                       "key ENTER\nwait 1s\n",
                   1);
  ASSERT_EQ(run.exit(), 0) << run.Read("out.txt");
  ExpectSaveResetDialog(run, "dialog", "CPU Fan Control Mode [Auto]->[PWM]");
  EXPECT_EQ(run.Events(1, "reset"), 1u);
  const std::vector<std::string> log = run.Lines("BiosEventLog");
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[1], "CPU Fan Control Mode [Auto]->[PWM]");
  EXPECT_EQ(run.Variable("Setup").at(kCpuFanControl), 1);
}

TEST(ExitAndSave, TheExitTabsDiscardChangesAndExitRowAsksAndItsOkBootsOnWithoutAWrite) {
  struct Case {
    const char* what;
    std::string choose;  // the row chosen, then the question's Ok
  } cases[] = {
      {"by keys",
       "key DOWN\nwait 200ms\nkey ENTER\nuntil text \"Quit without saving?\" timeout 3s\nwait 300ms\n"
       "shot question\nkey TAB\nkey ENTER\nwait 2s\n"},
      {"by the pointer",
       "mouse 110 149\nclick\nuntil text \"Quit without saving?\" timeout 3s\nwait 300ms\n"
       "shot question\nmouse 585 551\nclick\nwait 2s\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const SimRun run(kEnterAndChange + kExitTab + c.choose, 1);
    ASSERT_EQ(run.exit(), 0) << run.Read("out.txt");
    EXPECT_NE(run.Find("question", "Exit Without Saving"), nullptr);
    const SimRun::Shot pixels = run.ReadShot("question");
    ASSERT_EQ(pixels.width, 1024u);
    EXPECT_EQ(pixels.At(100, 450), kBand) << "the question's band";
    // Ok left the setup: the boot went on, nothing was written, no reset.
    EXPECT_EQ(run.Events(1, "setup.exit"), 1u);
    EXPECT_EQ(run.Events(1, "handoff"), 1u);
    EXPECT_EQ(run.Events(1, "reset"), 0u);
    EXPECT_EQ(run.SetupWritesInSession(1), 0u);
    EXPECT_EQ(run.Events(1, "variable.set", "BiosEventLog"), 0u);
    EXPECT_EQ(run.Variable("Setup").at(kCpuFanControl), 2) << "Auto as before";
  }
}

TEST(ExitAndSave, TheExitTabsLoadOptimizedDefaultsRowAsksAndItsOkGivesTheDefaultsBack) {
  // Fast Boot switched on by a click (F10 lists it), then the Exit tab's row and Ok on its
  // question: F10 no more lists it (the defaults also give the TPM items the board's record holds).
  const std::string kFastBoot = "Fast Boot [Disabled]->[Enabled]";
  const std::string kF10 = "key F10\nuntil text \"Save configuration and reset?\" timeout 3s\nwait 300ms\n";
  const std::string kCancel = "mouse 703 611\nclick\nwait 500ms\n";
  const SimRun run(
      "wait 1s\nkey DEL\nuntil event setup.enter timeout 20s\nwait 1s\nmouse 690 70\nclick\nwait 500ms\n"
      "mouse 410 114\nclick\nwait 500ms\n" +
          kF10 + "shot before\n" + kCancel + kExitTab +
          "key DOWN\nkey DOWN\nwait 200ms\nkey ENTER\nuntil text \"Load Optimized Defaults?\" timeout 3s\n"
          "wait 300ms\nshot question\nkey TAB\nkey ENTER\nwait 500ms\n" +
          kF10 + "shot after\n" + kCancel + kLeave,
      1);
  ASSERT_EQ(run.exit(), 0) << run.Read("out.txt");
  EXPECT_NE(run.Find("before", kFastBoot), nullptr) << run.Read("shots/before.texts.jsonl");
  EXPECT_NE(run.Find("question", "Load Optimized Defaults"), nullptr);
  EXPECT_NE(run.Find("after", "Save & reset"), nullptr);
  EXPECT_EQ(run.Find("after", kFastBoot), nullptr) << "the default is back";
  EXPECT_EQ(run.Events(1, "reset"), 0u);
  EXPECT_EQ(run.Events(1, "handoff"), 1u);
  EXPECT_EQ(run.SetupWritesInSession(1), 0u) << "loading the defaults saves nothing";
}

TEST(ExitAndSave, ThePasswordRowOpensTheDialogItsPasswordIsSavedAndTheNextDelAsksForIt) {
  // The Security tab's "User Password" row (the field setup entry asks for) by Down and Enter; the
  // password typed, confirmed, Ok; F10 and Ok save and reset. At the next DEL a wrong answer is
  // refused and the right one opens the setup.
  const SimRun run(
      "wait 1s\nkey DEL\nuntil event setup.enter timeout 20s\nwait 1s\nmouse 796 70\nclick\nwait 500ms\n"
      "key DOWN\nwait 200ms\nkey ENTER\nuntil text \"Confirm New Password\" timeout 3s\nwait 300ms\n"
      "shot dialog\ntype \"admin42\"\nkey ENTER\nwait 100ms\ntype \"admin42\"\nkey ENTER\nwait 100ms\n"
      "shot typed\nkey TAB\nkey ENTER\nwait 500ms\nshot after\n"
      "key F10\nuntil text \"Save configuration and reset?\" timeout 3s\nwait 300ms\nkey ENTER\nwait 1s\n"
      // The next boot.
      "key DEL\nwait 3s\ntype \"admin24\"\nkey ENTER\nwait 1s\nshot refused\nkey ENTER\nwait 300ms\n"
      "type \"admin42\"\nkey ENTER\nuntil event setup.enter timeout 10s\nwait 1s\nshot in\n" +
          kLeave,
      2);
  ASSERT_EQ(run.exit(), 0) << run.Read("out.txt");
  // The dialog for a password not yet set: no current-password row.
  EXPECT_NE(run.Find("dialog", "Enter Password"), nullptr);
  EXPECT_NE(run.Find("dialog", "Create New Password"), nullptr);
  EXPECT_EQ(run.Find("dialog", "Enter Current Password"), nullptr);
  // The focused field's marks show on its cyan fill: dark pixels inside it.
  const SimRun::Shot typed = run.ReadShot("typed");
  ASSERT_EQ(typed.width, 1024u);
  unsigned darkest = 0xFF, cyan = 0;
  for (unsigned y = 406; y < 425; ++y)
    for (unsigned x = 480; x < 740; ++x) {
      darkest = std::min(darkest, Green(typed.At(x, y)));
      cyan = std::max(cyan, Green(typed.At(x, y)));
    }
  EXPECT_LT(darkest, 0x80u) << "the marks are drawn";
  EXPECT_GT(cyan, 0xC0u) << "on the focused field's fill";
  EXPECT_EQ(run.Find("after", "Confirm New Password"), nullptr) << "Ok closed the dialog";
  EXPECT_EQ(run.Events(1, "reset"), 1u);
  // Kept encoded: the typed text is nowhere in the record.
  const std::vector<uint8_t> record = run.Variable("QAVKROSetup");
  ASSERT_GE(record.size(), 80u);
  EXPECT_TRUE(std::any_of(record.begin() + 40, record.begin() + 80, [](uint8_t b) { return b != 0; }));
  std::string asText;
  for (size_t i = 40; i + 1 < 80; i += 2) asText += char(record[i]);
  EXPECT_EQ(asText.find("DMIN4"), std::string::npos);
  EXPECT_EQ(asText.find("dmin4"), std::string::npos);
  // The next DEL asked: the wrong answer refused, the right one let the setup open.
  EXPECT_NE(run.Read("shots/refused.txt").find("Invalid Password"), std::string::npos) << run.Read("shots/refused.txt");
  EXPECT_EQ(run.Events(2, "setup.enter"), 1u);
  EXPECT_NE(run.Find("in", "Security"), nullptr);
  EXPECT_EQ(run.Events(2, "handoff"), 1u);
}

}  // namespace
