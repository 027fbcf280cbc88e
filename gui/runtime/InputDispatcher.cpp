/*
 * Routes pointer calls to controls under a single current root and key actions through an ordered
 * focus list. LeftDown, Move and LeftUp share the captured control, the hovered control and the
 * press point; LeftUp combines them to decide on a click and may then move the focus. Handlers can
 * change the tree or the list while they run, so state is usually updated before a call, or looked
 * up again after it, and controls are held across it. The list, the hover and the capture keep
 * plain pointers without references, so a dying control must pass through
 * InputDispatcherForgetControl. Sessions swap the root by a push and a matching pop.
 */
#include "gui/runtime/InputDispatcher.h"

#include "gui/tree/Compositor.h"
#include "gui/tree/Control.h"

namespace {

// Set only once the dispatcher is complete. The pop, drop and forget functions read it directly,
// so they never create a dispatcher.
CInputDispatcher* gInputDispatcher = nullptr;

// Keeps a control alive across a call into its sink, which may release the tree it lies in.
class Hold {
 public:
  explicit Hold(CControl* Control) : Control(Control) {
    // Null is accepted, so a hit test's result can be held before it is checked.
    if (Control) Control->AddRef();
  }
  ~Hold() {
    if (Control) Control->Release();
  }
  // A copy would release a reference it never took.
  Hold(const Hold&) = delete;
  Hold& operator=(const Hold&) = delete;

 private:
  CControl* Control;
};

INT32 Distance(INT32 A, INT32 B) { return A > B ? A - B : B - A; }

// The upper bound matches the fixed node arrays of InsertAfter and MoveGroup; the lower one keeps
// Controls[Count - 1] in RemoveList a valid index.
BOOLEAN ValidGroupSize(UINT32 Count) { return Count >= 1 && Count <= kMaxFocusGroup; }

// True when no control of the group is null or listed twice.
BOOLEAN DistinctControls(CControl* const* Controls, UINT32 Count) {
  for (UINT32 i = 0; i < Count; ++i) {
    if (!Controls[i]) return FALSE;
    for (UINT32 j = 0; j < i; ++j) {
      if (Controls[j] == Controls[i]) return FALSE;
    }
  }
  return TRUE;
}

BOOLEAN Listed(CControl* const* Controls, UINT32 Count, const CControl* Control) {
  for (UINT32 i = 0; i < Count; ++i) {
    if (Controls[i] == Control) return TRUE;
  }
  return FALSE;
}

// What a control is told of a press through a spare operation: nothing.
void IgnorePress(CControl*, INT32, INT32, UINT32) {}

}  // namespace

// ---- the focus list ------------------------------------------------------------------------------

CFocusList::~CFocusList() {
  // Only the nodes are freed: the list owns no control, and none gets a focus-out call here.
  FocusNode* node = First;
  while (node) {
    FocusNode* next = node->Next;
    delete node;
    node = next;
  }
  First = Last = Current = nullptr;
  NodeCount = 0;
}

// Compares pointers without touching the control, so it can be asked about one that has already
// died.
FocusNode* CFocusList::FindNode(const CControl* Control) const {
  if (!Control) return nullptr;
  for (FocusNode* node = Last; node; node = node->Previous) {
    if (node->Control == Control) return node;
  }
  return nullptr;
}

// Neither frees the node nor looks at Current; the caller clears Current first when it names this
// node.
VOID CFocusList::Unlink(FocusNode* Node) {
  if (Node->Previous)
    Node->Previous->Next = Node->Next;
  else
    First = Node->Next;
  if (Node->Next)
    Node->Next->Previous = Node->Previous;
  else
    Last = Node->Previous;
  Node->Next = Node->Previous = nullptr;
  if (NodeCount) --NodeCount;
}

