/*
 * Simulates a pointing device behind the board's pointer protocol. Move, Press, Release and Wheel
 * queue changes with the tick at which they fall due; nothing applies them in the background.
 * Protocol calls that read the device, and Current, first run TakeDue, which passes the due
 * changes to Take to update the snapshot and log them. While the mode is off or the device is
 * paused or stopped, changes wait in the queue. The queue, snapshot and protocol share one state
 * that is renewed with each boot generation.
 */
#include "board/PointerDevice.h"

#include <algorithm>
#include <deque>

#include "platform/Platform.h"
#include "platform/console/Console.h"
#include "platform/core/EventLog.h"
#include "platform/core/Services.h"

namespace board::pointer {
namespace {

// One queued input. x and y matter for Move and code for Press and Wheel; a Release carries
// neither, since it lets go of whatever is held.
struct Change {
  enum Kind { Move, Press, Release, Wheel } kind = Move;
  uint64_t tick = 0;
  int32_t x = 0, y = 0;
  uint32_t code = 0;  // Press: the button's code; Wheel: the step's code
};

struct DeviceState {
  uint64_t boot = 0;
  BOARD_POINTER_PROTOCOL protocol{};
  bool installed = false;
  // Sorted by tick, earliest first; TakeDue relies on this when it stops at the first change that
  // is not due.
  std::deque<Change> coming;
  Snapshot now;
  std::deque<uint32_t> wheelSteps;  // codes of steps not read yet
  bool wheelShown = false;          // the last read gave a wheel step: the next gives the held button
  // Poll and IsActive remember the activity count separately, so that asking one does not hide a
  // change from the other.
  uint64_t polledActivity = 0;      // activity at the last poll
  uint64_t askedActivity = 0;       // activity at the last IsActive
};

// The first call in a new boot drops queued changes along with the rest. The generation is stored
// after the reset, which would otherwise clear it.
DeviceState& State() {
  static DeviceState state;
  if (state.boot != hosted::BootGeneration()) {
    state = DeviceState();
    state.boot = hosted::BootGeneration();
  }
  return state;
}

// Brings a coordinate into 0 to extent - 1: with a width of 1024, 1500 becomes 1023 and -5 becomes
// 0. An extent of 0 gives 0 rather than -1.
int32_t Clamp(int32_t value, uint32_t extent) {
  if (value < 0 || extent == 0) return 0;
  return std::min<int32_t>(value, static_cast<int32_t>(extent) - 1);
}

const char* ButtonName(uint32_t code) {
  switch (code) {
    case kPointerCodeLeft: return "left";
    case kPointerCodeRight: return "right";
    case kPointerCodeThird: return "third";
    case kPointerCodeWheelUp: return "up";
    case kPointerCodeWheelDown: return "down";
    default: return "none";
  }
}

// Inside the screen, and in the area mode inside the area too.
void Place(Snapshot& d, int32_t x, int32_t y) {
  d.x = Clamp(x, hosted::console::ScreenWidth());
  d.y = Clamp(y, hosted::console::ScreenHeight());
  // The right and bottom edges lie outside the area: from 100 to 200, x ends at 199 at most. An
  // empty area is ignored, as std::clamp needs a low bound that is not above the high one.
  if (d.mode == kPointerModeArea && d.areaRight > d.areaLeft && d.areaBottom > d.areaTop) {
    d.x = std::clamp(d.x, d.areaLeft, d.areaRight - 1);
    d.y = std::clamp(d.y, d.areaTop, d.areaBottom - 1);
  }
}

void Take(DeviceState& s, const Change& change) {
  Snapshot& d = s.now;
  const char* action = "move";
  switch (change.kind) {
    case Change::Move: Place(d, change.x, change.y); break;
    case Change::Press:
      // One button is held at a time: a second press replaces the first, and a release then leaves
      // none.
      d.held = change.code;
      action = "press";
      break;
    case Change::Release:
      d.held = kPointerCodeNone;
      action = "release";
      break;
    case Change::Wheel:
      // A step goes two ways: z keeps the running sum for GetPosition, while the queued code lets
      // GetButton report the steps one by one.
      d.z += change.code == kPointerCodeWheelUp ? 1 : -1;
      s.wheelSteps.push_back(change.code);
      action = "wheel";
      break;
  }
  // Counts changes taken, not changes of place, so a move to the same spot is activity too.
  ++d.activity;
  hosted::LogEvent("pointer")
      .Str("action", action)
      .Num("x", d.x)
      .Num("y", d.y)
      .Str("button", ButtonName(change.kind == Change::Wheel ? change.code : d.held));
}

// Takes every change that is due (none while the mode is off, nor while paused or stopped).
void TakeDue(DeviceState& s) {
  if (s.now.mode == kPointerModeOff || !s.now.running) return;
  const uint64_t now = hosted::clock::Now();
  while (!s.coming.empty() && s.coming.front().tick <= now) {
    // Copied before pop_front, which destroys the element in the queue.
    Change change = s.coming.front();
    s.coming.pop_front();
    Take(s, change);
  }
}

// The public input functions end here. A tick that has already passed is accepted, and the change
// is applied at the next TakeDue that is allowed to run.
void Queue(const Change& change) {
  DeviceState& s = State();
  // Kept in tick order; changes of one tick in the order given.
  auto at = std::upper_bound(s.coming.begin(), s.coming.end(), change.tick,
                             [](uint64_t tick, const Change& c) { return tick < c.tick; });
  s.coming.insert(at, change);
  hosted::NoteChange();
}

// The code a read gives: a wheel step once, then the held button again before the next step.
uint32_t ReadCode(DeviceState& s) {
  if (!s.wheelShown && !s.wheelSteps.empty()) {
    uint32_t code = s.wheelSteps.front();
    s.wheelSteps.pop_front();
    s.wheelShown = true;
    return code;
  }
  s.wheelShown = false;
  return s.now.held;
}

// Shows the code that ReadCode would give next but does not use it up, so polling leaves wheel
// steps for GetButton. As one code is compared, at most one of the flags is set.
void Fill(const DeviceState& s, PointerStateRecord* state) {
  *state = {};
  state->X = s.now.x;
  state->Y = s.now.y;
  uint32_t code = !s.wheelShown && !s.wheelSteps.empty() ? s.wheelSteps.front() : s.now.held;
  state->Left = code == kPointerCodeLeft;
  state->Right = code == kPointerCodeRight;
  state->Third = code == kPointerCodeThird;
  state->WheelUp = code == kPointerCodeWheelUp;
  state->WheelDown = code == kPointerCodeWheelDown;
}

// Drops the held button and the unread wheel steps. The position, mode, z and the changes still to
// come stay as they are.
EFI_STATUS EFIAPI PointerReset(BOARD_POINTER_PROTOCOL* This) {
  hosted::ServiceEntry entry("BoardPointer.Reset", hosted::kActs);
  if (!This) return EFI_INVALID_PARAMETER;
  DeviceState& s = State();
  s.wheelSteps.clear();
  s.wheelShown = false;
  s.now.held = kPointerCodeNone;
  return EFI_SUCCESS;
}

// The record is filled even when the answer is EFI_NOT_READY, which means that no change was taken
// since the last poll. The parameter's underscore keeps it from hiding State(), which is called
// below.
EFI_STATUS EFIAPI PointerPoll(BOARD_POINTER_PROTOCOL* This, PointerStateRecord* State_) {
  hosted::ServiceEntry entry("BoardPointer.Poll", hosted::Poll());
  hosted::events::BoundPass(true);
  if (!This || !State_) return EFI_INVALID_PARAMETER;
  DeviceState& s = State();
  TakeDue(s);
  Fill(s, State_);
  bool changed = s.now.activity != s.polledActivity;
  s.polledActivity = s.now.activity;
  return changed ? EFI_SUCCESS : EFI_NOT_READY;
}

// Logs only a real switch, so repeated calls add no events.
void SetRunning(DeviceState& s, bool running, const char* how) {
  if (s.now.running != running) hosted::LogEvent("pointer.run").Str("how", how);
  s.now.running = running;
}

EFI_STATUS EFIAPI PointerSetMode(BOARD_POINTER_PROTOCOL* This, UINT32 Mode) {
  hosted::ServiceEntry entry("BoardPointer.SetMode", hosted::kActs);
  if (!This) return EFI_INVALID_PARAMETER;
  if (Mode != kPointerModeOff && Mode != kPointerModeAbsolute && Mode != kPointerModeArea) return EFI_UNSUPPORTED;
  DeviceState& s = State();
  if (s.now.mode != Mode) hosted::LogEvent("pointer.mode").Num("mode", Mode);
  s.now.mode = Mode;
  // Choosing a working mode also ends a pause or stop; switching off leaves the running flag
  // alone.
  if (Mode != kPointerModeOff) SetRunning(s, true, "mode");
  // Needs the new mode in place, since Place reads it: entering the area mode pulls the pointer
  // into the area at once.
  Place(s.now, s.now.x, s.now.y);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI PointerSetArea(BOARD_POINTER_PROTOCOL* This, INT32 Left, INT32 Top, INT32 Right, INT32 Bottom) {
  hosted::ServiceEntry entry("BoardPointer.SetArea", hosted::kActs);
  if (!This) return EFI_INVALID_PARAMETER;
  // Equal edges are allowed and give an empty area, which does not confine the pointer.
  if (Right < Left || Bottom < Top) return EFI_INVALID_PARAMETER;
  Snapshot& d = State().now;
  d.areaLeft = Left, d.areaTop = Top, d.areaRight = Right, d.areaBottom = Bottom;
  hosted::LogEvent("pointer.area").Num("left", Left).Num("top", Top).Num("right", Right).Num("bottom", Bottom);
  Place(d, d.x, d.y);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI PointerResume(BOARD_POINTER_PROTOCOL* This) {
  hosted::ServiceEntry entry("BoardPointer.Resume", hosted::kActs);
  if (!This) return EFI_INVALID_PARAMETER;
  SetRunning(State(), true, "resume");
  return EFI_SUCCESS;
}

// Has the same effect as Stop apart from the logged word. Changes that fall due meanwhile are kept
// and taken together after a resume.
EFI_STATUS EFIAPI PointerPause(BOARD_POINTER_PROTOCOL* This) {
  hosted::ServiceEntry entry("BoardPointer.Pause", hosted::kActs);
  if (!This) return EFI_INVALID_PARAMETER;
  SetRunning(State(), false, "pause");
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI PointerStop(BOARD_POINTER_PROTOCOL* This) {
  hosted::ServiceEntry entry("BoardPointer.Stop", hosted::kActs);
  if (!This) return EFI_INVALID_PARAMETER;
  SetRunning(State(), false, "stop");
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI PointerSetDrawer(BOARD_POINTER_PROTOCOL* This, UINT32 Drawer) {
  hosted::ServiceEntry entry("BoardPointer.SetDrawer", hosted::kActs);
  if (!This) return EFI_INVALID_PARAMETER;
  if (Drawer != kPointerDrawnByDevice && Drawer != kPointerDrawnByCaller) return EFI_UNSUPPORTED;
  DeviceState& s = State();
  if (s.now.drawer != Drawer) hosted::LogEvent("pointer.drawer").Num("drawer", Drawer);
  s.now.drawer = Drawer;
  // Choosing the drawer also sets the visibility, replacing what an earlier Show asked for; a
  // later Show can change it again.
  s.now.visible = Drawer == kPointerDrawnByDevice;
  return EFI_SUCCESS;
}

// A held button counts as active for as long as it is down, even without new changes. With no
// status to return, a null This gives FALSE.
BOOLEAN EFIAPI PointerIsActive(BOARD_POINTER_PROTOCOL* This) {
  hosted::ServiceEntry entry("BoardPointer.IsActive", hosted::Poll());
  if (!This) return FALSE;
  DeviceState& s = State();
  TakeDue(s);
  bool changed = s.now.activity != s.askedActivity;
  s.askedActivity = s.now.activity;
  return changed || s.now.held != kPointerCodeNone;
}

EFI_STATUS EFIAPI PointerGetMode(BOARD_POINTER_PROTOCOL* This, UINT32* Mode) {
  hosted::ServiceEntry entry("BoardPointer.GetMode", hosted::Query(This));
  if (!This || !Mode) return EFI_INVALID_PARAMETER;
  *Mode = State().now.mode;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI PointerShow(BOARD_POINTER_PROTOCOL* This, BOOLEAN Visible) {
  hosted::ServiceEntry entry("BoardPointer.Show", hosted::kActs);
  if (!This) return EFI_INVALID_PARAMETER;
  DeviceState& s = State();
  if (s.now.visible != (Visible != 0)) hosted::LogEvent("pointer.show").Bool("visible", Visible != 0);
  s.now.visible = Visible != 0;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI PointerGetActivity(BOARD_POINTER_PROTOCOL* This, UINT64* Count) {
  hosted::ServiceEntry entry("BoardPointer.GetActivity", hosted::Poll());
  if (!This || !Count) return EFI_INVALID_PARAMETER;
  DeviceState& s = State();
  TakeDue(s);
  *Count = s.now.activity;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI PointerGetPosition(BOARD_POINTER_PROTOCOL* This, INT32* X, INT32* Y, INT32* Z) {
  hosted::ServiceEntry entry("BoardPointer.GetPosition", hosted::Poll());
  hosted::events::BoundPass(true);
  if (!This) return EFI_INVALID_PARAMETER;
  DeviceState& s = State();
  TakeDue(s);
  // The three outputs are optional: a null pointer skips that coordinate.
  if (X) *X = s.now.x;
  if (Y) *Y = s.now.y;
  if (Z) *Z = s.now.z;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI PointerSetPosition(BOARD_POINTER_PROTOCOL* This, INT32 X, INT32 Y) {
  hosted::ServiceEntry entry("BoardPointer.SetPosition", hosted::kActs);
  if (!This) return EFI_INVALID_PARAMETER;
  DeviceState& s = State();
  // Older due changes go first; otherwise a queued move would overwrite the position set here at
  // the next read.
  TakeDue(s);
  Change change;
  change.kind = Change::Move;
  change.x = X;
  change.y = Y;
  // Applied directly and not queued, so it works while the device is off or paused and needs no
  // tick. It is logged and counted as activity like any other move.
  Take(s, change);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI PointerService(BOARD_POINTER_PROTOCOL* This) {
  hosted::ServiceEntry entry("BoardPointer.Service", hosted::Poll());
  hosted::events::BoundPass(true);
  if (!This) return EFI_INVALID_PARAMETER;
  TakeDue(State());
  return EFI_SUCCESS;
}

// Uses up what it reports: a wheel step is given once, so a second call can answer differently
// with no new input.
EFI_STATUS EFIAPI PointerGetButton(BOARD_POINTER_PROTOCOL* This, UINT32* Code) {
  hosted::ServiceEntry entry("BoardPointer.GetButton", hosted::Poll());
  hosted::events::BoundPass(true);
  if (!This || !Code) return EFI_INVALID_PARAMETER;
  DeviceState& s = State();
  TakeDue(s);
  *Code = ReadCode(s);
  return EFI_SUCCESS;
}

}  // namespace

void Install() {
  DeviceState& s = State();
  if (s.installed) return;
  // Set before the attempt, so a failed installation is logged and not repeated in this boot.
  s.installed = true;
  s.protocol = {};
  s.protocol.Reset = PointerReset;
  s.protocol.Poll = PointerPoll;
  s.protocol.SetArea = PointerSetArea;
  s.protocol.Resume = PointerResume;
  s.protocol.Pause = PointerPause;
  s.protocol.GetActivity = PointerGetActivity;
  s.protocol.GetPosition = PointerGetPosition;
  s.protocol.SetPosition = PointerSetPosition;
  s.protocol.SetMode = PointerSetMode;
  s.protocol.GetButton = PointerGetButton;
  s.protocol.GetMode = PointerGetMode;
  s.protocol.Service = PointerService;
  s.protocol.Stop = PointerStop;
  s.protocol.Show = PointerShow;
  s.protocol.SetDrawer = PointerSetDrawer;
  s.protocol.IsActive = PointerIsActive;
  EFI_HANDLE handle = nullptr;
  EFI_STATUS status = hosted::BootServices()->InstallProtocolInterface(
      &handle, const_cast<EFI_GUID*>(&gBoardPointerProtocolGuid), EFI_NATIVE_INTERFACE, &s.protocol);
  if (EFI_ERROR(status)) hosted::LogEvent("board.pointer").Hex("status", status);
}

void Move(int32_t x, int32_t y, uint64_t tick) {
  Change change;
  change.kind = Change::Move;
  change.tick = tick;
  change.x = x;
  change.y = y;
  Queue(change);
}

void Press(Button button, uint64_t tick) {
  Change change;
  change.kind = Change::Press;
  change.tick = tick;
  // Any button other than left and right is taken as the third.
  change.code = button == Button::Left    ? kPointerCodeLeft
                : button == Button::Right ? kPointerCodeRight
                                          : kPointerCodeThird;
  Queue(change);
}

void Release(uint64_t tick) {
  Change change;
  change.kind = Change::Release;
  change.tick = tick;
  Queue(change);
}

void Wheel(bool up, uint64_t tick) {
  Change change;
  change.kind = Change::Wheel;
  change.tick = tick;
  change.code = up ? kPointerCodeWheelUp : kPointerCodeWheelDown;
  Queue(change);
}

// Not a passive look: due changes are applied and logged here just as in a protocol call. The
// result is a copy and does not follow later changes.
Snapshot Current() {
  DeviceState& s = State();
  TakeDue(s);
  return s.now;
}

// Does not take due changes first, so the count includes those that are due but not yet applied.
size_t ComingChanges() { return State().coming.size(); }

}  // namespace board::pointer
