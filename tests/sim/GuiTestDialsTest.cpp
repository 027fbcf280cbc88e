// The dials of the board "gui-test" as a user sees them: fwsetup-sim --board gui-test with the
// script of sim/scripts/gui-test-dials.script. D shows the clock, the gauge, the graph and the fan
// curve; dragging a point shows the chart's tooltip, whose duty follows the drag, and the points'
// label gives the new place; the arrow keys move a focused point; a minute later the clock's
// minutes and the graph have moved on. What the PNGs show and the texts dumps and the event log say
// is checked against each other.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "sim/TestPage.h"
#include "sim/TestPageDials.h"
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

struct Point {
  int x, y;
  bool operator==(const Point& o) const { return x == o.x && y == o.y; }
};

class GuiTestDials : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/fwsetup-dials-XXXXXX";
    dir_ = mkdtemp(pattern);
    const std::string command = std::string(FWSETUP_BINARY_DIR) + "/fwsetup-sim --headless --board gui-test --state " +
                                dir_ + "/state --shots " + dir_ + "/shots --script " + FWSETUP_SOURCE_DIR +
                                "/sim/scripts/gui-test-dials.script > " + dir_ + "/out.txt 2>&1";
    const int status = std::system(command.c_str());
    ASSERT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, 0) << Read("out.txt");
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string Read(const std::string& name) {
    std::ifstream in(dir_ + "/" + name);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  std::vector<Text> Texts(const std::string& shot) { return ReadTexts(dir_ + "/shots/" + shot + ".texts.jsonl"); }
  // The first text of the shot that starts with Prefix ("" when none).
  std::string Find(const std::string& shot, const std::string& prefix) {
    for (const Text& t : Texts(shot))
      if (t.text.rfind(prefix, 0) == 0) return t.text;
    return "";
  }
  // The clock's HH:MM.
  std::string Minutes(const std::string& shot) {
    for (const Text& t : Texts(shot))
      if (t.text.size() == 5 && t.text[2] == ':' && t.x >= sim::kDialsClockX) return t.text;
    return "";
  }
  std::vector<Point> Points(const std::string& shot) {
    std::vector<Point> points;
    std::istringstream in(Find(shot, "Fan points:").substr(11));
    for (std::string item; in >> item;) {
      Point p{};
      if (std::sscanf(item.c_str(), "%d,%d", &p.x, &p.y) == 2) points.push_back(p);
    }
    return points;
  }
  // "Graph samples: N, last V".
  void Samples(const std::string& shot, int* n, int* last) {
    *n = *last = -1;
    std::sscanf(Find(shot, "Graph samples:").c_str(), "Graph samples: %d, last %d", n, last);
  }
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
  // Pixels of a rectangle of the shot, row by row.
  std::vector<uint32_t> Region(const std::string& shot, int x, int y, int w, int h) {
    std::vector<uint32_t> out;
    for (int j = y; j < y + h; ++j)
      for (int i = x; i < x + w; ++i) out.push_back(Pixel(shot, i, j));
    return out;
  }
  std::string dir_;
  unsigned width_ = 0, height_ = 0;
  std::map<std::string, std::vector<uint32_t>> shots_;
};

constexpr uint32_t kPoint = 0xFF6060, kFocusedPoint = 0xFFD020, kHoveredPoint = 0xFFFFFF, kNeedle = 0xD02020;

