/*
 * Shows one node of a tree: a title and, below it, child nodes of the same kind that expanding
 * reveals. The nodes share no central model: a walk finds its neighbours through control siblings,
 * parents and each layout's order, and recognises a node by the tag its constructor sets. Keys
 * move the focus along that walk, and OnFocusIn then scrolls the enclosing vertical list. Sizes
 * travel both ways: widths shrink by one indent per level going down, while the layout's extent
 * becomes the height going up. Attributes set the icons and spacing, and bound data becomes the
 * title.
 */
#include "widgets/TreeNodeContainer.h"

#include "engine/base/BaseLib.h"
#include "engine/base/KeyMap.h"
#include "gfx/Canvas.h"
#include "gui/runtime/Animation.h"
#include "gui/runtime/Clock.h"
#include "gui/runtime/RuntimeSeams.h"
#include "gui/tree/Compositor.h"
#include "gui/tree/Control.h"
#include "gui/widget/LayoutAttributeIds.h"
#include "widgets/ElementEvent.h"
#include "widgets/KeyFocus.h"
#include "widgets/TypedValue.h"
#include "widgets/VerticalListContainer.h"
#include "widgets/WidgetAttributes.h"

namespace {

BOOLEAN CarriesTag(const CControl* Control, const CHAR8* Tag) {
  return Control != nullptr && Control->Sink != nullptr && Control->Sink->IsSameUserData(Tag);
}

// The tag is what makes the cast valid, so a control of another class must never carry it.
CTreeNodeContainer* NodeOf(CControl* Control) {
  return CarriesTag(Control, kTagTreeNodeContainer) ? static_cast<CTreeNodeContainer*>(Control->Sink) : nullptr;
}

CControl* FirstVisibleChild(CControl* Control) {
  for (CControl* c = Control != nullptr ? Control->FirstChild : nullptr; c != nullptr; c = c->NextSibling) {
    if (c->Visible) return c;
  }
  return nullptr;
}

// Backward from Start (itself included) through its siblings: the deepest last row of the first
// row found, else the enclosing node.
CControl* PreviousRowFrom(CControl* Start, CControl* From) {
  // Example: A is expanded with rows B and C, and D follows A. Going back from D meets A, whose
  // last row C is the answer; if C is itself expanded with rows, the search goes on inside it.
  // Going back from B finds no earlier row, since the title is not one, and ends at A.
  for (CControl* c = Start; c != nullptr; c = c->PreviousSibling) {
    CTreeNodeContainer* node = TreeRowOf(c);
    if (node == nullptr) continue;
    if (node->Expanded && node->Expandable && node->HasRows()) {
      CTreeLayout* layout = node->GetLayout();
      CControl* last = layout->GetOrderCount() != 0 ? layout->GetOrder()[layout->GetOrderCount() - 1] : nullptr;
      CControl* deep = last != nullptr ? PreviousRowFrom(last, last) : nullptr;
      // Nothing in its rows: the node itself (its rows' walk ends at it as their enclosing node).
      return deep != nullptr ? deep : c;
    }
    return c;
  }
  // Nothing was found among the siblings, so the step goes up. From itself is never the answer, as
  // both branches begin above it.
  CTreeNodeContainer* self = From != nullptr ? NodeOf(From) : nullptr;
  CTreeNodeContainer* up = nullptr;
  if (self != nullptr) {
    up = self->FindAncestorTreeNode();
  } else {
    for (CControl* c = From != nullptr ? From->Parent : nullptr; c != nullptr && up == nullptr; c = c->Parent)
      up = NodeOf(c);
  }
  return up != nullptr ? up->GetControl() : nullptr;
}

}  // namespace

CTreeNodeContainer* TreeRowOf(CControl* Control) {
  // A control without height is passed over by the walks, as is a node whose state hides it.
  if (Control == nullptr || Control->Height <= 0) return nullptr;
  CTreeNodeContainer* node = NodeOf(Control);
  return node != nullptr && !node->Hidden ? node : nullptr;
}