FocusNode* CFocusList::AddControl(CControl* Control, BOOLEAN Enabled) {
  if (!Control) return nullptr;
  if (FocusNode* node = FindNode(Control)) {
    // Disabling the focused control leaves it current; EnsureFocus then looks for another one.
    node->Enabled = Enabled;
    return node;
  }
  auto* node = new FocusNode();
  if (!node) return nullptr;
  node->Enabled = Enabled;
  node->Control = Control;
  node->Previous = Last;
  if (Last)
    Last->Next = node;
  else
    First = node;
  Last = node;
  ++NodeCount;
  return node;
}

void CFocusList::FocusFirst() {
  for (FocusNode* node = First; node; node = node->Next) {
    if (!node->Enabled) continue;
    SetFocus(node->Control);
    return;
  }
}

// With no enabled node the result is Current as it was, which may be null or a disabled node.
FocusNode* CFocusList::EnsureFocus() {
  if (Current && Current->Enabled) return Current;
  FocusFirst();
  return Current;
}

void CFocusList::SetFocus(CControl* Control) {
  FocusNode* node = FindNode(Control);
  // Checked before the focus-out call, so asking for an unknown or disabled control leaves the
  // present focus alone.
  if (!node || !node->Enabled) return;
  if (Current) {
    CControl* previous = Current->Control;
    // Keeps the old control alive through its own handler. Focusing the control that already has
    // the focus also passes here: it gets a focus-out, then a focus-in.
    Hold hold(previous);
    previous->KillFocus();
    // It has been told it lost the focus: it is current no more, even when the move goes nowhere.
    if (Current && Current->Control == previous) Current = nullptr;
    // The focus-out handler may have changed the list.
    node = FindNode(Control);
    // The handler removed the target's node, so Control may be gone too and is not called; the
    // list stays without a focus.
    if (!node) return;
  }
  Current = node;
  Control->SetFocus();
}

void CFocusList::DropFocus(CControl* Control) {
  if (!Control || !Current || Current->Control != Control) return;
  // Cleared before the call, so a handler that asks the list already finds no focus.
  Current = nullptr;
  Control->KillFocus();
}

void CFocusList::Clear() {
  if (Current) {
    CEventManager* manager = GetEventManager();
    CControl* focused = Current->Control;
    Current = nullptr;
    // The focus-out call is made only while the event manager exists and has not been told to
    // stop.
    if (manager && !manager->MainStop) focused->KillFocus();
  }
  // Read after the focus-out call, because that handler may have changed the list.
  FocusNode* node = First;
  First = Last = Current = nullptr;
  NodeCount = 0;
  while (node) {
    FocusNode* next = node->Next;
    delete node;
    node = next;
  }
}

// Only looks up a control; the focus does not move. The search does not wrap: with A enabled, B
// disabled, C enabled and A current, the next enabled is C, and from C it is null. Out is left
// unwritten when nothing is found.
CControl* CFocusList::Navigate(UINT32 Kind, CControl** Out) {
  FocusNode* found = nullptr;
  switch (Kind) {
    case kNavigatePreviousEnabled:
      for (FocusNode* n = Current ? Current->Previous : nullptr; n && !found; n = n->Previous) {
        if (n->Enabled) found = n;
      }
      break;
    case kNavigateNextEnabled:
      for (FocusNode* n = Current ? Current->Next : nullptr; n && !found; n = n->Next) {
        if (n->Enabled) found = n;
      }
      break;
    // First, last and current ignore the enabled flag.
    case kNavigateFirst: found = First; break;
    case kNavigateLast: found = Last; break;
    case kNavigateLastEnabled:
      for (FocusNode* n = Last; n && !found; n = n->Previous) {
        if (n->Enabled) found = n;
      }
      break;
    case kNavigateFirstEnabled:
      for (FocusNode* n = First; n && !found; n = n->Next) {
        if (n->Enabled) found = n;
      }
      break;
    case kNavigateCurrent: found = Current; break;
    default: break;
  }
  if (!found) return nullptr;
  if (Out) *Out = found->Control;
  return found->Control;
}

