/*
 * Controls form a tree of doubly linked children in which a parent holds one reference to each
 * child, and the last child is the front one. A control's absolute position is its own offset
 * added to that of its position reference, usually the parent. A setter stores its value and then
 * asks for composing, for a repaint, or for both, and geometry setters also move the subtree and
 * tell the layout, attachments, sink and parent. Input events go to the control's sink. Removal
 * and destruction clear the pointers that other controls and the runtime keep to a control.
 */
#include "gui/tree/Control.h"

#include <cstring>

#include "gui/runtime/Clock.h"
#include "gui/runtime/Gestures.h"
#include "gui/runtime/InputDispatcher.h"
#include "gui/runtime/RuntimeSeams.h"
#include "gui/tree/EventSink.h"

namespace {

// Every control that names Dying (its position reference, child reference, linked child or active
// item) forgets it; one that measured from it measures from its own parent again.
void ForgetInSubtree(CControl* Node, CControl* Dying) {
  // Walks Node and its later siblings, each with its subtree. Dying is skipped with everything
  // below it, since its own pointers no longer matter.
  for (CControl* c = Node; c; c = c->NextSibling) {
    if (c == Dying) continue;
    if (c->PositionReference == Dying) c->PositionReference = c->Parent;
    if (c->ChildReference == Dying) c->ChildReference = nullptr;
    if (c->LinkedChild == Dying) c->LinkedChild = nullptr;
    if (c->ActiveItem == Dying) c->ActiveItem = nullptr;
    ForgetInSubtree(c->FirstChild, Dying);
  }
}

}  // namespace

CControl::CControl(CControl* NewParent) : Parent(NewParent) {
  // Without a parent the creator keeps its reference, and the colours stay at their defaults.
  if (!NewParent) return;
  NewParent->AppendChild(this);
  BackgroundColour = 0;
  TextColour = NewParent->TextColour;
  Release();  // the parent holds the only reference
}

// The layout goes first, so taking the children out does not call it. The loop below ends only
// because each linked child has this control as Parent; RemoveChild ignores any other and would
// leave FirstChild in place.
CControl::~CControl() {
  if (Layout) {
    Layout->Release();
    Layout = nullptr;
  }
  while (FirstChild) RemoveChild(FirstChild);
  FreeControlBitmap(&Bitmap);
  FreeSubtreeCache(&SubtreeCache);
  // The cache owns the bitmap, so the control gives back its use and does not delete it.
  ReleaseCachedBitmap(Image);
  Image = nullptr;
  // Raw pointers of the runtime that outlive a frame forget this control.
  ForgetTickControl(this);
  CompositorForgetControl(this);
  ForgetGestureTargets(this);
  InputDispatcherForgetControl(this);
  if (Parent) {
    // Destroyed while still a child (not through its count): leave the parent without a release.
    CControl* top = Parent;
    while (top->Parent) top = top->Parent;
    // RemoveChild clears Parent before its release, so this branch is for a direct delete. Any
    // control of the tree may still name this one, hence the search from the topmost ancestor.
    CControl* parent = Parent;
    UnlinkChild(parent, this);
    Parent = nullptr;
    ForgetInSubtree(top, this);
    if (parent->Layout) parent->Layout->OnChildRemoved(parent, this);
  }
  // The pointer is cleared before the sink is told, so a call from the sink back into this control
  // finds no sink. The sink itself is not deleted.
  if (Sink) {
    CEventSink* sink = Sink;
    Sink = nullptr;
    sink->SetControl(nullptr);
  }
  if (Attachments) {
    // Runs over the capacity, not the count, because removed attachments leave gaps.
    for (UINT32 i = 0; i < AttachmentCapacity; ++i) {
      if (Attachments[i].Object) Attachments[i].Object->Release();
    }
    FreePoolAndClear(&Attachments);
  }
  AttachmentCount = AttachmentCapacity = 0;
}

void CControl::Release() {
  // A count of 0 means the destructor is already running; a release made during it must not delete
  // a second time.
  if (References == 0) return;
  if (--References == 0) delete this;
}