CTreeNodeContainer::CTreeNodeContainer(CControl* Parent) : CWidgetBase(Parent) {
  SetUserData(const_cast<CHAR8*>(kTagTreeNodeContainer));
  // On an early return Content or Layout stays null, so later methods test for them.
  if (InnerControl == nullptr) return;
  Content = new CControl(InnerControl);
  if (Content == nullptr) return;
  Title = new CTextLabel(Content);
  if (Title != nullptr) {
    Title->Release();  // its control keeps it
    Title->FontSize = ScaleToScreenY(kTreeTitleTextSize);
    Title->MultiLine = 0;
    Title->WordWrap = 0;
    if (CControl* title = Title->GetControl()) {
      title->SetTextColour(kTreeTitleColour);
      title->SetAutoWidth(1);
      // A row is 23 high: the title has that height from the start, so that it shows without a
      // text size of its own too.
      title->SetHeight(kTreeRowHeight);
    }
  }
  Layout = new CTreeLayout();
  if (Layout == nullptr) return;
  Content->SetLayout(Layout);
  Layout->Release();  // the content holds it now
  // The title leads the order (it is no row): an order applied keeps it first.
  if (Title != nullptr && Title->GetControl() != nullptr) {
    Layout->AppendToOrder(Title->GetControl());
    Layout->Layout(Content);
  }
}

CTreeNodeContainer::~CTreeNodeContainer() {
  // The watch calls OnHeightChanged on this object, so it is given up before anything else is torn
  // down.
  ReleaseWidgetDelegate(&HeightWatch);
  // The title died with the control before this sink: nothing shows the text any more.
  FreePoolAndClear(&ValueText);
}

// ---- drawing --------------------------------------------------------------------------------------

void CTreeNodeContainer::Draw(CControlBitmap* Bitmap) {
  CWidgetBase::Draw(Bitmap);
  if (Bitmap == nullptr || InnerControl == nullptr) return;
  gfx::Canvas& canvas = Bitmap->Canvas;
  const INT32 innerWidth = InnerControl->Width;
  // The band covers the first 23 pixels, which is the title row; the control itself also spans the
  // child rows when expanded. Focus wins over hover when both apply.
  if (Focused || Hover == 1) {
    gfx::Paint band;
    band.setColor(Focused ? kTreeFocusedBand : kTreeHoverBand);
    band.setStyle(gfx::Paint::FillStyle);
    canvas.drawRect(gfx::Rect::MakeLTRB(0, 0, float(innerWidth), float(kTreeRowHeight)), band);
  }
  // All the icons come from the file of the normal look; without one, the node is drawn with no
  // icons.
  const EFI_GUID* file = ImageId[kLookNormal].File;
  if (Hover == 1 && IconIds[kTreeIconAction] != 0 && IconIds[kTreeIconActionPointed] != 0 && file != nullptr) {
    gfx::Bitmap* icon =
        LoadBitmapByFvFile(file, 1, OnActionIcon ? IconIds[kTreeIconActionPointed] : IconIds[kTreeIconAction]);
    if (icon != nullptr) {
      const INT32 w = CachedBitmapWidth(icon), h = CachedBitmapHeight(icon);
      // The right edge of the icon lies 5 pixels inside: at an inner width of 300, an icon 10 wide
      // starts at 285.
      canvas.drawBitmap(*icon, float(innerWidth - 5 - w), float(kTreeIconCentreY - h / 2));
    }
  }
  if (Expandable && file != nullptr) {
    const UINT16 id = Expanded ? IconIds[kTreeIconExpanded] : IconIds[kTreeIconCollapsed];
    if (id != 0) {
      gfx::Bitmap* icon = LoadBitmapByFvFile(file, 1, id);
      CurrentIcon = icon;
      if (icon != nullptr) canvas.drawBitmap(*icon, 0, float(kTreeIconCentreY - CachedBitmapHeight(icon) / 2));
    }
  }
}

// ---- the pointer ----------------------------------------------------------------------------------

void CTreeNodeContainer::OnClick(INT32 X, INT32 Y, UINT32 Flags, CControl* Hit) {
  (void)Flags;
  if (Control == nullptr || InnerControl == nullptr) return;
  // X and Y count from the control that was hit, which may be a child such as the title. If that
  // lies at 120 on the screen and this node at 100, X = 5 becomes 25.
  const INT32 x = Hit != nullptr ? X + Hit->AbsoluteX - Control->AbsoluteX : X;
  const INT32 y = Hit != nullptr ? Y + Hit->AbsoluteY - Control->AbsoluteY : Y;
  // The indent column belongs to the expand icon. A click there on a node that does not expand is
  // used up and does not activate it.
  if (x <= kTreeIndent) {
    if (!Expandable) return;
    if (Expanded)
      Collapse();
    else
      Expand();
    return;
  }
  const INT32 inner = InnerControl->Width;
  // At an inner width of 300 the action area is x 278 to 300 and y 1 to 23, wider than the area
  // that lights the icon in OnMouseEnter.
  if (inner - kTreeRowHeight < x && x <= inner && 1 <= y && y <= kTreeRowHeight && EventCallback != nullptr) {
    Activate();
  }
}

