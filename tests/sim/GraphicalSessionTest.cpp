// Graphical sessions of the driver's setup on the simulator's machine under the virtual clock,
// opened through DEL at POST (or by the setup's entry for sessions in a row), with the session
// host's fake page over the setup's backdrop: the frame buffer shows the page's controls composed,
// a change to one control copies only its rectangle, timers and deferred calls run at the same
// virtual times on every run, the scripted pointer moves the pointer state and the cursor, Escape
// ends the session and the boot goes on, and each session ends through the root stack with the
// driver's teardown giving back every buffer. The board "gui-test"'s test page shows the Power
// Management form's settings in the board's fonts, the POST logo from the firmware volume and the
// cursor sink's arrow in the simulator's screenshots and texts dumps, and clicks and keys move its
// focus.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <cstring>

#include "BoardProtocols.h"
#include "SetupGuids.h"
#include "gfx/Bitmap.h"
#include "gui/media/FontTable.h"
#include "gui/runtime/Clock.h"
#include "gui/runtime/EventManager.h"
#include "gui/runtime/RuntimeSeams.h"
#include "gui/tree/Control.h"
#include "gui/widget/CursorSink.h"
#include "gui/widget/LayoutAttributes.h"
#include "gui/widget/TextLabel.h"
#include "gui/widget/WidgetBase.h"
#include "platform/core/EventLog.h"
#include "tests/support/GraphicalSessionHost.h"
#include "tests/support/ScreenCheck.h"
#include "widgets/ClockWidget.h"
#include "widgets/DropDownWidget.h"
#include "widgets/EditWidget.h"
#include "widgets/FanCurveChart.h"
#include "widgets/GraphWidget.h"
#include "widgets/LabelWidget.h"
#include "widgets/OptionListWidget.h"
#include "widgets/PackContainer.h"
#include "widgets/PageContainer.h"
#include "widgets/SettingRowWidget.h"
#include "widgets/WidgetSeams.h"

