/*
 * Shows a value in a box with a button and opens a list of options under or over it. The text
 * object, the button row and the pop-up list are child widgets; the list holds the bound
 * descriptor and data, from which RebuildShownText makes the box's text and colours. Clicks, keys
 * and row events lead to Open or Close, and a choice in the list comes back through OnListEvent,
 * which closes the list and raises the event for this widget. OpenFlag decides how input is routed
 * and must change together with PageAnimationIdle.
 */
#include "widgets/DropDownWidget.h"

#include <cstring>

#include "ValueDescriptor.h"
#include "engine/base/BaseLib.h"
#include "engine/base/KeyMap.h"
#include "engine/base/StringUtil.h"
#include "gui/runtime/EventManager.h"
#include "gui/tree/Control.h"
#include "gui/widget/LayoutAttributeIds.h"
#include "widgets/ElementEvent.h"
#include "widgets/LabelWidget.h"
#include "widgets/OptionMarkup.h"
#include "widgets/PageContainer.h"
#include "widgets/StateLook.h"
#include "widgets/TypedValue.h"
#include "widgets/VerticalListContainer.h"
#include "widgets/WidgetAttributes.h"

namespace {

// The buffer is zeroed and one character longer than the text, so the copy is terminated even when
// the source range is not. The caller frees it; null means the allocation failed.
CHAR16* CopyChars(const CHAR16* Text, UINTN Length) {
  auto* copy = static_cast<CHAR16*>(AllocateZeroedBuffer((Length + 1) * sizeof(CHAR16)));
  if (copy != nullptr && Length != 0) memcpy(copy, Text, Length * sizeof(CHAR16));
  return copy;
}

}  // namespace

CDropDownWidget::CDropDownWidget(CControl* Parent) : CWidgetBase(Parent) {
  FillColour = 0xFFFFFFFF;
  if (Control == nullptr || InnerControl == nullptr) return;
  InnerControl->SetClipChildren(0);
  SetFramePasses(TRUE);
  Control->SetDrawFill(1);
  TextObject = new CTextLabel(InnerControl);
  if (TextObject != nullptr) {
    TextObject->Release();  // its control keeps it
    TextObject->FontSize = ScaleToScreenY(kWidgetTextSize);
    TextObject->VerticalAlign = 1;
    if (CControl* text = TextObject->GetControl()) {
      text->SetAutoHeight(1);
      text->SetWidth(kLabelTextWidth);
      text->SetTextColour(kWidgetTextColour);
      // A click on the text is the box's.
      text->SetAcceptsPointer(0);
    }
  }
  ButtonRow = new CSettingRowWidget(InnerControl);
  if (ButtonRow != nullptr) {
    ButtonRow->Release();  // its control keeps it
    // The record is this widget's own pointer in disguise, not a real element node. OnRowEvent
    // casts it back, so the two must change together.
    ButtonRow->SetElementNode(reinterpret_cast<UiElementNode*>(this));
    ButtonRow->SetEventCallback(reinterpret_cast<VOID*>(&CDropDownWidget::OnRowEvent));
  }
  // The list is a child of the outer control, not of the inner one, so Open can place it in the
  // box's own coordinates, even at a negative y.
  PopupList = new COptionListWidget(Control);
  if (PopupList != nullptr) {
    PopupList->Release();  // its control keeps it
    PopupList->SetElementNode(reinterpret_cast<UiElementNode*>(this));
    PopupList->SetEventCallback(reinterpret_cast<VOID*>(&CDropDownWidget::OnListEvent));
    if (CControl* list = PopupList->GetControl()) {
      // The list starts in the same state that Close leaves it in: hidden, at the back, and
      // without focus, pointer or height. LayOut gives it its height later.
      list->SetVisible(0);
      list->SendToBack();
      list->SetFocusable(0);
      list->SetAcceptsPointer(0);
      list->SetHeight(0);
    }
  }
}

// A widget destroyed while open never reaches Close, so PageAnimationIdle, which Open set to 0, is
// set back here.
CDropDownWidget::~CDropDownWidget() {
  // The list and the row went with the control tree; the text object showed the shown text.
  if (OpenFlag) PageAnimationIdle = 1;
  FreePoolAndClear(&ShownText);
}

void CDropDownWidget::SetFramePasses(BOOLEAN On) {
  if (Control == nullptr) return;
  Control->SetDrawShadow(On);
  Control->SetDrawBorder(On);
}

// ---- binding --------------------------------------------------------------------------------------

