/*
 * Turns an option-list descriptor into a column of option items inside a scroll view, and routes
 * keys, clicks and bound values to them. Binding a descriptor rebuilds the column: item controls
 * are reused in order, missing ones are made and surplus ones hidden, so ItemCount and not the
 * number of child controls says which items are live. FocusIndex names the item with the focus
 * look, SelectedIndex the one chosen by a bound value or a step. An activated item calls back with
 * its index, which answers the open popup dialog through gPopupSelection or goes out as an
 * activation event.
 */
#include "widgets/OptionListWidget.h"

#include <cstring>

#include "ValueDescriptor.h"
#include "engine/base/BaseLib.h"
#include "engine/base/KeyMap.h"
#include "engine/base/StringUtil.h"
#include "gui/runtime/EventManager.h"
#include "gui/tree/Control.h"
#include "gui/widget/LayoutAttributeIds.h"
#include "widgets/ElementEvent.h"
#include "widgets/OptionMarkup.h"
#include "widgets/WidgetAttributes.h"

// Result is written on each accepted activation, dialog or not; Closed changes only while
// DialogOpen is set.
PopupSelectionState gPopupSelection = {0, 0, 0};

// Every byte, the padding too: the teardown leaves the record as it was loaded.
VOID ResetPopupSelectionState() { memset(&gPopupSelection, 0, sizeof gPopupSelection); }

namespace {

// The item overrides' slots: text by look, background by look + 5.
constexpr UINT32 kBackgroundSlots = 5;

// Null for a null descriptor or one without entries. The cast does not check Kind, so the entries
// may be followed only when the descriptor is an option list, which a non-zero EntryCount()
// confirms.
const OptionEntry* EntriesOf(const VOID* Descriptor) {
  const auto* list = static_cast<const OptionListDescriptor*>(Descriptor);
  return list != nullptr ? static_cast<const OptionEntry*>(list->Entries) : nullptr;
}

// A pool copy of Length characters of Text.
CHAR16* CopyChars(const CHAR16* Text, UINTN Length) {
  // One character more than Length is taken from zeroed memory, so the copy ends in a null without
  // a separate write: 5 characters take 12 bytes. Length 0 gives an empty string, not null.
  auto* copy = static_cast<CHAR16*>(AllocateZeroedBuffer((Length + 1) * sizeof(CHAR16)));
  if (copy != nullptr && Length != 0) memcpy(copy, Text, Length * sizeof(CHAR16));
  return copy;
}

}  // namespace

// Built from the outside in: InnerControl holds the scroll view, the view's control holds Content,
// and Content is the parent of the items. A step that fails returns early and leaves the later
// pointers null, which is why the geometry methods test View and Content before use.
COptionListWidget::COptionListWidget(CControl* Parent) : CWidgetBase(Parent) {
  FillColour = 0xFFFFFFFF;
  BorderColour = 0xFF000000;
  if (Control != nullptr) {
    Control->SetDrawShadow(1);
    Control->SetDrawBorder(1);
    Control->SetDrawFill(1);
  }
  if (InnerControl == nullptr) return;
  View = new CScrollView(InnerControl, kScrollVertical);
  if (View == nullptr) return;
  // A view without a control offers no parent for the content, so it is given back at once.
  // Content then stays null and Rebuild() does nothing.
  if (View->GetControl() == nullptr) {
    View->Release();
    View = nullptr;
    return;
  }
  Content = new CControl(View->GetControl());
  if (Content == nullptr) return;
  Content->SetAutoHeight(1);
  Layout = new CStackLayout(TRUE);
  if (Layout != nullptr) {
    Content->SetLayout(Layout);
    Layout->Release();  // the content holds it
  }
  View->AttachScrollContent(Content);
}

COptionListWidget::~COptionListWidget() {
  // Has to run here, while OptionList and Kind still tell where the texts are; the base destructor
  // runs after this body.
  FreeDescriptorTexts();
  // Frees the array of pointers only. The items belong to their controls.
  FreePoolAndClear(&Items);
  if (View != nullptr) View->Release();
  View = nullptr;
}

// ---- the items ------------------------------------------------------------------------------------

UINTN COptionListWidget::EntryCount() const {
  // Count has its meaning only in an option-list descriptor; one of another kind counts as empty
  // instead of being misread.
  if (OptionList == nullptr || Kind != INT32(kDescOptionList)) return 0;
  return static_cast<const OptionListDescriptor*>(OptionList)->Count;
}