TEST_F(GuiTestDials, TheDialsShowTheClockGaugeGraphAndTheFanCurveWhosePointsMoveByDragAndByKeys) {
  // The points where the page put them: the centres of the curve's points in the chart.
  std::vector<Point> start;
  for (int i = 0; i < 5; ++i)
    start.push_back({sim::kDialsChartX + sim::kDialsCurve.X[i] + sim::kDialsPointSize / 2,
                     sim::kDialsChartY + sim::kDialsCurve.Y[i] + sim::kDialsPointSize / 2});
  ASSERT_EQ(Points("dials"), start) << Find("dials", "Fan points:");
  // The inner points are shown where the label says; the anchors are not.
  for (int i = 1; i <= 3; ++i) EXPECT_EQ(Pixel("dials", start[i].x, start[i].y), kPoint) << i;
  EXPECT_NE(Pixel("dials", start[0].x, start[0].y), kPoint);

  // The clock: a date and HH:MM.
  const std::string minutes = Minutes("dials");
  ASSERT_EQ(minutes.size(), 5u) << Read("shots/dials.texts.jsonl");
  EXPECT_EQ(Find("dials", "01/01/2027"), "01/01/2027") << "the virtual clock's first day, month/day/year";

  // The gauge's needle points at the last sample: 90 degrees clockwise from the top plus 270 x
  // V / 900, about the face's centre.
  int n = 0, last = 0;
  Samples("dials", &n, &last);
  ASSERT_GE(n, 1);
  const double angle = (90.0 + 270.0 * last / 900.0) * M_PI / 180.0;
  const int cx = sim::kDialsGaugeX + sim::kDialsGaugeSize / 2, cy = sim::kDialsGaugeY + sim::kDialsGaugeSize / 2;
  bool needle = false;
  for (int dx = -1; dx <= 1; ++dx)
    for (int dy = -1; dy <= 1; ++dy)
      needle |= Pixel("dials", int(cx + 50 * std::sin(angle)) + dx, int(cy - 50 * std::cos(angle)) + dy) == kNeedle;
  EXPECT_TRUE(needle) << "value " << last;
  EXPECT_NE(Pixel("dials", int(cx - 50 * std::sin(angle)), int(cy + 50 * std::cos(angle))), kNeedle)
      << "nothing on the other side";

  // Dragged: the tooltip gives the point's temperature and duty, the duty rising with the point.
  const std::string duty1 = Find("dragging", "Fan Power Duty:"), duty2 = Find("dragging2", "Fan Power Duty:");
  EXPECT_EQ(Find("dragging", "Temperature:"), "Temperature: 55\u00B0C ");
  EXPECT_EQ(duty1, "Fan Power Duty: 37%");
  EXPECT_EQ(duty2, "Fan Power Duty: 66%");
  // The box is white under its text, below the pointer.
  EXPECT_EQ(Pixel("dragging2", 380 + 2, 470 + 32 + 2), 0xFFFFFFu);
  EXPECT_EQ(Pixel("dragged", 380 + 2, 470 + 32 + 2), Pixel("dials", 380 + 2, 470 + 32 + 2)) << "gone at the release";
  // Released: the label and the pixels have the point's new place.
  std::vector<Point> dragged = start;
  dragged[2] = {380, 470};
  EXPECT_EQ(Points("dragged"), dragged) << Find("dragged", "Fan points:");
  // Up and left of the centre, clear of the pointer's image; still under the pointer, it is lit.
  EXPECT_EQ(Pixel("dragged", 380 - 4, 470 - 4), kHoveredPoint);
  EXPECT_NE(Pixel("dragged", start[2].x, start[2].y), kPoint);
  EXPECT_NE(Read("state/events.jsonl").find("\"element\": 5004, \"event\": 9"), std::string::npos)
      << "the chart told its owner of the release";

  // Keys: Down focuses point 1, Tab point 2, three Up keys raise it by 15 pixels.
  std::vector<Point> keyed = dragged;
  keyed[2].y -= 3 * sim::kDialsKeyStep;
  EXPECT_EQ(Points("keyed"), keyed) << Find("keyed", "Fan points:");
  EXPECT_EQ(Pixel("keyed", keyed[2].x - 4, keyed[2].y - 4), kFocusedPoint);

  // A minute on: the clock's minutes, the graph's count and its pixels have moved.
  int n2 = 0, last2 = 0;
  Samples("later", &n2, &last2);
  EXPECT_NE(Minutes("later"), minutes);
  EXPECT_GE(n2, n + 60);
  EXPECT_NE(Region("later", sim::kDialsGraphX, sim::kDialsGraphY, sim::kDialsGraphW, sim::kDialsGraphH),
            Region("dials", sim::kDialsGraphX, sim::kDialsGraphY, sim::kDialsGraphW, sim::kDialsGraphH));
  // The graph's newest sample at the right edge, drawn from the bottom by its share of 700.
  const int top = sim::kDialsGraphY + sim::kDialsGraphH - sim::kDialsGraphH * last2 / sim::kDialsGraphMaximum;
  EXPECT_NE(Pixel("later", sim::kDialsGraphX + sim::kDialsGraphW - 3, top + 4),
            Pixel("dials", sim::kDialsGraphX + sim::kDialsGraphW - 3, top + 4));
  EXPECT_EQ(Pixel("later", sim::kDialsGraphX + sim::kDialsGraphW - 3, top - 6),
            Pixel("dials", sim::kDialsGraphX + 3, sim::kDialsGraphY + 3))
      << "above the line the graph's background";

  // D again: the settings.
  EXPECT_EQ(Find("back", "Power Management"), "Power Management");
  EXPECT_EQ(Find("back", "Fan points:"), "");
}

}  // namespace