void CDropDownWidget::SetAuxValue(INT32 Value) {
  CWidgetBase::SetAuxValue(Value);
  // The list gets the same value type as the box, because RebuildShownText reads the list's data
  // by the box's AuxValue.
  if (PopupList != nullptr) PopupList->SetAuxValue(Value);
}

void CDropDownWidget::SetKind(INT32 Value) {
  CWidgetBase::SetKind(Value);
  // RebuildShownText tests the list's Kind before it reads the descriptor as an option list, so
  // the list must have it too.
  if (PopupList != nullptr) PopupList->SetKind(Value);
}

void CDropDownWidget::BindOptionList(VOID* Descriptor) {
  // The list owns the descriptor; the drop-down keeps no reference.
  if (PopupList != nullptr) {
    PopupList->BindOptionList(Descriptor);
  } else {
    // Ownership is taken in either case: without a list to pass it to, the descriptor is freed
    // here by the current Kind, which therefore has to be set first.
    FreeValueDescriptor(Descriptor, Kind);
  }
  OptionList = nullptr;
}

void CDropDownWidget::BindEngineData(VOID* Data) {
  if (PopupList != nullptr) {
    PopupList->BindEngineData(Data);
  } else {
    // As with the descriptor, the data is consumed even when there is no list to hold it.
    FreePoolAndClear(&Data);
  }
  EngineData = nullptr;
  // The selected index is read from this data, so the shown text has to be made anew after each
  // binding.
  RebuildShownText();
}

// Takes ownership of a pool text. A null text changes nothing, and the previous text stays on
// show.
void CDropDownWidget::ShowText(CHAR16* Text) {
  // The new text is shown before the old one goes: the text object keeps the pointer.
  if (Text == nullptr) return;
  SetLabelText(TextObject, Text);
  // Passing the text already shown must not free it, since it is stored again below.
  if (ShownText != Text) FreePoolAndClear(&ShownText);
  ShownText = Text;
}

// Works out the box's text and colours from the list's descriptor and the selected index. It
// returns without a change while no option list is bound or when the index has no text.
void CDropDownWidget::RebuildShownText() {
  if (PopupList == nullptr) return;
  const auto* list = static_cast<const OptionListDescriptor*>(PopupList->OptionList);
  if (list == nullptr || PopupList->Kind != INT32(kDescOptionList) || list->Entries == nullptr) return;
  const auto* entries = static_cast<const OptionEntry*>(list->Entries);
  const BOOLEAN oneOf = UINT32(AuxValue) == kValueOneOf;
  UINT16 index = 0;
  // The index is copied as 16 bits from the raw data, which need not be aligned. It stays 0 for
  // other value types or without data, so the first entry is used.
  if (PopupList->EngineData != nullptr && oneOf) memcpy(&index, PopupList->EngineData, sizeof index);
  if (index >= list->Count || entries[index].Text == nullptr) return;
  CHAR16* text = nullptr;
  // A title, where the descriptor has one, is formatted in place of the selected entry's text. The
  // result is a fresh buffer that is either replaced, shown or freed below.
  FormatTypedValue(list->Title != nullptr ? static_cast<const VOID*>(list->Title) : entries[index].Text, &text,
                   UINT32(AuxValue), kDisplaySignedDecimal);
  OptionMarker marker = {};
  OptionColourMarkup markup = {};
  if (list->Count == 3 && oneOf) {
    // With exactly three one-of entries, the third is examined as a marker and not only as a
    // choice; it can turn the box into plain read-only text.
    ReadOptionMarker(entries[2].Text, &marker);
    if (marker.ReadOnly) {
      ReadOnlyLook = 1;
      FreePoolAndClear(&text);
      // The marker's own text replaces the formatted one, and its colour covers the normal,
      // focused and hover looks. Frame and button disappear.
      text = CopyChars(marker.Text, marker.Length);
      TextColour[kLookNormal] = TextColour[kLookFocused] = TextColour[kLookHover] = marker.Colour;
      SetFramePasses(FALSE);
      if (ButtonRow != nullptr) ButtonRow->SetState(kWidgetHidden);
    } else {
      ReadOnlyLook = 0;
      // An earlier read-only pass may have overwritten these colours, so they return to the copies
      // made at the end of ApplyAttributes.
      TextColour[kLookNormal] = SavedTextColour[kLookNormal];
      TextColour[kLookFocused] = SavedTextColour[kLookFocused];
      TextColour[kLookDisabled] = SavedTextColour[kLookDisabled];
      TextColour[kLookHover] = SavedTextColour[kLookHover];
      SetFramePasses(TRUE);
      if (ButtonRow != nullptr) ButtonRow->SetState(State == kWidgetHidden ? kWidgetHidden : State);
    }
    if (Control != nullptr) Control->Redraw();
  } else if (ReadOptionColourMarkup(entries[index].Text, &markup)) {
    // The formatted text is dropped as soon as markup is found. If the markup carries no
    // characters, text stays null and the box keeps what it showed before.
    FreePoolAndClear(&text);
    if (markup.Count != 0) {
      text = CopyChars(markup.Text, markup.Count);
      TextColour[kLookNormal] = TextColour[kLookFocused] = markup.TextColour;
      TextColour[kLookHover] = TextColour[kLookHoverFocused] = markup.TextColour;
      BorderByState[kLookNormal] = BorderByState[kLookFocused] = markup.BackgroundColour;
      BorderByState[kLookHoverFocused] = markup.BackgroundColour;
    }
  }
  // ShowText takes over the buffer here, so it must not be freed afterwards. An empty text is
  // freed instead, and the old one remains.
  if (text != nullptr && text[0] != 0) {
    ShowText(text);
  } else {
    FreePoolAndClear(&text);
  }
  // The colours above were only stored; this call brings them to the controls.
  UpdateStateLook();
}