// The count is tested before entries[2] is touched. In a list of four, a third text in marker form
// is an ordinary choice.
BOOLEAN COptionListWidget::HasMarkerEntry() const {
  const OptionEntry* entries = EntriesOf(OptionList);
  return EntryCount() == 3 && entries != nullptr && IsOptionMarker(entries[2].Text);
}

// Callers may pass -1 or an index past the end and get null. An index in range can give null too,
// when Rebuild() could not make that item.
COptionItemWidget* COptionListWidget::GetItem(INT32 Index) const {
  if (Items == nullptr || Index < 0 || Index >= ItemCount) return nullptr;
  return Items[Index];
}

CControl* COptionListWidget::TextControlOf(INT32 Index) const {
  COptionItemWidget* item = GetItem(Index);
  CTextLabel* text = item != nullptr ? item->GetTextObject() : nullptr;
  return text != nullptr ? text->GetControl() : nullptr;
}

// Frees each entry's text and clears its pointer; the entry array and the descriptor stay. The
// items are not affected, since BindItemText() gave them copies.
void COptionListWidget::FreeDescriptorTexts() {
  if (OptionList == nullptr || Kind != INT32(kDescOptionList)) return;
  auto* list = static_cast<OptionListDescriptor*>(OptionList);
  auto* entries = static_cast<OptionEntry*>(list->Entries);
  if (entries == nullptr) return;
  for (UINTN i = 0; i < list->Count; ++i) FreePoolAndClear(&entries[i].Text);
}

// For each look the item override wins, then the list's own colour. 0 means not set, so when both
// are 0 the item keeps the colour it was made with.
void COptionListWidget::ColourNewItem(COptionItemWidget* Item) {
  const UINT32 looks[] = {kLookNormal, kLookFocused, kLookHover, kLookHoverFocused};
  for (UINT32 look : looks) {
    const UINT32 text = ItemColours[look] != 0 ? ItemColours[look] : TextColour[look];
    if (text != 0) Item->TextColour[look] = text;
    const UINT32 back =
        ItemColours[kBackgroundSlots + look] != 0 ? ItemColours[kBackgroundSlots + look] : BackgroundColour[look];
    if (back != 0) Item->BackgroundColour[look] = back;
  }
  // No override attribute addresses the disabled look, so the colour can come only from the list's
  // own table.
  if (TextColour[kLookDisabled] != 0) Item->TextColour[kLookDisabled] = TextColour[kLookDisabled];
  // The item shows the list's colours from the start, not only after its first focus change.
  Item->UpdateStateLook();
}

// Binds a fresh copy in every case, because the descriptor's texts are freed when another
// descriptor is bound. A null Text becomes an empty string.
void COptionListWidget::BindItemText(COptionItemWidget* Item, const CHAR16* Text) {
  OptionColourMarkup markup = {};
  if (ReadOptionColourMarkup(Text, &markup)) {
    // The shown part in the markup's colours; markup that shows nothing leaves the item empty.
    Item->BindEngineData(CopyChars(markup.Text, markup.Count));
    if (markup.Count != 0) {
      // The markup replaces the normal look only. Putting the focus look on and taking it off
      // again makes the item show the new colours, and leaves it without the focus look.
      Item->TextColour[kLookNormal] = markup.TextColour;
      Item->BackgroundColour[kLookNormal] = markup.BackgroundColour;
      Item->OnFocusIn();
      Item->OnFocusOut();
    }
    return;
  }
  Item->BindEngineData(CopyChars(Text != nullptr ? Text : u"", Text != nullptr ? WideStringLength(Text) : 0));
}

