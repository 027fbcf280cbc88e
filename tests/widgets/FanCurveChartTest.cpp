// The fan-curve chart: the plot's conversions, the x and y rules a dragged point obeys (its
// neighbours, the hidden anchors, the content's edges), the tooltip while a point is dragged and
// its suppression at the screen's edge, the release that marks the chart changed, the page's
// operations (mode, save, restore), the curves it draws, and the points it refuses or lets go.
#include <gtest/gtest.h>

#include <string>

#include "FanCurveRecord.h"
#include "gui/tree/Compositor.h"
#include "gui/tree/Control.h"
#include "gui/widget/LayoutAttributeIds.h"
#include "gui/widget/TextBox.h"
#include "tests/support/WidgetHarness.h"
#include "widgets/ElementEvent.h"
#include "widgets/FanChartModel.h"
#include "widgets/FanCurveChart.h"
#include "widgets/SettingRowWidget.h"

namespace {

using widgettest::Attr;

constexpr INT32 kChartX = 100, kChartY = 100, kPoint = 12;

class FanChart : public widgettest::WidgetFixture {
 protected:
  // A chart of 600 x 320 at (100, 100) with five 12 x 12 points of the manual curve, in mode 3.
  CFanCurveChart* Chart(const FanCurve& curve, INT32 plotX = 0, INT32 plotY = 0) {
    record = {};
    record.Manual = curve;
    auto* chart = Make<CFanCurveChart>(layer, kChartX, kChartY, 600, 320);
    for (UINT32 i = 0; i < kFanCurvePoints; ++i) {
      points[i] = Make<CSettingRowWidget>(chart->GetChildParentView(), curve.X[i], curve.Y[i], kPoint, kPoint);
    }
    chart->ApplyAttributes(
        Attributes({Attr::Num(kAttrFanRecord, uint64_t(uintptr_t(&record))), Attr::Num(kAttrFanPlotX, uint64_t(plotX)),
                    Attr::Num(kAttrFanPlotY, uint64_t(plotY))}));
    Bind(chart);
    SetFanChartMode(chart, kFanModeManual);
    Pass();
    return chart;
  }
  CControl* P(int i) { return points[i]->GetControl(); }
  // Drags point i by its centre to the place where its corner lands at (x, y) of the content.
  void DragPoint(int i, INT32 x, INT32 y) {
    Drag(kChartX + P(i)->GetX() + kPoint / 2, kChartY + P(i)->GetY() + kPoint / 2, kChartX + x + kPoint / 2,
         kChartY + y + kPoint / 2);
    Pass();
  }
  // The desktop's tooltip box, as the session has one.
  CTextBox* Tooltip() {
    auto* box = new CTextBox(root);
    box->Release();
    GetCompositor()->Tooltip = box->GetControl();
    return box;
  }
  FanCurveRecord record = {};
  CSettingRowWidget* points[kFanCurvePoints] = {};
};

// The manual curve of the tests: the anchors at the bottom left and the top right.
const FanCurve kCurve = {{0, 99, 198, 297, 495}, {246, 200, 150, 100, 0}};

TEST_F(FanChart, ThePlotsConversions) {
  struct Case {
    INT32 (*convert)(INT32);
    INT32 in, out;
  } cases[] = {
      {FanTemperatureOfX, 247, 50}, {FanTemperatureOfX, 0, 0},    {FanTemperatureOfX, 495, 100},
      {FanXOfTemperature, 50, 248}, {FanXOfTemperature, 25, 124}, {FanXOfTemperature, 100, 495},
      {FanDutyOfY, 123, 50},        {FanDutyOfY, 0, 100},         {FanDutyOfY, 246, 0},
  };
  for (const Case& k : cases) EXPECT_EQ(k.convert(k.in), k.out) << k.in;
}

TEST_F(FanChart, TheXRuleKeepsThePointsInOrderWithRoomBetweenThem) {
  struct Case {
    const char* name;
    int point;
    INT32 toX;
    INT32 x;
  } cases[] = {
      {"point 2 left past point 1's right edge: 5 degrees right of point 1", 2, 100, FanXOfTemperature(20 + 5)},
      {"point 2 right onto point 3: 5 degrees left of it", 2, 290, FanXOfTemperature(60 - 5)},
      {"point 1 cannot pass point 0", 1, -50, 0},
      {"point 3 cannot pass point 4", 3, 560, 495},
      {"a free move is kept", 2, 230, 230},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    auto* chart = Chart(kCurve);
    DragPoint(k.point, k.toX, kCurve.Y[k.point]);
    EXPECT_EQ(P(k.point)->GetX(), k.x);
    layer->RemoveChild(chart->GetControl());
  }
}

TEST_F(FanChart, TheYRuleNeverLetsTheDutyFallAsTheTemperatureRises) {
  struct Case {
    const char* name;
    int point;
    INT32 toY;
    INT32 ys[3];  // points 1 to 3 after the drag
  } cases[] = {
      {"point 1 above point 2: points 2 and 3 rise with it", 1, 50, {50, 50, 50}},
      {"point 3 below point 0: stopped at point 0's height, 1 and 2 come down", 3, 300, {246, 246, 246}},
      {"point 2 below point 1: point 1 comes down", 2, 220, {220, 220, 100}},
      {"point 2 above the content: at its top, point 3 with it", 2, -40, {200, 0, 0}},
      {"a move between the neighbours is kept", 2, 120, {200, 120, 100}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    auto* chart = Chart(kCurve);
    DragPoint(k.point, kCurve.X[k.point], k.toY);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(P(i + 1)->GetY(), k.ys[i]) << "point " << i + 1;
    EXPECT_EQ(P(0)->GetY(), 246) << "the anchors stay";
    EXPECT_EQ(P(4)->GetY(), 0);
    layer->RemoveChild(chart->GetControl());
  }
}

TEST_F(FanChart, TheTooltipFollowsTheDraggedPointAndTheReleaseChangesTheChart) {
  CTextBox* box = Tooltip();
  auto* chart = Chart(kCurve);
  const INT32 sx = kChartX + 198 + 6, sy = kChartY + 150 + 6;
  PointerDown(sx, sy);
  PassAfter(16);
  cursor->SetX(400), cursor->SetY(300);
  PointerMove(sx + 49, sy + 27);
  // Point 2's corner at (247, 177): 50 degrees, (246 - 177) x 100 / 246 = 28 %.
  ASSERT_EQ(P(2)->GetX(), 247);
  ASSERT_EQ(P(2)->GetY(), 177);
  EXPECT_TRUE(box->GetControl()->IsVisible());
  EXPECT_EQ(box->GetControl()->GetX(), 400);
  EXPECT_EQ(box->GetControl()->GetY(), 300 + 32);
  EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(box->Text)),
            u"Temperature: 50\u00B0C\nFan Power Duty: 28%");
  EXPECT_FALSE(chart->Changed);
  PassAfter(16);
  PointerUp(sx + 49, sy + 27);
  Pass();
  EXPECT_FALSE(box->GetControl()->IsVisible());
  EXPECT_EQ(box->GetControl()->GetWidth(), 0);
  EXPECT_TRUE(chart->Changed);
  EXPECT_EQ(owner.Kinds(), std::vector<UINT32>({kEventActivate}));
  // Near the right edge of the screen no tooltip is shown.
  owner.Clear();
  cursor->SetX(1024 - 115), cursor->SetY(300);
  PointerDown(kChartX + 247 + 6, kChartY + 177 + 6);
  PassAfter(16);
  PointerMove(kChartX + 247 + 6 + 3, kChartY + 177 + 6);
  EXPECT_FALSE(box->GetControl()->IsVisible());
  PointerUp(kChartX + 247 + 6 + 3, kChartY + 177 + 6);
}

