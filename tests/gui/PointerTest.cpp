// The pointer as the setup reads it: the pointer source's rules over a device (rest, button codes,
// wheel steps, no device), and the board's pointer device driven by the simulator's script lines
// through the event manager's main loop, as the user's mouse would.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "BoardPointer.h"
#include "EngineServices.h"
#include "board/PointerDevice.h"
#include "gui/runtime/EventManager.h"
#include "platform/Platform.h"
#include "platform/console/Console.h"
#include "platform/core/EventLog.h"
#include "platform/core/Services.h"
#include "sim/Script.h"
#include "tests/support/DriverBoot.h"

namespace {

// A device whose position and button code the test sets.
struct FakeDevice {
  BOARD_POINTER_PROTOCOL protocol{};
  INT32 x = 0, y = 0;
  UINT32 code = 0;
};
// The callbacks below are handed only the protocol pointer and ignore it, so they find the test's
// device through this global. It has to be set before the source's first read and must not outlive
// the local it points to.
FakeDevice* gFake = nullptr;

// Succeeds without touching the record, so whatever the test sees there comes from the position
// and button callbacks or from the source itself.
EFI_STATUS EFIAPI FakePoll(BOARD_POINTER_PROTOCOL*, PointerStateRecord*) { return EFI_SUCCESS; }
EFI_STATUS EFIAPI FakePosition(BOARD_POINTER_PROTOCOL*, INT32* X, INT32* Y, INT32* Z) {
  *X = gFake->x, *Y = gFake->y;
  // Z may be null and is then left out; X and Y are written unchecked, so a caller must pass both.
  if (Z) *Z = 0;
  return EFI_SUCCESS;
}
EFI_STATUS EFIAPI FakeButton(BOARD_POINTER_PROTOCOL*, UINT32* Code) {
  *Code = gFake->code;
  return EFI_SUCCESS;
}

class PointerSourceRules : public driverboot::DriverTest {};

// One source serves the whole table, so each row is judged against the state the row before it
// left. Reordering, adding or removing a row can change the status the next one should expect.
TEST_F(PointerSourceRules, PositionAndOneButtonCodeBecomeTheRecord) {
  FakeDevice fake;
  gFake = &fake;
  fake.protocol.Poll = FakePoll;
  fake.protocol.GetPosition = FakePosition;
  fake.protocol.GetButton = FakeButton;
  auto* source = new CPointerSource(&fake.protocol);
  struct Case {
    const char* name;
    INT32 x, y;
    UINT32 code;
    EFI_STATUS status;
    UINT8 left, right, third, up, down;
  };
  // A row counts as a change when the position or the code differs from the last row. Code 6 at
  // (10, 20) twice gives EFI_NOT_READY, but with x going from 10 to 11 it reports Left = 1 again.
  // Code 3 after 10 is a change too, so it succeeds with all five flags at 0.
  const Case cases[] = {
      {"a first position", 10, 20, 0, EFI_SUCCESS, 0, 0, 0, 0, 0},
      {"at rest", 10, 20, 0, EFI_NOT_READY, 0, 0, 0, 0, 0},
      {"left", 10, 20, 6, EFI_SUCCESS, 1, 0, 0, 0, 0},
      {"left held still", 10, 20, 6, EFI_NOT_READY, 0, 0, 0, 0, 0},
      {"left held, moved", 11, 20, 6, EFI_SUCCESS, 1, 0, 0, 0, 0},
      {"right", 11, 20, 1, EFI_SUCCESS, 0, 1, 0, 0, 0},
      {"third", 11, 20, 4, EFI_SUCCESS, 0, 0, 1, 0, 0},
      {"wheel up", 11, 20, 7, EFI_SUCCESS, 0, 0, 0, 1, 0},
      {"the same wheel code again: no change", 11, 20, 7, EFI_NOT_READY, 0, 0, 0, 0, 0},
      {"wheel down", 11, 20, 10, EFI_SUCCESS, 0, 0, 0, 0, 1},
      {"a code outside the table: no flag", 11, 20, 3, EFI_SUCCESS, 0, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fake.x = c.x, fake.y = c.y, fake.code = c.code;
    PointerStateRecord record{};
    record.Left = 0xEE;  // untouched when nothing changed
    EXPECT_EQ(source->GetPointerState(&record), c.status);
    // 0xEE is neither 0 nor 1, so a flag written on an unchanged read would show. The row's flag
    // columns are not compared here.
    if (c.status == EFI_NOT_READY) {
      EXPECT_EQ(record.Left, 0xEE);
      continue;
    }
    EXPECT_EQ(record.X, c.x);
    EXPECT_EQ(record.Y, c.y);
    EXPECT_EQ(record.Left, c.left);
    EXPECT_EQ(record.Right, c.right);
    EXPECT_EQ(record.Third, c.third);
    EXPECT_EQ(record.WheelUp, c.up);
    EXPECT_EQ(record.WheelDown, c.down);
  }
  delete source;
  // A source without a device can still be built; its read answers with all status bits set, which
  // is a different value from the EFI_NOT_READY of a resting pointer.
  CPointerSource none(nullptr);
  PointerStateRecord record{};
  EXPECT_EQ(none.GetPointerState(&record), static_cast<EFI_STATUS>(~0ULL));
  // The device is a local of this test, so the global is cleared before it would dangle.
  gFake = nullptr;
}

// ---- the board's device under the script ---------------------------------------------------------

constexpr uint64_t kMs = 10'000;

// One object listens for both mouse and keys, so a wheel step's key action lands in the same list
// as the moves, in order of arrival.
class Recorder : public CMouseListener, public CKeyListener {
 public:
  void Note(const char* what, INT32 x, INT32 y) {
    // The time is cut to whole milliseconds: 10,500,000 ticks / 10,000 gives "@1050".
    calls.push_back(std::string(what) + " " + std::to_string(x) + " " + std::to_string(y) + " @" +
                    std::to_string(hosted::clock::Now() / kMs));
  }
  void Move(INT32 X, INT32 Y, UINT32) override { Note("Move", X, Y); }
  void LeftDown(INT32 X, INT32 Y, UINT32) override { Note("LeftDown", X, Y); }
  void LeftUp(INT32 X, INT32 Y, UINT32) override { Note("LeftUp", X, Y); }
  void RightDown(INT32 X, INT32 Y, UINT32) override { Note("RightDown", X, Y); }
  void RightUp(INT32 X, INT32 Y, UINT32) override { Note("RightUp", X, Y); }
  void OnKeyAction(UINT32 Action) override { Note("Key", static_cast<INT32>(Action), 0); }
  std::vector<std::string> calls;
};

// A plain TEST without the driver fixture, so it calls Start and Stop itself.
TEST(PointerScript, ScriptLinesReachTheMainLoopsListenersAtTheirTimes) {
  EFI_SYSTEM_TABLE* st = driverboot::Start();
  ASSERT_NE(st, nullptr);
  board::pointer::Install();
  sim::ScriptWorld world;
  world.screenText = [] { return std::string(); };
  // The spelled-out return type keeps this a reference; a deduced one would return a copy of the
  // lines.
  world.eventLines = []() -> const std::vector<std::string>& { return hosted::EventLog::Lines(); };
  std::vector<std::string> notes;
  world.note = [&notes](const std::string& message) { notes.push_back(message); };
  std::vector<sim::ScriptCommand> commands;
  std::string error;
  ASSERT_TRUE(
      sim::ParseScript("wait 1s\n"
                       "mouse 100 200\n"
                       "click\n"
                       "click right\n"
                       "wheel down\n"
                       "mouse 5000 4000\n"
                       "wait 200ms\n"
                       "quit\n",
                       &commands, &error))
      << error;
  auto runner = std::make_unique<sim::ScriptRunner>(std::move(commands), world);
  ASSERT_EQ(runner->BeginBoot(), EFI_SUCCESS);

  CEventManager* manager = GetEventManager();
  VOID* device = nullptr;
  ASSERT_FALSE(
      EFI_ERROR(st->BootServices->LocateProtocol(const_cast<EFI_GUID*>(&gBoardPointerProtocolGuid), nullptr, &device)));
  // Set before the loop runs, as the loop's pointer reads go through this source.
  manager->PointerSource = new CPointerSource(static_cast<BOARD_POINTER_PROTOCOL*>(device));
  Recorder recorder;
  AddMouseListener(manager, &recorder);
  AddKeyListener(manager, &recorder);
  hosted::BootEnd end = hosted::RunBoot([&] { RunMessageLoop(manager); });
  EXPECT_EQ(end.kind, hosted::BootEnd::Returned);
  EXPECT_FALSE(runner->Failed()) << runner->Message();
  EXPECT_TRUE(notes.empty());

  // The device keeps the pointer on the 1024 x 768 screen; a wheel step is the Down action (4), and
  // the read after it sees the (released) button again: a move where the pointer is.
  const std::vector<std::string> expected = {
      "Move 100 200 @1000",      "LeftDown 100 200 @1050", "LeftUp 100 200 @1100", "Move 100 200 @1100",
      "RightDown 100 200 @1150", "RightUp 100 200 @1200",  "Move 100 200 @1200",   "Key 4 0 @1250",
      "Move 100 200 @1250",      "Move 1023 767 @1300",
  };
  // Order and times must match exactly. The one second wait puts the first move at 1000, then
  // press, release and wheel follow 50 ms apart up to 1250, and the move to (5000, 4000) arrives
  // at 1300 as (1023, 767). The last 200 ms wait adds no entry, since a resting pointer reports
  // nothing.
  EXPECT_EQ(recorder.calls, expected);
  runner->EndBoot(end, true);
  // The runner goes before the driver environment is stopped. The recorder is still registered
  // with the manager here, and as a local it outlives the Stop call.
  runner.reset();
  driverboot::Stop();
}

}  // namespace
