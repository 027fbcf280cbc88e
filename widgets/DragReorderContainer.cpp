/*
 * Builds a widget whose children the user reorders by dragging, and carries each new order into
 * the focus lists. The constructor nests a content control in the inner control and gives it the
 * layout, which the attributes then supply with margins and gaps. A release settles the dragged
 * child, sorts by position, relinks the chain, lays out again and passes the sorted array to the
 * focus code, in that order. Arrow, Home and End messages are turned into key actions, so both
 * inputs share one navigation path.
 */
#include "widgets/DragReorderContainer.h"

#include "engine/base/BaseLib.h"
#include "engine/base/KeyMap.h"
#include "gui/runtime/EventManager.h"
#include "gui/runtime/InputDispatcher.h"
#include "gui/tree/Control.h"
#include "widgets/ElementEvent.h"
#include "widgets/KeyFocus.h"
#include "widgets/WidgetAttributes.h"

namespace {

// Gives the index in the wanted order, or -1 for a control outside the group, which the caller
// uses to leave foreign focus nodes alone.
INT32 RankOf(CControl* const* Group, UINT32 Count, const CControl* Control) {
  for (UINT32 i = 0; i < Count; ++i) {
    if (Group[i] == Control) return INT32(i);
  }
  return -1;
}

}  // namespace

VOID GiveFocusOrder(CWidgetBase* Widget, CControl* const* Children, UINT32 Count) {
  CInputDispatcher* dispatcher = GetInputDispatcher();
  CFocusList* focus = dispatcher != nullptr ? dispatcher->FocusList : nullptr;
  if (Widget == nullptr || Children == nullptr || Count == 0 || focus == nullptr) return;
  // A filtered copy is needed because children without a focus node must not count towards the
  // group size. If the allocation fails, the focus order stays as it was.
  auto* group = static_cast<CControl**>(AllocateZeroedBuffer(Count * sizeof(CControl*)));
  if (group == nullptr) return;
  UINT32 n = 0;
  for (UINT32 i = 0; i < Count; ++i) {
    if (Children[i] != nullptr && focus->FindNode(Children[i]) != nullptr) group[n++] = Children[i];
  }
  if (n != 0 && n <= kMaxFocusGroup) {
    Widget->BroadcastMoveGroup(group, n);
  } else if (n != 0) {
    // More than a group holds: neighbours out of order exchange places until none are.
    for (UINT32 pass = 0; pass < n; ++pass) {
      BOOLEAN moved = FALSE;
      for (FocusNode* node = focus->First; node != nullptr && node->Next != nullptr; node = node->Next) {
        const INT32 a = RankOf(group, n, node->Control), b = RankOf(group, n, node->Next->Control);
        // Only two members standing in the wrong order are exchanged. Ranks 2 then 0 are sent as a
        // pair with rank 0 first; ranks 0 then 2, or a pair with a -1, are passed over.
        if (a < 0 || b < 0 || a < b) continue;
        CControl* pair[2] = {node->Next->Control, node->Control};
        Widget->BroadcastMoveGroup(pair, 2);
        moved = TRUE;
      }
      // A pass without an exchange ends the work early, and the limit of n passes ends it in any
      // case.
      if (!moved) break;
    }
  }
  FreePoolAndClear(&group);
}

CDragReorderContainer::CDragReorderContainer(CControl* Parent) : CWidgetBase(Parent) {
  // Without an inner control, Content and Layout stay null, which is why the other methods test
  // them before use.
  if (InnerControl == nullptr) return;
  Content = new CControl(InnerControl);
  if (Content == nullptr) return;
  Layout = new CDragReorderLayout();
  if (Layout != nullptr) {
    Content->SetLayout(Layout);
    Layout->Release();  // the content holds it now
  }
}

void CDragReorderContainer::OnWidthChanged() {
  if (Control == nullptr || InnerControl == nullptr) return;
  // The margin is taken off on both sides: a width of 400 with MarginX 10 leaves 380, and the
  // content takes the same width.
  InnerControl->SetWidth(Control->Width - 2 * MarginX);
  if (Content != nullptr) Content->SetWidth(InnerControl->Width);
}

void CDragReorderContainer::OnHeightChanged() {
  if (Control == nullptr || InnerControl == nullptr) return;
  InnerControl->SetHeight(Control->Height - 2 * MarginY);
  if (Content != nullptr) Content->SetHeight(InnerControl->Height);
}

void CDragReorderContainer::ApplyAttributes(const LayoutAttribute* List) {
  CWidgetBase::ApplyAttributes(List);
  if (Layout == nullptr || Content == nullptr) return;
  // The margins and gaps the widget base kept unscaled (342 to 345).
  Layout->SetLeftMargin(ScaleToScreenX(ExtraWords[2]));
  Layout->SetTopMargin(ScaleToScreenY(ExtraWords[3]));
  Layout->SetHorizontalSpacing(ScaleToScreenX(ExtraWords[4]));
  Layout->SetVerticalSpacing(ScaleToScreenY(ExtraWords[5]));
  // The setters only store their values, so the children move only with this call.
  Layout->Layout(Content);
}

void CDragReorderContainer::OnLeftUp(INT32 X, INT32 Y, UINT32 Flags, CControl* Hit) {
  (void)X, (void)Y, (void)Flags, (void)Hit;
  if (Layout == nullptr || Content == nullptr) return;
  // The child must rest in its final place before the sort, because OrderChildren goes by the
  // positions.
  Layout->SettleCurrent();
  const UINT32 count = Layout->OrderChildren(FALSE, TRUE);
  if (count == 0) return;
  // The chain takes the order too, so that a later layout (a child added, a new width) keeps it;
  // the dragged child lay last, on top.
  Layout->RelinkInOrder();
  // Layout walks the sibling chain, so it has to come after the relink or it would place the
  // children in the old order.
  Layout->Layout(Content);
  GiveFocusOrder(this, Layout->GetOrderedChildren(), count);
}

BOOLEAN CDragReorderContainer::OnKeyAction(UINT32 Action) {
  CControl* found = nullptr;
  switch (Action) {
    case KeyActionLeft:
    case KeyActionUp: BroadcastNavigate(kNavigatePreviousEnabled, &found); break;
    case KeyActionRight:
    case KeyActionDown: BroadcastNavigate(kNavigateNextEnabled, &found); break;
    case KeyActionEnd: BroadcastNavigate(kNavigateLastEnabled, &found); break;
    // Home counts as handled whether or not a control takes the focus; the other keys report FALSE
    // when the navigation finds none.
    case KeyActionHome: FocusFirstControl(GetEventManager()); return TRUE;
    default: return FALSE;
  }
  if (found == nullptr) return FALSE;
  GiveKeyFocus(found);
  return TRUE;
}

void CDragReorderContainer::OnMessage(UINTN Message) {
  if (Control == nullptr) return;
  UINT32 action = 0;
  switch (Message) {
    case kMessageLeft: action = KeyActionLeft; break;
    case kMessageRight: action = KeyActionRight; break;
    case kMessageUp: action = KeyActionUp; break;
    case kMessageDown: action = KeyActionDown; break;
    case kMessageHome: action = KeyActionHome; break;
    case kMessageEnd: action = KeyActionEnd; break;
    default: CWidgetBase::OnMessage(Message); return;
  }
  if (!OnKeyAction(action)) Control->PostToAncestorSink(Message);
}
