/*
 * Drives the hosted boot services for events, timers and task priority levels against a virtual
 * clock, so expectations can name exact clock readings instead of tolerances. The fixture starts
 * the platform before a test and stops it afterwards, and tests reach the services through the
 * shared table pointer. Notifications report back through a context pointer, mostly to locals of
 * the test body, so an event whose locals die early is closed first. The clock moves as a side
 * effect of calls, which is why a test reads the time straight after SetTimer and measures
 * deadlines from that reading.
 */
#include <gtest/gtest.h>

#include <string>

#include "Hal.h"
#include "platform/Platform.h"
#include "platform/console/Console.h"
#include "platform/core/Services.h"
#include "uefi/Guids.h"

namespace {

constexpr uint64_t kMs = 10'000;  // 100-ns ticks
constexpr uint64_t kSecond = 1000 * kMs;

// Fixture that gives a test its own platform run. Events a test leaves open are not closed one by
// one; stopping the platform is the end of them.
class EventsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    hosted::PlatformStart(hosted::PlatformOptions{});
    bs = hosted::BootServices();
  }
  void TearDown() override { hosted::PlatformStop(); }

  // Creates an event and records a failure without leaving the test, because a helper that returns
  // a value cannot use the ASSERT macros. If creation fails, the caller gets null unless the
  // service wrote a handle.
  EFI_EVENT Create(UINT32 type, EFI_TPL tpl, EFI_EVENT_NOTIFY notify, void* context) {
    EFI_EVENT event = nullptr;
    EXPECT_EQ(bs->CreateEvent(type, tpl, notify, context, &event), EFI_SUCCESS);
    return event;
  }

  EFI_BOOT_SERVICES* bs = nullptr;
};

// The context must point to a bool that lives as long as the event can still fire.
void EFIAPI SetFlag(EFI_EVENT, void* context) { *static_cast<bool*>(context) = true; }
// Counts runs rather than noting that one happened, so a notification delivered twice shows up.
// The context must be an int.
void EFIAPI Count(EFI_EVENT, void* context) { ++*static_cast<int*>(context); }

// ---- timers and the virtual clock --------------------------------------------------------------

TEST_F(EventsTest, TimerFiresWhileCodeSpinsOnCpuPause) {
  bool fired = false;
  EFI_EVENT timer = Create(EVT_TIMER | EVT_NOTIFY_SIGNAL, TPL_CALLBACK, SetFlag, &fired);
  ASSERT_EQ(bs->SetTimer(timer, TimerRelative, 10 * kSecond), EFI_SUCCESS);
  const uint64_t setAt = hosted::clock::Now();  // every call lets a moment pass, SetTimer too
  int pauses = 0;
  while (!fired) {
    CpuPause();
    // The limit turns a clock that stands still into a test failure instead of an endless loop.
    ASSERT_LT(++pauses, 1000) << "the busy loop should reach the deadline in a few dozen pauses";
  }
  EXPECT_EQ(hosted::clock::Now(), setAt + 10 * kSecond);  // the steps never pass the deadline
}

// A call that does work steps one quantum whether or not anything is due; the first one to
// reach a timer's deadline runs its notification, the ones before it run nothing.
TEST_F(EventsTest, WorkingCallsStepTheClockAndRunATimerWhenItIsDue) {
  int fired = 0;
  EFI_EVENT timer = Create(EVT_TIMER | EVT_NOTIFY_SIGNAL, TPL_CALLBACK, Count, &fired);
  // Five quanta let the test see both sides of the deadline: four working calls leave the timer
  // waiting, the fifth lands exactly on it.
  ASSERT_EQ(bs->SetTimer(timer, TimerRelative, 5 * hosted::clock::kQuantum), EFI_SUCCESS);
  const uint64_t setAt = hosted::clock::Now();
  const uint8_t data[24] = {1, 2, 3};
  UINT32 crc = 0;
  for (int i = 0; i < 4; ++i) {
    // The checksum itself is of no interest here; the call merely stands for a service that does
    // work. The cast is needed because the service takes a non-const pointer.
    ASSERT_EQ(bs->CalculateCrc32(const_cast<uint8_t*>(data), sizeof(data), &crc), EFI_SUCCESS);
  }
  EXPECT_EQ(hosted::clock::Now(), setAt + 4 * hosted::clock::kQuantum);
  EXPECT_EQ(fired, 0);
  // This fifth call brings the clock to setAt + 5 quanta, and the notification has run by the time
  // it returns.
  bs->CalculateCrc32(const_cast<uint8_t*>(data), sizeof(data), &crc);
  EXPECT_EQ(hosted::clock::Now(), setAt + 5 * hosted::clock::kQuantum);
  EXPECT_EQ(fired, 1);
  // While something outside the machine takes its step at every dispatch, every call dispatches.
  int steps = 0;
  // The lambda captures nothing, so it converts to a plain function pointer, and the counter
  // travels as the context.
  hosted::events::SetExternalStep([](void* context) { ++*static_cast<int*>(context); }, &steps);
  bs->CalculateCrc32(const_cast<uint8_t*>(data), sizeof(data), &crc);
  EXPECT_EQ(steps, 1);
  // The step must be removed before the test returns, since its context is a local that would be
  // gone at the next dispatch.
  hosted::events::SetExternalStep(nullptr, nullptr);
}

