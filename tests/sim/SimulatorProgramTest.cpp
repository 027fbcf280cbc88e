// The simulator program as a user or CI runs it: its exit status, its state folder and shots.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/ScreenCheck.h"

namespace {

class SimulatorProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/fwsetup-run-XXXXXX";
    dir_ = mkdtemp(pattern);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // Runs fwsetup-sim headless with the given script text; returns its exit status.
  int Run(const std::string& script, const std::string& extra = "") {
    std::string args = " --headless --state " + dir_ + "/state";
    if (!script.empty()) {
      std::ofstream(dir_ + "/script.txt") << script;
      args += " --script " + dir_ + "/script.txt --shots " + dir_ + "/shots";
    }
    std::string command =
        std::string(FWSETUP_BINARY_DIR) + "/fwsetup-sim" + args + extra + " > " + dir_ + "/out.txt 2>&1";
    int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  std::string Read(const std::string& name) {
    std::ifstream in(dir_ + "/" + name);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  std::string dir_;
};

TEST_F(SimulatorProgram, BootsAndLeavesItsStateBehind) {
  ASSERT_EQ(Run(""), 0) << Read("out.txt");
  std::string events = Read("state/events.jsonl");
  EXPECT_NE(events.find("\"kind\": \"image.start\""), std::string::npos);
  EXPECT_NE(events.find("\"kind\": \"hii.new\""), std::string::npos);
  EXPECT_NE(events.find("\"kind\": \"image.exit\", \"path\": \"fwsetup\", \"status\": \"0x0\""), std::string::npos);
  EXPECT_NE(Read("state/variables.json").find("\"name\": \"PlatformLang\""), std::string::npos);
  EXPECT_NE(Read("state/screen.txt").find("# fwsetup text screen"), std::string::npos);
}

// One damaged entry in the state folder's variables.json costs that variable only: the next run
// keeps the other boot options and the setup data (the board seeds nothing again), reports the
// drop in the event log and keeps the file as it was beside the store.
TEST_F(SimulatorProgram, ADamagedVariableCostsThatVariableOnly) {
  ASSERT_EQ(Run(""), 0) << Read("out.txt");
  std::string damaged = Read("state/variables.json");
  size_t at = damaged.find("\"name\": \"Boot0002\"");
  ASSERT_NE(at, std::string::npos) << damaged;
  at = damaged.find("\"data\": \"", at);
  ASSERT_NE(at, std::string::npos);
  damaged[at + 9] = 'g';  // a digit that is not hex
  std::ofstream(dir_ + "/state/variables.json", std::ios::trunc) << damaged;

  ASSERT_EQ(Run(""), 0) << Read("out.txt");
  EXPECT_NE(Read("out.txt").find("Boot0002\" dropped: data that is not hex"), std::string::npos) << Read("out.txt");
  const std::string events = Read("state/events.jsonl");
  EXPECT_NE(events.find("\"kind\": \"variable.dropped\", \"entry\": "), std::string::npos) << events;
  EXPECT_NE(events.find("\"name\": \"Boot0002\", \"reason\": \"data that is not hex\""), std::string::npos);
  EXPECT_NE(events.find("\"kind\": \"variables.damaged\""), std::string::npos);
  EXPECT_EQ(events.find("\"kind\": \"board.seed\""), std::string::npos) << "the boot options were kept";
  const std::string kept = Read("state/variables.json");
  for (const char* name : {"Boot0000", "Boot0001", "Boot0003", "BootOrder", "Key0000", "Setup", "PlatformLang"})
    EXPECT_NE(kept.find(std::string("\"name\": \"") + name + "\""), std::string::npos) << name;
  EXPECT_EQ(kept.find("\"name\": \"Boot0002\""), std::string::npos);
  EXPECT_EQ(Read("state/variables.json.damaged-1"), damaged);
}

TEST_F(SimulatorProgram, ScriptTakesShotsAndFailsOnUnmetExpectations) {
  EXPECT_EQ(Run("# the POST screen as it stands\nshot start\nquit\n"), 0) << Read("out.txt");
  EXPECT_TRUE(std::filesystem::exists(dir_ + "/shots/start.png"));

  EXPECT_NE(Run("expect text \"No such text on any screen\"\n"), 0);
  EXPECT_NE(Run("frobnicate\n"), 0);  // a line the script does not know
  EXPECT_NE(Read("out.txt").find("line 1"), std::string::npos) << Read("out.txt");
}

TEST_F(SimulatorProgram, SummarySaysWhatHappenedInTheBoot) {
  struct Case {
    const char* script;  // empty: no script
    int status;
    const char* summary;
  } cases[] = {
      {"", 0, "boot 1: driver entry returned 0x0; handed off to Boot0000 \"TestOS\"\n"},
      {"quit\n", 0, "boot 1: the script ended the run before the driver started\n"},
      {"wait 100ms\nquit\n", 0, "boot 1: driver entry returned 0x0; the script ended the run\n"},
      {"expect text \"No such text on any screen\"\n", 1, "boot 1: a script check failed before the driver started\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    EXPECT_EQ(Run(c.script), c.status);
    const std::string out = Read("out.txt");
    EXPECT_NE(out.find(c.summary), std::string::npos) << out;
    std::filesystem::remove_all(dir_ + "/state");
  }
}

TEST_F(SimulatorProgram, ThePostScreenShowsTheBoardsLogoInTextModeAndInQuietBoot) {
  struct Case {
    const char* name;
    int quietBoot;  // -1: no "QAVKROSetup" (the board seeds it as it ships)
    unsigned width, height;
    // A rectangle the logo lies in, and one that stays black.
    unsigned logoX, logoY, logoW, logoH;
    unsigned darkX, darkY, darkW, darkH;
    bool table;
    bool prompt;  // "Please press DEL or F2 ..." above the bottom
  } cases[] = {
      // The 200 x 76 POST logo in the top-left corner of the centred 100 x 31 grid.
      {"text mode", 0, 1024, 768, 112, 90, 200, 76, 400, 300, 200, 200, false, false},
      // The 400 x 240 logo centred at 38.2 % of the height.
      {"quiet boot", 1, 1024, 768, 312, 173, 400, 240, 0, 0, 300, 150, false, true},
      // The board ships with the quiet-boot logo.
      {"as the board ships", -1, 1024, 768, 312, 173, 400, 240, 0, 0, 300, 150, false, true},
      // The native mode, the logo scaled to 720 x 432, and a boot graphics table.
      {"full-screen quiet boot", 2, 1920, 1080, 600, 196, 720, 432, 0, 0, 1920, 150, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(dir_ + "/state");
    if (c.quietBoot >= 0) {
      // The setup record as the setup utility saves it, quiet-boot mode in its byte 80.
      std::string data(160, '0');
      data += "0" + std::to_string(c.quietBoot);
      std::filesystem::create_directories(dir_ + "/state");
      std::ofstream(dir_ + "/state/variables.json")
          << "[\n  {\"guid\": \"C811FA38-42C8-4579-A9BB-60E94EDDFB34\", \"name\": \"QAVKROSetup\", "
             "\"attributes\": 7, \"data\": \""
          << data << "\"}\n]\n";
    }
    ASSERT_EQ(Run("wait 1s\nshot post\nquit\n"), 0) << Read("out.txt");
    unsigned width = 0, height = 0;
    std::vector<uint32_t> pixels;
    ASSERT_TRUE(screencheck::ReadPng(dir_ + "/shots/post.png", &width, &height, &pixels));
    ASSERT_EQ(width, c.width);
    ASSERT_EQ(height, c.height);
    auto lit = [&](unsigned x0, unsigned y0, unsigned w, unsigned h) {
      unsigned count = 0;
      for (unsigned y = y0; y < y0 + h; y++)
        for (unsigned x = x0; x < x0 + w; x++) count += (pixels[y * width + x] & 0xFFFFFF) != 0;
      return count;
    };
    EXPECT_GT(lit(c.logoX, c.logoY, c.logoW, c.logoH), c.logoW * c.logoH / 10) << "the logo is on the screen";
    EXPECT_EQ(lit(c.darkX, c.darkY, c.darkW, c.darkH), 0u);
    // The prompt's line, centred, its bottom 60 pixels above the screen's.
    EXPECT_EQ(lit(c.width / 2 - 200, c.height - 79, 400, 19) > 0, c.prompt);
    const std::string events = Read("state/events.jsonl");
    EXPECT_EQ(events.find("\"signature\": \"BGRT\"") != std::string::npos, c.table);
  }
}

TEST_F(SimulatorProgram, RejectsABadCommandLine) {
  EXPECT_EQ(Run("", " --boots 0"), 2);
  EXPECT_EQ(Run("", " --mode 10x10"), 2);
  EXPECT_EQ(Run("", " --board none"), 2);
}

// --help says what every option means, which script commands there are and which boards; an
// unknown board lists the boards there are.
TEST_F(SimulatorProgram, HelpExplainsTheOptionsTheScriptAndTheBoards) {
  ASSERT_EQ(Run("", " --help"), 0);
  const std::string help = Read("out.txt");
  std::istringstream lines(help);
  std::vector<std::string> all;
  for (std::string line; std::getline(lines, line);) all.push_back(line);
  for (const char* option : {"--state DIR", "--clock virtual|real", "--headless", "--script FILE", "--shots DIR",
                             "--boots N", "--mode WIDTHxHEIGHT", "--board NAME", "--help"}) {
    SCOPED_TRACE(option);
    bool explained = false;
    for (const std::string& line : all) {
      const size_t at = line.find(option);
      // The option opens its line and a meaning follows it on the same line.
      if (at != std::string::npos && line.find_first_not_of(' ') == at &&
          line.find_first_not_of(' ', at + std::string(option).size()) != std::string::npos)
        explained = true;
    }
    EXPECT_TRUE(explained) << help;
  }
  for (const char* command :
       {"wait DURATION", "key NAME", "type \"TEXT\"", "until text \"STRING\"", "until event KIND",
        "expect text \"STRING\"", "shot NAME", "mouse X Y", "click", "wheel up|down", "drag X1 Y1 X2 Y2", "quit"}) {
    EXPECT_NE(help.find(command), std::string::npos) << command << "\n" << help;
  }
  EXPECT_NE(help.find("boards: demo"), std::string::npos) << help;

  ASSERT_EQ(Run("", " --board none"), 2);
  const std::string refusal = Read("out.txt");
  EXPECT_NE(refusal.find("there is no board named none; the boards are: demo"), std::string::npos) << refusal;
}

}  // namespace
