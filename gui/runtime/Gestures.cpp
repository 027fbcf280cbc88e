#include "gui/runtime/Gestures.h"

#include "Hal.h"
#include "gui/runtime/Clock.h"
#include "gui/tree/Control.h"

namespace {

// Every gesture record alive, most recent first.
CControlWatch* Watches = nullptr;

constexpr INT32 kInt32Max = 0x7FFFFFFF;
constexpr INT32 kInt32Min = -kInt32Max - 1;

// The integer part, saturated at the 32-bit range (a very fast flick, a huge glide); NaN gives 0.
INT32 Truncate(double value) {
  if (!(value == value)) return 0;
  if (value >= 2147483647.0) return kInt32Max;
  if (value <= -2147483648.0) return kInt32Min;
  return static_cast<INT32>(value);
}

INT32 Saturate(INT64 value) {
  if (value > kInt32Max) return kInt32Max;
  if (value < kInt32Min) return kInt32Min;
  return static_cast<INT32>(value);
}

double Absolute(double value) { return value < 0 ? -value : value; }

// Applies min x, min y, then max x, max y (each unless -1).
VOID ApplyLimits(INT32* x, INT32* y, INT32 minX, INT32 minY, INT32 maxX, INT32 maxY) {
  if (minX != kNoGestureLimit && *x < minX) *x = minX;
  if (minY != kNoGestureLimit && *y < minY) *y = minY;
  if (maxX != kNoGestureLimit && *x > maxX) *x = maxX;
  if (maxY != kNoGestureLimit && *y > maxY) *y = maxY;
}

// The first free mouse-listener slot; a listener that still holds its slot keeps it.
UINT32 TakeMouseSlot(CMouseListener* listener, UINT32 slot) {
  CEventManager* manager = GetEventManager();
  if (!manager) return kNoMouseSlot;
  if (slot < kMouseListenerSlots && manager->MouseListeners[slot] == listener) return slot;
  return AddMouseListener(manager, listener);
}

// Empties the slot only while it still holds this listener: CancelMouseCaptures may have emptied
// it, and another capture may have taken it since.
VOID LeaveMouseSlot(CMouseListener* listener, UINT32* slot) {
  if (*slot < kMouseListenerSlots) {
    CEventManager* manager = GetEventManager();
    if (manager && manager->MouseListeners[*slot] == listener) manager->MouseListeners[*slot] = nullptr;
  }
  *slot = kNoMouseSlot;
}

UINT32 HighestBit(UINT64 value) { return 63 - static_cast<UINT32>(__builtin_clzll(value)); }

// TSC ticks as milliseconds, through nanoseconds; the remainder keeps 34 significant bits so that
// its product with 10^9 stays within 64 bits.
double MillisecondsBetween(UINT64 from, UINT64 to) {
  UINT64 ticks = to - from;
  UINT64 rate = GetTscTicksPerSecond();
  UINT64 q = ticks / rate;
  UINT64 r = ticks % rate;
  UINT32 shift = 0;
  if (r != 0 && HighestBit(r) > 33) shift = HighestBit(r) - 33;
  UINT64 divisor = rate >> shift;
  UINT64 ns = q * 1000000000ULL + ((r >> shift) * 1000000000ULL) / (divisor ? divisor : 1);
  return static_cast<double>(ns) / 1000000.0;
}

INT32 ParentAbsoluteX(const CControl* target) { return target->GetParent() ? target->GetParent()->GetAbsoluteX() : 0; }
INT32 ParentAbsoluteY(const CControl* target) { return target->GetParent() ? target->GetParent()->GetAbsoluteY() : 0; }

}  // namespace

// ---- the list of gesture records -----------------------------------------------------------------

CControlWatch::CControlWatch() {
  WatchNext = Watches;
  if (Watches) Watches->WatchPrevious = this;
  Watches = this;
}

CControlWatch::CControlWatch(const CControlWatch&) : CControlWatch() {}

CControlWatch& CControlWatch::operator=(const CControlWatch&) { return *this; }

CControlWatch::~CControlWatch() {
  if (WatchNext) WatchNext->WatchPrevious = WatchPrevious;
  if (WatchPrevious) WatchPrevious->WatchNext = WatchNext;
  if (Watches == this) Watches = WatchNext;
  WatchNext = WatchPrevious = nullptr;
}

VOID ForgetGestureTargets(CControl* Control) {
  if (!Control) return;
  // ForgetControl unlinks nothing, so the walk may read the next link afterwards.
  for (CControlWatch* watch = Watches; watch; watch = watch->WatchNext) watch->ForgetControl(Control);
}

