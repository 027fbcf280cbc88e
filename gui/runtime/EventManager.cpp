/*
 * Polls the keyboard and the pointer and passes what they give to listeners held in fixed tables;
 * no interrupt or thread is involved. Each loop pass first serves the frame phases requested so
 * far, then input, then interval timers, and deferred calls after those; the main loop adds page
 * changes, package notifications and the pointer's service call, which the modal loop leaves out.
 * Button presses and releases are worked out by comparing each pointer state with the held flags
 * of the last one. Handlers run inside the pass and may change the tables, so the walks read each
 * slot again as they reach it.
 */
#include "gui/runtime/EventManager.h"

#include <cstring>

#include "EngineServices.h"
#include "Hal.h"
#include "engine/hooks/HookList.h"
#include "engine/model/PackageNotify.h"
#include "engine/session/FormsUi.h"
#include "gui/runtime/RuntimeSeams.h"
#include "gui/tree/Control.h"
#include "uefi/Guids.h"

// 1 ends the modal loop after the current pass. The loop does not clear it, so a 1 left standing
// ends the next modal loop after a single pass.
UINT8 ModalExitRequest = 0;

namespace {

CEventManager* EventManager = nullptr;

// Releases are placed this far from any press point, so that they never count as a click.
constexpr INT32 kFarPressPoint = 100;

VOID InitEventManager(CEventManager* manager) {
  EFI_SYSTEM_TABLE* st = PlatformServices.SystemTable;
  // Without a console input handle both key sources stay unset and PollKeyboard does nothing.
  if (!st || !st->BootServices || !st->ConsoleInHandle) return;
  VOID* keyCode = nullptr;
  if (!EFI_ERROR(st->BootServices->HandleProtocol(st->ConsoleInHandle,
                                                  const_cast<EFI_GUID*>(&gBoardKeyInputProtocolGuid), &keyCode)) &&
      keyCode) {
    manager->KeyCode = static_cast<BOARD_KEY_INPUT_PROTOCOL*>(keyCode);
    // One key source is enough: the text-input protocol is looked up only when the key-code
    // protocol is not there.
    return;
  }
  VOID* textEx = nullptr;
  if (!EFI_ERROR(st->BootServices->HandleProtocol(
          st->ConsoleInHandle, const_cast<EFI_GUID*>(&gEfiSimpleTextInputExProtocolGuid), &textEx))) {
    manager->TextInputEx = static_cast<EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL*>(textEx);
  }
}

// A read of the key-code protocol; a partial key counts as nothing read.
EFI_STATUS ReadKeyCode(BOARD_KEY_INPUT_PROTOCOL* protocol, KeyEventRecord* key) {
  EFI_STATUS status = protocol->ReadKey(protocol, key);
  if (EFI_ERROR(status)) return status;
  // A shift or toggle key pressed alone arrives as a success with neither scan code nor character.
  // Reporting it as not ready keeps it from being dispatched as a key.
  if ((key->KeyToggleState & kPartialKeyToggle) && key->ScanCode == 0 && key->UnicodeChar == 0) return EFI_NOT_READY;
  return status;
}

// Calls one mouse-listener operation on every listener in slot order (each slot read afresh).
template <typename Operation>
VOID ForEachMouseListener(CEventManager* manager, Operation operation) {
  // A listener removed by an earlier one in the same broadcast is not called, and one added in a
  // later slot still is.
  for (UINT32 i = 0; i < kMouseListenerSlots; ++i) {
    if (CMouseListener* listener = manager->MouseListeners[i]) operation(listener);
  }
}

template <typename Operation>
VOID ForEachKeyListener(CEventManager* manager, Operation operation) {
  for (UINT32 i = 0; i < kKeyListenerSlots; ++i) {
    if (CKeyListener* listener = manager->KeyListeners[i]) operation(listener);
  }
}

// Each flag is cleared before its phase is told, so a request made by a listener is not lost. A
// compose requested while painting is served in this same pass; a paint requested while animating
// waits for the next.
VOID RunFramePhases(CEventManager* manager) {
  if (manager->PaintPending) {
    manager->PaintPending = 0;
    NotifyFrameListeners(manager, kFramePhasePaint);
  }
  if (manager->ComposePending) {
    manager->ComposePending = 0;
    NotifyFrameListeners(manager, kFramePhaseCompose);
  }
  if (manager->AnimatePending) {
    manager->AnimatePending = 0;
    NotifyFrameListeners(manager, kFramePhaseAnimate);
  }
}

}  // namespace

