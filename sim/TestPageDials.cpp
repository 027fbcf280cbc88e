/*
 * Builds a page of widgets that show the CPU temperature and a fan curve with movable points, and
 * keeps them current from a timer. Build makes the widgets, gives the graph and the chart the
 * addresses of records inside the TestPageDials object, takes a first sample and registers the
 * timer callback last, so the object has to stay in place while the page exists. Each tick then
 * refreshes the label of the points, and every tenth tick takes a sample for graph, gauge and
 * label. Destroy goes the other way: it stops the timer before it removes the page and forgets the
 * widget pointers.
 */
#include "sim/TestPageDials.h"

#include <cstring>
#include <vector>

#include "BoardProtocols.h"
#include "BoardReadings.h"
#include "EngineServices.h"
#include "SetupGuids.h"
#include "UiElementNode.h"
#include "ValueDescriptor.h"
#include "engine/base/BaseLib.h"
#include "engine/base/KeyMap.h"
#include "gui/runtime/EventManager.h"
#include "gui/tree/Control.h"
#include "gui/widget/LayoutAttributeIds.h"
#include "gui/widget/LayoutAttributes.h"
#include "gui/widget/TextLabel.h"
#include "platform/core/EventLog.h"
#include "sim/TestPage.h"
#include "uefi/Guids.h"
#include "widgets/ClockWidget.h"
#include "widgets/DialGaugeWidget.h"
#include "widgets/ElementEvent.h"
#include "widgets/FanCurveChart.h"
#include "widgets/GraphWidget.h"
#include "widgets/LabelWidget.h"
#include "widgets/PageContainer.h"
#include "widgets/WidgetFactory.h"