// Right and bottom are exclusive: 10 with a width of 5 gives 10 to 15, which covers the pixels 10
// to 14, as in ContainsPoint.
FloatRect CControl::GetBounds() const {
  return {static_cast<float>(AbsoluteX), static_cast<float>(AbsoluteY), static_cast<float>(AbsoluteX + Width),
          static_cast<float>(AbsoluteY + Height)};
}

// ---- the tree ------------------------------------------------------------------------------------

void CControl::SetParent(CControl* NewParent) {
  Parent = NewParent;
  // The parent's child reference is taken only by a child that has no reference yet and does not
  // have KeepPositionReference set. All others measure from the new parent. With a null parent the
  // reference becomes null, and X and Y are then absolute.
  if (NewParent && NewParent->ChildReference && !PositionReference && !KeepPositionReference) {
    SetPositionReference(NewParent->ChildReference);
  } else {
    SetPositionReference(NewParent);
  }
}

// Puts the child at the front and takes a reference. The child must not be in another list, as its
// sibling links are overwritten. SetParent comes after the linking and works out the absolute
// position of the child's subtree.
CControl* CControl::AppendChild(CControl* Child) {
  if (!Child) return nullptr;
  Child->NextSibling = nullptr;
  Child->PreviousSibling = LastChild;
  if (LastChild) LastChild->NextSibling = Child;
  if (!FirstChild) FirstChild = Child;
  LastChild = Child;
  Child->SetParent(this);
  Child->AddRef();
  return Child;
}

// AppendChild does not tell the layout; whoever adds a child reports it through this call. During
// the base constructor the derived part of the child does not exist yet.
void CControl::NotifyLayoutChildAdded(CControl* Child) {
  if (Layout) Layout->OnChildAdded(this, Child);
}

// Repairs only the owner's ends and the neighbours. The child keeps its own links and Parent, so
// each caller sets those that still matter; removing an only child leaves both ends null.
void CControl::UnlinkChild(CControl* Owner, CControl* Child) {
  if (Owner->FirstChild == Child) Owner->FirstChild = Child->NextSibling;
  if (Owner->LastChild == Child) Owner->LastChild = Child->PreviousSibling;
  if (Child->PreviousSibling) Child->PreviousSibling->NextSibling = Child->NextSibling;
  if (Child->NextSibling) Child->NextSibling->PreviousSibling = Child->PreviousSibling;
}

void CControl::RemoveChild(CControl* Child) {
  if (!Child || Child->Parent != this) return;
  UnlinkChild(this, Child);
  // Its own links go too: a removed child names no siblings of its old parent.
  Child->NextSibling = Child->PreviousSibling = nullptr;
  // The parent side forgets it (a child reference, linked child or active item naming it; siblings
  // that measured from it measure from this control again).
  for (CControl* c = this; c; c = c->Parent) {
    // Ancestors further up are searched too, since any of them may name a control deep in its
    // subtree.
    if (c->ChildReference == Child) c->ChildReference = nullptr;
    if (c->LinkedChild == Child) c->LinkedChild = nullptr;
    if (c->ActiveItem == Child) c->ActiveItem = nullptr;
  }
  for (CControl* c = FirstChild; c; c = c->NextSibling) {
    if (c->PositionReference == Child) c->PositionReference = this;
  }
  // Done while the child is still alive. Its SetX damages the old place before the position
  // changes, so the area it leaves is composed again. With Parent now null, the destructor skips
  // its own detaching.
  Child->SetParent(nullptr);
  // A subtree someone else keeps lives on off the tree: a focused control in it loses the focus (one
  // that dies here leaves the focus list without a call). Held until that call is done.
  const BOOLEAN kept = Child->ReferenceCount() > 1;
  if (kept) Child->AddRef();
  Child->Release();
  // Without another holder the child is already destroyed here, so a layout may use the pointer
  // only to find its entry, not read through it.
  if (Layout) Layout->OnChildRemoved(this, Child);
  if (!kept) return;
  InputDispatcherDropFocusWithin(Child);
  Child->Release();
}

