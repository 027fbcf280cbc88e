// The fan-curve chart's model: the child layout of the chart's content control, which keeps the
// chart's points (in the order they were added, room for 11) and the rules a dragged point obeys.
// It arranges nothing: the owner places the points. A point that moves runs the x or the y rule
// at the end of the pass (a delegate per axis on the point's control): the points keep their
// temperature order with some room between them and the duty never falls as the temperature
// rises.
#pragma once

#include "widgets/ChildLayout.h"
#include "widgets/WidgetDelegate.h"

class CFanCurveChart;

// The plot's fixed size in pixels: temperature 0-100 across, duty 0-100 % up.
constexpr INT32 kFanPlotWidth = 495;
constexpr INT32 kFanPlotHeight = 246;
constexpr UINT16 kFanChartRoom = 11;
// A point pushed back from a neighbour it runs into goes this many degrees away from it.
constexpr INT32 kFanPushBackDegrees = 5;

// The plot's conversions (single precision, truncated toward zero).
INT32 FanTemperatureOfX(INT32 X);
INT32 FanXOfTemperature(INT32 Temperature);
INT32 FanDutyOfY(INT32 Y);

class CFanChartModel : public CChildLayout {
 public:
  CFanChartModel() = default;

  // ---- the control's calls: the points come and go; nothing is arranged
  void Layout(CControl* Control) override { (void)Control; }
  void OnChildAdded(CControl* Control, CControl* Child) override;
  void OnChildRemoved(CControl* Control, CControl* Child) override;
  BOOLEAN AppendToOrder(CControl* Child) override {
    (void)Child;
    return FALSE;
  }
  void ApplyOrder(CControl* Control) override { (void)Control; }
  void SetLeftMargin(INT32 Value) override { LeftMargin = Value; }
  void SetTopMargin(INT32 Value) override { TopMargin = Value; }
  void SetHorizontalSpacing(INT32 Value) override { HorizontalGap = Value; }
  void SetVerticalSpacing(INT32 Value) override { VerticalGap = Value; }

  // ---- the points
  UINT16 GetPointCount() const { return PointCount; }
  CControl* GetPoint(UINT16 Index) const { return Index < PointCount ? Points[Index].Control : nullptr; }
  // Editing needs the five points the rules are made for.
  BOOLEAN CanEdit() const { return Editable && Content != nullptr && PointCount >= 5; }

  CFanCurveChart* Chart = nullptr;  // told of every rule's move (redraw, tooltip); not owned
  CControl* Content = nullptr;
  INT32 LeftMargin = 0, TopMargin = 0, HorizontalGap = 0, VerticalGap = 0;
  BOOLEAN Editable = 1;

 protected:
  ~CFanChartModel() override;

 private:
  struct Point {
    CControl* Control;
    CWidgetDelegate<CFanChartModel>* OnX;
    CWidgetDelegate<CFanChartModel>* OnY;
  };
  // The point being moved: the content's last child (a press brings its point to the front), or -1.
  INT32 MovedPoint() const;
  void ApplyXRule();
  void ApplyYRule();
  void Forget(UINT16 Index, BOOLEAN Alive);

  Point Points[kFanChartRoom] = {};
  UINT16 PointCount = 0;
};
