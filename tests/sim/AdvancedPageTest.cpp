// The advanced page as a user meets it in the simulator program (sim/scripts/advanced-page.script):
// Del opens the setup on the start form with the eight tabs; the Monitor tab's one-of, checkbox
// and numeric are changed by keys and by the pointer and show their new values; the help pane
// follows the focus; the Boot tab's Fast Boot switch brings its dependent row; the Tweaker's rows
// are grayed while the tuner is Auto and become normal when it is Manual; the wheel walks a form
// to its last row, which scrolls into view; Escape on a sub-form goes back to its parent; the
// language set to 简体中文 redraws the page in Chinese in the board's CJK face; Escape on a
// top-level form leaves the setup (the boot goes on). What is checked is the texts the screen
// shows (the texts dump of each shot), their colours in the pixels, and the event log.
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

// The form area's bottom edge on the screen.
constexpr int kFormAreaBottom = 96 + 612;

struct Text {
  std::string text;
  int x = 0, y = 0, w = 0, h = 0;
};

// One line of a texts dump: {"text": "...", "x": N, "y": N, "w": N, "h": N}.
bool ParseText(const std::string& line, Text* out) {
  const size_t start = line.find("\"text\": \"");
  if (start == std::string::npos) return false;
  size_t i = start + 9;
  std::string text;
  while (i < line.size() && line[i] != '"') {
    if (line[i] == '\\' && i + 1 < line.size()) ++i;
    text += line[i++];
  }
  out->text = text;
  auto number = [&](const char* key) {
    const size_t at = line.find(std::string("\"") + key + "\": ");
    return at == std::string::npos ? 0 : std::atoi(line.c_str() + at + std::strlen(key) + 4);
  };
  out->x = number("x"), out->y = number("y"), out->w = number("w"), out->h = number("h");
  return true;
}

class AdvancedPage : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    char pattern[] = "/tmp/fwsetup-advanced-XXXXXX";
    dir_ = mkdtemp(pattern);
    const std::string command = std::string(FWSETUP_BINARY_DIR) + "/fwsetup-sim --headless --state " + dir_ +
                                "/state --shots " + dir_ + "/shots --script " + FWSETUP_SOURCE_DIR +
                                "/sim/scripts/advanced-page.script > " + dir_ + "/out.txt 2>&1";
    const int status = std::system(command.c_str());
    exit_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  static void TearDownTestSuite() { std::filesystem::remove_all(dir_); }

  static std::string Read(const std::string& name) {
    std::ifstream in(dir_ + "/" + name);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  static std::vector<Text> Texts(const std::string& shot) {
    std::vector<Text> texts;
    std::istringstream in(Read("shots/" + shot + ".texts.jsonl"));
    for (std::string line; std::getline(in, line);) {
      Text t;
      if (ParseText(line, &t)) texts.push_back(t);
    }
    return texts;
  }
  // The text drawn at the right of a prompt in the same row (the row's value), or "".
  static std::string ValueOf(const std::string& shot, const std::string& prompt) {
    const std::vector<Text> texts = Texts(shot);
    for (const Text& p : texts) {
      if (p.text != prompt || p.x > 100) continue;
      for (const Text& v : texts)
        if (v.x > 360 && v.x < 700 && v.y + v.h > p.y && v.y < p.y + p.h) return v.text;
    }
    return "";
  }
  // The help pane (right of the form area) begins with the help's first line (a long help wraps).
  static bool HelpStarts(const std::vector<Text>& texts, const std::string& help) {
    for (const Text& t : texts)
      if (t.x >= 714 && t.y < 120 && !t.text.empty() && help.rfind(t.text, 0) == 0) return true;
    return false;
  }
  static const Text* Find(const std::vector<Text>& texts, const std::string& wanted) {
    for (const Text& t : texts)
      if (t.text == wanted) return &t;
    return nullptr;
  }
  struct Shot {
    unsigned width = 0, height = 0;
    std::vector<uint32_t> pixels;
    uint32_t At(unsigned x, unsigned y) const {
      const uint32_t p = pixels[size_t(y) * width + x];
      return ((p & 0xFF) << 16) | (p & 0xFF00) | ((p >> 16) & 0xFF);
    }
  };
  static Shot ReadShot(const std::string& name) {
    Shot shot;
    EXPECT_TRUE(screencheck::ReadPng(dir_ + "/shots/" + name + ".png", &shot.width, &shot.height, &shot.pixels));
    return shot;
  }
  // The brightest green over a text's box: white text is bright, grayed text is dim.
  static unsigned Brightest(const Shot& shot, const Text& t) {
    unsigned best = 0;
    for (int y = t.y; y < t.y + t.h; ++y)
      for (int x = t.x; x < t.x + t.w; ++x) best = std::max(best, (shot.At(x, y) >> 8) & 0xFF);
    return best;
  }

  static std::string dir_;
  static int exit_;
};