void CFocusList::InsertAfter(CControl* Anchor, CControl* const* Controls, UINT32 Count) {
  // A group that would give a control a second node, or a null node, corrupts the list: refused.
  if (!Controls || !ValidGroupSize(Count) || !DistinctControls(Controls, Count)) return;
  FocusNode* anchor = FindNode(Anchor);
  if (!anchor) return;
  for (UINT32 i = 0; i < Count; ++i) {
    if (FindNode(Controls[i])) return;
  }
  // Every node is allocated before any link changes, so running out of memory leaves the list as
  // it was.
  FocusNode* nodes[kMaxFocusGroup] = {};
  for (UINT32 i = 0; i < Count; ++i) {
    nodes[i] = new FocusNode();
    if (nodes[i]) continue;
    for (UINT32 j = 0; j < i; ++j) delete nodes[j];
    return;
  }
  // Inserting B, C after A in the list A, D gives A, B, C, D; the anchor's old successor must be
  // saved before the first link overwrites it.
  FocusNode* after = anchor->Next;
  FocusNode* previous = anchor;
  for (UINT32 i = 0; i < Count; ++i) {
    FocusNode* node = nodes[i];
    node->Enabled = 1;
    node->Control = Controls[i];
    node->Previous = previous;
    previous->Next = node;
    previous = node;
  }
  previous->Next = after;
  if (after)
    after->Previous = previous;
  else
    Last = previous;
  NodeCount += Count;
}

void CFocusList::RemoveList(CControl* Anchor, CControl* const* Controls, UINT32 Count) {
  if (!Controls || !ValidGroupSize(Count) || !DistinctControls(Controls, Count)) return;
  FocusNode* anchor = FindNode(Anchor);
  if (!anchor || !FindNode(Controls[Count - 1])) return;
  // The run must be exactly the listed controls, directly after the anchor; anything else is left.
  FocusNode* end = anchor;
  // The array's order does not matter. In A, B, C, D with anchor A, the group C, B matches the run
  // B, C; the group B, D stops at C and nothing is removed. As the controls are distinct and have
  // one node each, Count listed nodes in a row are the whole group.
  for (UINT32 i = 0; i < Count; ++i) {
    end = end->Next;
    if (!end || !Listed(Controls, Count, end->Control)) return;
  }
  FocusNode* node = anchor->Next;
  FocusNode* after = end->Next;
  while (node != after) {
    FocusNode* next = node->Next;
    // The focus is lost without a focus-out call to the control.
    if (node == Current) Current = nullptr;
    delete node;
    --NodeCount;
    node = next;
  }
  anchor->Next = after;
  if (after)
    after->Previous = anchor;
  else
    Last = anchor;
}

void CFocusList::MoveGroup(CControl* const* Controls, UINT32 Count) {
  if (!Controls || !ValidGroupSize(Count) || !DistinctControls(Controls, Count)) return;
  FocusNode* nodes[kMaxFocusGroup] = {};
  for (UINT32 i = 0; i < Count; ++i) {
    nodes[i] = FindNode(Controls[i]);
    if (!nodes[i]) return;
  }
  // The run's start is the one node whose predecessor is not listed; from it the run must cover
  // every listed node without a gap, else the group is left as it is.
  FocusNode* start = nullptr;
  for (UINT32 i = 0; i < Count; ++i) {
    FocusNode* previous = nodes[i]->Previous;
    if (previous && Listed(Controls, Count, previous->Control)) continue;
    // A second start means the group lies in separate runs, such as B and D in A, B, C, D.
    if (start) return;
    start = nodes[i];
  }
  if (!start) return;
  FocusNode* end = start;
  for (UINT32 i = 1; i < Count; ++i) {
    end = end->Next;
    if (!end || !Listed(Controls, Count, end->Control)) return;
  }
  // Both neighbours are read before the links change. Moving C, B in A, B, C, D finds start B,
  // before A and after D, and relinks to A, C, B, D. The nodes themselves are reused, so Current
  // and the enabled flags survive.
  FocusNode* before = start->Previous;
  FocusNode* after = end->Next;
  FocusNode* previous = before;
  for (UINT32 i = 0; i < Count; ++i) {
    nodes[i]->Previous = previous;
    if (previous)
      previous->Next = nodes[i];
    else
      First = nodes[i];
    previous = nodes[i];
  }
  previous->Next = after;
  if (after)
    after->Previous = previous;
  else
    Last = previous;
}