void CTreeNodeContainer::OnMouseEnter(INT32 X, INT32 Y, UINT32 Flags, CControl* Hit) {
  if (State == kWidgetDisabled || State == kWidgetHidden || Control == nullptr || InnerControl == nullptr) return;
  const INT32 x = Hit != nullptr ? X + Hit->AbsoluteX - Control->AbsoluteX : X;
  const INT32 y = Hit != nullptr ? Y + Hit->AbsoluteY - Control->AbsoluteY : Y;
  const INT32 inner = InnerControl->Width;
  // At an inner width of 300 this is x 286 to 295 and y 7 to 21.
  const BOOLEAN onIcon = inner - 15 < x && x <= inner - 5 && 7 <= y && y <= 21;
  // Crossing the edge of the icon must redraw even while the node is hovered, because the icon has
  // a second picture for being pointed at. Any other repeated enter returns without work.
  if (onIcon != OnActionIcon) {
    OnActionIcon = onIcon;
  } else if (Hover == 1) {
    return;
  }
  CWidgetBase::OnMouseEnter(X, Y, Flags, Hit);
  Control->Redraw();
}

void CTreeNodeContainer::OnMouseLeave(INT32 X, INT32 Y, UINT32 Flags, CControl* Hit) {
  if (State == kWidgetDisabled || State == kWidgetHidden) return;
  OnActionIcon = 0;
  CWidgetBase::OnMouseLeave(X, Y, Flags, Hit);
  if (Control != nullptr) Control->Redraw();
}

// ---- the tree -------------------------------------------------------------------------------------

CVerticalListContainer* CTreeNodeContainer::FindAncestorVerticalList() const {
  for (CControl* c = Control != nullptr ? Control->Parent : nullptr; c != nullptr; c = c->Parent) {
    if (CarriesTag(c, kTagVerticalListContainer)) return static_cast<CVerticalListContainer*>(c->Sink);
  }
  return nullptr;
}

CTreeNodeContainer* CTreeNodeContainer::FindAncestorTreeNode() const {
  for (CControl* c = Control != nullptr ? Control->Parent : nullptr; c != nullptr; c = c->Parent) {
    if (CTreeNodeContainer* node = NodeOf(c)) return node;
  }
  return nullptr;
}

CControl* CTreeNodeContainer::FindPreviousTreeRow(BOOLEAN FromSelf) {
  if (Control == nullptr) return nullptr;
  // With FromSelf the node itself can be the answer, or the deepest last row inside it when it is
  // expanded.
  return PreviousRowFrom(FromSelf ? Control : Control->PreviousSibling, Control);
}

// Looks first inside an expanded node, then at the siblings after it, then at those of each
// enclosing node. If A holds B and C and is followed by D, the steps are A, B, C, D. Null means
// that the last row was reached.
CControl* CTreeNodeContainer::FindNextTreeRow(BOOLEAN FromSelf) {
  CTreeNodeContainer* node = this;
  BOOLEAN fromSelf = FromSelf;
  while (node != nullptr && node->Control != nullptr) {
    if (!fromSelf && !node->Hidden && node->Expanded && node->Expandable && node->HasRows()) {
      CTreeLayout* layout = node->Layout;
      for (UINT16 i = 0; i < layout->GetOrderCount(); ++i) {
        if (TreeRowOf(layout->GetOrder()[i]) != nullptr) return layout->GetOrder()[i];
      }
    }
    for (CControl* c = node->Control->NextSibling; c != nullptr; c = c->NextSibling) {
      if (TreeRowOf(c) != nullptr) return c;
    }
    node = node->FindAncestorTreeNode();
    // The enclosing node's rows have just been passed. Without this the walk would enter them
    // again and return to its first row instead of moving on.
    fromSelf = TRUE;
  }
  return nullptr;
}