// Works in two passes. The first fills Items by walking Content's children in order, reusing a
// control where there is one and making an item where there is none. The second gives each item
// its index, value type, text width and text, and adds up the height.
void COptionListWidget::Rebuild() {
  const OptionEntry* entries = EntriesOf(OptionList);
  if (Content == nullptr || entries == nullptr) return;
  VisibleMax = kOptionListVisibleMax;
  // The marker is not a choice and gets no item: three entries with a marker give a count of 2.
  const INT32 count = INT32(EntryCount()) - (HasMarkerEntry() ? 1 : 0);
  FreePoolAndClear(&Items);
  // Stays 0 until the new array exists, so a failed allocation leaves the keys and
  // OnItemActivated() no items to work on.
  ItemCount = 0;
  Items =
      static_cast<COptionItemWidget**>(AllocateZeroedBuffer(sizeof(COptionItemWidget*) * UINTN(count > 0 ? count : 1)));
  if (Items == nullptr) return;
  ItemCount = count;
  // The page keys step by this number: 3 for three items, 10 for fourteen.
  VisibleMax = INT16(count < kOptionListVisibleMax ? count : kOptionListVisibleMax);
  const INT32 width = Content->Width;
  // A width of 200 leaves 190 for the text; 10 or less gives 0 instead of a negative width.
  const INT32 textWidth = width > kOptionItemTextReserve ? width - kOptionItemTextReserve : 0;
  CControl* child = Content->FirstChild;
  for (INT32 i = 0; i < count; ++i) {
    COptionItemWidget* item = nullptr;
    if (child != nullptr) {
      // The cast relies on Content having option items as its only children, in index order.
      item = static_cast<COptionItemWidget*>(child->GetSink());
      child = child->NextSibling;
      // An earlier, shorter list may have hidden this one.
      if (item != nullptr && item->GetControl() != nullptr) item->GetControl()->SetVisible(1);
    } else {
      item = new COptionItemWidget(Content, width);
      if (item == nullptr) break;
      item->Release();  // its control holds it
      ColourNewItem(item);
      if (CControl* text = item->GetTextObject() != nullptr ? item->GetTextObject()->GetControl() : nullptr) {
        text->SetAutoHeight(1);
        text->SetWidth(textWidth);
      }
      if (ExtraNumber != 0) item->GetTextObject()->FontSize = ExtraNumber;
      item->GetTextObject()->FontFile = FontFile;
      // The item takes its own reference to the callback, so the one from new is dropped right
      // away. The index given here is only the first value; the second pass sets ItemIndex on new
      // and reused items alike.
      auto* callback = new CWidgetMethodCallback<COptionListWidget>(this, &COptionListWidget::OnItemActivated);
      item->SetItemCallback(callback, UINT32(i));
      if (callback != nullptr) callback->Release();
    }
    Items[i] = item;
  }
  // Items beyond a shorter list are hidden: a stale one never reports an index past the count.
  for (; child != nullptr; child = child->NextSibling) child->SetVisible(0);
  INT32 total = 0;
  for (INT32 i = 0; i < count; ++i) {
    COptionItemWidget* item = Items[i];
    if (item == nullptr) continue;
    item->ItemIndex = UINT32(i);
    item->SetAuxValue(INT32(entries[i].ValueType));
    CControl* text = item->GetTextObject() != nullptr ? item->GetTextObject()->GetControl() : nullptr;
    if (text != nullptr) {
      // Reused items still have the text width of the last rebuild. Both settings come before the
      // text is bound because text->Height is read right afterwards.
      text->SetAutoHeight(1);
      text->SetWidth(textWidth);
    }
    BindItemText(item, entries[i].Text);
    if (text == nullptr) continue;
    // Only the rows in view count. Fourteen texts of height 20 give a total of 200 from the first
    // ten, and the control becomes 208 high.
    if (i < VisibleMax) total += text->Height;
    text->SetX(kOptionItemTextReserve);
  }
  // Places the rows once their texts are bound and sized.
  Layout->Layout(Content);
  if (Control == nullptr || InnerControl == nullptr) return;
  if (Content->AutoHeight && total > 0) {
    Control->SetHeight(total + 8);
  } else if (!Content->AutoHeight) {
    Control->SetHeight(InnerControl->Height + 8);
  }
}

void COptionListWidget::BindOptionList(VOID* Descriptor) {
  // Must come before the base replaces OptionList, or the old texts could no longer be found.
  // Binding the same descriptor again keeps them, as Rebuild() is about to read them.
  if (Descriptor != OptionList) FreeDescriptorTexts();
  CWidgetBase::BindOptionList(Descriptor);
  if (Kind == INT32(kDescOptionList) && EntriesOf(OptionList) != nullptr) Rebuild();
}