// Relinks the child as the last one, which HitTest asks first. The reference count stays as it is,
// and the layout is not called.
void CControl::MoveChildToFront(CControl* Child) {
  if (!Child || Child->Parent != this || LastChild == Child) return;
  UnlinkChild(this, Child);
  Child->NextSibling = nullptr;
  Child->PreviousSibling = LastChild;
  if (LastChild) LastChild->NextSibling = Child;
  if (!FirstChild) FirstChild = Child;
  LastChild = Child;
}

void CControl::MoveChildToBack(CControl* Child) {
  if (!Child || Child->Parent != this || FirstChild == Child) return;
  UnlinkChild(this, Child);
  Child->PreviousSibling = nullptr;
  Child->NextSibling = FirstChild;
  if (FirstChild) FirstChild->PreviousSibling = Child;
  if (!LastChild) LastChild = Child;
  FirstChild = Child;
}

void CControl::BringToFront() {
  if (Parent) Parent->MoveChildToFront(this);
  NotifyAttachments(kChangeBroughtToFront);
}

void CControl::SendToBack() {
  if (Parent) Parent->MoveChildToBack(this);
}

// Looks at the control itself, then depth first from the first child; with duplicate ids the first
// one met in that order is returned.
CControl* CControl::FindById(UINT32 Value) {
  if (Id == Value) return this;
  for (CControl* c = FirstChild; c; c = c->NextSibling) {
    if (CControl* found = c->FindById(Value)) return found;
  }
  return nullptr;
}

// Null only asks for the current layout and does not remove it. The new one is referenced before
// the old one is released, so setting the same layout again cannot drop its last reference.
CControlLayout* CControl::SetLayout(CControlLayout* NewLayout) {
  if (!NewLayout) return Layout;
  NewLayout->AddRef();
  if (Layout) Layout->Release();  // a layout set before gives way
  Layout = NewLayout;
  Layout->Layout(this);
  return Layout;
}

void CControl::Relayout() {
  if (Layout) Layout->Layout(this);
  NotifyAttachments(kChangeRelayout);
}

// ---- geometry ------------------------------------------------------------------------------------

void CControl::RecomputeAbsoluteX(CControl* Control) {
  // A reference at 100 and an X of 20 give 120. The control is computed before its children
  // because they usually measure from it.
  Control->AbsoluteX = (Control->PositionReference ? Control->PositionReference->AbsoluteX : 0) + Control->X;
  for (CControl* c = Control->FirstChild; c; c = c->NextSibling) RecomputeAbsoluteX(c);
  // Content that changed while the control lay off the screen is requested once the move brings it
  // back.
  if (Control->Changed && !IsControlCulled(Control)) InvalidateControl(Control);
}

void CControl::RecomputeAbsoluteY(CControl* Control) {
  Control->AbsoluteY = (Control->PositionReference ? Control->PositionReference->AbsoluteY : 0) + Control->Y;
  for (CControl* c = Control->FirstChild; c; c = c->NextSibling) RecomputeAbsoluteY(c);
  if (Control->Changed && !IsControlCulled(Control)) InvalidateControl(Control);
}

void CControl::SetPositionReference(CControl* Reference) {
  PositionReference = Reference;
  InvalidateControl(this);
  // Setting the same X and Y again recomputes the absolute position of the whole subtree. As the
  // values do not differ, the parent is not asked for a new layout.
  SetX(X);
  SetY(Y);
}

void CControl::SetX(INT32 Value) {
  BOOLEAN differs = Value != X;
  // Damage is taken before and after the move, for the place left and the place reached. With a
  // reference at 100, going from 20 to 50 damages the area at 120 and then the one at 150.
  AddDirty();
  X = Value;
  AbsoluteX = (PositionReference ? PositionReference->AbsoluteX : 0) + X;
  AddDirty();
  for (CControl* c = FirstChild; c; c = c->NextSibling) RecomputeAbsoluteX(c);
  // A control that gave up its bitmap off the screen and moves back onto it is painted again, as
  // its children are (else only its damage is composed, without its content).
  if (Changed && HasOwnContent && !Bitmap && !IsControlCulled(this)) InvalidateControl(this);
  // Starts at the parent: the cached pictures of the ancestors show this control at its old place.
  InvalidateSubtreeCaches(Parent);
  NotifyAttachments(kChangeX);
  if (Sink) Sink->OnXChanged();
  // Only a real change goes up. This ends the circle in which the parent's layout sets the child's
  // position again. NoParentRelayout suppresses the layout but not the parent's auto-sizing.
  if (differs && Parent) Parent->ChildGeometryChanged(NoParentRelayout == 0);
}

