/*
 * Nests a scroll view in the inner control and a content control in the view, and lets a grid
 * layout place the items in the content. ApplyAttributes chooses the axis and watches the
 * content's relayouts, so a new extent of the items comes back through OnWidthChanged or
 * OnHeightChanged. On a release the places of the items become their sibling order, and their ids
 * are gathered and raised as one event. Messages are turned into key actions, and the arrow
 * actions end in Move. The constructor can stop partway and leave members null, which is why the
 * methods test them first.
 */
#include "widgets/GridContainer.h"

#include <cstring>

#include "ValueDescriptor.h"
#include "engine/base/BaseLib.h"
#include "engine/base/KeyMap.h"
#include "gui/runtime/InputDispatcher.h"
#include "gui/tree/Control.h"
#include "widgets/DragReorderContainer.h"
#include "widgets/ElementEvent.h"
#include "widgets/KeyFocus.h"
#include "widgets/VerticalListContainer.h"
#include "widgets/WidgetAttributes.h"

namespace {

// Absolute coordinates, so that an item in the scrolled content can be compared directly with the
// inner control outside it.
INT32 Lead(const CControl* Control, BOOLEAN Horizontal) { return Horizontal ? Control->AbsoluteX : Control->AbsoluteY; }
INT32 Trail(const CControl* Control, BOOLEAN Horizontal) {
  return Horizontal ? Control->AbsoluteX + Control->Width : Control->AbsoluteY + Control->Height;
}

}  // namespace

CGridContainer::CGridContainer(CControl* Parent) : CWidgetBase(Parent) {
  if (InnerControl == nullptr) return;
  View = new CScrollView(InnerControl, kScrollBothAxes);
  if (View == nullptr) return;
  // A view without a control cannot hold the content. It is given back and View cleared, so the
  // destructor does not release it again.
  if (View->GetControl() == nullptr) {
    View->Release();
    View = nullptr;
    return;
  }
  Content = new CControl(View->GetControl());
  if (Content == nullptr) return;
  Layout = new CGridLayout();
  if (Layout != nullptr) {
    Content->SetLayout(Layout);
    Layout->Release();  // the content holds it now
  }
  View->AttachScrollContent(Content);
}

CGridContainer::~CGridContainer() {
  // The watch carries a pointer to this container and to one of its handlers, so it goes before
  // the members those handlers use.
  ReleaseWidgetDelegate(&ExtentWatch);
  FreePoolAndClear(&OrderedIds);
  if (View != nullptr) View->Release();
  View = nullptr;
}

INT32 CGridContainer::SpacingMargin(BOOLEAN Horizontal) const {
  return Horizontal ? ScaleToScreenX(ExtraWords[7]) : ScaleToScreenY(ExtraWords[7]);
}

// ---- size and attributes --------------------------------------------------------------------------

void CGridContainer::OnWidthChanged() {
  if (Control == nullptr || InnerControl == nullptr || Layout == nullptr || Content == nullptr) return;
  // The margin comes off both sides: a control 300 wide with MarginX 10 leaves 280.
  InnerControl->SetWidth(Control->Width - 2 * MarginX);
  // Only a horizontal line follows its width extent. The cached value keeps the content untouched
  // when a relayout gives the same extent.
  if (!Layout->Vertical && Layout->GetWidthExtent() != CachedWidthExtent) {
    CachedWidthExtent = Layout->GetWidthExtent();
    if (CachedWidthExtent == -1) {
      InnerControl->SetWidth(0);
      Content->SetWidth(0);
    } else {
      Content->SetWidth(CachedWidthExtent);
    }
  }
  // Taken from the inner control after the steps above, so the view matches whatever width was
  // finally set there.
  if (View != nullptr && View->GetControl() != nullptr) View->GetControl()->SetWidth(InnerControl->Width);
}

void CGridContainer::OnHeightChanged() {
  if (Control == nullptr || InnerControl == nullptr || Layout == nullptr || Content == nullptr) return;
  InnerControl->SetHeight(Control->Height - 2 * MarginY);
  // The counterpart of the width: here only a vertical line follows its extent.
  if (Layout->Vertical && Layout->GetHeightExtent() != CachedHeightExtent) {
    CachedHeightExtent = Layout->GetHeightExtent();
    if (CachedHeightExtent == -1) {
      InnerControl->SetHeight(0);
      Content->SetHeight(0);
    } else {
      Content->SetHeight(CachedHeightExtent);
    }
  }
  if (View != nullptr && View->GetControl() != nullptr) View->GetControl()->SetHeight(InnerControl->Height);
}

