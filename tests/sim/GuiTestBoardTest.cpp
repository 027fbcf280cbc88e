// The board "gui-test" as a user runs it: fwsetup-sim --board gui-test with the script of
// sim/scripts/gui-test.script. Del at POST enters setup, which shows the demo board's Power
// Management form as setting rows (prompts and values from the forms model) in the board's fonts;
// the focus moves by key and by click, the pointer lights the row it is over, and Escape leaves
// setup for the boot. The long list below the rows scrolls with keys, the wheel and the pointer;
// the reorderable row reports the order the pointer dragged it into. What the PNGs show, the texts
// dumps say and the event log records is checked against each other.
#include <gtest/gtest.h>

#include <algorithm>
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

TEST_F(GuiTestBoard, TheLongListScrollsByKeyWheelAndPointerAndTheRowReportsTheDraggedOrder) {
  ASSERT_EQ(Run("--board gui-test --script " + std::string(FWSETUP_SOURCE_DIR) + "/sim/scripts/gui-test.script"), 0)
      << Read("out.txt");
  const uint32_t kFocus = sim::kTestPageFocusBar & 0xFFFFFF, kFocusedText = sim::kTestPageFocusedText & 0xFFFFFF;
  // The list's top follows the last of the four rows (200 + 3 x 56 + 48) and a gap.
  const int listTop = 200 + 3 * sim::kTestPageRowStep + sim::kTestPageRowH + sim::kTestPageListGap;
  const int listBottom = sim::kTestPageGridY - sim::kTestPageListGap;
  // The items wholly inside the list, top to bottom, and the one in the focused colour.
  struct Seen {
    std::vector<int> items;
    int focused = -1;
  };
  auto look = [&](const std::string& shot) {
    Seen seen;
    for (const Text& t : ReadTexts(dir_ + "/shots/" + shot + ".texts.jsonl")) {
      if (t.text.rfind("Item ", 0) != 0 || t.y < listTop || t.y + t.h > listBottom) continue;
      EXPECT_EQ(t.x, sim::kTestPageListX + 12) << t.text;
      const int n = std::atoi(t.text.c_str() + 5);
      seen.items.push_back(n);
      bool focused = false;
      for (int y = t.y; y < t.y + t.h; ++y)
        for (int x = t.x; x < t.x + t.w; ++x) focused |= Pixel(shot, x, y) == kFocusedText;
      if (focused) {
        EXPECT_EQ(seen.focused, -1) << "one focused item";
        seen.focused = n;
        EXPECT_EQ(Pixel(shot, sim::kTestPageListX + 2, t.y), kFocus) << "its bar";
      }
    }
    return seen;
  };
  // Keys: the first eight items, the focus two below the clicked first.
  Seen keys = look("list-keys");
  EXPECT_EQ(keys.items, (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8}));
  EXPECT_EQ(keys.focused, 3);
  // The wheel: five steps down, to the last item in view.
  EXPECT_EQ(look("list-wheel").focused, 8);
  // Page down: item 9 on top and focused, the thumb lower down the bar.
  Seen page = look("list-page");
  ASSERT_FALSE(page.items.empty());
  EXPECT_EQ(page.items.front(), 9);
  EXPECT_EQ(page.focused, 9);
  auto thumb = [&](const std::string& shot) {
    const int x = sim::kTestPageListX + sim::kTestPageListW - 9;
    for (int y = listTop; y < listBottom; ++y)
      if (Pixel(shot, x, y) == 0xFFFFFF) return y;
    return -1;
  };
  EXPECT_EQ(thumb("list-keys"), listTop) << "the thumb at the top before the list scrolled";
  EXPECT_GT(thumb("list-page"), thumb("list-keys"));
  // The pointer dragged the rows up by 180 pixels and the fling carried them on.
  Seen dragged = look("list-dragged");
  ASSERT_FALSE(dragged.items.empty());
  EXPECT_GE(dragged.items.front(), 9 + 180 / sim::kTestPageListItemH);
  EXPECT_GT(thumb("list-dragged"), thumb("list-page"));
  // The row: R1 went to R5's place; every item once, left to right as the log reports it.
  std::vector<std::pair<int, std::string>> row;
  for (const Text& t : ReadTexts(dir_ + "/shots/reordered.texts.jsonl"))
    if (t.text.size() <= 3 && t.text[0] == 'R' && t.y > sim::kTestPageGridY) row.emplace_back(t.x, t.text);
  std::sort(row.begin(), row.end());
  std::vector<std::string> shown;
  for (const auto& [x, text] : row) shown.push_back(text);
  EXPECT_EQ(shown,
            (std::vector<std::string>{"R2", "R3", "R4", "R5", "R1", "R6", "R7", "R8", "R9", "R10", "R11", "R12"}));
  std::vector<std::string> orders;
  std::istringstream log(Read("state/events.jsonl"));
  for (std::string line; std::getline(log, line);) {
    const size_t at = line.find("\"element\": 2000, \"event\": 9, \"order\": ");
    if (line.find("\"kind\": \"test.element\"") != std::string::npos && at != std::string::npos)
      orders.push_back(line.substr(at + 38, line.find(']', at) - at - 37));
  }
  EXPECT_EQ(orders, (std::vector<std::string>{"[2, 3, 4, 5, 1, 6, 7, 8, 9, 10, 11, 12]"}));
  const std::string texts = Read("shots/reordered.texts.jsonl");
  EXPECT_NE(texts.find("Order: R2 R3 R4 R5 R1 R6 R7 R8 R9"), std::string::npos) << texts;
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
