/*
 * Moves the key focus through a scrolling column of rows and keeps the focused row inside the
 * view. Keys and the matching messages both end in OnKeyAction, which picks a single step, a jump
 * to an end or a page. A step starts from the control's LinkedChild, which the focus-in message
 * records, and does nothing while that is null. Steps and jumps scroll through
 * ScrollChildIntoView, while a page sets the content's Y itself. Content and Layout can stay null
 * after a failed construction, so the key handling tests for that first.
 */
#include "widgets/VerticalListContainer.h"

#include "engine/base/KeyMap.h"
#include "gui/runtime/Animation.h"
#include "gui/tree/Control.h"
#include "widgets/ElementEvent.h"
#include "widgets/KeyFocus.h"
#include "widgets/WidgetAttributes.h"

namespace {

// The bottom edge is exclusive: a row at 100 with height 40 gives 140, so a row whose bottom
// equals the view's still fits whole.
INT32 BottomOf(const CControl* Control) { return Control->AbsoluteY + Control->Height; }

CControl* FirstVisibleChild(CControl* Control) {
  for (CControl* c = Control->FirstChild; c != nullptr; c = c->NextSibling) {
    if (c->Visible) return c;
  }
  return nullptr;
}

CControl* LastVisibleChild(CControl* Control) {
  for (CControl* c = Control->LastChild; c != nullptr; c = c->PreviousSibling) {
    if (c->Visible) return c;
  }
  return nullptr;
}

// The limits are symmetric, so a result can be negated without overflow; 0x80000000 comes back as
// 0x7FFFFFFF.
INT32 Clamp32(INT64 Value) {
  if (Value > 0x7FFFFFFF) return 0x7FFFFFFF;
  if (Value < -0x7FFFFFFF) return -0x7FFFFFFF;
  return INT32(Value);
}

}  // namespace

// The walk begins at the parent, so a control does not lie in itself. Null on either side gives
// FALSE, which lets OnMessage pass a focused control that may be null.
BOOLEAN ControlLiesIn(const CControl* Control, const CControl* Ancestor) {
  if (Control == nullptr || Ancestor == nullptr) return FALSE;
  for (const CControl* c = Control->Parent; c != nullptr; c = c->Parent) {
    if (c == Ancestor) return TRUE;
  }
  return FALSE;
}

// Builds from the outside in: view, content, layout. Without a view or a content the constructor
// stops and leaves the later members null; without a layout it still attaches the content.
CVerticalListContainer::CVerticalListContainer(CControl* Parent) : CWidgetBase(Parent) {
  SetUserData(const_cast<CHAR8*>(kTagVerticalListContainer));
  if (InnerControl == nullptr) return;
  View = new CScrollView(InnerControl, kScrollVertical);
  if (View == nullptr) return;
  if (View->GetControl() == nullptr) {
    // A view without a control has nothing to parent the content to. Its reference is given back
    // here, and the null keeps the destructor from releasing it again.
    View->Release();
    View = nullptr;
    return;
  }
  Content = new CControl(View->GetControl());
  if (Content == nullptr) return;
  // The content's height follows its rows.
  Content->SetAutoHeight(1);
  Layout = new CStackLayout(TRUE);
  if (Layout != nullptr) {
    Content->SetLayout(Layout);
    Layout->Release();  // the content holds it now
  }
  View->AttachScrollContent(Content);
}

CVerticalListContainer::~CVerticalListContainer() {
  // The view's control died with this widget's; the view goes with this last reference.
  if (View != nullptr) View->Release();
  View = nullptr;
}

// ---- size -----------------------------------------------------------------------------------------

VOID SizeScrollingContent(CWidgetBase* Widget, CScrollView* View, CControl* Content, BOOLEAN Horizontal) {
  // The inner control is sized before the others because they copy its size: a control 400 wide
  // with a MarginX of 10 gives an inner width of 380, and the content and the view follow.
  CControl* control = Widget != nullptr ? Widget->GetControl() : nullptr;
  CControl* inner = Widget != nullptr ? Widget->InnerControl : nullptr;
  if (control == nullptr || inner == nullptr) return;
  CControl* view = View != nullptr ? View->GetControl() : nullptr;
  if (Horizontal) {
    // A control that fits its width to its children takes it from them (see the widget root).
    if (!control->AutoWidth && !control->AutoSizeBoth) inner->SetWidth(control->Width - 2 * Widget->MarginX);
    if (Content != nullptr && !Content->AutoWidth && !Content->AutoSizeBoth) Content->SetWidth(inner->Width);
    if (view != nullptr) view->SetWidth(inner->Width);
  } else {
    if (!control->AutoHeight && !control->AutoSizeBoth) inner->SetHeight(control->Height - 2 * Widget->MarginY);
    // The vertical list's content has automatic height and is skipped here; setting it to the
    // view's height would leave nothing to scroll.
    if (Content != nullptr && !Content->AutoHeight && !Content->AutoSizeBoth) Content->SetHeight(inner->Height);
    if (view != nullptr) view->SetHeight(inner->Height);
  }
}

