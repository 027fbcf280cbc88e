/*
 * Formats a bound value into text, shows it through a text object and sizes the widget around the
 * result. ApplyAttributes settles who controls each dimension: the text object takes over the
 * control's automatic sizing, and BindEngineData then sets the control's size from the measured
 * text. The formatted string belongs to the label while the text object only points to it, so the
 * two must be replaced in a fixed order. Colours are chosen separately, by UpdateStateLook.
 */
#include "widgets/LabelWidget.h"

#include "engine/base/BaseLib.h"
#include "engine/base/StringUtil.h"
#include "gui/tree/Control.h"
#include "gui/widget/LayoutAttributeIds.h"
#include "widgets/ElementEvent.h"
#include "widgets/StateLook.h"
#include "widgets/TypedValue.h"
#include "widgets/WidgetAttributes.h"

CLabelWidget::CLabelWidget(CControl* Parent) : CWidgetBase(Parent) {
  if (InnerControl == nullptr) return;
  TextObject = new CTextLabel(InnerControl);
  if (TextObject == nullptr) return;
  TextObject->Release();  // its control keeps it
  CControl* text = TextObject->GetControl();
  TextObject->FontSize = ScaleToScreenY(kWidgetTextSize);
  TextObject->VerticalAlign = 0;
  if (text != nullptr) {
    // The width is fixed and the height automatic, so until attributes say otherwise the text
    // decides only its height.
    text->SetAutoHeight(1);
    text->SetWidth(kLabelTextWidth);
    text->SetTextColour(kWidgetTextColour);
  }
}

CLabelWidget::~CLabelWidget() {
  // The text object died with the control before this sink; nothing shows the text any more.
  FreePoolAndClear(&ValueText);
}

// ---- pointer and focus ----------------------------------------------------------------------------

void CLabelWidget::OnClick(INT32 X, INT32 Y, UINT32 Flags, CControl* Hit) {
  (void)X, (void)Y, (void)Flags, (void)Hit;
  if (State == kWidgetDisabled || State == kWidgetHidden) return;
  UpdateStateLook();
  // The event comes last: nothing here touches the label once its owner has been told.
  RaiseElementEvent(this, kEventClick, nullptr);
}

void CLabelWidget::OnMouseEnter(INT32 X, INT32 Y, UINT32 Flags, CControl* Hit) {
  StateLookMouseEnter(this, X, Y, Flags, Hit);
}

void CLabelWidget::OnMouseLeave(INT32 X, INT32 Y, UINT32 Flags, CControl* Hit) {
  StateLookMouseLeave(this, X, Y, Flags, Hit);
}

void CLabelWidget::OnFocusIn() { StateLookFocusIn(this); }
void CLabelWidget::OnFocusOut() { StateLookFocusOut(this); }

void CLabelWidget::SetState(INT32 NewState) { StateLookSetState(this, NewState); }

// ---- size -----------------------------------------------------------------------------------------

void CLabelWidget::OnWidthChanged() {
  CWidgetBase::OnWidthChanged();
  CControl* text = TextObject != nullptr ? TextObject->GetControl() : nullptr;
  // A text that sets its own width is left alone; forcing the inner width on it would undo its
  // measurement.
  if (text != nullptr && InnerControl != nullptr && !text->AutoWidth) text->SetWidth(InnerControl->Width);
}

void CLabelWidget::OnHeightChanged() {
  CWidgetBase::OnHeightChanged();
  CControl* text = TextObject != nullptr ? TextObject->GetControl() : nullptr;
  if (text != nullptr && InnerControl != nullptr && !text->AutoHeight) text->SetHeight(InnerControl->Height);
}

CControl* CLabelWidget::GetChildParentView() { return TextObject != nullptr ? TextObject->GetControl() : nullptr; }

// ---- attributes and value -------------------------------------------------------------------------