std::string AdvancedPage::dir_;
int AdvancedPage::exit_ = -1;

TEST_F(AdvancedPage, TheScriptRunsToTheBootAndTheStartFormShowsWithItsTabs) {
  ASSERT_EQ(exit_, 0) << Read("out.txt");
  const std::vector<Text> start = Texts("start");
  for (const char* tab : {"Main", "Tweaker", "Advanced", "Monitor", "Boot", "Security", "Exit"})
    EXPECT_NE(Find(start, tab), nullptr) << tab;
  // The start form's rows with their values.
  EXPECT_EQ(ValueOf("start", "BIOS Version"), "0607 x64");
  EXPECT_EQ(ValueOf("start", "System Language"), "English");
  // The help pane shows the focused row's help: the first focusable row, the System Information link.
  EXPECT_TRUE(HelpStarts(start, "Processor, memory and board identity as the firmware found them."));
  // Escape on the sub-form went back, on the top-level form it left the setup, and the boot went on.
  const std::string log = Read("state/events.jsonl");
  const size_t exit = log.find("\"setup.exit\""), handoff = log.find("\"handoff\"");
  ASSERT_NE(exit, std::string::npos);
  ASSERT_NE(handoff, std::string::npos);
  EXPECT_LT(exit, handoff);
  // The page's release at the session's end hands the pool only blocks it gave.
  EXPECT_EQ(log.find("\"pool.badFree\""), std::string::npos);
}

TEST_F(AdvancedPage, EditsByKeysAndByPointerShowTheirNewValues) {
  ASSERT_EQ(exit_, 0) << Read("out.txt");
  struct Case {
    const char* shotBefore;
    const char* shotAfter;
    const char* prompt;
    const char* before;
    const char* after;
  };
  const Case cases[] = {
      {"monitor", "pwm", "CPU Fan Control Mode", "Auto", "PWM"},    // one-of by keys (Enter, Up, Enter)
      {"pwm", "tolerance", "Fan Step Tolerance", "2", "5"},         // numeric typed, Enter
      {"pwm", "profile", "CPU Fan Profile", "Standard", "Silent"},  // one-of by the pointer
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ValueOf(c.shotBefore, c.prompt), c.before) << c.prompt;
    EXPECT_EQ(ValueOf(c.shotAfter, c.prompt), c.after) << c.prompt;
  }
  // The open drop-down lists the options.
  const std::vector<Text> open = Texts("open");
  for (const char* option : {"DC", "PWM"}) EXPECT_NE(Find(open, option), nullptr) << option;
  // The checkbox flipped by a click: the switch's picture changed, the rest of its row did not.
  const Shot before = ReadShot("profile"), after = ReadShot("toggled");
  ASSERT_EQ(before.width, after.width);
  unsigned changed = 0;
  for (unsigned y = 176; y < 200; ++y)
    for (unsigned x = 374; x < 452; ++x) changed += before.At(x, y) != after.At(x, y);
  EXPECT_GT(changed, 100u);
}

TEST_F(AdvancedPage, TheHelpPaneFollowsTheFocus) {
  ASSERT_EQ(exit_, 0) << Read("out.txt");
  struct Case {
    const char* shot;
    const char* help;
  };
  const Case cases[] = {
      {"monitor", "The start screen warns when the processor is hotter than this."},
      {"focus-mode", "DC for three-pin fans, PWM for four-pin fans."},
      {"toggled", "Reports at the next start that the case was opened."},
  };
  for (const Case& c : cases) { EXPECT_TRUE(HelpStarts(Texts(c.shot), c.help)) << c.shot << ": " << c.help; }
}

