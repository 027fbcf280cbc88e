#include "widgets/StackLayout.h"

#include "gui/tree/Control.h"

void CStackLayout::Layout(CControl* Control) {
  // A child's move makes its parent lay out again: the running walk places every child anyway.
  if (Control == nullptr || Placing) return;
  Placing = 1;
  INT64 position = StartOffset;
  for (CControl* child = Control->FirstChild; child != nullptr; child = child->NextSibling) {
    if (!child->Visible || child->NoParentRelayout) continue;
    const INT32 at = position > 0x7FFFFFFF ? 0x7FFFFFFF : position < -0x7FFFFFFF ? -0x7FFFFFFF : INT32(position);
    if (Vertical) {
      child->SetY(at);
      position += child->Height;
    } else {
      child->SetX(at);
      position += child->Width;
    }
    position += Spacing;
  }
  Placing = 0;
}