namespace sim {

namespace {

constexpr UINT32 kDialsBackdrop = 0xFF17212E;
constexpr UINT32 kPointColour = 0xFFFF6060, kPointFocused = 0xFFFFD020, kPointHover = 0xFFFFFFFF;
constexpr UINT16 kGaugeFaceImage = 1856, kGaugeNeedleImage = 1855;
constexpr UINT16 kClockButtonImage = 512;

struct Attribute {
  UINT32 id;
  UINT64 value;
  const EFI_GUID* guid = nullptr;  // a GUID value instead of the number
};

// Turns the short list into the row format of the layout attributes and applies it in one go. If
// the list cannot be built the widget is left as it was and the caller is not told.
void Apply(CWidgetBase* Widget, std::initializer_list<Attribute> Attributes) {
  std::vector<LayoutAttributeRow> rows;
  for (const Attribute& a : Attributes) {
    LayoutAttributeRow row{1, a.id, {}};
    // A GUID fills 16 bytes of the row's value and a number 8; the row starts zeroed, so a number
    // leaves zeros behind it.
    if (a.guid != nullptr)
      std::memcpy(row.Value, a.guid, sizeof *a.guid);
    else
      std::memcpy(row.Value, &a.value, sizeof a.value);
    rows.push_back(row);
  }
  // The row with id 0 ends the table, which is passed as a bare pointer without a count.
  rows.push_back({1, 0, {}});
  LayoutAttribute* list = nullptr;
  if (EFI_ERROR(BuildLayoutAttributeList(&list, rows.data()))) return;
  Widget->ApplyAttributes(list);
  FreeLayoutAttributeList(&list);
}

// Widens byte by byte, so each byte becomes one UTF-16 unit; the cast through unsigned char keeps
// bytes above 0x7F from being sign-extended. The extra zeroed unit is the terminator. Returns null
// when the allocation fails.
CHAR16* PoolText(const std::string& Text) {
  auto* copy = static_cast<CHAR16*>(AllocateZeroedBuffer((Text.size() + 1) * sizeof(CHAR16)));
  if (copy != nullptr)
    for (size_t i = 0; i < Text.size(); ++i) copy[i] = CHAR16(static_cast<unsigned char>(Text[i]));
  return copy;
}

// The element node slot carries the plain id number here, not an address: 5001 is stored as the
// pointer value 0x1389. Ids of this kind are what OnElementEvent compares against.
void Bind(CWidgetBase* Widget, UINTN Id, VOID* Owner) {
  Widget->SetElementNode(reinterpret_cast<UiElementNode*>(Id));
  Widget->SetEventCallback(Owner);
  Widget->SetState(kWidgetNormal);
}

// Makes an empty label that is ready for string data; the text comes later through BindEngineData.
// Null means the factory failed, and Build checks for it.
CLabelWidget* MakeLabel(CControl* Content, INT32 X, INT32 Y, INT32 W) {
  auto* label = static_cast<CLabelWidget*>(CreateWidgetOfKind(kElementLabel, Content));
  if (label == nullptr) return nullptr;
  Apply(label, {{kAttrX, UINT64(X)},
                {kAttrY, UINT64(Y)},
                {kAttrWidth, UINT64(W)},
                {kAttrHeight, 28},
                {kAttrTextColour, kTestPageValueText}});
  label->GetControl()->SetAcceptsPointer(0);
  label->SetAuxValue(kValueString);
  label->SetState(kWidgetNormal);
  return label;
}

}  // namespace

// Tab steps are handled first, whether or not the point is visible; arrows need a visible control.
// Whatever is not handled here goes to the base row.
BOOLEAN TestPageFanPoint::OnKeyAction(UINT32 Action) {
  CControl* control = GetControl();
  if ((Action == KeyActionNext || Action == KeyActionPrevious) && dials != nullptr) {
    dials->FocusNext(this, Action == KeyActionNext);
    return TRUE;
  }
  // The range test relies on the four arrow actions lying between Left and Down. Another code
  // inside that range would be reported as handled without moving the point.
  if (control == nullptr || !control->IsVisible() || Action < KeyActionLeft || Action > KeyActionDown)
    return CSettingRowWidget::OnKeyAction(Action);
  // In front, as a pressed point is: the chart's rules take the front point as the moved one.
  control->BringToFront();
  // The step is applied without a limit of its own. Y grows downwards and duty upwards, so Up
  // subtracts: a point at Y 123 (50 %) goes to 118, about 52 % of the 246-pixel plot.
  if (Action == KeyActionLeft) control->SetX(control->GetX() - kDialsKeyStep);
  if (Action == KeyActionRight) control->SetX(control->GetX() + kDialsKeyStep);
  if (Action == KeyActionUp) control->SetY(control->GetY() - kDialsKeyStep);
  if (Action == KeyActionDown) control->SetY(control->GetY() + kDialsKeyStep);
  return TRUE;
}

// An early return leaves the widgets made so far in place. Destroy can undo such a partial build,
// because it checks the page and the registration before using them.
EFI_STATUS TestPageDials::Build(CControl* Layer, VOID* Owner) {
  VOID* interface = nullptr;
  // Cleared first, so that a failed lookup leaves null and not a pointer from an earlier build;
  // Sample then records 0.
  sensors_ = nullptr;
  if (!EFI_ERROR(PlatformServices.BootServices->LocateProtocol(const_cast<EFI_GUID*>(&gBoardSensorProtocolGuid),
                                                               nullptr, &interface)))
    sensors_ = static_cast<BOARD_SENSOR_PROTOCOL*>(interface);
  page = static_cast<CPageContainer*>(CreateWidgetOfKind(kElementPage, Layer));
  if (page == nullptr) return EFI_OUT_OF_RESOURCES;
  Apply(page, {{kAttrX, 0},
               {kAttrY, 0},
               {kAttrWidth, kLayoutDesignWidth},
               {kAttrHeight, kLayoutDesignHeight},
               {kAttrBackgroundColour, kTestPageBackdrop}});
  page->SetEventCallback(Owner);
  page->SetState(kWidgetNormal);
  page->GetControl()->SetVisible(0);
  // The widgets below are children of the page's inner view, so removing the page's control in
  // Destroy takes them out of the tree with it.
  CControl* content = page->GetChildParentView();
  // The title in the board's bold font.
  titleText_ = PoolText("Fans and sensors");
  title = new CTextLabel(content);
  CControl* titleControl = title->GetControl();
  // This label gets its place directly and not through layout attributes, so the design's units
  // are scaled by hand. Multiplying before dividing keeps the fraction: on a 1920-pixel screen the
  // width is 600 * 1920 / 1024 = 1125, while dividing first would give 600.
  titleControl->SetX(INT32(INT64(kTestPageTitleX) * gLayoutScale.ScreenWidth / kLayoutDesignWidth));
  titleControl->SetY(INT32(INT64(kTestPageTitleY) * gLayoutScale.ScreenHeight / kLayoutDesignHeight));
  titleControl->SetWidth(INT32(INT64(600) * gLayoutScale.ScreenWidth / kLayoutDesignWidth));
  titleControl->SetHeight(INT32(INT64(kTestPageTitleH) * gLayoutScale.ScreenHeight / kLayoutDesignHeight));
  titleControl->SetTextColour(kTestPageText);
  title->FontSize = INT32(INT64(kTestPageTitleSize) * gLayoutScale.ScreenHeight / kLayoutDesignHeight);
  title->FontFile = &gUiBoldFontFileGuid;
  // The buffer stays with this object in titleText_, and Destroy frees it only after the page has
  // been removed.
  title->SetText(titleText_);
  // Gives up the reference that came with new. From here title is a borrowed pointer, which is why
  // Destroy clears it without releasing it.
  title->Release();

  clock = static_cast<CClockWidget*>(CreateWidgetOfKind(kElementClock, content));
  if (clock == nullptr) return EFI_OUT_OF_RESOURCES;
  Apply(clock, {{kAttrX, kDialsClockX},
                {kAttrY, kDialsClockY},
                {kAttrWidth, kDialsClockW},
                {kAttrHeight, kDialsClockH},
                {kAttrBackgroundColour, kTestPageItemBackground},
                {kAttrTextColour, kTestPageText},
                {kAttrTextColourFocused, kTestPageFocusedText},
                {kAttrTextColourHover, kTestPageFocusedText},
                {kAttrIconIndexFirst, kClockButtonImage}});
  Bind(clock, kDialsClockId, Owner);
  // The board's interface face is wider than the design's: at the design's sizes "00:00" and
  // "01/01/2027" overflow their fixed label widths (82 and 70), so the page draws them smaller.
  if (clock->TimeLabel != nullptr) clock->TimeLabel->FontSize = kDialsClockTimeSize;
  if (clock->DateLabel != nullptr) clock->DateLabel->FontSize = kDialsClockDateSize;

  gauge = static_cast<CDialGaugeWidget*>(CreateWidgetOfKind(kElementDialGauge, content));
  if (gauge == nullptr) return EFI_OUT_OF_RESOURCES;
  // Each image is a pair of a file attribute and an index attribute that must use the same offset:
  // +0 for the face, +1 for the needle.
  Apply(gauge, {{kAttrX, kDialsGaugeX},
                {kAttrY, kDialsGaugeY},
                {kAttrWidth, kDialsGaugeSize},
                {kAttrHeight, kDialsGaugeSize},
                {kAttrGaugeStartAngle, UINT32(kDialsGaugeStart)},
                {kAttrGaugeEndAngle, UINT32(kDialsGaugeEnd)},
                {kAttrGaugeImageFileFirst, 0, &gUiResourcesFileGuid},
                {kAttrGaugeImageIndexFirst, kGaugeFaceImage},
                {kAttrGaugeImageFileFirst + 1, 0, &gUiResourcesFileGuid},
                {kAttrGaugeImageIndexFirst + 1, kGaugeNeedleImage}});
  // The value kind has to match what Sample binds, a buffer that holds a UINT16.
  gauge->SetAuxValue(kValueU16);
  Bind(gauge, kDialsIds + 2, Owner);

  graphSettings_ = {};
  graphSettings_.Maximum = kDialsGraphMaximum;
  graph = static_cast<CGraphWidget*>(CreateWidgetOfKind(kElementGraph, content));
  if (graph == nullptr) return EFI_OUT_OF_RESOURCES;
  // The settings travel as an address inside this object, so they are filled in before this call.
  Apply(graph, {{kAttrX, kDialsGraphX},
                {kAttrY, kDialsGraphY},
                {kAttrWidth, kDialsGraphW},
                {kAttrHeight, kDialsGraphH},
                {kAttrBackgroundColour, kDialsBackdrop},
                {kAttrGraphSettings, UINT64(reinterpret_cast<UINTN>(&graphSettings_))}});
  Bind(graph, kDialsIds + 3, Owner);
  graphText = MakeLabel(content, kDialsGraphX, kDialsGraphLabelY, kDialsGraphW);

  // Every build starts from the same curve, whatever was done to the points before. The record is
  // complete before the chart receives its address.
  record_ = {};
  record_.CurveMode = kFanModeManual;
  record_.Manual = kDialsCurve;
  chart = static_cast<CFanCurveChart*>(CreateWidgetOfKind(kElementFanCurve, content));
  if (chart == nullptr || graphText == nullptr) return EFI_OUT_OF_RESOURCES;
  Apply(chart, {{kAttrX, kDialsChartX},
                {kAttrY, kDialsChartY},
                {kAttrWidth, kDialsChartW},
                {kAttrHeight, kDialsChartH},
                {kAttrBackgroundColour, kDialsBackdrop},
                {kAttrFanRecord, UINT64(reinterpret_cast<UINTN>(&record_))},
                {kAttrFanPlotX, kDialsPlotOffset},
                {kAttrFanPlotY, kDialsPlotOffset}});
  for (UINT32 i = 0; i < kFanCurvePoints; ++i) {
    auto* point = new TestPageFanPoint(chart->GetChildParentView());
    point->Release();  // its control keeps it
    Apply(point, {{kAttrWidth, kDialsPointSize},
                  {kAttrHeight, kDialsPointSize},
                  {kAttrRowWidth, kDialsPointSize},
                  {kAttrBackgroundColour, kPointColour},
                  {kAttrBackgroundColourFocused, kPointFocused},
                  {kAttrBackgroundColourHover, kPointHover},
                  {kAttrBackgroundColourHoverFocused, kPointFocused}});
    // The curve's numbers are the point's top left corner. At X 149 with a size of 12 the centre
    // is at 155, which is where the plot offset of 6 draws curve X 149.
    point->GetControl()->SetX(kDialsCurve.X[i]);
    point->GetControl()->SetY(kDialsCurve.Y[i]);
    point->GetControl()->SetFocusable(1);
    point->dials = this;
    Bind(point, kDialsPointIds + 1 + i, Owner);
    points[i] = point;
  }
  SetFanChartMode(chart, kFanModeManual);
  Bind(chart, kDialsChartId, Owner);
  // In the focus lists after the settings, taking no focus while the view is hidden.
  EnableFocus(false);
  // Made last: until this pointer is set, ShowPoints returns at once.
  pointsText = MakeLabel(content, kDialsChartX, kDialsPointsLabelY, 824);
  if (pointsText == nullptr) return EFI_OUT_OF_RESOURCES;
  samples = 0;
  ticks_ = 0;
  // Fills the graph, the gauge and both labels now, so that they do not wait for the first tick
  // or, for the sample, the tenth.
  Sample();
  ShowPoints();
  // The owner is set before the registration, because OnTick does nothing without one.
  tick_.owner = this;
  registration_ = AddTimerCallback(GetTimerScheduler(), &tick_, 1);
  return EFI_SUCCESS;
}

// With five points the loop covers indexes 1, 2 and 3. Missing widgets are skipped, so this also
// works on a partly built page.
void TestPageDials::EnableFocus(bool Enabled) {
  CEventManager* manager = GetEventManager();
  if (clock != nullptr) AddFocusableControl(manager, clock->GetControl(), Enabled);
  // The inner points only: the anchors are never shown.
  for (UINT32 i = 1; i + 1 < kFanCurvePoints; ++i) {
    if (points[i] != nullptr) AddFocusableControl(manager, points[i]->GetControl(), Enabled);
  }
}

void TestPageDials::FocusNext(const TestPageFanPoint* From, bool Forward) {
  UINT32 at = 0;
  while (at < kFanCurvePoints && points[at] != From) ++at;
  // From point 3 forwards gives 4 and from point 1 backwards gives 0; both are anchors, so the
  // test below picks the clock instead. A From that is not in the array leaves at at 5, and both
  // directions then lead to the clock too.
  const UINT32 next = Forward ? at + 1 : at - 1;
  CWidgetBase* target = next >= 1 && next + 1 < kFanCurvePoints ? static_cast<CWidgetBase*>(points[next]) : clock;
  if (target != nullptr) SetKeyFocus(GetEventManager(), target->GetControl());
}

void TestPageDials::Show(bool Shown) {
  shown_ = Shown;
  if (page == nullptr) return;
  // Visible first, then focusable, and only then given the focus, so that the clock can accept it.
  page->GetControl()->SetVisible(Shown ? 1 : 0);
  EnableFocus(Shown);
  if (Shown) SetKeyFocus(GetEventManager(), clock->GetControl());
}

// The ticks would find the move as well; handling the release here only updates the label sooner.
void TestPageDials::OnElementEvent(UINTN Id, UINT32 Kind) {
  // A release over the chart: the points may have moved.
  if (Id == kDialsChartId && Kind == kEventActivate) ShowPoints();
}

void TestPageDials::Tick() {
  ShowPoints();
  // The counter is raised before the test, so samples fall on ticks 10, 20 and so on after the one
  // that Build took.
  if (++ticks_ % 10 == 0) Sample();
}

void TestPageDials::Sample() {
  const INT32 raw =
      sensors_ != nullptr && sensors_->Temperature != nullptr ? sensors_->Temperature(kSensorCpuTemperature) : 0;
  // Clamped and not just cast, as a cast would wrap: -5 becomes 0 and 70000 becomes 65535.
  const UINT16 value = UINT16(raw < 0 ? 0 : raw > 0xFFFF ? 0xFFFF : raw);
  if (UINT16* buffer = graph != nullptr ? graph->GetSamples() : nullptr) {
    // The newest at the right, the older ones shifted left.
    const UINT64 count = graph->GetSampleCount();
    // Written as i + 1 < count because count - 1 would wrap for an empty buffer. With samples 1,
    // 2, 3, 4 and a new 9 the buffer becomes 2, 3, 4, 9.
    for (UINT64 i = 0; i + 1 < count; ++i) buffer[i] = buffer[i + 1];
    if (count != 0) buffer[count - 1] = value;
    // The samples were changed behind the widget's back, so the redraw has to be asked for.
    graph->GetControl()->Redraw();
  }
  ++samples;
  lastSample = value;
  if (gauge != nullptr) {
    // A new buffer for each sample: it is handed to the gauge, and this method neither keeps nor
    // frees it.
    auto* bound = static_cast<UINT16*>(AllocateZeroedBuffer(sizeof(UINT64)));
    if (bound != nullptr) *bound = value;
    gauge->BindEngineData(bound);
  }
  if (graphText != nullptr) {
    graphText->BindEngineData(
        PoolText("Graph samples: " + std::to_string(samples) + ", last " + std::to_string(value)));
  }
  hosted::LogEvent("test.graph").Num("samples", int64_t(samples)).Num("last", value);
}

std::string TestPageDials::PointsText() const {
  std::string text = "Fan points:";
  for (const TestPageFanPoint* point : points) {
    if (point == nullptr) continue;
    // GetControl is called through a const_cast because this method is const; the point is only
    // read.
    CControl* c = const_cast<TestPageFanPoint*>(point)->GetControl();
    // Half the size is added to the top left corner: a 12-pixel point at screen X 249 is given as
    // 255.
    text += " " + std::to_string(c->GetAbsoluteX() + c->GetWidth() / 2) + "," +
            std::to_string(c->GetAbsoluteY() + c->GetHeight() / 2);
  }
  return text;
}

void TestPageDials::ShowPoints() {
  if (pointsText == nullptr) return;
  const std::string text = PointsText();
  // This runs on every tick, so an unchanged text ends here without a new buffer or another log
  // entry.
  if (text == shownPoints_) return;
  shownPoints_ = text;
  pointsText->BindEngineData(PoolText(text));
  hosted::LogEvent("test.points").Str("points", text);
}

void TestPageDials::Destroy() {
  // The timer goes first, so that no tick can reach the widgets while they are being removed.
  if (registration_ != kNoTimerCallback) RemoveTimerCallback(GetTimerScheduler(), registration_);
  registration_ = kNoTimerCallback;
  tick_.owner = nullptr;
  // The members below are borrowed pointers into this tree, so they are cleared and not deleted.
  if (page != nullptr && page->GetControl() != nullptr && page->GetControl()->GetParent() != nullptr)
    page->GetControl()->GetParent()->RemoveChild(page->GetControl());
  page = nullptr;
  title = nullptr;
  clock = nullptr;
  gauge = nullptr;
  graph = nullptr;
  graphText = nullptr;
  chart = nullptr;
  for (TestPageFanPoint*& point : points) point = nullptr;
  pointsText = nullptr;
  sensors_ = nullptr;
  // Without this, a rebuilt page whose points stand at the same places would compare equal in
  // ShowPoints, and its new label would stay empty.
  shownPoints_.clear();
  shown_ = false;
  FreePoolAndClear(&titleText_);
}

}  // namespace sim
