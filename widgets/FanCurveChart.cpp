/*
 * Draws a fan curve as an eight-vertex line and lets the user drag its points in the manual mode.
 * The points are child controls of the content and their positions are the live curve, while the
 * record holds the saved one. When a point moves, the model's rules correct it and call back here
 * to redraw and to move the tooltip; the release then marks the chart changed and raises the
 * activate event. Points have to be added before the mode is set, because setting it decides which
 * of them are visible.
 */
#include "widgets/FanCurveChart.h"

#include <cstring>

#include "gfx/Canvas.h"
#include "gfx/Paint.h"
#include "gui/runtime/RuntimeSeams.h"
#include "gui/tree/Compositor.h"
#include "gui/tree/Control.h"
#include "gui/widget/LayoutAttributeIds.h"
#include "gui/widget/TextBox.h"
#include "widgets/ElementEvent.h"
#include "widgets/FanChartModel.h"
#include "widgets/TypedValue.h"
#include "widgets/WidgetAttributes.h"

namespace {

// Appends Text at *At within Capacity units (the terminator kept).
void Append(CHAR16* Buffer, UINTN Capacity, UINTN* At, const CHAR16* Text) {
  // One unit stays free for the terminator, so text that is too long is cut: with a capacity of 4,
  // "abcde" leaves "abc" and *At at 3. *At must be below Capacity on entry, because the terminator
  // is written even when nothing is appended.
  for (; *Text != 0 && *At + 1 < Capacity; ++Text) Buffer[(*At)++] = *Text;
  Buffer[*At] = 0;
}

void AppendNumber(CHAR16* Buffer, UINTN Capacity, UINTN* At, INT32 Value) {
  CHAR16 digits[kDecimalTextChars];
  IntToDecimalText(Value, digits);
  Append(Buffer, Capacity, At, digits);
}

}  // namespace

CFanCurveChart::CFanCurveChart(CControl* Parent) : CWidgetBase(Parent) {
  if (Control != nullptr) Control->SetHasContent(1);
  // Each early return leaves Content or Model null, and the other methods test for that before
  // they use them.
  if (InnerControl == nullptr) return;
  Content = new CControl(InnerControl);
  if (Content == nullptr) return;
  Model = new CFanChartModel();
  if (Model == nullptr) return;
  Model->Chart = this;
  Model->Content = Content;
  Content->SetLayout(Model);
  Model->Release();  // the content holds its own
}

void CFanCurveChart::SetControl(CControl* NewControl) {
  // Both pointers are borrowed from the control tree that is going away, so they are cleared
  // before the base class runs.
  if (NewControl == nullptr) {
    Content = nullptr;
    Model = nullptr;
  }
  CWidgetBase::SetControl(NewControl);
}

// ---- size and messages ----------------------------------------------------------------------------

void CFanCurveChart::OnWidthChanged() {
  CWidgetBase::OnWidthChanged();
  if (Content != nullptr && InnerControl != nullptr) Content->SetWidth(InnerControl->Width);
}

void CFanCurveChart::OnHeightChanged() {
  CWidgetBase::OnHeightChanged();
  if (Content != nullptr && InnerControl != nullptr) Content->SetHeight(InnerControl->Height);
}

void CFanCurveChart::OnMessage(UINTN Message) {
  if (Control != nullptr) Control->PostToAncestorSink(Message);
}

// ---- attributes -----------------------------------------------------------------------------------

void CFanCurveChart::ApplyAttributes(const LayoutAttribute* List) {
  CWidgetBase::ApplyAttributes(List);
  for (const LayoutAttribute* a = List; a != nullptr; a = a->Next) {
    // This value is an address, not a number, so it is handled before the numeric read. The record
    // is copied, and a null or short value keeps the previous one.
    if (a->Id == kAttrFanRecord) {
      const VOID* pointer = nullptr;
      if (a->Length >= sizeof pointer) memcpy(&pointer, a->Value, sizeof pointer);
      if (pointer == nullptr) continue;
      memcpy(&Record, pointer, sizeof Record);
      // These are working copies: the owner can change the setting and the start flag while the
      // record keeps the saved values until SaveFanChartPoints.
      FanNumber = Record.FanNumber;
      Setting = Record.Setting;
      StartAtBottom = Record.StartAtBottom != 0;
      continue;
    }
    UINT64 number = 0;
    if (!ReadAttributeValue(a, &number)) continue;
    // Only the low 32 bits count and they are taken as signed, so 0xFFFFFFFF becomes -1.
    const INT32 value = INT32(UINT32(number));
    switch (a->Id) {
      case kAttrFanStoredFirst: StoredValues[0] = value; break;
      case kAttrFanStoredSecond: StoredValues[1] = value; break;
      case kAttrFanPlotX: PlotX = value; break;
      case kAttrFanPlotY: PlotY = value; break;
      default: break;
    }
  }
  if (Model != nullptr) {
    Model->SetLeftMargin(ScaleToScreenX(ExtraWords[342 - kAttrLayoutWordFirst]));
    Model->SetTopMargin(ScaleToScreenY(ExtraWords[343 - kAttrLayoutWordFirst]));
    Model->SetHorizontalSpacing(ScaleToScreenX(ExtraWords[344 - kAttrLayoutWordFirst]));
    Model->SetVerticalSpacing(ScaleToScreenY(ExtraWords[345 - kAttrLayoutWordFirst]));
    Model->Layout(Content);
  }
}

