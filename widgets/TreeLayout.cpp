/*
 * Stacks the visible children from StartY downward, then measures them in a second pass to get the
 * extent that the owning node reads as its height. Setters just store, so Layout must run before
 * GetExtent is current.
 */
#include "widgets/TreeLayout.h"

#include "gui/tree/Control.h"

void CTreeLayout::Layout(CControl* Content) {
  if (Content == nullptr || Placing) return;
  Placing = 1;
  INT64 position = StartY;
  for (CControl* c = Content->FirstChild; c != nullptr; c = c->NextSibling) {
    if (!c->Visible) continue;
    c->SetX(XOffset + kTreeIndent);
    c->SetY(position > 0x7FFFFFFF ? 0x7FFFFFFF : position < -0x7FFFFFFF ? -0x7FFFFFFF : INT32(position));
    position += INT64(c->Height) + Spacing;
  }
  Placing = 0;
  // The lowest top starts at the first row's (0 when it is hidden), the greatest bottom at 0.
  CControl* first = Content->FirstChild;
  INT64 top = first != nullptr && first->Visible ? first->Y : 0;
  INT64 bottom = 0;
  for (CControl* c = Content->FirstChild; c != nullptr; c = c->NextSibling) {
    if (!c->Visible) continue;
    if (c->Y < top) top = c->Y;
    if (INT64(c->Y) + c->Height > bottom) bottom = INT64(c->Y) + c->Height;
  }
  INT64 extent = bottom - top;
  // With StartY 4, spacing 2 and two rows of 23, the tops are 4 and 29 and the bottom is 52: 48,
  // plus 8 for both margins, gives 56.
  if (extent != 0) extent += 2 * INT64(StartY);
  Extent = extent > 0x7FFFFFFF ? 0x7FFFFFFF : extent < 0 ? 0 : INT32(extent);
}

void CTreeLayout::OnChildAdded(CControl* Content, CControl* Child) {
  CChildLayout::OnChildAdded(Content, Child);
  ++RowCount;
}

void CTreeLayout::OnChildRemoved(CControl* Content, CControl* Child) {
  CChildLayout::OnChildRemoved(Content, Child);
  if (RowCount > 0) --RowCount;
  // An index past the shortened order falls back to 0.
  if (FocusedRowIndex >= INT32(OrderCount)) FocusedRowIndex = 0;
}