namespace {

using gsession::Box;
using gsession::ScreenPixel;

uint32_t Rgb(uint32_t colour) { return colour & 0xFFFFFF; }

// The centre of a box.
int32_t Cx(const Box& b) { return b.x + b.width / 2; }
int32_t Cy(const Box& b) { return b.y + b.height / 2; }

struct Probe {
  const char* what;
  int32_t x, y;
  uint32_t colour;
};

void ExpectPixels(const char* when, const std::vector<Probe>& probes) {
  SCOPED_TRACE(when);
  for (const Probe& p : probes)
    EXPECT_EQ(ScreenPixel(p.x, p.y), Rgb(p.colour)) << p.what << " at " << p.x << "," << p.y;
}

// The arrow of the resources file, premultiplied 0xAARRGGBB row by row (inside the session).
struct Arrow {
  int32_t width = 0, height = 0;
  std::vector<uint32_t> pixels;
};
Arrow TheArrow() {
  Arrow arrow;
  gfx::Bitmap* bitmap = LoadBitmapByFvFile(&gUiResourcesFileGuid, 1, kCursorArrowImage);
  if (bitmap == nullptr || bitmap->drawsNothing()) return arrow;
  arrow.width = bitmap->width(), arrow.height = bitmap->height();
  for (int32_t y = 0; y < arrow.height; ++y)
    for (int32_t x = 0; x < arrow.width; ++x) arrow.pixels.push_back(*bitmap->getAddr32(x, y));
  return arrow;
}

// Pixels of the screen around (x, y) unlike the arrow's opaque and clear pixels over a flat colour.
uint64_t PixelsUnlikeTheCursor(const Arrow& arrow, int32_t x0, int32_t y0, uint32_t below) {
  uint64_t unlike = 0;
  for (int32_t y = 0; y < arrow.height; ++y)
    for (int32_t x = 0; x < arrow.width; ++x) {
      const uint32_t p = arrow.pixels[size_t(y) * arrow.width + x];
      const uint32_t alpha = p >> 24;
      if (alpha == 255)
        unlike += ScreenPixel(x0 + x, y0 + y) != (p & 0xFFFFFF);
      else if (alpha == 0)
        unlike += ScreenPixel(x0 + x, y0 + y) != Rgb(below);
    }
  return unlike;
}

std::vector<std::string> KindsInOrder(const std::vector<std::string>& kinds) {
  std::vector<std::string> found;
  for (const std::string& line : hosted::EventLog::Lines())
    for (const std::string& kind : kinds)
      if (line.find("\"kind\": \"" + kind + "\"") != std::string::npos) found.push_back(kind);
  return found;
}

TEST(GraphicalSession, ThePageIsComposedAndAChangeCopiesOnlyItsRectangle) {
  gsession::Host host;
  std::string error;
  ASSERT_TRUE(host.SetScript("wait 2600ms\nkey ESC\nkey TAB\nkey ENTER\n", &error)) << error;
  using namespace gsession;
  const Box slider = kSlider;
  Arrow arrow;
  host.At(200, [&] {
    arrow = TheArrow();
    ASSERT_GT(arrow.width, 0) << "the arrow decodes from the resources file";
    EXPECT_EQ(PixelsUnlikeTheCursor(arrow, 512, 384, kBackdropColour), 0u) << "the cursor at the screen's centre";
    ExpectPixels("the first frame",
                 {
                     {"backdrop", 50, 50, kBackdropColour},
                     {"panel frame", kPanel.x, kPanel.y, kPanelFrameColour},
                     {"panel frame, inner edge", kPanel.x + kPanelFrame - 1, Cy(kPanel), kPanelFrameColour},
                     {"panel fill", kPanel.x + kPanelFrame, Cy(kPanel), kPanelFill},
                     {"panel fill, centre", Cx(kPanel), Cy(kPanel), kPanelFill},
                     {"badge", Cx(kBadge), Cy(kBadge), kBadgeColour},
                     {"badge's straight edge", Cx(kBadge), kBadge.y, kBadgeColour},
                     {"badge's rounded corner leaves the backdrop", kBadge.x, kBadge.y, kBackdropColour},
                     {"blinker before its first tick", Cx(kBlinker), Cy(kBlinker), kBlinkerOn},
                     {"slider at its start", Cx(slider), Cy(slider), kSliderColour},
                     {"just past the cursor", 512 + kCursorSize, 384, kBackdropColour},
                 });
    // The badge's rounded corner is anti-aliased: along its diagonal the backdrop gives way to the
    // badge through blended pixels.
    int blended = 0;
    for (int32_t k = 0; k < int32_t(kBadgeRadius); ++k) {
      uint32_t p = ScreenPixel(kBadge.x + k, kBadge.y + k);
      blended += p != Rgb(kBackdropColour) && p != Rgb(kBadgeColour);
    }
    EXPECT_GT(blended, 0);
    EXPECT_EQ(ScreenPixel(kBadge.x + int32_t(kBadgeRadius), kBadge.y + int32_t(kBadgeRadius)), Rgb(kBadgeColour));
  });
  host.At(1100, [&] {
    ExpectPixels("after the slider left and the page ticked",
                 {
                     {"where the slider was", Cx(slider), Cy(slider), kBackdropColour},
                     {"blinker flipped", Cx(kBlinker), Cy(kBlinker), kBlinkerOff},
                 });
    EXPECT_EQ(host.page().slider->Bitmap, nullptr) << "a paint while it was off the screen took its bitmap";
  });
  // Moved back by its own x: its content shows, not only the damage.
  host.At(1600, [&] {
    ExpectPixels("the slider back on the screen",
                 {
                     {"slider", kSliderPath[4] + slider.width / 2, Cy(slider), kSliderColour},
                     {"left of it", kSliderPath[4] - 1, Cy(slider), kBackdropColour},
                 });
  });
  host.At(1900, [&] {
    ExpectPixels("the slider's last step", {
                                               {"slider", kSliderPath[5] + 1, Cy(slider), kSliderColour},
                                               {"where it was", kSliderPath[4] + 1, Cy(slider), kBackdropColour},
                                           });
  });
  // Someone else paints the whole screen; then the panel changes: only the panel's rectangle is
  // copied, and only the panel's sink draws.
  constexpr uint32_t kForeign = 0xFF00FF;
  constexpr uint32_t kNewFill = 0xFF40A040;
  int panelDraws = 0, badgeDraws = 0;
  host.At(2200, [&] {
    FillScreen(kForeign);
    panelDraws = host.Draws("panel"), badgeDraws = host.Draws("badge");
    host.SetPanelFill(kNewFill);
  });
  host.At(2300, [&] {
    EXPECT_EQ(gsession::PixelsOtherThanOutside(kForeign, kPanel), 0u) << "pixels copied outside the panel";
    EXPECT_EQ(gsession::PixelsOtherThan(kForeign, kPanel), uint64_t(kPanel.width) * uint64_t(kPanel.height))
        << "panel pixels not copied";
    ExpectPixels("the changed panel", {
                                          {"frame", kPanel.x, kPanel.y, kPanelFrameColour},
                                          {"new fill", Cx(kPanel), Cy(kPanel), kNewFill},
                                      });
    EXPECT_EQ(host.Draws("panel"), panelDraws + 1);
    EXPECT_EQ(host.Draws("badge"), badgeDraws);
    // The whole screen again, from the composed screen image.
    host.page().root->AddDirty();
  });
  host.At(2400, [&] {
    ExpectPixels("composed again", {
                                       {"backdrop", 50, 50, kBackdropColour},
                                       {"badge", Cx(kBadge), Cy(kBadge), kBadgeColour},
                                   });
    EXPECT_EQ(host.Draws("badge"), badgeDraws) << "a recompose paints nothing";
  });
  const hosted::BootEnd end = host.RunThroughDel();
  EXPECT_TRUE(host.SessionOpened());
  EXPECT_EQ(host.ScriptProblem(), "");
  EXPECT_EQ(end.kind, hosted::BootEnd::Handoff) << "Escape ended the session and the boot went on";
  EXPECT_EQ(KindsInOrder({"setup.enter", "setup.exit", "handoff"}),
            (std::vector<std::string>{"setup.enter", "setup.exit", "handoff"}));
  EXPECT_TRUE(host.Stop()) << "the driver's teardown left buffers behind";
}

std::vector<std::string> TimedLines(const gsession::Log& log) {
  std::vector<std::string> lines;
  for (const std::string& line : log) {
    if (line.rfind("slide", 0) == 0 || line.rfind("deferred", 0) == 0 || line.rfind("tick", 0) == 0)
      lines.push_back(line);
  }
  return lines;
}

TEST(GraphicalSession, TimersAndDeferredCallsRunAtTheSameVirtualTimesOnEveryRun) {
  std::vector<std::string> runs[2];
  for (std::vector<std::string>& run : runs) {
    gsession::Host host;
    std::string error;
    // Escape asks whether to leave; the probe leaves as the question's Ok would.
    ASSERT_TRUE(host.SetScript("wait 2500ms\nkey ESC\n", &error)) << error;
    host.At(2600, [&] { host.EndSession(); });
    EXPECT_EQ(host.RunThroughDel().kind, hosted::BootEnd::Handoff);
    EXPECT_EQ(host.ScriptProblem(), "");
    run = TimedLines(host.log());
    EXPECT_TRUE(host.Stop());
  }
  EXPECT_EQ(runs[0], runs[1]);
  // The slider's timer callback every 300 ms (three ticks of the 100-ms scheduler), each move's
  // deferred call in the same pass; the page's control tick every second (ten ticks). The
  // scheduler ticks since the session's first page, a little before the shapes page came: the
  // first slide is the third tick after it, and the times are told from there. A timer is due by
  // the time-stamp counter, and the loop sees time move by at most 5 ms while it idles; a pass that
  // also paints the setup's page under the shapes takes up to 5 ms more of the virtual clock's
  // service time: each comes within 10 ms of its place on the grid.
  struct Moment {
    const char* what;
    long at;
    const char* rest;
  };
  const Moment expected[] = {
      {"slide", 0, " x=1100"},
      {"deferred", 0, " x=1100"},
      {"slide", 300, " x=1100"},
      {"deferred", 300, " x=1100"},
      {"slide", 600, " x=1100"},
      {"deferred", 600, " x=1100"},
      {"tick", 700, ""},
      {"slide", 900, " x=1100"},
      {"deferred", 900, " x=1100"},
      {"slide", 1200, " x=200"},
      {"deferred", 1200, " x=200"},
      {"slide", 1500, " x=300"},
      {"deferred", 1500, " x=300"},
      {"tick", 1700, ""},
  };
  ASSERT_EQ(runs[0].size(), sizeof expected / sizeof expected[0]) << ::testing::PrintToString(runs[0]);
  // Each event's place on the timers' grid (its time less its planned offset); the grid's phase is
  // their median, so that a late first event does not shift the grid every other event is held to.
  std::vector<long> phases;
  for (size_t i = 0; i < runs[0].size(); ++i) {
    std::istringstream in(runs[0][i]);
    std::string what;
    long at = 0;
    in >> what >> at;
    phases.push_back(at - expected[i].at);
  }
  std::vector<long> sorted = phases;
  std::sort(sorted.begin(), sorted.end());
  const double phase = (sorted[(sorted.size() - 1) / 2] + sorted[sorted.size() / 2]) / 2.0;
  long first = -1, slideAt = -1;
  for (size_t i = 0; i < runs[0].size(); ++i) {
    std::istringstream in(runs[0][i]);
    std::string what, rest;
    long at = 0;
    in >> what >> at;
    std::getline(in, rest);
    if (first < 0) first = at;
    SCOPED_TRACE(runs[0][i]);
    EXPECT_EQ(what, expected[i].what);
    EXPECT_EQ(rest, expected[i].rest);
    EXPECT_NEAR(static_cast<double>(phases[i]), phase, 10.0);
    // A move's deferred call runs in the pass that moved the slider.
    if (what == "slide") slideAt = at;
    if (what == "deferred") { EXPECT_EQ(at, slideAt); }
  }
  EXPECT_GT(first, 200);
  EXPECT_LE(first, 305);
}

TEST(GraphicalSession, TheScriptedPointerMovesThePointerStateAndTheCursor) {
  gsession::Host host;
  std::string error;
  // Pointer moves and a click (pressed for 50 ms), then Escape.
  ASSERT_TRUE(
      host.SetScript("wait 300ms\nmouse 600 400\nwait 200ms\nclick\nwait 200ms\nmouse 300 650\n"
                     "wait 200ms\nkey ESC\nkey TAB\nkey ENTER\n",
                     &error))
      << error;
  using namespace gsession;
  struct State {
    uint64_t at;
    int32_t x, y;
    bool left;
  };
  const State states[] = {
      {200, 0, 0, false},      // nothing moved yet: the cursor stays centred
      {400, 600, 400, false},  // moved
      {570, 600, 400, true},   // pressed
      {700, 600, 400, false},  // released
      {950, 300, 650, false},  // moved again
  };
  Arrow arrow;
  host.At(100, [&] { arrow = TheArrow(); });
  for (const State& s : states) {
    host.At(s.at, [&host, &arrow, s] {
      SCOPED_TRACE("at " + std::to_string(s.at));
      CEventManager* manager = GetEventManager();
      EXPECT_EQ(manager->PointerX, s.x);
      EXPECT_EQ(manager->PointerY, s.y);
      EXPECT_EQ(manager->LeftHeld != 0, s.left);
      const int32_t cx = s.at < 300 ? 512 : s.x, cy = s.at < 300 ? 384 : s.y;
      EXPECT_EQ(host.page().cursor->GetX(), cx);
      EXPECT_EQ(host.page().cursor->GetY(), cy);
      ASSERT_GT(arrow.width, 0);
      EXPECT_EQ(PixelsUnlikeTheCursor(arrow, cx, cy, kBackdropColour), 0u) << "the arrow at the pointer";
    });
  }
  host.At(950, [] {
    ExpectPixels("the cursor's old places show the page again", {
                                                                    {"the centre", 517, 389, kBackdropColour},
                                                                    {"the click's place", 605, 405, kBackdropColour},
                                                                });
  });
  EXPECT_EQ(host.RunThroughDel().kind, hosted::BootEnd::Handoff);
  EXPECT_EQ(host.ScriptProblem(), "");
  std::vector<std::string> presses;
  for (const std::string& line : host.log()) {
    if (line.rfind("Left", 0) == 0 || line.rfind("Right", 0) == 0 || line.rfind("key", 0) == 0)
      presses.push_back(line.substr(0, line.find(" @")));
  }
  // Escape, then Tab and Enter on the question it asks; showing the question ends the captures.
  EXPECT_EQ(presses,
            (std::vector<std::string>{"LeftDown 600 400", "LeftUp 600 400", "LeftUp 0 0", "key 13", "key 7", "key 9"}));
  EXPECT_TRUE(host.Stop());
}

TEST(GraphicalSession, EachSessionPutsBackTheHitTestRootAndTheTeardownGivesBackEverything) {
  gsession::Host host;
  for (int session = 0; session < 3; ++session) {
    SCOPED_TRACE("session " + std::to_string(session));
    std::string error;
    ASSERT_TRUE(host.SetScript("wait 400ms\nkey ESC\nkey TAB\nkey ENTER\n", &error)) << error;
    ASSERT_EQ(host.RunSession(), EFI_SUCCESS);
    EXPECT_EQ(host.ScriptProblem(), "");
    EXPECT_EQ(host.StackDepthInSession(), 1u);
    EXPECT_NE(host.HitRootInSession(), nullptr) << "the page layer takes the pointer";
    EXPECT_EQ(host.StackDepthAfter(), 0u) << "the session's end pops what it pushed";
    EXPECT_EQ(host.HitRootAfter(), nullptr) << "the root before the session is back";
  }
  EXPECT_TRUE(host.Stop()) << "the driver's teardown left buffers behind";
}

TEST(GraphicalSession, WithoutThePointerDeviceOrTheGraphicsOutputNoSessionIsShownAndTheBootGoesOn) {
  for (const char* without : {"pointer device", "graphics output"}) {
    SCOPED_TRACE(without);
    {
      gsession::Host host;
      if (std::string(without) == "pointer device")
        host.RemovePointerDevice();
      else
        host.RemoveGraphicsOutput();
      if (std::string(without) == "pointer device") host.Boot([] { gsession::FillScreen(0x123456); });
      EXPECT_EQ(host.RunSession(), EFI_NOT_FOUND);
      EXPECT_FALSE(host.SessionOpened());
      if (std::string(without) == "pointer device") {
        EXPECT_EQ(gsession::PixelsOtherThanOutside(0x123456, Box{0, 0, 0, 0}), 0u) << "nothing was drawn";
      }
      EXPECT_TRUE(host.log().empty());
      EXPECT_TRUE(host.Stop());
    }
    // Through DEL: the boot goes on without a setup.
    gsession::Host host;
    if (std::string(without) == "pointer device")
      host.RemovePointerDevice();
    else
      host.RemoveGraphicsOutput();
    const hosted::BootEnd end = host.RunThroughDel();
    EXPECT_FALSE(host.SessionOpened());
    EXPECT_EQ(end.kind, hosted::BootEnd::Handoff) << end.detail;
    EXPECT_EQ(KindsInOrder({"setup.enter", "setup.exit", "handoff"}), std::vector<std::string>{"handoff"});
    EXPECT_TRUE(host.Stop());
  }
}

// ---- the test page -------------------------------------------------------------------------------

// A shot's pixels as 0xRRGGBB.
struct Shot {
  unsigned width = 0, height = 0;
  std::vector<uint32_t> pixels;
  uint32_t At(int32_t x, int32_t y) const {
    uint32_t p = pixels[size_t(y) * width + size_t(x)];  // red in the low byte
    return ((p & 0xFF) << 16) | (p & 0xFF00) | ((p >> 16) & 0xFF);
  }
};

Shot ReadShot(const std::string& path) {
  Shot shot;
  EXPECT_TRUE(screencheck::ReadPng(path, &shot.width, &shot.height, &shot.pixels)) << path;
  if (shot.pixels.size() != size_t(shot.width) * shot.height) shot = Shot{};
  return shot;
}

// A bitmap of the image cache as premultiplied 0xAARRGGBB, row by row (empty for none).
struct Picture {
  int32_t width = 0, height = 0;
  std::vector<uint32_t> pixels;
};

Picture CopyBitmap(gfx::Bitmap* bitmap) {
  Picture picture;
  if (bitmap == nullptr || bitmap->drawsNothing()) return picture;
  picture.width = bitmap->width(), picture.height = bitmap->height();
  for (int32_t y = 0; y < picture.height; ++y)
    for (int32_t x = 0; x < picture.width; ++x) picture.pixels.push_back(*bitmap->getAddr32(x, y));
  return picture;
}

uint32_t Blend(uint32_t source, uint32_t below) {
  uint32_t k = 255 - (source >> 24), out = 0;
  for (int shift = 0; shift < 24; shift += 8)
    out |= (((source >> shift) & 255) + (((below >> shift) & 255) * k + 127) / 255) << shift;
  return out;
}

// Where the texts of a shot's texts.jsonl lie: text -> (x, y, w, h).
std::map<std::string, Box> ShotTexts(const std::string& path) {
  std::map<std::string, Box> texts;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    const size_t at = line.find("{\"text\": \"");
    const size_t end = line.find("\", \"x\": ");
    if (at != 0 || end == std::string::npos) continue;
    Box box{};
    if (std::sscanf(line.c_str() + end, "\", \"x\": %d, \"y\": %d, \"w\": %d, \"h\": %d", &box.x, &box.y, &box.width,
                    &box.height) != 4)
      continue;
    texts[line.substr(10, end - 10)] = box;
  }
  return texts;
}

