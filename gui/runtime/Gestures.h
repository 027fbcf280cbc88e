// Pointer gestures of controls: a pointer capture moves a control with the pointer while the left
// button is held and measures the pointer's velocity; the fling (CAnimation) glides the control on
// after the release, decelerating; a resize capture changes a control's size with the pointer.
// Widgets call BeginCapture/EndCapture, BeginResize/EndResize or BeginDrag/EndDrag on the left
// press and release; between them the gesture holds a mouse-listener slot of the event manager and
// receives the pointer moves itself. A control that dies is forgotten by every gesture aimed at it.
#pragma once

#include "gui/runtime/Animation.h"
#include "gui/runtime/EventManager.h"
#include "gui/tree/GuiObject.h"
#include "uefi/UefiBase.h"

class CControl;

// Axes a gesture moves or sizes.
constexpr UINT32 kGestureX = 0;
constexpr UINT32 kGestureY = 1;
constexpr UINT32 kGestureBoth = 2;
constexpr INT32 kNoGestureLimit = -1;
constexpr UINT32 kNoMouseSlot = 0xFFFFFFFFu;
constexpr UINT32 kVelocitySamples = 5;
// Beyond this distance from the press (in x or y) a release may fling.
constexpr INT32 kFlingMinimumTravel = 10;
// Scroll-bar mode: a thumb movement moves the target the other way by height x movement / 456.
constexpr INT32 kScrollBarDivisor = 456;
constexpr float kFlingDeceleration = 1400.0f;  // px/s^2
constexpr double kFlingMinimumSeconds = 0.5;

// A record that holds a raw control pointer: linked into one list while it lives, so that a dying
// control can be taken out of it. A copy is linked on its own.
class CControlWatch {
 public:
  CControlWatch(const CControlWatch& Other);
  CControlWatch& operator=(const CControlWatch& Other);
  // The control dies: drop every pointer to it.
  virtual void ForgetControl(CControl* Control) { (void)Control; }
  // The driver's teardown: give back the slot held and aim at nothing.
  virtual void LetGo() {}

  CControlWatch* WatchPrevious = nullptr;
  CControlWatch* WatchNext = nullptr;

 protected:
  CControlWatch();
  ~CControlWatch();
};

// ---- the drag --------------------------------------------------------------------------------------
// The capture interface (BeginCapture, EndCapture) and the drag handler (a mouse listener whose
// Move is the drag; its other operations do nothing). Made with no target (disabled), both axes,
// no limits, no slot.
class CPointerCapture : public GuiObject, public CMouseListener, public CControlWatch {
 public:
  CPointerCapture() = default;
  // A copy of the whole record (the widget root's CopyGestureState); the copy holds no slot of its own.
  CPointerCapture(const CPointerCapture& Other) = default;
  CPointerCapture& operator=(const CPointerCapture& Other) = default;
  // Leaves the mouse-listener slot it holds.
  virtual ~CPointerCapture();

  // Press: remembers the pointer and the target's offset from it, takes a mouse-listener slot.
  virtual void BeginCapture();
  // Release: leaves the slot; the velocity is the mean of the last five samples when at least five
  // were taken and the pointer travelled more than 10 px from the press in x or y, else 0.
  virtual void EndCapture();
  void Move(INT32 X, INT32 Y, UINT32 Flags) override;
  void ForgetControl(CControl* Control) override;
  void LetGo() override;

