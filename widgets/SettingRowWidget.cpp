/*
 * Shows a setting's text in a label, paints the row for its state and reports activation, focus
 * and pointer moves as element events. Text arrives through BindEngineData or SetRowText; both
 * hand a pool buffer to LayOutWithText, which sizes label, icon and container from the layout
 * fields, so attributes count only if ApplyAttributes ran before the text came. Focus and pointer
 * handlers update the look, then raise their events through RaiseRowEvent; activation goes through
 * ActivationCallback. UpdateStateLook picks one look from State, ClassFlag, Hover, Focused and
 * ActiveMark, and takes image or background, text colour and icon from it.
 */
#include "widgets/SettingRowWidget.h"

#include "engine/base/BaseLib.h"
#include "engine/base/KeyMap.h"
#include "gui/tree/Control.h"
#include "gui/widget/LayoutAttributeIds.h"
#include "widgets/ElementEvent.h"
#include "widgets/LabelWidget.h"
#include "widgets/StateLook.h"
#include "widgets/TypedValue.h"
#include "widgets/WidgetAttributes.h"

namespace {

// One-based positions in ExtraImageId: ShowIcon subtracts 1, so kIconDisabled reads entry 4.
// LookImageFlagSlot numbers the states differently (disabled is 1 there), so the two must not be
// mixed.
constexpr UINT32 kIconNormal = 1;
constexpr UINT32 kIconFocused = 2;
constexpr UINT32 kIconHover = 3;
constexpr UINT32 kIconHoverFocused = 4;
constexpr UINT32 kIconDisabled = 5;

// The look's slot in the widget base's has-image flags (focused, disabled, hover, hover-focused).
INT32 LookImageFlagSlot(UINT32 Look) {
  // The normal look has no flag and gives -1, so a caller that passes an arbitrary look must test
  // the result before indexing LookImageFlags with it.
  switch (Look) {
    case kLookFocused: return 0;
    case kLookDisabled: return 1;
    case kLookHover: return 2;
    case kLookHoverFocused: return 3;
    default: return -1;
  }
}

}  // namespace

CSettingRowWidget::CSettingRowWidget(CControl* Parent) : CWidgetBase(Parent) {
  // Made before the inner control is tested, so even a row that stops here has its callback. The
  // destructor casts the member back to this exact type; whatever is put there instead must be of
  // that type too.
  ActivationCallback = new CWidgetMethodCallback<CSettingRowWidget>(this, &CSettingRowWidget::RaiseActivation);
  if (InnerControl == nullptr) return;
  TextContainer = new CControl(InnerControl);
  IconControl = new CControl(InnerControl);
  if (TextContainer == nullptr) return;
  TextObject = new CTextLabel(TextContainer);
  if (TextObject != nullptr) {
    TextObject->Release();  // its control keeps it
    TextObject->FontSize = ScaleToScreenY(kWidgetTextSize);
    TextObject->VerticalAlign = 1;
    if (CControl* text = TextObject->GetControl()) {
      text->SetTextColour(kWidgetTextColour);
      text->SetAutoSize(1);
      text->SetAutoHeight(1);
      // The label's own background is the starting value, so UpdateStateLook leaves the label as
      // it was made until an attribute sets another colour.
      LabelBackground = text->BackgroundColour;
    }
  }
  ContainerAlpha = TextContainer->Alpha;
  if (Control != nullptr) Control->SetFocusable(1);
}

CSettingRowWidget::~CSettingRowWidget() {
  if (ActivationCallback != nullptr) {
    // The callback was built with a pointer to this row, so it is detached before the release:
    // another holder of a reference could outlive the row.
    static_cast<CWidgetMethodCallback<CSettingRowWidget>*>(ActivationCallback)->Detach();
    ActivationCallback->Release();
    ActivationCallback = nullptr;
  }
  FreePoolAndClear(&ValueText);
}

// ---- events ---------------------------------------------------------------------------------------