void CControl::SetY(INT32 Value) {
  BOOLEAN differs = Value != Y;
  AddDirty();
  Y = Value;
  AbsoluteY = (PositionReference ? PositionReference->AbsoluteY : 0) + Y;
  AddDirty();
  for (CControl* c = FirstChild; c; c = c->NextSibling) RecomputeAbsoluteY(c);
  // A control that gave up its bitmap off the screen and moves back onto it is painted again, as
  // its children are (else only its damage is composed, without its content).
  if (Changed && HasOwnContent && !Bitmap && !IsControlCulled(this)) InvalidateControl(this);
  // From here on the same steps and the same stop condition as in SetX.
  InvalidateSubtreeCaches(Parent);
  NotifyAttachments(kChangeY);
  if (Sink) Sink->OnYChanged();
  if (differs && Parent) Parent->ChildGeometryChanged(NoParentRelayout == 0);
}

void CControl::SetWidth(INT32 Value) {
  BOOLEAN differs = Value != Width;
  // The old area is damaged while Width still has its old value.
  AddDirty();
  Width = Value;
  if (Layout) Layout->Layout(this);
  // Runs even for an unchanged width, so a layout that sets the width of its children must guard
  // itself against being called again from here.
  if (Parent) Parent->Relayout();
  // The bitmap has the old size; with it gone, the repaint requested below has to start from a new
  // one.
  FreeControlBitmap(&Bitmap);
  // Centred and end-aligned places depend on the width: in a parent of 200, growing from 50 to 80
  // moves a centred control from 75 to 60.
  Align(this);
  InvalidateControl(this);
  NotifyAttachments(kChangeWidth);
  if (Sink) Sink->OnWidthChanged();
  if (differs && Parent) Parent->ChildGeometryChanged(NoParentRelayout == 0);
  // Comes last, when size, alignment and the parent's layout have settled the position that is
  // compared with the clip.
  if (ScrollOnResize) ScrollIntoView();
}

void CControl::SetHeight(INT32 Value) {
  BOOLEAN differs = Value != Height;
  AddDirty();
  Height = Value;
  if (Layout) Layout->Layout(this);
  if (Parent) Parent->Relayout();
  // As in SetWidth, the bitmap of the old size has to go before the repaint is requested.
  FreeControlBitmap(&Bitmap);
  Align(this);
  InvalidateControl(this);
  NotifyAttachments(kChangeHeight);
  if (Sink) Sink->OnHeightChanged();
  if (differs && Parent) Parent->ChildGeometryChanged(NoParentRelayout == 0);
  if (ScrollOnResize) ScrollIntoView();
}

// Centring ignores the margin and halves in whole pixels: (200 - 51) / 2 gives 74. At the end, a
// width of 50 and a margin of 10 in a parent of 200 give 140. Without a parent these two do
// nothing, and any other alignment value keeps the position.
void CControl::Align(CControl* Control) {
  CControl* parent = Control->Parent;
  switch (Control->HorizontalAlignment) {
    case kAlignStart: Control->SetX(Control->HorizontalMargin); break;
    case kAlignCentre:
      if (parent) Control->SetX((parent->Width - Control->Width) / 2);
      break;
    case kAlignEnd:
      if (parent) Control->SetX(parent->Width - Control->HorizontalMargin - Control->Width);
      break;
    default: break;
  }
  switch (Control->VerticalAlignment) {
    case kAlignStart: Control->SetY(Control->VerticalMargin); break;
    case kAlignCentre:
      if (parent) Control->SetY((parent->Height - Control->Height) / 2);
      break;
    case kAlignEnd:
      if (parent) Control->SetY(parent->Height - Control->VerticalMargin - Control->Height);
      break;
    default: break;
  }
  // The descendants follow because their centred and end-aligned places depend on the size of
  // their own parents.
  for (CControl* c = Control->FirstChild; c; c = c->NextSibling) Align(c);
}

