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
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "SetupImageFiles.h"
#include "tests/support/ScreenCheck.h"
#include "tools/lib/BoardResources.h"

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

  // The extent along the text's middle line of the fill it stands on: from the text's box
  // outwards while the pixels are Fill. {0, 0} when the pixel beside the box is not Fill.
  struct Span {
    int left = 0, right = 0;
  };
  static Span FillAround(const Shot& shot, const Text& t, uint32_t fill) {
    const unsigned y = unsigned(t.y + t.h / 2);
    Span span;
    if (shot.At(unsigned(t.x - 2), y) != fill || shot.At(unsigned(t.x + t.w + 1), y) != fill) return span;
    int x = t.x - 2;
    while (x > 0 && shot.At(unsigned(x - 1), y) == fill) --x;
    span.left = x;
    x = t.x + t.w + 1;
    while (x + 1 < int(shot.width) && shot.At(unsigned(x + 1), y) == fill) ++x;
    span.right = x + 1;
    return span;
  }
  // The picture's wholly opaque pixels (in columns [from, to) of it) that the shot does not show
  // at (x0, y0), each colour allowed a step.
  static unsigned PictureUnlike(const Shot& shot, const tools::GuidImage& picture, unsigned x0, unsigned y0,
                                unsigned from = 0, unsigned to = ~0u) {
    unsigned unlike = 0;
    for (unsigned y = 0; y < picture.height; ++y) {
      for (unsigned x = from; x < std::min(to, picture.width); ++x) {
        const uint8_t* p = &picture.rgba[(size_t(y) * picture.width + x) * 4];
        if (p[3] != 255) continue;
        if (x0 + x >= shot.width || y0 + y >= shot.height) {
          ++unlike;
          continue;
        }
        const uint32_t s = shot.At(x0 + x, y0 + y);
        const int d[3] = {int(s >> 16 & 0xFF) - p[0], int(s >> 8 & 0xFF) - p[1], int(s & 0xFF) - p[2]};
        unlike += std::abs(d[0]) > 2 || std::abs(d[1]) > 2 || std::abs(d[2]) > 2;
      }
    }
    return unlike;
  }
  static const tools::GuidImage* Picture(const std::vector<tools::GuidImage>& pictures, const EFI_GUID& file) {
    for (const tools::GuidImage& picture : pictures)
      if (std::memcmp(&picture.file, &file, sizeof file) == 0) return &picture;
    return nullptr;
  }
  static unsigned Brightness(uint32_t rgb) { return ((rgb >> 16 & 0xFF) + (rgb >> 8 & 0xFF) + (rgb & 0xFF)) / 3; }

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