// ---- attributes and layout ------------------------------------------------------------------------

void CDropDownWidget::ApplyAttributes(const LayoutAttribute* List) {
  CWidgetBase::ApplyAttributes(List);
  CControl* text = TextObject != nullptr ? TextObject->GetControl() : nullptr;
  CControl* row = ButtonRow != nullptr ? ButtonRow->GetControl() : nullptr;
  CControl* list = PopupList != nullptr ? PopupList->GetControl() : nullptr;
  // All three parts must exist, since the code below uses them without further tests.
  if (text == nullptr || row == nullptr || list == nullptr) return;
  if (ExtraNumber != 0) PopupList->ExtraNumber = ExtraNumber;
  if (FontFile != nullptr) PopupList->SetFontFile(sizeof(EFI_GUID), FontFile);
  PopupList->ApplyListAttributes(List);
  for (const LayoutAttribute* a = List; a != nullptr; a = a->Next) {
    if (a->Id == kAttrImageFileNormal || a->Id == kAttrImageFileFocused || a->Id == kAttrImageFileHover) {
      // An image source is named by a GUID, so a shorter value is passed over.
      if (a->Length < sizeof(EFI_GUID)) continue;
      if (a->Id == kAttrImageFileNormal) ButtonRow->SetNormalImageSource(a->Length, a->Value, 0);
      if (a->Id == kAttrImageFileFocused) ButtonRow->SetRowFocusImage(a->Length, a->Value, 0);
      if (a->Id == kAttrImageFileHover) ButtonRow->SetRowHoverImage(a->Length, a->Value, 0);
      continue;
    }
    UINT64 number = 0;
    if (!ReadAttributeValue(a, &number)) continue;
    switch (a->Id) {
      case kAttrRowAlignY: TextObject->VerticalAlign = INT32(number); break;
      case kAttrTextColourDisabled: PopupList->TextColour[kLookDisabled] = UINT32(number); break;
      case kAttrRowTextX: text->SetX(INT32(number)); break;
      case kAttrDropDownTextRightInset: TextObject->ReserveRight = INT32(number); break;
      case kAttrFocusable:
        // The attribute can only switch the focus on; a zero leaves both controls as they are.
        if (number != 0) {
          row->SetFocusable(1);
          list->SetFocusable(1);
        }
        break;
      case kAttrDropDownOpenUpward: OpenUpward = UINT8(number); break;
      case kAttrDropDownButtonHeight: row->SetHeight(INT32(number)); break;
      case kAttrDropDownButtonWidth: row->SetWidth(INT32(number)); break;
      default: break;
    }
  }
  // Comes after the loop because the placing depends on the button size and the alignment read
  // there.
  LayOut();
  // Keeps the configured colours, so that RebuildShownText can return to them after a marker has
  // replaced them.
  for (UINT32 look = 0; look < kLookCount; ++look) SavedTextColour[look] = TextColour[look];
}

