// A graphical session on the simulator's machine under the virtual clock, over the session host's
// fake pages: the frame buffer shows the page's controls composed, a change to one control copies
// only its rectangle, timers and deferred calls run at the same virtual times on every run, the
// scripted pointer moves the pointer state and the cursor, and the session ends through the root
// stack with the driver's teardown giving back every buffer. The test page shows text in the
// board's font, the POST logo from the firmware volume and the cursor sink's arrow in the
// simulator's screenshots, and clicks and keys move its focus.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <cstring>

#include "BoardProtocols.h"
#include "SetupGuids.h"
#include "gfx/Bitmap.h"
#include "gui/media/FontTable.h"
#include "gui/runtime/EventManager.h"
#include "gui/runtime/RuntimeSeams.h"
#include "gui/tree/Control.h"
#include "gui/widget/CursorSink.h"
#include "gui/widget/TextLabel.h"
#include "gui/widget/WidgetBase.h"
#include "tests/support/GraphicalSessionHost.h"
#include "tests/support/ScreenCheck.h"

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

TEST(GraphicalSession, ThePageIsComposedAndAChangeCopiesOnlyItsRectangle) {
  gsession::Host host;
  std::string error;
  ASSERT_TRUE(host.SetScript("wait 2600ms\nkey ESC\n", &error)) << error;
  using namespace gsession;
  const Box slider = kSlider;
  host.At(200, [&] {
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
                     {"the cursor's edge at the screen's centre", 512, 384, kCursorEdge},
                     {"the cursor's inside", 517, 389, kCursorColour},
                     {"just past the cursor", 512 + kCursor.width, 384, kBackdropColour},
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
  int panelDraws = 0, badgeDraws = 0, cursorDraws = 0;
  host.At(2200, [&] {
    FillScreen(kForeign);
    panelDraws = host.Draws("panel"), badgeDraws = host.Draws("badge"), cursorDraws = host.Draws("cursor");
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
    EXPECT_EQ(host.Draws("cursor"), cursorDraws);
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
  ASSERT_EQ(host.RunSession(), EFI_SUCCESS);
  EXPECT_EQ(host.ScriptProblem(), "");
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
    ASSERT_TRUE(host.SetScript("wait 2500ms\nkey ESC\n", &error)) << error;
    ASSERT_EQ(host.RunSession(), EFI_SUCCESS);
    EXPECT_EQ(host.ScriptProblem(), "");
    run = TimedLines(host.log());
    EXPECT_TRUE(host.Stop());
  }
  EXPECT_EQ(runs[0], runs[1]);
  // The slider's timer callback every 300 ms (three ticks of the 100-ms scheduler), each move's
  // deferred call in the same pass; the page's control tick every second.
  const std::vector<std::string> expected = {
      "slide 300 x=1100",     "deferred 300 x=1100", "slide 600 x=1100",    "deferred 600 x=1100",
      "slide 900 x=1100",     "deferred 900 x=1100", "tick 1000",           "slide 1200 x=1100",
      "deferred 1200 x=1100", "slide 1500 x=200",    "deferred 1500 x=200", "slide 1800 x=300",
      "deferred 1800 x=300",  "tick 2000",
  };
  EXPECT_EQ(runs[0], expected);
}

TEST(GraphicalSession, TheScriptedPointerMovesThePointerStateAndTheCursor) {
  gsession::Host host;
  std::string error;
  // Pointer moves and a click (pressed for 50 ms), then Escape.
  ASSERT_TRUE(
      host.SetScript("wait 300ms\nmouse 600 400\nwait 200ms\nclick\nwait 200ms\nmouse 300 650\n"
                     "wait 200ms\nkey ESC\n",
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
  for (const State& s : states) {
    host.At(s.at, [&host, s] {
      SCOPED_TRACE("at " + std::to_string(s.at));
      CEventManager* manager = GetEventManager();
      EXPECT_EQ(manager->PointerX, s.x);
      EXPECT_EQ(manager->PointerY, s.y);
      EXPECT_EQ(manager->LeftHeld != 0, s.left);
      const int32_t cx = s.at < 300 ? 512 : s.x, cy = s.at < 300 ? 384 : s.y;
      EXPECT_EQ(host.page().cursor->GetX(), cx);
      EXPECT_EQ(host.page().cursor->GetY(), cy);
      ExpectPixels("the cursor", {
                                     {"edge", cx, cy, kCursorEdge},
                                     {"inside", cx + 5, cy + 5, kCursorColour},
                                 });
    });
  }
  host.At(950, [] {
    ExpectPixels("the cursor's old places show the page again", {
                                                                    {"the centre", 517, 389, kBackdropColour},
                                                                    {"the click's place", 605, 405, kBackdropColour},
                                                                });
  });
  ASSERT_EQ(host.RunSession(), EFI_SUCCESS);
  EXPECT_EQ(host.ScriptProblem(), "");
  std::vector<std::string> presses;
  for (const std::string& line : host.log()) {
    if (line.rfind("Left", 0) == 0 || line.rfind("Right", 0) == 0 || line.rfind("key", 0) == 0)
      presses.push_back(line.substr(0, line.find(" @")));
  }
  EXPECT_EQ(presses, (std::vector<std::string>{"LeftDown 600 400", "LeftUp 600 400", "key 13"}));
  EXPECT_TRUE(host.Stop());
}

TEST(GraphicalSession, EachSessionPutsBackTheHitTestRootAndTheTeardownGivesBackEverything) {
  gsession::Host host;
  for (int session = 0; session < 3; ++session) {
    SCOPED_TRACE("session " + std::to_string(session));
    std::string error;
    ASSERT_TRUE(host.SetScript("wait 400ms\nkey ESC\n", &error)) << error;
    ASSERT_EQ(host.RunSession(), EFI_SUCCESS);
    EXPECT_EQ(host.ScriptProblem(), "");
    EXPECT_EQ(host.StackDepthInSession(), 1u);
    EXPECT_NE(host.HitRootInSession(), nullptr) << "the page layer takes the pointer";
    EXPECT_EQ(host.StackDepthAfter(), 0u) << "the session's end pops what it pushed";
    EXPECT_EQ(host.HitRootAfter(), nullptr) << "the root before the session is back";
  }
  EXPECT_TRUE(host.Stop()) << "the driver's teardown left buffers behind";
}

TEST(GraphicalSession, WithoutThePointerDeviceNoSessionIsShown) {
  gsession::Host host;
  host.RemovePointerDevice();
  host.Boot([] { gsession::FillScreen(0x123456); });
  EXPECT_EQ(host.RunSession(), EFI_NOT_FOUND);
  EXPECT_EQ(gsession::PixelsOtherThanOutside(0x123456, Box{0, 0, 0, 0}), 0u) << "nothing was drawn";
  EXPECT_TRUE(host.log().empty());
  EXPECT_TRUE(host.Stop());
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

TEST(GraphicalSession, TheTestPageShowsTextTheLogoAndTheCursorAndClicksAndKeysMoveTheFocus) {
  using namespace gsession;
  Host host;
  host.UsePage(PageKind::Test);
  std::string error;
  ASSERT_TRUE(
      host.SetScript("until text \"Firmware setup test page\" timeout 5s\n"
                     "expect text \"Three\"\n"
                     "shot start\n"
                     "mouse 250 470\n"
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
  Picture logo, arrow;
  bool boardFont = false;
  host.At(50, [&] {
    logo = CopyBitmap(LoadBitmapByFvFile(&gPostLogoFileGuid, 1, 0));
    arrow = CopyBitmap(LoadBitmapByFvFile(&gUiResourcesFileGuid, 1, kCursorArrowImage));
    auto* title = static_cast<CTextLabel*>(host.page().title->GetSink());
    boardFont = FontTableCount > 0 && title->ChooseTypeface() == FontTable[0].Typeface && FontTable[0].Typeface &&
                memcmp(&FontTable[0].FileGuid, &gUiDefaultFontFileGuid, sizeof(EFI_GUID)) == 0;
  });
  ASSERT_EQ(host.RunSession(), EFI_SUCCESS);
  EXPECT_EQ(host.ScriptProblem(), "");
  EXPECT_TRUE(boardFont) << "the title draws with the board's first interface font";
  ASSERT_GT(logo.width, 0) << "the POST logo decodes from the firmware volume";

  struct Moment {
    const char* shot;
    uint32_t focused;  // the button whose frame shows the focus
    int32_t pointerX, pointerY;
  } moments[] = {
      {"start", 0, 512, 384},
      {"clicked", 2, 250, 470},
      {"keyed", 1, 250, 470},
  };
  for (const Moment& m : moments) {
    SCOPED_TRACE(m.shot);
    Shot shot = ReadShot(host.stateDir() + "/" + m.shot + ".png");
    ASSERT_EQ(shot.width, 1024u);
    // The title: text-coloured glyph pixels within its rectangle, the backdrop around them.
    uint64_t text = 0, other = 0;
    for (int32_t y = kTitle.y; y < kTitle.y + kTitle.height; ++y)
      for (int32_t x = kTitle.x; x < kTitle.x + kTitle.width; ++x) {
        uint32_t p = shot.At(x, y);
        text += p == Rgb(kTextColour);
        other += p != Rgb(kTextColour) && p != Rgb(kBackdropColour);
      }
    EXPECT_GT(text, 300u) << "the title's glyphs";
    EXPECT_GT(other, 0u) << "anti-aliased glyph edges";
    // The logo, pixel for pixel as the image cache decoded it (opaque).
    uint64_t wrong = 0;
    for (int32_t y = 0; y < logo.height; ++y)
      for (int32_t x = 0; x < logo.width; ++x)
        wrong += shot.At(kLogoX + x, kLogoY + y) != (logo.pixels[size_t(y) * logo.width + x] & 0xFFFFFF);
    EXPECT_EQ(wrong, 0u) << "logo pixels unlike the decoded image";
    // The focus: one button's frame in the focus colour, the others' in white; the fills alike.
    for (uint32_t i = 0; i < kButtonCount; ++i) {
      const Box& b = kButtons[i];
      EXPECT_EQ(shot.At(b.x + 1, b.y + 1), Rgb(i == m.focused ? kFocusFrameColour : kPanelFrameColour)) << i;
      EXPECT_EQ(shot.At(b.x + b.width - 12, b.y + b.height / 2), Rgb(kPanelFill)) << i;
    }
    // The cursor at the pointer: the cache's arrow composed over what lies below (the backdrop or a
    // button's fill), where the arrow is wholly opaque or wholly clear.
    // Without an arrow (a kit that cannot decode the resource) the cursor shows nothing.
    const uint32_t below = Rgb(m.pointerX == 512 ? kBackdropColour : kPanelFill);
    uint64_t unlike = 0;
    for (int32_t y = 0; y < kCursorSize; ++y)
      for (int32_t x = 0; x < kCursorSize; ++x) {
        uint32_t source = 0;
        if (x < arrow.width && y < arrow.height) source = arrow.pixels[size_t(y) * arrow.width + x];
        if ((source >> 24) != 0 && (source >> 24) != 255) continue;
        unlike += shot.At(m.pointerX + x, m.pointerY + y) != Blend(source, below);
      }
    EXPECT_EQ(unlike, 0u) << "cursor pixels unlike the arrow over the page";
  }
  std::vector<std::string> focus;
  for (const std::string& line : host.log())
    if (line.rfind("focus", 0) == 0) focus.push_back(line.substr(0, line.find(" @")));
  EXPECT_EQ(focus, (std::vector<std::string>{"focus in one", "focus out one", "focus in three", "focus out three",
                                             "focus in two"}));
  EXPECT_TRUE(host.Stop());
}

}  // namespace
