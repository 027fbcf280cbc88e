/*
 * Lets the children of a container be dragged to trade places. Each added child is armed for
 * dragging and watched through three delegates, and TrackDraggedChild works out which one is
 * moving and where it rested. Exchange swaps it with a sibling it has passed, and SettleCurrent
 * puts it down on the place it won or back home. OrderChildren then lists the visible children by
 * position, and RelinkInOrder makes the sibling list match; Current, the home and target positions
 * and Swapped carry the state between these calls.
 */
#include "widgets/DragLayout.h"

#include "engine/base/BaseLib.h"
#include "gui/tree/Control.h"
#include "gui/tree/EventSink.h"
#include "gui/widget/WidgetRoot.h"

namespace {

CWidgetRoot* WidgetOf(const CControl* Control) {
  return Control != nullptr && Control->Sink != nullptr ? Control->Sink->AsWidgetRoot() : nullptr;
}

}  // namespace

CDragLayout::~CDragLayout() {
  // The children may outlive the layout (the content drops its layout before its children): their
  // delegates must reach nobody.
  while (WatchedCount != 0) Forget(WatchedCount - 1, TRUE);
  FreePoolAndClear(&Watches);
  FreePoolAndClear(&Ordered);
}

BOOLEAN CDragLayout::IsBeingDragged(const CControl* Child) {
  CWidgetRoot* widget = WidgetOf(Child);
  return widget != nullptr && widget->DragArmed && widget->Drag.Capturing;
}

// ---- the children ---------------------------------------------------------------------------------

void CDragLayout::Watch(CControl* Child) {
  // A child already watched is left alone; a second set of delegates would report each of its
  // moves twice.
  for (UINT32 i = 0; i < WatchedCount; ++i) {
    if (Watches[i].Child == Child) return;
  }
  if (WatchedCount == WatchedCapacity) {
    const UINT32 capacity = WatchedCapacity + 16;
    auto* grown = static_cast<Watched*>(AllocateZeroedBuffer(capacity * sizeof(Watched)));
    // Without memory the old table stays valid and the child just goes unwatched.
    if (grown == nullptr) return;
    for (UINT32 i = 0; i < WatchedCount; ++i) grown[i] = Watches[i];
    FreePoolAndClear(&Watches);
    Watches = grown;
    WatchedCapacity = capacity;
  }
  Watched& entry = Watches[WatchedCount++];
  entry.Child = Child;
  entry.OnX = CWidgetDelegate<CDragLayout>::Watch(Child, kChangeX, this, &CDragLayout::OnDragX);
  entry.OnY = CWidgetDelegate<CDragLayout>::Watch(Child, kChangeY, this, &CDragLayout::OnDragY);
  entry.OnTop =
      CWidgetDelegate<CDragLayout>::Watch(Child, kChangeBroughtToFront, this, &CDragLayout::TrackDraggedChild);
}

void CDragLayout::Forget(UINT32 Index, BOOLEAN ChildAlive) {
  // Copied out because closing the gap overwrites this slot. The child pointer in it is followed
  // only when ChildAlive is set.
  Watched entry = Watches[Index];
  for (UINT32 i = Index + 1; i < WatchedCount; ++i) Watches[i - 1] = Watches[i];
  --WatchedCount;
  Watches[WatchedCount] = {};
  CWidgetDelegate<CDragLayout>* delegates[3] = {entry.OnX, entry.OnY, entry.OnTop};
  for (CWidgetDelegate<CDragLayout>*& d : delegates) {
    if (d == nullptr) continue;
    // The child's hold on the delegate is taken off first, then the layout gives up its own
    // reference.
    if (ChildAlive) entry.Child->RemoveAttachment(d);
    ReleaseWidgetDelegate(&d);
  }
}

