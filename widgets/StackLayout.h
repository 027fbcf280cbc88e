// The stack layout: places a control's children one after another along one axis, from a start
// offset with a gap after each; an invisible or pinned child takes no room and is not moved. The
// layout of the vertical and horizontal lists, the stack container and the option list. The
// order of the children (the rows of a stored order) is the child layout's.
#pragma once

#include "widgets/ChildLayout.h"

class CStackLayout : public CChildLayout {
 public:
  explicit CStackLayout(BOOLEAN Vertical) : Vertical(Vertical) {}

  void Layout(CControl* Control) override;
  // They store the value and do not lay out.
  void SetVertical(BOOLEAN Value) { Vertical = Value; }
  void SetStartOffset(INT32 Value) { StartOffset = Value; }
  void SetSpacing(INT32 Value) { Spacing = Value; }

  BOOLEAN Vertical = 1;  // top to bottom (y), else left to right (x)
  INT32 StartOffset = 0;
  INT32 Spacing = 0;

 private:
  BOOLEAN Placing = 0;  // a child moved by the running Layout asks for no second one
};
