// The tree layout: the rows of a tree node's content (its title, then its child rows) one below
// the other, indented 20 pixels past the x offset so that the expand icon has its column, with the
// height they need as the node's extent. The order of the rows is the child layout's; the row
// count is the rows added less the rows removed.
#pragma once

#include "widgets/ChildLayout.h"

// Rows lie this far right of the x offset; the expand icon and every nesting level take as much.
constexpr INT32 kTreeIndent = 20;

class CTreeLayout : public CChildLayout {
 public:
  CTreeLayout() = default;

  void Layout(CControl* Content) override;
  void OnChildAdded(CControl* Content, CControl* Child) override;
  void OnChildRemoved(CControl* Content, CControl* Child) override;
  // The four setters: x offset, start y, a third value (kept, not used), spacing.
  void SetLeftMargin(INT32 Value) override { XOffset = Value; }
  void SetTopMargin(INT32 Value) override { StartY = Value; }
  void SetHorizontalSpacing(INT32 Value) override { ThirdValue = Value; }
  void SetVerticalSpacing(INT32 Value) override { Spacing = Value; }

  // Height the visible rows need: from the highest top to the lowest bottom, and twice the start
  // y when that is not 0; -1 before the first Layout.
  INT32 GetExtent() const { return Extent; }
  INT32 GetRowCount() const { return RowCount; }

  INT32 XOffset = 0;
  INT32 StartY = 0;
  INT32 ThirdValue = 0;
  INT32 Spacing = 0;
  INT32 Extent = -1;
  INT32 RowCount = 0;
  INT32 FocusedRowIndex = 0;  // in the order: the row that last told the node it took the focus

 private:
  BOOLEAN Placing = 0;  // a row moved by the running Layout asks for no second one
};
