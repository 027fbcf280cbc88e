// Animations on the virtual clock: a timer's progress from the milliseconds that passed since its
// start, the three easings as the owner sees them, the end (1, or 0 when reversed), repeat and
// ping-pong as two flags, slots kept across restarts, pause and resume, markers, the animate phase
// asked for only while something runs, and animations or their owners that die while they run.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "EngineServices.h"
#include "gui/runtime/Animation.h"
#include "gui/runtime/EventManager.h"
#include "gui/tree/Control.h"
#include "platform/core/Services.h"
#include "tests/support/DriverBoot.h"

namespace {

// At 10,000 ticks to the millisecond, one tick of the clock is 100 ns.
constexpr uint64_t kMs = 10'000;  // clock ticks

// Tests pick their own moments: NewOrigin sets a zero point, the timer is started there, and
// TickAt then names times from that point. Tests that run the real message loop use neither.
class Animations : public driverboot::DriverTest {
 protected:
  void SetUp() override {
    driverboot::DriverTest::SetUp();
    events = GetEventManager();
    manager = GetAnimationManager();
    ASSERT_NE(manager, nullptr);
    GetTscTicksPerSecond();  // the calibration's stall lies before every origin
  }
  // A tenth of a millisecond past the next whole one, so that the few microseconds the calls
  // themselves take never carry a reading into the next millisecond.
  void NewOrigin() {
    // Dividing drops the part of the millisecond already gone, and adding 2 keeps the origin ahead
    // of the clock: from 123,456 ticks it becomes 14 x 10,000 + 1,000 = 141,000.
    origin = (hosted::clock::Now() / kMs + 2) * kMs + kMs / 10;
    hosted::clock::AdvanceTo(origin);
  }
  // The clock at Ms after the origin, then the animate phase: one tick of every animation.
  void TickAt(uint64_t ms) {
    // The time counts from the origin and not from the last tick, so calls after one NewOrigin
    // must go upwards: TickAt(1000) then TickAt(1250) lie 250 ms apart.
    hosted::clock::AdvanceTo(origin + ms * kMs);
    events->AnimatePending = 0;  // as the loop clears it before it runs the phase
    // Notifies the phase directly instead of running a loop pass, so exactly one tick falls at the
    // chosen time.
    NotifyFrameListeners(events, kFramePhaseAnimate);
  }
  CEventManager* events = nullptr;
  CAnimationManager* manager = nullptr;
  uint64_t origin = 0;
};

// What an owner of a timed animation hears.
class OwnerLog : public CAnimationOwner {
 public:
  void OnAnimationStart(UINT32 Id) override { calls.push_back("start " + std::to_string(Id)); }
  void OnAnimationEnd(UINT32 Id) override { calls.push_back("end " + std::to_string(Id)); }
  // The value is kept apart from the call list, so the order of calls compares as text and the
  // values compare as doubles.
  void OnAnimationStep(UINT32, double Value) override {
    calls.push_back("step");
    values.push_back(Value);
  }
  std::vector<std::string> calls;
  std::vector<double> values;
};

// What a timer's listener hears.
class ListenerLog : public CAnimationListener {
 public:
  void OnStart(AnimationTimer*) override { calls.push_back("start"); }
  void OnFinish(AnimationTimer*) override { calls.push_back("finish"); }
  void OnRestart(AnimationTimer*) override { calls.push_back("restart"); }
  void OnProgress(AnimationTimer* Timer) override {
    // Six decimals are cut to four characters, not rounded: 0.999 reads "0.99", so "1.00" appears
    // only once the run has really reached its end.
    calls.push_back("progress " + std::to_string(Timer->Progress).substr(0, 4));
  }
  void OnMarker(AnimationTimer*, UINT32 Index) override { calls.push_back("marker " + std::to_string(Index)); }
  // Empties the log as it reads it, so each check sees just the calls since the previous one, and
  // an empty string means silence.
  std::string Take() {
    std::string out;
    for (const std::string& c : calls) out += (out.empty() ? "" : ", ") + c;
    calls.clear();
    return out;
  }
  std::vector<std::string> calls;
};

TEST_F(Animations, ProgressFollowsTheElapsedTimeThroughTheEasingAndEndsAtOneOrZeroWhenReversed) {
  struct Case {
    const char* name;
    AnimationEasing easing;
    UINT32 reverse;
    uint64_t at;  // ms after the start
    double value;
    bool ends;
  };
  // Reversal comes before the easing: a quarter into a reversed ease-in cubic, the progress is
  // 0.75 and the value 0.75 cubed, about 0.42, and not 1 minus the eased quarter. Ease-out
  // quadratic half way gives 1 - 0.5 x 0.5 = 0.75. The late tick shows the value held at 1 rather
  // than running past it.
  const Case cases[] = {
      {"linear, a quarter in", EaseLinear, 0, 250, 0.25, false},
      {"linear reversed, a quarter in", EaseLinear, 1, 250, 0.75, false},
      {"ease-out quadratic, half way", EaseOutQuadratic, 0, 500, 0.75, false},
      {"ease-in cubic, half way", EaseInCubic, 0, 500, 0.125, false},
      {"ease-in cubic reversed, a quarter in", EaseInCubic, 1, 250, 0.75 * 0.75 * 0.75, false},
      {"at its duration", EaseLinear, 0, 1000, 1.0, true},
      {"reversed, at its duration", EaseLinear, 1, 1000, 0.0, true},
      {"ticked late, long after its end", EaseOutQuadratic, 0, 1700, 1.0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OwnerLog owner;
    // Declared after its owner, so it is destroyed first and leaves the table while the owner it
    // reports to still exists.
    CTimedAnimation animation(&owner, 7, 1000, c.easing);
    animation.Timer.Reverse = c.reverse;
    NewOrigin();
    StartAnimation(&animation);
    EXPECT_EQ(owner.calls, (std::vector<std::string>{"start 7"}));
    TickAt(c.at);
    // One tick gives one step however much time has passed, also at 1700 ms of a 1000 ms run.
    ASSERT_EQ(owner.values.size(), 1u);
    EXPECT_DOUBLE_EQ(owner.values[0], c.value);
    std::vector<std::string> expected = {"start 7", "step"};
    if (c.ends) expected.push_back("end 7");
    EXPECT_EQ(owner.calls, expected);
    EXPECT_EQ(animation.Timer.Running, c.ends ? 0 : 1);
    EXPECT_EQ(events->AnimatePending, c.ends ? 0 : 1) << "the animate phase is asked for again only while it runs";
    EXPECT_EQ(manager->Active, c.ends ? 0 : 1);
    // An ended animation keeps its slot and reports nothing more.
    TickAt(c.at + 500);
    // A run that had not ended takes one more step here, and for the cases at 500 ms this second
    // tick is also their last.
    EXPECT_EQ(owner.values.size(), c.ends ? 1u : 2u);
    EXPECT_GE(animation.Timer.Slot, 0);
  }
}

TEST_F(Animations, RepeatAndPingPongAreTwoFlagsAtTheEndOfARun) {
  struct Case {
    const char* name;
    BOOLEAN repeat, pingPong;
    UINT32 reverse;
    const char* atEnd;    // the tick at 1000 ms
    const char* nextRun;  // the tick 250 ms later
  };
  // Only a ping-pong reports a restart; a plain repeat goes on after its finish without one. The
  // new run counts from the tick that ended the old one, so 1250 ms is 250 ms in: 0.25 forwards,
  // or 0.75 when the flip has turned it backwards.
  const Case cases[] = {
      {"neither: it stops", 0, 0, 0, "progress 1.00, finish", ""},
      {"repeat: the same way again", 1, 0, 0, "progress 1.00, finish", "progress 0.25"},
      {"ping-pong: back the other way", 0, 1, 0, "progress 1.00, finish, restart", "progress 0.75"},
      {"ping-pong reversed: forward again", 0, 1, 1, "progress 0.00, finish, restart", "progress 0.25"},
      {"both: ping-pong wins", 1, 1, 0, "progress 1.00, finish, restart", "progress 0.75"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ListenerLog log;
    AnimationTimer timer;
    timer.Duration = 1000;
    timer.Repeat = c.repeat;
    timer.PingPong = c.pingPong;
    timer.Reverse = c.reverse;
    timer.Listener = &log;
    NewOrigin();
    StartAnimationTimer(&timer);
    EXPECT_EQ(log.Take(), "start");
    TickAt(1000);
    EXPECT_EQ(log.Take(), c.atEnd);
    TickAt(1250);
    EXPECT_EQ(log.Take(), c.nextRun);
    EXPECT_EQ(timer.Running, c.repeat || c.pingPong);
    // The table holds the address of this local timer, so it must be taken out before the loop
    // body ends.
    RemoveAnimationTimer(&timer);
  }
}

TEST_F(Animations, ARestartKeepsItsSlotAndAFullTableLeavesTheNewcomerUnticked) {
  // One more than the table holds, because timers[2] gives up its slot below and the rest then
  // fill the table exactly. The vector is sized once and must not grow later, since the table
  // points into it.
  std::vector<AnimationTimer> timers(kAnimationSlots + 1);
  for (UINT32 i = 0; i < 8; ++i) {
    timers[i].Duration = 1000;
    StartAnimationTimer(&timers[i]);
    EXPECT_EQ(timers[i].Slot, static_cast<INT32>(i));
  }
  RemoveAnimationTimer(&timers[2]);
  EXPECT_EQ(timers[2].Slot, kNoAnimationSlot);
  StartAnimationTimer(&timers[7]);
  EXPECT_EQ(timers[7].Slot, 7) << "slot 2 is free, but a timer in the table keeps its place";
  StartAnimationTimer(&timers[8]);
  EXPECT_EQ(timers[8].Slot, 2);
  // With timers[8] in slot 2, each of these lands one slot below its own index, and the last takes
  // the final slot.
  for (UINT32 i = 9; i < kAnimationSlots + 1; ++i) StartAnimationTimer(&timers[i]);
  EXPECT_EQ(timers[kAnimationSlots].Slot, static_cast<INT32>(kAnimationSlots - 1));
  ListenerLog log;
  AnimationTimer late;
  late.Duration = 1000;
  late.Listener = &log;
  // The start is still reported to the listener although no slot is free; only the ticks are
  // missing.
  StartAnimationTimer(&late);
  EXPECT_EQ(late.Slot, kNoAnimationSlot);
  TickAnimations(manager);
  EXPECT_EQ(log.Take(), "start") << "a timer without a slot never ticks";
  // By now timers[2] has no slot, so this also removes a timer that is already out. The late one
  // was never in the table and needs no removal.
  for (AnimationTimer& t : timers) RemoveAnimationTimer(&t);
}

TEST_F(Animations, AStoppedTimerResumesWhereItWasFirstSeenStopped) {
  ListenerLog log;
  AnimationTimer timer;
  timer.Duration = 1000;
  timer.Listener = &log;
  NewOrigin();
  StartAnimationTimer(&timer);
  log.Take();
  TickAt(300);
  EXPECT_EQ(log.Take(), "progress 0.30");
  // Clearing the flag alone takes no time stamp. The timer learns of the pause at its next tick,
  // so the 100 ms from 300 to 400 still count as run.
  timer.Running = 0;
  TickAt(400);  // first seen stopped: the pause begins here
  TickAt(900);
  EXPECT_EQ(log.Take(), "");
  EXPECT_EQ(events->AnimatePending, 0) << "nothing runs, so the animate phase rests";
  // The pause from 400 to 1000 shifts the run by 600 ms: the tick at 1000 reads 400 ms, 1599 reads
  // 999 ms, and the end falls at 1600 instead of 1000.
  timer.Running = 1;  // resumed without a new start
  TickAt(1000);
  EXPECT_EQ(log.Take(), "progress 0.40");
  TickAt(1599);
  EXPECT_EQ(log.Take(), "progress 0.99");
  TickAt(1600);
  EXPECT_EQ(log.Take(), "progress 1.00, finish");
  RemoveAnimationTimer(&timer);
}

TEST_F(Animations, AMarkerIsReportedOnceWhenTheRunReachesIt) {
  ListenerLog log;
  AnimationTimer timer;
  timer.Duration = 1000;
  // Markers are in milliseconds of the run. No tick falls on 300 itself, so the one at 350 reports
  // it, ahead of its own progress, and then clears the entry to kNoMarker so that the tick at 400
  // stays quiet.
  timer.Markers[3] = 300;
  timer.Listener = &log;
  NewOrigin();
  StartAnimationTimer(&timer);
  log.Take();
  TickAt(250);
  EXPECT_EQ(log.Take(), "progress 0.25");
  TickAt(350);
  EXPECT_EQ(log.Take(), "marker 3, progress 0.35");
  TickAt(400);
  EXPECT_EQ(log.Take(), "progress 0.40");
  EXPECT_EQ(timer.Markers[3], kNoMarker);
  RemoveAnimationTimer(&timer);
}

// An owner that slides a control to x = 100 over the animation.
class Slider : public CAnimationOwner {
 public:
  void OnAnimationStep(UINT32, double Value) override {
    // The cast cuts towards zero, so x = 100 is reached only with a value of exactly 1; 0.999
    // would still give 99.
    control->SetX(static_cast<INT32>(Value * 100));
    xs.push_back(control->GetX());
  }
  void OnAnimationEnd(UINT32) override { ++ends; }
  // Not owned: the test that creates the control also releases it.
  CControl* control = nullptr;
  std::vector<INT32> xs;
  int ends = 0;
};

TEST_F(Animations, TheMainLoopMovesAControlUntilTheAnimationEndsAndThenRestsInPhaseThree) {
  EXPECT_EQ(manager->FrameListenerIndex, 0u);
  EXPECT_EQ(events->FrameListeners[0].Phase, 3u);
  EXPECT_EQ(events->FrameListeners[0].Argument, 0u);
  Slider slider;
  slider.control = new CControl(nullptr);
  CTimedAnimation animation(&slider, 0, 300, EaseOutQuadratic);
  StartAnimation(&animation);
  EXPECT_EQ(events->AnimatePending, 1);
  const uint64_t start = hosted::clock::Now();
  // Here the loop's own passes move the virtual clock, so no origin is set. The bound on passes
  // lets the test fail instead of hanging if the animation never ends.
  for (int pass = 0; pass < 100000 && animation.Timer.Running; ++pass) RunMessageLoopPass(events);
  ASSERT_EQ(animation.Timer.Running, 0);
  EXPECT_GE(hosted::clock::Now() - start, 300 * kMs);
  EXPECT_EQ(slider.ends, 1);
  ASSERT_FALSE(slider.xs.empty());
  EXPECT_EQ(slider.xs.back(), 100);
  // Neighbouring steps may be equal, since several values can be cut to the same whole pixel, but
  // a forward run must not move the control back.
  for (size_t i = 1; i < slider.xs.size(); ++i) EXPECT_GE(slider.xs[i], slider.xs[i - 1]);
  EXPECT_EQ(events->AnimatePending, 0);
  const size_t steps = slider.xs.size();
  for (int pass = 0; pass < 50; ++pass) RunMessageLoopPass(events);
  EXPECT_EQ(slider.xs.size(), steps) << "an ended animation costs the loop nothing";
  slider.control->Release();
}

// Ends its own animation from inside a report of it.
class SelfEnding : public CAnimationOwner {
 public:
  void OnAnimationStep(UINT32, double) override {
    ++steps;
    if (deleteOnStep) Drop();
  }
  void OnAnimationEnd(UINT32) override {
    ++ends;
    Drop();
  }
  void Drop() {
    delete animation;
    // Cleared so that the test can see the deletion, and so that another Drop would delete
    // nothing.
    animation = nullptr;
  }
  CTimedAnimation* animation = nullptr;
  bool deleteOnStep = false;
  int steps = 0, ends = 0;
};

TEST_F(Animations, AnAnimationDestroyedWhileItRunsLeavesTheTable) {
  struct Case {
    const char* name;
    BOOLEAN pingPong, repeat;
    bool deleteOnStep;
    uint64_t at;
    int steps, ends;
  };
  // The first two would start a new run after their end, so they show that a deletion in the end
  // report wins over ping-pong and repeat. The third goes at 400 ms, before any end, hence one
  // step and no end.
  const Case cases[] = {
      {"its owner frees it at the end of a ping-pong run", 1, 0, false, 1000, 1, 1},
      {"its owner frees it at the end of a repeating run", 0, 1, false, 1000, 1, 1},
      {"its owner frees it in a step", 0, 0, true, 400, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SelfEnding owner;
    owner.deleteOnStep = c.deleteOnStep;
    owner.animation = new CTimedAnimation(&owner, 0, 1000, EaseLinear);
    owner.animation->Timer.PingPong = c.pingPong;
    owner.animation->Timer.Repeat = c.repeat;
    NewOrigin();
    StartAnimation(owner.animation);
    // Read before the tick, because the animation no longer exists after it.
    const INT32 slot = owner.animation->Timer.Slot;
    ASSERT_GE(slot, 0);
    TickAt(c.at);
    EXPECT_EQ(owner.animation, nullptr);
    EXPECT_EQ(manager->Slots[slot], nullptr);
    // A second tick, at which a timer left behind in the table would add to the counts checked
    // below.
    TickAt(c.at + 100);
    EXPECT_EQ(owner.steps, c.steps);
    EXPECT_EQ(owner.ends, c.ends);
    EXPECT_EQ(events->AnimatePending, 0);
  }
  // Freed from outside between two ticks.
  OwnerLog owner;
  auto* animation = new CTimedAnimation(&owner, 0, 1000, EaseLinear);
  StartAnimation(animation);
  const INT32 slot = animation->Timer.Slot;
  delete animation;
  EXPECT_EQ(manager->Slots[slot], nullptr);
  for (int pass = 0; pass < 10; ++pass) RunMessageLoopPass(events);
  // Deleting a running animation from outside is silent: the owner hears the start, but no step
  // and no end.
  EXPECT_EQ(owner.calls, (std::vector<std::string>{"start 0"}));
}

}  // namespace
