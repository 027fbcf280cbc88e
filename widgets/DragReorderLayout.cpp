/*
 * Places the visible children in wrapping lines and, during a drag, holds the moving child within
 * the margins and starts exchanges with its line neighbours.
 */
#include "widgets/DragReorderLayout.h"

#include "gui/tree/Control.h"

void CDragReorderLayout::Layout(CControl* Flow) {
  if (Flow == nullptr) return;
  // The sums are kept in 64 bits so that large widths cannot overflow before the wrap test.
  INT64 x = LeftMargin, y = TopMargin, lineHeight = 0;
  for (CControl* c = Flow->FirstChild; c != nullptr; c = c->NextSibling) {
    if (!c->Visible) continue;
    // The trailing gap counts too. With width 100, margin 10, gap 5 and children 40 wide, two
    // start at 10 and 55; the third would need 145 and wraps.
    if (INT64(Flow->Width) < x + c->Width + HorizontalSpacing) {
      x = LeftMargin;
      y += lineHeight + VerticalSpacing;
      lineHeight = 0;
    }
    c->SetX(INT32(x));
    c->SetY(INT32(y));
    if (c->Height > lineHeight) lineHeight = c->Height;
    x += INT64(c->Width) + HorizontalSpacing;
  }
}

void CDragReorderLayout::OnDragX() {
  CControl* c = Current;
  if (Container == nullptr || !IsBeingDragged(c)) return;
  const INT32 left = Container->X + LeftMargin;
  const INT32 right = Container->X + Container->Width - LeftMargin;
  if (c->X < left) {
    c->SetX(left);
    return;
  }
  if (c->X + c->Width > right) {
    c->SetX(right - c->Width);
    return;
  }
  // An exchange is tried only after half the child's width from home: with HomeX 100 and width 40,
  // from 80 down or 120 up. The leading edge is passed on, left or right.
  if (c->X <= HomeX - c->Width / 2) {
    Exchange(FALSE, FALSE, c->X, TRUE);
  } else if (c->X >= HomeX + c->Width / 2) {
    Exchange(FALSE, TRUE, c->X + c->Width, TRUE);
  }
}

void CDragReorderLayout::OnDragY() {
  CControl* c = Current;
  if (Container == nullptr || !IsBeingDragged(c)) return;
  const INT32 top = Container->Y + TopMargin;
  const INT32 bottom = Container->Y + Container->Height - TopMargin;
  if (c->Y < top) {
    c->SetY(top);
  } else if (c->Y + c->Height > bottom) {
    c->SetY(bottom - c->Height);
  }
}
