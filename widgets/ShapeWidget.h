// The shape (element kind 1018): a horizontal separator line two pixels thick across the inner
// area, in the widget's text colour (white without one). A painter sink with a control of its own
// inside the inner control draws it; the widget keeps that control sized and placed. The line is
// centred again only when the widget's y is set.
#pragma once

#include "gui/tree/ShapePainter.h"
#include "gui/widget/WidgetBase.h"

constexpr INT32 kShapeLineThickness = 2;
constexpr UINT32 kShapeDefaultColour = 0xFFFFFFFF;

class CShapeWidget : public CWidgetBase {
 public:
  explicit CShapeWidget(CControl* Parent);
  ~CShapeWidget() override;

  void OnXChanged() override;
  void OnYChanged() override;
  void OnWidthChanged() override;
  void OnHeightChanged() override;
  void ApplyAttributes(const LayoutAttribute* List) override;
  void SetState(INT32 NewState) override;

  CControl* GetPainterControl() const { return Painter != nullptr ? Painter->GetControl() : nullptr; }

  CShapePainter* Painter = nullptr;  // one reference held here, one by its control
};