TEST(GraphicalSession, TheTestPageShowsTheFormsSettingsInTheBoardsFontsAndClicksAndKeysMoveTheFocus) {
  using namespace gsession;
  Host host(PageKind::Test);
  // The fourth setting's row (Power On By RTC) lies at y 368 to 416: the pointer goes to it.
  std::string error;
  ASSERT_TRUE(
      host.SetScript("until text \"Power Management\" timeout 5s\n"
                     "expect text \"Restore AC Power Loss\"\n"
                     "shot start\n"
                     "mouse 400 392\n"
                     "wait 100ms\n"
                     "click\n"
                     "wait 100ms\n"
                     "shot clicked\n"
                     "key UP\n"
                     "wait 200ms\n"
                     "shot keyed\n"
                     "key ESC\n",
                     &error))
      << error;
  Picture logo, arrow, hand;
  bool boldTitle = false, defaultRows = false;
  std::vector<Box> rows;
  host.At(50, [&] {
    logo = CopyBitmap(LoadBitmapByFvFile(&gPostLogoFileGuid, 1, 0));
    arrow = CopyBitmap(LoadBitmapByFvFile(&gUiResourcesFileGuid, 1, kCursorArrowImage));
    hand = CopyBitmap(LoadBitmapByFvFile(&gUiResourcesFileGuid, 1, kCursorHandImage));
    auto* title = static_cast<CTextLabel*>(host.page().title->GetSink());
    boldTitle = FontTableCount > 1 && title->ChooseTypeface() == FontTable[1].Typeface && FontTable[1].Typeface &&
                memcmp(&FontTable[1].FileGuid, &gUiBoldFontFileGuid, sizeof(EFI_GUID)) == 0;
    sim::TestPage* page = host.page().testPage;
    defaultRows = !page->rows.empty();
    for (const sim::TestPage::Row& row : page->rows) {
      // A one-of's value is its drop-down's text.
      CTextLabel* value = row.choice != nullptr ? row.choice->GetTextObject() : row.value->GetTextObject();
      defaultRows = defaultRows && row.prompt->GetTextObject()->ChooseTypeface() == FontTable[0].Typeface &&
                    value->ChooseTypeface() == FontTable[0].Typeface;
      CControl* c = row.pack->GetControl();
      rows.push_back({c->GetAbsoluteX(), c->GetAbsoluteY(), c->GetWidth(), c->GetHeight()});
    }
  });
  EXPECT_EQ(host.RunThroughDel().kind, hosted::BootEnd::Handoff);
  EXPECT_EQ(host.ScriptProblem(), "");
  EXPECT_TRUE(boldTitle) << "the title draws with the board's bold interface font";
  EXPECT_TRUE(defaultRows) << "prompts and values draw with the board's first interface font";
  ASSERT_GT(logo.width, 0) << "the POST logo decodes from the firmware volume";
  // The form's settings as the forms model has them (the wake-up date and time are suppressed
  // while Power On By RTC is off).
  const char* prompts[] = {"ErP Ready", "Restore AC Power Loss", "Power On By PCI-E", "Power On By RTC"};
  const char* values[] = {"Disabled", "Off", "Disabled", "Disabled"};
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[3].y, 368);
  EXPECT_EQ(rows[3].height, sim::kTestPageRowH);

  struct Moment {
    const char* shot;
    int focused;  // the row whose bar shows the focus
    int hovered;  // the row whose bar shows the pointer (-1: none)
    int32_t pointerX, pointerY;
    const Picture* cursor;  // the arrow, or the hand over a row the user can choose
  } moments[] = {
      {"start", 0, -1, 512, 384, &arrow},
      {"clicked", 3, -1, 400, 392, &hand},
      // The focus left the row under the pointer: its bar goes dark although hovered.
      {"keyed", 2, -1, 400, 392, &hand},
  };
  for (const Moment& m : moments) {
    SCOPED_TRACE(m.shot);
    Shot shot = ReadShot(host.stateDir() + "/" + m.shot + ".png");
    ASSERT_EQ(shot.width, 1024u);
    // Every prompt and value where its row is, as the texts dump says and the pixels show.
    std::map<std::string, Box> texts = ShotTexts(host.stateDir() + "/" + m.shot + ".texts.jsonl");
    EXPECT_EQ(texts.count("Power Management"), 1u);
    for (size_t i = 0; i < 4; ++i) {
      SCOPED_TRACE(prompts[i]);
      const Box& row = rows[i];
      ASSERT_EQ(texts.count(prompts[i]), 1u);
      const Box prompt = texts[prompts[i]];
      EXPECT_EQ(prompt.x, row.x + sim::kTestPagePromptX);
      EXPECT_GE(prompt.y, row.y);
      EXPECT_LE(prompt.y + prompt.height, row.y + row.height);
      // The value's text in its column on the same line (the dump keeps the last run of a text).
      bool valueFound = false;
      std::ifstream in(host.stateDir() + "/" + m.shot + ".texts.jsonl");
      for (std::string line; std::getline(in, line);) {
        int x = 0, y = 0;
        const std::string head = std::string("{\"text\": \"") + values[i] + "\", \"x\": ";
        if (line.rfind(head, 0) == 0 && std::sscanf(line.c_str() + head.size(), "%d, \"y\": %d", &x, &y) == 2)
          valueFound = valueFound || (x == row.x + sim::kTestPageValueX && y == prompt.y);
      }
      EXPECT_TRUE(valueFound) << values[i];
      // The bar: lit in the focus colour on the focused row, the hover colour under the pointer,
      // the backdrop elsewhere; the focused prompt's glyphs in the focused text colour.
      const uint32_t bar = shot.At(row.x + 4, row.y + 5);
      const uint32_t expect = int(i) == m.focused   ? Rgb(sim::kTestPageFocusBar)
                              : int(i) == m.hovered ? Rgb(sim::kTestPageHoverBar)
                                                    : Rgb(sim::kTestPageBackdrop);
      EXPECT_EQ(bar, expect) << "the bar";
      EXPECT_EQ(shot.At(row.x + 4, row.y + 1), Rgb(sim::kTestPageBackdrop)) << "3 pixels inside the row";
      uint64_t focusedGlyphs = 0, plainGlyphs = 0;
      for (int32_t y = prompt.y; y < prompt.y + prompt.height; ++y)
        for (int32_t x = prompt.x; x < prompt.x + prompt.width; ++x) {
          focusedGlyphs += shot.At(x, y) == Rgb(sim::kTestPageFocusedText);
          plainGlyphs += shot.At(x, y) == Rgb(sim::kTestPageText);
        }
      if (int(i) == m.focused) {
        EXPECT_GT(focusedGlyphs, 40u);
        EXPECT_EQ(plainGlyphs, 0u);
      } else {
        EXPECT_GT(plainGlyphs, 40u);
        EXPECT_EQ(focusedGlyphs, 0u);
      }
    }
    // The title's glyphs in its place, the logo pixel for pixel.
    uint64_t title = 0;
    for (int32_t y = sim::kTestPageTitleY; y < sim::kTestPageTitleY + sim::kTestPageTitleH; ++y)
      for (int32_t x = sim::kTestPageTitleX; x < sim::kTestPageTitleX + sim::kTestPageTitleW; ++x)
        title += shot.At(x, y) == Rgb(sim::kTestPageText);
    EXPECT_GT(title, 300u) << "the title's glyphs";
    uint64_t wrong = 0;
    for (int32_t y = 0; y < logo.height; ++y)
      for (int32_t x = 0; x < logo.width; ++x)
        wrong += shot.At(sim::kTestPageLogoX + x, sim::kTestPageLogoY + y) !=
                 (logo.pixels[size_t(y) * logo.width + x] & 0xFFFFFF);
    EXPECT_EQ(wrong, 0u) << "logo pixels unlike the decoded image";
    // The cursor at the pointer: the cache's arrow or hand over what lies below it (the backdrop or
    // a row's bar), where the image is wholly opaque or wholly clear and no text lies below.
    auto below = [&](int32_t x, int32_t y) {
      for (size_t i = 0; i < rows.size(); ++i) {
        const Box& r = rows[i];
        if (x < r.x || x >= r.x + r.width || y < r.y + 3 || y >= r.y + r.height - 3) continue;
        if (int(i) == m.focused) return Rgb(sim::kTestPageFocusBar);
        if (int(i) == m.hovered) return Rgb(sim::kTestPageHoverBar);
      }
      return Rgb(sim::kTestPageBackdrop);
    };
    uint64_t unlike = 0;
    for (int32_t y = 0; y < kCursorSize; ++y)
      for (int32_t x = 0; x < kCursorSize; ++x) {
        uint32_t source = 0;
        const Picture& image = *m.cursor;
        if (x < image.width && y < image.height) source = image.pixels[size_t(y) * image.width + x];
        if ((source >> 24) != 0 && (source >> 24) != 255) continue;
        bool onText = false;
        for (const auto& [text, box] : texts)
          onText = onText || (m.pointerX + x >= box.x && m.pointerX + x < box.x + box.width &&
                              m.pointerY + y >= box.y && m.pointerY + y < box.y + box.height);
        if ((source >> 24) == 0 && onText) continue;
        unlike += shot.At(m.pointerX + x, m.pointerY + y) != Blend(source, below(m.pointerX + x, m.pointerY + y));
      }
    EXPECT_EQ(unlike, 0u) << "cursor pixels unlike its image over the page";
  }
  // The focus as the rows told the page: the click, its activation, the key, then Escape.
  EXPECT_EQ(host.testLog(),
            (std::vector<std::string>{"focus in ErP Ready", "focus out ErP Ready", "focus in Power On By RTC",
                                      "activate Power On By RTC", "focus out Power On By RTC",
                                      "focus in Power On By PCI-E", "leave"}));
  EXPECT_TRUE(host.Stop()) << "the page's widgets and the forms model gave back every buffer";
}