  BOOLEAN Capturing = 0;
  CControl* Target = nullptr;  // null disables the record
  UINT32 Mode = kGestureBoth;
  INT32 MinX = kNoGestureLimit;  // limits of the new x and y relative to the parent
  INT32 MinY = kNoGestureLimit;
  INT32 MaxX = kNoGestureLimit;
  INT32 MaxY = kNoGestureLimit;
  INT32 PressX = 0;
  INT32 PressY = 0;
  INT32 OffsetX = 0;  // target's absolute position minus the press position
  INT32 OffsetY = 0;
  UINT32 MouseSlot = kNoMouseSlot;
  UINT64 PreviousSampleTime = 0;  // TSC
  INT32 PreviousX = 0;
  INT32 PreviousY = 0;
  UINT64 LastSampleTime = 0;  // TSC
  INT32 LastX = 0;
  INT32 LastY = 0;
  double VelocitySamplesX[kVelocitySamples] = {};  // px/s
  double VelocitySamplesY[kVelocitySamples] = {};
  UINT32 SampleIndex = 0;  // ring position 0..4
  UINT32 SampleCount = 0;
  double VelocityX = 0;  // px/s, the result of EndCapture
  double VelocityY = 0;
  BOOLEAN ScrollBarMode = 0;
};

// ---- the fling -------------------------------------------------------------------------------------
// A drag whose release glides the fling target on, decelerating at 1400 px/s^2 until it comes to
// rest (at least 0.5 s), optionally snapped to steps, within the fling limits.
class CAnimation : public GuiObject, public CAnimationOwner, public CControlWatch {
 public:
  explicit CAnimation(UINT32 Mode);
  CAnimation(const CAnimation&) = delete;
  CAnimation& operator=(const CAnimation&) = delete;
  virtual ~CAnimation() = default;

  // Press: stops a running fling, then the capture's BeginCapture.
  virtual void BeginDrag();
  // Release: the capture's EndCapture, then the fling from its velocity.
  virtual void EndDrag();
  // The fling animation's steps move the fling target.
  void OnAnimationStep(UINT32 Id, double Value) override;
  void ForgetControl(CControl* Control) override;
  void LetGo() override;

  CPointerCapture Capture;
  CTimedAnimation Fling;  // owner = this, id 0, linear until a fling installs FlingEasing
  CControl* FlingTarget = nullptr;
  UINT32 FlingMode = kGestureBoth;
  float Deceleration = kFlingDeceleration;
  INT32 MinX = kNoGestureLimit;  // limits of the fling position
  INT32 MaxX = kNoGestureLimit;
  INT32 MinY = kNoGestureLimit;
  INT32 MaxY = kNoGestureLimit;
  INT32 StartX = 0;
  INT32 StartY = 0;
  INT32 StopX = 0;
  INT32 StopY = 0;
  BOOLEAN Snap = 1;
  INT32 SnapStepX = 0;  // 0 = no snapping on that axis
  INT32 SnapStepY = 0;
  AnimationEasing FlingEasing = EaseOutQuadratic;
};

// ---- the resize ------------------------------------------------------------------------------------
// Made with no target, both axes, no limits, no slot.
class CResizeCapture : public GuiObject, public CMouseListener, public CControlWatch {
 public:
  CResizeCapture() = default;
  CResizeCapture(const CResizeCapture&) = delete;
  CResizeCapture& operator=(const CResizeCapture&) = delete;
  virtual ~CResizeCapture();

  // Press: remembers the pointer and the target's size, takes a mouse-listener slot.
  virtual void BeginResize();
  virtual void EndResize();
  void Move(INT32 X, INT32 Y, UINT32 Flags) override;
  void ForgetControl(CControl* Control) override;
  void LetGo() override;

  CControl* Target = nullptr;
  UINT32 Mode = kGestureBoth;
  INT32 MinWidth = kNoGestureLimit;
  INT32 MinHeight = kNoGestureLimit;
  INT32 MaxWidth = kNoGestureLimit;
  INT32 MaxHeight = kNoGestureLimit;
  BOOLEAN Active = 0;
  INT32 PressX = 0;
  INT32 PressY = 0;
  INT32 StartWidth = 0;
  INT32 StartHeight = 0;
  UINT32 MouseSlot = kNoMouseSlot;
};

// A dying control (its destructor): every gesture aimed at it ends and forgets it.
VOID ForgetGestureTargets(CControl* Control);

// The driver's teardown: every gesture still alive lets go of its slot and target and leaves the list.
VOID ResetGestureState();