// The top bar: the clock's date and time whole and clear of the language button; each tool
// button's text whole, on its button's face with room to spare, in English and in Chinese.
TEST_F(AdvancedPage, TheTopBarsClockAndToolButtonsShowTheirWholeTexts) {
  ASSERT_EQ(exit_, 0) << Read("out.txt");
  constexpr uint32_t kToolFill = 0x2A2E34;  // the tool buttons' face
  struct Case {
    const char* shot;
    std::vector<const char*> buttons;  // left to right; the first is the language button
  };
  const Case cases[] = {
      {"start", {"English", "MyFavorite(F3)", "Kfan Control(F6)", "Search(F9)", "VIRL ON/OFF(F4)"}},
      {"chinese", {"简体中文", "我的收藏(F3)", "Kfan 控制(F6)", "搜索(F9)", "VIRL 开/关(F4)"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shot);
    const std::vector<Text> texts = Texts(c.shot);
    const Shot shot = ReadShot(c.shot);
    int lastRight = 0;
    Span language;
    for (const char* wanted : c.buttons) {
      const Text* t = Find(texts, wanted);
      ASSERT_NE(t, nullptr) << wanted << " whole";
      EXPECT_LT(t->y + t->h, 60) << wanted << " in the top bar";
      const Span face = FillAround(shot, *t, kToolFill);
      ASSERT_LT(face.left, face.right) << wanted << ": the button's face on both sides of its text";
      EXPECT_GE(face.right - (t->x + t->w), 4) << wanted << ": room after the text on its button";
      EXPECT_GE(face.left, lastRight) << wanted << ": its button after the one before";
      lastRight = face.right;
      if (language.right == 0) language = face;
    }
    // The clock: the date, then the hours and minutes, the weekday under the date.
    const Text* clock = nullptr;
    for (const Text& t : texts)
      if (t.text.rfind("01/01/2027", 0) == 0 && t.y < 60) clock = &t;
    ASSERT_NE(clock, nullptr) << "the clock's date";
    EXPECT_TRUE(std::regex_match(clock->text, std::regex(R"(01/01/2027(\d\d:\d\d)?)"))) << clock->text;
    // The date and the time may stand close enough to make one run.
    const Text* time = clock->text.size() > 10 ? clock : nullptr;
    for (const Text& t : texts)
      if (std::regex_match(t.text, std::regex(R"(\d\d:\d\d)")) && t.y < 60) time = &t;
    ASSERT_NE(time, nullptr) << "the clock's time, whole";
    EXPECT_LT(time->x + time->w, language.left) << "the clock clear of the language button";
    EXPECT_NE(Find(texts, "Friday"), nullptr);
  }
}

// The checkbox's switch: its two legends apart, both on the switch in the value column, and the
// half of the switch's value lit; a click lights the other half.
TEST_F(AdvancedPage, TheSwitchShowsItsLegendsApartAndLightsTheHalfOfItsValue) {
  ASSERT_EQ(exit_, 0) << Read("out.txt");
  bool onLit[2] = {};
  const char* shots[] = {"profile", "toggled"};
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(shots[i]);
    const std::vector<Text> texts = Texts(shots[i]);
    const Shot shot = ReadShot(shots[i]);
    const Text* prompt = Find(texts, "Chassis Intrusion");
    ASSERT_NE(prompt, nullptr);
    const Text *on = nullptr, *off = nullptr;
    for (const Text& t : texts) {
      if (t.y + t.h <= prompt->y - 8 || t.y >= prompt->y + prompt->h + 8) continue;
      if (t.text == "On") on = &t;
      if (t.text == "Off") off = &t;
    }
    ASSERT_NE(on, nullptr) << "the legend On by itself";
    ASSERT_NE(off, nullptr) << "the legend Off by itself";
    EXPECT_GE(off->x - (on->x + on->w), 8) << "the legends apart";
    // Both on the switch, which stands at the value column's left.
    const int switchLeft = 374, switchRight = switchLeft + int(kAdvancedSwitchImageSize.Width);
    EXPECT_GE(on->x, switchLeft);
    EXPECT_LE(off->x + off->w, switchRight);
    // The half behind each legend: lit (the value's) or the dark track.
    const unsigned y = unsigned(on->y + on->h / 2);
    const unsigned besideOn = Brightness(shot.At(unsigned(on->x - 3), y));
    const unsigned besideOff = Brightness(shot.At(unsigned(off->x + off->w + 3), y));
    EXPECT_NE(besideOn > 60, besideOff > 60) << "one half lit: " << besideOn << ", " << besideOff;
    onLit[i] = besideOn > besideOff;
  }
  EXPECT_NE(onLit[0], onLit[1]) << "the click lit the other half";
}

// The date and the time stand in the value column: their texts begin where the other fields'
// texts begin and sit on their prompts' lines.
TEST_F(AdvancedPage, TheDateAndTimeStandInTheValueColumn) {
  ASSERT_EQ(exit_, 0) << Read("out.txt");
  const std::vector<Text> texts = Texts("start");
  auto valueBeside = [&](const char* prompt) -> const Text* {
    const Text* p = Find(texts, prompt);
    if (p == nullptr) return nullptr;
    for (const Text& v : texts)
      if (v.x > 360 && v.x < 700 && v.y + v.h > p->y && v.y < p->y + p->h) return &v;
    return nullptr;
  };
  const Text* language = valueBeside("System Language");
  ASSERT_NE(language, nullptr);
  ASSERT_EQ(language->text, "English");
  for (const char* prompt : {"System Date", "System Time"}) {
    SCOPED_TRACE(prompt);
    const Text* p = Find(texts, prompt);
    const Text* v = valueBeside(prompt);
    ASSERT_NE(v, nullptr);
    EXPECT_TRUE(std::regex_match(v->text, std::regex(R"(\d\d/\d\d/\d\d\d\d|\d\d:\d\d:\d\d)"))) << v->text;
    EXPECT_NEAR(v->x, language->x, 2) << "begins where the fields' texts begin";
    EXPECT_NEAR(v->y + v->h / 2, p->y + p->h / 2, 2) << "on its prompt's line";
  }
}

