// The graph: the history's points for its maximum (the overshoot included), the filled area
// under its polyline on the screen, a sample that shows only once the owner redraws, the buffer
// the owner writes into kept across a second application, and the curve of a fan curve record
// (the manual one starting at its second point's height); a maximum of 0 and a mode outside 0-4
// draw nothing.
#include <gtest/gtest.h>

#include <cstdlib>

#include "FanCurveRecord.h"
#include "gui/tree/Control.h"
#include "gui/widget/LayoutAttributeIds.h"
#include "tests/support/WidgetHarness.h"
#include "widgets/GraphWidget.h"

namespace {

using widgettest::Attr;

constexpr uint32_t kLine = 0x77777777;  // 0x77FFFFFF premultiplied

class Graph : public widgettest::WidgetFixture {
 protected:
  CGraphWidget* History(INT32 w, INT32 h, UINT16 maximum) {
    settings = {};
    settings.Maximum = maximum;
    auto* graph = Make<CGraphWidget>(layer, 100, 100, w, h);
    graph->ApplyAttributes(Attributes(
        {Attr::Num(kAttrWidth, uint64_t(w)), Attr::Num(kAttrGraphSettings, uint64_t(uintptr_t(&settings)))}));
    return graph;
  }
  GraphSettings settings = {};
};

TEST_F(Graph, SamplesAreDrawnFromTheBottomByTheirShareOfTheMaximum) {
  auto* graph = History(4, 50, 100);
  ASSERT_NE(graph->GetSamples(), nullptr);
  EXPECT_EQ(graph->GetSampleCount(), 4u);
  const UINT16 samples[] = {100, 50, 0, 110};
  const float ys[] = {0, 25, 50, -5};
  for (int i = 0; i < 4; ++i) graph->GetSamples()[i] = samples[i];
  widgettest::RecordingCanvas canvas(graph);
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(graph->Vertices[i].x, float(i));
    EXPECT_EQ(graph->Vertices[i].y, ys[i]) << "sample " << samples[i];
  }
}

TEST_F(Graph, TheAreaUnderTheLineIsFilledWithThePictureAndTheLineIsLight) {
  // A tent of 101 samples: the apex at (50, 0), the feet at the bottom corners.
  auto* graph = History(101, 50, 100);
  for (int i = 0; i <= 100; ++i) graph->GetSamples()[i] = UINT16(100 - 2 * std::abs(i - 50));
  widgettest::RecordingCanvas canvas(graph);
  // Under the line: the picture, opaque. Above it: nothing.
  EXPECT_EQ(canvas.At(50, 10) >> 24, 0xFFu);
  EXPECT_EQ(canvas.At(10, 45) >> 24, 0xFFu);
  EXPECT_EQ(canvas.At(90, 45) >> 24, 0xFFu);
  EXPECT_EQ(canvas.At(10, 10), 0u);
  EXPECT_EQ(canvas.At(90, 10), 0u);
  // The hairline through the apex region, over nothing on its upper side.
  bool line = false;
  for (int y = 0; y < 3; ++y) line |= canvas.At(50, y) != 0;
  EXPECT_TRUE(line);
  EXPECT_EQ(canvas.At(25, 25 - 3), 0u) << "above the line at x 25 (line at y 25)";
  // The three-sample case of the design: 0, 100, 0 is a triangle with its apex at (1, 0).
  auto* small = History(3, 50, 100);
  small->GetSamples()[1] = 100;
  widgettest::RecordingCanvas triangle(small);
  EXPECT_EQ(small->Vertices[1].x, 1.0f);
  EXPECT_EQ(small->Vertices[1].y, 0.0f);
  EXPECT_NE(triangle.At(1, 0), 0u);
}

TEST_F(Graph, ASampleShowsOnlyOnceTheOwnerRedraws) {
  auto* graph = History(100, 60, 100);
  Pass();
  const uint32_t before = Screen(100 + 95, 100 + 30);
  // The owner shifts the newest samples in at the right.
  for (int i = 90; i < 100; ++i) graph->GetSamples()[i] = 100;
  Pass();
  EXPECT_EQ(Screen(100 + 95, 100 + 30), before) << "not redrawn yet";
  graph->GetControl()->Redraw();
  Pass();
  EXPECT_NE(Screen(100 + 95, 100 + 30), before);
}

