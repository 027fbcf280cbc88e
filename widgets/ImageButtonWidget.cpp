/*
 * Draws a button from numbered images of one file and turns a click or the select key into an
 * activation event. Both inputs meet in Activate, which invokes a callback bound to
 * RaiseActivation and then refreshes the look. UpdateStateLook chooses image indexes from State,
 * Hover, Focused and Latched, and Show puts them on the image and overlay layers.
 */
#include "widgets/ImageButtonWidget.h"

#include "engine/base/KeyMap.h"
#include "gui/tree/Control.h"
#include "widgets/ElementEvent.h"
#include "widgets/StateLook.h"

CImageButtonWidget::CImageButtonWidget(CControl* Parent) : CWidgetBase(Parent) {
  // The callback holds a plain pointer to this button, so the destructor has to cut that link.
  ActivationCallback = new CWidgetMethodCallback<CImageButtonWidget>(this, &CImageButtonWidget::RaiseActivation);
  if (Control != nullptr) Control->SetFocusable(1);
  if (InnerControl == nullptr) return;
  ImageControl = new CControl(InnerControl);
  OverlayControl = new CControl(InnerControl);
  if (ImageControl != nullptr) ImageControl->SetAcceptsPointer(0);
  if (OverlayControl != nullptr) OverlayControl->SetAcceptsPointer(0);
}

CImageButtonWidget::~CImageButtonWidget() {
  if (ActivationCallback != nullptr) {
    // Detach comes before Release: another holder of a reference could otherwise still call into
    // the destroyed button. The cast relies on the field holding the callback type made in the
    // constructor.
    static_cast<CWidgetMethodCallback<CImageButtonWidget>*>(ActivationCallback)->Detach();
    ActivationCallback->Release();
    ActivationCallback = nullptr;
  }
}

void CImageButtonWidget::RaiseActivation(VOID* Argument) {
  (void)Argument;
  // Making the control unfocusable silences the event too, although Activate still refreshes the
  // look.
  if (EventCallback == nullptr || !HasElementRecord(this) || Control == nullptr || !Control->Focusable) return;
  RaiseElementEvent(this, kEventActivate, nullptr);
}

void CImageButtonWidget::Activate() {
  // The look is refreshed after the callback, so a change to Latched made while the event is
  // handled shows at once.
  if (ActivationCallback != nullptr) ActivationCallback->Invoke(nullptr);
  UpdateStateLook();
}

void CImageButtonWidget::OnClick(INT32 X, INT32 Y, UINT32 Flags, CControl* Hit) {
  (void)X, (void)Y, (void)Flags, (void)Hit;
  if (State == kWidgetDisabled || State == kWidgetHidden) return;
  Activate();
}

BOOLEAN CImageButtonWidget::OnKeyAction(UINT32 Action) {
  if (Action == KeyActionSelect) {
    Activate();
    return TRUE;
  }
  return CWidgetBase::OnKeyAction(Action);
}

void CImageButtonWidget::OnMouseEnter(INT32 X, INT32 Y, UINT32 Flags, CControl* Hit) {
  StateLookMouseEnter(this, X, Y, Flags, Hit);
}

void CImageButtonWidget::OnMouseLeave(INT32 X, INT32 Y, UINT32 Flags, CControl* Hit) {
  StateLookMouseLeave(this, X, Y, Flags, Hit);
}

void CImageButtonWidget::OnFocusIn() { StateLookFocusIn(this); }
void CImageButtonWidget::OnFocusOut() { StateLookFocusOut(this); }

void CImageButtonWidget::OnWidthChanged() {
  if (Control == nullptr || InnerControl == nullptr) return;
  InnerControl->SetWidth(Control->Width - 2 * MarginX);
  if (ImageControl != nullptr) ImageControl->SetWidth(InnerControl->Width);
  if (OverlayControl != nullptr) OverlayControl->SetWidth(InnerControl->Width);
}

void CImageButtonWidget::OnHeightChanged() {
  if (Control == nullptr || InnerControl == nullptr) return;
  InnerControl->SetHeight(Control->Height - 2 * MarginY);
  if (ImageControl != nullptr) ImageControl->SetHeight(InnerControl->Height);
  if (OverlayControl != nullptr) OverlayControl->SetHeight(InnerControl->Height);
}

void CImageButtonWidget::ApplyAttributes(const LayoutAttribute* List) {
  CWidgetBase::ApplyAttributes(List);
  if (ImageFile[kLookDisabled] != nullptr || ImageId[kLookDisabled].Index != 0) LookImageFlags[1] = 1;
  if (ImageFile[kLookHover] != nullptr || ImageId[kLookHover].Index != 0) LookImageFlags[2] = 1;
  // The overlay starts out invisible here; Show sets its alpha back to 255 whenever it needs the
  // layer.
  if (OverlayControl != nullptr && !LookImageFlags[2]) OverlayControl->SetAlpha(0);
  if (ImageControl != nullptr && BackgroundColour[kLookNormal] != 0) {
    ImageControl->SetBackgroundColour(BackgroundColour[kLookNormal]);
  }
}

void CImageButtonWidget::SetState(INT32 NewState) {
  CWidgetBase::SetState(NewState);
  if (NewState == kWidgetHidden) {
    if (Control != nullptr) Control->SetVisible(0);
  } else {
    UpdateStateLook();
  }
}

void CImageButtonWidget::Show(UINT16 Index, UINT16 Overlay) {
  const EFI_GUID* file = ImageId[kLookNormal].File;
  // Both layers and the normal look's file are required. If one is absent, nothing is drawn and
  // the recorded indexes keep their old values.
  if (ImageControl == nullptr || OverlayControl == nullptr || file == nullptr) return;
  ImageControl->SetImageFromFvFile(file, Index);
  ImageControl->SetShowImage(1);
  ShownIndex = Index;
  if (Overlay != 0) {
    OverlayControl->SetImageFromFvFile(file, Overlay);
    OverlayControl->SetAlpha(255);
    OverlayControl->SetShowImage(1);
  } else {
    // Index 0 means no overlay, so the layer is switched off and an overlay from an earlier look
    // cannot linger.
    OverlayControl->SetShowImage(0);
  }
  OverlayIndex = Overlay;
}

void CImageButtonWidget::UpdateStateLook() {
  // Every image comes from the normal file: 372 normal, 373 focused, 375 latched, 376 hover-latched.
  const UINT16 normal = ImageId[kLookNormal].Index, focused = ImageId[kLookFocused].Index;
  const UINT16 latched = ImageId[kLookHover].Index, hoverLatched = ImageId[kLookHoverFocused].Index;
  // The first match wins: disabled or ClassFlag, then hover, then focus. With indexes 10 normal,
  // 11 focused, 12 latched and 13 hover-latched, a latched button shows 13 under the pointer, 12
  // with 11 laid over it when only focused, and 12 alone otherwise.
  if (State == kWidgetDisabled || ClassFlag) {
    Show(Latched ? latched : normal, 0);
  } else if (Hover == 1) {
    // Without the hover flag the present image stays, whatever the focus is.
    if (LookImageFlags[2]) Show(Latched ? hoverLatched : focused, 0);
  } else if (Focused) {
    if (Latched)
      Show(latched, focused);
    else
      Show(focused, 0);
  } else {
    Show(Latched ? latched : normal, 0);
  }
}