void COptionListWidget::BindEngineData(VOID* Data) {
  CWidgetBase::BindEngineData(Data);
  // Only a one-of value holds an index; data of other types stays with the base.
  if (EngineData == nullptr || UINT32(AuxValue) != kValueOneOf) return;
  UINT16 index = 0;
  // Copied bytewise, so EngineData need not be aligned for a 16-bit read.
  memcpy(&index, EngineData, sizeof index);
  SelectedIndex = INT16(index);
  // A value that names no item is kept as SelectedIndex, for example 0xFFFF as -1, but FocusIndex
  // stays where it is so that the keys go on from the old position.
  if (SelectedIndex >= 0 && SelectedIndex < ItemCount) {
    if (COptionItemWidget* item = GetItem(FocusIndex)) item->OnFocusOut();
    FocusIndex = SelectedIndex;
  }
}

// ---- attributes -----------------------------------------------------------------------------------

void COptionListWidget::ApplyAttributes(const LayoutAttribute* List) {
  CWidgetBase::ApplyAttributes(List);
  ApplyListAttributes(List);
}

// The colours are only stored here. ColourNewItem() hands them to an item when it is made, so they
// must be applied before the BindOptionList() call that creates the items.
void COptionListWidget::ApplyListAttributes(const LayoutAttribute* List) {
  // The list's own colours land in the widget base's look tables.
  static const struct {
    UINT32 Id;
    BOOLEAN Text;
    UINT32 Look;
  } kOwn[] = {{1010, TRUE, kLookNormal},   {1011, FALSE, kLookNormal}, {1012, TRUE, kLookFocused},
              {1013, FALSE, kLookFocused}, {1014, TRUE, kLookHover},   {1015, FALSE, kLookHover}};
  // Indexed by the id less kAttrItemColourFirst: 1019 gives entry 3, the focused background.
  static const UINT32 kOverrideSlot[] = {
      kLookNormal, kBackgroundSlots + kLookNormal, kLookFocused,      kBackgroundSlots + kLookFocused,
      kLookHover,  kBackgroundSlots + kLookHover,  kLookHoverFocused, kBackgroundSlots + kLookHoverFocused};
  for (const LayoutAttribute* a = List; a != nullptr; a = a->Next) {
    UINT64 number = 0;
    // An attribute whose value cannot be read leaves the earlier setting in force.
    if (!ReadAttributeValue(a, &number)) continue;
    if (a->Id == kAttrListContentGrows && Content != nullptr) {
      Content->SetAutoSize(number != 0);
      Content->SetAutoHeight(number != 0);
    } else if (a->Id == kAttrListReleaseEvent) {
      ReleaseEvent = UINT8(number);
    } else if (a->Id >= kAttrListColourFirst && a->Id <= kAttrListColourLast) {
      for (const auto& own : kOwn) {
        if (own.Id != a->Id) continue;
        if (own.Text)
          TextColour[own.Look] = UINT32(number);
        else
          BackgroundColour[own.Look] = UINT32(number);
      }
    } else if (a->Id >= kAttrItemColourFirst && a->Id <= kAttrItemColourLast) {
      ItemColours[kOverrideSlot[a->Id - kAttrItemColourFirst]] = UINT32(number);
    }
  }
}

// ---- geometry -------------------------------------------------------------------------------------

void COptionListWidget::OnXChanged() {
  if (InnerControl == nullptr) return;
  if (View != nullptr && View->GetControl() != nullptr) View->GetControl()->SetX(InnerControl->X + 1);
  if (Content != nullptr) Content->SetX(InnerControl->X + 1);
}

void COptionListWidget::OnYChanged() {
  if (InnerControl == nullptr) return;
  if (Content != nullptr) Content->SetY(InnerControl->Y);
  if (View != nullptr && View->GetControl() != nullptr) View->GetControl()->SetY(InnerControl->Y + FrameInset);
}

void COptionListWidget::OnWidthChanged() {
  if (Control == nullptr || InnerControl == nullptr) return;
  // The margin is taken off both sides: a control 200 wide with MarginX 5 gives an inner width of
  // 190, and 186 for content and view. Content that finds its own width is left alone.
  InnerControl->SetWidth(Control->Width - 2 * MarginX);
  if (Content != nullptr && !Content->AutoWidth && !Content->AutoSizeBoth) Content->SetWidth(InnerControl->Width - 4);
  if (View != nullptr && View->GetControl() != nullptr) View->GetControl()->SetWidth(InnerControl->Width - 4);
}