// The page shows the board's pictures, found by GUID on its volume: the ground, the board's
// mark, the tabs' face, the help pane's icon, the form's icon, the monitor panel's icon, the
// link's arrow and the back row's icon, each where the page lays it out.
TEST_F(AdvancedPage, ThePageShowsTheBoardsPicturesByGuid) {
  ASSERT_EQ(exit_, 0) << Read("out.txt");
  const std::vector<tools::GuidImage> pictures = tools::BoardGuidImages();
  const Shot start = ReadShot("start"), storage = ReadShot("storage");
  const std::vector<Text> texts = Texts("start"), storageTexts = Texts("storage");
  const Text* exit = Find(texts, "Exit");
  const Text* monitor = Find(texts, "Hardware Monitor");
  const Text* link = Find(texts, "System Information");
  const Text* crumb = Find(storageTexts, "Advanced\\Storage Configuration");
  ASSERT_TRUE(exit != nullptr && monitor != nullptr && link != nullptr && crumb != nullptr);
  struct Case {
    const char* what;
    const Shot* shot;
    EFI_GUID file;
    int x, y;
    // The picture's columns compared: [from, to) (a tab's text covers its left).
    unsigned from = 0, to = ~0u;
  };
  const Case cases[] = {
      // The ground's left edge, left of everything the page draws on it.
      {"ground", &start, gAdvancedPageImageFileGuid, 0, 0, 0, 8},
      {"board's mark", &start, gAdvancedLogoImageFileGuid, 16, 10},
      // The Exit tab, at rest: its text 10 pixels into it; the face right of the text.
      {"tab", &start, gAdvancedTabImageFileGuid, exit->x - 10, 63, unsigned(10 + exit->w + 4)},
      {"help icon", &start, gAdvancedHelpIconImageFileGuid, 716, 98},
      {"form icon", &start, gAdvancedFormIconImageFileGuid, 658, 102},
      {"monitor icon", &start, gAdvancedMonitorIconImageFileGuid, monitor->x - 30, monitor->y + monitor->h / 2 - 14},
      {"link arrow", &start, gAdvancedLinkArrowImageFileGuid, link->x - 4 - 24, link->y + link->h / 2 - 14},
      {"back row icon", &storage, gAdvancedBackRowImageFileGuid, crumb->x - 4 - 24, crumb->y + crumb->h / 2 - 14},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const tools::GuidImage* picture = Picture(pictures, c.file);
    ASSERT_NE(picture, nullptr) << "among the board's pictures";
    unsigned opaque = 0;
    for (size_t i = 3; i < picture->rgba.size(); i += 4) opaque += picture->rgba[i] == 255;
    ASSERT_GT(opaque, 0u);
    // Where the page lays it out, give or take the few pixels between a text's box and its row's middle; a
    // thin stroke's edge pixels may come out a shade off where the picture is filtered onto the
    // screen, the picture's body not.
    unsigned best = ~0u;
    for (int dy = -4; dy <= 4; ++dy)
      for (int dx = -4; dx <= 4; ++dx)
        if (c.x + dx >= 0 && c.y + dy >= 0)
          best = std::min(best, PictureUnlike(*c.shot, *picture, unsigned(c.x + dx), unsigned(c.y + dy), c.from, c.to));
    EXPECT_LE(best, opaque / 8) << "of " << opaque;
  }
}

}  // namespace