void CTreeNodeContainer::SetRowsShown(BOOLEAN Shown) {
  if (Content == nullptr) return;
  CControl* title = Title != nullptr ? Title->GetControl() : nullptr;
  for (CControl* c = Content->FirstChild; c != nullptr; c = c->NextSibling) {
    // The title lies in the same content as the rows and has to stay visible when the node is
    // collapsed.
    if (c == title) continue;
    CTreeNodeContainer* row = NodeOf(c);
    // A row hidden by its own state stays so when the node expands.
    if (row != nullptr && row->Hidden) continue;
    c->SetAcceptsPointer(Shown);
    // A collapsed row is taken out of the parent's relayout as well as out of sight, and put back
    // when shown.
    c->SetNoParentRelayout(!Shown);
    c->SetVisible(Shown);
  }
  Expanded = Shown;
}

void CTreeNodeContainer::Expand() { SetRowsShown(TRUE); }
void CTreeNodeContainer::Collapse() { SetRowsShown(FALSE); }

void CTreeNodeContainer::Activate() {
  // Without an element record there is nothing to report, and a node that cannot take the focus
  // does not activate.
  if (!HasElementRecord(this) || Control == nullptr || !Control->Focusable) return;
  UINT32 zero = 0;
  RaiseElementEvent(this, kEventActivate, &zero);
}

// ---- keys and focus -------------------------------------------------------------------------------

void CTreeNodeContainer::PageThroughRows(BOOLEAN Down) {
  CVerticalListContainer* list = FindAncestorVerticalList();
  if (list == nullptr || list->Content == nullptr || list->InnerControl == nullptr) return;
  CControl* content = list->Content;
  const INT64 inner = list->InnerControl->Height;
  INT64 amount = 0;
  if (Down) {
    // The part of the content still below the view. Content 1000 high at Y = -200 in a view of 300
    // leaves 500 below, so a page is 300; with 120 left it would be 120. Going up, the distance
    // already scrolled, here 200, is the limit.
    const INT64 below = INT64(content->Height) + content->Y - inner;
    if (below <= 0) return;
    amount = below < inner ? below : inner;
  } else {
    amount = -INT64(content->Y) < inner ? -INT64(content->Y) : inner;
    if (amount <= 0) return;
  }
  const INT64 start = content->Y;
  CTreeNodeContainer* node = this;
  // Each step takes the next row in tree order, so the walk ends with the rows.
  while (node != nullptr) {
    // Measures how far the list has really scrolled, not the rows passed, since a row inside the
    // view moves the focus without scrolling. The walk may therefore go beyond one page of rows
    // before it stops.
    const INT64 moved = Down ? start - content->Y : content->Y - start;
    if (moved >= amount) break;
    CControl* row = Down ? node->FindNextTreeRow(FALSE) : node->FindPreviousTreeRow(FALSE);
    if (row == nullptr) break;
    GiveKeyFocus(row);
    // The list scrolls through the deferred calls of the move.
    FlushDeferredCalls(GetDeferredCallList());
    node = NodeOf(row);
  }
}

BOOLEAN CTreeNodeContainer::OnKeyAction(UINT32 Action) {
  switch (Action) {
    case KeyActionLeft:
      // A node that cannot expand leaves Left and Right to the widget base.
      if (!Expandable) return CWidgetBase::OnKeyAction(Action);
      Collapse();
      return TRUE;
    case KeyActionRight:
      if (!Expandable) return CWidgetBase::OnKeyAction(Action);
      Expand();
      return TRUE;
    case KeyActionUp:
    case KeyActionDown: {
      CControl* row = Action == KeyActionUp ? FindPreviousTreeRow(FALSE) : FindNextTreeRow(FALSE);
      // At either end of the tree there is no row: the focus stays, and the key still counts as
      // handled.
      if (row != nullptr) GiveKeyFocus(row);
      return TRUE;
    }
    case KeyActionPageUp: PageThroughRows(FALSE); return TRUE;
    case KeyActionPageDown: PageThroughRows(TRUE); return TRUE;
    case KeyActionNext:
      if (Control != nullptr) Control->PostToAncestorSink(kMessageTab);
      return TRUE;
    case KeyActionSelect:
      if (EventCallback != nullptr) Activate();
      return TRUE;
    default: return FALSE;
  }
}

