// The fan-curve chart (element kind 2009): fan duty (up, 0-100 %) against temperature (across,
// 0-100 degrees C) as a line through five curve points. The preset modes draw a curve of the fan's
// record; the manual mode (3) shows three draggable points (the first and last are hidden anchors)
// that keep their order and stay in the plot, a tooltip with the dragged point's temperature and
// duty, the last saved curve in grey and the live one in red. The fan-control page places the
// points (the chart's content holds them) and reads and writes the record and the flags directly.
#pragma once

#include "FanCurveRecord.h"
#include "gui/widget/WidgetBase.h"

class CFanChartModel;

constexpr UINT32 kAttrFanRecord = 361;  // a pointer to a FanCurveRecord
constexpr UINT32 kAttrFanStoredFirst = 362;
constexpr UINT32 kAttrFanStoredSecond = 363;
constexpr UINT32 kAttrFanPlotX = 364;
constexpr UINT32 kAttrFanPlotY = 365;

constexpr UINT32 kFanSavedCurveColour = 0xFFCCCCCC;
constexpr UINT32 kFanLiveCurveColour = 0xFFFF0000;
constexpr UINT32 kFanPresetCurveColour = 0xFFF2B700;
constexpr UINT32 kFanCurveVertices = 8;
// The tooltip: its size, its place below the pointer, and the room it needs to the screen's edges.
constexpr INT32 kFanTooltipWidth = 140, kFanTooltipHeight = 25, kFanTooltipBelow = 32;
constexpr INT32 kFanTooltipRoomX = 115, kFanTooltipRoomY = 57;

class CFanCurveChart : public CWidgetBase {
 public:
  explicit CFanCurveChart(CControl* Parent);
  // The control's release: its content and model go with it.
  void SetControl(CControl* NewControl) override;

  // ---- the curves over the frame
  void Draw(CControlBitmap* Bitmap) override;
  // A release over the chart: the tooltip goes, the chart has changed and tells its owner.
  void OnLeftUp(INT32 X, INT32 Y, UINT32 Flags, CControl* Hit) override;
  // No key is the chart's.
  BOOLEAN OnKeyAction(UINT32 Action) override {
    (void)Action;
    return FALSE;
  }
  // The content takes the inner control's size.
  void OnWidthChanged() override;
  void OnHeightChanged() override;
  // Every message goes on to the nearest ancestor with a sink.
  void OnMessage(UINTN Message) override;
  void ApplyAttributes(const LayoutAttribute* List) override;
  CControl* GetChildParentView() override { return Content; }

  // A rule moved (or checked) a point: the chart is drawn again, the tooltip follows a dragged one.
  void OnPointMoved(CControl* Point);
  CFanChartModel* GetModel() const { return Model; }

  CControl* Content = nullptr;      // a child of the inner control, which holds it
  CFanChartModel* Model = nullptr;  // held by the content
  INT32 PlotX = 0;
  INT32 PlotY = 0;
  INT32 StoredValues[2] = {};
  FanCurveRecord Record = {};
  INT32 Mode = kFanModeManual;
  BOOLEAN StartAtBottom = 0;
  UINT32 Setting = 0;
  UINT32 FanNumber = 0;
  BOOLEAN Changed = 0;

 private:
  void ShowTooltip(CControl* Point);
  void HideTooltip();
};

// The mode: points 1 to count - 2 are shown in the manual mode only, and only then can they be
// dragged.
VOID SetFanChartMode(CFanCurveChart* Chart, INT32 Mode);
// Out[i] = x of point i, Out[5 + i] = y of point i, for the (up to five) points.
VOID GetFanChartPoints(CFanCurveChart* Chart, INT32 Out[10]);
// The points into the record's manual curve, with the start-at-bottom flag and the setting word;
// in the manual mode the chart is unchanged again.
VOID SaveFanChartPoints(CFanCurveChart* Chart);
// In the manual mode only: the points back to the record's manual curve, saved, unchanged.
VOID RestoreFanChartPoints(CFanCurveChart* Chart);
