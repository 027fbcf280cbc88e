// The event manager: the one object that drives the graphical user interface. It polls the keyboard
// and the pointer itself, keeps small fixed tables of key listeners, mouse listeners, interval
// timers and frame listeners, and runs the two busy loops: RunMessageLoop, the main loop, and
// RunModalLoop, the nested loop of every dialog. No UEFI event is used; all time is the TSC clock.
#pragma once

#include "BoardPointer.h"
#include "KeyEvent.h"
#include "gui/runtime/Clock.h"
#include "gui/tree/GuiObject.h"
#include "uefi/Protocol/SimpleTextInEx.h"
#include "uefi/UefiBase.h"

class CControl;
struct FocusNode;

// ---- listener interfaces -------------------------------------------------------------------------

// Operations 2, 3, 7 and 9 are also broadcast to every key listener; their behaviour is the focus
// list's. The defaults do nothing. Spare operations hold their places in the order.
// Groups (MoveGroup, InsertAfter, RemoveList) are arrays of 1..20 controls.
class CKeyListener {
 public:
  virtual void OnKeyAction(UINT32 Action) { (void)Action; }
  virtual void Spare1() {}
  virtual FocusNode* AddControl(CControl* Control, BOOLEAN Enabled) {
    (void)Control, (void)Enabled;
    return nullptr;
  }
  virtual void FocusFirst() {}
  virtual void MoveGroup(CControl* const* Controls, UINT32 Count) { (void)Controls, (void)Count; }
  virtual void InsertAfter(CControl* Anchor, CControl* const* Controls, UINT32 Count) {
    (void)Anchor, (void)Controls, (void)Count;
  }
  virtual void RemoveList(CControl* Anchor, CControl* const* Controls, UINT32 Count) {
    (void)Anchor, (void)Controls, (void)Count;
  }
  virtual void Clear() {}
  virtual FocusNode* EnsureFocus() { return nullptr; }
  virtual void SetFocus(CControl* Control) { (void)Control; }
  virtual void DropFocus(CControl* Control) { (void)Control; }
  // Writes the control found to Out (left unchanged when none qualifies) and returns it, or null.
  virtual CControl* Navigate(UINT32 Kind, CControl** Out) {
    (void)Kind, (void)Out;
    return nullptr;
  }

 protected:
  ~CKeyListener() = default;
};

// Coordinates in screen pixels. Listener 0 is the input dispatcher, which keeps the press point
// that decides whether a release is a click. The manager calls no spare operation.
class CMouseListener {
 public:
  virtual void Move(INT32 X, INT32 Y, UINT32 Flags) { (void)X, (void)Y, (void)Flags; }
  virtual void LeftDown(INT32 X, INT32 Y, UINT32 Flags) { (void)X, (void)Y, (void)Flags; }
  virtual void LeftUp(INT32 X, INT32 Y, UINT32 Flags) { (void)X, (void)Y, (void)Flags; }
  virtual void RightDown(INT32 X, INT32 Y, UINT32 Flags) { (void)X, (void)Y, (void)Flags; }
  virtual void RightUp(INT32 X, INT32 Y, UINT32 Flags) { (void)X, (void)Y, (void)Flags; }
  virtual void ThirdButton(INT32 X, INT32 Y, UINT32 Flags) { (void)X, (void)Y, (void)Flags; }
  virtual void Spare6(INT32 X, INT32 Y, UINT32 Flags) { (void)X, (void)Y, (void)Flags; }
  virtual void Spare7(INT32 X, INT32 Y, UINT32 Flags) { (void)X, (void)Y, (void)Flags; }
  virtual void Spare8(INT32 X, INT32 Y, UINT32 Flags) { (void)X, (void)Y, (void)Flags; }
  virtual void ClearHover() {}
  // The press point (the input dispatcher's); the defaults keep none.
  virtual void GetPressPoint(INT32* X, INT32* Y) { *X = 0, *Y = 0; }
  virtual void SetPressPoint(INT32 X, INT32 Y) { (void)X, (void)Y; }

 protected:
  ~CMouseListener() = default;
};

// The frame phases of a loop pass, in the order the pass runs them.
constexpr UINT32 kFramePhasePaint = 1;    // controls repaint their own bitmaps
constexpr UINT32 kFramePhaseCompose = 2;  // the damage is composed and copied to the screen
constexpr UINT32 kFramePhaseAnimate = 3;  // running animations step

class CFrameListener {
 public:
  virtual void OnFrame(UINT32 Phase, UINT32 Argument) { (void)Phase, (void)Argument; }

 protected:
  ~CFrameListener() = default;
};

// ---- the pointer source --------------------------------------------------------------------------

// Reads the board's pointer device for the event manager: one position and five button flags per
// poll, EFI_NOT_READY when nothing changed since the last one.
class CPointerSource : public GuiObject {
 public:
  explicit CPointerSource(BOARD_POINTER_PROTOCOL* Device) : Device(Device) {}
  virtual EFI_STATUS GetPointerState(PointerStateRecord* State);
  // Once per pass of the main loop: the device's service operation.
  virtual VOID ServicePass();
  virtual ~CPointerSource() = default;