CEventManager* GetEventManager() {
  if (!EventManager) {
    EventManager = new CEventManager();
    if (EventManager) InitEventManager(EventManager);
  }
  return EventManager;
}

// ---- the loops -----------------------------------------------------------------------------------

VOID RunMessageLoopPass(CEventManager* Manager) {
  RunFramePhases(Manager);
  PollKeyboard(Manager);
  PollPointer(Manager);
  RunIntervalTimers(Manager);
  // Shown before the flush below, so that deferred calls marked while the page is shown run in
  // this same pass.
  if (PendingPage.Flag) {
    FormsUi.ShowElementTree(PendingPage.Tree, PendingPage.Focus);
    PendingPage.Flag = 0;
  }
  DrainPackageNotifications();
  FlushDeferredCalls(GetDeferredCallList());
  if (Manager->PointerSource) Manager->PointerSource->ServicePass();
}

VOID RunMessageLoop(CEventManager* Manager) {
  if (!Manager) return;
  // A stop set before the loop starts is forgotten, and at least one pass always runs.
  Manager->MainStop = 0;
  do {
    RunMessageLoopPass(Manager);
    CpuPause();
  } while (!Manager->MainStop);
}

// A page change, package notifications or pointer service due during a modal loop wait until the
// main loop runs again.
VOID RunModalLoopPass(CEventManager* Manager) {
  RunFramePhases(Manager);
  PollKeyboard(Manager);
  PollPointer(Manager);
  RunIntervalTimers(Manager);
  FlushDeferredCalls(GetDeferredCallList());
  // Tested last, so that the pass which raised the request still finishes its timers and deferred
  // calls.
  if (ModalExitRequest == 1) Manager->ModalStop = 1;
}

VOID RunModalLoop(CEventManager* Manager) {
  if (!Manager) return;
  Manager->ModalStop = 0;
  do {
    RunModalLoopPass(Manager);
    CpuPause();
  } while (!Manager->ModalStop);
}

// ---- frame listeners -----------------------------------------------------------------------------

UINT32 RegisterFrameListener(CEventManager* Manager, CFrameListener* Listener, UINT32 Phase, UINT32 Argument) {
  if (!Manager || !Listener) return kNoFrameListener;
  // Listeners are not checked for duplicates: one object may take several slots for different
  // phases and gets a call for each.
  for (UINT32 i = 0; i < kFrameListenerSlots; ++i) {
    if (Manager->FrameListeners[i].Listener) continue;
    Manager->FrameListeners[i] = {Listener, Phase, Argument};
    return i;
  }
  return kNoFrameListener;
}

VOID NotifyFrameListeners(CEventManager* Manager, UINT32 Phase) {
  if (!Manager) return;
  for (UINT32 i = 0; i < kFrameListenerSlots; ++i) {
    FrameListenerSlot& slot = Manager->FrameListeners[i];
    if (slot.Listener && slot.Phase == Phase) slot.Listener->OnFrame(Phase, slot.Argument);
  }
}

// ---- listener and timer tables -------------------------------------------------------------------

