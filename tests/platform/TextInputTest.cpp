/*
 * Checks the keyboard side of the console: keys pushed with a due time come out through Simple
 * Text Input, Text Input Ex and the board's own key protocol, each in its own form. The fixture
 * boots a platform for each case, installs the input and looks the protocols up on the console
 * handle. A case then pushes keys, moves the simulated clock by waiting, stalling or polling, and
 * compares reads, wait events and notifications. The readers draw on one queue: a key read through
 * one is gone for the others, so a case pushes one key per reader.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "Hal.h"
#include "platform/Platform.h"
#include "platform/console/Console.h"
#include "platform/core/Services.h"
#include "uefi/Guids.h"
#include "uefi/Protocol/ConsoleControl.h"
#include "uefi/Protocol/SimpleTextInEx.h"

namespace {

namespace input = hosted::console::input;

// Clock ticks are 100 ns, the unit SetTimer takes as well: 10,000 of them make a millisecond.
constexpr uint64_t kMs = 10'000;
constexpr uint64_t kSecond = 1000 * kMs;

// Each case gets a freshly booted platform. The pointers below belong to that boot, so a case that
// restarts the platform has to fetch them again.
class TextInputTest : public ::testing::Test {
 protected:
  // The order matters: the services come from the start, and the protocols are looked up only once
  // the input is installed. A fatal failure in SetUp makes the test framework skip the case's
  // body, so the cases use these pointers unchecked.
  void SetUp() override {
    st = hosted::PlatformStart(hosted::PlatformOptions{});
    bs = st->BootServices;
    input::Install(bs, st);
    ASSERT_NE(st->ConIn, nullptr);
    ASSERT_EQ(
        bs->HandleProtocol(st->ConsoleInHandle, &gEfiSimpleTextInputExProtocolGuid, reinterpret_cast<void**>(&ex)),
        EFI_SUCCESS);
    ASSERT_EQ(bs->HandleProtocol(st->ConsoleInHandle, &gBoardKeyInputProtocolGuid, reinterpret_cast<void**>(&board)),
              EFI_SUCCESS);
  }
  void TearDown() override { hosted::PlatformStop(); }

  // A key with a character; the scan code keeps its default, which the readers are expected to
  // report as 0.
  static input::Key Char(CHAR16 c, UINT32 shift = 0) {
    input::Key key;
    key.unicodeChar = c;
    key.shiftState = shift;
    return key;
  }
  // A key with a scan code and no character. With scan code 0 it becomes a partial key, such as a
  // shift key pressed alone.
  static input::Key Scan(UINT16 scan, UINT32 shift = 0, UINT32 position = 0) {
    input::Key key;
    key.scanCode = scan;
    key.shiftState = shift;
    key.position = position;
    return key;
  }
  // A lock key: it has neither scan code nor character, only the toggle bits it changes and its
  // position on the keyboard, so it counts as a partial key.
  static input::Key Lock(UINT8 flips, UINT32 position) {
    input::Key key;
    key.flips = flips;
    key.position = position;
    return key;
  }
  // Asks Text Input Ex to report partial keys. The state passed holds no lock bits, so the same
  // call switches caps, num and scroll lock off.
  void SetExposed() {
    EFI_KEY_TOGGLE_STATE state = EFI_TOGGLE_STATE_VALID | EFI_KEY_STATE_EXPOSED;
    ASSERT_EQ(ex->SetState(ex, &state), EFI_SUCCESS);
  }

  EFI_SYSTEM_TABLE* st = nullptr;
  EFI_BOOT_SERVICES* bs = nullptr;
  EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL* ex = nullptr;
  BOARD_KEY_INPUT_PROTOCOL* board = nullptr;
};

TEST_F(TextInputTest, AllInputProtocolsShareTheConsoleHandleWithTheOutput) {
  EXPECT_EQ(st->ConsoleInHandle, hosted::console::Handle());
  EXPECT_EQ(st->ConsoleInHandle, st->ConsoleOutHandle);
  void* textIn = nullptr;
  ASSERT_EQ(bs->HandleProtocol(st->ConsoleInHandle, &gEfiSimpleTextInProtocolGuid, &textIn), EFI_SUCCESS);
  EXPECT_EQ(textIn, st->ConIn);
  // Installing again in the same boot changes nothing.
  input::Install(bs, st);
  EXPECT_EQ(st->ConIn, textIn);
}

// ---- what each reader sees of one key ------------------------------------------------------------

TEST_F(TextInputTest, EachReaderReportsTheKeyInItsOwnForm) {
  // One key and the shift state expected for it. The valid bit is expected even where no shift key
  // is held, so readers can tell "none pressed" from "not reported".
  struct Case {
    const char* what;
    input::Key key;
    UINT32 shift;  // expected shift state (Ex and board)
  };
  const Case cases[] = {
      {"character", Char(u'x'), EFI_SHIFT_STATE_VALID},
      {"scan code", Scan(SCAN_F2, 0, 91), EFI_SHIFT_STATE_VALID},
      {"shift+tab", Char(u'\t', EFI_LEFT_SHIFT_PRESSED), EFI_SHIFT_STATE_VALID | EFI_LEFT_SHIFT_PRESSED},
      {"ctrl+f2", Scan(SCAN_F2, EFI_LEFT_CONTROL_PRESSED), EFI_SHIFT_STATE_VALID | EFI_LEFT_CONTROL_PRESSED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // One copy for each of the three reads below, due at once. The last check of the loop then
    // finds the queue empty, which shows that each read took exactly one key.
    for (int i = 0; i < 3; ++i) input::PushKey(c.key, hosted::clock::Now());

    EFI_INPUT_KEY plain{};
    ASSERT_EQ(st->ConIn->ReadKeyStroke(st->ConIn, &plain), EFI_SUCCESS);
    EXPECT_EQ(plain.ScanCode, c.key.scanCode);
    EXPECT_EQ(plain.UnicodeChar, c.key.unicodeChar);

    EFI_KEY_DATA data{};
    ASSERT_EQ(ex->ReadKeyStrokeEx(ex, &data), EFI_SUCCESS);
    EXPECT_EQ(data.Key.ScanCode, c.key.scanCode);
    EXPECT_EQ(data.Key.UnicodeChar, c.key.unicodeChar);
    EXPECT_EQ(data.KeyState.KeyShiftState, c.shift);
    EXPECT_EQ(data.KeyState.KeyToggleState, EFI_TOGGLE_STATE_VALID);  // not exposed: no 0x40

    // The record is read as raw bytes because its layout is under test: scan code at 0, character
    // at 2, shift state at 4, toggles at 8, position at 12. The 0xCC fill makes a byte that
    // ReadKey leaves unwritten show up as nonzero in the check of the remaining bytes.
    uint8_t record[20];
    std::memset(record, 0xCC, sizeof(record));
    ASSERT_EQ(board->ReadKey(board, reinterpret_cast<KeyEventRecord*>(record)), EFI_SUCCESS);
    UINT16 scan, ch;
    UINT32 shift, position;
    // Copied out with memcpy, since a byte array promises no alignment for 16-bit and 32-bit
    // reads.
    std::memcpy(&scan, record, 2);
    std::memcpy(&ch, record + 2, 2);
    std::memcpy(&shift, record + 4, 4);
    std::memcpy(&position, record + 12, 4);
    EXPECT_EQ(scan, c.key.scanCode);
    EXPECT_EQ(ch, c.key.unicodeChar);
    EXPECT_EQ(shift, c.shift);
    EXPECT_EQ(record[8], EFI_TOGGLE_STATE_VALID | EFI_KEY_STATE_EXPOSED);
    EXPECT_EQ(position, c.key.position);
    for (size_t i : {9u, 10u, 11u, 16u, 17u, 18u, 19u}) EXPECT_EQ(record[i], 0) << "byte " << i;

    EXPECT_EQ(st->ConIn->ReadKeyStroke(st->ConIn, &plain), EFI_NOT_READY);
  }
}

// ---- partial keys and toggles ----------------------------------------------------------------------

TEST_F(TextInputTest, PartialKeysReachOnlyTheReadersThatAskForThem) {
  // Pushes two partial keys and then a full one, all due now. The order counts: the caps lock key
  // comes before the "a", so the "a" has to carry the new lock state.
  auto push = [&] {
    uint64_t now = hosted::clock::Now();
    input::PushKey(Scan(0, EFI_LEFT_SHIFT_PRESSED, 14), now);               // shift alone
    input::PushKey(Lock(EFI_CAPS_LOCK_ACTIVE, kKeyPositionCapsLock), now);  // caps lock on
    input::PushKey(Char(u'a'), now);
  };

  // Simple Text Input: only the key.
  push();
  EFI_INPUT_KEY plain{};
  ASSERT_EQ(st->ConIn->ReadKeyStroke(st->ConIn, &plain), EFI_SUCCESS);
  EXPECT_EQ(plain.UnicodeChar, u'a');
  // Nothing is left for this reader: the partial keys ahead of the "a" were passed over and do not
  // turn up afterwards.
  EXPECT_EQ(st->ConIn->ReadKeyStroke(st->ConIn, &plain), EFI_NOT_READY);

  // Text Input Ex, not exposed: the key, carrying the caps lock state the partial key switched on.
  input::SetToggles(0);
  push();
  EFI_KEY_DATA data{};
  ASSERT_EQ(ex->ReadKeyStrokeEx(ex, &data), EFI_SUCCESS);
  EXPECT_EQ(data.Key.UnicodeChar, u'a');
  EXPECT_EQ(data.KeyState.KeyToggleState, EFI_TOGGLE_STATE_VALID | EFI_CAPS_LOCK_ACTIVE);
  EXPECT_EQ(ex->ReadKeyStrokeEx(ex, &data), EFI_NOT_READY);

  // The board's protocol: all three, the partial ones with scan code and character 0 and their
  // key positions; the caps-lock record tells the driver to swallow it (position 0x1F).
  input::SetToggles(0);
  push();
  // What the board's reader should report for each key of push(), in the order pushed. Caps lock
  // shows in its own record already, not just from the next key on.
  struct Want {
    CHAR16 ch;
    UINT32 shift;
    UINT8 toggles;
    UINT32 position;
  };
  const Want want[] = {
      {0, EFI_SHIFT_STATE_VALID | EFI_LEFT_SHIFT_PRESSED, EFI_TOGGLE_STATE_VALID | EFI_KEY_STATE_EXPOSED, 14},
      {0, EFI_SHIFT_STATE_VALID, EFI_TOGGLE_STATE_VALID | EFI_KEY_STATE_EXPOSED | EFI_CAPS_LOCK_ACTIVE, 0x1F},
      {u'a', EFI_SHIFT_STATE_VALID, EFI_TOGGLE_STATE_VALID | EFI_KEY_STATE_EXPOSED | EFI_CAPS_LOCK_ACTIVE, 0},
  };
  for (const Want& w : want) {
    KeyEventRecord record{};
    ASSERT_EQ(board->ReadKey(board, &record), EFI_SUCCESS);
    UINT32 position;
    // The position is taken from the record's bytes at its offset, the same way the raw layout
    // check above finds it.
    std::memcpy(&position, reinterpret_cast<uint8_t*>(&record) + kKeyRecordPositionOffset, 4);
    EXPECT_EQ(record.ScanCode, 0);
    EXPECT_EQ(record.UnicodeChar, w.ch);
    EXPECT_EQ(record.KeyShiftState, w.shift);
    EXPECT_EQ(record.KeyToggleState, w.toggles);
    EXPECT_EQ(position, w.position);
  }

  // Text Input Ex once exposed: the partial keys too, with the exposed bit.
  SetExposed();  // also sets every lock off
  push();
  ASSERT_EQ(ex->ReadKeyStrokeEx(ex, &data), EFI_SUCCESS);
  EXPECT_EQ(data.Key.UnicodeChar, 0);
  EXPECT_EQ(data.KeyState.KeyShiftState, EFI_SHIFT_STATE_VALID | EFI_LEFT_SHIFT_PRESSED);
  // The second record is the caps lock key itself, now delivered because the state is exposed; the
  // "a" follows as the third.
  ASSERT_EQ(ex->ReadKeyStrokeEx(ex, &data), EFI_SUCCESS);
  EXPECT_EQ(data.KeyState.KeyToggleState, EFI_TOGGLE_STATE_VALID | EFI_KEY_STATE_EXPOSED | EFI_CAPS_LOCK_ACTIVE);
  ASSERT_EQ(ex->ReadKeyStrokeEx(ex, &data), EFI_SUCCESS);
  EXPECT_EQ(data.Key.UnicodeChar, u'a');
}

TEST_F(TextInputTest, SetStateSetsTheLocksOfLaterKeys) {
  // The valid bit has to accompany the lock bits. Toggles() gives the locks back without it, as
  // the check after the refused call shows.
  EFI_KEY_TOGGLE_STATE state = EFI_TOGGLE_STATE_VALID | EFI_NUM_LOCK_ACTIVE | EFI_SCROLL_LOCK_ACTIVE;
  ASSERT_EQ(ex->SetState(ex, &state), EFI_SUCCESS);
  input::PushKey(Char(u'1'), hosted::clock::Now());
  EFI_KEY_DATA data{};
  ASSERT_EQ(ex->ReadKeyStrokeEx(ex, &data), EFI_SUCCESS);
  EXPECT_EQ(data.KeyState.KeyToggleState, EFI_TOGGLE_STATE_VALID | EFI_NUM_LOCK_ACTIVE | EFI_SCROLL_LOCK_ACTIVE);

  // A state without the valid bit is refused as a whole: caps lock stays off and the num and
  // scroll locks set before remain.
  EFI_KEY_TOGGLE_STATE noValidBit = EFI_CAPS_LOCK_ACTIVE;
  EXPECT_EQ(ex->SetState(ex, &noValidBit), EFI_UNSUPPORTED);
  EXPECT_EQ(input::Toggles(), EFI_NUM_LOCK_ACTIVE | EFI_SCROLL_LOCK_ACTIVE);
  EXPECT_EQ(ex->SetState(ex, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(st->ConIn->ReadKeyStroke(st->ConIn, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(ex->ReadKeyStrokeEx(ex, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(board->ReadKey(board, nullptr), EFI_INVALID_PARAMETER);
}

// ---- keys due later: waiting and polling --------------------------------------------------------------

TEST_F(TextInputTest, WaitForKeyIsSignalledWhenTheKeyIsDue) {
  // Due times are absolute clock values, not delays from now. The clock has not reached two
  // seconds yet, so the first CheckEvent finds no key.
  input::PushKey(Scan(SCAN_ESC), 2 * kSecond);
  EXPECT_EQ(bs->CheckEvent(st->ConIn->WaitForKey), EFI_NOT_READY);
  // 99 is no possible index here, so the check for 0 proves that WaitForEvent wrote it.
  UINTN index = 99;
  // Waiting moves the simulated clock forward instead of sleeping, and it stops exactly at the
  // key's tick.
  ASSERT_EQ(bs->WaitForEvent(1, &st->ConIn->WaitForKey, &index), EFI_SUCCESS);
  EXPECT_EQ(index, 0u);
  EXPECT_EQ(hosted::clock::Now(), 2 * kSecond);
  // Signalled as long as the key is there, on every reader's event.
  EXPECT_EQ(bs->CheckEvent(st->ConIn->WaitForKey), EFI_SUCCESS);
  EXPECT_EQ(bs->CheckEvent(ex->WaitForKeyEx), EFI_SUCCESS);
  EXPECT_EQ(bs->CheckEvent(board->WaitForKey), EFI_SUCCESS);
  EFI_INPUT_KEY key{};
  ASSERT_EQ(st->ConIn->ReadKeyStroke(st->ConIn, &key), EFI_SUCCESS);
  EXPECT_EQ(key.ScanCode, SCAN_ESC);
  // Reading the only key clears the condition: the event follows the state of the queue and does
  // not stay signalled from before.
  EXPECT_EQ(bs->CheckEvent(st->ConIn->WaitForKey), EFI_NOT_READY);
}

TEST_F(TextInputTest, PartialKeySignalsOnlyTheBoardsWaitEvent) {
  // Due at tick 0, so the key is already pressed. Text Input Ex is not exposed here, hence its
  // event stays quiet along with ConIn's; signalling it would announce a key that a read could not
  // return.
  input::PushKey(Lock(EFI_NUM_LOCK_ACTIVE, kKeyPositionNumLock), 0);
  EXPECT_EQ(bs->CheckEvent(st->ConIn->WaitForKey), EFI_NOT_READY);
  EXPECT_EQ(bs->CheckEvent(ex->WaitForKeyEx), EFI_NOT_READY);
  EXPECT_EQ(bs->CheckEvent(board->WaitForKey), EFI_SUCCESS);
}

TEST_F(TextInputTest, TimerWinsOverAKeyThatComesLater) {
  // The shape of a read with a timeout: wait for the key or a 0.05 s timer.
  input::PushKey(Char(u'q'), 2 * kSecond);
  EFI_EVENT timer = nullptr;
  ASSERT_EQ(bs->CreateEvent(EVT_TIMER, 0, nullptr, nullptr, &timer), EFI_SUCCESS);
  // 500,000 ticks of 100 ns are 50 ms, the 50 * kMs expected below.
  ASSERT_EQ(bs->SetTimer(timer, TimerRelative, 500'000), EFI_SUCCESS);
  const uint64_t setAt = hosted::clock::Now();
  // The position in this array is what WaitForEvent reports: 0 would be the key, 1 is the timer.
  // The key is due only at two seconds, so the timer has to end the wait.
  EFI_EVENT events[] = {board->WaitForKey, timer};
  UINTN index = 99;
  ASSERT_EQ(bs->WaitForEvent(2, events, &index), EFI_SUCCESS);
  EXPECT_EQ(index, 1u);
  EXPECT_EQ(hosted::clock::Now(), setAt + 50 * kMs);
  bs->CloseEvent(timer);
}

TEST_F(TextInputTest, BusyLoopPollingTheKeyboardGetsAKeyDueInTwoSecondsPromptly) {
  input::PushKey(Char(u'k'), 2 * kSecond);
  EFI_INPUT_KEY key{};
  int passes = 0;
  // No event is waited on here, so the polling itself has to bring the clock forward to the key.
  while (st->ConIn->ReadKeyStroke(st->ConIn, &key) != EFI_SUCCESS) {
    CpuPause();
    // The limit turns a clock that stands still into a failed test instead of an endless loop.
    ASSERT_LT(++passes, 1000) << "the loop should reach the key in a few dozen passes";
  }
  EXPECT_EQ(key.UnicodeChar, u'k');
  // The steps stop at the key's tick; the read that takes it may be the call after.
  EXPECT_GE(hosted::clock::Now(), 2 * kSecond);
  // The reading may overshoot the key's due time by one clock step at most.
  EXPECT_LE(hosted::clock::Now(), 2 * kSecond + hosted::clock::kQuantum);
}

// Unlike the loop above, this one has no CpuPause: the failed reads alone have to advance the
// clock, and here it lands exactly on the key's tick.
TEST_F(TextInputTest, LoopThatOnlyReadsKeysStillMovesTheClock) {
  input::PushKey(Char(u'k'), 1 * kSecond);
  KeyEventRecord record{};
  int passes = 0;
  while (board->ReadKey(board, &record) != EFI_SUCCESS) ASSERT_LT(++passes, 1000);
  EXPECT_EQ(record.UnicodeChar, u'k');
  EXPECT_EQ(hosted::clock::Now(), 1 * kSecond);
}

TEST_F(TextInputTest, ResetDropsPressedKeysButNotTheComingOnes) {
  // The first key is due at tick 0 and counts as pressed; the second lies a second ahead and
  // counts as coming. Reset may drop only the first.
  input::PushKey(Char(u'a'), 0);
  input::PushKey(Char(u'b'), 1 * kSecond);
  ASSERT_EQ(st->ConIn->Reset(st->ConIn, FALSE), EFI_SUCCESS);
  EXPECT_EQ(input::PressedKeys(), 0u);
  EXPECT_EQ(input::ComingKeys(), 1u);
  UINTN index = 0;
  // The wait runs on to the remaining key, so the next read returns "b" and not the dropped "a".
  ASSERT_EQ(bs->WaitForEvent(1, &st->ConIn->WaitForKey, &index), EFI_SUCCESS);
  EFI_INPUT_KEY key{};
  ASSERT_EQ(st->ConIn->ReadKeyStroke(st->ConIn, &key), EFI_SUCCESS);
  EXPECT_EQ(key.UnicodeChar, u'b');
}

TEST_F(TextInputTest, LockedInputReadsNothingUntilUnlocked) {
  EFI_CONSOLE_CONTROL_PROTOCOL* control = nullptr;
  ASSERT_EQ(bs->LocateProtocol(&gEfiConsoleControlProtocolGuid, nullptr, reinterpret_cast<void**>(&control)),
            EFI_SUCCESS);
  CHAR16 password[] = u"secret";
  // The same call with the same password locks the input and, made a second time, unlocks it.
  ASSERT_EQ(control->LockStdIn(control, password), EFI_SUCCESS);
  // Pushed while locked: the key is held back, not lost. Neither a read nor the wait event reveals
  // it until the unlock, after which it is read normally.
  input::PushKey(Char(u'z'), 0);
  EFI_INPUT_KEY key{};
  EXPECT_EQ(st->ConIn->ReadKeyStroke(st->ConIn, &key), EFI_NOT_READY);
  EXPECT_EQ(bs->CheckEvent(st->ConIn->WaitForKey), EFI_NOT_READY);
  ASSERT_EQ(control->LockStdIn(control, password), EFI_SUCCESS);
  ASSERT_EQ(st->ConIn->ReadKeyStroke(st->ConIn, &key), EFI_SUCCESS);
  EXPECT_EQ(key.UnicodeChar, u'z');
}

// ---- key notifications ------------------------------------------------------------------------------

std::vector<EFI_KEY_DATA> gNotified;
// The callback is a plain function without a context argument, so its results go into a global
// vector. The key data is copied there and can be checked after the stall.
EFI_STATUS EFIAPI RecordKey(EFI_KEY_DATA* data) {
  gNotified.push_back(*data);
  return EFI_SUCCESS;
}

TEST_F(TextInputTest, KeyNotifyRunsForMatchingKeysWhileTheDriverWaitsOnSomethingElse) {
  // The vector outlives a test, so entries of an earlier run have to go first.
  gNotified.clear();
  EFI_KEY_DATA ctrlF2{};
  ctrlF2.Key.ScanCode = SCAN_F2;
  // The valid bit makes the shift state part of the match, which is why the plain F2 pushed first
  // must not be reported.
  ctrlF2.KeyState.KeyShiftState = EFI_SHIFT_STATE_VALID | EFI_LEFT_CONTROL_PRESSED;
  EFI_KEY_DATA anyF8{};
  anyF8.Key.ScanCode = SCAN_F8;  // no valid bits: any shift or toggle state
  void* ctrlF2Handle = nullptr;
  void* anyF8Handle = nullptr;
  ASSERT_EQ(ex->RegisterKeyNotify(ex, &ctrlF2, RecordKey, &ctrlF2Handle), EFI_SUCCESS);
  ASSERT_EQ(ex->RegisterKeyNotify(ex, &anyF8, RecordKey, &anyF8Handle), EFI_SUCCESS);
  void* again = nullptr;
  ASSERT_EQ(ex->RegisterKeyNotify(ex, &anyF8, RecordKey, &again), EFI_SUCCESS);
  EXPECT_EQ(again, anyF8Handle);  // the same registration, not a second one

  input::PushKey(Scan(SCAN_F2), 1 * kSecond);                            // plain F2: no
  input::PushKey(Scan(SCAN_F2, EFI_LEFT_CONTROL_PRESSED), 2 * kSecond);  // yes
  input::PushKey(Scan(SCAN_F8, EFI_LEFT_ALT_PRESSED), 3 * kSecond);      // yes
  // Stall counts in microseconds: four seconds, which pass the due times of all three keys. No one
  // reads keys meanwhile, so the notifications must come from the passing of time itself.
  ASSERT_EQ(bs->Stall(4'000'000), EFI_SUCCESS);
  ASSERT_EQ(gNotified.size(), 2u);
  EXPECT_EQ(gNotified[0].Key.ScanCode, SCAN_F2);
  EXPECT_EQ(gNotified[1].Key.ScanCode, SCAN_F8);
  EXPECT_EQ(gNotified[1].KeyState.KeyShiftState, EFI_SHIFT_STATE_VALID | EFI_LEFT_ALT_PRESSED);
  EXPECT_EQ(input::PressedKeys(), 3u);  // notified keys are still there to be read

  ASSERT_EQ(ex->UnregisterKeyNotify(ex, anyF8Handle), EFI_SUCCESS);
  // The handle is spent after the first call, so a second removal is refused.
  EXPECT_EQ(ex->UnregisterKeyNotify(ex, anyF8Handle), EFI_INVALID_PARAMETER);
  // The stalls so far end at four seconds; two more pass this key's due time, and the count must
  // still stay at 2.
  input::PushKey(Scan(SCAN_F8), 5 * kSecond);
  ASSERT_EQ(bs->Stall(2'000'000), EFI_SUCCESS);
  EXPECT_EQ(gNotified.size(), 2u);
  EXPECT_EQ(ex->RegisterKeyNotify(ex, &anyF8, nullptr, &again), EFI_INVALID_PARAMETER);
}

TEST_F(TextInputTest, InputOfAnEarlierBootIsGoneInTheNext) {
  input::PushKey(Char(u'a'), 0);
  hosted::PlatformStop();
  // Only st is renewed. The fixture's other pointers still belong to the stopped boot, so the rest
  // of the case goes through st.
  st = hosted::PlatformStart(hosted::PlatformOptions{});
  input::Install(st->BootServices, st);
  // Both counts are unsigned, so their sum is 0 only if each of them is.
  EXPECT_EQ(input::PressedKeys() + input::ComingKeys(), 0u);
  void* textIn = nullptr;
  EXPECT_EQ(st->BootServices->HandleProtocol(st->ConsoleInHandle, &gEfiSimpleTextInProtocolGuid, &textIn), EFI_SUCCESS);
}

}  // namespace