void COptionListWidget::OnHeightChanged() {
  if (Control == nullptr || InnerControl == nullptr) return;
  InnerControl->SetHeight(Control->Height - 2 * MarginY);
  // Content with automatic height keeps the height of all its rows, so it can be taller than the
  // view and scroll inside it.
  if (Content != nullptr && !Content->AutoHeight) Content->SetHeight(InnerControl->Height);
  if (View != nullptr && View->GetControl() != nullptr) {
    View->GetControl()->SetHeight(InnerControl->Height - 2 * FrameInset);
  }
}

// ---- focus and pointer ----------------------------------------------------------------------------

void COptionListWidget::OnFocusIn() {
  CWidgetBase::OnFocusIn();
  if (COptionItemWidget* item = GetItem(FocusIndex)) item->OnFocusIn();
}

void COptionListWidget::OnFocusOut() {
  CWidgetBase::OnFocusOut();
  if (COptionItemWidget* item = GetItem(FocusIndex)) item->OnFocusOut();
}

void COptionListWidget::OnReleaseElsewhere(INT32 X, INT32 Y, UINT32 Flags, CControl* Hit) {
  (void)X, (void)Y, (void)Flags, (void)Hit;
  // A release outside the list cancels only when attribute 408 asked for it, and only while the
  // list is focusable.
  if (ReleaseEvent && EventCallback != nullptr && Control != nullptr && Control->Focusable) {
    RaiseElementEvent(this, kEventCancel, nullptr);
  }
}

// A click on the list itself does nothing; the items take clicks and report through
// OnItemActivated().
void COptionListWidget::OnClick(INT32 X, INT32 Y, UINT32 Flags, CControl* Hit) {
  (void)X, (void)Y, (void)Flags, (void)Hit;
}

void COptionListWidget::OnItemActivated(VOID* Argument) {
  if (EventCallback == nullptr || Control == nullptr || !Control->Focusable || Argument == nullptr) return;
  UINT32 index = 0;
  memcpy(&index, Argument, sizeof index);
  if (INT32(index) >= ItemCount) return;
  // Result is stored before Closed is set, so whoever sees the flag finds the index in place. With
  // a dialog open, stopping the modal loop replaces the activation event.
  gPopupSelection.Result = INT32(index);
  if (gPopupSelection.DialogOpen) {
    gPopupSelection.Closed = 1;
    if (CEventManager* manager = GetEventManager()) manager->ModalStop = 1;
    return;
  }
  RaiseElementEvent(this, kEventActivate, &index);
}

// ---- keys -----------------------------------------------------------------------------------------

void COptionListWidget::MoveFocusTo(INT32 Index) {
  // The old item loses its look first, since FocusIndex is the only record of which item has it.
  // Index is not clamped: End on an empty list stores -1, and then no item has the look.
  if (COptionItemWidget* item = GetItem(FocusIndex)) item->OnFocusOut();
  FocusIndex = INT16(Index);
  if (COptionItemWidget* item = GetItem(FocusIndex)) item->OnFocusIn();
}

void COptionListWidget::ScrollUpTo(INT32 Index) {
  CControl* text = TextControlOf(Index);
  if (text == nullptr || InnerControl == nullptr) return;
  // A row that already starts inside the frame causes no scrolling.
  if (text->AbsoluteY < InnerControl->AbsoluteY) {
    ScrollChildIntoView(Content, text, InnerControl, ScaleToScreenY(FrameInset), 0, 1);
  }
}

void COptionListWidget::ScrollDownTo(INT32 Index) {
  CControl* text = TextControlOf(Index);
  if (text == nullptr || InnerControl == nullptr) return;
  // Tests the lower edge: with the frame at 100 and 200 high, a row at 290 of height 20 ends at
  // 310, past 300, and is scrolled in.
  if (text->AbsoluteY + text->Height > InnerControl->AbsoluteY + InnerControl->Height) {
    ScrollChildIntoView(Content, text, InnerControl, ScaleToScreenY(FrameInset), 0, 2);
  }
}

void COptionListWidget::StepAndActivate(INT32 Index) {
  MoveFocusTo(Index);
  SelectedIndex = INT16(Index);
  // Activation needs a focusable list: a closed drop-down's list is lent the flag for it.
  const BOOLEAN focusable = Control != nullptr && Control->Focusable;
  if (Control != nullptr) Control->SetFocusable(1);
  if (COptionItemWidget* item = GetItem(Index)) item->Activate();
  // The callback has run inside Activate(), so the flag can go back to its earlier value.
  if (Control != nullptr) Control->SetFocusable(focusable);
}

