// The dials of the graphical test page: a second view of the page (the letter D switches between
// the settings and the dials) with a live clock, a dial gauge and a graph that follow the board's
// CPU temperature (the graph takes one sample a second), and a fan-curve chart in its manual mode
// whose three inner points move by drag (with the chart's tooltip on the way) and by the arrow
// keys once Tab has focused one. A label under the chart gives the screen place of each of the
// five points ("X,Y", the point's centre), refreshed after every move, so that a script can find a
// point and see it move; one under the graph gives "Graph samples: N, last V".
#pragma once

#include <string>

#include "FanCurveRecord.h"
#include "gui/runtime/Clock.h"
#include "uefi/UefiSpec.h"
#include "widgets/SettingRowWidget.h"

class CClockWidget;
class CControl;
class CDialGaugeWidget;
class CFanCurveChart;
class CGraphWidget;
class CLabelWidget;
class CPageContainer;
class CTextLabel;
struct BOARD_SENSOR_PROTOCOL;

namespace sim {

// The view's place in the design's 1024 x 768.
constexpr INT32 kDialsClockX = 744, kDialsClockY = 36, kDialsClockW = 180, kDialsClockH = 60;
constexpr INT32 kDialsClockTimeSize = 26, kDialsClockDateSize = 11;
constexpr INT32 kDialsGaugeX = 100, kDialsGaugeY = 110, kDialsGaugeSize = 200;
constexpr INT32 kDialsGaugeStart = 0, kDialsGaugeEnd = 270;
constexpr INT32 kDialsGraphX = 340, kDialsGraphY = 110, kDialsGraphW = 584, kDialsGraphH = 200;
constexpr UINT16 kDialsGraphMaximum = 700;  // tenths of a degree at the top edge
constexpr INT32 kDialsGraphLabelY = 316;
// The chart: its plot offsets put the curve through the points' centres (12 x 12 points), the
// plot's 495 x 246 inside it.
constexpr INT32 kDialsChartX = 100, kDialsChartY = 380, kDialsChartW = 520, kDialsChartH = 258;
constexpr INT32 kDialsPointSize = 12;
constexpr INT32 kDialsPlotOffset = kDialsPointSize / 2;
constexpr INT32 kDialsPointsLabelY = 650;
// An arrow key moves a focused point this many pixels.
constexpr INT32 kDialsKeyStep = 5;
// The view's first manual curve: temperatures 0, 30, 50, 70, 100 and duties 10, 30, 50, 80, 100 %.
constexpr FanCurve kDialsCurve = {{0, 149, 248, 347, 495}, {221, 172, 123, 49, 0}};
// The element ids of the log: the clock, the gauge, the graph, the chart and its points 5011...
constexpr UINTN kDialsIds = 5000;
constexpr UINTN kDialsClockId = 5001, kDialsChartId = 5004, kDialsPointIds = 5010;

class TestPageDials;

// A point of the chart that the arrow keys move while it has the focus (the chart's rules then
// hold it as they hold a dragged point); Tab and Shift+Tab go on to the next or the previous
// inner point, and past the last or the first to the clock.
class TestPageFanPoint : public CSettingRowWidget {
 public:
  explicit TestPageFanPoint(CControl* Parent) : CSettingRowWidget(Parent) {}
  BOOLEAN OnKeyAction(UINT32 Action) override;
  TestPageDials* dials = nullptr;
};

class TestPageDials {
 public:
  // The view as a page of its own under the page layer, hidden; Owner is the page's event
  // callback. Reads the board's sensors and starts the ticks.
  EFI_STATUS Build(CControl* Layer, VOID* Owner);
  void Destroy();
  // Shown: its clock takes the focus; hidden again: nothing of it takes keys.
  void Show(bool Shown);
  bool shown() const { return shown_; }
  // The view's clock and inner points take the focus, or do not.
  void EnableFocus(bool Enabled);
  // An element event of the view's (Id from kDialsIds on).
  void OnElementEvent(UINTN Id, UINT32 Kind);
  // The graph's next sample and the gauge's value (once a second), and the points' label when a
  // point moved (every tick).
  void Tick();
  void Sample();
  void ShowPoints();

  // The focus from a point to the next (or previous) inner point, or to the clock past the ends.
  void FocusNext(const TestPageFanPoint* From, bool Forward);
  // The points' centres on the screen, as the label gives them.
  std::string PointsText() const;

  CPageContainer* page = nullptr;
  CTextLabel* title = nullptr;
  CClockWidget* clock = nullptr;
  CDialGaugeWidget* gauge = nullptr;
  CGraphWidget* graph = nullptr;
  CLabelWidget* graphText = nullptr;
  CFanCurveChart* chart = nullptr;
  TestPageFanPoint* points[kFanCurvePoints] = {};
  CLabelWidget* pointsText = nullptr;
  UINT64 samples = 0;
  INT32 lastSample = 0;

 private:
  class Ticker final : public CTimerCallback {
   public:
    void OnTick() override {
      if (owner != nullptr) owner->Tick();
    }
    TestPageDials* owner = nullptr;
  };
  Ticker tick_;
  UINT32 registration_ = kNoTimerCallback;
  UINT32 ticks_ = 0;
  BOARD_SENSOR_PROTOCOL* sensors_ = nullptr;
  FanCurveRecord record_ = {};
  GraphSettings graphSettings_ = {};
  std::string shownPoints_;
  CHAR16* titleText_ = nullptr;
  bool shown_ = false;
};

}  // namespace sim