void CFocusList::OnKeyAction(UINT32 Action) {
  if (!Current) {
    CControl* fallback = GetCompositor() ? GetCompositor()->KeyFallback : nullptr;
    if (fallback) {
      Hold hold(fallback);
      fallback->OnKeyAction(Action);
    }
    return;
  }
  CControl* current = Current->Control;
  CControl* target = current;
  // With delegation the next node's control gets the key in place of the focused one, enabled or
  // not; if it declines, the search goes on from the focused control's parent.
  if (current->KeyDelegation && Current->Next) target = Current->Next->Control;
  // The focused control's Parent is read after the target's handler has run, so it must outlive
  // that call.
  Hold holdCurrent(current);
  {
    Hold holdTarget(target);
    if (target->OnKeyAction(Action)) return;
  }
  // Not handled: the parents of the focused control in turn, until one handles it.
  CControl* parent = current->Parent;
  while (parent) {
    Hold hold(parent);
    if (parent->OnKeyAction(Action)) return;
    parent = parent->Parent;
  }
}

VOID CFocusList::ForgetControl(const CControl* Control) {
  FocusNode* node = FindNode(Control);
  if (!node) return;
  // Must come before the delete, or Current would point to freed memory.
  if (Current == node) Current = nullptr;
  Unlink(node);
  delete node;
}

// ---- the dispatcher ------------------------------------------------------------------------------

void CInputDispatcher::CKeyTarget::OnKeyAction(UINT32 Action) {
  if (Owner && Owner->KeyTarget) Owner->KeyTarget->OnKeyAction(Action);
}

void CInputDispatcher::CKeyTarget::SetFocus(CControl* Control) {
  // Only stores the pointer; the control gets no focus call.
  if (Owner) Owner->KeyTarget = Control;
}

void CInputDispatcher::CKeyTarget::Clear() {
  if (!Owner) return;
  Owner->Root = nullptr;
  if (Owner->Roots) Owner->Roots->Clear();
}

CInputDispatcher::~CInputDispatcher() {
  if (CEventManager* manager = GetEventManager()) {
    // Both listeners are taken out before anything is freed, so the event manager cannot call a
    // deleted object.
    RemoveMouseListener(manager, this);
    if (FocusList) RemoveKeyListener(manager, FocusList);
  }
  delete FocusList;
  FocusList = nullptr;
  // Releases the stacked roots, which may destroy controls.
  delete Roots;
  Roots = nullptr;
}

CControl* CInputDispatcher::Hit(INT32 X, INT32 Y) const { return Root ? Root->HitTest(X, Y, 1) : nullptr; }

void CInputDispatcher::Move(INT32 X, INT32 Y, UINT32 Flags) {
  if (Root) {
    CControl* hit = Hit(X, Y);
    Hold holdHit(hit);
    if (Hovered && Hovered != hit) {
      CControl* left = Hovered;
      // Cleared before the leave call, so the handler never runs with the old control still
      // recorded as hovered.
      Hovered = nullptr;
      Hold hold(left);
      left->OnMouseLeave(X - left->AbsoluteX, Y - left->AbsoluteY, Flags, left);
    }
    if (Captured) {
      // The pressed control follows the pointer; hover waits until the release.
      CControl* captured = Captured;
      Hold hold(captured);
      captured->OnMouseMove(X - captured->AbsoluteX, Y - captured->AbsoluteY, Flags, hit);
    } else if (hit) {
      // Sent on every move over the control, not only the first. Coordinates are relative to it: a
      // pointer at (130, 80) over a control at (100, 50) arrives as (30, 30).
      hit->OnMouseEnter(X - hit->AbsoluteX, Y - hit->AbsoluteY, Flags, hit);
      Hovered = hit;
    }
  }
  // Any move between press and release means the release is no click.
  PressX = PressY = -1;
}