TEST(GraphicalSession, TheTestPageShownTornDownAndShownAgainInOneProcessStartsClean) {
  using namespace gsession;
  // Two boots in one process: the driver's entry, the page with a tick and a slide running, its
  // long list scrolled and its row reordered, the teardown, and the same again. Each round sees the
  // same, and each teardown gives back every buffer (ASan and the pool report) and resets the
  // widget library's state.
  std::vector<std::string> first;
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    Host host(PageKind::Test);
    std::string error;
    // The long list (a click, the wheel, Page down) and the reorderable row (R1 dragged to R5's
    // place) until about 1.55 s, then the rows.
    ASSERT_TRUE(
        host.SetScript("mouse 250 450\nclick\nwheel down\nwheel down\nkey PGDN\nwait 200ms\n"
                       "drag 134 728 406 728\nwait 200ms\nwait 300ms\nkey DOWN\nwait 200ms\nkey ESC\n",
                       &error))
        << error;
    bool sliding = false;
    host.At(100, [&] {
      // A tick every 100 ms.
      LayoutAttributeRow rows[] = {{1, kAttrPageTickPeriod, {1}}, {1, 0, {}}};
      LayoutAttribute* list = nullptr;
      BuildLayoutAttributeList(&list, rows);
      host.page().testPage->page->ApplyAttributes(list);
      FreeLayoutAttributeList(&list);
    });
    // A slide still running when the page goes (a slide of the whole screen repaints it every
    // frame: it starts just before the end).
    host.At(2030, [&] {
      host.page().testPage->page->RestartPageSlideIn();
      sliding = PageAnimationIdle == 0;
    });
    ASSERT_EQ(host.RunSession(), EFI_SUCCESS);
    EXPECT_EQ(host.ScriptProblem(), "");
    EXPECT_TRUE(sliding);
    EXPECT_EQ(PageAnimationIdle, 1) << "the page that died sliding leaves the others idle";
    host.Boot([] { PageAnimationIdle = 0; });  // as an open drop-down would leave it
    EXPECT_TRUE(host.Stop()) << "the teardown left buffers behind";
    EXPECT_EQ(PageAnimationIdle, 1) << "the teardown resets it";
    if (round == 0) first = host.testLog();
    EXPECT_EQ(host.testLog(), first);
  }
  EXPECT_EQ(first,
            (std::vector<std::string>{"focus in ErP Ready", "focus out ErP Ready", "focus in Item 1", "activate Item 1",
                                      "focus out Item 1", "focus in Item 2", "focus out Item 2", "focus in Item 3",
                                      "focus out Item 3", "focus in Item 9", "order 2 3 4 5 1 6 7 8 9 10 11 12",
                                      "focus out Item 9", "focus in Item 10", "leave"}));
}