template <typename T, UINT32 N>
static UINT32 TakeSlot(T* (&slots)[N], T* item) {
  // The lowest free slot is taken, so slots emptied earlier are used again and the call order need
  // not be the order of registration. An item added twice holds two slots and is called twice.
  if (!item) return 0xFFFFFFFFu;
  for (UINT32 i = 0; i < N; ++i) {
    if (slots[i]) continue;
    slots[i] = item;
    return i;
  }
  return 0xFFFFFFFFu;
}

// Empties every slot holding the item and leaves the others where they are, so their indexes stay
// valid.
template <typename T, UINT32 N>
static VOID EmptySlots(T* (&slots)[N], T* item) {
  for (UINT32 i = 0; i < N; ++i) {
    if (slots[i] == item) slots[i] = nullptr;
  }
}

UINT32 AddKeyListener(CEventManager* Manager, CKeyListener* Listener) {
  return Manager ? TakeSlot(Manager->KeyListeners, Listener) : 0xFFFFFFFFu;
}
// Slot order matters here: CancelMouseCaptures treats slot 0 as the dispatcher and the slots after
// it as captures, which it removes.
UINT32 AddMouseListener(CEventManager* Manager, CMouseListener* Listener) {
  return Manager ? TakeSlot(Manager->MouseListeners, Listener) : 0xFFFFFFFFu;
}
VOID RemoveKeyListener(CEventManager* Manager, CKeyListener* Listener) {
  if (Manager && Listener) EmptySlots(Manager->KeyListeners, Listener);
}
VOID RemoveMouseListener(CEventManager* Manager, CMouseListener* Listener) {
  if (Manager && Listener) EmptySlots(Manager->MouseListeners, Listener);
}

UINT32 AddIntervalTimer(CEventManager* Manager, CIntervalTimer* Target, INT32 PeriodMs) {
  // A period of 0 or less is refused because RunIntervalTimers divides by it.
  if (!Manager || !Target || PeriodMs <= 0) return 0xFFFFFFFFu;
  for (UINT32 i = 0; i < kIntervalTimerSlots; ++i) {
    IntervalTimerSlot& slot = Manager->IntervalTimers[i];
    if (slot.Target) continue;
    slot = {Target, PeriodMs, static_cast<INT64>(CurrentMilliseconds())};
    return i;
  }
  return 0xFFFFFFFFu;
}

VOID RemoveIntervalTimer(CEventManager* Manager, CIntervalTimer* Target) {
  if (!Manager || !Target) return;
  for (IntervalTimerSlot& slot : Manager->IntervalTimers) {
    // RunIntervalTimers sees the emptied slot before its next call, so a timer may remove itself
    // from inside OnTimer.
    if (slot.Target == Target) slot = {};
  }
}

// ---- keyboard ------------------------------------------------------------------------------------

VOID PollKeyboard(CEventManager* Manager) {
  if (Manager->KeyCode) {
    // Read aside: a shift alone must not overwrite the last key, which callers read after a dialog.
    KeyEventRecord key = {};
    // Manager->Key is written only after a successful read, so it keeps the last real key.
    if (EFI_ERROR(ReadKeyCode(Manager->KeyCode, &key))) return;
    Manager->Key = key;
    // Typeahead beyond one key per pass is dropped, so held keys do not queue up.
    KeyEventRecord scratch;
    while (!EFI_ERROR(ReadKeyCode(Manager->KeyCode, &scratch))) {}
    DispatchKeyAction(Manager);
    return;
  }
  if (!Manager->TextInputEx) return;
  if (EFI_ERROR(Manager->TextInputEx->ReadKeyStrokeEx(Manager->TextInputEx, &Manager->ScratchKey))) return;
  // On this path nothing is drained: one key stroke is taken per pass and the rest wait for later
  // passes.
  Manager->Key.ScanCode = Manager->ScratchKey.Key.ScanCode;
  Manager->Key.UnicodeChar = Manager->ScratchKey.Key.UnicodeChar;
  Manager->Key.KeyShiftState = Manager->ScratchKey.KeyState.KeyShiftState;
  Manager->Key.KeyToggleState = Manager->ScratchKey.KeyState.KeyToggleState;
  DispatchKeyAction(Manager);
}