void CLabelWidget::ApplyAttributes(const LayoutAttribute* List) {
  CWidgetBase::ApplyAttributes(List);
  CControl* control = Control;
  CControl* text = TextObject != nullptr ? TextObject->GetControl() : nullptr;
  if (control == nullptr || text == nullptr) return;
  UINT64 number = 0;
  if (ReadAttributeNumber(List, kAttrLabelHorizontalAlign, &number)) TextObject->HorizontalAlign = INT32(number);
  if (ReadAttributeNumber(List, kAttrLabelVerticalAlign, &number)) TextObject->VerticalAlign = INT32(number);
  if (ReadAttributeNumber(List, kAttrPreferredHeight, &number)) PreferredHeight = UINT16(number);
  if (ReadAttributeNumber(List, kAttrTextSize, &number)) TextObject->FontSize = INT32(number);
  // The widget's font copy is made afresh by every application: the text object follows it.
  TextObject->FontFile = FontFile;
  if (ReadAttributeNumber(List, kAttrBackgroundColour, &number)) {
    text->SetBackgroundColour(UINT32(number));
  } else {
    // With no colour given, the normal look adopts what the control already has. A zero left here
    // would make UpdateStateLook turn the label transparent.
    BackgroundColour[kLookNormal] = control->BackgroundColour;
  }
  // The text must copy these flags before they are cleared below, or it would never size itself.
  text->SetAutoWidth(control->AutoWidth);
  text->SetAutoHeight(control->AutoHeight);
  // The label sizes itself from its text (BindEngineData): its control fitting itself to its
  // children as well would fight the margins.
  control->SetAutoWidth(0);
  control->SetAutoHeight(0);
  control->SetAutoSize(0);
  // With a fixed height the control's own height becomes the preferred one, replacing a value read
  // from the attributes above.
  if (!text->AutoHeight) PreferredHeight = UINT16(control->Height);
}

void CLabelWidget::BindEngineData(VOID* Data) {
  CWidgetBase::BindEngineData(Data);
  // With nothing bound, the previous text and size remain.
  if (EngineData == nullptr) return;
  CControl* control = Control;
  CHAR16* text = nullptr;
  FormatTypedValue(EngineData, &text, UINT32(AuxValue), kDisplaySignedDecimal);
  const UINTN length = text != nullptr ? WideStringLength(text) : 0;
  CControl* textControl = TextObject != nullptr ? TextObject->GetControl() : nullptr;
  if (length != 0 && PreferredHeight != 0 && textControl != nullptr) {
    // A text with automatic height keeps its own measure; only the control is given the preferred
    // height at this point.
    if (!textControl->AutoHeight) textControl->SetHeight(PreferredHeight);
    if (control != nullptr) control->SetHeight(PreferredHeight);
  }
  // The new text (even an empty one) is shown before the old goes: the text object keeps the
  // pointer, never a copy.
  SetLabelText(TextObject, text != nullptr ? text : u"");
  FreePoolAndClear(&ValueText);
  ValueText = text;
  // The stored length saturates: 70000 characters are recorded as 65535 instead of wrapping to
  // 4464.
  ValueTextLength = UINT16(length > 0xFFFF ? 0xFFFF : length);
  if (textControl == nullptr || control == nullptr) return;
  // The height is read after the new text is set. With MarginY 2 and a preferred height of 20, a
  // text 24 high gives 24 + 4 = 28, one 18 high gives 20, and an empty text collapses the label to
  // 0.
  if (textControl->AutoHeight) {
    const INT32 textHeight = textControl->Height;
    if (length == 0)
      control->SetHeight(0);
    else
      control->SetHeight(textHeight > PreferredHeight ? textHeight + 2 * MarginY : PreferredHeight);
  }
  // The width follows the same idea: a text 120 wide with MarginX 5 gives 130, and an empty one
  // gives 0.
  if (textControl->AutoWidth) control->SetWidth(length == 0 ? 0 : textControl->Width + 2 * MarginX);
}

// ---- look -----------------------------------------------------------------------------------------

void CLabelWidget::UpdateStateLook() {
  UINT32 look = kLookNormal;
  // Disabled hides both hover and focus; the combined look needs hover and focus together.
  if (State == kWidgetDisabled) {
    look = kLookDisabled;
  } else if (Hover == 1 && Focused) {
    look = kLookHoverFocused;
  } else if (Hover == 1) {
    look = kLookHover;
  } else if (Focused) {
    look = kLookFocused;
  }
  CControl* text = TextObject != nullptr ? TextObject->GetControl() : nullptr;
  const UINT32 textColour = TextColour[look];
  // A zero text colour means the look has none, so the colour of the previous look stays.
  if (text != nullptr && textColour != 0 && textColour != text->TextColour) text->SetTextColour(textColour);
  const UINT32 background = BackgroundColour[look];
  // A zero normal background is applied too: it makes the label transparent.
  if (Control != nullptr && background != Control->BackgroundColour && (background != 0 || look == kLookNormal)) {
    Control->SetBackgroundColour(background);
  }
}
