// The event manager's loops as a user drives them: keys from the console's keyboard (one per pass
// on the board's key path), the board's pointer device turned into button and move calls, wheel
// steps as Up and Down, interval timers that catch up, frame phases, and modal loops nested in the
// main loop.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "BoardPointer.h"
#include "EngineServices.h"
#include "Hal.h"
#include "board/PointerDevice.h"
#include "engine/model/PackageNotify.h"
#include "engine/session/Callbacks.h"
#include "engine/session/FormsUi.h"
#include "gui/runtime/EventManager.h"
#include "gui/tree/Compositor.h"
#include "gui/tree/Control.h"
#include "platform/console/Console.h"
#include "platform/core/Services.h"
#include "tests/support/DriverBoot.h"
#include "uefi/Guids.h"

namespace {

using hosted::console::input::Key;
namespace pointer = board::pointer;

// The numbers OnKeyAction receives for the keys used here. Wheel steps arrive as Up and Down
// through the same call. Escape's action, 13, is written out where a test needs it.
constexpr UINT32 kActionUp = 3, kActionDown = 4, kActionSelect = 9, kActionLetter = 14;

// One log can be shared by several recorders, so it keeps the order of calls across them, for
// instance a key call between two mouse calls.
struct Log {
  std::vector<std::string> calls;
  std::string Joined() const {
    std::string out;
    // The separator goes in front of an entry once there is text before it: "a" and "b" give "a,
    // b", and an empty log gives "".
    for (const std::string& c : calls) out += (out.empty() ? "" : ", ") + c;
    return out;
  }
};

// Keeps a pointer to the log, not a copy, so the log has to outlive the recorder.
class KeyRecorder : public CKeyListener {
 public:
  explicit KeyRecorder(Log* log) : log(log) {}
  void OnKeyAction(UINT32 Action) override { log->calls.push_back("key " + std::to_string(Action)); }
  Log* log;
};

// Writes each button or move call as text. The name goes in front as a prefix, so recorders that
// share a log can be told apart: "c1:" with a left release at 0, 0 gives "c1:LeftUp 0 0".
class MouseRecorder : public CMouseListener {
 public:
  explicit MouseRecorder(Log* log, const char* name = "") : log(log), name(name) {}
  void Record(const char* what, INT32 x, INT32 y) {
    log->calls.push_back(std::string(name) + what + " " + std::to_string(x) + " " + std::to_string(y));
  }
  void Move(INT32 X, INT32 Y, UINT32) override { Record("Move", X, Y); }
  void LeftDown(INT32 X, INT32 Y, UINT32) override { Record("LeftDown", X, Y); }
  void LeftUp(INT32 X, INT32 Y, UINT32) override {
    Record("LeftUp", X, Y);
    // Notes the press point as it stands during the release, since the caller may change it before
    // and put it back afterwards. The packing x * 1000 + y stays unambiguous while y is between 0
    // and 999.
    pressAtRelease.push_back(pressX * 1000 + pressY);
  }
  void RightDown(INT32 X, INT32 Y, UINT32) override { Record("RightDown", X, Y); }
  void RightUp(INT32 X, INT32 Y, UINT32) override { Record("RightUp", X, Y); }
  void ThirdButton(INT32 X, INT32 Y, UINT32) override { Record("Third", X, Y); }
  void GetPressPoint(INT32* X, INT32* Y) override { *X = pressX, *Y = pressY; }
  void SetPressPoint(INT32 X, INT32 Y) override { pressX = X, pressY = Y; }
  Log* log;
  const char* name;
  INT32 pressX = 0, pressY = 0;
  std::vector<INT32> pressAtRelease;
  MouseRecorder* dispatcher = nullptr;
};

class Loops : public driverboot::DriverTest {
 protected:
  void SetUp() override {
    // The base class sets up first and the manager is fetched after it. A failed assertion in
    // SetUp keeps the test body from running.
    driverboot::DriverTest::SetUp();
    manager = GetEventManager();
    ASSERT_NE(manager, nullptr);
  }
  // The board's pointer device under the manager's pointer source, as the setup's start makes it.
  void UsePointer() {
    // The device is installed before the lookup below asks for its protocol.
    pointer::Install();
    VOID* device = nullptr;
    ASSERT_FALSE(EFI_ERROR(PlatformServices.BootServices->LocateProtocol(
        const_cast<EFI_GUID*>(&gBoardPointerProtocolGuid), nullptr, &device)));
    manager->PointerSource = new CPointerSource(static_cast<BOARD_POINTER_PROTOCOL*>(device));
  }
  CEventManager* manager = nullptr;
};

Key Letter(char16_t c) {
  Key key;
  key.unicodeChar = c;
  return key;
}

// Three keys are queued before the first pass, and the two key paths differ in what becomes of the
// second and third.
TEST_F(Loops, OneKeyPerPassOnTheBoardsPathEveryKeyOnTheTextInputPath) {
  struct Case {
    const char* name;
    bool boardPath;
    // The expected calls of three successive passes; an empty list means the pass dispatches
    // nothing.
    std::vector<std::string> perPass[3];
  };
  const std::string letter = "key " + std::to_string(kActionLetter);
  const Case cases[] = {
      {"board key path: typeahead is dropped", true, {{letter}, {}, {}}},
      {"text input ex: one key a pass, none lost", false, {{letter}, {letter}, {letter}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Log log;
    KeyRecorder keys(&log);
    UINT32 slot = AddKeyListener(manager, &keys);
    ASSERT_NE(slot, 0xFFFFFFFFu);
    // Kept so the end of the case can put it back; the text input case clears the field.
    BOARD_KEY_INPUT_PROTOCOL* boardKeys = manager->KeyCode;
    ASSERT_NE(boardKeys, nullptr) << "the console offers the board's key path";
    if (!c.boardPath) {
      // Without a board key protocol the pass has to read keys through TextInputEx, which is taken
      // from the console's input handle.
      manager->KeyCode = nullptr;
      VOID* textEx = nullptr;
      ASSERT_FALSE(EFI_ERROR(PlatformServices.BootServices->HandleProtocol(
          PlatformServices.SystemTable->ConsoleInHandle, const_cast<EFI_GUID*>(&gEfiSimpleTextInputExProtocolGuid),
          &textEx)));
      manager->TextInputEx = static_cast<EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL*>(textEx);
    }
    // The three keys carry the current time, so they are already waiting when the first pass runs.
    for (char16_t ch : {u'a', u'b', u'c'}) hosted::console::input::PushKey(Letter(ch), hosted::clock::Now());
    for (const auto& expected : c.perPass) {
      // Cleared before each pass, so an expectation covers that pass alone.
      log.calls.clear();
      RunMessageLoopPass(manager);
      EXPECT_EQ(log.calls, expected);
    }
    // On the board path b and c were never dispatched, so the record still holds a; on the other
    // path c came last.
    EXPECT_EQ(manager->Key.UnicodeChar, c.boardPath ? u'a' : u'c') << "the record keeps the last key dispatched";
    RemoveKeyListener(manager, &keys);
    // The next case expects the board path to be in place again.
    manager->KeyCode = boardKeys;
    manager->TextInputEx = nullptr;
  }
}

// Escape goes first so that the record holds a value which the lone shift key could overwrite.
TEST_F(Loops, APartialKeyIsNotDispatchedAndLeavesTheLastKeyReadable) {
  Log log;
  KeyRecorder keys(&log);
  AddKeyListener(manager, &keys);
  Key escape;
  escape.scanCode = 0x17;
  hosted::console::input::PushKey(escape, hosted::clock::Now());
  RunMessageLoopPass(manager);
  EXPECT_EQ(log.calls, (std::vector<std::string>{"key 13"}));
  log.calls.clear();
  Key shiftAlone;  // a shift key pressed alone: neither scan code nor character
  shiftAlone.shiftState = EFI_LEFT_SHIFT_PRESSED;
  hosted::console::input::PushKey(shiftAlone, hosted::clock::Now());
  RunMessageLoopPass(manager);
  // A second pass, so that a dispatch that comes one pass late would be noticed too.
  RunMessageLoopPass(manager);
  EXPECT_TRUE(log.calls.empty()) << log.Joined();
  EXPECT_EQ(manager->Key.ScanCode, 0x17) << "a dialog's caller still sees the Escape that ended it";
}

// Each case scripts changes at the device, runs one pass after each group of changes, and compares
// the calls of the whole script as one string.
TEST_F(Loops, ThePointerDevicesChangesBecomeButtonAndMoveCalls) {
  UsePointer();
  struct Step {
    enum { MoveTo, PressLeft, PressRight, PressThird, Release, WheelUp, WheelDown, Nothing } what;
    // Only MoveTo uses the position; the other steps leave it at zero.
    INT32 x = 0, y = 0;
  };
  struct Case {
    const char* name;
    std::vector<std::vector<Step>> passes;  // device changes before each pass
    std::string calls;                      // mouse and key calls of all passes
  };
  const std::string up = "key " + std::to_string(kActionUp), down = "key " + std::to_string(kActionDown);
  // In the first case the move and the press reach the same pass and give only LeftDown 10 10,
  // with no Move. The release gives LeftUp and then a Move at the same place. Release takes no
  // button, so in the second case it ends both, left before right. The third button has a call for
  // its press and none for its release.
  const Case cases[] = {
      {"left held over three polls, then released",
       {{{Step::MoveTo, 10, 10}, {Step::PressLeft}},
        {{Step::MoveTo, 11, 10}},
        {{Step::MoveTo, 12, 10}},
        {{Step::Release}}},
       "LeftDown 10 10, Move 11 10, Move 12 10, LeftUp 12 10, Move 12 10"},
      {"right pressed while left is held",
       {{{Step::MoveTo, 30, 40}, {Step::PressLeft}}, {{Step::PressRight}}, {{Step::Release}}},
       "LeftDown 30 40, RightDown 30 40, LeftUp 30 40, RightUp 30 40, Move 30 40"},
      {"third button while right is held",
       {{{Step::MoveTo, 5, 6}, {Step::PressRight}}, {{Step::PressThird}}, {{Step::Release}}},
       "RightDown 5 6, Third 5 6, RightUp 5 6, Move 5 6"},
      {"a wheel step with left held is a key and no button event",
       {{{Step::MoveTo, 50, 50}, {Step::PressLeft}},
        {{Step::MoveTo, 60, 60}, {Step::WheelUp}},
        {{Step::WheelDown}},
        {{Step::Nothing}}},
       // The device shows the held button between two steps.
       "LeftDown 50 50, " + up + ", Move 60 60, " + down},
      {"at rest: nothing", {{{Step::MoveTo, 7, 7}}, {{Step::Nothing}}, {{Step::Nothing}}}, "Move 7 7"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Log log;
    // Both recorders write to one log, because the order of wheel keys and mouse calls is part of
    // what is checked.
    MouseRecorder mouse(&log);
    KeyRecorder keys(&log);
    AddMouseListener(manager, &mouse);
    AddKeyListener(manager, &keys);
    for (const auto& pass : c.passes) {
      // The changes of one pass share a single time.
      const uint64_t now = hosted::clock::Now();
      for (const Step& s : pass) {
        switch (s.what) {
          case Step::MoveTo: pointer::Move(s.x, s.y, now); break;
          case Step::PressLeft: pointer::Press(pointer::Button::Left, now); break;
          case Step::PressRight: pointer::Press(pointer::Button::Right, now); break;
          case Step::PressThird: pointer::Press(pointer::Button::Third, now); break;
          case Step::Release: pointer::Release(now); break;
          case Step::WheelUp: pointer::Wheel(true, now); break;
          case Step::WheelDown: pointer::Wheel(false, now); break;
          case Step::Nothing: break;
        }
      }
      RunMessageLoopPass(manager);
    }
    EXPECT_EQ(log.Joined(), c.calls);
    // The listeners leave before they go out of scope, and before the passes below, whose release
    // calls belong to no case.
    RemoveMouseListener(manager, &mouse);
    RemoveKeyListener(manager, &keys);
    // The next case starts released.
    pointer::Release(hosted::clock::Now());
    // The manager learns of the release only by polling, so passes run until no button counts as
    // held, five at most.
    for (int i = 0; i < 5 && (manager->LeftHeld || manager->RightHeld || manager->ThirdHeld); ++i)
      RunMessageLoopPass(manager);
  }
}

TEST_F(Loops, AWheelStepMovesNeitherThePointerNorTheCursor) {
  UsePointer();
  CControl* cursor = new CControl(nullptr);
  pointer::Move(100, 200, hosted::clock::Now());
  RunMessageLoopPass(manager);
  EXPECT_EQ(manager->PointerX, 100);
  // The move and the wheel step fall into the same pass. That pass delivers the step as a Down key
  // and leaves the pointer at 100, 200; the new position shows in the pass after it.
  pointer::Move(300, 400, hosted::clock::Now());
  pointer::Wheel(false, hosted::clock::Now());
  RunMessageLoopPass(manager);
  EXPECT_EQ(manager->PointerX, 100);
  EXPECT_EQ(manager->PointerY, 200);
  EXPECT_EQ(manager->Key.ScanCode, SCAN_DOWN);
  RunMessageLoopPass(manager);
  EXPECT_EQ(manager->PointerX, 300);
  cursor->Release();
}

// ---- interval timers -----------------------------------------------------------------------------

class CountingTimer : public CIntervalTimer {
 public:
  void OnTimer() override {
    ++calls;
    // Removes itself while the manager is still inside this call, so the run has to cope with a
    // slot that empties under it. A leaveAfter of 0 means the timer stays.
    if (leaveAfter && calls == leaveAfter) RemoveIntervalTimer(GetEventManager(), this);
  }
  int calls = 0;
  int leaveAfter = 0;
};

// With a period of 100 ms, a timer 350 ms behind is called three times and its last run moves on
// by 300, not 350. The remaining 50 ms count towards the next call, which keeps the phase.
TEST_F(Loops, AnIntervalTimerCatchesUpMissedPeriodsAndKeepsItsPhase) {
  struct Case {
    const char* name;
    INT64 sinceLastRun;
    int leaveAfter;
    int calls;
    INT64 advance;  // of the last run; -1: the slot is empty afterwards
  };
  const Case cases[] = {
      {"350 ms after its last run", 350, 0, 3, 300},
      {"99 ms: not yet", 99, 0, 0, 0},
      {"a timer that leaves its slot in its first call", 350, 1, 1, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CountingTimer timer;
    timer.leaveAfter = c.leaveAfter;
    UINT32 slot = AddIntervalTimer(manager, &timer, 100);
    ASSERT_LT(slot, kIntervalTimerSlots);
    // The clock moves a little with every reading: place the last run relative to the next one.
    const INT64 last = static_cast<INT64>(CurrentMilliseconds()) - c.sinceLastRun;
    // Backdating the last run takes the place of waiting. The 99 ms case leaves only one
    // millisecond for the clock readings between here and the check inside the run.
    manager->IntervalTimers[slot].LastRunMs = last;
    RunIntervalTimers(manager);
    EXPECT_EQ(timer.calls, c.calls);
    // A timer that left has no last run to compare, so only the empty slot is checked.
    if (c.advance < 0) {
      EXPECT_EQ(manager->IntervalTimers[slot].Target, nullptr);
    } else {
      EXPECT_EQ(manager->IntervalTimers[slot].LastRunMs, last + c.advance);
    }
    // Runs for the timer that has already left as well.
    RemoveIntervalTimer(manager, &timer);
  }
}

// A timer whose first call ends its registration and makes another: the other timer in its place,
// or itself again. Calls are noted by name.
class ReplacingTimer : public CIntervalTimer {
 public:
  enum Replace { None, Other, Itself };
  ReplacingTimer(Log* log, const char* name) : log(log), name(name) {}
  void OnTimer() override {
    log->calls.push_back(name);
    // The call is noted before this test, so repeated calls show in the log even though only the
    // first one replaces anything.
    if (replace == None || ++calls > 1) return;
    CEventManager* manager = GetEventManager();
    // Removing first frees the slot, so the registration that follows can take the same one; the
    // test relies on that.
    RemoveIntervalTimer(manager, this);
    CIntervalTimer* next = replace == Other ? static_cast<CIntervalTimer*>(successor) : this;
    UINT32 slot = AddIntervalTimer(manager, next, 100);
    // The last run as the registration wrote it. The test compares it later to see that the run
    // did not move it on.
    if (slot < kIntervalTimerSlots) addedAt = manager->IntervalTimers[slot].LastRunMs;
  }
  Log* log;
  const char* name;
  Replace replace = None;
  int calls = 0;
  CIntervalTimer* successor = nullptr;
  INT64 addedAt = -1;
};

// Three periods are owed when the run starts. The first call replaces the registration, and the
// other two periods must go neither to the newcomer nor to the same timer registered anew.
TEST_F(Loops, ATimerReplacedDuringItsCallLeavesItsMissedPeriodsBehind) {
  struct Case {
    const char* name;
    ReplacingTimer::Replace replace;
    std::string calls;
  };
  const Case cases[] = {
      {"another timer takes its slot", ReplacingTimer::Other, "a"},
      {"it registers itself again", ReplacingTimer::Itself, "a"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Log log;
    // If the newcomer inherited the missed periods, its "c" would follow "a" in the log.
    ReplacingTimer a(&log, "a"), newcomer(&log, "c");
    a.replace = c.replace;
    a.successor = &newcomer;
    UINT32 slot = AddIntervalTimer(manager, &a, 100);
    ASSERT_LT(slot, kIntervalTimerSlots);
    // Three periods and a half behind: a plain timer would be called three times.
    manager->IntervalTimers[slot].LastRunMs = static_cast<INT64>(CurrentMilliseconds()) - 350;
    RunIntervalTimers(manager);
    EXPECT_EQ(log.Joined(), c.calls);
    // The new registration's first period starts at its registration.
    CIntervalTimer* kept = c.replace == ReplacingTimer::Other ? static_cast<CIntervalTimer*>(&newcomer) : &a;
    ASSERT_EQ(manager->IntervalTimers[slot].Target, kept);
    // Had the run still added a period after the call, this would be 100 higher than addedAt.
    EXPECT_EQ(manager->IntervalTimers[slot].LastRunMs, a.addedAt);
    // Both are locals, so neither may stay registered, whichever of them holds the slot.
    RemoveIntervalTimer(manager, &a);
    RemoveIntervalTimer(manager, &newcomer);
  }
}

// ---- frame phases --------------------------------------------------------------------------------

class FrameRecorder : public CFrameListener {
 public:
  explicit FrameRecorder(Log* log) : log(log) {}
  void OnFrame(UINT32 Phase, UINT32 Argument) override {
    // Argument is the number given at registration, so "frame 1/11" names both the phase and the
    // listener.
    log->calls.push_back("frame " + std::to_string(Phase) + "/" + std::to_string(Argument));
  }
  Log* log;
};

TEST_F(Loops, InvalidationsOfAPassCostOnePaintAndOneComposeInTheNext) {
  Log log;
  FrameRecorder paint(&log), compose(&log);
  // The result is the slot number, and slots fill in order of registration.
  EXPECT_EQ(RegisterFrameListener(manager, &paint, kFramePhasePaint, 11), 0u);
  EXPECT_EQ(RegisterFrameListener(manager, &compose, kFramePhaseCompose, 22), 1u);
  // The compositor's screen: damage inside it asks for a compose.
  CControl* screen = new CControl(nullptr);
  screen->SetWidth(100);
  screen->SetHeight(100);
  GetCompositor()->Root = screen;
  GetCompositor()->ScreenRect = screen->GetBounds();
  // The four setters below each change the control, yet the next pass is to paint once and compose
  // once.
  CControl* control = new CControl(nullptr);
  control->SetWidth(10);  // damage and a repaint request
  control->SetHeight(10);
  control->SetX(5);
  control->SetBackgroundColour(0xFF00FF00);
  EXPECT_TRUE(log.calls.empty()) << "nothing is painted inside the pass that asked";
  RunMessageLoopPass(manager);
  // Paint comes before compose.
  EXPECT_EQ(log.Joined(), "frame 1/11, frame 2/22");
  log.calls.clear();
  RunMessageLoopPass(manager);
  EXPECT_TRUE(log.calls.empty()) << "an idle pass paints and composes nothing: " << log.Joined();
  control->Release();
  screen->Release();
}

// One listener registered repeatedly takes a new slot each time; duplicates are not merged.
TEST_F(Loops, AFullFrameListenerTableRefusesTheEleventh) {
  Log log;
  FrameRecorder listener(&log);
  for (UINT32 i = 0; i < kFrameListenerSlots; ++i)
    EXPECT_EQ(RegisterFrameListener(manager, &listener, kFramePhaseAnimate, i), i);
  EXPECT_EQ(RegisterFrameListener(manager, &listener, kFramePhaseAnimate, 99), kNoFrameListener);
  NotifyFrameListeners(manager, kFramePhaseAnimate);
  EXPECT_EQ(log.calls.size(), kFrameListenerSlots);
  // Each argument equals its slot number, so the last call comes from slot 9. Had the refused
  // registration been kept, "frame 3/99" would be here.
  EXPECT_EQ(log.calls.back(), "frame 3/9");
}

// ---- loops ---------------------------------------------------------------------------------------

// Counts the passes of a loop through the pointer polls it makes.
class CountingSource : public CPointerSource {
 public:
  // No device is needed, since GetPointerState is answered here.
  CountingSource() : CPointerSource(nullptr) {}
  EFI_STATUS GetPointerState(PointerStateRecord*) override {
    ++polls;
    if (onPoll) onPoll(polls);
    // Not ready means there is no new pointer state, so a poll adds no mouse calls of its own.
    return EFI_NOT_READY;
  }
  VOID ServicePass() override { ++services; }
  int polls = 0;
  int services = 0;
  void (*onPoll)(int) = nullptr;
};

// The single poll shows that the loop looks at the request after a pass, not before the first one.
TEST_F(Loops, AModalExitRequestSetBeforeTheLoopEndsItAfterOnePass) {
  auto* source = new CountingSource();
  manager->PointerSource = source;
  ModalExitRequest = 1;
  RunModalLoop(manager);
  EXPECT_EQ(source->polls, 1);
  EXPECT_EQ(source->services, 0) << "the modal loop does not service the pointer";
  EXPECT_EQ(ModalExitRequest, 1) << "the dialog that set it clears it";
}

// Collects what the key listener and the page callback do, in one order.
struct NestedWorld {
  std::vector<std::string> log;
  int shownPages = 0;
};
// A global because the page callback is a plain function with a fixed signature and has no other
// way to reach the test's log. It points to a local of the test, which sets it before the loop
// runs and clears it at the end.
NestedWorld* gWorld = nullptr;

VOID EFIAPI CountShownPage(UiElementNode*, UiElementNode*) {
  gWorld->log.push_back("page shown");
  ++gWorld->shownPages;
}

// Enter opens a "dialog": a modal loop that a letter key ends; Escape (abort) ends the main loop.
class DialogOpener : public CKeyListener {
 public:
  // Runs nested within itself: the modal loop started here dispatches the letter key to this same
  // listener while the Enter call is still on the stack.
  void OnKeyAction(UINT32 Action) override {
    CEventManager* m = GetEventManager();
    if (Action == kActionSelect && !inDialog) {
      gWorld->log.push_back("dialog opens");
      // Set before the loop starts, because the nested call uses it to tell a dialog key from one
      // of the main loop.
      inDialog = true;
      // A request left over from an earlier dialog would end this one after its first pass.
      ModalExitRequest = 0;
      PendingPage.Flag = 1;  // a page asked for while the dialog runs waits for the main loop
      RunModalLoop(m);
      inDialog = false;
      gWorld->log.push_back("dialog closed");
    } else if (Action == kActionLetter && inDialog) {
      gWorld->log.push_back("dialog key");
      // Only asks for the end. The modal loop returns to the Enter call above, which then logs the
      // closing.
      ModalExitRequest = 1;
    } else if (Action == 13) {
      gWorld->log.push_back("quit");
      // Lets RunMessageLoop return to the test.
      m->MainStop = 1;
    }
  }
  bool inDialog = false;
};

TEST_F(Loops, AModalLoopNestedInTheMainLoopReturnsToIt) {
  NestedWorld world;
  gWorld = &world;
  FormsUi.ShowElementTree = CountShownPage;
  DialogOpener opener;
  AddKeyListener(manager, &opener);
  Key enter, escape;
  enter.unicodeChar = u'\r';
  escape.scanCode = 0x17;
  const uint64_t now = hosted::clock::Now();
  // The clock counts in units of 100 ns, 10'000 to the millisecond.
  const uint64_t ms = 10'000;
  // The keys are spread over time because the board's key path drops typeahead: queued together,
  // the letter and Escape would be lost. Enter is due at 10 ms, the letter at 200 ms and Escape at
  // 400 ms.
  hosted::console::input::PushKey(enter, now + 10 * ms);
  hosted::console::input::PushKey(Letter(u'x'), now + 200 * ms);
  hosted::console::input::PushKey(escape, now + 400 * ms);
  RunMessageLoop(manager);
  // The page was requested before the modal loop began, yet it appears only after the dialog has
  // closed, and the main loop clears the flag when it shows it.
  EXPECT_EQ(world.log, (std::vector<std::string>{"dialog opens", "dialog key", "dialog closed", "page shown", "quit"}));
  EXPECT_EQ(PendingPage.Flag, 0);
  gWorld = nullptr;
}

TEST_F(Loops, CancellingCapturesReleasesFarFromThePressSoNothingClicks) {
  Log log;
  MouseRecorder dispatcher(&log, "d:"), capture1(&log, "c1:"), capture2(&log, "c2:");
  // The order matters: the listener in slot 0 survives the cancelling, those in the slots after it
  // are removed.
  ASSERT_EQ(AddMouseListener(manager, &dispatcher), 0u);
  ASSERT_EQ(AddMouseListener(manager, &capture1), 1u);
  ASSERT_EQ(AddMouseListener(manager, &capture2), 2u);
  dispatcher.SetPressPoint(12, 34);
  CancelMouseCaptures(manager);
  EXPECT_EQ(log.Joined(), "d:LeftUp 0 0, c1:LeftUp 0 0, c2:LeftUp 0 0");
  // During the release at 0, 0 the press point reads 100, 100, too far away to count as a click.
  // The packed value is 100100.
  EXPECT_EQ(dispatcher.pressAtRelease, (std::vector<INT32>{100 * 1000 + 100}));
  EXPECT_EQ(manager->MouseListeners[0], &dispatcher);
  EXPECT_EQ(manager->MouseListeners[1], nullptr);
  EXPECT_EQ(manager->MouseListeners[2], nullptr);
  INT32 x = 0, y = 0;
  dispatcher.GetPressPoint(&x, &y);
  // The press point from before the call is back afterwards.
  EXPECT_EQ(x, 12);
  EXPECT_EQ(y, 34);
}

}  // namespace

namespace {

// PackageNotifyBusy stands for a waiting notification: 0 after the pass means it was drained, 1
// that it still waits.
TEST_F(Loops, OnlyTheMainLoopDrainsPackageNotificationsAndNotInsideADriverCallback) {
  struct Case {
    const char* name;
    bool modal;
    BOOLEAN inCallback, guard;
    BOOLEAN busyAfter;
  };
  // The main loop holds back only when the callback flag and the guard are both set; the callback
  // flag alone does not stop it. The modal loop leaves the notification waiting even with both
  // clear.
  const Case cases[] = {
      {"main loop", false, 0, 0, 0},
      {"main loop inside a callback without the guard", false, 1, 0, 0},
      {"main loop inside a callback with the guard", false, 1, 1, 1},
      {"modal loop", true, 0, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PackageNotifyBusy = 1;  // a notification came
    InCallbackFlag = c.inCallback;
    PackageDrainGuard = c.guard;
    if (c.modal)
      RunModalLoopPass(manager);
    else
      RunMessageLoopPass(manager);
    EXPECT_EQ(PackageNotifyBusy, c.busyAfter);
    // These are globals, so they are cleared before anything else runs a pass.
    InCallbackFlag = 0;
    PackageDrainGuard = 0;
  }
}

}  // namespace
