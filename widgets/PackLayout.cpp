/*
 * Each movable child starts from the same corner and is pushed past one placed rectangle after
 * another until it overlaps none. Layout records the pinned children as obstacles, then places the
 * others and adds each to the same list, which lives for that one call; MeasureContent takes the
 * height last, from the final places.
 */
#include "widgets/PackLayout.h"

#include "engine/base/BaseLib.h"
#include "gui/tree/Control.h"

namespace {

struct PlacedList {
  FloatRect* Rects;
  UINTN Count;
  UINTN Capacity;
};

FloatRect RectOf(INT32 X, INT32 Y, INT32 W, INT32 H) {
  return {float(X), float(Y), float(INT64(X) + W), float(INT64(Y) + H)};
}

BOOLEAN Overlap(const FloatRect& A, const FloatRect& B) {
  // A rectangle without width or height overlaps nothing, so an empty child stays in the starting
  // corner and pushes no other away.
  if (!(A.Left < A.Right && A.Top < A.Bottom) || !(B.Left < B.Right && B.Top < B.Bottom)) return FALSE;
  return A.Left < B.Right && A.Right > B.Left && A.Top < B.Bottom && A.Bottom > B.Top;
}

// The first placed rectangle the candidate overlaps, or null.
const FloatRect* FirstObstacle(const PlacedList& Placed, const FloatRect& Candidate) {
  for (UINTN i = 0; i < Placed.Count; ++i) {
    if (Overlap(Placed.Rects[i], Candidate)) return &Placed.Rects[i];
  }
  return nullptr;
}

// Children beyond the list's room are placed but are no obstacles.
VOID Enter(PlacedList* Placed, const CControl* Child) {
  if (Placed->Count < Placed->Capacity)
    Placed->Rects[Placed->Count++] = RectOf(Child->X, Child->Y, Child->Width, Child->Height);
}

INT32 Truncate(float Value) {
  // The limits come first because converting a float outside the INT32 range is undefined.
  if (Value >= 2147483647.0f) return 0x7FFFFFFF;
  if (Value <= -2147483648.0f) return -0x7FFFFFFF - 1;
  return INT32(Value);
}

}  // namespace

void CPackLayout::Layout(CControl* Container) {
  if (Container == nullptr || Placing) return;
  PlacedList placed = {nullptr, 0, UINTN(OrderCapacity) + 1};
  placed.Rects = static_cast<FloatRect*>(AllocateZeroedBuffer(placed.Capacity * sizeof(FloatRect)));
  if (placed.Rects == nullptr) placed.Capacity = 0;
  Placing = 1;
  const BOOLEAN fromBottomRight = PackingMode == kPackBottomRight;
  CControl* first = fromBottomRight ? Container->LastChild : Container->FirstChild;
  auto next = [&](CControl* c) { return fromBottomRight ? c->PreviousSibling : c->NextSibling; };
  // Pinned children are entered before any other is placed, so a movable child also avoids those
  // that come later in the sibling order.
  for (CControl* c = first; c != nullptr; c = next(c)) {
    if (c->NoParentRelayout) Enter(&placed, c);
  }
  for (CControl* c = first; c != nullptr; c = next(c)) {
    if (c->NoParentRelayout) continue;
    const INT32 w = c->Width, h = c->Height;
    INT32 x = fromBottomRight ? Container->Width - kPackRightInset - w : LeftMargin;
    INT32 y = fromBottomRight ? Container->Height - h : TopMargin;
    // Each step moves past one obstacle; gaps that move the candidate backwards (negative ones)
    // could go round for ever, so the steps are bounded by the obstacles there are.
    for (UINTN step = 0; step <= 4 * placed.Count + 4; ++step) {
      // With container width 100, left margin and horizontal gap 5, top margin 0 and vertical gap
      // 4, three 40 by 20 children land at x 5, at x 50, and, since 95 + 40 passes 100, at x 5, y
      // 24.
      const FloatRect* obstacle = FirstObstacle(placed, RectOf(x, y, w, h));
      if (obstacle == nullptr) break;
      if (fromBottomRight) {
        x = Truncate(obstacle->Left - float(w) - kPackBottomRightGap);
        if (x < 0) {
          x = LeftMargin;
          y = Truncate(float(VerticalGap) + obstacle->Bottom);
        }
      } else {
        x = Truncate(float(HorizontalGap) + obstacle->Right);
        if (INT64(x) + w > Container->Width) {
          x = LeftMargin;
          y = Truncate(float(VerticalGap) + obstacle->Bottom);
        }
      }
    }
    c->SetX(x);
    c->SetY(y);
    Enter(&placed, c);
  }
  Placing = 0;
  FreePoolAndClear(&placed.Rects);
  MeasureContent(Container);
}

void CPackLayout::MeasureContent(CControl* Container) {
  INT32 top = 0, bottom = 0;
  BOOLEAN any = FALSE;
  // The walk stops at the first hidden child: those after it are not measured.
  for (CControl* c = Container->FirstChild; c != nullptr && c->Visible; c = c->NextSibling) {
    // The first child sets both edges, so the initial zeros never count. Children 20 high at y 10
    // and 34 with a top margin of 10 give 54 - 10 + 20 = 64.
    if (!any || c->Y < top) top = c->Y;
    if (!any || c->Y + c->Height > bottom) bottom = c->Y + c->Height;
    any = TRUE;
  }
  ContentHeight = bottom == top ? 0 : bottom - top + 2 * TopMargin;
}
