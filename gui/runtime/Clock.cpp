/*
 * Supplies the runtime's time and the two ways to run work later. Milliseconds come from the
 * time-stamp counter and a rate measured on first use. Deferred calls link themselves into one
 * list when constructed, and a flush invokes those marked pending until a walk leaves no new
 * marks. The scheduler occupies one interval timer of the event manager and counts its ticks down
 * for controls and callbacks. The list and the scheduler are made on first request and dropped
 * together with the rate by the reset.
 */
#include "gui/runtime/Clock.h"

#include "EngineServices.h"
#include "Hal.h"
#include "gui/runtime/EventManager.h"
#include "gui/tree/Control.h"

namespace {

UINT64 TscTicksPerSecond = 0;
CDeferredCallList* DeferredCalls = nullptr;
CTimerScheduler* TimerScheduler = nullptr;

// The value must not be 0, for which the builtin is undefined. 8 gives 3.
UINT32 HighestBit(UINT64 value) { return 63 - static_cast<UINT32>(__builtin_clzll(value)); }

// Frees the calls released to 0 while a flush walked the list.
VOID FreeDyingCalls(CDeferredCallList* list) {
  CDeferredCall* call = list->Head;
  while (call && list->DyingCount) {
    // Read before the delete, whose destructor unlinks the call.
    CDeferredCall* next = call->Next;
    if (call->Dying) {
      --list->DyingCount;
      delete call;
    }
    call = next;
  }
  list->DyingCount = 0;
}

}  // namespace

UINT64 GetTscTicksPerSecond() {
  if (TscTicksPerSecond == 0) {
    UINT64 first = AsmReadTsc();
    PlatformServices.BootServices->Stall(1000);
    UINT64 second = AsmReadTsc();
    // The stall lasts 1 ms, hence the factor: 2,400,000 ticks across it give 2,400,000,000 per
    // second.
    UINT64 rate = (second - first) * 1000;
    TscTicksPerSecond = rate ? rate : 1;
  }
  return TscTicksPerSecond;
}

UINT64 MillisecondsAtRate(UINT64 Tsc, UINT64 Rate) {
  UINT64 rate = Rate ? Rate : 1;
  // Whole seconds and the rest are converted apart, so that the full reading is never multiplied
  // by 1000. At 1,000,000,000 ticks per second, 2,500,000,000 gives q = 2 and r = 500,000,000,
  // which makes 2000 + 500 ms.
  UINT64 q = Tsc / rate;
  UINT64 r = Tsc % rate;
  UINT32 shift = 0;
  // r is below the rate, so a shift is needed only for rates above 2^34. The divisor is shifted
  // alike to keep the ratio.
  if (r != 0 && HighestBit(r) > 33) shift = HighestBit(r) - 33;
  UINT64 divisor = rate >> shift;
  return q * 1000 + ((r >> shift) * 1000) / (divisor ? divisor : 1);
}

UINT64 MillisecondsFromTsc(UINT64 Tsc) { return MillisecondsAtRate(Tsc, GetTscTicksPerSecond()); }

UINT64 CurrentMilliseconds() { return MillisecondsFromTsc(AsmReadTsc()); }

// ---- deferred calls ------------------------------------------------------------------------------

CDeferredCallList* GetDeferredCallList() {
  if (!DeferredCalls) DeferredCalls = new CDeferredCallList();
  return DeferredCalls;
}

CDeferredCall::CDeferredCall() {
  CDeferredCallList* list = GetDeferredCallList();
  if (!list) return;
  // New calls go to the front. One made during a flush is behind the walk, but marking it sets
  // ListPending and so brings another walk.
  Next = list->Head;
  if (list->Head) list->Head->Previous = this;
  list->Head = this;
}

CDeferredCall::~CDeferredCall() {
  // Reads the pointer itself rather than GetDeferredCallList, so that a call dying after the reset
  // does not create a new list.
  CDeferredCallList* list = DeferredCalls;
  if (Next) Next->Previous = Previous;
  if (Previous) Previous->Next = Next;
  if (list && list->Head == this) list->Head = Next;
  Next = Previous = nullptr;
}

void CDeferredCall::AddRef() { ++References; }

void CDeferredCall::Release() {
  if (References == 0 || --References != 0) return;
  CDeferredCallList* list = DeferredCalls;
  if (list && list->FlushDepth) {
    // The walk may stand on this call or the one before it: unlink and free it after the flush.
    Dying = 1;
    Pending = 0;
    ++list->DyingCount;
    return;
  }
  delete this;
}