// Guards the opposite case to the spin test above. There, 10 s pass in under 1000 pauses, so a
// pause averages more than 10 ms; here a loop that watches the time stamp counter for 1 ms must
// not be carried off to a timer 5 s away.
TEST_F(EventsTest, TscDelayLoopDoesNotJumpToAFarTimer) {
  bool fired = false;
  EFI_EVENT timer = Create(EVT_TIMER | EVT_NOTIFY_SIGNAL, TPL_CALLBACK, SetFlag, &fired);
  ASSERT_EQ(bs->SetTimer(timer, TimerRelative, 5 * kSecond), EFI_SUCCESS);
  // Counter ticks per second divided by 1000 gives the ticks in one millisecond.
  const uint64_t tscPerMs = hosted::clock::kTscHz / 1000;
  uint64_t end = AsmReadTsc() + tscPerMs;
  while (AsmReadTsc() < end) CpuPause();
  EXPECT_FALSE(fired);
  // The bound is on the absolute clock, not on a difference, so it also relies on the clock
  // starting near zero when the platform starts.
  EXPECT_LE(hosted::clock::Now(), 2 * kMs);
}

// Runs the timer kinds through the same two stalls of 35 ms. A 10 ms period gives ticks at 10, 20
// and 30 ms, so 3, and then at 40, 50, 60 and 70 ms, so 7 in total. The seventh falls on the end
// of the second stall, so a deadline equal to that end must still be served.
TEST_F(EventsTest, TimerKinds) {
  struct Case {
    const char* name;
    EFI_TIMER_DELAY type;
    uint64_t trigger;
    bool cancelAfterFirstStall;
    int expectedAfterFirst;   // after 35 ms
    int expectedAfterSecond;  // after another 35 ms
  } cases[] = {
      {"periodic 10 ms", TimerPeriodic, 10 * kMs, false, 3, 7},
      {"relative 10 ms", TimerRelative, 10 * kMs, false, 1, 1},
      {"relative 50 ms", TimerRelative, 50 * kMs, false, 0, 1},
      {"periodic cancelled", TimerPeriodic, 10 * kMs, true, 3, 3},
      {"relative cancelled", TimerRelative, 50 * kMs, true, 0, 0},
      {"cancel never set", TimerCancel, 0, false, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int count = 0;
    EFI_EVENT timer = Create(EVT_TIMER | EVT_NOTIFY_SIGNAL, TPL_NOTIFY, Count, &count);
    ASSERT_EQ(bs->SetTimer(timer, c.type, c.trigger), EFI_SUCCESS);
    // Stall counts microseconds while timers count 100-ns ticks, so 35'000 here is 35 ms.
    bs->Stall(35'000);
    EXPECT_EQ(count, c.expectedAfterFirst);
    // Cancelling is itself a SetTimer call with a trigger of 0. The one-shot of 50 ms is cancelled
    // at 35 ms and so stays at 0 runs.
    if (c.cancelAfterFirstStall) { ASSERT_EQ(bs->SetTimer(timer, TimerCancel, 0), EFI_SUCCESS); }
    bs->Stall(35'000);
    EXPECT_EQ(count, c.expectedAfterSecond);
    // The counter belongs to this pass of the loop, so the event must be closed before the next
    // one; a periodic timer left open would write to a dead variable.
    EXPECT_EQ(bs->CloseEvent(timer), EFI_SUCCESS);
  }
}

TEST_F(EventsTest, SetTimerRefusesEventsThatAreNotTimers) {
  bool fired = false;
  // This event has a notification but lacks EVT_TIMER, and that alone makes SetTimer refuse it.
  EFI_EVENT plain = Create(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, SetFlag, &fired);
  EXPECT_EQ(bs->SetTimer(plain, TimerRelative, 1), EFI_INVALID_PARAMETER);
  EXPECT_EQ(bs->SetTimer(nullptr, TimerRelative, 1), EFI_INVALID_PARAMETER);
}

// Shows that a stall stops at the deadlines inside it instead of jumping to its end and delivering
// the ticks in one batch.
TEST_F(EventsTest, StallDispatchesTimersOnTheWay) {
  struct Tick {
    int count = 0;
    uint64_t times[16] = {};
  } ticks;
  // EFIAPI on the lambda gives it the calling convention of an EFI_EVENT_NOTIFY, which the
  // conversion to that pointer type needs.
  auto notify = [](EFI_EVENT, void* context) EFIAPI {
    auto* t = static_cast<Tick*>(context);
    // Ticks past the sixteenth are counted but not stored, so a timer that fires too often fails
    // the count check without writing past the array.
    if (t->count < 16) t->times[t->count] = hosted::clock::Now();
    ++t->count;
  };
  EFI_EVENT timer = Create(EVT_TIMER | EVT_NOTIFY_SIGNAL, TPL_CALLBACK, notify, &ticks);
  ASSERT_EQ(bs->SetTimer(timer, TimerPeriodic, 1 * kMs), EFI_SUCCESS);
  const uint64_t setAt = hosted::clock::Now();
  // 10'500 microseconds is 10.5 ms: ten periods of 1 ms fit, and the eleventh would come at 11 ms.
  bs->Stall(10'500);
  EXPECT_EQ(hosted::clock::Now(), setAt + 10'500 * 10u);  // a stall is all the time it takes
  ASSERT_EQ(ticks.count, 10);
  // Inside a notification the clock stands at that tick's own deadline: the first reads setAt + 1
  // ms and the tenth setAt + 10 ms.
  for (int i = 0; i < 10; ++i) EXPECT_EQ(ticks.times[i], setAt + (i + 1) * kMs) << i;
}

// The clock still runs at TPL_HIGH_LEVEL, but notifications wait. The 1 ms deadline passes during
// the 5 ms stall, and the single run is delivered inside RestoreTPL, before it returns.
TEST_F(EventsTest, StallAtHighTplHoldsTimersBack) {
  int count = 0;
  EFI_EVENT timer = Create(EVT_TIMER | EVT_NOTIFY_SIGNAL, TPL_NOTIFY, Count, &count);
  ASSERT_EQ(bs->SetTimer(timer, TimerRelative, 1 * kMs), EFI_SUCCESS);
  EFI_TPL old = bs->RaiseTPL(TPL_HIGH_LEVEL);
  bs->Stall(5'000);
  EXPECT_EQ(count, 0);
  bs->RestoreTPL(old);
  EXPECT_EQ(count, 1);
}

// A periodic timer with a period of 0 is due at each dispatch. If it counted as the nearest
// deadline, a wait would stay at the present moment for good, so it must fire along the way
// without being a place the clock can stop.
TEST_F(EventsTest, PeriodicZeroFiresAtEveryDispatchWithoutStoppingTheClock) {
  int everyDispatch = 0;
  EFI_EVENT zero = Create(EVT_TIMER | EVT_NOTIFY_SIGNAL, TPL_CALLBACK, Count, &everyDispatch);
  ASSERT_EQ(bs->SetTimer(zero, TimerPeriodic, 0), EFI_SUCCESS);
  // An event without a notification is enough for waiting on; its signal state is what the wait
  // looks at.
  EFI_EVENT wake = Create(EVT_TIMER, 0, nullptr, nullptr);
  ASSERT_EQ(bs->SetTimer(wake, TimerRelative, 1 * kSecond), EFI_SUCCESS);
  const uint64_t setAt = hosted::clock::Now();
  // 99 is no valid index for a one-element list, so a wait that forgets to write the index is
  // noticed.
  UINTN index = 99;
  ASSERT_EQ(bs->WaitForEvent(1, &wake, &index), EFI_SUCCESS);
  EXPECT_EQ(index, 0u);
  EXPECT_EQ(hosted::clock::Now(), setAt + 1 * kSecond);
  EXPECT_GE(everyDispatch, 2);
  int before = everyDispatch;
  CpuPause();
  CpuPause();
  // Each pause is one dispatch, hence exactly two more runs.
  EXPECT_EQ(everyDispatch, before + 2);
  // UINT64_MAX means no deadline. The one-shot has been spent, and the zero-period timer, though
  // still set, does not appear here.
  EXPECT_EQ(hosted::events::NextDeadline(), UINT64_MAX);
}

// ---- WaitForEvent and CheckEvent ---------------------------------------------------------------

TEST_F(EventsTest, WaitForEventJumpsToTheNearestDeadline) {
  EFI_EVENT slow = Create(EVT_TIMER, 0, nullptr, nullptr);
  EFI_EVENT fast = Create(EVT_TIMER, 0, nullptr, nullptr);
  ASSERT_EQ(bs->SetTimer(slow, TimerRelative, 9 * kSecond), EFI_SUCCESS);
  // The two timers are set at different moments, because SetTimer moves the clock, so each needs
  // its own starting time.
  const uint64_t slowSetAt = hosted::clock::Now();
  ASSERT_EQ(bs->SetTimer(fast, TimerRelative, 4 * kSecond), EFI_SUCCESS);
  const uint64_t fastSetAt = hosted::clock::Now();
  // The slower timer comes first in the list, so an index of 1 proves that the choice follows the
  // deadlines and not the array order.
  EFI_EVENT both[] = {slow, fast};
  UINTN index = 99;
  ASSERT_EQ(bs->WaitForEvent(2, both, &index), EFI_SUCCESS);
  EXPECT_EQ(index, 1u);
  EXPECT_EQ(hosted::clock::Now(), fastSetAt + 4 * kSecond);
  // The first wait consumed the fast timer's signal. Waiting on the same list again therefore goes
  // on to the slow timer instead of returning at once.
  ASSERT_EQ(bs->WaitForEvent(2, both, &index), EFI_SUCCESS);
  EXPECT_EQ(index, 0u);
  EXPECT_EQ(hosted::clock::Now(), slowSetAt + 9 * kSecond);
}

TEST_F(EventsTest, WaitForEventWakesAtTheExternalDeadline) {
  // A console's key event: a wait-type event whose notification looks for input that the
  // script makes available at 3 s.
  auto poll = [](EFI_EVENT event, void* context) EFIAPI {
    // Before 3 s the poll returns without signalling, so the wait has to move the clock and ask
    // again.
    uint64_t now = hosted::clock::Now();
    if (now < 3 * kSecond) return;
    *static_cast<uint64_t*>(context) = now;
    // A wait-type event is not signalled by its notification merely running; the notification has
    // to do it, and that signal ends the wait.
    hosted::BootServices()->SignalEvent(event);
  };
  uint64_t seenAt = 0;
  EFI_EVENT key = Create(EVT_NOTIFY_WAIT, TPL_NOTIFY, poll, &seenAt);
  // Through the console's keyboard, which owns the external deadline (it also holds the next key's).
  hosted::console::input::WakeAt(3 * kSecond);
  UINTN index = 99;
  ASSERT_EQ(bs->WaitForEvent(1, &key, &index), EFI_SUCCESS);
  // The exact time shows that the clock went to the external deadline and no further, although no
  // timer was set.
  EXPECT_EQ(seenAt, 3 * kSecond);
}

// With no timer set and no outside deadline, virtual time has nowhere to go and the wait would
// hang. EXPECT_DEATH runs the call in a child process and matches the message there, so this
// process survives.
TEST_F(EventsTest, WaitForEventThatNothingCanEndIsReported) {
  EFI_EVENT never = Create(EVT_TIMER, 0, nullptr, nullptr);
  UINTN index = 0;
  EXPECT_DEATH(bs->WaitForEvent(1, &never, &index), "nothing can signal");
}

TEST_F(EventsTest, WaitForEventRefusals) {
  bool fired = false;
  EFI_EVENT timer = Create(EVT_TIMER, 0, nullptr, nullptr);
  EFI_EVENT signalType = Create(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, SetFlag, &fired);
  UINTN index = 99;
  EFI_EVENT list[] = {timer, signalType};
  EXPECT_EQ(bs->WaitForEvent(2, list, &index), EFI_INVALID_PARAMETER);
  // On a refusal the index names the offending entry: the timer at 0 is acceptable, the
  // signal-type event at 1 is not.
  EXPECT_EQ(index, 1u);
  EXPECT_EQ(bs->WaitForEvent(0, list, &index), EFI_INVALID_PARAMETER);
  EXPECT_EQ(bs->WaitForEvent(1, list, nullptr), EFI_INVALID_PARAMETER);

  // Waiting is allowed at TPL_APPLICATION only. The list is cut to its valid first entry, so the
  // raised level is the sole reason for the refusal.
  EFI_TPL old = bs->RaiseTPL(TPL_CALLBACK);
  EXPECT_EQ(bs->WaitForEvent(1, list, &index), EFI_UNSUPPORTED);
  bs->RestoreTPL(old);
}

TEST_F(EventsTest, CheckEventRunsTheWaitNotifyAndClearsTheSignal) {
  struct Poll {
    int calls = 0;
  } poll;
  auto notify = [](EFI_EVENT event, void* context) EFIAPI {
    // The first two calls leave the event unsignalled, and the third signals it from inside the
    // check, which then succeeds in the same call.
    if (++static_cast<Poll*>(context)->calls == 3) hosted::BootServices()->SignalEvent(event);
  };
  EFI_EVENT event = Create(EVT_NOTIFY_WAIT, TPL_CALLBACK, notify, &poll);
  EXPECT_EQ(bs->CheckEvent(event), EFI_NOT_READY);
  EXPECT_EQ(bs->CheckEvent(event), EFI_NOT_READY);
  EXPECT_EQ(bs->CheckEvent(event), EFI_SUCCESS);
  EXPECT_EQ(poll.calls, 3);
  EXPECT_EQ(bs->CheckEvent(event), EFI_NOT_READY);  // the signal was consumed
  // The fourth check found no signal left, so it ran the notification again, and this time that
  // did not signal.
  EXPECT_EQ(poll.calls, 4);

  bool fired = false;
  EFI_EVENT signalType = Create(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, SetFlag, &fired);
  EXPECT_EQ(bs->CheckEvent(signalType), EFI_INVALID_PARAMETER);
  EXPECT_EQ(bs->CheckEvent(nullptr), EFI_INVALID_PARAMETER);
}

// A signal is a state and not a count: two signals before a check satisfy one check, and the next
// finds nothing.
TEST_F(EventsTest, PlainEventKeepsItsSignalUntilChecked) {
  EFI_EVENT event = Create(0, 0, nullptr, nullptr);
  EXPECT_EQ(bs->CheckEvent(event), EFI_NOT_READY);
  EXPECT_EQ(bs->SignalEvent(event), EFI_SUCCESS);
  EXPECT_EQ(bs->SignalEvent(event), EFI_SUCCESS);
  EXPECT_EQ(bs->CheckEvent(event), EFI_SUCCESS);
  EXPECT_EQ(bs->CheckEvent(event), EFI_NOT_READY);
}

// ---- TPL ---------------------------------------------------------------------------------------

struct Recorder {
  std::string order;
};

// Context of one test event. It doubles as the description the event is created from, so the
// notification can name itself and reach the shared recorder.
struct Letter {
  char name;
  EFI_TPL tpl;
  Recorder* recorder;
  // Chained letters signal others from inside their notification.
  EFI_EVENT chain[2] = {nullptr, nullptr};
};

// Writes the letter, signals the chained events and, if there were any, writes the capital form
// last. What lands between 'c' and 'C' therefore ran inside c's notification. The conversion
// assumes a lower-case name: 'c' - 'a' + 'A' is 'C'.
void EFIAPI RecordLetter(EFI_EVENT, void* context) {
  auto* letter = static_cast<Letter*>(context);
  letter->recorder->order += letter->name;
  bool chained = false;
  for (EFI_EVENT next : letter->chain) {
    if (next) {
      hosted::BootServices()->SignalEvent(next);
      chained = true;
    }
  }
  if (chained) letter->recorder->order += static_cast<char>(letter->name - 'a' + 'A');
}

TEST_F(EventsTest, NotificationsRunInTplOrder) {
  // a b: TPL_CALLBACK; X Y: TPL_NOTIFY; c (TPL_CALLBACK) signals d (TPL_CALLBACK) and Z
  // (TPL_NOTIFY) and records 'C' when done. '|' marks the return to the starting TPL.
  struct Case {
    EFI_TPL raiseTo;
    const char* signals;
    const char* expected;
  } cases[] = {
      {TPL_APPLICATION, "aXbY", "aXbY|"}, {TPL_CALLBACK, "aXbY", "XY|ab"},   {TPL_NOTIFY, "aXbY", "|XYab"},
      {TPL_HIGH_LEVEL, "abXY", "|XYab"},  {TPL_HIGH_LEVEL, "baYX", "|YXba"}, {TPL_APPLICATION, "c", "cZCd|"},
      {TPL_CALLBACK, "ca", "|cZCad"},     {TPL_NOTIFY, "Xca", "|XcZCad"},
  };
  // Two rows traced. At TPL_CALLBACK, "aXbY" gives "XY|ab": X and Y are above the current level
  // and run inside SignalEvent, while a and b wait for the restore. With "ca" the result is
  // "|cZCad": c runs first, Z interrupts it, and d queues behind a, which was signalled earlier at
  // the same level.
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("at TPL ") + std::to_string(c.raiseTo) + " signal " + c.signals);
    Recorder recorder;
    Letter letters[] = {{'a', TPL_CALLBACK, &recorder}, {'b', TPL_CALLBACK, &recorder}, {'c', TPL_CALLBACK, &recorder},
                        {'d', TPL_CALLBACK, &recorder}, {'X', TPL_NOTIFY, &recorder},   {'Y', TPL_NOTIFY, &recorder},
                        {'Z', TPL_NOTIFY, &recorder}};
    // Indexed by character code, so a signal string can be turned into events directly; 128
    // entries cover ASCII.
    EFI_EVENT events[128] = {};
    for (Letter& l : letters) { events[static_cast<int>(l.name)] = Create(EVT_NOTIFY_SIGNAL, l.tpl, RecordLetter, &l); }
    // Chains are filled in once the handles exist. Index 2 is the letter c, so the order of the
    // array above matters.
    letters[2].chain[0] = events['d'];
    letters[2].chain[1] = events['Z'];

    EFI_TPL old = bs->RaiseTPL(c.raiseTo);
    for (const char* s = c.signals; *s; ++s) ASSERT_EQ(bs->SignalEvent(events[static_cast<int>(*s)]), EFI_SUCCESS);
    recorder.order += '|';
    bs->RestoreTPL(old);
    EXPECT_EQ(recorder.order, c.expected);
    // Delivering notifications raises the level for a while; it must be back at the start value
    // afterwards.
    EXPECT_EQ(hosted::events::CurrentTpl(), TPL_APPLICATION);
    // Letters and recorder belong to this pass, so their events are closed before they go.
    for (Letter& l : letters) bs->CloseEvent(events[static_cast<int>(l.name)]);
  }
}

// RaiseTPL returns the level it left, which is what a caller later hands to RestoreTPL. The
// restores go down one step at a time, in reverse order.
TEST_F(EventsTest, RaiseAndRestoreReportTheLevels) {
  EXPECT_EQ(bs->RaiseTPL(TPL_CALLBACK), TPL_APPLICATION);
  EXPECT_EQ(bs->RaiseTPL(TPL_NOTIFY), TPL_CALLBACK);
  EXPECT_EQ(hosted::events::CurrentTpl(), TPL_NOTIFY);
  bs->RestoreTPL(TPL_CALLBACK);
  EXPECT_EQ(hosted::events::CurrentTpl(), TPL_CALLBACK);
  bs->RestoreTPL(TPL_APPLICATION);
  EXPECT_EQ(hosted::events::CurrentTpl(), TPL_APPLICATION);
}

// Shared by the spinning notification and both tick counters. The "seen" fields start at -1, so a
// spinner that never finished cannot pass for one that saw no callback ticks.
struct Spinner {
  int callbackRuns = 0;
  int notifyRuns = 0;
  int callbackRunsSeenWhileSpinning = -1;
  int notifyRunsSeenWhileSpinning = -1;
  bool spinning = false;
  bool reentered = false;
};

TEST_F(EventsTest, CallbackNotifyIsNeverReentered) {
  Spinner spinner;
  auto spin = [](EFI_EVENT, void* context) EFIAPI {
    auto* s = static_cast<Spinner*>(context);
    if (s->spinning) s->reentered = true;
    s->spinning = true;
    // A difference is needed because callback ticks may already have run before the spinner
    // started.
    int before = s->callbackRuns;
    // Both timers have a period of 10 ticks, one microsecond, so they fall due many times during
    // these pauses.
    for (int i = 0; i < 2000; ++i) CpuPause();
    s->callbackRunsSeenWhileSpinning = s->callbackRuns - before;
    s->notifyRunsSeenWhileSpinning = s->notifyRuns;
    s->spinning = false;
  };
  auto callbackTick = [](EFI_EVENT, void* context) EFIAPI { ++static_cast<Spinner*>(context)->callbackRuns; };
  auto notifyTick = [](EFI_EVENT, void* context) EFIAPI { ++static_cast<Spinner*>(context)->notifyRuns; };

  EFI_EVENT spinEvent = Create(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, spin, &spinner);
  EFI_EVENT callbackTimer = Create(EVT_TIMER | EVT_NOTIFY_SIGNAL, TPL_CALLBACK, callbackTick, &spinner);
  EFI_EVENT notifyTimer = Create(EVT_TIMER | EVT_NOTIFY_SIGNAL, TPL_NOTIFY, notifyTick, &spinner);
  ASSERT_EQ(bs->SetTimer(callbackTimer, TimerPeriodic, 10), EFI_SUCCESS);
  ASSERT_EQ(bs->SetTimer(notifyTimer, TimerPeriodic, 10), EFI_SUCCESS);
  // Signalled again while it spins: must wait until the running one returns.
  ASSERT_EQ(bs->SetTimer(callbackTimer, TimerPeriodic, 10), EFI_SUCCESS);

  // The context is the event handle itself, not a pointer to one. Running at TPL_NOTIFY lets this
  // interrupt the spinner and signal it from outside.
  auto resignal = [](EFI_EVENT, void* context) EFIAPI { hosted::BootServices()->SignalEvent(context); };
  EFI_EVENT again = Create(EVT_TIMER | EVT_NOTIFY_SIGNAL, TPL_NOTIFY, resignal, spinEvent);
  ASSERT_EQ(bs->SetTimer(again, TimerRelative, 100), EFI_SUCCESS);

  // At TPL_APPLICATION the spinner runs inside this call, so the results can be read straight
  // afterwards.
  ASSERT_EQ(bs->SignalEvent(spinEvent), EFI_SUCCESS);
  EXPECT_FALSE(spinner.reentered);
  // A tick at the spinner's own level must wait for it to return, while one at TPL_NOTIFY may
  // interrupt it.
  EXPECT_EQ(spinner.callbackRunsSeenWhileSpinning, 0);
  EXPECT_GT(spinner.notifyRunsSeenWhileSpinning, 0);
  EXPECT_GT(spinner.callbackRuns, 0);  // ran once the spinner returned
}

// ---- closing -----------------------------------------------------------------------------------

TEST_F(EventsTest, CloseEventFromItsOwnNotify) {
  struct Self {
    int runs = 0;
  } self;
  auto closeSelf = [](EFI_EVENT event, void* context) EFIAPI {
    ++static_cast<Self*>(context)->runs;
    // The event closes itself while its notification is still running, so the dispatcher must cope
    // with the event being gone when the function returns.
    EXPECT_EQ(hosted::BootServices()->CloseEvent(event), EFI_SUCCESS);
  };
  EFI_EVENT timer = Create(EVT_TIMER | EVT_NOTIFY_SIGNAL, TPL_CALLBACK, closeSelf, &self);
  ASSERT_EQ(bs->SetTimer(timer, TimerPeriodic, 1 * kMs), EFI_SUCCESS);
  // Ten periods fit into this stall; a single run shows that closing also stopped the timer.
  bs->Stall(10'000);
  EXPECT_EQ(self.runs, 1);
  // A closed handle is recognised as invalid and refused.
  EXPECT_EQ(bs->SignalEvent(timer), EFI_INVALID_PARAMETER);
  EXPECT_EQ(hosted::events::NextDeadline(), UINT64_MAX);
}

TEST_F(EventsTest, ClosingDropsAQueuedNotification) {
  bool fired = false;
  EFI_EVENT event = Create(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, SetFlag, &fired);
  // TPL_NOTIFY keeps the callback-level notification queued, which leaves room to close the event
  // between the signal and its delivery.
  EFI_TPL old = bs->RaiseTPL(TPL_NOTIFY);
  ASSERT_EQ(bs->SignalEvent(event), EFI_SUCCESS);
  ASSERT_EQ(bs->CloseEvent(event), EFI_SUCCESS);
  bs->RestoreTPL(old);
  EXPECT_FALSE(fired);
  EXPECT_EQ(bs->CloseEvent(event), EFI_INVALID_PARAMETER);
}

// ---- groups ------------------------------------------------------------------------------------

TEST_F(EventsTest, SignallingOneMemberSignalsTheGroup) {
  // An arbitrary group of the test's own. The last counter belongs to an event outside the group
  // and must stay at 0.
  constexpr EFI_GUID group = {0x1C2E3D4F, 0x1111, 0x2222, {1, 2, 3, 4, 5, 6, 7, 8}};
  int counts[4] = {};
  EFI_EVENT members[3];
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(bs->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, Count, &counts[i], &group, &members[i]), EFI_SUCCESS);
  }
  EFI_EVENT outsider = Create(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, Count, &counts[3]);
  // Signalling the middle member shows that the group is reached from whichever position, and that
  // the signalled member runs once, not twice.
  ASSERT_EQ(bs->SignalEvent(members[1]), EFI_SUCCESS);
  EXPECT_EQ(counts[0], 1);
  EXPECT_EQ(counts[1], 1);
  EXPECT_EQ(counts[2], 1);
  EXPECT_EQ(counts[3], 0);

  ASSERT_EQ(bs->CloseEvent(members[0]), EFI_SUCCESS);
  // Signals the group by its GUID, without a member handle. The closed member stays at 1, the
  // other two go to 2.
  hosted::events::SignalGroup(group);
  EXPECT_EQ(counts[0], 1);
  EXPECT_EQ(counts[1], 2);
  EXPECT_EQ(counts[2], 2);
  EXPECT_EQ(counts[3], 0);
  (void)outsider;
}

// An event of the exit-boot-services type belongs to that group without naming it, next to one
// that joined by GUID.
TEST_F(EventsTest, ExitBootServicesTypeJoinsItsGroup) {
  int byType = 0, byGroup = 0;
  EFI_EVENT typed = Create(EVT_SIGNAL_EXIT_BOOT_SERVICES, TPL_NOTIFY, Count, &byType);
  EFI_EVENT grouped = nullptr;
  ASSERT_EQ(bs->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_NOTIFY, Count, &byGroup, &gEfiEventExitBootServicesGuid, &grouped),
            EFI_SUCCESS);
  // Signals an unrelated group first, to show that neither event listens to it.
  hosted::events::SignalGroup(gEfiEventReadyToBootGuid);
  EXPECT_EQ(byType + byGroup, 0);
  hosted::events::SignalGroup(gEfiEventExitBootServicesGuid);
  EXPECT_EQ(byType, 1);
  EXPECT_EQ(byGroup, 1);
  EFI_EVENT refused = nullptr;
  EXPECT_EQ(
      bs->CreateEventEx(EVT_SIGNAL_EXIT_BOOT_SERVICES, TPL_NOTIFY, Count, &byType, &gEfiEventReadyToBootGuid, &refused),
      EFI_INVALID_PARAMETER);
  (void)typed;
}

// One table serves the creation calls, as they must agree on which combinations of type, level and
// notification they accept.
TEST_F(EventsTest, CreateEventValidatesItsArguments) {
  struct Case {
    UINT32 type;
    EFI_TPL tpl;
    bool withNotify;
    EFI_STATUS expected;
  } cases[] = {
      {EVT_TIMER, 0, false, EFI_SUCCESS},
      {EVT_TIMER | EVT_NOTIFY_SIGNAL, TPL_CALLBACK, true, EFI_SUCCESS},
      {EVT_NOTIFY_WAIT, TPL_NOTIFY, true, EFI_SUCCESS},
      {EVT_NOTIFY_SIGNAL, TPL_CALLBACK, false, EFI_INVALID_PARAMETER},
      {EVT_NOTIFY_SIGNAL, TPL_APPLICATION, true, EFI_INVALID_PARAMETER},
      {EVT_NOTIFY_SIGNAL, TPL_HIGH_LEVEL + 1, true, EFI_INVALID_PARAMETER},
      {EVT_NOTIFY_SIGNAL, TPL_NOTIFY, true, EFI_SUCCESS},
      {EVT_NOTIFY_SIGNAL, TPL_HIGH_LEVEL, true, EFI_INVALID_PARAMETER},  // the timer interrupt's own level
      {EVT_TIMER | EVT_NOTIFY_SIGNAL, TPL_HIGH_LEVEL, true, EFI_INVALID_PARAMETER},
      {EVT_NOTIFY_WAIT, TPL_HIGH_LEVEL, true, EFI_INVALID_PARAMETER},
      {EVT_SIGNAL_EXIT_BOOT_SERVICES, TPL_HIGH_LEVEL, true, EFI_INVALID_PARAMETER},
      {EVT_NOTIFY_SIGNAL | EVT_NOTIFY_WAIT, TPL_CALLBACK, true, EFI_INVALID_PARAMETER},
      {0x00000400, 0, false, EFI_INVALID_PARAMETER},
      {EVT_SIGNAL_VIRTUAL_ADDRESS_CHANGE, TPL_NOTIFY, true, EFI_SUCCESS},
  };
  constexpr EFI_GUID group = {0x2D3E4F50, 0x3333, 0x4444, {8, 7, 6, 5, 4, 3, 2, 1}};
  int count = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "type 0x" << std::hex << c.type << " tpl " << std::dec << c.tpl);
    EFI_EVENT event = nullptr;
    EXPECT_EQ(bs->CreateEvent(c.type, c.tpl, c.withNotify ? Count : nullptr, &count, &event), c.expected);
    // CreateEventEx with a null group must judge the arguments just as CreateEvent does.
    EXPECT_EQ(bs->CreateEventEx(c.type, c.tpl, c.withNotify ? Count : nullptr, &count, nullptr, &event), c.expected);
    // These two types bring a group of their own, so they are left out of the run with an explicit
    // group.
    bool grouped = c.type != EVT_SIGNAL_EXIT_BOOT_SERVICES && c.type != EVT_SIGNAL_VIRTUAL_ADDRESS_CHANGE;
    if (grouped) {
      EXPECT_EQ(bs->CreateEventEx(c.type, c.tpl, c.withNotify ? Count : nullptr, &count, &group, &event), c.expected);
    }
  }
  // Valid arguments are still refused when there is nowhere to put the handle.
  EXPECT_EQ(bs->CreateEvent(EVT_TIMER, 0, nullptr, nullptr, nullptr), EFI_INVALID_PARAMETER);
}

// ---- the rest ----------------------------------------------------------------------------------

TEST_F(EventsTest, MonotonicCountOnlyGrows) {
  // Strictly greater: two calls in a row must not return the same count.
  UINT64 first = 0, second = 0;
  ASSERT_EQ(bs->GetNextMonotonicCount(&first), EFI_SUCCESS);
  ASSERT_EQ(bs->GetNextMonotonicCount(&second), EFI_SUCCESS);
  EXPECT_GT(second, first);
  EXPECT_EQ(bs->GetNextMonotonicCount(nullptr), EFI_INVALID_PARAMETER);
}

TEST_F(EventsTest, WatchdogIsAcceptedAndLogged) {
  EXPECT_EQ(bs->SetWatchdogTimer(300, 0x10000, 0, nullptr), EFI_SUCCESS);
  // A timeout of 0 switches the watchdog off and is as valid as setting one.
  EXPECT_EQ(bs->SetWatchdogTimer(0, 0, 0, nullptr), EFI_SUCCESS);
}

}  // namespace
