/*
 * Tests the script interpreter that drives a simulated machine: script text becomes a list of
 * commands, and a runner plays them on the virtual clock while a boot is running. The parser tests
 * feed tables of lines and key names to the parser and compare the results or the error messages.
 * The running tests share a fixture whose ScriptWorld callbacks supply the screen text and event
 * log and record shots and notes, while a polling loop stands in for the driver. The order is
 * fixed: start the platform, install the input, parse, BeginBoot, then RunBoot. EndBoot tells the
 * runner that a boot ended by a hand-off or a reset, and after a reset BeginBoot is called again
 * on the new platform.
 */
#include "sim/Script.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Hal.h"
#include "platform/Platform.h"
#include "platform/console/Console.h"
#include "platform/core/EventLog.h"
#include "platform/core/Services.h"
#include "tests/support/DriverBoot.h"
#include "uefi/Protocol/SimpleTextInEx.h"

namespace {

using sim::ScriptCommand;
namespace input = hosted::console::input;

// Clock ticks: 10,000 to a millisecond makes one tick 100 ns, and a second is 10,000,000 ticks.
constexpr uint64_t kMs = 10'000;
constexpr uint64_t kSecond = 1000 * kMs;

// ---- the parser ----------------------------------------------------------------------------------

TEST(ScriptParse, EveryCommand) {
  // For a wait, ticks is its length; for the until commands it is the timeout. The keys field is
  // the number of key presses the line expands to.
  struct Case {
    const char* line;
    ScriptCommand::Kind kind;
    uint64_t ticks;
    const char* text;
    size_t keys;
  };
  // Cases worth knowing: 1.25s becomes 1250 ms; an until without a timeout gets 10 s; a click
  // without a button means left; a # inside quotes is text, not a comment. Typed keys are counted
  // in characters after escapes are resolved, not in bytes: "Grüße" gives 5 keys although it takes
  // 7 bytes in UTF-8, and the escaped newline after say "hi" is the ninth key.
  const Case cases[] = {
      {"wait 500ms", ScriptCommand::Wait, 500 * kMs, "", 0},
      {"wait 2s", ScriptCommand::Wait, 2 * kSecond, "", 0},
      {"wait 1.25s   # a comment", ScriptCommand::Wait, 1250 * kMs, "", 0},
      {"key F2", ScriptCommand::Key, 0, "", 1},
      {"  key SHIFT+TAB", ScriptCommand::Key, 0, "", 1},
      {"key \"#\"", ScriptCommand::Key, 0, "", 1},
      {"type \"ab c\"", ScriptCommand::Type, 0, "ab c", 4},
      {"type \"say \\\"hi\\\"\\n\"", ScriptCommand::Type, 0, "say \"hi\"\n", 9},
      {"type \"Grüße\"", ScriptCommand::Type, 0, "Grüße", 5},
      {"mouse 10 20", ScriptCommand::Mouse, 0, "", 0},
      {"click", ScriptCommand::Click, 0, "left", 0},
      {"click right", ScriptCommand::Click, 0, "right", 0},
      {"wheel down", ScriptCommand::Wheel, 0, "down", 0},
      {"drag 10 20 300 20", ScriptCommand::Drag, 0, "", 0},
      {"until text \"Main # not a comment\"", ScriptCommand::UntilText, 10 * kSecond, "Main # not a comment", 0},
      {"until text \"Boot\" timeout 3s", ScriptCommand::UntilText, 3 * kSecond, "Boot", 0},
      {"until event setup.enter", ScriptCommand::UntilEvent, 10 * kSecond, "setup.enter", 0},
      {"until event reset timeout 250ms", ScriptCommand::UntilEvent, 250 * kMs, "reset", 0},
      {"expect text \"Exit\"", ScriptCommand::ExpectText, 0, "Exit", 0},
      {"shot main-page_1.a", ScriptCommand::Shot, 0, "main-page_1.a", 0},
      {"quit", ScriptCommand::Quit, 0, "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    std::vector<ScriptCommand> commands;
    std::string error;
    ASSERT_TRUE(sim::ParseScript(c.line, &commands, &error)) << error;
    ASSERT_EQ(commands.size(), 1u);
    EXPECT_EQ(commands[0].kind, c.kind);
    EXPECT_EQ(commands[0].ticks, c.ticks);
    EXPECT_EQ(commands[0].text, c.text);
    EXPECT_EQ(commands[0].keys.size(), c.keys);
    EXPECT_EQ(commands[0].line, 1u);
  }
  std::vector<ScriptCommand> commands;
  std::string error;
  // Coordinates have no column in the table, so they are checked here.
  ASSERT_TRUE(sim::ParseScript("mouse 1023 767", &commands, &error)) << error;
  EXPECT_EQ(commands[0].x, 1023u);
  EXPECT_EQ(commands[0].y, 767u);
  // The same vector is passed again and its first element must now be the drag, so a parse has to
  // replace what the vector held rather than append to it.
  ASSERT_TRUE(sim::ParseScript("drag 1 2 3 4", &commands, &error)) << error;
  EXPECT_EQ(commands[0].x, 1u);
  EXPECT_EQ(commands[0].y, 2u);
  EXPECT_EQ(commands[0].x2, 3u);
  EXPECT_EQ(commands[0].y2, 4u);
}

TEST(ScriptParse, BadLinesAreRefusedWithTheirLineNumber) {
  struct Case {
    const char* source;
    const char* error;  // the start of the message
  };
  const Case cases[] = {
      {"wait 500", "line 1: bad duration"},
      {"wait", "line 1: usage: wait"},
      {"wait 2m", "line 1: bad duration"},
      {"wait 1.5ms", "line 1: bad duration"},
      {"wait -1s", "line 1: bad duration"},
      {"wait 2s 3s", "line 1: unexpected '3s'"},
      {"# fine\n\nkey F13", "line 3: unknown key 'F13'"},
      {"key SHIFT+", "line 1: unknown key"},
      {"key \"ab\"", "line 1: unknown key"},
      {"type abc", "line 1: type takes a quoted"},
      {"type \"\"", "line 1: type takes a quoted"},
      {"type \"open", "line 1: the string has no closing quote"},
      {"type \"a\\q\"", "line 1: unknown escape"},
      {"type \"a\"b", "line 1: a string must be followed by a space"},
      {"mouse 10", "line 1: usage: mouse"},
      {"mouse x 3", "line 1: mouse takes two pixel coordinates"},
      {"click middle", "line 1: click takes left or right"},
      {"wheel left", "line 1: wheel takes up or down"},
      {"drag 1 2 3", "line 1: usage: drag"},
      {"drag 1 2 3 y", "line 1: drag takes four pixel coordinates"},
      {"until text Main", "line 1: until text takes a quoted"},
      {"until text \"Main\" timeout", "line 1: usage"},
      {"until text \"Main\" after 2s", "line 1: unexpected 'after'"},
      {"until event \"reset\"", "line 1: until event takes an event kind"},
      {"until screen \"x\"", "line 1: usage: until text"},
      {"expect \"x\"", "line 1: usage: expect text"},
      {"shot ../escape", "line 1: a shot's name"},
      {"shot .hidden", "line 1: a shot's name"},
      {"quit now", "line 1: unexpected 'now'"},
      {"key F1\njump 3", "line 2: unknown command 'jump'"},
      {"\"quoted\"", "line 1: a line starts with a command"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source);
    std::vector<ScriptCommand> commands;
    std::string error;
    EXPECT_FALSE(sim::ParseScript(c.source, &commands, &error));
    // rfind with position 0 can match only at the start, so this is a prefix test; the rest of the
    // message may change freely.
    EXPECT_EQ(error.rfind(c.error, 0), 0u) << error;
  }
}

TEST(ScriptParse, KeyNames) {
  struct Case {
    const char* name;
    UINT16 scan;
    CHAR16 ch;
    UINT32 shift;
    UINT8 flips;
    UINT32 position;
  };
  // Names of keys and modifiers are read in either case, while a single character keeps its own,
  // and SHIFT turns a into A. A modifier leaves the position as it was: TAB and SHIFT+TAB both
  // give 48. Plain characters have position 0. In "CTRL++" the first plus separates and the second
  // is the key. SHIFT alone is a key of its own, and the lock keys report a bit in flips instead
  // of a shift state.
  const Case cases[] = {
      {"F1", SCAN_F1, 0, 0, 0, 90},
      {"f12", SCAN_F12, 0, 0, 0, 101},
      {"ESC", SCAN_ESC, 0, 0, 0, 89},
      {"ENTER", 0, u'\r', 0, 0, 13},
      {"UP", SCAN_UP, 0, 0, 0, 27},
      {"DOWN", SCAN_DOWN, 0, 0, 0, 9},
      {"LEFT", SCAN_LEFT, 0, 0, 0, 8},
      {"RIGHT", SCAN_RIGHT, 0, 0, 0, 10},
      {"PGUP", SCAN_PAGE_UP, 0, 0, 0, 84},
      {"PGDN", SCAN_PAGE_DOWN, 0, 0, 0, 64},
      {"HOME", SCAN_HOME, 0, 0, 0, 83},
      {"END", SCAN_END, 0, 0, 0, 63},
      {"TAB", 0, u'\t', 0, 0, 48},
      {"DEL", SCAN_DELETE, 0, 0, 0, 62},
      {"BACKSPACE", 0, u'\b', 0, 0, 81},
      {"SPACE", 0, u' ', 0, 0, 3},
      {"SHIFT+TAB", 0, u'\t', EFI_LEFT_SHIFT_PRESSED, 0, 48},
      {"CTRL+F2", SCAN_F2, 0, EFI_LEFT_CONTROL_PRESSED, 0, 91},
      {"ctrl+alt+DEL", SCAN_DELETE, 0, EFI_LEFT_CONTROL_PRESSED | EFI_LEFT_ALT_PRESSED, 0, 62},
      {"a", 0, u'a', 0, 0, 0},
      {"SHIFT+a", 0, u'A', EFI_LEFT_SHIFT_PRESSED, 0, 0},
      {"+", 0, u'+', 0, 0, 0},
      {"CTRL++", 0, u'+', EFI_LEFT_CONTROL_PRESSED, 0, 0},
      {"é", 0, u'é', 0, 0, 0},
      {"SHIFT", 0, 0, EFI_LEFT_SHIFT_PRESSED, 0, 14},
      {"CAPSLOCK", 0, 0, 0, EFI_CAPS_LOCK_ACTIVE, 0x1F},
      {"NUMLOCK", 0, 0, 0, EFI_NUM_LOCK_ACTIVE, 0x55},
      {"SCROLLLOCK", 0, 0, 0, EFI_SCROLL_LOCK_ACTIVE, 0x67},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    input::Key key;
    ASSERT_TRUE(sim::ParseKeyName(c.name, &key));
    EXPECT_EQ(key.scanCode, c.scan);
    EXPECT_EQ(key.unicodeChar, c.ch);
    EXPECT_EQ(key.shiftState, c.shift);
    EXPECT_EQ(key.flips, c.flips);
    EXPECT_EQ(key.position, c.position);
  }
  // The whole name must match: a known name with a letter added, or valid modifiers before an
  // unknown key, is refused.
  for (const char* bad : {"", "F0", "SHIFT+SHIFT+A1", "ENTERX", "\x7f"}) {
    input::Key key;
    EXPECT_FALSE(sim::ParseKeyName(bad, &key)) << bad;
  }
}

// ---- running inside a boot ---------------------------------------------------------------------------

// A driver that polls the keyboard the way a busy loop does, showing "Main" once F2 was read.
class ScriptRun : public ::testing::Test {
 protected:
  // Some tests call this again between their cases. It renews the platform, the input and the
  // callbacks but leaves screen, shots, notes, keys and finished as they were.
  void SetUp() override {
    st = driverboot::Start();
    input::Install(st->BootServices, st);
    world.screenText = [this] { return screen; };
    // The return type is written out so that the lambda passes on a reference; left to deduction
    // it would return a copy of the lines.
    world.eventLines = []() -> const std::vector<std::string>& { return hosted::EventLog::Lines(); };
    world.takeShot = [this](const std::string& name) {
      shots.push_back(name);
      return true;
    };
    world.note = [this](const std::string& message) { notes.push_back(message); };
  }
  void TearDown() override { driverboot::Stop(); }

  // Must be called after SetUp and before RunBoot, as BeginBoot needs the started platform. The
  // checks are EXPECT because gtest's ASSERT macros work only in functions that return void.
  std::unique_ptr<sim::ScriptRunner> Runner(const std::string& source) {
    std::vector<ScriptCommand> commands;
    std::string error;
    EXPECT_TRUE(sim::ParseScript(source, &commands, &error)) << error;
    auto runner = std::make_unique<sim::ScriptRunner>(std::move(commands), world);
    EXPECT_EQ(runner->BeginBoot(), EFI_SUCCESS);
    return runner;
  }

  // The minute is virtual time and serves as a limit. A script that ends the boot leaves this loop
  // from within, so finished stays false; it becomes true only if the clock reaches 60 s first.
  void PollKeysForAMinute() {
    while (hosted::clock::Now() < 60 * kSecond) {
      EFI_INPUT_KEY key{};
      if (st->ConIn->ReadKeyStroke(st->ConIn, &key) == EFI_SUCCESS) {
        keys.push_back({key, hosted::clock::Now()});
        // The screen changes when the key is read, not when the script sends it, so an "until
        // text" for Main has to wait for the driver.
        if (key.ScanCode == SCAN_F2) screen = "Main  Advanced  Boot\n";
      }
      CpuPause();
    }
    finished = true;
  }

  // Every call lets a moment of virtual time pass before it looks: the script takes its first
  // step in the first call, and a key is read at its tick or by the call after the one that got
  // there. A tick seen by the driver is never before the script's and at most this much after it.
  static constexpr uint64_t kLatency = 2 * hosted::clock::kQuantum;
  static void ExpectAbout(uint64_t tick, uint64_t expected) {
    EXPECT_GE(tick, expected);
    EXPECT_LE(tick, expected + kLatency);
  }

  struct ReadKey {
    EFI_INPUT_KEY key;
    uint64_t tick;
  };
  EFI_SYSTEM_TABLE* st = nullptr;
  sim::ScriptWorld world;
  std::string screen = "POST\n";
  std::vector<std::string> shots, notes;
  std::vector<ReadKey> keys;
  bool finished = false;
};

TEST_F(ScriptRun, KeysAtTheirTicksThenChecksOfTheScreen) {
  // The wait for Main can succeed only because the F2 before it was read: the screen starts as
  // POST.
  auto runner = Runner(
      "wait 1s\n"
      "key F2\n"
      "until text \"Main\" timeout 2s\n"
      "expect text \"Boot\"\n"
      "shot main\n"
      "click\n"
      "quit\n");
  hosted::BootEnd end = hosted::RunBoot([&] { PollKeysForAMinute(); });
  EXPECT_FALSE(finished) << "quit ends the boot";
  EXPECT_TRUE(runner->Stopped());
  EXPECT_FALSE(runner->Failed()) << runner->Message();
  EXPECT_EQ(runner->ExitStatus(), 0);
  // Asserted, not expected, because the next line indexes the first key.
  ASSERT_EQ(keys.size(), 1u);
  ExpectAbout(keys[0].tick, 1 * kSecond);
  EXPECT_EQ(shots, std::vector<std::string>{"main"});
  EXPECT_TRUE(notes.empty()) << "the click goes to the board's pointer device";
  EXPECT_EQ(end.kind, hosted::BootEnd::Returned);
  // Quit came after the key's gap and the click (held 50 ms, then 50 ms), at most one poll
  // interval later.
  EXPECT_GE(hosted::clock::Now(), 1200 * kMs);
  // The lower bound adds up as 1000 ms wait + 100 ms key gap + 50 ms + 50 ms = 1200 ms, and the
  // upper one allows 100 ms more for the poll.
  EXPECT_LE(hosted::clock::Now(), 1300 * kMs);
}

TEST_F(ScriptRun, AKeyDueLaterArrivesWhileTheDriverOnlyPollsCheckEvent) {
  // No CpuPause, no wait: the loop spins on CheckEvent alone, and the virtual clock still runs to
  // the key the script gives after its wait.
  auto runner = Runner("wait 2s\nkey X\nwait 1s\n");
  uint64_t signalledAt = 0;
  EFI_INPUT_KEY key{};
  hosted::BootEnd end = hosted::RunBoot([&] {
    EFI_BOOT_SERVICES* bs = st->BootServices;
    // Bounds the loop, so that a clock that stands still fails the test instead of hanging it.
    int passes = 0;
    while (bs->CheckEvent(st->ConIn->WaitForKey) != EFI_SUCCESS) ASSERT_LT(++passes, 10'000);
    // Noted before the key is read, because the read itself lets virtual time pass.
    signalledAt = hosted::clock::Now();
    ASSERT_EQ(st->ConIn->ReadKeyStroke(st->ConIn, &key), EFI_SUCCESS);
    for (;;) bs->CheckEvent(st->ConIn->WaitForKey);  // until the script's last line ends the boot
  });
  EXPECT_EQ(key.UnicodeChar, u'X');
  ExpectAbout(signalledAt, 2 * kSecond);
  EXPECT_EQ(end.kind, hosted::BootEnd::Returned);
  EXPECT_EQ(end.detail, "the script ended the run");
  EXPECT_TRUE(runner->Stopped());
  EXPECT_FALSE(runner->Failed()) << runner->Message();
  // 2000 ms + 100 ms + 1000 ms = 3100 ms.
  ExpectAbout(hosted::clock::Now(), 3100 * kMs);  // the key's gap, then the last wait
}

TEST_F(ScriptRun, TypedCharactersComeOneKeyGapApart) {
  // Typed characters and key commands use the same gap, so a, b and Enter come about 0, 100 and
  // 200 ms into the boot.
  auto runner = Runner("type \"ab\"\nkey ENTER\nwait 1s\n");
  hosted::RunBoot([&] { PollKeysForAMinute(); });
  ASSERT_EQ(keys.size(), 3u);
  EXPECT_EQ(keys[0].key.UnicodeChar, u'a');
  EXPECT_EQ(keys[1].key.UnicodeChar, u'b');
  EXPECT_EQ(keys[2].key.UnicodeChar, u'\r');
  ExpectAbout(keys[1].tick - keys[0].tick, 100 * kMs);
  ExpectAbout(keys[2].tick - keys[1].tick, 100 * kMs);
  // Running out of lines ends the run like quit.
  EXPECT_TRUE(runner->Stopped());
  EXPECT_FALSE(runner->Failed());
  // Three gaps of 100 ms and the wait of 1000 ms make 1300 ms.
  ExpectAbout(hosted::clock::Now(), 1300 * kMs);
}

TEST_F(ScriptRun, UntilEventWaitsForTheEventOrTimesOut) {
  struct Case {
    const char* script;
    bool fails;
    uint64_t endsAt;
    const char* message;
  };
  // The driver logs setup.enter 3 s into the boot. A 5 s timeout, or the default of 10 s,
  // therefore ends at the event, while a 1 s timeout runs out first and fails. The reported line
  // is 2 because the comment above it counts.
  const Case cases[] = {
      {"until event setup.enter timeout 5s\nquit", false, 3 * kSecond, ""},
      {"# first\nuntil event setup.enter timeout 1s\nquit", true, 1 * kSecond,
       "script line 2: until event setup.enter timed out after 1 s"},
      {"until event boot.start\nuntil event setup.enter\nquit", false, 3 * kSecond, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    // Restarts the platform by hand, since gtest runs the fixture's own pair once per test and
    // endsAt is measured from a clock that begins at zero for each case.
    TearDown();
    SetUp();
    auto runner = Runner(c.script);
    hosted::RunBoot([&] {
      // Stall takes microseconds, so this is 3 s. In the second case the script has to time out
      // and end the boot during this call, before the event is logged.
      st->BootServices->Stall(3'000'000);
      hosted::LogEvent("setup.enter");
      PollKeysForAMinute();
    });
    EXPECT_TRUE(runner->Stopped());
    EXPECT_EQ(runner->Failed(), c.fails);
    EXPECT_EQ(runner->Message(), c.message);
    EXPECT_EQ(runner->ExitStatus(), c.fails ? 1 : 0);
    ExpectAbout(hosted::clock::Now(), c.endsAt);
  }
}

TEST_F(ScriptRun, FailedExpectEndsTheBootWithTheLine) {
  // expect looks once and does not wait. The screen still says POST, so the script fails there and
  // the F2 on the next line is never sent, which is why no key is read.
  auto runner = Runner("# comment\n\nexpect text \"Exit\"\nkey F2\n");
  hosted::BootEnd end = hosted::RunBoot([&] { PollKeysForAMinute(); });
  EXPECT_FALSE(finished);
  EXPECT_TRUE(runner->Failed());
  EXPECT_EQ(runner->Message(), "script line 3: expect text \"Exit\": not on the screen");
  EXPECT_EQ(end.detail, runner->Message());
  EXPECT_TRUE(keys.empty());
}

TEST_F(ScriptRun, WhatTheLastBootLeftSettlesTheLinesStillOpen) {
  struct Case {
    const char* script;
    bool fails;
    const char* message;
  };
  // Lines still open when the run ends are settled against what the last boot left. Waiting for a
  // logged event, expecting text that is on the screen, taking a shot and a plain wait all pass. A
  // key that can no longer be given, or text that never appeared, fails with its line number.
  const Case cases[] = {
      {"until event handoff\nexpect text \"POST\"\nshot last\nwait 5s", false, ""},
      {"until event handoff\nkey F2", true, "script line 2: the run ended before this input was given"},
      {"until text \"Main\"", true, "script line 1: the run ended (a hand-off) before \"Main\" was seen"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    TearDown();
    SetUp();
    auto runner = Runner(c.script);
    hosted::BootEnd end = hosted::RunBoot([&] {
      // Logged before the boot ends, so that the event is there for the script's first line when
      // EndBoot settles it.
      hosted::LogEvent("handoff");
      hosted::BootEnd handoff;
      handoff.kind = hosted::BootEnd::Handoff;
      hosted::EndBoot(handoff);
    });
    // True means that no further boot follows, so the runner must decide every remaining line now.
    // The reset test passes false, which keeps the script open.
    runner->EndBoot(end, true);
    EXPECT_TRUE(runner->Stopped());
    EXPECT_EQ(runner->Failed(), c.fails);
    EXPECT_EQ(runner->Message(), c.message);
  }
}

TEST_F(ScriptRun, AResetCarriesTheScriptIntoTheNextBoot) {
  auto runner = Runner("until event reset\nwait 1s\nkey F2\nuntil text \"Main\"\nquit");
  hosted::BootEnd end = hosted::RunBoot([&] {
    // Half a second passes before the reset, so a wait measured on the old clock would not give
    // the tick checked at the end.
    st->BootServices->Stall(500'000);
    hosted::runtime::ResetMachine(EfiResetCold, EFI_SUCCESS, "test");
  });
  ASSERT_EQ(end.kind, hosted::BootEnd::Reset);
  // The runner has to hear of the reset before the platform is stopped and started again; it keeps
  // its place in the script across the two boots.
  runner->EndBoot(end, false);
  EXPECT_FALSE(runner->Stopped());

  driverboot::Stop();
  // The polling loop reads keys through st, so it must point at the new system table before the
  // second boot runs. Input is installed on that table first, and BeginBoot then attaches the same
  // runner, as in the fixture's first start.
  st = driverboot::Start();
  input::Install(st->BootServices, st);
  ASSERT_EQ(runner->BeginBoot(), EFI_SUCCESS);
  hosted::RunBoot([&] { PollKeysForAMinute(); });
  EXPECT_TRUE(runner->Stopped());
  EXPECT_FALSE(runner->Failed()) << runner->Message();
  ASSERT_EQ(keys.size(), 1u);
  ExpectAbout(keys[0].tick, 1 * kSecond);  // the wait ran on the new boot's clock
}

}  // namespace