void CSettingRowWidget::RaiseRowEvent(UINT32 Kind, UINT32 Argument, BOOLEAN WithArgument, BOOLEAN Always) {
  if (EventCallback == nullptr || !HasElementRecord(this)) return;
  // Always lifts only the demand for a focusable control; the callback and the element record are
  // needed in either case.
  if (!Always && (Control == nullptr || !Control->Focusable)) return;
  UINT32 argument = Argument;
  // The receiver gets the address of a local, valid only during the call. Null means no argument,
  // which differs from an argument of 0.
  RaiseElementEvent(this, Kind, WithArgument ? &argument : nullptr);
}

void CSettingRowWidget::RaiseActivation(VOID* Argument) {
  (void)Argument;
  // The hover is ended before the action is raised. AlwaysActivate does not reach this leave
  // event, so on a control that can't be focused only the activation goes out.
  if (HoverEvents) RaiseRowEvent(kEventPointerLeave, 1, TRUE, FALSE);
  RaiseRowEvent(kEventActivate, 0, FALSE, AlwaysActivate != 0);
}

void CSettingRowWidget::Activate() {
  if (ActivationCallback != nullptr) ActivationCallback->Invoke(nullptr);
  UpdateStateLook();
}

void CSettingRowWidget::OnClick(INT32 X, INT32 Y, UINT32 Flags, CControl* Hit) {
  (void)X, (void)Y, (void)Flags, (void)Hit;
  // With ActivateOnFocus the activation belongs to OnFocusIn; acting on the click as well would
  // activate the row twice.
  if (State == kWidgetDisabled || State == kWidgetHidden || ActivateOnFocus) return;
  Activate();
}

void CSettingRowWidget::OnMouseEnter(INT32 X, INT32 Y, UINT32 Flags, CControl* Hit) {
  const BOOLEAN entered = StateLookMouseEnter(this, X, Y, Flags, Hit);
  // The parent is told whether or not the row's own look changed. X, Y and Hit go up unchanged, so
  // a parent has to convert them through Hit, as CStackContainer::OnMouseEnter does.
  if (Control != nullptr && Control->GetParent() != nullptr) Control->GetParent()->OnMouseEnter(X, Y, Flags, Hit);
  if (entered && HoverEvents) RaiseRowEvent(kEventPointerEnter, 0, TRUE, FALSE);
}

void CSettingRowWidget::OnMouseLeave(INT32 X, INT32 Y, UINT32 Flags, CControl* Hit) {
  const BOOLEAN left = StateLookMouseLeave(this, X, Y, Flags, Hit);
  if (Control != nullptr && Control->GetParent() != nullptr) Control->GetParent()->OnMouseLeave(X, Y, Flags, Hit);
  // The argument tells the two apart besides the kind: 0 on entering, 1 on leaving.
  if (left && HoverEvents) RaiseRowEvent(kEventPointerLeave, 1, TRUE, FALSE);
}

BOOLEAN CSettingRowWidget::OnKeyAction(UINT32 Action) {
  if (Action == KeyActionSelect) {
    Activate();
    return TRUE;
  }
  return CWidgetBase::OnKeyAction(Action);
}

void CSettingRowWidget::OnFocusIn() {
  StateLookFocusIn(this);
  // Focus raises either the focus event or the activation, not both: a row with ActivateOnFocus
  // sends no kEventFocusIn, and when disabled or hidden it sends nothing.
  if (!ActivateOnFocus) {
    RaiseRowEvent(kEventFocusIn, 1, TRUE, FALSE);
  } else if (State != kWidgetDisabled && State != kWidgetHidden) {
    Activate();
  }
}

void CSettingRowWidget::OnFocusOut() {
  StateLookFocusOut(this);
  // Losing focus ends the hover as well. The leave event below does not ask whether the pointer
  // was over the row, so a receiver must accept a leave without an enter before it.
  Hover = 0;
  if (HoverEvents) RaiseRowEvent(kEventPointerLeave, 1, TRUE, FALSE);
  RaiseRowEvent(kEventFocusOut, 0, TRUE, FALSE);
}