// ---- the pointer and the tooltip ------------------------------------------------------------------

void CFanCurveChart::OnPointMoved(CControl* Point) {
  if (Control != nullptr) Control->Redraw();
  ShowTooltip(Point);
}

void CFanCurveChart::ShowTooltip(CControl* Point) {
  CWidgetRoot* widget = Point != nullptr && Point->Sink != nullptr ? Point->Sink->AsWidgetRoot() : nullptr;
  if (widget == nullptr) return;
  // Only while the point is being dragged.
  CPointerCapture gesture;
  // The rules also run for moves made by code, such as a restore, and those must not bring up a
  // tooltip.
  if (!widget->CopyGestureState(&gesture)->Capturing) return;
  CCompositor* compositor = GetCompositor();
  CControl* cursor = GetCompositorCursorControl();
  CControl* root = GetCompositorRootControl();
  CControl* box = compositor != nullptr ? compositor->Tooltip : nullptr;
  if (cursor == nullptr || root == nullptr || box == nullptr) return;
  const INT32 x = cursor->AbsoluteX, y = cursor->AbsoluteY;
  // Too close to the right or bottom edge the box is left as it was, neither moved nor hidden. On
  // a root 1024 wide, the last pointer x that still places it is 908, since 909 + 115 reaches
  // 1024.
  if (x + kFanTooltipRoomX >= root->Width || y + kFanTooltipRoomY >= root->Height) return;
  box->SetX(x);
  box->SetY(y + kFanTooltipBelow);
  box->SetWidth(kFanTooltipWidth);
  box->SetHeight(kFanTooltipHeight);
  box->SetVisible(1);
  box->BringToFront();
  CHAR16 text[64];
  UINTN at = 0;
  Append(text, 64, &at, u"Temperature: ");
  // The point's position is relative to the content, which is what the conversions expect: x 248
  // gives 248 * 100 / 495 + 0.5 = 50.6, shown as 50, and y 123 of 246 gives a duty of 50.
  AppendNumber(text, 64, &at, FanTemperatureOfX(Point->X));
  Append(text, 64, &at, u"\u00B0C\nFan Power Duty: ");
  AppendNumber(text, 64, &at, FanDutyOfY(Point->Y));
  Append(text, 64, &at, u"%");
  // The session's tooltip box is the compositor's tooltip control's sink.
  SetTextBoxText(static_cast<CTextBox*>(box->Sink), text);
}

void CFanCurveChart::HideTooltip() {
  CCompositor* compositor = GetCompositor();
  CControl* box = compositor != nullptr ? compositor->Tooltip : nullptr;
  if (box == nullptr) return;
  box->SetX(0);
  box->SetY(0);
  box->SetWidth(0);
  box->SetHeight(0);
  box->SetVisible(0);
  box->SendToBack();
  box->Redraw();
}

void CFanCurveChart::OnLeftUp(INT32 X, INT32 Y, UINT32 Flags, CControl* Hit) {
  (void)X, (void)Y, (void)Flags, (void)Hit;
  if (Control != nullptr) Control->Redraw();
  HideTooltip();
  // Set before the event is raised, because the callback runs inside that call and may read the
  // flag.
  Changed = 1;
  if (HasElementRecord(this)) RaiseElementEvent(this, kEventActivate, nullptr);
}

// ---- drawing --------------------------------------------------------------------------------------