// ---- the drag ------------------------------------------------------------------------------------

CPointerCapture::~CPointerCapture() { LeaveMouseSlot(this, &MouseSlot); }

void CPointerCapture::BeginCapture() {
  if (Target) {
    CEventManager* manager = GetEventManager();
    PressX = manager ? manager->PointerX : 0;
    PressY = manager ? manager->PointerY : 0;
    OffsetX = Target->GetAbsoluteX() - PressX;
    OffsetY = Target->GetAbsoluteY() - PressY;
    MouseSlot = TakeMouseSlot(this, MouseSlot);
    Capturing = 1;
  }
  SampleIndex = 0;
  SampleCount = 0;
}

void CPointerCapture::Move(INT32 X, INT32 Y, UINT32) {
  if (!Capturing || !Target) return;
  INT32 newX = Saturate(static_cast<INT64>(X) + OffsetX - ParentAbsoluteX(Target));
  INT64 y = static_cast<INT64>(Y);
  if (ScrollBarMode)
    y = PressY + (static_cast<INT64>(Target->GetHeight()) * (static_cast<INT64>(PressY) - Y)) / kScrollBarDivisor;
  INT32 newY = Saturate(y + OffsetY - ParentAbsoluteY(Target));
  ApplyLimits(&newX, &newY, MinX, MinY, MaxX, MaxY);
  if (Mode == kGestureX || Mode == kGestureBoth) Target->SetX(newX);
  // SetX may end the target (a child-geometry handler): it is forgotten then.
  if (Target && (Mode == kGestureY || Mode == kGestureBoth)) Target->SetY(newY);
  PreviousSampleTime = LastSampleTime;
  PreviousX = LastX;
  PreviousY = LastY;
  LastSampleTime = AsmReadTsc();
  LastX = X;
  LastY = Y;
  double dt = MillisecondsBetween(PreviousSampleTime, LastSampleTime);
  if (dt == 0.0) dt = 1.0;
  VelocitySamplesX[SampleIndex] = static_cast<double>(static_cast<INT64>(X) - PreviousX) * 1000.0 / dt;
  VelocitySamplesY[SampleIndex] = static_cast<double>(static_cast<INT64>(Y) - PreviousY) * 1000.0 / dt;
  ++SampleCount;
  SampleIndex = (SampleIndex + 1) % kVelocitySamples;
}

void CPointerCapture::EndCapture() {
  INT32 releaseX = 0, releaseY = 0;
  if (Target) {
    LeaveMouseSlot(this, &MouseSlot);
    Capturing = 0;
    CEventManager* manager = GetEventManager();
    releaseX = manager ? manager->PointerX : PressX;
    releaseY = manager ? manager->PointerY : PressY;
  }
  VelocityX = 0;
  VelocityY = 0;
  if (!Target || SampleCount < kVelocitySamples) return;
  INT64 travelX = static_cast<INT64>(releaseX) - PressX, travelY = static_cast<INT64>(releaseY) - PressY;
  if (travelX <= kFlingMinimumTravel && -travelX <= kFlingMinimumTravel && travelY <= kFlingMinimumTravel &&
      -travelY <= kFlingMinimumTravel)
    return;
  double sumX = 0, sumY = 0;
  for (UINT32 i = 0; i < kVelocitySamples; ++i) {
    sumX += VelocitySamplesX[i];
    sumY += VelocitySamplesY[i];
  }
  VelocityX = sumX / 5.0;
  VelocityY = sumY / 5.0;
}

void CPointerCapture::ForgetControl(CControl* Control) {
  // A drag of a control that died ends here; its release finds no target and gives no velocity.
  if (Target == Control) LetGo();
}

void CPointerCapture::LetGo() {
  LeaveMouseSlot(this, &MouseSlot);
  Capturing = 0;
  Target = nullptr;
}

// ---- the fling -----------------------------------------------------------------------------------

CAnimation::CAnimation(UINT32 Mode) : Fling(this, 0, 0, EaseLinear), FlingMode(Mode) { Capture.Mode = Mode; }

void CAnimation::BeginDrag() {
  Fling.Timer.Running = 0;
  Capture.BeginCapture();
}

