// Animations of the graphical runtime: a timer turns elapsed TSC milliseconds into a progress
// value from 0 to 1; the animation manager ticks every running timer once per loop pass in the
// animate frame phase and asks for it again only while one still runs; a timed animation eases
// the progress and reports it to its owner.
#pragma once

#include "gui/runtime/EventManager.h"
#include "gui/tree/GuiObject.h"
#include "uefi/UefiBase.h"

class CAnimationListener;

constexpr UINT32 kAnimationSlots = 400;
constexpr INT32 kNoAnimationSlot = -1;
constexpr UINT32 kAnimationMarkers = 5;
constexpr INT32 kNoMarker = -1;

// The timing part of every animation; the manager's table points at it.
struct AnimationTimer {
  UINT64 Start = 0;      // ms, the last (re)start
  UINT64 LastTick = 0;   // ms
  UINT64 PauseTime = 0;  // ms, when first seen stopped; 0 = not paused
  UINT32 Duration = 0;   // ms
  BOOLEAN Repeat = 0;    // restart at the end
  UINT32 Delay = 0;      // ms, subtracted from the elapsed time
  UINT32 Reverse = 0;    // 1: progress runs from 1 to 0
  BOOLEAN PingPong = 0;  // at the end, flip Reverse and restart
  BOOLEAN Running = 0;
  double Progress = 0;
  CAnimationListener* Listener = nullptr;
  INT32 Markers[kAnimationMarkers] = {kNoMarker, kNoMarker, kNoMarker, kNoMarker, kNoMarker};  // ms, one-shot
  INT32 Slot = kNoAnimationSlot;  // index in the manager's table
};

// What a timer reports, in slot order (the Spare slots are not used); the defaults do nothing.
class CAnimationListener {
 public:
  virtual void OnStart(AnimationTimer* Timer) { (void)Timer; }
  virtual void Spare1() {}
  virtual void Spare2() {}
  virtual void Spare3() {}
  virtual void Spare4() {}
  virtual void OnFinish(AnimationTimer* Timer) { (void)Timer; }
  virtual void OnRestart(AnimationTimer* Timer) { (void)Timer; }
  virtual void OnProgress(AnimationTimer* Timer) { (void)Timer; }
  // Marker Index came due; it is reported once.
  virtual void OnMarker(AnimationTimer* Timer, UINT32 Index) { (void)Timer, (void)Index; }

 protected:
  ~CAnimationListener() = default;
};

// The owner of a timed animation (a widget, the fling): start, end and each eased step.
class CAnimationOwner {
 public:
  virtual void OnAnimationStart(UINT32 Id) { (void)Id; }
  virtual void OnAnimationEnd(UINT32 Id) { (void)Id; }
  virtual void OnAnimationStep(UINT32 Id, double Value) { (void)Id, (void)Value; }

 protected:
  ~CAnimationOwner() = default;
};

// ---- easings (p = the timer's progress) ----------------------------------------------------------
typedef double (*AnimationEasing)(const AnimationTimer* Timer);
double EaseLinear(const AnimationTimer* Timer);        // p
double EaseOutQuadratic(const AnimationTimer* Timer);  // p (2 - p)
double EaseInCubic(const AnimationTimer* Timer);       // p^3

// ---- the timed animation -------------------------------------------------------------------------
// Its timer's listener is itself: OnStart, OnFinish and OnProgress reach the owner's
// OnAnimationStart, OnAnimationEnd and OnAnimationStep (with the eased progress); nothing happens
// without an owner. Destroying it takes its timer out of the manager's table.
class CTimedAnimation : public GuiObject, public CAnimationListener {
 public:
  CTimedAnimation(CAnimationOwner* Owner, UINT32 Id, UINT32 DurationMs, AnimationEasing Easing);
  CTimedAnimation(const CTimedAnimation&) = delete;
  CTimedAnimation& operator=(const CTimedAnimation&) = delete;
  virtual ~CTimedAnimation();

  void OnStart(AnimationTimer* Timer) override;
  void OnFinish(AnimationTimer* Timer) override;
  void OnProgress(AnimationTimer* Timer) override;

  AnimationTimer Timer;
  AnimationEasing Easing = EaseLinear;
  CAnimationOwner* Owner = nullptr;
  UINT32 Id = 0;
};

// ---- the manager ---------------------------------------------------------------------------------
class CAnimationManager final : public GuiObject, public CFrameListener {
 public:
  // The animate phase: TickAnimations.
  void OnFrame(UINT32 Phase, UINT32 Argument) override;

  BOOLEAN Active = 0;                            // the animate phase is requested for running timers
  UINT32 FrameListenerIndex = kNoFrameListener;  // animate phase, argument 0
  AnimationTimer* Slots[kAnimationSlots] = {};   // null = free
};

// The manager, made on the first call and registered for the animate phase with argument 0.
CAnimationManager* GetAnimationManager();

// Stamps the start, sets running, reports OnStart, keeps the timer's slot or takes the first free
// one (none when all 400 are taken: it never ticks), and asks for the animate phase.
VOID StartAnimation(CTimedAnimation* Animation);
VOID StartAnimationTimer(AnimationTimer* Timer);
// Takes the timer out of the manager's table (its owner's end); a timer not in it is ignored.
VOID RemoveAnimationTimer(AnimationTimer* Timer);
// The animate phase: every timer in the table once, in slot order.
VOID TickAnimations(CAnimationManager* Manager);

// The driver's teardown: takes every timer out of the table and frees the manager.
VOID ResetAnimationState();