void CControl::SetHorizontalAlignment(UINT32 Value) {
  HorizontalAlignment = Value;
  Align(this);
  InvalidateControl(this);
}

void CControl::SetVerticalAlignment(UINT32 Value) {
  VerticalAlignment = Value;
  Align(this);
  InvalidateControl(this);
}

// Measures the far edges of the visible children from the control's own origin: children at 10
// with width 50 and at 40 with width 60 give 100. Parts at negative offsets do not count, and
// without visible children both extents are 0.
void CControl::AutoSize() {
  if (!AutoSizeBoth && !AutoWidth && !AutoHeight) return;
  INT32 right = 0;
  INT32 bottom = 0;
  for (CControl* c = FirstChild; c; c = c->NextSibling) {
    if (!c->Visible) continue;
    if (c->X + c->Width > right) right = c->X + c->Width;
    if (c->Y + c->Height > bottom) bottom = c->Y + c->Height;
  }
  // The two extras go to the width alone: an extent of 120 with extras of 4 and 6 gives 130.
  if (right != Width && (AutoSizeBoth || AutoWidth)) SetWidth(right + ExtraWidth1 + ExtraWidth2);
  if (bottom != Height && (AutoSizeBoth || AutoHeight)) SetHeight(bottom);
}

void CControl::ChildGeometryChanged(BOOLEAN DoRelayout) {
  // The size is brought up to date first, so the layout arranges the children in the final space.
  AutoSize();
  if (DoRelayout) Relayout();
}

// Moves the control itself by the smallest distance that brings it into the clipping ancestor. A
// clip from 0 to 100 and a control from 90 to 120 give -20. If it sticks out on both sides, the
// left or top edge wins.
void CControl::ScrollIntoView() {
  CControl* clip = FindClipAncestor();
  if (!clip) return;
  FloatRect a = clip->GetBounds();
  FloatRect s = GetBounds();
  if (a.Left <= s.Left && a.Top <= s.Top && s.Right <= a.Right && s.Bottom <= a.Bottom) return;
  float dx = s.Left < a.Left ? a.Left - s.Left : (s.Right > a.Right ? a.Right - s.Right : 0.0f);
  float dy = s.Top < a.Top ? a.Top - s.Top : (s.Bottom > a.Bottom ? a.Bottom - s.Bottom : 0.0f);
  SetX(static_cast<INT32>(static_cast<float>(X) + dx));
  SetY(static_cast<INT32>(static_cast<float>(Y) + dy));
}

// ---- sink and attachments ------------------------------------------------------------------------

void CControl::SetSink(CEventSink* NewSink) {
  // Stored before the sink is told, so the sink can already reach itself through the control. A
  // sink set before is not informed.
  Sink = NewSink;
  if (NewSink) NewSink->SetControl(this);
}

void CControl::AddAttachment(CDeferredCall* Object, UINT64 Mask) {
  if (!Object) return;
  if (!Attachments) {
    Attachments = static_cast<ControlAttachment*>(AllocateZeroedBuffer(kAttachmentGrowth * sizeof(ControlAttachment)));
    if (!Attachments) return;
    AttachmentCapacity = kAttachmentGrowth;
    AttachmentCount = 0;
  }
  // Gaps left by RemoveAttachment are filled before the table grows. An object added twice gets
  // two slots and two references.
  for (UINT32 i = 0; i < AttachmentCapacity; ++i) {
    if (Attachments[i].Object) continue;
    Attachments[i] = {Object, Mask};
    ++AttachmentCount;
    Object->AddRef();
    return;
  }
  UINT32 capacity = AttachmentCapacity + kAttachmentGrowth;
  auto* grown = static_cast<ControlAttachment*>(AllocateZeroedBuffer(capacity * sizeof(ControlAttachment)));
  // Without memory the old table stays valid, and the new object is neither stored nor referenced.
  if (!grown) return;
  // The references move over with the raw pointers, so no counting is needed. The zeroed rest of
  // the new table is free slots.
  memcpy(grown, Attachments, AttachmentCapacity * sizeof(ControlAttachment));
  FreePoolAndClear(&Attachments);
  Attachments = grown;
  Attachments[AttachmentCapacity] = {Object, Mask};
  AttachmentCapacity = capacity;
  ++AttachmentCount;
  Object->AddRef();
}