void CFanCurveChart::Draw(CControlBitmap* Bitmap) {
  CWidgetBase::Draw(Bitmap);
  if (Bitmap == nullptr || Control == nullptr || Model == nullptr || Model->GetPointCount() == 0) return;
  gfx::Canvas& canvas = Bitmap->Canvas;
  gfx::Paint paint;
  paint.setStrokeWidth(2.0f);
  const float ox = float(PlotX), oy = float(PlotY);
  const float h = InnerControl != nullptr ? float(InnerControl->Height) : float(Control->Height);
  const float w = float(Control->Width);
  gfx::Point v[kFanCurveVertices];
  if (Mode == INT32(kFanModeManual)) {
    // The saved curve, then the live one; point 0 is not drawn.
    auto draw = [&](const INT32* xs, const INT32* ys, UINT32 colour) {
      // Vertex 0 is the foot of the line, PlotY above the inner control's bottom edge.
      v[0] = {ox, h - oy};
      // With the start flag the line runs along the bottom to below point 1 and rises straight up
      // to it. Without it, the line starts on the left edge at point 1's height and runs level to
      // it.
      v[1] = StartAtBottom ? gfx::Point{ox + float(xs[1]), h - oy} : gfx::Point{ox, oy + float(ys[1])};
      v[2] = {ox + float(xs[1]), oy + float(ys[1])};
      // Point 1 fills vertices 2 and 3 alike. The repeat takes the place of the undrawn point 0
      // and keeps the count at eight, with points 2 to 4 in vertices 4 to 6.
      for (UINT32 i = 1; i < kFanCurvePoints; ++i) v[2 + i] = {ox + float(xs[i]), oy + float(ys[i])};
      // The last point's duty is carried level to the right edge, less the same margin as on the
      // left.
      v[7] = {w - ox, oy + float(ys[4])};
      paint.setColor(colour);
      canvas.drawPoints(gfx::Canvas::PolygonMode, kFanCurveVertices, v, paint);
    };
    draw(Record.Manual.X, Record.Manual.Y, kFanSavedCurveColour);
    // With fewer points GetFanChartPoints would leave part of the array unset, so only the saved
    // curve is drawn.
    if (Model->GetPointCount() >= kFanCurvePoints) {
      INT32 live[10];
      GetFanChartPoints(this, live);
      draw(live, live + 5, kFanLiveCurveColour);
    }
    return;
  }
  // A preset; a mode outside 0-4 has no curve.
  const FanCurve* curve = Mode >= 0 ? FanCurveOfMode(&Record, UINT32(Mode)) : nullptr;
  if (curve == nullptr) return;
  v[0] = {ox, h - oy};
  // Unlike the manual curve, a preset uses its own point 0, both for the height at the left edge
  // and as vertex 2.
  v[1] = {ox, oy + float(curve->Y[0])};
  for (UINT32 i = 0; i < kFanCurvePoints; ++i) v[2 + i] = {ox + float(curve->X[i]), oy + float(curve->Y[i])};
  v[7] = {w - ox, oy + float(curve->Y[4])};
  paint.setColor(kFanPresetCurveColour);
  canvas.drawPoints(gfx::Canvas::PolygonMode, kFanCurveVertices, v, paint);
}

// ---- the page's operations ------------------------------------------------------------------------

VOID SetFanChartMode(CFanCurveChart* Chart, INT32 Mode) {
  if (Chart == nullptr) return;
  Chart->Mode = Mode;
  CFanChartModel* model = Chart->GetModel();
  // Without points only the mode is stored and the model's Editable flag stays as it was. Points
  // added later arrive hidden, so the mode must be set again after them.
  if (model == nullptr || model->GetPointCount() == 0) return;
  const UINT16 count = model->GetPointCount();
  for (UINT16 i = 0; i < count; ++i) model->GetPoint(i)->SetVisible(0);
  if (Mode == INT32(kFanModeManual)) {
    // With five points this shows 1, 2 and 3. The first and last stay hidden, and the y rule
    // treats a hidden end point as a duty limit.
    for (UINT16 i = 1; i + 1 < count; ++i) model->GetPoint(i)->SetVisible(1);
  }
  model->Editable = Mode == INT32(kFanModeManual);
}

VOID GetFanChartPoints(CFanCurveChart* Chart, INT32 Out[10]) {
  CFanChartModel* model = Chart != nullptr ? Chart->GetModel() : nullptr;
  if (model == nullptr || Out == nullptr) return;
  // Entries for absent points are not written, so a caller with fewer than five points must fill
  // the array beforehand.
  for (UINT16 i = 0; i < model->GetPointCount() && i < kFanCurvePoints; ++i) {
    Out[i] = model->GetPoint(i)->X;
    Out[kFanCurvePoints + i] = model->GetPoint(i)->Y;
  }
}

VOID SaveFanChartPoints(CFanCurveChart* Chart) {
  CFanChartModel* model = Chart != nullptr ? Chart->GetModel() : nullptr;
  if (model == nullptr) return;
  // The positions are stored in any mode, but only the manual mode clears the changed flag below.
  for (UINT16 i = 0; i < model->GetPointCount() && i < kFanCurvePoints; ++i) {
    Chart->Record.Manual.X[i] = model->GetPoint(i)->X;
    Chart->Record.Manual.Y[i] = model->GetPoint(i)->Y;
  }
  Chart->Record.StartAtBottom = Chart->StartAtBottom;
  Chart->Record.Setting = Chart->Setting;
  if (Chart->Mode == INT32(kFanModeManual)) Chart->Changed = 0;
}

VOID RestoreFanChartPoints(CFanCurveChart* Chart) {
  CFanChartModel* model = Chart != nullptr ? Chart->GetModel() : nullptr;
  if (model == nullptr || Chart->Mode != INT32(kFanModeManual)) return;
  for (UINT16 i = 0; i < model->GetPointCount() && i < kFanCurvePoints; ++i) {
    model->GetPoint(i)->SetX(Chart->Record.Manual.X[i]);
    model->GetPoint(i)->SetY(Chart->Record.Manual.Y[i]);
  }
  // The positions just came from the record, so what this adds is the start flag and the setting:
  // they are not rolled back, the chart's current values go into the record.
  SaveFanChartPoints(Chart);
  Chart->Changed = 0;
}
