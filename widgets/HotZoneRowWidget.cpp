/*
 * Extends the setting row with a zone at its right edge and a marker image shown on hover. Clicks,
 * third-button clicks, keys and activation all end in RaiseHotZoneEvent, which differs only in its
 * argument for removing or opening. Pointer and focus handlers change Hover and OnMarker and then
 * call UpdateStateLook, which derives icon and marker from them. The marker images come with the
 * attributes, and the marker is placed when data is bound.
 */
#include "widgets/HotZoneRowWidget.h"

#include "ValueDescriptor.h"
#include "engine/base/BaseLib.h"
#include "engine/base/KeyMap.h"
#include "gui/tree/Control.h"
#include "gui/widget/LayoutAttributeIds.h"
#include "uefi/Protocol/SimpleTextIn.h"
#include "widgets/ElementEvent.h"
#include "widgets/StateLook.h"
#include "widgets/TypedValue.h"
#include "widgets/WidgetAttributes.h"

namespace {

// Counted from 1, so its image is ExtraImageId[2]. The slot that HasIcon skips is index 3, a
// different icon.
constexpr UINT32 kIconHoverSlot = 3;
constexpr UINT8 kMarkedContainerAlpha = 100;

}  // namespace

CHotZoneRowWidget::CHotZoneRowWidget(CControl* Parent) : CSettingRowWidget(Parent) {
  OpenCallback = new CWidgetMethodCallback<CHotZoneRowWidget>(this, &CHotZoneRowWidget::RaiseOpen);
  if (InnerControl == nullptr) return;
  MarkerControl = new CControl(InnerControl);
  if (MarkerControl != nullptr) {
    MarkerControl->SetVisible(0);
    // The marker takes no pointer input itself; IsOnMarker finds the pointer by its coordinates in
    // the row.
    MarkerControl->SetAcceptsPointer(0);
  }
}

CHotZoneRowWidget::~CHotZoneRowWidget() {
  if (OpenCallback != nullptr) {
    // The callback is reference counted and may outlive the row, so its link to the row is cut
    // before the reference is given up.
    static_cast<CWidgetMethodCallback<CHotZoneRowWidget>*>(OpenCallback)->Detach();
    OpenCallback->Release();
    OpenCallback = nullptr;
  }
}

BOOLEAN CHotZoneRowWidget::HasIcon() const {
  for (UINT32 slot = 0; slot < kLookCount; ++slot) {
    if (slot == 3) continue;  // the hover-focused icon
    if (ExtraImageId[slot].Index != 0) return TRUE;
  }
  return FALSE;
}

// ---- events ---------------------------------------------------------------------------------------

void CHotZoneRowWidget::RaiseHotZoneEvent(UINT32 Argument) {
  // A row that cannot take the focus raises nothing, whichever input led here.
  if (EventCallback == nullptr || !HasElementRecord(this) || Control == nullptr || !Control->Focusable) return;
  // The event carries the address of this local, so a receiver must read the argument during the
  // call and not keep the pointer.
  UINT32 argument = Argument;
  RaiseElementEvent(this, kEventActivate, &argument);
}

void CHotZoneRowWidget::RaiseOpen(VOID* Argument) {
  (void)Argument;
  RaiseHotZoneEvent(kHotZoneOpen);
}

void CHotZoneRowWidget::Activate() {
  if (OpenCallback != nullptr) OpenCallback->Invoke(nullptr);
  UpdateStateLook();
}

BOOLEAN CHotZoneRowWidget::IsInHotZone(INT32 X, INT32 Y) const {
  if (InnerControl == nullptr) return FALSE;
  const INT32 w = InnerControl->Width, h = InnerControl->Height;
  // In a row 300 wide the zone covers X from 278 to 300, which is 23 columns with the right edge
  // included.
  return X > w - kHotZoneWidth && X <= w && Y > 0 && Y <= h;
}

BOOLEAN CHotZoneRowWidget::IsOnMarker(INT32 X, INT32 Y) const {
  if (InnerControl == nullptr) return FALSE;
  const INT32 w = InnerControl->Width, h = InnerControl->Height;
  // In a row of 300 by 30 this accepts X from 286 to 295 and Y from 11 to 25.
  return X > w - 15 && X <= w - 5 && Y > h / 2 - 5 && Y <= h / 2 + 10;
}

void CHotZoneRowWidget::OnClick(INT32 X, INT32 Y, UINT32 Flags, CControl* Hit) {
  (void)Flags, (void)Hit;
  if (State == kWidgetDisabled || State == kWidgetHidden) return;
  // A click elsewhere in the row raises nothing here; opening is left to activation, F4 and the
  // third button.
  if (IsInHotZone(X, Y)) RaiseHotZoneEvent(kHotZoneRemove);
}

void CHotZoneRowWidget::OnThirdButton(INT32 X, INT32 Y, UINT32 Flags, CControl* Hit) {
  (void)Flags, (void)Hit;
  if (State == kWidgetDisabled || State == kWidgetHidden) return;
  if (!IsInHotZone(X, Y)) RaiseHotZoneEvent(kHotZoneOpen);
  UpdateStateLook();
}

void CHotZoneRowWidget::OnMouseEnter(INT32 X, INT32 Y, UINT32 Flags, CControl* Hit) {
  if (State == kWidgetDisabled || State == kWidgetHidden) return;
  const BOOLEAN on = IsOnMarker(X, Y);
  BOOLEAN changed = FALSE;
  if (on && !OnMarker) {
    OnMarker = 1;
    changed = TRUE;
  } else if (!on && OnMarker) {
    OnMarker = 0;
    changed = TRUE;
  }
  // Stops when the pointer was already over the row and stayed on or off the marker, so the look
  // and the parent are updated only on a change.
  if (!changed && Hover == 1) return;
  CWidgetBase::OnMouseEnter(X, Y, Flags, Hit);
  Hover = 1;
  UpdateStateLook();
  if (Control != nullptr && Control->GetParent() != nullptr) Control->GetParent()->OnMouseEnter(X, Y, Flags, Hit);
}