// Takes out the first entry of the object only. The slot is emptied before the release, so
// anything the release sets off no longer finds it, and the other entries do not shift.
void CControl::RemoveAttachment(CDeferredCall* Object) {
  if (!Object || !Attachments) return;
  for (UINT32 i = 0; i < AttachmentCapacity; ++i) {
    if (Attachments[i].Object != Object) continue;
    Attachments[i] = {};
    --AttachmentCount;
    Object->Release();
    return;
  }
}

void CControl::NotifyAttachments(UINT64 Mask) {
  if (!Attachments) return;
  UINT32 seen = 0;
  // Counting the entries met lets the loop stop after the last one, even with gaps between them.
  for (UINT32 i = 0; i < AttachmentCapacity && seen < AttachmentCount; ++i) {
    if (!Attachments[i].Object) continue;
    ++seen;
    // One common bit is enough. The object is only marked here.
    if (Attachments[i].Mask & Mask) Attachments[i].Object->MarkPending();
  }
}

// ---- damage and repaint --------------------------------------------------------------------------

void CControl::AddDirty() { AddDirtyRect(this); }

void CControl::Redraw() {
  Changed = 1;
  InvalidateControl(this);
}

// InvalidateControlIn calls this for each invalidation, so attachments hear of content changes
// even when a paint pass is already requested.
void CControl::MarkChanged() {
  NotifyAttachments(kChangeContent);
  Changed = 1;
}

// Clears flags only, all the way up, because each ancestor's cached picture may contain the
// changed control. Composing has to be asked for separately.
void CControl::InvalidateSubtreeCaches(CControl* From) {
  for (CControl* c = From; c; c = c->Parent) c->SubtreeCacheValid = 0;
}

// ---- visual properties ---------------------------------------------------------------------------

void CControl::SetAlpha(UINT8 Value) {
  Alpha = Value;
  // Only composing is requested: a new alpha leaves the painted bitmap as it is.
  AddDirty();
}

void CControl::SetBackgroundColour(UINT32 Value) {
  BackgroundColour = Value;
  // Set for any colour, 0 included, and not cleared by later colours. SetX and SetY look at it
  // before they ask for a repaint.
  HasOwnContent = 1;
  InvalidateControl(this);
}

void CControl::SetTextColour(UINT32 Value) {
  TextColour = Value;
  HasOwnContent = 1;
  InvalidateControl(this);
}

void CControl::SetRotation(INT32 Value) {
  // AddDirtyRectTo works with the current angle, so the old and the new outline are each damaged.
  // A control of 100 × 20 turned by 90 degrees about its centre covers about 20 × 100.
  AddDirty();
  Rotation = Value;
  AddDirty();
  // Unlike a move, a turn starts at the control itself, so its own cached picture is marked out of
  // date too.
  InvalidateSubtreeCaches(this);
}

void CControl::SetPivotX(INT32 Value) {
  // The pivot counts from the control's own corner and shifts the turned outline, so both outlines
  // are damaged here as well.
  AddDirty();
  PivotX = Value;
  AddDirty();
}

void CControl::SetPivotY(INT32 Value) {
  AddDirty();
  PivotY = Value;
  AddDirty();
}

void CControl::SetCacheSubtree(BOOLEAN Value) {
  CacheSubtree = Value;
  // Cleared in either direction, so a picture left from an earlier use is not taken for current.
  // The bitmap itself is not freed here.
  SubtreeCacheValid = 0;
  AddDirty();
}

void CControl::SetClipChildren(BOOLEAN Value) {
  // The flag reaches beyond painting: damage is cut to such a control, HitTest skips its children
  // for points outside it, and ScrollIntoView uses it as the visible area.
  ClipChildren = Value;
  InvalidateControl(this);
}