TEST_F(FanChart, AReleaseOverTheChartChangesItEvenWhenNoPointMoved) {
  auto* chart = Chart(kCurve);
  Click(kChartX + 500, kChartY + 300);
  EXPECT_TRUE(chart->Changed);
  EXPECT_EQ(owner.Kinds(), std::vector<UINT32>({kEventActivate}));
  EXPECT_FALSE(chart->OnKeyAction(3)) << "no key is the chart's";
}

TEST_F(FanChart, ThePagesOperations) {
  auto* chart = Chart(kCurve);
  // Mode: the inner points only in the manual mode.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(P(i)->IsVisible(), i >= 1 && i <= 3) << i;
  SetFanChartMode(chart, kFanModeTurbo);
  for (int i = 0; i < 5; ++i) EXPECT_FALSE(P(i)->IsVisible()) << i;
  EXPECT_FALSE(chart->GetModel()->Editable);
  // Restore does nothing outside the manual mode.
  P(2)->SetX(230);
  RestoreFanChartPoints(chart);
  EXPECT_EQ(P(2)->GetX(), 230);
  SetFanChartMode(chart, kFanModeManual);
  INT32 out[10] = {};
  GetFanChartPoints(chart, out);
  EXPECT_EQ(out[2], 230);
  EXPECT_EQ(out[7], 150);
  // Restore in the manual mode: back to the record's curve, saved and unchanged.
  chart->Changed = 1;
  RestoreFanChartPoints(chart);
  EXPECT_EQ(P(2)->GetX(), 198);
  EXPECT_FALSE(chart->Changed);
  // Save: the points, the start-at-bottom flag and the setting word into the record.
  P(3)->SetY(90);
  chart->StartAtBottom = 1;
  chart->Setting = 2;
  chart->Changed = 1;
  SaveFanChartPoints(chart);
  EXPECT_EQ(chart->Record.Manual.Y[3], 90);
  EXPECT_EQ(chart->Record.StartAtBottom, 1);
  EXPECT_EQ(chart->Record.Setting, 2u);
  EXPECT_FALSE(chart->Changed);
}