TEST_F(AdvancedPage, RowsFollowTheBoardsValues) {
  ASSERT_EQ(exit_, 0) << Read("out.txt");
  // Fast Boot on brings "USB Support in Fast Boot" (under a suppress-if).
  EXPECT_EQ(Find(Texts("boot"), "USB Support in Fast Boot"), nullptr);
  EXPECT_NE(Find(Texts("fast-boot"), "USB Support in Fast Boot"), nullptr);
  // The tuner's rows are grayed while it is Auto and normal when it is Manual.
  const Shot autoShot = ReadShot("tweaker"), manualShot = ReadShot("manual");
  const std::vector<Text> autoTexts = Texts("tweaker"), manualTexts = Texts("manual");
  for (const char* prompt : {"CPU Core Ratio", "DRAM Voltage"}) {
    const Text* grayed = Find(autoTexts, prompt);
    const Text* normal = Find(manualTexts, prompt);
    ASSERT_NE(grayed, nullptr) << prompt;
    ASSERT_NE(normal, nullptr) << prompt;
    EXPECT_LT(Brightest(autoShot, *grayed), 0xA0u) << prompt;
    EXPECT_GT(Brightest(manualShot, *normal), 0xD0u) << prompt;
  }
}

TEST_F(AdvancedPage, TheWheelWalksAFormToItsLastRowInView) {
  ASSERT_EQ(exit_, 0) << Read("out.txt");
  // The link opened the sub-form with its breadcrumb; the wheel took the focus to the last row.
  // The form is longer than its area: its last row starts below it, the breadcrumb at its top.
  const std::vector<Text> storage = Texts("storage"), wheeled = Texts("wheeled");
  const Text* crumb = Find(storage, "Advanced\\Storage Configuration");
  ASSERT_NE(crumb, nullptr);
  const Text* hidden = Find(storage, "Hide SATA Ports on Overview");
  EXPECT_TRUE(hidden == nullptr || hidden->y + hidden->h > kFormAreaBottom);
  // After the wheel the last row stands inside the area and the breadcrumb has scrolled away.
  const Text* last = Find(wheeled, "Hide SATA Ports on Overview");
  ASSERT_NE(last, nullptr);
  EXPECT_LE(last->y + last->h, kFormAreaBottom);
  const Text* moved = Find(wheeled, "Advanced\\Storage Configuration");
  EXPECT_TRUE(moved == nullptr || moved->y < crumb->y);
  EXPECT_TRUE(HelpStarts(wheeled, "Leaves the SATA port list off the overview page."));
  // Escape went back to the parent form: its links show.
  EXPECT_NE(Find(Texts("back"), "Storage Configuration"), nullptr);
  EXPECT_EQ(Find(Texts("back"), "SMART Self Test"), nullptr);
}

TEST_F(AdvancedPage, TheLanguageSetToChineseRedrawsThePageInTheBoardsCjkFace) {
  ASSERT_EQ(exit_, 0) << Read("out.txt");
  const std::vector<Text> chinese = Texts("chinese");
  // The form's prompts, the tabs and the chosen value in Chinese; no English prompt is left.
  for (const char* text : {"系统语言", "系统日期", "高级", "监控", "简体中文"})
    EXPECT_NE(Find(chinese, text), nullptr) << text;
  EXPECT_EQ(Find(chinese, "System Language"), nullptr);
  // Drawn in the CJK face: each of the four characters a full em (16 pixels) wide, where a face
  // without them draws narrow boxes.
  const Text* prompt = Find(chinese, "系统语言");
  ASSERT_NE(prompt, nullptr);
  EXPECT_GE(prompt->w, 60);
  // Leaving without saving gives the session's language back: the firmware keeps en-US.
  const std::string variables = Read("state/variables.json");
  EXPECT_NE(variables.find("\"PlatformLang\", \"attributes\": 7, \"data\": \"656e2d555300\""), std::string::npos)
      << "PlatformLang = en-US";
}

TEST_F(AdvancedPage, AnInteractiveQuestionsChangeReachesItsDriverWithTheNewValue) {
  ASSERT_EQ(exit_, 0) << Read("out.txt");
  const std::string log = Read("state/events.jsonl");
  // "CPU Fan Control Mode" is question 0x1000 + 253; PWM is 1; CHANGING (0) then CHANGED (1).
  std::vector<std::string> actions;
  std::istringstream in(log);
  for (std::string line; std::getline(in, line);) {
    if (line.find("\"board.callback\"") == std::string::npos) continue;
    if (line.find("\"question\": 4349,") == std::string::npos) continue;
    if (line.find("\"value\": 1") == std::string::npos) continue;
    if (line.find("\"action\": 0,") != std::string::npos) actions.push_back("changing");
    if (line.find("\"action\": 1,") != std::string::npos) actions.push_back("changed");
  }
  ASSERT_GE(actions.size(), 2u);
  EXPECT_EQ(actions[0], "changing");
  EXPECT_EQ(actions[1], "changed");
}

}  // namespace