TEST(GraphicalSession, TheTestPagesEditorsUsedTornDownAndUsedAgainInOneProcessStartClean) {
  using namespace gsession;
  // Two boots in one process: a choice in a drop-down, a number, a password left half typed, the
  // toggle flipped twice and a drop-down open when the page goes; the teardown gives back every
  // buffer and resets the popup result, the step direction and the seams the page filled.
  std::vector<std::string> first;
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    Host host(PageKind::Test);
    std::string error;
    ASSERT_TRUE(
        host.SetScript("mouse 640 278\nclick\nwait 200ms\nmouse 600 345\nclick\nwait 200ms\n"
                       "mouse 430 150\nclick\nkey BACKSPACE\ntype \"7\"\nkey ENTER\nwait 200ms\n"
                       "mouse 625 150\nclick\ntype \"pw\"\nwait 100ms\nmouse 755 150\nclick\nwait 200ms\n"
                       "key ENTER\nwait 200ms\nmouse 640 222\nclick\n",
                       &error))
        << error;
    // The session ends while the last drop-down is open (an Escape would close the drop-down).
    bool open = false;
    host.At(2600, [&] {
      for (const auto& row : host.page().testPage->rows) open = open || (row.choice != nullptr && row.choice->IsOpen());
      host.EndSession();
    });
    ASSERT_EQ(host.RunSession(), EFI_SUCCESS);
    EXPECT_EQ(host.ScriptProblem(), "");
    EXPECT_TRUE(open) << "a drop-down was open near the end";
    host.Boot([] {
      gEditStepDirection = 3;
      gPopupSelection = {1, 1, 5};
    });
    EXPECT_TRUE(host.Stop()) << "the teardown left buffers behind";
    EXPECT_EQ(gEditStepDirection, 0);
    EXPECT_EQ(gPopupSelection.DialogOpen, 0);
    EXPECT_EQ(gPopupSelection.Result, 0);
    EXPECT_EQ(gWidgetSetupSeams.GetElementSubKind(reinterpret_cast<UiElementNode*>(sim::kTestPagePasswordId)), 0u);
    if (round == 0) first = host.testLog();
    EXPECT_EQ(host.testLog(), first);
  }
  auto has = [&](const std::string& line) { return std::find(first.begin(), first.end(), line) != first.end(); };
  EXPECT_TRUE(has("choose Restore AC Power Loss On"));
  EXPECT_TRUE(has("number 47"));
  EXPECT_TRUE(has("toggle on"));
  EXPECT_TRUE(has("toggle off"));
}