void CDropDownWidget::LayOut() {
  CControl* text = TextObject != nullptr ? TextObject->GetControl() : nullptr;
  CControl* row = ButtonRow != nullptr ? ButtonRow->GetControl() : nullptr;
  CControl* list = PopupList != nullptr ? PopupList->GetControl() : nullptr;
  if (Control == nullptr || text == nullptr || row == nullptr || list == nullptr) return;
  TextObject->FontFile = FontFile;
  if (ExtraNumber != 0) TextObject->FontSize = ExtraNumber;
  if (BackgroundColour[kLookNormal] != 0) text->SetBackgroundColour(BackgroundColour[kLookNormal]);
  const INT32 padX = Control->HorizontalMargin, padY = Control->VerticalMargin;
  const INT32 w = Control->Width, h = Control->Height;
  // Six margins and the button come off the text's width: with width 400, margin 5 and a button of
  // 30, the text gets 340 and the button starts at 355.
  text->SetWidth(w - 6 * padX - row->Width);
  row->SetX(w - 3 * padX - row->Width);
  // Centres the button in the full height and then takes off the margin: height 40, button 20 and
  // margin 4 give y 6.
  row->SetY((h - row->Height) / 2 - padY);
  list->SetX(0);
  list->SetY(h + ScaleToScreenY(2));
  list->SetWidth(w);
  const UINTN count = PopupList->EntryCount();
  // The list is as high as its entries, up to ten lines: with a text height of 20, three entries
  // give 60 and twenty-five give 200.
  list->SetHeight(INT32(count < 10 ? count : 10) * text->Height);
}

void CDropDownWidget::OnWidthChanged() {
  CWidgetBase::OnWidthChanged();
  CControl* text = TextObject != nullptr ? TextObject->GetControl() : nullptr;
  // A text that sizes itself keeps its own width; otherwise it fills the inner control.
  if (text != nullptr && InnerControl != nullptr && !text->AutoWidth) text->SetWidth(InnerControl->Width);
}

void CDropDownWidget::OnHeightChanged() {
  CWidgetBase::OnHeightChanged();
  CControl* text = TextObject != nullptr ? TextObject->GetControl() : nullptr;
  if (text != nullptr && InnerControl != nullptr && !text->AutoHeight) text->SetHeight(InnerControl->Height);
}

CControl* CDropDownWidget::GetChildParentView() { return TextObject != nullptr ? TextObject->GetControl() : nullptr; }

// ---- state and look -------------------------------------------------------------------------------

void CDropDownWidget::SetState(INT32 NewState) {
  CWidgetBase::SetState(NewState);
  CControl* text = TextObject != nullptr ? TextObject->GetControl() : nullptr;
  CControl* row = ButtonRow != nullptr ? ButtonRow->GetControl() : nullptr;
  CControl* list = PopupList != nullptr ? PopupList->GetControl() : nullptr;
  if (Control == nullptr) return;
  if (NewState == kWidgetHidden) {
    Control->SetVisible(0);
    if (text != nullptr) text->SetVisible(0);
    if (row != nullptr) row->SetVisible(0);
    if (list != nullptr) {
      list->SetVisible(0);
      list->SendToBack();
      list->SetFocusable(0);
    }
  } else {
    Control->SetVisible(1);
    if (text != nullptr) text->SetVisible(1);
    if (row != nullptr) row->SetVisible(1);
    if (list != nullptr) {
      // The list comes forward here but is not made visible; only Open shows it.
      list->BringToFront();
      list->SetFocusable(1);
    }
    UpdateStateLook();
  }
  // The read-only look outranks the new state: the frame stays off and the button hidden even when
  // the widget becomes enabled.
  if (ReadOnlyLook) {
    SetFramePasses(FALSE);
    Control->Redraw();
    if (ButtonRow != nullptr) ButtonRow->SetState(kWidgetHidden);
  } else {
    if (ButtonRow != nullptr) ButtonRow->SetState(NewState);
    SetFramePasses(TRUE);
    Control->Redraw();
  }
  // A closed pop-up takes neither the focus nor the pointer.
  if (list != nullptr && !OpenFlag) list->SetFocusable(0);
}