void CDragLayout::OnChildAdded(CControl* NewContainer, CControl* Child) {
  if (Child == nullptr) return;
  Child->SetAcceptsPointer(1);
  // Pinned: its moves make the container lay out nothing.
  Child->SetNoParentRelayout(1);
  if (ResetsTag) Child->SetId(0);
  if (CWidgetRoot* widget = WidgetOf(Child)) {
    widget->DragArmed = 1;
    widget->Drag.Mode = kGestureBoth;
  }
  CChildLayout::OnChildAdded(NewContainer, Child);
  ++ChildCount;
  Current = Child;
  Container = NewContainer;
  // Comes after Container and Current are set, since TrackDraggedChild, one of the handlers hung
  // on here, reads both.
  Watch(Child);
}

void CDragLayout::OnChildRemoved(CControl* OldContainer, CControl* Child) {
  for (UINT32 i = 0; i < WatchedCount; ++i) {
    if (Watches[i].Child != Child) continue;
    // The child may already be gone (only its address is compared then): a child alive still holds
    // its own reference on each delegate.
    const BOOLEAN alive = Watches[i].OnX != nullptr && Watches[i].OnX->ReferenceCount() > 1;
    // Takes back what OnChildAdded set, which is possible only on a child that still exists.
    if (alive) {
      Child->SetNoParentRelayout(0);
      CWidgetRoot* widget = WidgetOf(Child);
      if (widget != nullptr) widget->DragArmed = 0;
      // It keeps the pointer only for a gesture it still has.
      Child->SetAcceptsPointer(widget != nullptr && (widget->ResizeArmed || widget->FlingArmed));
    }
    Forget(i, alive);
    break;
  }
  if (Current == Child) Current = nullptr;
  for (UINT32 i = 0; i < OrderedCount; ++i) {
    // The place is emptied, not closed, so OrderedCount still counts it; RelinkInOrder skips the
    // null.
    if (Ordered[i] == Child) Ordered[i] = nullptr;
  }
  CChildLayout::OnChildRemoved(OldContainer, Child);
}

// ---- the drag -------------------------------------------------------------------------------------

void CDragLayout::TrackDraggedChild() {
  if (Container == nullptr) return;
  // The dragged child is taken to be the last visible one in the sibling list.
  CControl* last = Container->LastChild;
  while (last != nullptr && !last->Visible) last = last->PreviousSibling;
  if (last != Current) {
    Current = last;
    RecordHome = 1;
  } else if (Swapped) {
    // Exchange has moved the child to its new place, so that place becomes the home for the next
    // swap.
    Swapped = 0;
    RecordHome = 1;
  }
  // A drag that begins starts from where the child rests (a layout may have moved it since).
  const BOOLEAN dragging = IsBeingDragged(Current);
  if (dragging && !DragActive) RecordHome = 1;
  DragActive = dragging;
  // Home is recorded only on request. Taking it at every move would make it follow the pointer,
  // and there would be no resting place to return to.
  if (RecordHome && Current != nullptr) {
    HomeX = Current->X;
    HomeY = Current->Y;
    RecordHome = 0;
  }
}

// Edge is the dragged child's leading edge along the axis. Moving forward from home 0, a sibling
// at 100 with width 50 has its middle at 125: an edge of 130 swaps the two, 120 does not.
void CDragLayout::Exchange(BOOLEAN Vertical, BOOLEAN Forward, INT32 Edge, BOOLEAN SameLine) {
  Swapped = 0;
  if (Container == nullptr || Current == nullptr) return;
  const INT64 home = Vertical ? HomeY : HomeX;
  // At most one swap a call, with the first match in sibling order. Siblings are compared with the
  // home position, not the dragged one, so those behind the movement never match.
  for (CControl* s = Container->FirstChild; s != nullptr && s != Current; s = s->NextSibling) {
    if (!s->Visible) continue;
    if (SameLine && s->Y != HomeY) continue;
    const INT64 at = Vertical ? s->Y : s->X;
    const INT64 middle = at + (Vertical ? s->Height : s->Width) / 2;
    const BOOLEAN passed = Forward ? at > home && Edge >= middle : at < home && Edge <= middle;
    if (!passed) continue;
    // Saved before anything moves, because the sibling's own position is overwritten below and
    // SettleCurrent still needs it.
    TargetX = s->X;
    TargetY = s->Y;
    Current->SetX(TargetX);
    Current->SetY(TargetY);
    s->SetX(HomeX);
    s->SetY(HomeY);
    Swapped = 1;
    return;
  }
}