void CVerticalListContainer::OnWidthChanged() { SizeScrollingContent(this, View, Content, TRUE); }
void CVerticalListContainer::OnHeightChanged() { SizeScrollingContent(this, View, Content, FALSE); }

void CVerticalListContainer::ApplyAttributes(const LayoutAttribute* List) {
  // The base goes first, since it fills the ExtraWords read below.
  CWidgetBase::ApplyAttributes(List);
  if (Layout == nullptr || Content == nullptr) return;
  // The start offset (346) and the spacing (347), kept unscaled by the widget base.
  Layout->SetStartOffset(ScaleToScreenX(ExtraWords[6]));
  Layout->SetSpacing(ScaleToScreenX(ExtraWords[7]));
  // Both values move the rows, so the rows are placed again at once.
  Layout->Layout(Content);
}

// ---- keys -----------------------------------------------------------------------------------------

BOOLEAN CVerticalListContainer::MoveToRow(BOOLEAN Forward) {
  if (Control == nullptr || Content == nullptr || InnerControl == nullptr) return TRUE;
  CControl* remembered = Control->LinkedChild;
  if (remembered == nullptr) return TRUE;
  CControl* found = Forward ? Control->FindFocusableForward(remembered->NextSibling)
                            : Control->FindFocusableBackward(remembered->PreviousSibling);
  // Nothing focusable is left that way, so the row at that end is shown again; the focus does not
  // wrap round to the other end.
  if (found == nullptr) return JumpToEnd(Forward, TRUE);
  // The search covers the whole control. Moving the content cannot bring in something outside it,
  // so such a control only gets the focus.
  if (ControlLiesIn(found, Content)) {
    const INT32 margin = ScaleToScreenY(SpacingWord());
    if (Forward && BottomOf(found) > BottomOf(InnerControl)) {
      ScrollChildIntoView(Content, found, InnerControl, margin, 0, 2);
    } else if (!Forward && found->AbsoluteY < InnerControl->AbsoluteY) {
      ScrollChildIntoView(Content, found, InnerControl, margin, 0, 1);
    }
  }
  GiveKeyFocus(found);
  return TRUE;
}

BOOLEAN CVerticalListContainer::JumpToEnd(BOOLEAN Last, BOOLEAN TakeFocus) {
  if (Control == nullptr || Content == nullptr || InnerControl == nullptr) return TRUE;
  CControl* row = Last ? LastVisibleChild(Content) : FirstVisibleChild(Content);
  if (row == nullptr) return TRUE;
  if (Content->Height > InnerControl->Height) {
    ScrollChildIntoView(Content, row, InnerControl, ScaleToScreenX(SpacingWord()), 0, Last ? 2 : 1);
  }
  // The search runs inwards from the end row: if the last row takes no focus, it is still scrolled
  // into view and the focus goes to one before it.
  CControl* found = Last ? Control->FindFocusableBackward(row) : Control->FindFocusableForward(row);
  if (found == nullptr) return TRUE;
  if (TakeFocus) {
    GiveKeyFocus(found);
  } else {
    // Current for the containers above, while the key focus stays where it is.
    found->SetFocus();
    found->KillFocus();
  }
  return TRUE;
}

void CVerticalListContainer::FocusFirstInView() {
  // Page calls this after it has moved the content and has tested Control and Content, which are
  // used here without a test.
  const INT32 top = Control->AbsoluteY, bottom = BottomOf(Control);
  for (CControl* c = Content->FirstChild; c != nullptr; c = c->NextSibling) {
    CControl* found = Control->FindFocusableForward(c);
    // A row whose top lies on the view's top edge is in the view: the first row a page brought.
    if (found != nullptr && top <= found->AbsoluteY && found->AbsoluteY < bottom) {
      GiveKeyFocus(found);
      return;
    }
  }
}

