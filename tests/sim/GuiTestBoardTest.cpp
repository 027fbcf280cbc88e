// The board "gui-test" as a user runs it: fwsetup-sim --board gui-test with the script of
// sim/scripts/gui-test.script. Del at POST enters setup, which shows the demo board's Power
// Management form as setting rows (prompts and values from the forms model) in the board's fonts;
// the focus moves by key and by click, the pointer lights the row it is over, and Escape leaves
// setup for the boot. What the PNGs show and the texts dumps say is checked against each other.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "sim/TestPage.h"
#include "tests/support/ScreenCheck.h"

namespace {

struct Text {
  std::string text;
  int x, y, w, h;
};

std::vector<Text> ReadTexts(const std::string& path) {
  std::vector<Text> texts;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) {
    const size_t end = line.find("\", \"x\": ");
    if (line.rfind("{\"text\": \"", 0) != 0 || end == std::string::npos) continue;
    Text t{line.substr(10, end - 10), 0, 0, 0, 0};
    if (std::sscanf(line.c_str() + end, "\", \"x\": %d, \"y\": %d, \"w\": %d, \"h\": %d}", &t.x, &t.y, &t.w, &t.h) == 4)
      texts.push_back(t);
  }
  return texts;
}

class GuiTestBoard : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/fwsetup-guitest-XXXXXX";
    dir_ = mkdtemp(pattern);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  int Run(const std::string& args) {
    const std::string command = std::string(FWSETUP_BINARY_DIR) + "/fwsetup-sim --headless --state " + dir_ +
                                "/state --shots " + dir_ + "/shots " + args + " > " + dir_ + "/out.txt 2>&1";
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  std::string Read(const std::string& name) {
    std::ifstream in(dir_ + "/" + name);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  // A shot's pixel as 0xRRGGBB.
  uint32_t Pixel(const std::string& shot, int x, int y) {
    if (shot != loaded_) {
      pixels_.clear();
      EXPECT_TRUE(screencheck::ReadPng(dir_ + "/shots/" + shot + ".png", &width_, &height_, &pixels_)) << shot;
      loaded_ = shot;
    }
    if (pixels_.empty() || x < 0 || y < 0 || unsigned(x) >= width_ || unsigned(y) >= height_) return 0;
    const uint32_t p = pixels_[size_t(y) * width_ + size_t(x)];
    return ((p & 0xFF) << 16) | (p & 0xFF00) | ((p >> 16) & 0xFF);
  }
  std::string dir_;
  std::string loaded_;
  unsigned width_ = 0, height_ = 0;
  std::vector<uint32_t> pixels_;
};

TEST_F(GuiTestBoard, SetupShowsThePowerManagementFormAndTheFocusMovesByKeyAndByClick) {
  ASSERT_EQ(Run("--board gui-test --script " + std::string(FWSETUP_SOURCE_DIR) + "/sim/scripts/gui-test.script"), 0)
      << Read("out.txt");
  const std::string events = Read("state/events.jsonl");
  EXPECT_NE(events.find("\"kind\": \"setup.enter\""), std::string::npos) << "Del entered setup";
  EXPECT_NE(events.find("\"kind\": \"handoff\""), std::string::npos) << "Escape left it for the boot";

  const char* prompts[] = {"ErP Ready", "Restore AC Power Loss", "Power On By PCI-E", "Power On By RTC"};
  const char* values[] = {"Disabled", "Off", "Disabled", "Disabled"};
  struct Moment {
    const char* shot;
    int focused, hovered;
  } moments[] = {{"start", 0, -1}, {"keyed", 1, -1}, {"hover", 1, 3}, {"clicked", 3, -1}};
  const uint32_t kFocus = sim::kTestPageFocusBar & 0xFFFFFF, kHover = sim::kTestPageHoverBar & 0xFFFFFF,
                 kBackdrop = sim::kTestPageBackdrop & 0xFFFFFF, kFocusedText = sim::kTestPageFocusedText & 0xFFFFFF;
  for (const Moment& m : moments) {
    SCOPED_TRACE(m.shot);
    const std::vector<Text> texts = ReadTexts(dir_ + "/shots/" + m.shot + ".texts.jsonl");
    ASSERT_FALSE(texts.empty()) << Read(std::string("shots/") + m.shot + ".texts.jsonl");
    EXPECT_EQ(texts[0].text, "Power Management") << "the form's title first";
    for (int i = 0; i < 4; ++i) {
      SCOPED_TRACE(prompts[i]);
      // The prompt, then its value on the same line in the value column.
      const Text* prompt = nullptr;
      const Text* value = nullptr;
      for (size_t k = 0; k + 1 < texts.size(); ++k)
        if (texts[k].text == prompts[i]) prompt = &texts[k], value = &texts[k + 1];
      ASSERT_NE(prompt, nullptr);
      EXPECT_EQ(value->text, values[i]);
      EXPECT_EQ(value->y, prompt->y) << "one baseline";
      EXPECT_EQ(prompt->x, sim::kTestPageRowX + sim::kTestPagePromptX);
      EXPECT_EQ(value->x, sim::kTestPageRowX + sim::kTestPageValueX);
      // The row's bar under the text, and the prompt's glyphs in the focused colour only there.
      const uint32_t bar = Pixel(m.shot, sim::kTestPageRowX + 4, prompt->y);
      EXPECT_EQ(bar, i == m.focused ? kFocus : i == m.hovered ? kHover : kBackdrop);
      bool focusedGlyphs = false;
      for (int y = prompt->y; y < prompt->y + prompt->h; ++y)
        for (int x = prompt->x; x < prompt->x + prompt->w; ++x) focusedGlyphs |= Pixel(m.shot, x, y) == kFocusedText;
      EXPECT_EQ(focusedGlyphs, i == m.focused);
    }
  }
}

TEST_F(GuiTestBoard, TheDemoBoardStillLeavesSetupAtOnceAndAnUnknownBoardIsRefused) {
  std::ofstream(dir_ + "/script.txt") << "wait 1s\nkey DEL\nuntil event setup.enter timeout 20s\nwait 1s\nshot after\n";
  ASSERT_EQ(Run("--board demo --script " + dir_ + "/script.txt"), 0) << Read("out.txt");
  EXPECT_EQ(Read("shots/after.texts.jsonl").find("Power Management"), std::string::npos) << "no test page";
  EXPECT_EQ(Run("--board nonesuch"), 2);
  EXPECT_NE(Read("out.txt").find("there is no board named nonesuch; the boards are: demo, gui-test"), std::string::npos)
      << Read("out.txt");
}

}  // namespace