void CInputDispatcher::LeftDown(INT32 X, INT32 Y, UINT32 Flags) {
  CControl* hit = Hit(X, Y);
  if (!hit) return;
  Hold hold(hit);
  Captured = hit;
  hit->OnLeftDown(X - hit->AbsoluteX, Y - hit->AbsoluteY, Flags, hit);
  // Written after the handler, so a press point set from inside OnLeftDown is replaced.
  PressX = X, PressY = Y;
}

void CInputDispatcher::LeftUp(INT32 X, INT32 Y, UINT32 Flags) {
  if (Root && Captured) {
    CControl* hit = Hit(X, Y);
    CControl* released = Captured;
    Captured = nullptr;
    // Sampled before any handler runs; the focus decision below uses this control even if a
    // handler moves the focus.
    CControl* focused = FocusList ? FocusList->CurrentControl() : nullptr;
    Hold holdHit(hit), holdReleased(released), holdFocused(focused);
    if (focused && focused != released) {
      // Without a control under the pointer the coordinates stay on the screen.
      INT32 rx = hit ? X - hit->AbsoluteX : X, ry = hit ? Y - hit->AbsoluteY : Y;
      focused->OnReleaseElsewhere(rx, ry, Flags, hit);
    }
    // The pressed control gets the release wherever the pointer is; hit tells it what lies there.
    released->OnLeftUp(X - released->AbsoluteX, Y - released->AbsoluteY, Flags, hit);
    // (-1, -1) is "no press": a release near the screen's corner after a move is no click either.
    BOOLEAN pressed = !(PressX == -1 && PressY == -1);
    // The tolerance is inclusive: a press at (100, 100) and a release at (120, 90) is a click, one
    // at (121, 100) is not.
    if (pressed && Distance(X, PressX) <= kClickTolerance && Distance(Y, PressY) <= kClickTolerance) {
      // A click moves the focus only when another control already had it, and before OnClick runs.
      // SetFocus ignores a control that is unlisted or disabled.
      if (focused && focused != released && FocusList) FocusList->SetFocus(released);
      released->OnClick(X - released->AbsoluteX, Y - released->AbsoluteY, Flags, hit);
    }
  }
  PressX = PressY = -1;
}

// The press point is left alone, so these presses never make a click. The capture lasts until a
// left or right release.
template <typename Operation>
VOID CInputDispatcher::PressOther(INT32 X, INT32 Y, UINT32 Flags, Operation operation) {
  CControl* hit = Hit(X, Y);
  if (!hit) return;
  Hold hold(hit);
  Captured = hit;
  operation(hit, X - hit->AbsoluteX, Y - hit->AbsoluteY, Flags);
}

void CInputDispatcher::RightDown(INT32 X, INT32 Y, UINT32 Flags) {
  PressOther(X, Y, Flags, [](CControl* c, INT32 x, INT32 y, UINT32 f) { c->OnRightDown(x, y, f, c); });
}

void CInputDispatcher::RightUp(INT32 X, INT32 Y, UINT32 Flags) {
  // Goes to the control under the pointer now, which may differ from the one that got the press.
  PressOther(X, Y, Flags, [](CControl* c, INT32 x, INT32 y, UINT32 f) { c->OnRightUp(x, y, f, c); });
  // The right release ends the capture its press took: hover goes on after a right click.
  Captured = nullptr;
}

// The spare operations capture the control under the pointer, like a right press.
void CInputDispatcher::Spare6(INT32 X, INT32 Y, UINT32 Flags) { PressOther(X, Y, Flags, IgnorePress); }
void CInputDispatcher::Spare7(INT32 X, INT32 Y, UINT32 Flags) { PressOther(X, Y, Flags, IgnorePress); }
void CInputDispatcher::Spare8(INT32 X, INT32 Y, UINT32 Flags) { PressOther(X, Y, Flags, IgnorePress); }

void CInputDispatcher::ThirdButton(INT32 X, INT32 Y, UINT32 Flags) {
  // Takes no capture, unlike the other presses.
  CControl* hit = Hit(X, Y);
  if (!hit) return;
  Hold hold(hit);
  hit->OnThirdButton(X - hit->AbsoluteX, Y - hit->AbsoluteY, Flags, hit);
}