void CSettingRowWidget::OnActiveItemChanged() {
  CWidgetBase::OnActiveItemChanged();
  UpdateStateLook();
}

void CSettingRowWidget::SetState(INT32 NewState) { StateLookSetState(this, NewState); }

// ---- size -----------------------------------------------------------------------------------------

void CSettingRowWidget::OnWidthChanged() {
  CWidgetBase::OnWidthChanged();
  // The inner width is read after the base handler has run, so a resize made there is already
  // counted.
  if (TextContainer != nullptr && InnerControl != nullptr) TextContainer->SetWidth(InnerControl->Width);
}

void CSettingRowWidget::OnHeightChanged() {
  CWidgetBase::OnHeightChanged();
  if (TextContainer != nullptr && InnerControl != nullptr) TextContainer->SetHeight(InnerControl->Height);
}

// ---- attributes -----------------------------------------------------------------------------------

BOOLEAN CSettingRowWidget::HasIcon() const {
  // One index in any state is enough. The layout thus keeps room for the icon even in states that
  // have none, and the text does not jump when the state changes.
  for (const WidgetImageId& icon : ExtraImageId) {
    if (icon.Index != 0) return TRUE;
  }
  return FALSE;
}

BOOLEAN CSettingRowWidget::HasLookImage(UINT32 Look) const {
  // An image comes from a file of its own or from a resource file with an index; index 0 in the
  // second form means no image.
  return ImageFile[Look] != nullptr || (ImageId[Look].File != nullptr && ImageId[Look].Index != 0);
}

void CSettingRowWidget::ApplyAttributes(const LayoutAttribute* List) {
  CWidgetBase::ApplyAttributes(List);
  CControl* control = Control;
  CControl* text = TextObject != nullptr ? TextObject->GetControl() : nullptr;
  if (control == nullptr || text == nullptr || TextContainer == nullptr || IconControl == nullptr) return;
  // Attributes act in list order and unreadable ones are skipped. Order matters where two touch
  // the same setting: kAttrAutoHeight turns the label's auto size off, and a kAttrAutoSize after
  // it can turn it on again.
  for (const LayoutAttribute* a = List; a != nullptr; a = a->Next) {
    UINT64 number = 0;
    if (!ReadAttributeValue(a, &number)) continue;
    const BOOLEAN flag = number != 0;
    switch (a->Id) {
      case kAttrRowAlignX: text->SetHorizontalAlignment(UINT32(number)); break;
      case kAttrRowAlignY: text->SetVerticalAlignment(UINT32(number)); break;
      case kAttrAutoHeight:
        text->SetAutoSize(0);
        // Here the container grows in height; kAttrRowTextGrowsInHeight gives the growth to the
        // label instead.
        TextContainer->SetAutoHeight(1);
        break;
      case kAttrAutoSize: text->SetAutoSize(flag); break;
      case kAttrRowTextX: text->SetX(INT32(number)); break;
      case kAttrRowContainerFits: ContainerFits = flag; break;
      case kAttrRowIconSize:
        IconControl->SetWidth(INT32(number));
        IconControl->SetHeight(INT32(number));
        break;
      case kAttrRowWidth:
        control->SetWidth(INT32(number));
        // Kept apart from the control's width, because LayOutWithText may change the control to
        // fit its text while the next text must still be measured against the configured width.
        RowWidth = UINT32(number);
        break;
      case kAttrRowLayoutMode: LayoutMode = UINT32(number); break;
      case kAttrRowActivateOnFocus: ActivateOnFocus = UINT8(number); break;
      case kAttrRowLabelBackground: LabelBackground = UINT32(number); break;
      case kAttrRowFocusedLabelBackground: FocusedLabelBackground = UINT32(number); break;
      case kAttrRowAlwaysActivate: AlwaysActivate = UINT8(number); break;
      case kAttrRowHoverEvents: HoverEvents = UINT8(number); break;
      case kAttrRowTextGrowsInHeight:
        text->SetAutoSize(0);
        text->SetAutoHeight(1);
        break;
      default: break;
    }
  }
  for (UINT32 look = 0; look < kLookCount; ++look) {
    const INT32 slot = LookImageFlagSlot(look);
    // Flags are only raised here, so one set by SetRowHoverImage or SetRowFocusImage survives a
    // later application.
    if (slot >= 0 && HasLookImage(look)) LookImageFlags[slot] = 1;
  }
  // The widget's font copy is made afresh by every application: the text object follows it.
  TextObject->FontFile = FontFile;
  UINT64 size = 0;
  if (ReadAttributeNumber(List, kAttrTextSize, &size)) TextObject->FontSize = INT32(size);
  // Zero backgrounds are set at once, since nothing below calls UpdateStateLook.
  if (BackgroundColour[kLookNormal] == 0) control->SetBackgroundColour(0);
  if (LabelBackground == 0) text->SetBackgroundColour(0);
  ContainerAlpha = TextContainer->Alpha;
  // Done after the loop so that width and text x from the list count: a control 300 wide with the
  // text at 20 leaves the label 280.
  text->SetHeight(control->Height);
  text->SetWidth(control->Width - text->X);
}

