// The simulator program as a user or CI runs it: its exit status, its state folder and shots.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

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

TEST_F(SimulatorProgram, RejectsABadCommandLine) {
  EXPECT_EQ(Run("", " --boots 0"), 2);
  EXPECT_EQ(Run("", " --mode 10x10"), 2);
  EXPECT_EQ(Run("", " --board none"), 2);
}

}  // namespace
