// Drag, resize and fling driven by the board's pointer device through the event manager's loop on
// the virtual clock: a stand-in for the widget root takes the left press and release (the input
// dispatcher's slot 0) and begins and ends the gesture, which then follows the pointer from a
// mouse-listener slot of its own. The fling's velocity comes from the recorded pointer samples.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "BoardPointer.h"
#include "EngineServices.h"
#include "board/PointerDevice.h"
#include "gui/runtime/Animation.h"
#include "gui/runtime/EventManager.h"
#include "gui/runtime/Gestures.h"
#include "gui/tree/Control.h"
#include "platform/core/Services.h"
#include "tests/support/DriverBoot.h"
#include "uefi/Guids.h"

namespace {

namespace pointer = board::pointer;
constexpr uint64_t kMs = 10'000;  // clock ticks

// Slot 0, as the input dispatcher: the left press and release go to the gesture's begin and end.
class PressRouter : public CMouseListener {
 public:
  void LeftDown(INT32, INT32, UINT32) override {
    if (down) down();
  }
  void LeftUp(INT32, INT32, UINT32) override {
    if (up) up();
  }
  std::function<void()> down, up;
};

struct Point {
  INT32 x, y;
};

class Gestures : public driverboot::DriverTest {
 protected:
  void SetUp() override {
    driverboot::DriverTest::SetUp();
    events = GetEventManager();
    pointer::Install();
    VOID* device = nullptr;
    ASSERT_FALSE(EFI_ERROR(PlatformServices.BootServices->LocateProtocol(
        const_cast<EFI_GUID*>(&gBoardPointerProtocolGuid), nullptr, &device)));
    events->PointerSource = new CPointerSource(static_cast<BOARD_POINTER_PROTOCOL*>(device));
    ASSERT_EQ(AddMouseListener(events, &router), 0u);
    GetTscTicksPerSecond();
    // Parent at (20, 30) on the screen, target at (50, 60) inside it.
    parent = new CControl(nullptr);
    parent->SetX(20);
    parent->SetY(30);
    parent->SetWidth(800);
    parent->SetHeight(600);
    target = new CControl(nullptr);
    parent->AppendChild(target);
    target->SetX(50);
    target->SetY(60);
    target->SetWidth(200);
    target->SetHeight(100);
  }
  void TearDown() override {
    if (target) target->Release();
    if (parent) parent->Release();
    driverboot::DriverTest::TearDown();
  }
  // One pass of the main loop Ms milliseconds after the last, with the device's changes at its
  // start. Nothing on this test screen paints, so the loop's polls would back off the clock in long
  // steps: a deadline 1 ms on keeps each pass within its millisecond.
  void PassAfter(uint64_t ms, const std::function<void(uint64_t)>& changes = {}) {
    next += ms * kMs;
    hosted::clock::AdvanceTo(next);
    hosted::events::SetExternalDeadline(next + kMs);
    if (changes) changes(next);
    RunMessageLoopPass(events);
  }
  // Press at the first point, a move to each further point every StepMs, release where it ended.
  void Stroke(const std::vector<Point>& path, uint64_t stepMs = 10) {
    next = (hosted::clock::Now() / kMs + 2) * kMs;
    PassAfter(0, [&](uint64_t t) {
      pointer::Move(path[0].x, path[0].y, t);
      pointer::Press(pointer::Button::Left, t);
    });
    for (size_t i = 1; i < path.size(); ++i)
      PassAfter(stepMs, [&](uint64_t t) { pointer::Move(path[i].x, path[i].y, t); });
    PassAfter(stepMs, [](uint64_t t) { pointer::Release(t); });
  }
  // The loop until the fling's animation ends (or a bound), sampling the target's position.
  std::vector<std::pair<uint64_t, Point>> Glide(CAnimation& fling) {
    std::vector<std::pair<uint64_t, Point>> samples;
    for (int pass = 0; pass < 2000 && fling.Fling.Timer.Running; ++pass) {
      PassAfter(10);
      samples.push_back({hosted::clock::Now(), {target->GetX(), target->GetY()}});
    }
    return samples;
  }
  CEventManager* events = nullptr;
  PressRouter router;
  CControl* parent = nullptr;
  CControl* target = nullptr;
  uint64_t next = 0;
};

// A straight stroke from (x, y): Count moves of (dx, dy) each.
std::vector<Point> Line(INT32 x, INT32 y, INT32 dx, INT32 dy, int count) {
  std::vector<Point> path = {{x, y}};
  for (int i = 1; i <= count; ++i) path.push_back({x + dx * i, y + dy * i});
  return path;
}

TEST_F(Gestures, ADragMovesTheTargetWithThePointerOnItsAxesWithinItsLimits) {
  struct Case {
    const char* name;
    UINT32 mode;
    INT32 minX, minY, maxX, maxY;
    BOOLEAN scrollBar;
    Point end;  // the target's x and y in its parent
  };
  const INT32 none = kNoGestureLimit;
  // Pressed at (100, 100) on the target at (70, 90) on the screen, moved to (150, 130).
  const Case cases[] = {
      {"both axes", kGestureBoth, none, none, none, none, 0, {100, 90}},
      {"x only", kGestureX, none, none, none, none, 0, {100, 60}},
      {"y only", kGestureY, none, none, none, none, 0, {50, 90}},
      {"a maximum x and a minimum y", kGestureBoth, none, 95, 80, none, 0, {80, 95}},
      {"a minimum x above the pointer's place", kGestureBoth, 120, none, none, none, 0, {120, 90}},
      {"a minimum above the maximum: the maximum is applied last", kGestureX, 130, none, 110, none, 0, {110, 60}},
      // 100 px tall content dragged by its thumb 30 px down: 30 x 100 / 456 = 6 px up (integer).
      {"scroll-bar mode: the thumb moves the content the other way", kGestureY, none, none, none, none, 1, {50, 54}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    target->SetX(50);
    target->SetY(60);
    CPointerCapture drag;
    drag.Target = target;
    drag.Mode = c.mode;
    drag.MinX = c.minX, drag.MinY = c.minY, drag.MaxX = c.maxX, drag.MaxY = c.maxY;
    drag.ScrollBarMode = c.scrollBar;
    std::vector<UINT32> slotDuringDrag;
    router.down = [&] { drag.BeginCapture(); };
    router.up = [&] {
      slotDuringDrag.push_back(drag.MouseSlot);
      drag.EndCapture();
    };
    Stroke({{100, 100}, {150, 130}});
    EXPECT_EQ(target->GetX(), c.end.x);
    EXPECT_EQ(target->GetY(), c.end.y);
    EXPECT_EQ(slotDuringDrag, (std::vector<UINT32>{1}));
    EXPECT_EQ(events->MouseListeners[1], nullptr) << "the release gives the slot back";
    EXPECT_EQ(drag.Capturing, 0);
    // Moves after the release leave the target alone.
    PassAfter(10, [](uint64_t t) { pointer::Move(400, 400, t); });
    EXPECT_EQ(target->GetX(), c.end.x);
  }
}

TEST_F(Gestures, AResizeFollowsThePointerOnItsAxesWithinItsLimits) {
  struct Case {
    const char* name;
    UINT32 mode;
    INT32 minW, minH, maxW, maxH;
    Point size;
  };
  const INT32 none = kNoGestureLimit;
  // 200 x 100, pressed at (300, 300), moved to (340, 280).
  const Case cases[] = {
      {"both", kGestureBoth, none, none, none, none, {240, 80}},
      {"width only", kGestureX, none, none, none, none, {240, 100}},
      {"height only", kGestureY, none, none, none, none, {200, 80}},
      {"a minimum height", kGestureBoth, none, 90, none, none, {240, 90}},
      {"a maximum width", kGestureBoth, none, none, 220, none, {220, 80}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    target->SetWidth(200);
    target->SetHeight(100);
    CResizeCapture resize;
    resize.Target = target;
    resize.Mode = c.mode;
    resize.MinWidth = c.minW, resize.MinHeight = c.minH, resize.MaxWidth = c.maxW, resize.MaxHeight = c.maxH;
    router.down = [&] { resize.BeginResize(); };
    router.up = [&] { resize.EndResize(); };
    Stroke({{300, 300}, {320, 290}, {340, 280}});
    EXPECT_EQ(target->GetWidth(), c.size.x);
    EXPECT_EQ(target->GetHeight(), c.size.y);
    EXPECT_EQ(resize.Active, 0);
    EXPECT_EQ(events->MouseListeners[1], nullptr);
  }
}

// The fling's arithmetic from recorded strokes: 10 ms between moves, so n px a move is 100 n px/s.
TEST_F(Gestures, AReleaseFlingsFromTheLastFiveSamplesAndComesToRestWhereTheDecelerationStopsIt) {
  struct Case {
    const char* name;
    UINT32 mode;
    Point start;  // the target before the stroke
    INT32 dx, dy;
    int moves;
    INT32 snapX, snapY;
    UINT32 duration;  // ms; 0: no fling
    Point rest;
  };
  const Case cases[] = {
      // 28 px / 10 ms = 2800 px/s: 2 s to rest, 2800 x 2 - 1400 x 4 / 2 = 2800 px on.
      {"a flick along y at 2800 px/s", kGestureY, {50, 0}, 0, 28, 6, 0, 0, 2000, {50, 168 + 2800}},
      // 300 px/s: at rest after 0.21 s (32 px on), but the glide lasts 500 ms.
      {"a slow release along x", kGestureX, {0, 60}, 3, 0, 6, 0, 0, 500, {18 + 32, 60}},
      // 1400 px/s: 1 s, 700 px on; from 249 - 700 - 84 the stroke ends at -451 and the rest at 249.
      {"snapped down: 249 to 200", kGestureY, {50, -535}, 0, 14, 6, 0, 100, 1000, {50, 200}},
      {"snapped up: 250 to 300", kGestureY, {50, -534}, 0, 14, 6, 0, 100, 1000, {50, 300}},
      {"snapped with a negative velocity: -249 to -200", kGestureY, {50, 535}, 0, -14, 6, 0, 100, 1000, {50, -200}},
      {"snapped with a negative velocity: -251 to -300", kGestureY, {50, 533}, 0, -14, 6, 0, 100, 1000, {50, -300}},
      {"both axes: the longer axis sets the time", kGestureBoth, {0, 0}, 14, 28, 6, 0, 0, 2000, {84 + 700, 168 + 2800}},
      {"four moves are too few samples", kGestureY, {50, 0}, 0, 28, 4, 0, 0, 0, {50, 112}},
      {"a release within 10 px of the press", kGestureY, {50, 0}, 0, 2, 5, 0, 0, 0, {50, 10}},
      {"mode x with only y movement", kGestureX, {0, 0}, 0, 28, 6, 0, 0, 0, {0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    target->SetX(c.start.x);
    target->SetY(c.start.y);
    CAnimation fling(c.mode);
    fling.Capture.Target = fling.FlingTarget = target;
    fling.SnapStepX = c.snapX;
    fling.SnapStepY = c.snapY;
    router.down = [&] { fling.BeginDrag(); };
    router.up = [&] { fling.EndDrag(); };
    // Pressed on the target's top left corner on the screen.
    const Point press = {target->GetAbsoluteX(), target->GetAbsoluteY()};
    Stroke(Line(press.x < 0 ? 0 : press.x, press.y < 0 ? 0 : press.y, c.dx, c.dy, c.moves));
    if (c.duration == 0) {
      EXPECT_EQ(fling.Fling.Timer.Running, 0);
      EXPECT_EQ(fling.Fling.Timer.Slot, kNoAnimationSlot) << "no fling was started";
      EXPECT_EQ(target->GetX(), c.rest.x);
      EXPECT_EQ(target->GetY(), c.rest.y);
      continue;
    }
    EXPECT_EQ(fling.Fling.Timer.Duration, c.duration);
    const uint64_t released = hosted::clock::Now();
    const auto glide = Glide(fling);
    ASSERT_EQ(fling.Fling.Timer.Running, 0);
    EXPECT_EQ(target->GetX(), c.rest.x);
    EXPECT_EQ(target->GetY(), c.rest.y);
    // The glide ends in the pass at its duration after the release.
    ASSERT_FALSE(glide.empty());
    EXPECT_GE(glide.back().first - released + 10 * kMs, c.duration * kMs);
    EXPECT_LE(glide.back().first - released, (c.duration + 20) * kMs);
  }
}

TEST_F(Gestures, AFlingGlidesAtTheDecelerationOf1400PixelsPerSecondSquared) {
  CAnimation fling(kGestureY);
  fling.Capture.Target = fling.FlingTarget = target;
  router.down = [&] { fling.BeginDrag(); };
  router.up = [&] { fling.EndDrag(); };
  target->SetY(0);
  Stroke(Line(100, 100, 0, 28, 6));
  const INT32 start = target->GetY();
  const uint64_t released = hosted::clock::Now();
  const auto glide = Glide(fling);
  // Distance after t seconds: 2800 t - 700 t^2 (the fling's clock starts at the release).
  for (const auto& [tick, at] : glide) {
    const double t = static_cast<double>(tick - released) / (1000.0 * kMs);
    if (t > 2.0) break;
    const double expected = 2800 * t - 700 * t * t;
    EXPECT_NEAR(at.y - start, expected, 4.0 + 2800 * 0.002) << "at " << t << " s";
  }
  // Slowing all the way: no 10-ms step is longer than the one before it (but for rounding).
  for (size_t i = 2; i < glide.size(); ++i) {
    const INT32 step = glide[i].second.y - glide[i - 1].second.y,
                before = glide[i - 1].second.y - glide[i - 2].second.y;
    EXPECT_LE(step, before + 1) << "at pass " << i;
  }
}

TEST_F(Gestures, APressStopsARunningFlingWhereItIs) {
  CAnimation fling(kGestureY);
  fling.Capture.Target = fling.FlingTarget = target;
  router.down = [&] { fling.BeginDrag(); };
  router.up = [&] { fling.EndDrag(); };
  target->SetY(0);
  Stroke(Line(100, 100, 0, 28, 6));
  ASSERT_EQ(fling.Fling.Timer.Running, 1);
  for (int i = 0; i < 20; ++i) PassAfter(10);
  const INT32 caught = target->GetY();
  EXPECT_GT(caught, 168);
  PassAfter(10, [](uint64_t t) { pointer::Press(pointer::Button::Left, t); });
  EXPECT_EQ(fling.Fling.Timer.Running, 0);
  const INT32 held = target->GetY();
  for (int i = 0; i < 20; ++i) PassAfter(10);
  EXPECT_EQ(target->GetY(), held) << "held under the pointer";
  PassAfter(10, [](uint64_t t) { pointer::Release(t); });
}

TEST_F(Gestures, FlingLimitsHoldTheGlide) {
  CAnimation fling(kGestureY);
  fling.Capture.Target = fling.FlingTarget = target;
  fling.MaxY = 1000;
  router.down = [&] { fling.BeginDrag(); };
  router.up = [&] { fling.EndDrag(); };
  target->SetY(0);
  Stroke(Line(100, 100, 0, 28, 6));
  INT32 highest = 0;
  for (const auto& [tick, at] : Glide(fling)) highest = std::max(highest, at.y);
  EXPECT_EQ(highest, 1000);
  EXPECT_EQ(target->GetY(), 1000);
}

// ---- controls and gestures that die while they run ---------------------------------------------

TEST_F(Gestures, AControlDestroyedMidFlingIsForgottenAndTheLoopGoesOn) {
  CAnimation fling(kGestureY);
  fling.Capture.Target = fling.FlingTarget = target;
  router.down = [&] { fling.BeginDrag(); };
  router.up = [&] { fling.EndDrag(); };
  Stroke(Line(100, 100, 0, 28, 6));
  ASSERT_EQ(fling.Fling.Timer.Running, 1);
  for (int i = 0; i < 5; ++i) PassAfter(10);
  parent->RemoveChild(target);
  target->Release();
  target = nullptr;
  EXPECT_EQ(fling.FlingTarget, nullptr);
  EXPECT_EQ(fling.Capture.Target, nullptr);
  EXPECT_EQ(fling.Fling.Timer.Running, 0);
  for (int i = 0; i < 50; ++i) PassAfter(10);
  EXPECT_EQ(events->AnimatePending, 0);
}

TEST_F(Gestures, AControlDestroyedMidDragEndsTheDragAndItsSlot) {
  struct Case {
    const char* name;
    bool resize;
  };
  for (const Case& c : {Case{"drag", false}, Case{"resize", true}}) {
    SCOPED_TRACE(c.name);
    if (!target) {
      target = new CControl(nullptr);
      parent->AppendChild(target);
      target->SetWidth(200);
      target->SetHeight(100);
    }
    CPointerCapture drag;
    CResizeCapture resize;
    drag.Target = resize.Target = target;
    router.down = [&] { c.resize ? resize.BeginResize() : drag.BeginCapture(); };
    router.up = [&] { c.resize ? resize.EndResize() : drag.EndCapture(); };
    next = (hosted::clock::Now() / kMs + 2) * kMs;
    PassAfter(0, [](uint64_t t) {
      pointer::Move(100, 100, t);
      pointer::Press(pointer::Button::Left, t);
    });
    ASSERT_NE(events->MouseListeners[1], nullptr);
    PassAfter(10, [](uint64_t t) { pointer::Move(120, 120, t); });
    parent->RemoveChild(target);
    target->Release();
    target = nullptr;
    EXPECT_EQ(events->MouseListeners[1], nullptr) << "the gesture left its slot with its target";
    PassAfter(10, [](uint64_t t) { pointer::Move(140, 140, t); });
    PassAfter(10, [](uint64_t t) { pointer::Release(t); });
    EXPECT_EQ(drag.VelocityX, 0.0);
  }
}

TEST_F(Gestures, AGestureDestroyedMidDragLeavesNoListenerBehind) {
  auto* fling = new CAnimation(kGestureBoth);
  fling->Capture.Target = fling->FlingTarget = target;
  router.down = [&] { fling->BeginDrag(); };
  next = (hosted::clock::Now() / kMs + 2) * kMs;
  PassAfter(0, [](uint64_t t) {
    pointer::Move(100, 100, t);
    pointer::Press(pointer::Button::Left, t);
  });
  ASSERT_EQ(events->MouseListeners[1], &fling->Capture);
  delete fling;
  router.down = nullptr;
  EXPECT_EQ(events->MouseListeners[1], nullptr);
  PassAfter(10, [](uint64_t t) { pointer::Move(120, 120, t); });
  PassAfter(10, [](uint64_t t) { pointer::Release(t); });
}

TEST_F(Gestures, ADriverTeardownMidGlideAndMidResizeLeavesTheGesturesHoldingNothing) {
  auto* fling = new CAnimation(kGestureY);
  fling->Capture.Target = fling->FlingTarget = target;
  CResizeCapture resize;
  resize.Target = target;
  router.down = [&] { fling->BeginDrag(); };
  router.up = [&] { fling->EndDrag(); };
  Stroke(Line(100, 100, 0, 28, 6));
  ASSERT_EQ(fling->Fling.Timer.Running, 1);
  router.down = [&] { resize.BeginResize(); };
  router.up = nullptr;
  PassAfter(10, [](uint64_t t) { pointer::Press(pointer::Button::Left, t); });
  ASSERT_EQ(resize.MouseSlot, 1u);
  driverboot::Teardown();
  EXPECT_EQ(resize.MouseSlot, kNoMouseSlot);
  EXPECT_EQ(resize.Target, nullptr);
  EXPECT_EQ(fling->FlingTarget, nullptr);
  EXPECT_EQ(fling->Fling.Timer.Slot, kNoAnimationSlot);
  // After the teardown: its destructor reaches for nothing that was freed. The controls stay in
  // the boot's pool, which the platform frees with the boot.
  fling->~CAnimation();
  target = parent = nullptr;
}

TEST_F(Gestures, ACaptureWhoseSlotWasCancelledDoesNotEmptyTheSlotOfTheNextCapture) {
  CPointerCapture first, second;
  first.Target = second.Target = target;
  router.down = [&] { first.BeginCapture(); };
  next = (hosted::clock::Now() / kMs + 2) * kMs;
  PassAfter(0, [](uint64_t t) {
    pointer::Move(100, 100, t);
    pointer::Press(pointer::Button::Left, t);
  });
  ASSERT_EQ(first.MouseSlot, 1u);
  CancelMouseCaptures(events);  // a dialog opens: slot 1 is emptied behind the capture's back
  router.down = [&] { second.BeginCapture(); };
  PassAfter(10, [](uint64_t t) { pointer::Release(t); });
  PassAfter(10, [](uint64_t t) { pointer::Press(pointer::Button::Left, t); });
  ASSERT_EQ(events->MouseListeners[1], &second);
  first.EndCapture();  // the first gesture's late release
  EXPECT_EQ(events->MouseListeners[1], &second);
  second.EndCapture();
  EXPECT_EQ(events->MouseListeners[1], nullptr);
}

TEST_F(Gestures, ACopyOfADragRecordHoldsNoSlotOfItsOwn) {
  CPointerCapture drag;
  drag.Target = target;
  drag.MinX = 5;
  router.down = [&] { drag.BeginCapture(); };
  next = (hosted::clock::Now() / kMs + 2) * kMs;
  PassAfter(0, [](uint64_t t) {
    pointer::Move(100, 100, t);
    pointer::Press(pointer::Button::Left, t);
  });
  for (int i = 1; i <= 3; ++i) PassAfter(10, [i](uint64_t t) { pointer::Move(100 + 10 * i, 100, t); });
  {
    CPointerCapture copy;
    copy = drag;
    EXPECT_EQ(copy.Target, target);
    EXPECT_EQ(copy.MinX, 5);
    EXPECT_EQ(copy.SampleCount, 3u);
    EXPECT_EQ(copy.VelocitySamplesX[2], drag.VelocitySamplesX[2]);
    copy.EndCapture();
  }
  EXPECT_EQ(events->MouseListeners[1], &drag) << "neither the copy's release nor its end took the drag's slot";
  drag.EndCapture();
}

}  // namespace
