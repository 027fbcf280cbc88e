/*
 * Places the visible items one after another and records the extent they need, which the owner
 * uses to size the content. While an item is dragged, its movement along the line is bounded and
 * may exchange it with a neighbour, and movement across the line is undone. Both drag handlers
 * share MoveAlong, which works on either axis.
 */
#include "widgets/GridLayout.h"

#include "gui/tree/Control.h"

CGridLayout::CGridLayout() { ResetsTag = 0; }

void CGridLayout::Layout(CControl* Line) {
  if (Line == nullptr) return;
  // Summed in 64 bits, so that many large items cannot overflow the sum before the extent is
  // limited below.
  INT64 position = Margin;
  for (CControl* c = Line->FirstChild; c != nullptr; c = c->NextSibling) {
    if (!c->Visible) continue;
    if (Vertical) {
      c->SetY(INT32(position));
      position += c->Height;
    } else {
      c->SetX(INT32(position));
      position += c->Width;
    }
    position += Spacing;
  }
  // From the first child's start to the last child's end; an end child that is hidden counts 0.
  CControl* first = Line->FirstChild;
  CControl* last = Line->LastChild;
  INT64 start = 0, end = 0;
  if (first != nullptr && first->Visible) start = Vertical ? first->Y : first->X;
  if (last != nullptr && last->Visible) end = Vertical ? INT64(last->Y) + last->Height : INT64(last->X) + last->Width;
  // With margin 10, spacing 5 and two items of 50, they start at 10 and 65 and end at 115: 115 -
  // 10 + 20 gives 125.
  INT64 extent = end == start ? 0 : end - start + 2 * INT64(Margin);
  if (extent < 0) extent = 0;
  if (extent > 0x7FFFFFFF) extent = 0x7FFFFFFF;
  if (Vertical)
    HeightExtent = INT32(extent);
  else
    WidthExtent = INT32(extent);
}

void CGridLayout::OnChildAdded(CControl* Line, CControl* Child) {
  CDragLayout::OnChildAdded(Line, Child);
  if (Child == nullptr) return;
  HomeX = Child->X;
  HomeY = Child->Y;
}

void CGridLayout::MoveAlong(BOOLEAN AlongY) {
  CControl* c = Current;
  // The bounds in the content's own coordinates, wherever the content is scrolled to.
  const INT32 extent = AlongY ? Container->Height : Container->Width;
  const INT32 at = AlongY ? c->Y : c->X;
  const INT32 size = AlongY ? c->Height : c->Width;
  const INT32 home = AlongY ? HomeY : HomeX;
  auto put = [&](INT32 value) { AlongY ? c->SetY(value) : c->SetX(value); };
  if (at < Margin) {
    put(Margin);
    return;
  }
  if (at + size > extent - Margin) {
    put(extent - Margin - size);
    return;
  }
  // An item of size 40 with its home at 100 exchanges backward from 80 down and forward from 120
  // up; between these nothing happens.
  if (at <= home - size / 2) {
    Exchange(AlongY, FALSE, at, FALSE);
  } else if (at >= home + size / 2) {
    Exchange(AlongY, TRUE, at + size, FALSE);
  }
}

void CGridLayout::OnDragX() {
  if (Container == nullptr || !IsBeingDragged(Current)) return;
  if (!Vertical) {
    MoveAlong(FALSE);
  } else if (Current->X != HomeX) {
    // Put back only when it has moved, so an item already at home is not set again.
    Current->SetX(HomeX);
  }
}

void CGridLayout::OnDragY() {
  if (Container == nullptr || !IsBeingDragged(Current)) return;
  if (Vertical) {
    MoveAlong(TRUE);
  } else if (Current->Y != HomeY) {
    Current->SetY(HomeY);
  }
}