void CHotZoneRowWidget::OnMouseLeave(INT32 X, INT32 Y, UINT32 Flags, CControl* Hit) {
  if (State == kWidgetDisabled || State == kWidgetHidden) return;
  CWidgetBase::OnMouseLeave(X, Y, Flags, Hit);
  Hover = 0;
  OnMarker = 0;
  UpdateStateLook();
  if (Control != nullptr && Control->GetParent() != nullptr) Control->GetParent()->OnMouseLeave(X, Y, Flags, Hit);
}

BOOLEAN CHotZoneRowWidget::OnKeyAction(UINT32 Action) {
  // Reported as handled without raising anything, and before the scan code is looked at.
  if (Action == KeyActionSelect) return TRUE;
  // F4 and Delete are recognised by the last key's scan code, whatever action came with it.
  const UINT16 scan = GetLastKeyScan();
  if (scan == SCAN_F4) {
    RaiseHotZoneEvent(kHotZoneOpen);
    return TRUE;
  }
  if (scan == SCAN_DELETE) {
    RaiseHotZoneEvent(kHotZoneRemove);
    return TRUE;
  }
  return CWidgetBase::OnKeyAction(Action);
}

void CHotZoneRowWidget::OnFocusIn() { StateLookFocusIn(this); }

void CHotZoneRowWidget::OnFocusOut() {
  CWidgetBase::OnFocusOut();
  // Cleared before the look is updated, so that a row still hovered shows the plain marker image.
  OnMarker = 0;
  UpdateStateLook();
}

// ---- attributes, value, look ----------------------------------------------------------------------

void CHotZoneRowWidget::ApplyAttributes(const LayoutAttribute* List) {
  CSettingRowWidget::ApplyAttributes(List);
  UINT64 number = 0;
  if (ReadAttributeNumber(List, kAttrHotZoneMarkerImage, &number)) MarkerImage = UINT16(number);
  if (ReadAttributeNumber(List, kAttrHotZoneMarkerOnImage, &number)) {
    MarkerOnImage = UINT16(number);
    // The marker gets its size only together with its second image; PlaceMarker counts on that
    // size.
    if (MarkerControl != nullptr) {
      MarkerControl->SetWidth(kHotZoneMarkerSize);
      MarkerControl->SetHeight(kHotZoneMarkerSize);
    }
  }
  // The flag needs both images. It is what lets UpdateStateLook hide the marker again.
  MarkerFlag = MarkerImage != 0 && MarkerOnImage != 0;
}

void CHotZoneRowWidget::PlaceMarker() {
  if (MarkerControl == nullptr || InnerControl == nullptr) return;
  // In a row of 300 by 30, a marker of 10 by 10 is put at X 285 and Y 10: 5 from the right edge
  // and centred in height.
  MarkerControl->SetX(InnerControl->Width - MarkerControl->Width - 5);
  MarkerControl->SetY(InnerControl->Height / 2 - MarkerControl->Height / 2);
}

void CHotZoneRowWidget::BindEngineData(VOID* Data) {
  // Calls the base widget directly instead of the setting row, because the text is formatted and
  // laid out here.
  CWidgetBase::BindEngineData(Data);
  if (EngineData == nullptr) return;
  CHAR16* text = nullptr;
  FormatTypedValue(EngineData, &text, UINT32(AuxValue), kDisplaySignedDecimal);
  if (text != nullptr) {
    const BOOLEAN beside = LayoutMode == kRowIconLeft || LayoutMode == kRowIconRight;
    if (LayoutMode == kRowIconAbove || (beside && !ContainerFits)) {
      // Nothing is laid out or shown in these modes: the text goes (the label keeps the old).
      FreePoolAndClear(&text);
    } else {
      LayOutWithText(text, FALSE);
    }
  }
  // Done after the layout and also when no text was produced, since the place depends on the inner
  // control's size and not on the text.
  PlaceMarker();
}

void CHotZoneRowWidget::UpdateStateLook() {
  // The setting row's look comes first; the steps below then override its icon and transparency.
  CSettingRowWidget::UpdateStateLook();
  const BOOLEAN disabled = State == kWidgetDisabled || ClassFlag;
  const BOOLEAN hover = !disabled && Hover == 1;
  // Hovered rows show the hover icon, focused or not.
  if (hover) ShowIcon(kIconHoverSlot);
  // A marked row gets this alpha only while it is neither hovered nor focused.
  if (!disabled && !hover && !Focused && ActiveMark && TextContainer != nullptr) {
    TextContainer->SetAlpha(kMarkedContainerAlpha);
  }
  if (MarkerControl == nullptr || disabled) return;
  if (hover) {
    // The marker has image indexes but no file of its own, so it borrows the file of the hover
    // icon. Without that file no image is set.
    const EFI_GUID* file = ExtraImageId[kIconHoverSlot - 1].File;
    const UINT16 index = OnMarker ? MarkerOnImage : MarkerImage;
    if (file != nullptr && index != 0) {
      MarkerControl->SetImageFromFvFile(file, index);
      MarkerControl->SetShowImage(1);
    }
    MarkerControl->SetVisible(1);
  } else if (MarkerFlag) {
    MarkerControl->SetVisible(0);
  }
}
