// The grid layout: the items one after another along one axis, every item draggable along that
// axis only; a dragged item stays inside the content and exchanges places with the item whose
// middle its edge passes. The extent along the axis is what the content's size follows.
#pragma once

#include "widgets/DragLayout.h"

class CGridLayout : public CDragLayout {
 public:
  CGridLayout();

  void Layout(CControl* Container) override;
  void OnChildAdded(CControl* Container, CControl* Child) override;
  void SetVertical(BOOLEAN Value) { Vertical = Value; }
  void SetMargin(INT32 Value) { Margin = Value; }
  void SetSpacing(INT32 Value) { Spacing = Value; }

  // Across the axis the item keeps its home; along it, as the drag-reorder layout does on x.
  void OnDragX() override;
  void OnDragY() override;

  // From the first item's start to the last item's end and twice the margin; 0 when they meet,
  // -1 before the first layout (the other axis's stays -1).
  INT32 GetHeightExtent() const { return HeightExtent; }
  INT32 GetWidthExtent() const { return WidthExtent; }

  BOOLEAN Vertical = 0;
  INT32 Margin = 0;  // the first item's place and the drag's bound at each end
  INT32 Spacing = 0;
  INT32 HeightExtent = -1;
  INT32 WidthExtent = -1;

 private:
  void MoveAlong(BOOLEAN AlongY);
};