BOOLEAN COptionListWidget::OnKeyAction(UINT32 Action) {
  // n counts the marker and m is 1 when there is one, so n - 1 - m is the last item shown: two
  // choices and a marker give n = 3, m = 1 and last item 1.
  const INT32 n = ItemCount + (HasMarkerEntry() ? 1 : 0);
  const INT32 m = HasMarkerEntry() ? 1 : 0;
  const INT32 f = FocusIndex;
  const INT32 v = VisibleMax;
  switch (Action) {
    case KeyActionSelect:
      if (COptionItemWidget* item = GetItem(f)) item->Activate();
      return TRUE;
    case KeyActionUp:
      if (f < 0) return TRUE;
      if (f > 0) {
        MoveFocusTo(f - 1);
      } else if (COptionItemWidget* item = GetItem(0)) {
        item->OnFocusIn();
      }
      // FocusIndex and not f, which still holds the position from before the move.
      ScrollUpTo(FocusIndex);
      return TRUE;
    case KeyActionDown:
      if (ItemCount == 0 || f >= n) return TRUE;
      // Down stops at the last item, where the look is only put on again; Plus wraps round
      // instead.
      if (f < n - 1 - m) {
        MoveFocusTo(f + 1);
      } else if (COptionItemWidget* item = GetItem(f)) {
        item->OnFocusIn();
      }
      ScrollDownTo(FocusIndex);
      return TRUE;
    case KeyActionPageUp: {
      if (m != 0 || f <= 0 || InnerControl == nullptr) return TRUE;
      INT32 found = -1;
      // Finds the nearest row above that starts outside the frame and makes it the last of the new
      // page: with v = 10, row 14 leads to 5, and row 4 to 0. With no such row the key changes
      // nothing.
      for (INT32 i = f < ItemCount ? f : ItemCount - 1; i >= 0; --i) {
        CControl* text = TextControlOf(i);
        if (text != nullptr && text->AbsoluteY < InnerControl->AbsoluteY) {
          found = i;
          break;
        }
      }
      if (found < 0) return TRUE;
      const INT32 j = found - v + 1 < 0 ? 0 : found - v + 1;
      MoveFocusTo(j);
      ScrollUpTo(j);
      return TRUE;
    }
    case KeyActionPageDown: {
      if (m != 0 || InnerControl == nullptr) return TRUE;
      INT32 found = -1;
      // Finds the first row that ends below the frame and makes it the first of the new page: with
      // v = 10, row 10 leads to 19, or to 14 when there are 15 items.
      for (INT32 i = f < 0 ? 0 : f; i < ItemCount; ++i) {
        CControl* text = TextControlOf(i);
        if (text != nullptr && text->AbsoluteY + text->Height > InnerControl->AbsoluteY + InnerControl->Height) {
          found = i;
          break;
        }
      }
      if (found < 0) return TRUE;
      const INT32 j = found + v - 1 < n ? found + v - 1 : n - 1;
      MoveFocusTo(j);
      ScrollDownTo(j);
      return TRUE;
    }
    case KeyActionNext: return CWidgetBase::OnKeyAction(Action);
    case KeyActionPlus:
      // Wraps from the last item to 0, as Minus wraps from 0 to the last.
      if (ItemCount != 0) StepAndActivate(f < n - 1 - m ? f + 1 : 0);
      return TRUE;
    case KeyActionMinus:
      if (ItemCount != 0) StepAndActivate(f > 0 ? f - 1 : n - m - 1);
      return TRUE;
    case KeyActionAbort:
      if (EventCallback != nullptr && Control != nullptr && Control->Focusable) {
        RaiseElementEvent(this, kEventCancel, nullptr);
      }
      if (ItemCount != 0) {
        if (COptionItemWidget* item = GetItem(f)) item->OnFocusOut();
        if (COptionItemWidget* item = GetItem(SelectedIndex)) item->OnFocusIn();
      }
      return TRUE;
    case KeyActionHome:
      MoveFocusTo(0);
      ScrollUpTo(0);
      return TRUE;
    case KeyActionEnd:
      MoveFocusTo(n - 1 - m);
      ScrollDownTo(FocusIndex);
      return TRUE;
    default: return FALSE;
  }
}