void CGridContainer::ApplyAttributes(const LayoutAttribute* List) {
  CWidgetBase::ApplyAttributes(List);
  if (Control == nullptr || InnerControl == nullptr || Layout == nullptr || Content == nullptr || View == nullptr) {
    return;
  }
  CControl* view = View->GetControl();
  const INT32 orientation = ExtraWords[0], extra = ExtraWords[1];
  // Any orientation other than 0 (vertical) or 1 (horizontal) keeps the layout's present axis,
  // margin and spacing, and leaves sizes and watch as they are.
  if (orientation != 0 && orientation != 1) {
    Layout->Layout(Content);
    return;
  }
  const BOOLEAN vertical = orientation == 0;
  Layout->SetVertical(vertical);
  Layout->SetMargin(vertical ? ScaleToScreenY(ExtraWords[6]) : ScaleToScreenX(ExtraWords[6]));
  Layout->SetSpacing(vertical ? ScaleToScreenY(ExtraWords[7]) : ScaleToScreenX(ExtraWords[7]));
  // Across the line the three controls take the control's size (and the extra along it).
  CControl* const sized[3] = {InnerControl, view, Content};
  // A vertical line in a control 200 wide with an extra of 20 makes all three 220 wide. The size
  // along the line is provisional: the handler called at the end replaces it.
  for (CControl* c : sized) {
    c->SetHeight(vertical ? Control->Height : Control->Height + extra);
    c->SetWidth(vertical ? Control->Width + extra : Control->Width);
  }
  // Attributes can be applied again with the other orientation. The old watch is dropped first, so
  // that just one handler, the one for the present axis, is connected.
  ReleaseWidgetDelegate(&ExtentWatch);
  ExtentWatch = CWidgetDelegate<CGridContainer>::Watch(
      Content, kChangeRelayout, this, vertical ? &CGridContainer::OnHeightChanged : &CGridContainer::OnWidthChanged);
  // Laid out first, so that the extent the handler takes is the items' (not -1, which would size
  // the line to nothing until the next change of an item).
  Layout->Layout(Content);
  if (vertical)
    OnHeightChanged();
  else
    OnWidthChanged();
}

void CGridContainer::BindEngineData(VOID* Data) {
  CWidgetBase::BindEngineData(Data);
  if (EngineData == nullptr || Content == nullptr) return;
  GridOrderRecord record = {};
  // The kind is read alone first, because data of another kind need not be as long as a whole
  // order record. Copying also avoids relying on the data's alignment.
  memcpy(&record.Kind, EngineData, sizeof record.Kind);
  if (record.Kind != kDescOptionList) return;
  memcpy(&record, EngineData, sizeof record);
  if (record.Ids == nullptr) return;
  UINT8 i = 0;
  // Stops at whichever ends first, children or ids. With a count of 3 and five children, the first
  // three are numbered and the last two keep their ids.
  for (CControl* c = Content->FirstChild; c != nullptr && i < record.Count; c = c->NextSibling, ++i) {
    UINT16 id = 0;
    memcpy(&id, reinterpret_cast<const UINT8*>(record.Ids) + sizeof(UINT16) * i, sizeof id);
    c->SetId(id);
  }
}

void CGridContainer::ResetGridScroll() {
  if (Layout == nullptr || Content == nullptr) return;
  Layout->Layout(Content);
  Content->SetX(0);
  Content->SetY(0);
}

// ---- the release ----------------------------------------------------------------------------------

void CGridContainer::OnLeftUp(INT32 X, INT32 Y, UINT32 Flags, CControl* Hit) {
  (void)X, (void)Y, (void)Flags, (void)Hit;
  if (Layout == nullptr || Content == nullptr || Content->FirstChild == nullptr) return;
  Layout->SettleCurrent();
  // This first ordering is by place along the line and serves the relinking that follows.
  UINT32 count = Layout->OrderChildren(Layout->Vertical, FALSE);
  if (count == 0) return;
  Layout->RelinkInOrder();
  // The dragged item lay last, on top; the chain and the places agree again.
  Layout->Layout(Content);
  // Ordered again after the relinking and the layout, so the focus order and the ids below are
  // taken from the final places.
  count = Layout->OrderChildren(Layout->Vertical, FALSE);
  CControl* const* items = Layout->GetOrderedChildren();
  GiveFocusOrder(this, items, count);
  // The array of the previous release ends here, so a pointer from GetOrderedIds must not be kept
  // across releases. If the allocation fails, the items stay in their new order but nothing is
  // raised.
  FreePoolAndClear(&OrderedIds);
  OrderedIds = static_cast<UINT16*>(AllocateZeroedBuffer(count * sizeof(UINT16)));
  if (OrderedIds == nullptr) return;
  // Each item once, by its own id: an item without one, or two with the same, make an order that
  // is not the items' (it would become the boot order): it is not raised.
  BOOLEAN complete = TRUE;
  for (UINT32 i = 0; i < count; ++i) {
    const UINT32 id = items[i]->Id;
    // An id above 0xFFFF would be cut when stored: 0x10005 would become 5 and pass for another
    // item.
    if (id == 0 || id > 0xFFFF) complete = FALSE;
    // Compares with the ids already stored. For 5, 7, 5 the third meets the first and the order is
    // refused; the loop still fills the rest of the array.
    for (UINT32 j = 0; j < i; ++j) complete = complete && OrderedIds[j] != id;
    OrderedIds[i] = UINT16(id);
  }
  if (!complete || ElementNode == reinterpret_cast<UiElementNode*>(~static_cast<UINTN>(0))) return;
  RaiseElementEvent(this, kEventActivate, OrderedIds);
}

