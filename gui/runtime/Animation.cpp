/*
 * Keeps a table of pointers to animation timers and, on each animate phase, turns clock time into
 * progress for the running ones. Starting a timer gives it a slot and requests the phase; the tick
 * requests it again while a timer still runs, so an idle table costs no ticks. Reports go to the
 * timer's listener; a timed animation is its own listener, easing the progress and handing it to
 * its owner. The table does not own its timers, so a timer must leave it before its memory goes,
 * and the tick reads an emptied slot as a sign that a listener ended the timer.
 */
#include "gui/runtime/Animation.h"

#include "gui/runtime/Clock.h"

namespace {

CAnimationManager* AnimationManager = nullptr;

// The index alone proves nothing, since it may be out of date: the table must also point back at
// this very timer.
BOOLEAN InTable(const CAnimationManager* manager, const AnimationTimer* timer) {
  return manager && timer->Slot >= 0 && static_cast<UINT32>(timer->Slot) < kAnimationSlots &&
         manager->Slots[timer->Slot] == timer;
}

// Reports each marker due at this elapsed time once. A marker is due once the run (after the
// delay) has reached its time.
VOID ReportMarkers(CAnimationManager* manager, AnimationTimer* timer, UINT32 elapsed, UINT32 slot) {
  for (UINT32 i = 0; i < kAnimationMarkers; ++i) {
    INT32 marker = timer->Markers[i];
    if (marker == kNoMarker || marker < 0) continue;
    // The delay test comes first because the unsigned subtraction would wrap. With Delay 200, a
    // marker at 50 is due from elapsed 250 on.
    if (elapsed < timer->Delay || elapsed - timer->Delay < static_cast<UINT32>(marker)) continue;
    // Cleared before the report, so that a marker the listener sets again inside OnMarker is kept.
    timer->Markers[i] = kNoMarker;
    if (timer->Listener) timer->Listener->OnMarker(timer, i);
    if (manager->Slots[slot] != timer) return;
  }
}

}  // namespace

// ---- easings -------------------------------------------------------------------------------------

double EaseLinear(const AnimationTimer* Timer) { return Timer->Progress; }

// Fast at first, then slowing: a progress of 0.5 gives 0.75.
double EaseOutQuadratic(const AnimationTimer* Timer) {
  double p = Timer->Progress;
  return p * (2.0 - p);
}

// Slow at first, then speeding up: a progress of 0.5 gives 0.125.
double EaseInCubic(const AnimationTimer* Timer) {
  double p = Timer->Progress;
  return p * p * p;
}

// ---- the timed animation -------------------------------------------------------------------------

CTimedAnimation::CTimedAnimation(CAnimationOwner* Owner, UINT32 Id, UINT32 DurationMs, AnimationEasing Easing)
    : Easing(Easing ? Easing : EaseLinear), Owner(Owner), Id(Id) {
  Timer.Duration = DurationMs;
  Timer.Listener = this;
}

CTimedAnimation::~CTimedAnimation() { RemoveAnimationTimer(&Timer); }

void CTimedAnimation::OnStart(AnimationTimer*) {
  if (Owner) Owner->OnAnimationStart(Id);
}

void CTimedAnimation::OnFinish(AnimationTimer*) {
  if (Owner) Owner->OnAnimationEnd(Id);
}

void CTimedAnimation::OnProgress(AnimationTimer* Timer) {
  if (Owner) Owner->OnAnimationStep(Id, Easing(Timer));
}

// ---- the manager ---------------------------------------------------------------------------------

void CAnimationManager::OnFrame(UINT32 Phase, UINT32) {
  if (Phase == kFramePhaseAnimate) TickAnimations(this);
}

CAnimationManager* GetAnimationManager() {
  if (!AnimationManager) {
    AnimationManager = new CAnimationManager();
    if (AnimationManager)
      AnimationManager->FrameListenerIndex =
          RegisterFrameListener(GetEventManager(), AnimationManager, kFramePhaseAnimate, 0);
  }
  return AnimationManager;
}

VOID StartAnimation(CTimedAnimation* Animation) {
  if (Animation) StartAnimationTimer(&Animation->Timer);
}

VOID StartAnimationTimer(AnimationTimer* Timer) {
  CAnimationManager* manager = GetAnimationManager();
  if (!manager || !Timer) return;
  Timer->Start = CurrentMilliseconds();
  Timer->PauseTime = 0;
  Timer->Running = 1;
  if (Timer->Listener) Timer->Listener->OnStart(Timer);
  if (!InTable(manager, Timer)) {
    Timer->Slot = kNoAnimationSlot;
    for (UINT32 i = 0; i < kAnimationSlots; ++i) {
      if (manager->Slots[i]) continue;
      manager->Slots[i] = Timer;
      Timer->Slot = static_cast<INT32>(i);
      break;
    }
  }
  // While Active is set, the phase is already requested or the tick under way decides about it
  // after its last slot.
  if (!manager->Active) {
    if (CEventManager* events = GetEventManager()) events->AnimatePending = 1;
    manager->Active = 1;
  }
}

