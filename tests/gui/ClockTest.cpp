// The graphical runtime's clock, timer scheduler and deferred calls, under the platform's clocks:
// the TSC rate measured over Stall, milliseconds from any counter reading, per-control ticks and
// periodic callbacks as the main loop runs them, and the flush of deferred calls.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "EngineServices.h"
#include "Hal.h"
#include "gui/runtime/Clock.h"
#include "gui/runtime/EventManager.h"
#include "gui/tree/Control.h"
#include "gui/tree/EventSink.h"
#include "platform/core/Services.h"
#include "tests/support/DriverBoot.h"

namespace {

class GuiClock : public driverboot::DriverTest {};

class RealClock : public driverboot::DriverTest {
  hosted::PlatformOptions PlatformOptions() const override {
    hosted::PlatformOptions options;
    options.realClock = true;
    return options;
  }
};

TEST_F(GuiClock, TheRateAgreesWithStallEvenAfterTheCounterWasPolledIdle) {
  // A loop that only watched the counter first: the virtual clock has backed off its steps.
  UINT64 last = 0;
  for (int i = 0; i < 100; ++i) last = AsmReadTsc();
  EXPECT_GT(last, 0u);
  EXPECT_EQ(GetTscTicksPerSecond(), hosted::clock::kTscHz);
  EXPECT_EQ(GetTscTicksPerSecond(), hosted::clock::kTscHz) << "measured once, then kept";
}

TEST_F(RealClock, TheRateAgreesWithStall) {
  UINT64 rate = GetTscTicksPerSecond();
  // The stall never ends early; a loaded machine may let it end late, never by a second.
  EXPECT_GE(rate, hosted::clock::kTscHz);
  EXPECT_LT(rate, 20 * hosted::clock::kTscHz);
}

TEST_F(GuiClock, MillisecondsFollowTheVirtualClock) {
  UINT64 start = CurrentMilliseconds();
  hosted::clock::Advance(2500 * 10'000ULL);
  UINT64 later = CurrentMilliseconds();
  EXPECT_GE(later - start, 2500u);
  EXPECT_LE(later - start, 2501u);
  EXPECT_EQ(MillisecondsFromTsc(0), 0u);
  EXPECT_EQ(MillisecondsFromTsc(hosted::clock::kTscHz * 3 / 2), 1500u);
}

TEST(ClockRule, MillisecondsAreExactForAnyReadingAndRate) {
  struct Case {
    UINT64 rate, tsc, expected;
  };
  const Case cases[] = {
      {3'000'000'000ull, 0, 0},
      {3'000'000'000ull, 4'500'000'000ull, 1500},
      {3'000'000'000ull, 2'999'999ull, 0},
      {3'000'000'000ull, 3'000'000ull, 1},
      {1, 5, 5000},
      {0, 5, 5000},  // a rate of 0 counts as 1
      {2'000'000'000ull, ~0ull, static_cast<UINT64>(static_cast<unsigned __int128>(~0ull) * 1000 / 2'000'000'000ull)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.rate) + " " + std::to_string(c.tsc));
    EXPECT_EQ(MillisecondsAtRate(c.tsc, c.rate), c.expected);
  }
  // Against 128-bit arithmetic: never above the exact value and never a millisecond below it.
  const UINT64 rates[] = {1'000'000, 2'000'000'000ull, 3'000'000'000ull, 0xFFFFFFFFFFull, 0x7FFFFFFFFFFFFFFFull};
  const UINT64 readings[] = {1, 999, 0xFFFFFFFFull, 1ull << 40, 0x123456789ABCDEFull, ~0ull / 3, ~0ull - 1, ~0ull};
  for (UINT64 rate : rates) {
    for (UINT64 t : readings) {
      SCOPED_TRACE(std::to_string(rate) + " " + std::to_string(t));
      unsigned __int128 exact = static_cast<unsigned __int128>(t) * 1000 / rate;
      if (exact > ~0ull) continue;
      UINT64 got = MillisecondsAtRate(t, rate);
      EXPECT_LE(got, static_cast<UINT64>(exact));
      EXPECT_GE(got + 1, static_cast<UINT64>(exact));
    }
  }
}

// ---- the scheduler -------------------------------------------------------------------------------

struct CountingCallback : CTimerCallback {
  std::vector<UINT64> at;
  void OnTick() override { at.push_back(hosted::clock::Now()); }
};

class TickSink : public CEventSink {
 public:
  std::vector<UINT32>* arguments;
  explicit TickSink(std::vector<UINT32>* out) : arguments(out) {}
  void OnTimerTick(UINT32 Argument) override { arguments->push_back(Argument); }
};

// Runs main-loop passes until the virtual clock has moved Ms milliseconds on.
void RunFor(UINT64 Ms) {
  CEventManager* manager = GetEventManager();
  UINT64 end = CurrentMilliseconds() + Ms;
  while (CurrentMilliseconds() < end) {
    RunMessageLoopPass(manager);
    CpuPause();
  }
}

TEST_F(GuiClock, ACallbackFiresEveryReloadTicksFirstAfterOneFullPeriod) {
  CTimerScheduler* scheduler = GetTimerScheduler();
  ASSERT_NE(scheduler, nullptr);
  CountingCallback every10, every3;
  for (int k = 0; k < 4; ++k) scheduler->OnTimer();  // added at tick 4
  EXPECT_EQ(AddTimerCallback(scheduler, &every10, 10), kTimerCallbackIdBit | 0);
  EXPECT_EQ(AddTimerCallback(scheduler, &every3, 3), kTimerCallbackIdBit | 1);
  std::vector<int> fired10, fired3;
  for (int tick = 5; tick <= 40; ++tick) {
    size_t before10 = every10.at.size(), before3 = every3.at.size();
    scheduler->OnTimer();
    if (every10.at.size() != before10) fired10.push_back(tick);
    if (every3.at.size() != before3) fired3.push_back(tick);
  }
  EXPECT_EQ(fired10, (std::vector<int>{14, 24, 34}));
  EXPECT_EQ(fired3, (std::vector<int>{7, 10, 13, 16, 19, 22, 25, 28, 31, 34, 37, 40}));
}

TEST_F(GuiClock, TheMainLoopTicksTheSchedulerEveryHundredMillisecondsCatchingUp) {
  // However far the virtual clock moved between two passes, the scheduler gets one tick per 100 ms.
  CTimerScheduler* scheduler = GetTimerScheduler();
  CountingCallback everyTick;
  AddTimerCallback(scheduler, &everyTick, 1);
  CEventManager* manager = GetEventManager();
  IntervalTimerSlot& slot = manager->IntervalTimers[scheduler->IntervalSlot];
  const INT64 phase = slot.LastRunMs;
  RunFor(5000);
  RunIntervalTimers(manager);
  const INT64 now = static_cast<INT64>(CurrentMilliseconds());
  EXPECT_EQ((slot.LastRunMs - phase) % 100, 0) << "the timer keeps its phase";
  EXPECT_GE(now - phase, 5000);
  EXPECT_EQ(static_cast<INT64>(everyTick.at.size()), (slot.LastRunMs - phase) / 100);
  EXPECT_EQ(manager->IntervalTimers[scheduler->IntervalSlot].Target, scheduler);
}

TEST_F(GuiClock, ASixtyFifthCallbackGetsNoEntryAndAFreedEntryIsReused) {
  CTimerScheduler* scheduler = GetTimerScheduler();
  CountingCallback callback;
  UINT32 ids[kCallbackTickEntries];
  for (UINT32 i = 0; i < kCallbackTickEntries; ++i) ids[i] = AddTimerCallback(scheduler, &callback, 1);
  EXPECT_EQ(ids[63], kTimerCallbackIdBit | 63);
  EXPECT_EQ(AddTimerCallback(scheduler, &callback, 1), kNoTimerCallback);
  RemoveTimerCallback(scheduler, ids[7]);
  EXPECT_EQ(AddTimerCallback(scheduler, &callback, 1), kTimerCallbackIdBit | 7);
}

TEST_F(GuiClock, TheShownControlGetsItsTickOnceASecondAndADeadControlNone) {
  CTimerScheduler* scheduler = GetTimerScheduler();
  std::vector<UINT32> ticks;
  CControl* page = new CControl(nullptr);
  page->SetSink(new TickSink(&ticks));
  scheduler->ControlTicks[0] = {1, page, 10, 10, 7};
  for (int k = 0; k < 25; ++k) scheduler->OnTimer();
  EXPECT_EQ(ticks, (std::vector<UINT32>{7, 7}));
  page->Release();  // its death clears the entry's control; the entry keeps its place
  EXPECT_EQ(scheduler->ControlTicks[0].Control, nullptr);
  EXPECT_EQ(scheduler->ControlTicks[0].Active, 1);
  for (int k = 0; k < 25; ++k) scheduler->OnTimer();
  EXPECT_EQ(ticks.size(), 2u);
}

// ---- deferred calls ------------------------------------------------------------------------------

struct Recorder {
  std::vector<int> runs;
};

class RecordingCall : public CDeferredCall {
 public:
  RecordingCall(Recorder* recorder, int id) : recorder(recorder), id(id) {}
  void Invoke() override {
    recorder->runs.push_back(id);
    if (markOnRun) markOnRun->MarkPending();
    if (releaseOnRun) {
      CDeferredCall* victim = releaseOnRun;
      releaseOnRun = nullptr;
      victim->Release();
    }
  }
  Recorder* recorder;
  int id;
  CDeferredCall* markOnRun = nullptr;
  CDeferredCall* releaseOnRun = nullptr;
};

TEST_F(GuiClock, DeferredCallsRunOncePerMarkAndMarksMadeInAFlushRunInIt) {
  Recorder recorder;
  auto* a = new RecordingCall(&recorder, 1);
  auto* b = new RecordingCall(&recorder, 2);
  auto* c = new RecordingCall(&recorder, 3);
  CDeferredCallList* list = GetDeferredCallList();
  ASSERT_EQ(list->Head, c) << "the newest call heads the list";

  a->MarkPending();
  a->MarkPending();
  FlushDeferredCalls(list);
  EXPECT_EQ(recorder.runs, (std::vector<int>{1}));

  // c runs first (head); b, marked by a during the walk and lying before it, runs in a second walk.
  recorder.runs.clear();
  a->markOnRun = b;
  c->MarkPending();
  a->MarkPending();
  FlushDeferredCalls(list);
  EXPECT_EQ(recorder.runs, (std::vector<int>{3, 1, 2}));
  EXPECT_FALSE(list->ListPending);

  FlushDeferredCalls(list);
  EXPECT_EQ(recorder.runs.size(), 3u) << "a clean list runs nothing";
  a->Release();
  b->Release();
  c->Release();
  EXPECT_EQ(list->Head, nullptr);
}

TEST_F(GuiClock, AReleaseToZeroInsideAFlushFreesTheCallAfterIt) {
  // Each case releases a call from inside an Invoke: the call itself, the next one in the walk, or
  // one already walked. ASan reports a walk that touches the freed call.
  struct Case {
    const char* name;
    int releaser;  // index of the call whose Invoke releases
    int victim;
  };
  const Case cases[] = {{"itself", 1, 1}, {"the next one", 1, 0}, {"one walked", 0, 2}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Recorder recorder;
    RecordingCall* calls[3];
    for (int i = 0; i < 3; ++i) calls[i] = new RecordingCall(&recorder, i);  // walk order: 2, 1, 0
    for (RecordingCall* call : calls) call->MarkPending();
    calls[k.releaser]->releaseOnRun = calls[k.victim];
    FlushDeferredCalls(GetDeferredCallList());
    std::vector<int> expected = {2, 1, 0};
    if (k.victim == 0 && k.releaser == 1) expected = {2, 1};  // released before its turn
    EXPECT_EQ(recorder.runs, expected);
    for (int i = 0; i < 3; ++i) {
      if (i != k.victim) calls[i]->Release();
    }
    EXPECT_EQ(GetDeferredCallList()->Head, nullptr);
  }
}

TEST_F(GuiClock, ACallHeldTwiceStaysLinkedUntilTheSecondRelease) {
  Recorder recorder;
  auto* call = new RecordingCall(&recorder, 1);
  call->AddRef();
  call->Release();
  EXPECT_EQ(GetDeferredCallList()->Head, call);
  EXPECT_EQ(call->ReferenceCount(), 1u);
  call->Release();
  EXPECT_EQ(GetDeferredCallList()->Head, nullptr);
}

}  // namespace