void CTreeNodeContainer::OnFocusIn() {
  CWidgetBase::OnFocusIn();
  CVerticalListContainer* list = FindAncestorVerticalList();
  if (list != nullptr && list->Content != nullptr && list->InnerControl != nullptr && Control != nullptr) {
    // The row's first 23 pixels in the list's view, at once.
    const INT32 top = Control->AbsoluteY;
    const INT32 viewTop = list->InnerControl->AbsoluteY, viewBottom = viewTop + list->InnerControl->Height;
    INT32 shift = 0;
    // With a view from 100 to 400, a row at 390 would end at 413 and moves the content by -13; one
    // at 80 moves it by +20. A row that fits moves nothing. Only the title row is measured, as an
    // expanded node may be taller than the view.
    if (top + kTreeRowHeight > viewBottom) {
      shift = viewBottom - (top + kTreeRowHeight);
    } else if (top < viewTop) {
      shift = viewTop - top;
    }
    if (shift != 0) {
      // A scroll still running would go on setting its own positions and undo this one.
      if (list->ScrollTween != nullptr) list->ScrollTween->Timer.Running = 0;
      list->Content->SetY(list->Content->Y + shift);
    }
  }
  if (Control != nullptr) Control->Redraw();
}

void CTreeNodeContainer::OnFocusOut() {
  CWidgetBase::OnFocusOut();
  if (Control != nullptr) Control->Redraw();
}

void CTreeNodeContainer::OnMessage(UINTN Message) {
  if (Control == nullptr) return;
  switch (Message) {
    case kMessageRelayout: {
      CControl* parent = Control->Parent;
      if (parent == nullptr || parent->Layout == nullptr) return;
      // The order is applied to the siblings first; then the nearest ancestor with a sink gets the
      // message and carries it on. If that is another node, it does the same one level up.
      parent->Layout->ApplyOrder(parent);
      for (CControl* c = parent; c != nullptr; c = c->Parent) {
        if (c->Sink != nullptr) {
          c->SendMessage(kMessageRelayout);
          return;
        }
      }
      return;
    }
    case kMessageUp: OnKeyAction(KeyActionUp); return;
    case kMessageDown: OnKeyAction(KeyActionDown); return;
    case kMessageShowFocused:
    case kMessageTab: Control->PostToAncestorSink(Message); return;
    case kMessageCollapseAll:
    case kMessageExpandAll: {
      CVerticalListContainer* list = FindAncestorVerticalList();
      // The first visible node of the list takes the focus before the rows change, so that it does
      // not remain on a row about to be hidden.
      if (list != nullptr && FirstVisibleChild(list->Content) == Control) GiveKeyFocus(Control);
      if (Message == kMessageCollapseAll)
        Collapse();
      else
        Expand();
      Control->Redraw();
      return;
    }
    case kMessageFocusIn: {
      // Read before it is replaced below: the control that had the focus trail becomes this node's
      // linked child, and this node becomes the new end of the trail. Each ancestor that handles
      // the message this way adds one link, so the chain leads from the outer node back to the
      // focused row.
      CControl* trail = gLastFocusedControl;
      if (Layout != nullptr) {
        for (UINT16 i = 0; i < Layout->GetOrderCount(); ++i) {
          // The index counts in the order, where the constructor puts the title first; in that
          // order the first row is 1, not 0.
          if (Layout->GetOrder()[i] == trail) Layout->FocusedRowIndex = i;
        }
      }
      Control->SetLinkedChild(trail);
      gLastFocusedControl = Control;
      Control->PostToAncestorSink(kMessageFocusIn);
      return;
    }
    default: return;
  }
}

// ---- size -----------------------------------------------------------------------------------------

void CTreeNodeContainer::OnWidthChanged() {
  if (Control == nullptr || InnerControl == nullptr) return;
  // Each level is 20 pixels narrower than the one it lies in.
  const INT32 width = Control->Parent != nullptr ? Control->Parent->Width - kTreeIndent : Control->Width - 2 * MarginX;
  InnerControl->SetWidth(width);
  if (Content != nullptr) Content->SetWidth(InnerControl->Width);
}

void CTreeNodeContainer::OnHeightChanged() {
  if (Control == nullptr || InnerControl == nullptr || Content == nullptr) return;
  if (Control->AutoHeight) {
    const INT32 extent = Layout != nullptr ? Layout->GetExtent() : -1;
    // HeightWatch calls this on a relayout of the content, and the heights set below can bring
    // such calls about. Stopping at an unchanged extent keeps them from going round.
    if (extent == CachedExtent) return;
    CachedExtent = extent;
    // An extent of -1 means that the layout has not run yet, and counts as no height.
    const INT32 height = extent == -1 ? 0 : extent;
    InnerControl->SetHeight(height);
    Content->SetHeight(height);
    return;
  }
  InnerControl->SetHeight(Control->Height - 2 * MarginY);
  Content->SetHeight(InnerControl->Height);
}