// Picks one look for fill and outline and one for the text, then applies only colours that are set
// and differ from the current ones, which avoids needless redraws.
void CDropDownWidget::UpdateStateLook() {
  if (Control == nullptr) return;
  CControl* text = TextObject != nullptr ? TextObject->GetControl() : nullptr;
  UINT32 look = kLookNormal;
  UINT32 textLook = kLookNormal;
  // A state counts only if its text colour is set. A disabled widget without a disabled colour
  // therefore falls through to the hover, focused or normal look.
  if (State == kWidgetDisabled && TextColour[kLookDisabled] != 0) {
    look = textLook = kLookDisabled;
  } else if (Hover == 1 && TextColour[kLookHover] != 0) {
    look = Focused ? kLookHoverFocused : kLookHover;
    // Text may differ from the box: hovered and focused without a text colour for that pair, the
    // box uses the combined look and the text the plain hover colour.
    textLook = Focused && TextColour[kLookHoverFocused] != 0 ? kLookHoverFocused : kLookHover;
  } else if (Focused && TextColour[kLookFocused] != 0) {
    look = textLook = kLookFocused;
  }
  const UINT32 colour = TextColour[textLook];
  if (text != nullptr && colour != 0 && colour != text->TextColour) text->SetTextColour(colour);
  const UINT32 fill = FillByState[look];
  // Zero means no colour for this look, and the fill from the previous look remains.
  if (fill != 0 && fill != FillColour) {
    FillColour = fill;
    Control->Redraw();
  }
  const UINT32 outline = BorderByState[look];
  if (outline != 0 && outline != BorderColour) {
    BorderColour = outline;
    Control->Redraw();
  }
}

// ---- opening and closing --------------------------------------------------------------------------

CControl* CDropDownWidget::AncestorWithWidget(UINT32 Skip) const {
  if (Control == nullptr) return nullptr;
  // Climbs from the parent and counts only controls whose sink is a widget root. Skip 0 gives the
  // nearest one, Skip 1 the one around it; null means the chain ended first.
  for (CControl* c = Control->GetParent(); c != nullptr; c = c->GetParent()) {
    CEventSink* sink = c->GetSink();
    if (sink == nullptr || sink->AsWidgetRoot() == nullptr) continue;
    if (Skip == 0) return c;
    --Skip;
  }
  return nullptr;
}

void CDropDownWidget::Open() {
  CControl* list = PopupList != nullptr ? PopupList->GetControl() : nullptr;
  if (Control == nullptr || list == nullptr) return;
  const INT32 gap = ScaleToScreenY(2);
  list->SetX(0);
  // The place is set anew at each opening, since the box may have changed its height or the list
  // may last have opened upward.
  list->SetY(Control->Height + gap);
  list->SetVisible(1);
  list->BringToFront();
  if (PopupList->TextColour[kLookFocused] != 0 && PopupList->ItemCount > 0) {
    // The highlight moves from the item last focused to the selected one, so that the keys start
    // from the current choice.
    if (COptionItemWidget* item = PopupList->GetItem(PopupList->FocusIndex)) item->OnFocusOut();
    PopupList->FocusIndex = PopupList->SelectedIndex;
    if (COptionItemWidget* item = PopupList->GetItem(PopupList->FocusIndex)) item->OnFocusIn();
  }
  list->SetFocusable(1);
  list->SetAcceptsPointer(1);
  // The surrounding widget is raised first and then this control within its parent, so that the
  // list can lie over neighbours at both levels.
  if (CControl* nearest = AncestorWithWidget(0)) nearest->BringToFront();
  Control->BringToFront();
  CControl* anchor = AncestorWithWidget(1);
  if (OpenUpward && anchor != nullptr) {
    const INT32 bottom = Control->AbsoluteY + Control->Height;
    // Flips only if the list would pass the bottom of the second widget ancestor. A box at 500
    // with height 40, gap 2 and a list of 200 ends at 742; if the ancestor ends at 700, the list
    // goes above.
    if (bottom + gap + list->Height > anchor->AbsoluteY + anchor->Height) {
      // Above the box, in the drop-down control's own frame (the list is its child).
      list->SetY(-list->Height - ScaleToScreenY(6));
    }
  }
  OpenFlag = 1;
  PageAnimationIdle = 0;
}

void CDropDownWidget::Close() {
  CControl* list = PopupList != nullptr ? PopupList->GetControl() : nullptr;
  // Cleared before anything else, so that a loss of focus during the calls below finds the list
  // closed and does not enter Close again.
  OpenFlag = 0;
  if (list != nullptr) {
    list->SetVisible(0);
    list->SendToBack();
    list->SetFocusable(0);
    list->SetAcceptsPointer(0);
  }
  if (Control != nullptr) {
    if (CControl* parent = Control->GetParent()) {
      if (CControlLayout* layout = parent->GetLayout()) {
        // Open brought this control to the front, so the parent's layout applies its order before
        // it places the children.
        layout->ApplyOrder(parent);
        layout->Layout(parent);
      }
    }
  }
  if (CControl* nearest = AncestorWithWidget(0)) {
    // The relayout goes out before the closing notice, so the ancestor hears of the closing after
    // the request to place its content.
    nearest->SendMessage(kMessageRelayout);
    nearest->SendMessage(kMessageDropDownClosed);
  }
  PageAnimationIdle = 1;
}