// ---- text and layout ------------------------------------------------------------------------------

void CSettingRowWidget::ShowText(CHAR16* Text) {
  // The new text is shown before the old goes: the text object keeps the pointer.
  SetLabelText(TextObject, Text);
  // Showing the same buffer again must not free it, as the label still points to it.
  if (ValueText != Text) FreePoolAndClear(&ValueText);
  ValueText = Text;
}

// Text belongs to the row from the call on: each path either shows it, which stores it in
// ValueText, or frees it. In the branches that set a label width, this happens before ShowText and
// the label's size is read after it, so the rest is placed around the size the new text gave.
void CSettingRowWidget::LayOutWithText(CHAR16* Text, BOOLEAN OwnerText) {
  CControl* control = Control;
  CControl* text = TextObject != nullptr ? TextObject->GetControl() : nullptr;
  CControl* icon = IconControl;
  CControl* box = TextContainer;
  if (control == nullptr || text == nullptr || icon == nullptr || box == nullptr) {
    FreePoolAndClear(&Text);
    return;
  }
  const INT32 w = INT32(RowWidth);
  const BOOLEAN hasIcon = HasIcon();
  UINT32 mode = LayoutMode;
  // An owner's text has no icon-above layout; it goes on to the two text-only branches at the end.
  if (OwnerText && mode == kRowIconAbove) mode = kRowTextOnly;
  // Call this only after ShowText, because it reads the label's new size. Without an icon the
  // control just takes the text's width.
  auto placeBeside = [&](BOOLEAN widen) {
    if (!hasIcon) {
      control->SetWidth(text->Width);
      return;
    }
    // The 9 covers the margins: with a 24 wide icon on the left and a 100 wide text, the icon
    // covers 2 to 26, the box 29 to 129, and the control is 133, leaving 4 at the right.
    if (widen) control->SetWidth(icon->Width + text->Width + 9);
    box->SetWidth(text->Width);
    if (mode == kRowIconLeft) {
      icon->SetX(2);
      box->SetX(icon->Width + 5);
    } else {
      box->SetX(2);
      icon->SetX(box->Width + 5);
    }
    text->SetY(control->Height / 2 - text->Height / 2);
    // An icon as high as the row or higher keeps its y; centring it would give zero or a negative
    // offset.
    if (icon->Height < control->Height) icon->SetY(control->Height / 2 - icon->Height / 2);
  };
  if (mode == kRowIconAbove) {
    text->SetWidth(w);
    ShowText(Text);
    if (!hasIcon) return;
    control->SetWidth(w);
    // The row becomes as high as both parts. With w 200, a 48 wide icon goes to x 76 and a 120
    // wide text to x 40.
    control->SetHeight(icon->Height + text->Height);
    icon->SetX(w / 2 - icon->Width / 2);
    icon->SetY(0);
    box->SetX(0);
    box->SetY(icon->Height);
    box->SetWidth(w);
    box->SetHeight(text->Height);
    text->SetX(w / 2 - text->Width / 2);
    text->SetY(0);
  } else if (mode == kRowIconLeft || mode == kRowIconRight) {
    if (ContainerFits) {
      text->SetWidth(w);
      ShowText(Text);
      placeBeside(TRUE);
    } else if (OwnerText) {
      // An owner's text is not shown in this mode: nothing keeps it.
      FreePoolAndClear(&Text);
    } else {
      // The control's width is fixed here, so the text gets what the icon leaves: 300 with a 24
      // wide icon gives 271.
      const INT32 width = control->Width - icon->Width - 5;
      box->SetWidth(width);
      text->SetWidth(width);
      ShowText(Text);
      placeBeside(FALSE);
    }
  } else if (ContainerFits) {
    // RowWidth is what the text starts from; container and control then take the width the label
    // ends up with.
    text->SetWidth(w);
    ShowText(Text);
    box->SetWidth(text->Width);
    control->SetWidth(text->Width);
  } else {
    ShowText(Text);
    // Only a value's text makes the row grow, and it is not shrunk here: in a row 30 high, a text
    // 50 high gives 54, while one 28 high leaves 30.
    if (!OwnerText && control->AutoHeight && text->Height > control->Height) {
      box->SetHeight(text->Height + 4);
      control->SetHeight(text->Height + 4);
    }
  }
}

