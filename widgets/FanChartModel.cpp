#include "widgets/FanChartModel.h"

#include "gui/runtime/Gestures.h"
#include "gui/tree/Control.h"
#include "gui/tree/EventSink.h"
#include "gui/widget/WidgetRoot.h"
#include "widgets/FanCurveChart.h"

namespace {

CWidgetRoot* WidgetOf(const CControl* Control) {
  return Control != nullptr && Control->Sink != nullptr ? Control->Sink->AsWidgetRoot() : nullptr;
}

}  // namespace

INT32 FanTemperatureOfX(INT32 X) { return INT32(float(X) * 100.0f / float(kFanPlotWidth) + 0.5f); }
INT32 FanXOfTemperature(INT32 Temperature) { return INT32(float(Temperature) * float(kFanPlotWidth) / 100.0f + 0.5f); }
INT32 FanDutyOfY(INT32 Y) { return INT32(float(kFanPlotHeight - Y) * 100.0f / float(kFanPlotHeight) + 0.5f); }

CFanChartModel::~CFanChartModel() {
  // The points may outlive the model (the content drops its layout before its children): their
  // delegates must reach nobody.
  while (PointCount != 0) Forget(UINT16(PointCount - 1), TRUE);
}

void CFanChartModel::Forget(UINT16 Index, BOOLEAN Alive) {
  Point point = Points[Index];
  for (UINT16 i = UINT16(Index + 1); i < PointCount; ++i) Points[i - 1] = Points[i];
  --PointCount;
  Points[PointCount] = {};
  CWidgetDelegate<CFanChartModel>* delegates[2] = {point.OnX, point.OnY};
  for (CWidgetDelegate<CFanChartModel>*& d : delegates) {
    if (d == nullptr) continue;
    if (Alive) point.Control->RemoveAttachment(d);
    ReleaseWidgetDelegate(&d);
  }
}

void CFanChartModel::OnChildAdded(CControl* Control, CControl* Child) {
  if (Child == nullptr) return;
  Content = Control;
  // A point beyond the model's room is no point: it is left as it came.
  if (PointCount == kFanChartRoom) return;
  Child->SetAcceptsPointer(1);
  Child->SetNoParentRelayout(1);
  Child->SetId(0);
  if (CWidgetRoot* widget = WidgetOf(Child)) {
    widget->DragArmed = 1;
    widget->Drag.Mode = kGestureBoth;
  }
  Point& point = Points[PointCount++];
  point.Control = Child;
  point.OnX = CWidgetDelegate<CFanChartModel>::Watch(Child, kChangeX, this, &CFanChartModel::ApplyXRule);
  point.OnY = CWidgetDelegate<CFanChartModel>::Watch(Child, kChangeY, this, &CFanChartModel::ApplyYRule);
  Child->SetVisible(0);
}

void CFanChartModel::OnChildRemoved(CControl* Control, CControl* Child) {
  (void)Control;
  for (UINT16 i = 0; i < PointCount; ++i) {
    if (Points[i].Control != Child) continue;
    // The child may already be freed (only its address is compared then): a live child still
    // holds its own reference on each delegate. It leaves the list, so no rule reaches it.
    const BOOLEAN alive = Points[i].OnX != nullptr && Points[i].OnX->ReferenceCount() > 1;
    if (alive) {
      Child->SetNoParentRelayout(0);
      CWidgetRoot* widget = WidgetOf(Child);
      if (widget != nullptr) widget->DragArmed = 0;
      Child->SetAcceptsPointer(widget != nullptr && (widget->ResizeArmed || widget->FlingArmed));
    }
    Forget(i, alive);
    return;
  }
}

INT32 CFanChartModel::MovedPoint() const {
  if (!CanEdit()) return -1;
  CControl* last = Content->LastChild;
  for (UINT16 i = 0; i < PointCount; ++i) {
    if (Points[i].Control == last) return i;
  }
  return -1;
}

void CFanChartModel::ApplyXRule() {
  const INT32 i = MovedPoint();
  if (i < 0) return;
  CControl* p = Points[i].Control;
  if (!p->Visible) return;
  auto x = [&](INT32 k) { return Points[k].Control->X; };
  auto w = [&](INT32 k) { return Points[k].Control->Width; };
  auto t = [](INT32 value) { return FanTemperatureOfX(value); };
  BOOLEAN hasTarget = FALSE;
  INT32 target = 0;
  if (i == 1) {
    if (x(1) < x(0)) {
      target = t(x(0)), hasTarget = TRUE;
    } else if (t(x(1) + w(1)) + 1 > t(x(2))) {
      target = t(x(2)) - kFanPushBackDegrees, hasTarget = TRUE;
    }
  } else if (i == 2) {
    if (t(x(1) + w(1)) + 1 > t(x(2))) {
      target = t(x(1)) + kFanPushBackDegrees, hasTarget = TRUE;
    } else if (t(x(3)) < t(x(2) + w(2)) + 1) {
      target = t(x(3)) - kFanPushBackDegrees, hasTarget = TRUE;
    }
  } else if (i == 3) {
    if (t(x(2) + w(2)) + 1 > t(x(3))) {
      target = t(x(2)) + kFanPushBackDegrees, hasTarget = TRUE;
    } else if (x(4) < x(3)) {
      target = t(x(4)), hasTarget = TRUE;
    }
  }
  if (hasTarget) {
    const INT32 newX = FanXOfTemperature(target);
    // The move runs the rule once more at the next flush.
    if (newX != p->X) p->SetX(newX);
  }
  if (Chart != nullptr) Chart->OnPointMoved(p);
}

void CFanChartModel::ApplyYRule() {
  const INT32 i = MovedPoint();
  if (i < 0) return;
  CControl* p = Points[i].Control;
  const INT32 count = PointCount;
  // Inside the content.
  const INT32 bottom = Content->Y + Content->Height - p->Height;
  if (p->Y > bottom) {
    p->SetY(bottom);
  } else if (p->Y < Content->Y) {
    p->SetY(Content->Y);
  }
  if (i > 0) {
    // The hidden first point is the lowest duty allowed; the points to the left come down with it.
    CControl* first = Points[0].Control;
    if (!first->Visible && first->Y < p->Y) p->SetY(first->Y);
    for (INT32 k = i - 1; k >= 0 && Points[k].Control->Visible; --k) {
      CControl* left = Points[k].Control;
      if (left->Y >= p->Y) break;
      left->SetY(p->Y);
    }
  }
  if (i + 1 < count) {
    // The hidden last point is the highest duty allowed; the points to the right go up with it.
    CControl* last = Points[count - 1].Control;
    if (!last->Visible && last->Y > p->Y) p->SetY(last->Y);
    for (INT32 k = i + 1; k < count && Points[k].Control->Visible; ++k) {
      CControl* right = Points[k].Control;
      if (right->Y <= p->Y) break;
      right->SetY(p->Y);
    }
  }
  if (Chart != nullptr) Chart->OnPointMoved(p);
}