// ---- the release ----------------------------------------------------------------------------------

void CDragLayout::SettleCurrent() {
  DragActive = 0;
  if (Current == nullptr) return;
  // The pointer may have carried the child on since the swap, so it is snapped to an exact place
  // either way.
  Current->SetX(Swapped ? TargetX : HomeX);
  Current->SetY(Swapped ? TargetY : HomeY);
}

UINT32 CDragLayout::OrderChildren(BOOLEAN Vertical, BOOLEAN ReadingOrder) {
  // The old list goes first, so that each early return leaves OrderedCount at 0 and RelinkInOrder
  // then changes nothing.
  FreePoolAndClear(&Ordered);
  OrderedCount = 0;
  if (Container == nullptr) return 0;
  // As many places as there are children now: the count of those added says nothing of today.
  UINT32 count = 0;
  for (CControl* c = Container->FirstChild; c != nullptr; c = c->NextSibling) count += c->Visible ? 1 : 0;
  if (count == 0) return 0;
  Ordered = static_cast<CControl**>(AllocateZeroedBuffer(count * sizeof(CControl*)));
  if (Ordered == nullptr) return 0;
  for (CControl* c = Container->FirstChild; c != nullptr; c = c->NextSibling) {
    if (c->Visible) Ordered[OrderedCount++] = c;
  }
  // Each pick takes the nearest to the start among those not yet taken; ties keep the sibling order.
  auto before = [&](const CControl* a, const CControl* b) {
    // Rows are told apart by exactly equal Y: a child at (100, 0) comes before one at (0, 50).
    if (ReadingOrder) return a->Y != b->Y ? a->Y < b->Y : a->X < b->X;
    return Vertical ? a->Y < b->Y : a->X < b->X;
  };
  for (UINT32 i = 0; i < OrderedCount; ++i) {
    UINT32 best = i;
    for (UINT32 j = i + 1; j < OrderedCount; ++j) {
      if (before(Ordered[j], Ordered[best])) best = j;
    }
    CControl* picked = Ordered[best];
    // Shifting instead of swapping is what keeps ties in order: for 5a, 5b, 3 it gives 3, 5a, 5b,
    // where a swap would give 3, 5b, 5a.
    for (UINT32 j = best; j > i; --j) Ordered[j] = Ordered[j - 1];
    Ordered[i] = picked;
  }
  return OrderedCount;
}

void CDragLayout::RelinkInOrder() {
  if (Container == nullptr || OrderedCount == 0) return;
  CControl* first = nullptr;
  CControl* last = nullptr;
  auto link = [&](CControl* child) {
    child->PreviousSibling = last;
    child->NextSibling = nullptr;
    if (last != nullptr) last->NextSibling = child;
    if (first == nullptr) first = child;
    last = child;
  };
  auto ordered = [&](const CControl* child) {
    for (UINT32 i = 0; i < OrderedCount; ++i) {
      if (Ordered[i] == child) return TRUE;
    }
    return FALSE;
  };
  CControl* rest = nullptr;
  CControl* restLast = nullptr;
  // The children not in the list, such as hidden ones, are gathered before any ordered child is
  // linked, because link overwrites the NextSibling this walk follows.
  for (CControl* c = Container->FirstChild; c != nullptr;) {
    CControl* next = c->NextSibling;
    if (!ordered(c)) {
      c->PreviousSibling = restLast;
      c->NextSibling = nullptr;
      if (restLast != nullptr) restLast->NextSibling = c;
      if (rest == nullptr) rest = c;
      restLast = c;
    }
    c = next;
  }
  for (UINT32 i = 0; i < OrderedCount; ++i) {
    // Children removed or moved to another parent since the ordering are left out.
    if (Ordered[i] != nullptr && Ordered[i]->Parent == Container) link(Ordered[i]);
  }
  // The others follow in their old order: A, hidden B, C with the order C, A becomes C, A, B.
  for (CControl* c = rest; c != nullptr;) {
    CControl* next = c->NextSibling;
    link(c);
    c = next;
  }
  Container->FirstChild = first;
  Container->LastChild = last;
}
