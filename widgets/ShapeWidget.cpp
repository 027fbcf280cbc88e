/*
 * Draws a separator line by giving a painter sink its own control inside the widget's inner
 * control. The size and position handlers keep that control as wide as the inner area and at a
 * fixed thickness, and the colour travels as the control's text colour. GetPainterControl gives
 * null when construction stopped early, so the handlers test it before use.
 */
#include "widgets/ShapeWidget.h"

#include "gui/tree/Control.h"
#include "gui/widget/LayoutAttributeIds.h"
#include "widgets/WidgetAttributes.h"

CShapeWidget::CShapeWidget(CControl* Parent) : CWidgetBase(Parent) {
  if (InnerControl == nullptr) return;
  Painter = new CShapePainter();
  if (Painter == nullptr) return;
  Painter->Style = kShapeBand;  // a straight line of the control's thickness
  Painter->Orientation = 0;
  CControl* control = new CControl(InnerControl);
  if (control == nullptr) return;
  Painter->AddRef();  // the widget's; the control takes the first
  control->SetSink(Painter);
  control->SetHasContent(1);
  control->SetTextColour(kShapeDefaultColour);
  control->SetHeight(kShapeLineThickness);
}

CShapeWidget::~CShapeWidget() {
  if (Painter != nullptr) Painter->Release();
  Painter = nullptr;
}

void CShapeWidget::ApplyAttributes(const LayoutAttribute* List) {
  CWidgetBase::ApplyAttributes(List);
  UINT64 colour = 0;
  // A colour of 0 counts as not given and falls back to the default.
  if (!ReadAttributeNumber(List, kAttrTextColour, &colour) || colour == 0) colour = kShapeDefaultColour;
  if (CControl* painter = GetPainterControl()) {
    painter->SetTextColour(UINT32(colour));
    painter->Redraw();
  }
}

void CShapeWidget::OnWidthChanged() {
  CWidgetBase::OnWidthChanged();
  CControl* painter = GetPainterControl();
  if (painter != nullptr && InnerControl != nullptr) painter->SetWidth(InnerControl->Width);
}

void CShapeWidget::OnHeightChanged() {
  CWidgetBase::OnHeightChanged();
  // The widget's height does not stretch the line.
  if (CControl* painter = GetPainterControl()) painter->SetHeight(kShapeLineThickness);
}

void CShapeWidget::OnXChanged() {
  if (CControl* painter = GetPainterControl()) painter->SetX(0);
}

void CShapeWidget::OnYChanged() {
  CControl* painter = GetPainterControl();
  // An inner height of 40 puts the line's top at 20, so it covers rows 20 and 21.
  if (painter != nullptr && InnerControl != nullptr) painter->SetY(InnerControl->Height / 2);
}

void CShapeWidget::SetState(INT32 NewState) {
  CWidgetBase::SetState(NewState);
  if (Control != nullptr) Control->SetVisible(NewState != kWidgetHidden);
}
