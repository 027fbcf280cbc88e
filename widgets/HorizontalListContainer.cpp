/*
 * Holds a row of items in a content control inside a scroll view, placed by a horizontal stack
 * layout. Focus messages record which item was reached last, and Move searches onward from that
 * item, wraps or stops at the ends, scrolls the item found into view and then focuses it. Left and
 * Right messages and the key actions share this path. The layout is created in the constructor but
 * gets its offset and spacing in ApplyAttributes.
 */
#include "widgets/HorizontalListContainer.h"

#include "engine/base/KeyMap.h"
#include "gui/runtime/InputDispatcher.h"
#include "gui/tree/Control.h"
#include "widgets/ElementEvent.h"
#include "widgets/KeyFocus.h"
#include "widgets/VerticalListContainer.h"
#include "widgets/WidgetAttributes.h"

namespace {

INT32 RightOf(const CControl* Control) { return Control->AbsoluteX + Control->Width; }

}  // namespace

CHorizontalListContainer::CHorizontalListContainer(CControl* Parent) : CWidgetBase(Parent) {
  SetUserData(const_cast<CHAR8*>(kTagHorizontalListContainer));
  if (InnerControl == nullptr) return;
  View = new CScrollView(InnerControl, kScrollBothAxes);
  if (View == nullptr) return;
  // Without the view's control there is no parent for the content, so the view is released and the
  // list stays without content and layout.
  if (View->GetControl() == nullptr) {
    View->Release();
    View = nullptr;
    return;
  }
  Content = new CControl(View->GetControl());
  if (Content == nullptr) return;
  Content->SetAutoWidth(1);
  Layout = new CStackLayout(FALSE);
  if (Layout != nullptr) {
    Content->SetLayout(Layout);
    Layout->Release();  // the content holds it now
  }
  View->AttachScrollContent(Content);
}

CHorizontalListContainer::~CHorizontalListContainer() {
  if (View != nullptr) View->Release();
  View = nullptr;
}

void CHorizontalListContainer::OnWidthChanged() { SizeScrollingContent(this, View, Content, TRUE); }
void CHorizontalListContainer::OnHeightChanged() { SizeScrollingContent(this, View, Content, FALSE); }

void CHorizontalListContainer::ApplyAttributes(const LayoutAttribute* List) {
  CWidgetBase::ApplyAttributes(List);
  UINT64 n = 0;
  // An attribute missing from the list leaves the flag as it was.
  if (ReadAttributeNumber(List, kAttrListActivateOnMove, &n)) ActivateOnMove = n != 0;
  if (ReadAttributeNumber(List, kAttrListNoWrap, &n)) NoWrap = n != 0;
  if (Layout == nullptr || Content == nullptr) return;
  Layout->SetStartOffset(ScaleToScreenX(ExtraWords[6]));
  Layout->SetSpacing(ScaleToScreenX(ExtraWords[7]));
  // The new offset and spacing take effect on the items only with another layout pass.
  Layout->Layout(Content);
}

void CHorizontalListContainer::ScrollTo(CControl* Item, UINT32 Where) {
  ScrollChildIntoView(Content, Item, InnerControl, ScaleToScreenX(ExtraWords[7]), 1, Where);
}

BOOLEAN CHorizontalListContainer::Move(BOOLEAN Forward) {
  if (Control == nullptr || Content == nullptr || InnerControl == nullptr) return FALSE;
  CControl* remembered = Control->LinkedChild;
  CControl* found = nullptr;
  // Without a remembered item (the focus never came in) the search starts as after the end.
  if (remembered != nullptr) {
    found = Forward ? Control->FindFocusableForward(remembered->NextSibling)
                    : Control->FindFocusableBackward(remembered->PreviousSibling);
  }
  BOOLEAN wrapped = FALSE;
  if (found == nullptr) {
    if (NoWrap) {
      // Backward out of the first item goes to the container around; forward nothing is posted.
      if (!Forward) Control->PostToAncestorSink(kMessageLeft);
      // FALSE tells the caller that the focus did not move, also when the message went to the
      // container around.
      return FALSE;
    }
    // Wraps by searching inward from the opposite end of the content. If the remembered item is
    // the only focusable one, it is found again and keeps the focus.
    found = Forward ? Control->FindFocusableForward(Content->FirstChild)
                    : Control->FindFocusableBackward(Content->LastChild);
    if (found == nullptr) return FALSE;
    wrapped = TRUE;
  }
  if (ControlLiesIn(found, Content)) {
    // Both sides are measured before any scrolling, since a scroll moves the item's absolute
    // place.
    const BOOLEAN beforeStart = found->AbsoluteX < InnerControl->AbsoluteX;
    const BOOLEAN pastEnd = RightOf(found) > RightOf(InnerControl);
    if (!wrapped) {
      if (!Forward && beforeStart) ScrollTo(found, 1);
      if (Forward && pastEnd) ScrollTo(found, 2);
    } else {
      // Round the end: the item reached is shown from the other side.
      if (!Forward && pastEnd) ScrollTo(found, 2);
      // Going forward from the last item to the first, the target usually lies left of the view,
      // so it is the start that must be tested, not the end.
      if (Forward && beforeStart) ScrollTo(found, 1);
    }
  }
  GiveKeyFocus(found);
  // The item is pressed after it has the focus, and only if it has a sink. A press does not happen
  // on Home or End, which do not pass through here.
  if (ActivateOnMove && found->Sink != nullptr) found->Sink->OnKeyAction(KeyActionSelect);
  return TRUE;
}

BOOLEAN CHorizontalListContainer::OnKeyAction(UINT32 Action) {
  switch (Action) {
    case KeyActionLeft:
    case KeyActionUp: return Move(FALSE);
    case KeyActionRight:
    case KeyActionDown: return Move(TRUE);
    case KeyActionHome:
    case KeyActionEnd: {
      const BOOLEAN home = Action == KeyActionHome;
      CControl* found = nullptr;
      BroadcastNavigate(home ? kNavigateFirstEnabled : kNavigateLastEnabled, &found);
      if (found == nullptr) return FALSE;
      GiveKeyFocus(found);
      if (Content == nullptr || InnerControl == nullptr) return TRUE;
      if (home) {
        CControl* first = Content->FirstChild;
        // Scrolls to the first child even if the focus went to a later one, so disabled items at
        // the start are shown as well.
        if (first != nullptr && first->AbsoluteX < InnerControl->AbsoluteX) ScrollTo(first, 1);
      } else if (ControlLiesIn(found, Content) && RightOf(found) > RightOf(InnerControl)) {
        ScrollTo(found, 2);
      }
      return TRUE;
    }
    default: return FALSE;
  }
}

void CHorizontalListContainer::OnMessage(UINTN Message) {
  if (Control == nullptr) return;
  switch (Message) {
    // Up and Down messages are not taken here but go on to the ancestor, although OnKeyAction
    // accepts the matching actions.
    case kMessageLeft: OnKeyAction(KeyActionLeft); return;
    case kMessageRight: OnKeyAction(KeyActionRight); return;
    case kMessageFocusIn:
      // Links the control focused last before replacing it with this one; the other way round the
      // list would link itself and lose the item Move starts from.
      Control->SetLinkedChild(gLastFocusedControl);
      gLastFocusedControl = Control;
      Control->PostToAncestorSink(kMessageFocusIn);
      Control->UpdateActiveItem();
      return;
    default: Control->PostToAncestorSink(Message); return;
  }
}