BOOLEAN CVerticalListContainer::Page(BOOLEAN Down) {
  if (Control == nullptr || Content == nullptr) return TRUE;
  // The view of the paging is the list's own control.
  const INT32 viewHeight = Control->Height;
  if (Content->Height < viewHeight) return TRUE;
  const INT32 top = Control->AbsoluteY, bottom = BottomOf(Control);
  INT64 page = viewHeight;
  // Finds the row cut by the edge the page moves towards. The early breaks rely on the children
  // standing in order from top to bottom.
  for (CControl* c = Content->FirstChild; c != nullptr; c = c->NextSibling) {
    if (!c->Visible) continue;
    if (Down) {
      if (c->AbsoluteY > bottom) break;
      if (BottomOf(c) > bottom) {
        page = INT64(c->AbsoluteY) - top;  // the row across the bottom edge comes to the top
        break;
      }
    } else {
      if (c->AbsoluteY >= top) break;
      if (BottomOf(c) > top) {
        // The row across the top edge comes to end at the bottom edge: with 30 pixels of it
        // showing in a view of 300, the page is 270.
        page = INT64(viewHeight) - (INT64(BottomOf(c)) - top);
        break;
      }
    }
  }
  // A row that fills the view from its top edge would page by nothing: a whole view then.
  if (page <= 0) page = viewHeight;
  INT64 shift = 0;
  if (Down) {
    // What the content still has below the coming page. With content 700, view 300 and a page of
    // 280, Y 0 leaves 420, so the shift is the full 280. At Y -280 it leaves 140, so the shift is
    // 140 + 280 - 300 = 120, and Y becomes -400, where the content's end meets the bottom of the
    // view.
    const INT64 remaining = INT64(Content->Height) - page + Content->Y;
    if (remaining <= 0) return TRUE;
    shift = remaining > page ? page : remaining + page - viewHeight;
    shift = -shift;
  } else {
    // The content's top stops at the view's: at Y -100 a page of 270 moves by 100 only, and at Y 0
    // nothing moves.
    shift = -INT64(Content->Y) < page ? -INT64(Content->Y) : page;
    if (shift <= 0) return TRUE;
  }
  // At once: a row's scroll still running would take the content back.
  if (ScrollTween != nullptr) ScrollTween->Timer.Running = 0;
  Content->SetY(Clamp32(INT64(Content->Y) + shift));
  // The shift is 0 when the content's end already lies on the bottom edge; the focus then stays on
  // its row.
  if (shift != 0) FocusFirstInView();
  return TRUE;
}

// TRUE means the action belongs to the list, even when there was no row to move to.
BOOLEAN CVerticalListContainer::OnKeyAction(UINT32 Action) {
  switch (Action) {
    case KeyActionDown: return MoveToRow(TRUE);
    case KeyActionUp: return MoveToRow(FALSE);
    case KeyActionHome: return JumpToEnd(FALSE, TRUE);
    case KeyActionEnd: return JumpToEnd(TRUE, TRUE);
    case kActionMarkLastRow: return JumpToEnd(TRUE, FALSE);
    case KeyActionPageDown: return Page(TRUE);
    case KeyActionPageUp: return Page(FALSE);
    default: return FALSE;
  }
}

// ---- messages -------------------------------------------------------------------------------------

void CVerticalListContainer::PassRelayoutUp() {
  CControl* parent = Control != nullptr ? Control->Parent : nullptr;
  if (parent == nullptr || parent->Layout == nullptr) return;
  parent->Layout->ApplyOrder(parent);
  for (CControl* c = parent; c != nullptr; c = c->Parent) {
    if (c->Sink != nullptr) {
      c->SendMessage(kMessageRelayout);
      return;
    }
  }
}

void CVerticalListContainer::OnMessage(UINTN Message) {
  if (Control == nullptr) return;
  switch (Message) {
    case kMessageRelayout:
      PassRelayoutUp();
      // The redraw also happens when PassRelayoutUp gave up early for want of a parent with a
      // layout.
      Control->Redraw();
      return;
    case kMessageUp: OnKeyAction(KeyActionUp); return;
    case kMessageDown: OnKeyAction(KeyActionDown); return;
    case kMessagePageUp: OnKeyAction(KeyActionPageUp); return;
    case kMessagePageDown: OnKeyAction(KeyActionPageDown); return;
    case kMessageHome: OnKeyAction(KeyActionHome); return;
    case kMessageEnd: OnKeyAction(KeyActionEnd); return;
    case kMessageShowFocused: {
      // The trail, else the control with the key focus: by the time the message arrives the
      // containers the focus entered have put themselves on the trail.
      CControl* focused = gLastFocusedControl;
      if (!ControlLiesIn(focused, Content)) focused = KeyFocusedControl();
      if (!ControlLiesIn(focused, Content) || InnerControl == nullptr) return;
      const INT32 margin = ScaleToScreenY(SpacingWord());
      if (BottomOf(focused) > BottomOf(InnerControl)) {
        ScrollChildIntoView(Content, focused, InnerControl, margin, 0, 2);
      } else if (focused->AbsoluteY < InnerControl->AbsoluteY) {
        ScrollChildIntoView(Content, focused, InnerControl, margin, 0, 1);
      }
      return;
    }
    case kMessageFocusIn:
      // The order matters: the global still names the child the focus came through, and it must be
      // linked before the list puts itself there for its ancestors. MoveToRow later starts from
      // this link.
      Control->SetLinkedChild(gLastFocusedControl);
      gLastFocusedControl = Control;
      Control->PostToAncestorSink(kMessageFocusIn);
      Control->UpdateActiveItem();
      return;
    // Ends here, while messages without a case of their own go on to the ancestors.
    case kMessageFocusOut: return;
    default: Control->PostToAncestorSink(Message); return;
  }
}