  BOARD_POINTER_PROTOCOL* Device;
  UINT32 LastButton = 0;
  INT32 LastX = 0;
  INT32 LastY = 0;
};

// ---- the manager ---------------------------------------------------------------------------------

struct IntervalTimerSlot {
  CIntervalTimer* Target;  // null = free
  INT32 PeriodMs;
  INT64 LastRunMs;
};

struct FrameListenerSlot {
  CFrameListener* Listener;  // null = free
  UINT32 Phase;              // kFramePhase…
  UINT32 Argument;
};

constexpr UINT32 kKeyListenerSlots = 5;
constexpr UINT32 kMouseListenerSlots = 5;
constexpr UINT32 kIntervalTimerSlots = 20;
constexpr UINT32 kFrameListenerSlots = 10;
constexpr UINT32 kNoFrameListener = 0xFFFFFFFFu;

// A key record whose toggle state has this bit and no key is a shift or toggle change alone.
constexpr UINT8 kPartialKeyToggle = 0x40;

class CEventManager : public GuiObject {
 public:
  BOOLEAN MainStop = 0;
  BOOLEAN ModalStop = 0;
  BOARD_KEY_INPUT_PROTOCOL* KeyCode = nullptr;
  EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL* TextInputEx = nullptr;
  EFI_KEY_DATA ScratchKey = {};
  KeyEventRecord Key = {};
  BOOLEAN PaintPending = 0;    // kFramePhasePaint
  BOOLEAN ComposePending = 0;  // kFramePhaseCompose
  BOOLEAN AnimatePending = 0;  // kFramePhaseAnimate
  INT32 PointerX = 0;
  INT32 PointerY = 0;
  BOOLEAN LeftHeld = 0;
  BOOLEAN ThirdHeld = 0;
  BOOLEAN RightHeld = 0;
  CKeyListener* KeyListeners[kKeyListenerSlots] = {};
  CMouseListener* MouseListeners[kMouseListenerSlots] = {};
  IntervalTimerSlot IntervalTimers[kIntervalTimerSlots] = {};
  FrameListenerSlot FrameListeners[kFrameListenerSlots] = {};
  PointerStateRecord Pointer = {};
  CPointerSource* PointerSource = nullptr;
};

// Set to 1 by a dialog to end RunModalLoop; the dialogs clear it before their next use.
extern UINT8 ModalExitRequest;

// The instance, made and initialised on the first call.
CEventManager* GetEventManager();

VOID RunMessageLoop(CEventManager* Manager);
VOID RunModalLoop(CEventManager* Manager);
// One pass of each loop (the loops repeat them); for hosts that step the loops themselves.
VOID RunMessageLoopPass(CEventManager* Manager);
VOID RunModalLoopPass(CEventManager* Manager);

// Slot index 0..9, or -1 when all ten are taken. There is no removal.
UINT32 RegisterFrameListener(CEventManager* Manager, CFrameListener* Listener, UINT32 Phase, UINT32 Argument);
VOID NotifyFrameListeners(CEventManager* Manager, UINT32 Phase);

// Slot index, or -1 when the table is full. Listener and timer owners empty their slots.
UINT32 AddKeyListener(CEventManager* Manager, CKeyListener* Listener);
UINT32 AddMouseListener(CEventManager* Manager, CMouseListener* Listener);
UINT32 AddIntervalTimer(CEventManager* Manager, CIntervalTimer* Target, INT32 PeriodMs);
VOID RemoveKeyListener(CEventManager* Manager, CKeyListener* Listener);
VOID RemoveMouseListener(CEventManager* Manager, CMouseListener* Listener);
VOID RemoveIntervalTimer(CEventManager* Manager, CIntervalTimer* Target);

// The steps of a pass.
VOID PollKeyboard(CEventManager* Manager);
VOID PollPointer(CEventManager* Manager);
VOID RunIntervalTimers(CEventManager* Manager);
VOID DispatchKeyAction(CEventManager* Manager);
VOID DispatchLeftButton(CEventManager* Manager);
VOID DispatchRightButton(CEventManager* Manager);
VOID DispatchThirdButton(CEventManager* Manager);
VOID DispatchPointerMove(CEventManager* Manager);

// Broadcasts to every key listener (or mouse listener) in slot order.
VOID AddFocusableControl(CEventManager* Manager, CControl* Control, BOOLEAN Enabled);
VOID FocusFirstControl(CEventManager* Manager);
VOID ClearFocusLists(CEventManager* Manager);
VOID SetKeyFocus(CEventManager* Manager, CControl* Control);
VOID ClearPointerHover(CEventManager* Manager);
// Releases every pointer capture with a release far from the press point, so no click results.
VOID CancelMouseCaptures(CEventManager* Manager);

// The driver's teardown: frees the manager and its pointer source and clears the modal request.
VOID ResetEventManagerState();
