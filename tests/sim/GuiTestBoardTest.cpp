// The board "gui-test" as a user runs it: fwsetup-sim --board gui-test with the script of
// sim/scripts/gui-test.script. Del at POST enters setup, which shows the demo board's Power
// Management form as setting rows (prompts and values from the forms model) in the board's fonts;
// the focus moves by key and by click, the pointer lights the row it is over, and Escape leaves
// setup for the boot. Beside the long list the board's readings, from a board description too,
// follow the sensors. The long list below the rows scrolls with keys, the wheel and the pointer; the
// reorderable row reports the order the pointer dragged it into. What the PNGs show, the texts
// dumps say and the event log records is checked against each other.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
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
    auto loaded = shots_.find(shot);
    if (loaded == shots_.end()) {
      loaded = shots_.emplace(shot, std::vector<uint32_t>()).first;
      EXPECT_TRUE(screencheck::ReadPng(dir_ + "/shots/" + shot + ".png", &width_, &height_, &loaded->second)) << shot;
    }
    const std::vector<uint32_t>& pixels = loaded->second;
    if (pixels.empty() || x < 0 || y < 0 || unsigned(x) >= width_ || unsigned(y) >= height_) return 0;
    const uint32_t p = pixels[size_t(y) * width_ + size_t(x)];
    return ((p & 0xFF) << 16) | (p & 0xFF00) | ((p >> 16) & 0xFF);
  }
  std::string dir_;
  unsigned width_ = 0, height_ = 0;
  std::map<std::string, std::vector<uint32_t>> shots_;  // decoded once each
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

// The value beside a reading's name in the readings block, or null.
const Text* ReadingValue(const std::vector<Text>& texts, const std::string& name) {
  for (const Text& t : texts) {
    if (t.text != name) continue;
    for (const Text& v : texts)
      if (v.y == t.y && v.x == t.x - sim::kReadingsNameX + sim::kReadingsValueX) return &v;
  }
  return nullptr;
}