VOID DispatchKeyAction(CEventManager* Manager) {
  // The hook gets a copy, so Manager->Key stays as it was read whatever the hook does to its
  // argument. The key is translated once and every listener receives the same action.
  KeyEventRecord copy = Manager->Key;
  UINT32 action = HookKeyToAction(&copy);
  ForEachKeyListener(Manager, [action](CKeyListener* listener) { listener->OnKeyAction(action); });
}

// ---- pointer -------------------------------------------------------------------------------------

VOID PollPointer(CEventManager* Manager) {
  if (!Manager->PointerSource) return;
  // An unchanged pointer also ends here, because GetPointerState then answers not ready: a button
  // held still sends no further events.
  if (EFI_ERROR(Manager->PointerSource->GetPointerState(&Manager->Pointer))) return;
  const PointerStateRecord& state = Manager->Pointer;
  if (state.WheelUp || state.WheelDown) {
    // A wheel step is a key: Up or Down; it moves nothing and presses nothing.
    Manager->Key.ScanCode = state.WheelUp ? SCAN_UP : SCAN_DOWN;
    // Cleared so that the character of an earlier key is not translated along with the wheel's
    // scan code.
    Manager->Key.UnicodeChar = 0;
    DispatchKeyAction(Manager);
    return;
  }
  // Stored before the dispatch, since the dispatch routines take their coordinates from the
  // manager.
  Manager->PointerX = state.X;
  Manager->PointerY = state.Y;
  // One state leads to one dispatch. Left goes before right and right before third, and a state
  // without buttons is a move, which also releases what was held.
  if (state.Left)
    DispatchLeftButton(Manager);
  else if (state.Right)
    DispatchRightButton(Manager);
  else if (state.Third)
    DispatchThirdButton(Manager);
  else
    DispatchPointerMove(Manager);
  if (CControl* cursor = GetCompositorCursorControl()) {
    cursor->SetX(Manager->PointerX);
    cursor->SetY(Manager->PointerY);
  }
}

// The first state with the left button down sends LeftDown and the following ones send Move, which
// makes a drag. Pressed at (10, 20), moved to (15, 20) and let go there, the listeners get
// LeftDown, Move, then LeftUp and Move from DispatchPointerMove.
VOID DispatchLeftButton(CEventManager* Manager) {
  INT32 x = Manager->PointerX, y = Manager->PointerY;
  // Copied first, so that all listeners get the same kind of event even if one of them changes the
  // flags.
  BOOLEAN left = Manager->LeftHeld, right = Manager->RightHeld;
  ForEachMouseListener(Manager, [&](CMouseListener* l) { left ? l->Move(x, y, 0) : l->LeftDown(x, y, 0); });
  // The right button was held in the last state and is not reported now, so its release is sent
  // here.
  if (right) ForEachMouseListener(Manager, [&](CMouseListener* l) { l->RightUp(x, y, 0); });
  Manager->LeftHeld = 1, Manager->RightHeld = 0, Manager->ThirdHeld = 0;
}

// The mirror of DispatchLeftButton: a held left button is released after the right one has been
// reported.
VOID DispatchRightButton(CEventManager* Manager) {
  INT32 x = Manager->PointerX, y = Manager->PointerY;
  BOOLEAN left = Manager->LeftHeld, right = Manager->RightHeld;
  ForEachMouseListener(Manager, [&](CMouseListener* l) { right ? l->Move(x, y, 0) : l->RightDown(x, y, 0); });
  if (left) ForEachMouseListener(Manager, [&](CMouseListener* l) { l->LeftUp(x, y, 0); });
  Manager->RightHeld = 1, Manager->LeftHeld = 0, Manager->ThirdHeld = 0;
}

