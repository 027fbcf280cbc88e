// Time of the graphical runtime: the time-stamp counter, calibrated once against Stall, in
// milliseconds; the timer scheduler that turns the event manager's 100-ms interval timer into
// per-control ticks and periodic callbacks; and the deferred calls, which run at the end of a loop
// pass rather than in the middle of event handling.
#pragma once

#include "gui/tree/GuiObject.h"
#include "uefi/UefiBase.h"

class CControl;
class CDeferredCallList;

// ---- the clock -----------------------------------------------------------------------------------

// TSC ticks per second: measured on the first call over Stall(1000 us), then kept. A counter that
// did not move across the stall gives 1, never 0, so that every division by it is defined.
UINT64 GetTscTicksPerSecond();
// Milliseconds since the counter's origin; exact for any 64-bit reading (34 significant bits of the
// remainder are kept so that the product stays within 64 bits).
UINT64 MillisecondsFromTsc(UINT64 Tsc);
// The same at a given rate (ticks per second, at least 1).
UINT64 MillisecondsAtRate(UINT64 Tsc, UINT64 Rate);
// MillisecondsFromTsc of the counter now.
UINT64 CurrentMilliseconds();

// ---- deferred calls ------------------------------------------------------------------------------

// A delegate that a control marks pending; FlushDeferredCalls runs Invoke at the end of the pass.
// Reference counted; every call is linked into the one list from its construction to its death.
class CDeferredCall : public GuiObject {
 public:
  CDeferredCall();
  virtual void AddRef();
  virtual void Release();
  virtual void MarkPending();
  virtual ~CDeferredCall();
  virtual void Invoke() {}

  BOOLEAN IsPending() const { return Pending; }
  UINT32 ReferenceCount() const { return References; }

 protected:
  UINTN DerivedWord = 0;  // for derived classes

 public:
  // The list's bookkeeping; only the list's routines write it.
  BOOLEAN Pending = 0;
  BOOLEAN Dying = 0;  // released to 0 during a flush: freed when the flush ends
  CDeferredCall* Previous = nullptr;
  CDeferredCall* Next = nullptr;
  UINT32 References = 1;
};

class CDeferredCallList : public GuiObject {
 public:
  BOOLEAN ListPending = 0;
  CDeferredCall* Head = nullptr;  // the most recently constructed call
  UINT32 FlushDepth = 0;          // a flush is walking the list
  UINT32 DyingCount = 0;          // calls released to 0 inside the walk
};

CDeferredCallList* GetDeferredCallList();
// Runs every pending call; walks again while an Invoke marked a call, until a walk leaves the list
// clean. A call released to 0 while the walk runs is unlinked and freed when the flush ends.
VOID FlushDeferredCalls(CDeferredCallList* List);

// ---- the timer scheduler -------------------------------------------------------------------------

struct ControlTickEntry {
  BOOLEAN Active;
  CControl* Control;
  UINT32 Reload;
  UINT32 Counter;
  UINT32 Argument;
};

// An object with a periodic tick: its first operation.
class CTimerCallback {
 public:
  virtual void OnTick() {}
};

struct CallbackTickEntry {
  BOOLEAN Active;
  CTimerCallback* Object;
  UINT32 Reload;
  UINT32 Counter;
};

constexpr UINTN kControlTickEntries = 64;
constexpr UINTN kCallbackTickEntries = 64;
constexpr UINT32 kSchedulerTickMs = 100;
constexpr UINT32 kTimerCallbackIdBit = 0x80000000u;
constexpr UINT32 kNoTimerCallback = 0xFFFFFFFFu;

class CIntervalTimer {
 public:
  virtual void OnTimer() {}
};

class CTimerScheduler final : public GuiObject, public CIntervalTimer {
 public:
  CTimerScheduler();
  // The tick, every 100 ms: control entries first, then callback entries, each in order.
  void OnTimer() override;

  ControlTickEntry ControlTicks[kControlTickEntries] = {};
  CallbackTickEntry Callbacks[kCallbackTickEntries] = {};
  UINT32 IntervalSlot = kNoTimerCallback;  // among the event manager's timers; -1 when none was free
};

CTimerScheduler* GetTimerScheduler();
// 2^31 + entry index, or -1 when all 64 callback entries are active. Period in 100-ms ticks.
UINT32 AddTimerCallback(CTimerScheduler* Scheduler, CTimerCallback* Object, UINT32 PeriodTicks);
// Ends a callback entry (a widget's destructor); an id that names no entry is ignored.
VOID RemoveTimerCallback(CTimerScheduler* Scheduler, UINT32 Id);
// A dying control leaves the control tick entries: they keep their place and reload, and tick
// nothing until a control is put in again.
VOID ForgetTickControl(CControl* Control);

// The driver's teardown: frees the list's calls, the scheduler, and forgets the TSC rate.
VOID ResetGuiClockState();