TEST_F(FanChart, TheCurvesItDraws) {
  // Mode 0 with the start-at-bottom flag: still from the left edge up to point 0's height.
  auto* chart = Chart(kCurve, 20, 10);
  chart->Record.Mode0 = {{0, 100, 200, 300, 400}, {150, 120, 90, 60, 30}};
  chart->StartAtBottom = 1;
  SetFanChartMode(chart, kFanModeStandard);
  {
    widgettest::RecordingCanvas canvas(chart);
    EXPECT_EQ(canvas.At(20, 250), kFanPresetCurveColour) << "the left edge from the bottom";
    EXPECT_EQ(canvas.At(20, 150), 0u) << "not above point 0";
    EXPECT_EQ(canvas.At(600 - 20 - 30, 10 + 30), kFanPresetCurveColour) << "the right end at point 4's height";
  }
  // Mode 3 with the flag: along the bottom to point 1, the live curve (red) over the saved one.
  SetFanChartMode(chart, kFanModeManual);
  P(2)->SetY(160);
  {
    widgettest::RecordingCanvas canvas(chart);
    EXPECT_EQ(canvas.At(20 + 50, 320 - 10), kFanLiveCurveColour);
    // Between points 2 and 3 the saved curve (point 2 at 150) and the live one part.
    EXPECT_EQ(canvas.At(20 + 198, 10 + 150), kFanSavedCurveColour);
    EXPECT_EQ(canvas.At(20 + 198, 10 + 160), kFanLiveCurveColour);
  }
  // A mode without a curve draws nothing.
  SetFanChartMode(chart, 9);
  EXPECT_EQ(widgettest::RecordingCanvas(chart).Drawn(), 0u);
}

TEST_F(FanChart, PointsBeyondItsRoomAreRefusedAndFewerThanFiveCannotBeDragged) {
  auto* chart = Make<CFanCurveChart>(layer, kChartX, kChartY, 600, 320);
  CSettingRowWidget* rows[12];
  for (int i = 0; i < 12; ++i) rows[i] = Make<CSettingRowWidget>(chart->GetChildParentView(), 40 * i, 100, 12, 12);
  EXPECT_EQ(chart->GetModel()->GetPointCount(), kFanChartRoom);
  EXPECT_TRUE(rows[11]->GetControl()->IsVisible()) << "the twelfth is left as it came";
  EXPECT_FALSE(rows[11]->DragArmed);
  EXPECT_TRUE(rows[10]->DragArmed);
  // A point that leaves is no point any more.
  chart->GetChildParentView()->RemoveChild(rows[5]->GetControl());
  EXPECT_EQ(chart->GetModel()->GetPointCount(), kFanChartRoom - 1);
  layer->RemoveChild(chart->GetControl());
  // Three points: shown, dragged, and no rule holds them.
  auto* few = Make<CFanCurveChart>(layer, kChartX, kChartY, 600, 320);
  for (int i = 0; i < 3; ++i) points[i] = Make<CSettingRowWidget>(few->GetChildParentView(), 100 * i, 100, 12, 12);
  SetFanChartMode(few, kFanModeManual);
  EXPECT_FALSE(few->GetModel()->CanEdit());
  Pass();
  DragPoint(1, -60, 400);
  EXPECT_EQ(P(1)->GetX(), -60);
  EXPECT_EQ(P(1)->GetY(), 400);
}

}  // namespace