void CControl::SetDrawFlag(BOOLEAN* Flag, BOOLEAN Value) {
  *Flag = Value;
  // Switching a flag on marks the control as having content. Switching one off does not undo that,
  // since something else may still draw.
  HasOwnContent = (HasOwnContent == 1 || Value != 0) ? 1 : 0;
  InvalidateControl(this);
}

void CControl::SetDrawShadow(BOOLEAN Value) { SetDrawFlag(&DrawShadow, Value); }
void CControl::SetDrawFill(BOOLEAN Value) { SetDrawFlag(&DrawFill, Value); }
void CControl::SetDrawBorder(BOOLEAN Value) { SetDrawFlag(&DrawBorder, Value); }

void CControl::SetVisible(BOOLEAN Value) {
  // The painting passes over a hidden control: the screen under it is composed again here.
  if ((Visible != 0) != (Value != 0)) AddDirty();
  Visible = Value;
  InvalidateControl(this);
  if (Layout) Layout->Layout(this);
  if (Parent) Parent->Relayout();
}

void CControl::SetDamageMarginEnabled(BOOLEAN Value) {
  // The margin is part of the damaged area, so the wider of the two areas is covered whichever way
  // the setting goes.
  AddDirty();
  DamageMarginEnabled = Value;
  AddDirty();
  InvalidateSubtreeCaches(Parent);
}

void CControl::SetDamageMargin(INT32 Value) {
  AddDirty();
  DamageMargin = Value;
  AddDirty();
  InvalidateSubtreeCaches(Parent);
}

void CControl::SetUserNumber(float Value) {
  UserNumber = Value;
  InvalidateControl(this);
}

void CControl::SetShowImage(BOOLEAN Value) {
  ShowImage = Value;
  HasOwnContent = (HasOwnContent == 1 || Value != 0) ? 1 : 0;
  Redraw();
}

void CControl::SetScale(float Value) {
  Scale = Value;
  InvalidateControl(this);
}

void CControl::SetColorMatrix(const float* Matrix) {
  // A whole matrix is read, so the array must have at least that many elements. Null keeps the old
  // one. No repaint is requested here.
  if (Matrix) memcpy(ColorMatrix, Matrix, sizeof(ColorMatrix));
}

// ---- images --------------------------------------------------------------------------------------

void CControl::TakeImage(gfx::Bitmap* NewImage) {
  // The cache keeps a bitmap alive while a control shows it.
  RetainCachedBitmap(NewImage);
  // The new image is retained before the old one is released, so setting the same image again does
  // not give up its last use.
  ReleaseCachedBitmap(Image);
  Image = NewImage;
  ImageWidth = CachedBitmapWidth(NewImage);
  ImageHeight = CachedBitmapHeight(NewImage);
  Redraw();
}

void CControl::SetImageByName(const CHAR16* Name) { TakeImage(LoadBitmapByFileName(Name)); }

void CControl::SetImageFromFvFile(const EFI_GUID* File, UINT32 Index) { TakeImage(LoadBitmapByFvFile(File, 1, Index)); }

void CControl::SetImageFromBuffer(const VOID* Buffer, UINTN Size, const CHAR16* Name) {
  // The control's present size goes into the loading, so it has to be set before this call.
  TakeImage(LoadBitmapFromBuffer(Buffer, Size, Width, Height, Name));
}

// ---- events and hit tests ------------------------------------------------------------------------

BOOLEAN CControl::ContainsPoint(INT32 Px, INT32 Py) const {
  return AbsoluteX <= Px && Px < AbsoluteX + Width && AbsoluteY <= Py && Py < AbsoluteY + Height;
}