// The control gets no leave call.
void CInputDispatcher::ClearHover() { Hovered = nullptr; }

// ---- the instance --------------------------------------------------------------------------------

CInputDispatcher* GetInputDispatcher() {
  if (gInputDispatcher) return gInputDispatcher;
  CEventManager* manager = GetEventManager();
  auto* dispatcher = new CInputDispatcher();
  if (!dispatcher) return nullptr;
  dispatcher->KeyInterface.Owner = dispatcher;
  dispatcher->Roots = new CRootStack();
  dispatcher->FocusList = new CFocusList();
  // The global is still unset here, so a failed attempt leaves nothing behind and the next call
  // tries again.
  if (!dispatcher->Roots || !dispatcher->FocusList) {
    delete dispatcher;
    return nullptr;
  }
  dispatcher->MouseSlot = AddMouseListener(manager, dispatcher);
  dispatcher->FocusList->KeyListenerSlot = AddKeyListener(manager, dispatcher->FocusList);
  gInputDispatcher = dispatcher;
  return dispatcher;
}

EFI_STATUS PushInputRoot(CControl* Root) {
  CInputDispatcher* dispatcher = GetInputDispatcher();
  if (!dispatcher) return EFI_OUT_OF_RESOURCES;
  // The old root, possibly null, is saved first; if that fails, the current root stays in place.
  EFI_STATUS status = dispatcher->Roots->Push(dispatcher->Root);
  if (EFI_ERROR(status)) return status;
  // No reference is taken on the new root; if it dies, InputDispatcherForgetControl sets this to
  // null.
  dispatcher->Root = Root;
  return EFI_SUCCESS;
}

EFI_STATUS PopInputRoot(CControl* Root) {
  CInputDispatcher* dispatcher = gInputDispatcher;
  // After pushing A and then B, popping A is refused while B is current; popping B brings A back,
  // and then A can be popped.
  if (!dispatcher || dispatcher->Roots->Count() == 0) return EFI_NOT_FOUND;
  // A session nested in this one still runs: its root stays, and so does the root it will put back.
  if (dispatcher->Root != Root) return EFI_ACCESS_DENIED;
  CControl* previous = dispatcher->Roots->Pop();
  dispatcher->Root = previous;
  // The stack's reference goes; a root nobody else keeps dies and leaves the dispatcher.
  if (previous) previous->Release();
  return EFI_SUCCESS;
}

VOID InputDispatcherDropFocusWithin(CControl* Subtree) {
  CInputDispatcher* dispatcher = gInputDispatcher;
  if (!dispatcher || !dispatcher->FocusList || !Subtree) return;
  CControl* focused = dispatcher->FocusList->CurrentControl();
  // The walk begins at the focused control itself, so Subtree also matches when it holds the
  // focus.
  for (CControl* c = focused; c; c = c->GetParent()) {
    if (c != Subtree) continue;
    Hold hold(focused);
    dispatcher->FocusList->DropFocus(focused);
    return;
  }
}

VOID InputDispatcherForgetControl(CControl* Control) {
  CInputDispatcher* dispatcher = gInputDispatcher;
  if (!dispatcher || !Control) return;
  if (dispatcher->Hovered == Control) dispatcher->Hovered = nullptr;
  if (dispatcher->Captured == Control) dispatcher->Captured = nullptr;
  if (dispatcher->KeyTarget == Control) dispatcher->KeyTarget = nullptr;
  if (dispatcher->Root == Control) dispatcher->Root = nullptr;
  if (dispatcher->Roots) dispatcher->Roots->Forget(Control);
  if (dispatcher->FocusList) dispatcher->FocusList->ForgetControl(Control);
}

VOID ResetInputDispatcherState() {
  CInputDispatcher* dispatcher = gInputDispatcher;
  if (!dispatcher) return;
  // Gone first, so that roots dying with the stack find no dispatcher to leave.
  gInputDispatcher = nullptr;
  delete dispatcher;
}