void CSettingRowWidget::BindEngineData(VOID* Data) {
  CWidgetBase::BindEngineData(Data);
  if (EngineData == nullptr) return;
  CHAR16* text = nullptr;
  FormatTypedValue(EngineData, &text, UINT32(AuxValue), kDisplaySignedDecimal);
  // The formatted buffer passes to the layout, which frees it later. If no text comes back, the
  // one shown before stays.
  if (text != nullptr) LayOutWithText(text, FALSE);
}

void CSettingRowWidget::SetRowText(CHAR16* Text) {
  if (Text != nullptr) LayOutWithText(Text, TRUE);
}

void CSettingRowWidget::SetRowHoverImage(UINTN Size, const VOID* Data, UINT16 Index) {
  SetHoverImageSource(Size, Data, Index);
  // The flag is raised here because ApplyAttributes need not run again after an owner sets an
  // image. The hover look has a slot, so the index can't be -1.
  LookImageFlags[LookImageFlagSlot(kLookHover)] = 1;
}

void CSettingRowWidget::SetRowFocusImage(UINTN Size, const VOID* Data, UINT16 Index) {
  SetFocusedImageSource(Size, Data, Index);
  LookImageFlags[LookImageFlagSlot(kLookFocused)] = 1;
}

// ---- look -----------------------------------------------------------------------------------------

void CSettingRowWidget::ShowLookImage(UINT32 Look) {
  if (TextContainer == nullptr) return;
  // The look's own file wins over the resource image. Callers test HasLookImage first; with
  // neither source, the container would show whatever image it already had.
  if (ImageFile[Look] != nullptr) {
    TextContainer->SetImageFromFvFile(ImageFile[Look], 0);
  } else if (ImageId[Look].File != nullptr && ImageId[Look].Index != 0) {
    TextContainer->SetImageFromFvFile(ImageId[Look].File, ImageId[Look].Index);
  }
  TextContainer->SetShowImage(1);
}