// Asks the front child first, so the topmost control wins. A hidden control hides its subtree,
// while children of a control without clipping can be hit outside its bounds.
CControl* CControl::HitTest(INT32 Px, INT32 Py, BOOLEAN RequireAccepting) {
  if (!Visible) return nullptr;
  if (!ClipChildren || ContainsPoint(Px, Py)) {
    for (CControl* c = LastChild; c; c = c->PreviousSibling) {
      CControl* r = c->HitTest(Px, Py, RequireAccepting);
      if (!r) continue;
      // A hit that does not accept the pointer is passed over, and the search goes on with the
      // siblings behind it.
      if (!RequireAccepting || r->AcceptsPointer) return r;
    }
  }
  // The control returns itself without looking at AcceptsPointer. Its caller in the recursion
  // checks that, so whoever starts the search must check the final result.
  return ContainsPoint(Px, Py) ? this : nullptr;
}

CControl* CControl::FindClipAncestor() {
  for (CControl* c = Parent; c; c = c->Parent) {
    if (c->ClipChildren) return c;
  }
  // With no clipping ancestor the root stands for the visible area; before a root is attached this
  // is null, which ScrollIntoView handles.
  return GetCompositorRootControl();
}

// Passes the news to the sink and does nothing without one; which control has the focus is not
// recorded here.
void CControl::SetFocus() {
  if (Sink) Sink->OnFocusIn();
}

void CControl::KillFocus() {
  if (Sink) Sink->OnFocusOut();
}

void CControl::SendMessage(UINTN Message) {
  if (Sink) Sink->OnMessage(Message);
}

void CControl::BroadcastMessage(UINTN Message) {
  SendMessage(Message);
  // The control gets the message before its children, front ones last. A handler must not destroy
  // the child being called, because its NextSibling is read afterwards.
  for (CControl* c = FirstChild; c; c = c->NextSibling) c->BroadcastMessage(Message);
}

// Goes to the nearest ancestor that has a sink and stops there, whatever that sink does with it.
// The control's own sink is not asked.
void CControl::PostToAncestorSink(UINTN Message) {
  for (CControl* c = Parent; c; c = c->Parent) {
    if (c->Sink) {
      c->SendMessage(Message);
      return;
    }
  }
}

// Keys do not climb to the parent from here; without a sink the answer is 0.
BOOLEAN CControl::OnKeyAction(UINT32 Action) { return Sink ? Sink->OnKeyAction(Action) : 0; }

void CControl::OnMouseEvent(INT32 Px, INT32 Py, UINT32 Flags, CControl* Hit) {
  if (Sink) Sink->OnMouseEvent(Px, Py, Flags, Hit);
}

// Without a sink the event goes on to the parent; a sink's default does the same.
#define FORWARD_OR_BUBBLE(Name)                                          \
  void CControl::Name(INT32 Px, INT32 Py, UINT32 Flags, CControl* Hit) { \
    if (Sink) {                                                          \
      Sink->Name(Px, Py, Flags, Hit);                                    \
    } else if (Parent) {                                                 \
      Parent->Name(Px, Py, Flags, Hit);                                  \
    }                                                                    \
  }
// Coordinates and Hit go up unchanged, so a parent's sink still sees which control was hit first.
// At a topmost control without a sink the event ends.
FORWARD_OR_BUBBLE(OnLeftDown)
FORWARD_OR_BUBBLE(OnLeftUp)
FORWARD_OR_BUBBLE(OnReleaseElsewhere)
FORWARD_OR_BUBBLE(OnMouseEnter)
FORWARD_OR_BUBBLE(OnMouseLeave)
#undef FORWARD_OR_BUBBLE

void CControl::OnClick(INT32 Px, INT32 Py, UINT32 Flags, CControl* Hit) {
  // Clicks do not climb from a control without a sink, unlike the button events above; they are
  // dropped, as are third-button, move and timer events.
  if (Sink) Sink->OnClick(Px, Py, Flags, Hit);
}

void CControl::OnThirdButton(INT32 Px, INT32 Py, UINT32 Flags, CControl* Hit) {
  if (Sink) Sink->OnThirdButton(Px, Py, Flags, Hit);
}

void CControl::OnMouseMove(INT32 Px, INT32 Py, UINT32 Flags, CControl* Hit) {
  if (Sink) Sink->OnMouseMove(Px, Py, Flags, Hit);
}

void CControl::OnTimerTick(UINT32 Argument) {
  if (Sink) Sink->OnTimerTick(Argument);
}