// This button has no separate press and release: every new state with it sends ThirdButton again,
// also while it is held and the pointer moves.
VOID DispatchThirdButton(CEventManager* Manager) {
  INT32 x = Manager->PointerX, y = Manager->PointerY;
  BOOLEAN left = Manager->LeftHeld, right = Manager->RightHeld;
  ForEachMouseListener(Manager, [&](CMouseListener* l) { l->ThirdButton(x, y, 0); });
  if (right) ForEachMouseListener(Manager, [&](CMouseListener* l) { l->RightUp(x, y, 0); });
  if (left) ForEachMouseListener(Manager, [&](CMouseListener* l) { l->LeftUp(x, y, 0); });
  Manager->ThirdHeld = 1, Manager->LeftHeld = 0, Manager->RightHeld = 0;
}

VOID DispatchPointerMove(CEventManager* Manager) {
  INT32 x = Manager->PointerX, y = Manager->PointerY;
  BOOLEAN left = Manager->LeftHeld, right = Manager->RightHeld;
  // Releases go out before the move, at the same point, so a listener has finished its press by
  // the time it sees a Move without a button.
  if (left) ForEachMouseListener(Manager, [&](CMouseListener* l) { l->LeftUp(x, y, 0); });
  if (right) ForEachMouseListener(Manager, [&](CMouseListener* l) { l->RightUp(x, y, 0); });
  ForEachMouseListener(Manager, [&](CMouseListener* l) { l->Move(x, y, 0); });
  Manager->LeftHeld = 0, Manager->RightHeld = 0, Manager->ThirdHeld = 0;
}

// ---- interval timers -----------------------------------------------------------------------------

VOID RunIntervalTimers(CEventManager* Manager) {
  INT64 now = static_cast<INT64>(CurrentMilliseconds());
  for (UINT32 i = 0; i < kIntervalTimerSlots; ++i) {
    IntervalTimerSlot& slot = Manager->IntervalTimers[i];
    if (!slot.Target || slot.PeriodMs <= 0) continue;
    INT32 elapsed = static_cast<INT32>(static_cast<UINT32>(now - slot.LastRunMs));
    if (elapsed < slot.PeriodMs) continue;
    // Missed periods are made up for: with a period of 100 and 350 ms gone, OnTimer runs three
    // times and LastRunMs advances by 300, leaving 50 ms towards the next call.
    INT32 n = elapsed / slot.PeriodMs;
    INT64 period = slot.PeriodMs;
    // The calls are this registration's: a timer that takes the slot during them (another, or the
    // same one added again) starts afresh, without the old one's missed periods or phase.
    CIntervalTimer* target = slot.Target;
    INT64 lastRun = slot.LastRunMs;
    // The time is compared as well as the target, because the same timer may be added again in its
    // own OnTimer. The new entry is stamped with the current time, at least one period after
    // lastRun, so the two differ.
    auto stillRegistered = [&] { return slot.Target == target && slot.LastRunMs == lastRun; };
    for (INT32 k = 0; k < n && stillRegistered(); ++k) target->OnTimer();
    // The timer keeps its phase.
    if (stillRegistered()) slot.LastRunMs += n * period;
  }
}

// ---- broadcasts ----------------------------------------------------------------------------------

VOID AddFocusableControl(CEventManager* Manager, CControl* Control, BOOLEAN Enabled) {
  // The manager must not be null in this broadcast and the four below, as the walk reads its table
  // without a test.
  ForEachKeyListener(Manager, [&](CKeyListener* l) { l->AddControl(Control, Enabled); });
}
VOID FocusFirstControl(CEventManager* Manager) {
  ForEachKeyListener(Manager, [](CKeyListener* l) { l->FocusFirst(); });
}
VOID ClearFocusLists(CEventManager* Manager) {
  ForEachKeyListener(Manager, [](CKeyListener* l) { l->Clear(); });
}
VOID SetKeyFocus(CEventManager* Manager, CControl* Control) {
  ForEachKeyListener(Manager, [&](CKeyListener* l) { l->SetFocus(Control); });
}
VOID ClearPointerHover(CEventManager* Manager) {
  ForEachMouseListener(Manager, [](CMouseListener* l) { l->ClearHover(); });
}