void CSettingRowWidget::ShowIcon(UINT32 Slot) {
  if (IconControl == nullptr) return;
  // Slot runs from 1 to 5; 0 would index before the array.
  const WidgetImageId& icon = ExtraImageId[Slot - 1];
  const BOOLEAN beside = LayoutMode >= kRowIconLeft && LayoutMode <= kRowIconAbove;
  // A state without an icon of its own hides the control; there is no fallback to the normal icon.
  // Text-only rows hide it too.
  if (beside && icon.File != nullptr && icon.Index != 0) {
    IconControl->SetImageFromFvFile(icon.File, icon.Index);
    IconControl->SetShowImage(1);
  } else {
    IconControl->SetShowImage(0);
  }
}

void CSettingRowWidget::UpdateStateLook() {
  CWidgetBase::UpdateStateLook();
  CControl* control = Control;
  CControl* text = TextObject != nullptr ? TextObject->GetControl() : nullptr;
  if (control == nullptr || text == nullptr || TextContainer == nullptr) return;
  // The state's image on the text container when the row has one, else its background colour.
  auto showLook = [&](UINT32 look) {
    if (HasLookImage(look)) {
      ShowLookImage(look);
    } else if (BackgroundColour[look] != 0 && BackgroundColour[look] != control->BackgroundColour) {
      control->SetBackgroundColour(BackgroundColour[look]);
    }
  };
  UINT32 textColour = 0;
  BOOLEAN setLabelBackground = TRUE;
  UINT32 labelBackground = LabelBackground;
  UINT32 icon = kIconNormal;
  // The order of the tests is the priority: disabled beats hover, hover beats focus, and the
  // current-item mark counts only without hover. A disabled row also leaves the label's background
  // alone.
  if (State == kWidgetDisabled || ClassFlag) {
    showLook(kLookDisabled);
    textColour = TextColour[kLookDisabled];
    setLabelBackground = FALSE;
    icon = kIconDisabled;
  } else if (Hover == 1 && !Focused) {
    showLook(kLookHover);
    textColour = TextColour[kLookHover];
    icon = kIconHover;
  } else if (Hover == 1 && Focused) {
    showLook(kLookHoverFocused);
    textColour = TextColour[kLookHoverFocused];
    labelBackground = FocusedLabelBackground;
    icon = kIconHoverFocused;
  } else if (Focused || ActiveMark) {
    if (!Focused && !HasLookImage(kLookFocused)) {
      // The current item, not focused: the focused background, faint.
      const UINT32 faint = (BackgroundColour[kLookFocused] & 0x00FFFFFF) | (kRowMarkedAlpha << 24);
      if (faint != control->BackgroundColour) control->SetBackgroundColour(faint);
    } else {
      showLook(kLookFocused);
    }
    // A current item without focus takes ExtraColour, even when it shows the focused image.
    textColour = Focused ? TextColour[kLookFocused] : ExtraColour;
    labelBackground = FocusedLabelBackground;
    icon = kIconFocused;
  } else {
    if (HasLookImage(kLookNormal)) {
      ShowLookImage(kLookNormal);
    } else {
      // Hides the image an earlier state may have left on the container, which would otherwise
      // cover the normal look.
      TextContainer->SetShowImage(0);
      if (control->BackgroundColour != BackgroundColour[kLookNormal]) {
        control->SetBackgroundColour(BackgroundColour[kLookNormal]);
      }
    }
    textColour = TextColour[kLookNormal];
  }
  // The field is 16 bits wide, so it is capped before the cast: 300 gives 255, where a bare cast
  // would give 44.
  TextContainer->SetAlpha(UINT8(ContainerAlpha > 255 ? 255 : ContainerAlpha));
  // A text colour of 0 means not set and keeps the present one.
  if (textColour != 0 && textColour != text->TextColour) text->SetTextColour(textColour);
  if (setLabelBackground && labelBackground != text->BackgroundColour) text->SetBackgroundColour(labelBackground);
  ShowIcon(icon);
}
