// fwsetup-sim with --board: a description file whose base is the demo board runs with its
// overrides in the event log, a bad one stops the simulator before any boot with a message that
// names the key, and a built-in name runs as before.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace {

// Runs the built simulator as a child process and judges it from outside, by its exit status, its
// captured output and the event log it leaves in its state directory. Each test has a temporary
// directory of its own, where SetUp puts the script that ends the run. A test writes a description
// there if it needs one, calls Run, and only then reads out.txt or state/events.jsonl.
class BoardProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/fwsetup-boardrun-XXXXXX";
    dir_ = mkdtemp(pattern);
    std::ofstream(dir_ + "/script.txt") << "wait 3s\nquit\n";
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // Blocks until the simulator has ended, so its files are complete when Read opens them. A child
  // that did not exit normally gives -1, which matches neither of the expected codes 0 and 2.
  int Run(const std::string& board) {
    std::string command = std::string(FWSETUP_BINARY_DIR) + "/fwsetup-sim --headless --state " + dir_ +
                          "/state --script " + dir_ + "/script.txt --board " + board + " > " + dir_ + "/out.txt 2>&1";
    int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  // A file that cannot be opened reads as empty text, so a missing log shows up as a failed search
  // in the caller.
  std::string Read(const std::string& name) {
    std::ifstream in(dir_ + "/" + name);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  std::string Write(const std::string& name, const std::string& text) {
    // The unnamed stream closes at the end of this statement, which puts the text on disk before
    // Run starts the reader.
    std::ofstream(dir_ + "/" + name) << text;
    return dir_ + "/" + name;
  }
  std::string dir_;
};

TEST_F(BoardProgram, ADescriptionFileRunsWithItsOverrides) {
  std::string file = Write("hot.json", R"({"base": "demo", "name": "hot-demo",
      "cpu": {"name": "FWSIM Hot Processor", "clockMHz": 4200},
      "sensors": {"cpuTemperature": 880, "plus12": 13201},
      "fans": [{"maxRpm": 3000, "follows": "fixed"}]})");
  ASSERT_EQ(Run(file), 0) << Read("out.txt");
  std::string events = Read("state/events.jsonl");
  EXPECT_NE(events.find(R"("kind": "board.loaded", "name": "hot-demo", "base": "demo", "file": ")" + file + "\""),
            std::string::npos)
      << events.substr(0, 2000);
  size_t readings = events.find(R"("kind": "board.readings")");
  ASSERT_NE(readings, std::string::npos);
  // Cut out this one event, so that a value logged by some other event cannot satisfy the checks
  // below.
  std::string line = events.substr(readings, events.find('\n', readings) - readings);
  // The description says nothing of plus5, so its 5040 must come from the base board, while the
  // other parts are overrides.
  for (const char* part : {R"("cpu": "FWSIM Hot Processor")", R"("cpuClock": 4200)", R"("cpuTemperature": 880)",
                           R"("plus12": 13201)", R"("fan1": 3000)", R"("plus5": 5040)"})
    EXPECT_NE(line.find(part), std::string::npos) << part << " in " << line;
  EXPECT_NE(events.find(R"("kind": "image.exit", "path": "fwsetup", "status": "0x0")"), std::string::npos);
}

TEST_F(BoardProgram, AnUnknownKeyOrABadValueStopsItWithAMessage) {
  struct Case {
    const char* text;
    const char* message;
  } cases[] = {
      {R"({"base": "demo", "cpu": {"speed": 1}})", ": cpu.speed: unknown key"},
      {R"({"base": "demo", "hwm": {"0": {"0x10": 300}}})", ": hwm.0.0x10: 300 is out of range"},
      {R"({"base": "gone"})", ": base: there is no built-in board named \"gone\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::string file = Write("bad.json", c.text);
    EXPECT_EQ(Run(file), 2);
    std::string out = Read("out.txt");
    EXPECT_NE(out.find("fwsetup-sim: the board description " + file + c.message), std::string::npos) << out;
    // The cases share one state directory, so a log left by an earlier case would fail the later
    // ones too.
    EXPECT_FALSE(std::filesystem::exists(dir_ + "/state/events.jsonl")) << "no boot ran";
  }
}

TEST_F(BoardProgram, ABuiltInNameRunsAsBefore) {
  ASSERT_EQ(Run("demo"), 0) << Read("out.txt");
  std::string events = Read("state/events.jsonl");
  EXPECT_NE(events.find(R"("kind": "board.loaded", "name": "demo", "base": "demo", "file": "")"), std::string::npos);
  EXPECT_NE(events.find(R"("kind": "image.exit", "path": "fwsetup", "status": "0x0")"), std::string::npos);
}

}  // namespace