// ---- binding --------------------------------------------------------------------------------------

void CTreeNodeContainer::ApplyAttributes(const LayoutAttribute* List) {
  CWidgetBase::ApplyAttributes(List);
  if (Control == nullptr || InnerControl == nullptr || Content == nullptr || Layout == nullptr) return;
  CControl* title = Title != nullptr ? Title->GetControl() : nullptr;
  UINT64 n = 0;
  if (title != nullptr) {
    if (ReadAttributeNumber(List, kAttrTreeTitleAlignX, &n)) Title->HorizontalAlign = INT32(n);
    if (ReadAttributeNumber(List, kAttrTreeTitleAlignY, &n)) Title->VerticalAlign = INT32(n);
    if (ReadAttributeNumber(List, kAttrTreeTitleFits, &n)) title->SetAutoSize(n != 0);
    // The step through 32 bits keeps negative positions: 0xFFFFFFFB becomes -5.
    if (ReadAttributeNumber(List, kAttrTreeTitleX, &n)) title->SetX(INT32(UINT32(n)));
    // The widget's font copy is made afresh by every application: the title follows it.
    Title->FontFile = FontFile;
    if (ReadAttributeNumber(List, kAttrTextSize, &n)) {
      Title->FontSize = INT32(n);
      title->SetHeight(kTreeRowHeight);
    }
  }
  if (ReadAttributeNumber(List, kAttrTreeExpandable, &n)) Expandable = n != 0;
  // The place in this array is the index into IconIds, so the entries must stay in the order of
  // the kTreeIcon constants.
  const UINT32 icons[5] = {kAttrTreeCollapsedIcon, kAttrTreeExpandedIcon, kAttrTreeFifthIcon, kAttrTreeActionIcon,
                           kAttrTreeActionIconPointed};
  for (UINT32 i = 0; i < 5; ++i) {
    if (ReadAttributeNumber(List, icons[i], &n)) IconIds[i] = UINT16(n);
  }
  // The margins and gaps the widget base kept unscaled (342 to 345).
  Layout->SetLeftMargin(ScaleToScreenX(ExtraWords[2]));
  Layout->SetTopMargin(ScaleToScreenY(ExtraWords[3]));
  Layout->SetHorizontalSpacing(ScaleToScreenX(ExtraWords[4]));
  Layout->SetVerticalSpacing(ScaleToScreenY(ExtraWords[5]));
  // The setters above just store their values; this run places the rows and renews the extent that
  // OnHeightChanged reads.
  Layout->Layout(Content);
  if (Control->AutoHeight) {
    Content->SetAutoHeight(1);
    // Attributes may be applied more than once, and one watch is enough.
    if (HeightWatch == nullptr) {
      HeightWatch = CWidgetDelegate<CTreeNodeContainer>::Watch(Content, kChangeRelayout, this,
                                                               &CTreeNodeContainer::OnHeightChanged);
    }
    OnHeightChanged();
  } else {
    InnerControl->SetHeight(Control->Height);
    Content->SetHeight(Control->Height);
  }
  Control->Redraw();
}

void CTreeNodeContainer::BindEngineData(VOID* Data) {
  CWidgetBase::BindEngineData(Data);
  CHAR16* text = nullptr;
  // With no data bound, text stays null and the title is emptied.
  if (EngineData != nullptr) FormatTypedValue(EngineData, &text, UINT32(AuxValue), kDisplaySignedDecimal);
  // The new text (even an empty one) is shown before the old goes: the title keeps the pointer.
  SetLabelText(Title, text != nullptr ? text : u"");
  FreePoolAndClear(&ValueText);
  ValueText = text;
}

void CTreeNodeContainer::SetState(INT32 NewState) {
  CWidgetBase::SetState(NewState);
  if (Control == nullptr) return;
  // Only a node with no tree node above it is shown by its own state. A nested one in the normal
  // state stops being Hidden but remains invisible until its parent expands, when SetRowsShown
  // passes over the rows still marked Hidden.
  if (NewState == kWidgetNormal && FindAncestorTreeNode() == nullptr) {
    Hidden = 0;
    Control->SetVisible(1);
    Control->SetAcceptsPointer(1);
    Control->SetNoParentRelayout(0);
  } else {
    Hidden = NewState != kWidgetNormal;
    Control->SetVisible(0);
    Control->SetAcceptsPointer(0);
    Control->SetNoParentRelayout(1);
  }
  Expanded = 0;
}