TEST(GraphicalSession, TheTestPagesDialsShownTornDownAndShownAgainInOneProcessStartClean) {
  using namespace gsession;
  // Two boots in one process: the driver's entry, the dials with the clock ticking, the graph
  // sampling, a point dragged and one moved by keys, the teardown (which takes the clock's and the
  // page's timer entries with the widgets), and the same again. Each round sees the same.
  std::vector<std::string> first;
  std::vector<std::string> firstPoints;
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    Host host(PageKind::Test);
    std::string error;
    ASSERT_TRUE(
        host.SetScript("key d\nwait 300ms\ndrag 354 509 380 470\nwait 200ms\nkey DOWN\nkey UP\n"
                       "wait 2500ms\nkey d\nwait 200ms\nkey ESC\n",
                       &error))
        << error;
    UINT32 clockEntry = kNoTimerCallback;
    bool clockActive = false;
    UINT64 samples = 0;
    std::string points;
    host.At(3500, [&] {
      sim::TestPageDials& dials = host.page().testPage->dials;
      clockEntry = dials.clock->TimerEntry;
      clockActive =
          clockEntry != kNoTimerCallback && GetTimerScheduler()->Callbacks[clockEntry & ~kTimerCallbackIdBit].Active;
      samples = dials.samples;
      points = dials.PointsText();
    });
    ASSERT_EQ(host.RunSession(), EFI_SUCCESS);
    EXPECT_EQ(host.ScriptProblem(), "");
    EXPECT_TRUE(clockActive) << "the clock ticks while it is shown";
    EXPECT_GE(samples, 3u);
    EXPECT_TRUE(host.Stop()) << "the teardown left buffers behind";
    if (round == 0) first = host.testLog(), firstPoints = {points};
    EXPECT_EQ(host.testLog(), first);
    EXPECT_EQ(std::vector<std::string>{points}, firstPoints);
  }
  EXPECT_EQ(first, (std::vector<std::string>{"focus in ErP Ready", "focus out ErP Ready", "dials", "settings",
                                             "focus in ErP Ready", "leave"}));
  // Point 2 dragged; Down goes from the clock to point 1, and Up raises point 1 by 5 pixels.
  EXPECT_EQ(firstPoints[0], "Fan points: 106,607 255,553 380,470 453,435 601,386");
}

}  // namespace
