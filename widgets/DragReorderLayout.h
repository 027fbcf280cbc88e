// The drag-reorder layout: the children in a wrapping flow (each line from the left margin, the
// lines one below the other), every child draggable; a dragged child stays inside the container
// and exchanges places with a sibling of its line when its edge passes the sibling's middle.
#pragma once

#include "widgets/DragLayout.h"

class CDragReorderLayout : public CDragLayout {
 public:
  CDragReorderLayout() = default;

  void Layout(CControl* Container) override;
  void SetLeftMargin(INT32 Value) override { LeftMargin = Value; }
  void SetTopMargin(INT32 Value) override { TopMargin = Value; }
  void SetHorizontalSpacing(INT32 Value) override { HorizontalSpacing = Value; }
  void SetVerticalSpacing(INT32 Value) override { VerticalSpacing = Value; }

  // Inside between the margins; across half a sibling of its line, the two exchange places.
  void OnDragX() override;
  // Inside between the top margin and as far from the bottom; no exchange along y.
  void OnDragY() override;

  INT32 LeftMargin = 0;  // also the drag's bound left and right
  INT32 TopMargin = 0;   // also the drag's bound at the top and the bottom
  INT32 HorizontalSpacing = 0;
  INT32 VerticalSpacing = 0;
};