// Ends a press in progress without letting it count as a click: each release is sent at (0, 0)
// with the dispatcher's press point moved far away. The captures then lose their slots, while the
// dispatcher keeps its own and gets its press point back. The held flags are left alone, as they
// follow the device.
VOID CancelMouseCaptures(CEventManager* Manager) {
  if (!Manager) return;
  CMouseListener* dispatcher = Manager->MouseListeners[0];
  INT32 savedX = 0, savedY = 0;
  if (dispatcher) {
    dispatcher->GetPressPoint(&savedX, &savedY);
    dispatcher->SetPressPoint(kFarPressPoint, kFarPressPoint);
    dispatcher->LeftUp(0, 0, 0);
  }
  for (UINT32 i = 1; i < kMouseListenerSlots; ++i) {
    CMouseListener* capture = Manager->MouseListeners[i];
    if (!capture) continue;
    // Set again before each release, and through the slot read afresh, because an earlier LeftUp
    // may have changed the press point or the dispatcher.
    if (CMouseListener* d = Manager->MouseListeners[0]) d->SetPressPoint(kFarPressPoint, kFarPressPoint);
    capture->LeftUp(0, 0, 0);
    Manager->MouseListeners[i] = nullptr;
  }
  if (CMouseListener* d = Manager->MouseListeners[0]) d->SetPressPoint(savedX, savedY);
}

// ---- the pointer source --------------------------------------------------------------------------

EFI_STATUS CPointerSource::GetPointerState(PointerStateRecord* State) {
  // All bits set includes the error bit, so PollPointer takes a missing device as no new state.
  if (!Device) return static_cast<EFI_STATUS>(~0ULL);
  // The device is polled before its position and button are asked for. On success State is rebuilt
  // from those two answers, so nothing Poll wrote there reaches the caller.
  Device->Poll(Device, State);
  INT32 x = 0, y = 0, z = 0;
  Device->GetPosition(Device, &x, &y, &z);
  if (RouteTouchToGopBridge(x, y)) {
    *State = {};
    State->X = x, State->Y = y;
    // A point taken by the bridge is passed on without a button. With LastButton at 0, a button
    // still down once the bridge lets go counts as a change and is reported.
    LastX = x, LastY = y, LastButton = 0;
    return EFI_SUCCESS;
  }
  UINT32 code = 0;
  Device->GetButton(Device, &code);
  // Only a change of position or button code is news; a code that stays the same at the same point
  // is reported once.
  if (x == LastX && y == LastY && code == LastButton) return EFI_NOT_READY;
  LastX = x, LastY = y, LastButton = code;
  *State = {};
  State->X = x, State->Y = y;
  switch (code) {
    case kPointerCodeLeft: State->Left = 1; break;
    case kPointerCodeRight: State->Right = 1; break;
    case kPointerCodeThird: State->Third = 1; break;
    case kPointerCodeWheelUp: State->WheelUp = 1; break;
    case kPointerCodeWheelDown: State->WheelDown = 1; break;
    // An unknown code leaves all buttons clear, so it is handled as a plain move.
    default: break;
  }
  return EFI_SUCCESS;
}

VOID CPointerSource::ServicePass() {
  if (Device) Device->Service(Device);
}

VOID ResetEventManagerState() {
  if (EventManager) {
    // The manager owns its pointer source, which must go first because it is reached through the
    // manager. Listeners and timer targets are not freed here; they belong to others.
    delete EventManager->PointerSource;
    delete EventManager;
    EventManager = nullptr;
  }
  ModalExitRequest = 0;
}