TEST_F(Graph, ApplyingTheSampleCountAgainKeepsTheOwnersBuffer) {
  auto* graph = History(100, 60, 100);
  UINT16* buffer = graph->GetSamples();
  buffer[7] = 42;
  graph->ApplyAttributes(Attributes({Attr::Num(kAttrWidth, 100)}));
  EXPECT_EQ(graph->GetSamples(), buffer);
  graph->ApplyAttributes(Attributes({Attr::Num(kAttrWidth, 50)}));
  EXPECT_EQ(graph->GetSamples(), buffer);
  EXPECT_EQ(graph->GetSampleCount(), 50u);
  // More samples than the buffer holds: a new one with the old samples in it.
  graph->ApplyAttributes(Attributes({Attr::Num(kAttrWidth, 200)}));
  EXPECT_EQ(graph->GetSampleCount(), 200u);
  EXPECT_EQ(graph->GetSamples()[7], 42);
  EXPECT_GE(graph->VertexCapacity, 200u);
}

TEST_F(Graph, NothingIsDrawnWithoutAMaximumOrForAModeWithoutACurve) {
  auto* graph = History(100, 60, 0);
  for (int i = 0; i < 100; ++i) graph->GetSamples()[i] = 50;
  EXPECT_EQ(widgettest::RecordingCanvas(graph).Drawn(), 0u);
  FanCurveRecord record = {};
  record.CurveMode = 7;
  settings.Mode = 1;
  auto* curve = Make<CGraphWidget>(layer, 100, 100, 300, 200);
  curve->ApplyAttributes(Attributes({Attr::Num(kAttrGraphSettings, uint64_t(uintptr_t(&settings))),
                                     Attr::Num(kAttrGraphFanRecord, uint64_t(uintptr_t(&record)))}));
  EXPECT_EQ(widgettest::RecordingCanvas(curve).Drawn(), 0u);
}

TEST_F(Graph, ACurveGraphDrawsTheRecordsCurveAndTheManualOneFromItsSecondPointsHeight) {
  FanCurveRecord record = {};
  record.Manual = {{40, 80, 120, 160, 200}, {150, 100, 80, 40, 10}};
  record.Mode0 = {{40, 80, 120, 160, 200}, {120, 120, 120, 120, 120}};
  GraphSettings curveSettings = {};
  curveSettings.Mode = 1;
  curveSettings.Maximum = 100;
  struct Case {
    UINT32 mode;
    INT32 firstY;  // the left edge's point after the plot offset
  } cases[] = {{kFanModeManual, 100 + 5}, {kFanModeStandard, 120 + 5}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.mode);
    record.CurveMode = k.mode;
    auto* graph = Make<CGraphWidget>(layer, 100, 100, 300, 200);
    graph->ApplyAttributes(
        Attributes({Attr::Num(kAttrGraphSettings, uint64_t(uintptr_t(&curveSettings))),
                    Attr::Num(kAttrGraphFanRecord, uint64_t(uintptr_t(&record))), Attr::Num(kAttrGraphPlotX, 10),
                    Attr::Num(kAttrGraphPlotY, 5), Attr::Num(kAttrGraphCurveColour, 0xFF00FF00)}));
    widgettest::RecordingCanvas canvas(graph);
    // The left edge rises from the bottom (200 - 5) to the first point's height at x 10.
    EXPECT_EQ(canvas.At(10, k.firstY + 2), 0xFF00FF00u);
    EXPECT_EQ(canvas.At(10, 190), 0xFF00FF00u);
    EXPECT_EQ(canvas.At(10, k.firstY - 3), 0u);
    // The right end at the last point's height, to W - 10.
    EXPECT_EQ(canvas.At(250, k.mode == kFanModeManual ? 15 : 125), 0xFF00FF00u);
    layer->RemoveChild(graph->GetControl());
  }
}

}  // namespace