void CDeferredCall::MarkPending() {
  if (Dying) return;
  Pending = 1;
  if (CDeferredCallList* list = GetDeferredCallList()) list->ListPending = 1;
}

VOID FlushDeferredCalls(CDeferredCallList* List) {
  if (!List) return;
  ++List->FlushDepth;
  while (List->ListPending) {
    // Cleared before the walk, so that a mark made by any Invoke brings another one. An Invoke
    // that marks a call on each run would keep the flush from returning.
    List->ListPending = 0;
    for (CDeferredCall* call = List->Head; call; call = call->Next) {
      if (!call->Pending || call->Dying) continue;
      // Cleared before Invoke, so that a call may mark itself again.
      call->Pending = 0;
      call->AddRef();  // the call's next link is read after Invoke returns
      call->Invoke();
      call->Release();
    }
  }
  // An Invoke may flush in turn; only the outermost flush frees, when no walk stands on the list
  // any more.
  if (--List->FlushDepth == 0 && List->DyingCount) FreeDyingCalls(List);
}

// ---- the timer scheduler -------------------------------------------------------------------------

CTimerScheduler::CTimerScheduler() {
  CEventManager* manager = GetEventManager();
  if (!manager) return;
  for (UINT32 i = 0; i < kIntervalTimerSlots; ++i) {
    IntervalTimerSlot& slot = manager->IntervalTimers[i];
    if (slot.Target) continue;
    slot.Target = this;
    slot.PeriodMs = static_cast<INT32>(kSchedulerTickMs);
    // Counting from now puts the first tick a full period away.
    slot.LastRunMs = static_cast<INT64>(CurrentMilliseconds());
    IntervalSlot = i;
    return;
  }
}

void CTimerScheduler::OnTimer() {
  for (ControlTickEntry& entry : ControlTicks) {
    if (!entry.Active) continue;
    if (entry.Counter) --entry.Counter;
    if (entry.Counter != 0) continue;
    // Reloaded before the call, so that whatever the call does to its entry stays. Reload 5 means
    // every 500 ms; 0 and 1 both mean every tick.
    entry.Counter = entry.Reload;
    if (entry.Control) entry.Control->OnTimerTick(entry.Argument);
  }
  for (CallbackTickEntry& entry : Callbacks) {
    if (!entry.Active) continue;
    if (entry.Counter) --entry.Counter;
    if (entry.Counter != 0) continue;
    entry.Counter = entry.Reload;
    if (entry.Object) entry.Object->OnTick();
  }
}

CTimerScheduler* GetTimerScheduler() {
  if (!TimerScheduler) TimerScheduler = new CTimerScheduler();
  return TimerScheduler;
}

UINT32 AddTimerCallback(CTimerScheduler* Scheduler, CTimerCallback* Object, UINT32 PeriodTicks) {
  if (!Scheduler) return kNoTimerCallback;
  for (UINT32 i = 0; i < kCallbackTickEntries; ++i) {
    CallbackTickEntry& entry = Scheduler->Callbacks[i];
    if (entry.Active) continue;
    entry = {1, Object, PeriodTicks, PeriodTicks};
    // Entry 3 gives 0x80000003.
    return kTimerCallbackIdBit | i;
  }
  return kNoTimerCallback;
}

VOID RemoveTimerCallback(CTimerScheduler* Scheduler, UINT32 Id) {
  if (!Scheduler || !(Id & kTimerCallbackIdBit) || Id == kNoTimerCallback) return;
  UINT32 index = Id & ~kTimerCallbackIdBit;
  // An id is only a place in the table: once removed, the next AddTimerCallback may hand out the
  // same one, so the holder must forget it.
  if (index < kCallbackTickEntries) Scheduler->Callbacks[index] = {};
}

VOID ForgetTickControl(CControl* Control) {
  if (!TimerScheduler || !Control) return;
  for (ControlTickEntry& entry : TimerScheduler->ControlTicks) {
    if (entry.Control == Control) entry.Control = nullptr;
  }
}

VOID ResetGuiClockState() {
  if (DeferredCalls) {
    // Calls still alive belong to objects the teardown already freed or leaked; unlink them all.
    CDeferredCall* call = DeferredCalls->Head;
    while (call) {
      CDeferredCall* next = call->Next;
      if (call->Dying)
        delete call;
      else
        call->Previous = call->Next = nullptr;
      call = next;
    }
    DeferredCalls->Head = nullptr;
    delete DeferredCalls;
    DeferredCalls = nullptr;
  }
  delete TimerScheduler;
  TimerScheduler = nullptr;
  // 0 makes the next use measure the rate again.
  TscTicksPerSecond = 0;
}