void CAnimation::EndDrag() {
  Capture.EndCapture();
  INT32 vx = Truncate(Capture.VelocityX), vy = Truncate(Capture.VelocityY);
  if (FlingMode == kGestureX && vx == 0) return;
  if (FlingMode == kGestureY && vy == 0) return;
  if (FlingMode == kGestureBoth && vx == 0 && vy == 0) return;
  if (!FlingTarget) return;
  double deceleration = Deceleration;
  double tx = Absolute(vx / deceleration), ty = Absolute(vy / deceleration);
  double seconds = tx > ty ? tx : ty;
  if (seconds < kFlingMinimumSeconds) seconds = kFlingMinimumSeconds;
  StartX = FlingTarget->GetX();
  StartY = FlingTarget->GetY();
  double ax = vx < 0 ? -deceleration : deceleration, ay = vy < 0 ? -deceleration : deceleration;
  // Where the motion on each axis comes to rest.
  StopX = Truncate(vx * tx + StartX - ax * tx * tx * 0.5);
  StopY = Truncate(vy * ty + StartY - ay * ty * ty * 0.5);
  if (Snap) {
    if (SnapStepX != 0) {
      INT64 s = vx < 0 ? -static_cast<INT64>(SnapStepX) : SnapStepX;
      StopX = Saturate(s * ((s / 2 + StopX) / s));
    }
    if (SnapStepY != 0) {
      INT64 s = vy < 0 ? -static_cast<INT64>(SnapStepY) : SnapStepY;
      StopY = Saturate(s * ((s / 2 + StopY) / s));
    }
  }
  Fling.Timer.Running = 0;
  double ms = seconds * 1000.0;
  Fling.Timer.Duration = ms >= 4294967295.0 ? 0xFFFFFFFFu : static_cast<UINT32>(ms);
  Fling.Easing = FlingEasing ? FlingEasing : EaseOutQuadratic;
  StartAnimation(&Fling);
}

void CAnimation::OnAnimationStep(UINT32, double Value) {
  if (!FlingTarget) return;
  INT32 x = Truncate((static_cast<double>(StopX) - StartX) * Value + StartX);
  INT32 y = Truncate((static_cast<double>(StopY) - StartY) * Value + StartY);
  ApplyLimits(&x, &y, MinX, MinY, MaxX, MaxY);
  // A step that does not move the target (the glide is slower than a pixel a frame at its end)
  // damages nothing.
  if ((FlingMode == kGestureX || FlingMode == kGestureBoth) && FlingTarget->GetX() != x) FlingTarget->SetX(x);
  if (FlingTarget && (FlingMode == kGestureY || FlingMode == kGestureBoth) && FlingTarget->GetY() != y)
    FlingTarget->SetY(y);
}

void CAnimation::ForgetControl(CControl* Control) {
  if (FlingTarget == Control) LetGo();
}

void CAnimation::LetGo() {
  FlingTarget = nullptr;
  Fling.Timer.Running = 0;
}

// ---- the resize ----------------------------------------------------------------------------------

CResizeCapture::~CResizeCapture() { LeaveMouseSlot(this, &MouseSlot); }

void CResizeCapture::BeginResize() {
  if (!Target) return;
  CEventManager* manager = GetEventManager();
  PressX = manager ? manager->PointerX : 0;
  PressY = manager ? manager->PointerY : 0;
  StartWidth = Target->GetWidth();
  StartHeight = Target->GetHeight();
  MouseSlot = TakeMouseSlot(this, MouseSlot);
  Active = 1;
}

void CResizeCapture::Move(INT32 X, INT32 Y, UINT32) {
  if (!Active || !Target) return;
  INT32 w = Saturate(static_cast<INT64>(StartWidth) + X - PressX);
  INT32 h = Saturate(static_cast<INT64>(StartHeight) + Y - PressY);
  ApplyLimits(&w, &h, MinWidth, MinHeight, MaxWidth, MaxHeight);
  if (Mode == kGestureX || Mode == kGestureBoth) Target->SetWidth(w);
  if (Target && (Mode == kGestureY || Mode == kGestureBoth)) Target->SetHeight(h);
}

void CResizeCapture::EndResize() {
  if (!Target) return;
  LeaveMouseSlot(this, &MouseSlot);
  Active = 0;
}

void CResizeCapture::ForgetControl(CControl* Control) {
  if (Target == Control) LetGo();
}

void CResizeCapture::LetGo() {
  LeaveMouseSlot(this, &MouseSlot);
  Active = 0;
  Target = nullptr;
}

VOID ResetGestureState() {
  // Records still alive belong to objects the teardown leaves to their owners: they hold no slot of
  // the event manager that goes next, aim at nothing, and leave the list.
  CControlWatch* watch = Watches;
  while (watch) {
    CControlWatch* next = watch->WatchNext;
    watch->LetGo();
    watch->WatchPrevious = watch->WatchNext = nullptr;
    watch = next;
  }
  Watches = nullptr;
}