VOID RemoveAnimationTimer(AnimationTimer* Timer) {
  if (!Timer) return;
  if (InTable(AnimationManager, Timer)) AnimationManager->Slots[Timer->Slot] = nullptr;
  Timer->Slot = kNoAnimationSlot;
}

VOID TickAnimations(CAnimationManager* Manager) {
  if (!Manager) return;
  UINT64 now = CurrentMilliseconds();
  for (UINT32 i = 0; i < kAnimationSlots; ++i) {
    AnimationTimer* t = Manager->Slots[i];
    if (!t) continue;
    t->LastTick = now;
    if (!t->Running) {
      // A finished timer keeps its slot and is stamped here too; StartAnimationTimer clears the
      // stamp.
      if (t->PauseTime == 0) t->PauseTime = now;
      continue;
    }
    if (t->PauseTime != 0) {
      // The start moves by the length of the pause. Started at 1000, seen stopped at 1300 and
      // running again at 1800, the timer gets Start 1500 and goes on from elapsed 300.
      t->Start += now - t->PauseTime;
      t->PauseTime = 0;
    }
    UINT32 elapsed = static_cast<UINT32>(now - t->Start);
    ReportMarkers(Manager, t, elapsed, i);
    // A listener may end the animation (and free it) in any report: stop touching it then.
    if (Manager->Slots[i] != t) continue;
    // Summed in 64 bits so that Delay plus Duration cannot wrap. A Duration of 0 ends here as
    // well, so the division below never sees it.
    if (static_cast<UINT64>(elapsed) >= static_cast<UINT64>(t->Delay) + t->Duration) {
      t->Progress = t->Reverse ? 0.0 : 1.0;
      if (t->Listener) {
        t->Listener->OnProgress(t);
        if (Manager->Slots[i] != t) continue;
        t->Listener->OnFinish(t);
        if (Manager->Slots[i] != t) continue;
      }
      // PingPong wins over Repeat. Either way the new run starts at now: a 300 ms run caught at
      // 316 drops the extra 16 ms, and Delay applies again.
      if (t->PingPong) {
        t->Reverse = t->Reverse ? 0 : 1;
        t->Start = now;
        if (t->Listener) t->Listener->OnRestart(t);
        if (Manager->Slots[i] != t) continue;
      } else if (t->Repeat) {
        t->Start = now;
      } else {
        t->Running = 0;
      }
    } else if (elapsed < t->Delay) {
      // The delay has not passed: the run stands at its beginning.
      t->Progress = t->Reverse ? 1.0 : 0.0;
      if (t->Listener) t->Listener->OnProgress(t);
      if (Manager->Slots[i] != t) continue;
    } else {
      // With Delay 100, Duration 400 and elapsed 200, p is 0.25, or 0.75 when reversed.
      double p = static_cast<double>(elapsed - t->Delay) / static_cast<double>(t->Duration);
      t->Progress = t->Reverse ? 1.0 - p : p;
      if (t->Listener) t->Listener->OnProgress(t);
      if (Manager->Slots[i] != t) continue;
    }
  }
  // After all slots (a listener may have started a timer anywhere in the table).
  BOOLEAN anyRunning = 0;
  for (AnimationTimer* t : Manager->Slots) {
    if (t && t->Running) {
      anyRunning = 1;
      break;
    }
  }
  if (anyRunning) {
    // RunFramePhases cleared this flag before the phase began, so setting it here asks for the
    // next pass.
    if (CEventManager* events = GetEventManager()) events->AnimatePending = 1;
  }
  Manager->Active = anyRunning;
}

VOID ResetAnimationState() {
  if (!AnimationManager) return;
  // The event manager goes after this in the teardown: leave its frame table first.
  UINT32 index = AnimationManager->FrameListenerIndex;
  if (index < kFrameListenerSlots) {
    CEventManager* events = GetEventManager();
    // The slot is emptied only if it still holds this manager.
    if (events && events->FrameListeners[index].Listener == AnimationManager) events->FrameListeners[index] = {};
  }
  for (AnimationTimer*& t : AnimationManager->Slots) {
    if (!t) continue;
    // The timers belong to others and may outlive the manager; without a slot, their later removal
    // touches nothing.
    t->Slot = kNoAnimationSlot;
    t = nullptr;
  }
  delete AnimationManager;
  AnimationManager = nullptr;
}