// ---- keys and messages ----------------------------------------------------------------------------

BOOLEAN CGridContainer::Move(BOOLEAN Forward) {
  if (Control == nullptr || Content == nullptr || InnerControl == nullptr || Layout == nullptr) return FALSE;
  // The child that last took the focus, linked in OnMessage. The search starts at its neighbour so
  // that it does not find itself.
  CControl* remembered = Control->LinkedChild;
  CControl* found = nullptr;
  if (remembered != nullptr) {
    found = Forward ? Control->FindFocusableForward(remembered->NextSibling)
                    : Control->FindFocusableBackward(remembered->PreviousSibling);
  }
  // The line does not wrap. At either end, or with no remembered child, the move is handed to the
  // ancestor, and the key counts as handled.
  if (found == nullptr) {
    Control->PostToAncestorSink(Forward ? kMessageDown : kMessageUp);
    return TRUE;
  }
  // The search covers the whole control, so what it finds may lie outside the content, where
  // scrolling the content would not help.
  if (ControlLiesIn(found, Content)) {
    const BOOLEAN horizontal = !Layout->Vertical;
    const INT32 margin = SpacingMargin(horizontal);
    // Scrolls only if the item sticks out on the side moved towards. With the inner control
    // starting at 100, an item at 60 is scrolled and one at exactly 100 is not.
    if (!Forward && Lead(found, horizontal) < Lead(InnerControl, horizontal)) {
      ScrollChildIntoView(Content, found, InnerControl, margin, horizontal ? 1 : 0, 1);
    } else if (Forward && Trail(found, horizontal) > Trail(InnerControl, horizontal)) {
      ScrollChildIntoView(Content, found, InnerControl, margin, horizontal ? 1 : 0, 2);
    }
  }
  GiveKeyFocus(found);
  return TRUE;
}

BOOLEAN CGridContainer::OnKeyAction(UINT32 Action) {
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
      if (Content == nullptr || InnerControl == nullptr || Layout == nullptr) return TRUE;
      const BOOLEAN horizontal = !Layout->Vertical;
      const UINT32 axis = horizontal ? 1 : 0;
      CControl* first = Content->FirstChild;
      // Home scrolls to the first child, not to the focused one, so that disabled items standing
      // before it come into view too.
      if (home && first != nullptr && Lead(first, horizontal) < Lead(InnerControl, horizontal)) {
        ScrollChildIntoView(Content, first, InnerControl, ScaleToScreenX(ExtraWords[7]), axis, 1);
      } else if (!home && ControlLiesIn(found, Content) && Trail(found, horizontal) > Trail(InnerControl, horizontal)) {
        ScrollChildIntoView(Content, found, InnerControl, ScaleToScreenX(ExtraWords[7]), axis, 2);
      }
      return TRUE;
    }
    default: return FALSE;
  }
}

void CGridContainer::OnMessage(UINTN Message) {
  if (Control == nullptr || Layout == nullptr) return;
  if (Message == kMessageFocusIn) {
    // The order matters: the control focused last is linked before this one takes its place. The
    // ancestor receiving the same message can then link this container in turn, which builds a
    // path back to the focused item.
    Control->SetLinkedChild(gLastFocusedControl);
    gLastFocusedControl = Control;
    Control->PostToAncestorSink(kMessageFocusIn);
    Control->UpdateActiveItem();
    return;
  }
  if (Message == kMessageFocusOut) return;
  UINT32 action = 0;
  // Only messages along the line are turned into actions. Up and Down in a horizontal line fall
  // through to the ancestor.
  if (!Layout->Vertical) {
    if (Message == kMessageLeft) action = KeyActionLeft;
    if (Message == kMessageRight) action = KeyActionRight;
  } else {
    if (Message == kMessageUp) action = KeyActionUp;
    if (Message == kMessageDown) action = KeyActionDown;
    if (Message == kMessagePageUp) action = KeyActionPageUp;
    if (Message == kMessagePageDown) action = KeyActionPageDown;
    if (Message == kMessageHome) action = KeyActionHome;
    if (Message == kMessageEnd) action = KeyActionEnd;
  }
  if (action != 0) {
    // The result is dropped, so Page Up and Page Down, which OnKeyAction does not handle, end here
    // in a vertical line.
    OnKeyAction(action);
    return;
  }
  Control->PostToAncestorSink(Message);
}