// ---- events ---------------------------------------------------------------------------------------

VOID EFIAPI CDropDownWidget::OnRowEvent(UiElementNode* Record, ElementEvent* Event, VOID* Data) {
  (void)Data;
  auto* self = reinterpret_cast<CDropDownWidget*>(Record);
  if (self == nullptr || Event == nullptr || Event->Kind != kEventActivate) return;
  if (self->OpenFlag) {
    // The button toggles: a press while open only closes and leaves the key focus where it is.
    self->Close();
    return;
  }
  // The focus moves before the opening. Another open drop-down that loses it closes in OnFocusOut
  // and sets PageAnimationIdle to 1, which would undo the 0 from Open if it came later.
  SetKeyFocus(GetEventManager(), self->Control);
  self->Open();
}

VOID EFIAPI CDropDownWidget::OnListEvent(UiElementNode* Record, ElementEvent* Event, VOID* Data) {
  auto* self = reinterpret_cast<CDropDownWidget*>(Record);
  if (self == nullptr || Event == nullptr) return;
  if (Event->Kind == kEventActivate) {
    // The list is closed before the event is raised, so the handler finds the widget closed.
    // Nothing here touches the widget after the handler has run.
    self->Close();
    RaiseElementEvent(self, Event->Kind, Data);
  } else if (Event->Kind == kEventCancel && self->OpenFlag) {
    self->Close();
  }
}

// ---- pointer, keys, focus -------------------------------------------------------------------------

void CDropDownWidget::OnClick(INT32 X, INT32 Y, UINT32 Flags, CControl* Hit) {
  (void)X, (void)Y, (void)Flags, (void)Hit;
  if (State == kWidgetDisabled || State == kWidgetHidden) return;
  UpdateStateLook();
  if (OpenFlag)
    Close();
  else
    Open();
}

void CDropDownWidget::OnReleaseElsewhere(INT32 X, INT32 Y, UINT32 Flags, CControl* Hit) {
  (void)X, (void)Y, (void)Flags;
  if (State == kWidgetDisabled || State == kWidgetHidden || Hit == nullptr) return;
  // The button answers through OnRowEvent. Closing here as well would let that event find the list
  // closed and open it again.
  if (ButtonRow != nullptr && Hit == ButtonRow->GetControl()) return;
  // A release inside the list's content leaves it open, so that the item hit can still report the
  // choice.
  if (OpenFlag && PopupList != nullptr && !ControlLiesIn(Hit, PopupList->Content)) Close();
}

void CDropDownWidget::OnMouseEnter(INT32 X, INT32 Y, UINT32 Flags, CControl* Hit) {
  StateLookMouseEnter(this, X, Y, Flags, Hit);
}

void CDropDownWidget::OnMouseLeave(INT32 X, INT32 Y, UINT32 Flags, CControl* Hit) {
  StateLookMouseLeave(this, X, Y, Flags, Hit);
}

void CDropDownWidget::OnFocusIn() { StateLookFocusIn(this); }

void CDropDownWidget::OnFocusOut() {
  CWidgetBase::OnFocusOut();
  // An open list does not outlive the focus; the look is updated afterwards, when the focus has
  // already gone.
  if (OpenFlag) Close();
  UpdateStateLook();
}

BOOLEAN CDropDownWidget::OnKeyAction(UINT32 Action) {
  if (!OpenFlag) {
    if (Action == KeyActionSelect) {
      Open();
      return TRUE;
    }
    if (Action == KeyActionPlus || Action == KeyActionMinus) {
      // Plus and Minus go to the list even while it is closed, so they need no opening first.
      return PopupList != nullptr ? PopupList->OnKeyAction(Action) : FALSE;
    }
    return CWidgetBase::OnKeyAction(Action);
  }
  // Left and Right close the list without a choice and count as handled, so this press does not
  // also move the focus.
  if (Action == KeyActionLeft || Action == KeyActionRight) {
    Close();
    return TRUE;
  }
  // While open, the list gets the remaining keys; its activate and cancel events return through
  // OnListEvent, which does the closing.
  return PopupList != nullptr ? PopupList->OnKeyAction(Action) : FALSE;
}