TEST_F(GuiTestBoard, TheTestPageShowsTheBoardsReadingsOfADescriptionAndFollowsThemOnceASecond) {
  // A description over gui-test: a CPU heating up by 4.0 degrees a second (700 + 600 x a
  // triangle of 60 s, rising for the first 15 s), a board temperature and +12 V standing still,
  // fan 4 fixed at 1800 RPM and the pump at 2750 RPM.
  std::ofstream(dir_ + "/hot.json")
      << "{\"base\": \"gui-test\", \"name\": \"hot-bench\",\n"
         " \"sensors\": {\"cpuTemperature\": {\"value\": 700, \"swing\": 600, \"periodMs\": 60000},\n"
         "             \"boardTemperature\": 412, \"plus12\": 11904},\n"
         " \"fans\": [null, null, null, {\"maxRpm\": 1800, \"pwm\": true, \"follows\": \"fixed\"}, {\"maxRpm\": "
         "2750}]}\n";
  // Nine shots 250 ms apart: two seconds of the page.
  std::string script = "wait 1s\nkey DEL\nuntil text \"Power Management\" timeout 20s\nwait 300ms\nshot s0\n";
  constexpr int kShots = 9;
  for (int i = 1; i < kShots; ++i) script += "wait 250ms\nshot s" + std::to_string(i) + "\n";
  std::ofstream(dir_ + "/script.txt") << script << "key ESC\nwait 1s\nquit\n";
  ASSERT_EQ(Run("--board " + dir_ + "/hot.json --script " + dir_ + "/script.txt"), 0) << Read("out.txt");
  EXPECT_NE(Read("state/events.jsonl")
                .find("\"kind\": \"board.loaded\", \"name\": \"hot-bench\", \"base\": \"gui-test\", \"file\": \"" +
                      dir_ + "/hot.json\""),
            std::string::npos)
      << Read("state/events.jsonl");

  // What stands still reads as the description (or the demo board under it) has it.
  const struct {
    const char* name;
    const char* value;
  } still[] = {{"Board", "41.2 \u00B0C"}, {"+12V", "11904 mV"},  {"+5V", "5040 mV"},
               {"+3.3V", "3312 mV"},      {"Fan 4", "1800 RPM"}, {"Pump", "2750 RPM"}};
  const uint32_t kName = sim::kTestPageText & 0xFFFFFF, kValue = sim::kTestPageValueText & 0xFFFFFF;
  auto count = [&](const std::string& shot, const Text& box, uint32_t colour) {
    int n = 0;
    for (int y = box.y; y < box.y + box.h; ++y)
      for (int x = box.x; x < box.x + box.w; ++x) n += Pixel(shot, x, y) == colour;
    return n;
  };
  std::vector<int> cpu;
  std::vector<Text> cpuBoxes;
  int lastRowBottom = 0;
  for (int i = 0; i < kShots; ++i) {
    const std::string shot = "s" + std::to_string(i);
    SCOPED_TRACE(shot);
    const std::vector<Text> texts = ReadTexts(dir_ + "/shots/" + shot + ".texts.jsonl");
    for (const Text& t : texts)
      if (t.text == "Power On By RTC") lastRowBottom = t.y + t.h;
    for (const char* heading : {"Temperatures", "Voltages", "Fans"}) {
      bool found = false;
      for (const Text& t : texts) found = found || (t.text == heading && t.y > lastRowBottom);
      EXPECT_TRUE(found) << heading << " below the rows";
    }
    for (const auto& reading : still) {
      SCOPED_TRACE(reading.name);
      const Text* value = ReadingValue(texts, reading.name);
      ASSERT_NE(value, nullptr);
      EXPECT_EQ(value->text, reading.value);
      EXPECT_GT(value->y, lastRowBottom);
      // The value's glyphs in the value colour where the dump puts them, its name's in the text colour.
      EXPECT_GT(count(shot, *value, kValue), 20);
      for (const Text& t : texts)
        if (t.text == reading.name) { EXPECT_GT(count(shot, t, kName), 10); }
    }
    const Text* value = ReadingValue(texts, "CPU");
    ASSERT_NE(value, nullptr);
    double degrees = 0;
    ASSERT_EQ(std::sscanf(value->text.c_str(), "%lf \u00B0C", &degrees), 1) << value->text;
    EXPECT_GE(degrees, 70.0);
    EXPECT_LE(degrees, 130.0);
    EXPECT_GT(count(shot, *value, kValue), 20);
    cpu.push_back(int(degrees * 10 + 0.5));
    cpuBoxes.push_back(*value);
  }
  // The CPU temperature follows its sensor once a second: over two seconds two or three readings,
  // each a second's rise (40 tenths) above the one before, and the pixels change with the text.
  int changes = 0;
  for (int i = 1; i < kShots; ++i) {
    SCOPED_TRACE(i);
    EXPECT_GE(cpu[i], cpu[i - 1]);
    if (cpu[i] == cpu[i - 1]) continue;
    ++changes;
    EXPECT_NEAR(cpu[i] - cpu[i - 1], 40, 2);
    int differ = 0;
    for (int y = cpuBoxes[i].y; y < cpuBoxes[i].y + cpuBoxes[i].h; ++y)
      for (int x = cpuBoxes[i].x; x < cpuBoxes[i].x + cpuBoxes[i].w; ++x)
        differ += Pixel("s" + std::to_string(i - 1), x, y) != Pixel("s" + std::to_string(i), x, y);
    EXPECT_GT(differ, 20) << "the new reading's pixels";
  }
  EXPECT_GE(changes, 1);
  EXPECT_LE(changes, 2);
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

// The editors of the test page as sim/scripts/gui-editors.script drives them: the drop-down of
// "Restore AC Power Loss" by click and by keys, "Test Numeric" refusing 300 and taking 200, "Test
// Password" showing only its mask (the password in no frame and no log), "Test Toggle" flipping by
// click and by Enter; the frames, the texts dumps and the element events agree.
TEST_F(GuiTestBoard, TheEditorsChooseEditMaskAndFlipAsTheFramesAndEventsShow) {
  ASSERT_EQ(Run("--board gui-test --script " + std::string(FWSETUP_SOURCE_DIR) + "/sim/scripts/gui-editors.script"), 0)
      << Read("out.txt");
  const std::string events = Read("state/events.jsonl");
  auto find = [&](const std::string& shot, const std::string& text) -> const Text* {
    static std::map<std::string, std::vector<Text>> cache;
    const std::string key = dir_ + shot;
    if (!cache.count(key)) cache[key] = ReadTexts(dir_ + "/shots/" + shot + ".texts.jsonl");
    for (const Text& t : cache[key])
      if (t.text == text) return &t;
    return nullptr;
  };
  const int valueX = sim::kTestPageRowX + sim::kTestPageValueX;
  // The box shows the choice where the value stood, on the prompt's line.
  auto boxShows = [&](const std::string& shot, const std::string& value) {
    const Text* prompt = find(shot, "Restore AC Power Loss");
    ASSERT_NE(prompt, nullptr) << shot;
    const std::vector<Text> texts = ReadTexts(dir_ + "/shots/" + shot + ".texts.jsonl");
    bool found = false;
    for (const Text& t : texts) found = found || (t.text == value && t.x == valueX && t.y == prompt->y);
    EXPECT_TRUE(found) << shot << ": " << value;
  };
  boxShows("editors-start", "Off");
  // Open: the three options below the box, the chosen one on the focus bar; closed after a choice.
  const struct {
    const char* shot;
    const char* chosen;
  } open[] = {{"choice-open", "Off"}, {"choice-keys-open", "On"}};
  for (const auto& o : open) {
    SCOPED_TRACE(o.shot);
    const Text* prompt = find(o.shot, "Restore AC Power Loss");
    ASSERT_NE(prompt, nullptr);
    const std::vector<Text> texts = ReadTexts(dir_ + "/shots/" + o.shot + ".texts.jsonl");
    std::vector<std::string> items;
    const Text* chosen = nullptr;
    for (const Text& t : texts) {
      if (t.x != valueX + 2 || t.y <= prompt->y + 30) continue;
      items.push_back(t.text);
      if (t.text == o.chosen) chosen = &t;
    }
    EXPECT_EQ(items, (std::vector<std::string>{"Off", "On", "Last State"}));
    ASSERT_NE(chosen, nullptr);
    EXPECT_EQ(Pixel(o.shot, valueX + 250, chosen->y + 4), sim::kTestPageFocusBar & 0xFFFFFF)
        << "the chosen option on the focus bar";
  }
  EXPECT_EQ(find("choice-clicked", "Last State"), nullptr) << "closed after the click";
  boxShows("choice-clicked", "On");
  boxShows("choice-keyed", "Last State");
  const size_t clicked = events.find("\"element\": 3002, \"event\": 9, \"data\": 1}");
  const size_t keyed = events.find("\"element\": 3002, \"event\": 9, \"data\": 2}");
  ASSERT_NE(clicked, std::string::npos) << events;
  ASSERT_NE(keyed, std::string::npos);
  EXPECT_LT(clicked, keyed);
  EXPECT_NE(events.find("\"element\": 2, \"event\": 9}"), std::string::npos) << "Enter on the row opened it";

  // The number: 300 is refused and 42 stays, 200 is taken.
  const Text* refused = find("numeric-refused", "42");
  ASSERT_NE(refused, nullptr);
  EXPECT_EQ(refused->x, sim::kTestPageEditorX + 10);
  EXPECT_EQ(find("numeric-refused", "300"), nullptr);
  EXPECT_EQ(events.find("\"element\": 4001, \"event\": 9, \"data\": 300"), std::string::npos);
  EXPECT_NE(find("numeric-taken", "200"), nullptr);
  EXPECT_NE(events.find("\"element\": 4001, \"event\": 9, \"data\": 200}"), std::string::npos);

  // The password: six masks drawn in the field (its glyphs off the field's fill); the password in
  // no dump, no log and no event's data.
  const Text* mask = find("password", "******");
  ASSERT_NE(mask, nullptr);
  int glyphs = 0;
  for (int y = mask->y; y < mask->y + mask->h; ++y)
    for (int x = mask->x; x < mask->x + mask->w; ++x)
      glyphs += Pixel("password", x, y) != (sim::kTestPageFieldFill & 0xFFFFFF);
  EXPECT_GT(glyphs, 10);
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir_ + "/state")) {
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path());
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ(text.str().find("s3cret"), std::string::npos) << entry.path();
  }
  for (const auto& entry : std::filesystem::directory_iterator(dir_ + "/shots")) {
    if (entry.path().extension() == ".png") continue;
    std::ifstream in(entry.path());
    std::stringstream text;
    text << in.rdbuf();
    for (const char* part : {"s3cret", "s3c", "cret"})
      EXPECT_EQ(text.str().find(part), std::string::npos) << entry.path();
  }
  std::istringstream lines(events);
  int passwordEvents = 0;
  for (std::string line; std::getline(lines, line);) {
    if (line.find("\"element\": 4002") == std::string::npos) continue;
    ++passwordEvents;
    EXPECT_EQ(line.find("\"data\""), std::string::npos) << line;
  }
  EXPECT_GE(passwordEvents, 7) << "six keys and the Enter reached the owner";

  // The toggle: on after the click, off after Enter, the switch's image (an icon of the board, its
  // core each channel (c + 255) / 2) following.
  auto core = [](uint32_t index) {
    const uint32_t r = 64 + (index * 53) % 192, g = 64 + (index * 97) % 192, b = 64 + (index * 29) % 192;
    return ((r + 255) / 2) << 16 | ((g + 255) / 2) << 8 | (b + 255) / 2;
  };
  const int cx = sim::kTestPageEditorX + 2 * sim::kTestPageEditorStep + sim::kTestPageToggleW / 2;
  const int cy = sim::kTestPageEditorY + sim::kTestPageEditorH / 2;
  EXPECT_EQ(Pixel("editors-start", cx, cy), core(sim::kTestPageToggleOffImage));
  EXPECT_EQ(Pixel("toggle-clicked", cx, cy), core(sim::kTestPageToggleOnImage));
  EXPECT_EQ(Pixel("toggle-keyed", cx, cy), core(sim::kTestPageToggleOffImage));
  const size_t on = events.find("\"element\": 4003, \"event\": 9, \"data\": 1}");
  const size_t off = events.find("\"element\": 4003, \"event\": 9, \"data\": 0}");
  ASSERT_NE(on, std::string::npos);
  ASSERT_NE(off, std::string::npos);
  EXPECT_LT(on, off);
}
