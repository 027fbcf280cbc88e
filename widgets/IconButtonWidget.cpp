/*
 * Stacks two layers in the inner control, neither of which takes the pointer, and picks their
 * images from the widget's state. ApplyAttributes records in LookImageFlags which optional images
 * exist and UpdateStateLook reads those flags, so attributes must be applied before a disabled or
 * hover image can show. SetState ends in that update unless the button is being hidden.
 */
#include "widgets/IconButtonWidget.h"

#include "gui/tree/Control.h"
#include "widgets/StateLook.h"

namespace {

constexpr UINT32 kOverlayBackground = 0xFFFFFFFF;

CControl* NewLayer(CControl* Parent) {
  auto* layer = new CControl(Parent);
  // A layer that took the pointer would be hit in place of the button under it.
  if (layer != nullptr) layer->SetAcceptsPointer(0);
  return layer;
}

}  // namespace

CIconButtonWidget::CIconButtonWidget(CControl* Parent) : CWidgetBase(Parent) {
  if (InnerControl == nullptr) return;
  ImageControl = NewLayer(InnerControl);
  OverlayControl = NewLayer(InnerControl);
}

BOOLEAN CIconButtonWidget::HasDisabledImage() const {
  return ImageFile[kLookDisabled] != nullptr || ImageId[kLookDisabled].Index != 0;
}

BOOLEAN CIconButtonWidget::HasHoverImage() const {
  return ImageFile[kLookHover] != nullptr || ImageId[kLookHover].Index != 0;
}

void CIconButtonWidget::ApplyAttributes(const LayoutAttribute* List) {
  CWidgetBase::ApplyAttributes(List);
  if (HasDisabledImage()) LookImageFlags[1] = 1;
  if (HasHoverImage()) LookImageFlags[2] = 1;
  // Without a hover image the overlay has nothing to show, and at full alpha it could cover the
  // image.
  if (OverlayControl != nullptr && !HasHoverImage()) OverlayControl->SetAlpha(0);
  if (ImageControl != nullptr && BackgroundColour[kLookNormal] != 0) {
    ImageControl->SetBackgroundColour(BackgroundColour[kLookNormal]);
  }
}

void CIconButtonWidget::OnMouseEnter(INT32 X, INT32 Y, UINT32 Flags, CControl* Hit) {
  StateLookMouseEnter(this, X, Y, Flags, Hit);
}

void CIconButtonWidget::OnMouseLeave(INT32 X, INT32 Y, UINT32 Flags, CControl* Hit) {
  StateLookMouseLeave(this, X, Y, Flags, Hit);
}

void CIconButtonWidget::OnWidthChanged() {
  if (Control == nullptr || InnerControl == nullptr) return;
  // The margin is taken off both sides: a width of 100 with MarginX 4 leaves 92, which both layers
  // then get.
  InnerControl->SetWidth(Control->Width - 2 * MarginX);
  if (ImageControl != nullptr) ImageControl->SetWidth(InnerControl->Width);
  if (OverlayControl != nullptr) OverlayControl->SetWidth(InnerControl->Width);
}

void CIconButtonWidget::OnHeightChanged() {
  if (Control == nullptr || InnerControl == nullptr) return;
  InnerControl->SetHeight(Control->Height - 2 * MarginY);
  if (ImageControl != nullptr) ImageControl->SetHeight(InnerControl->Height);
  if (OverlayControl != nullptr) OverlayControl->SetHeight(InnerControl->Height);
}

void CIconButtonWidget::SetState(INT32 NewState) {
  CWidgetBase::SetState(NewState);
  if (NewState == kWidgetHidden) {
    if (Control != nullptr) Control->SetVisible(0);
  } else {
    UpdateStateLook();
  }
}

// A look without a usable image returns before SetShowImage, so the target keeps its present image
// and its shown flag.
void CIconButtonWidget::ShowLookImage(CControl* Target, UINT32 Look) {
  if (Target == nullptr) return;
  if (ImageFile[Look] != nullptr) {
    Target->SetImageFromFvFile(ImageFile[Look], 0);
  } else if (ImageId[Look].File != nullptr && ImageId[Look].Index != 0) {
    Target->SetImageFromFvFile(ImageId[Look].File, ImageId[Look].Index);
  } else {
    return;
  }
  Target->SetShowImage(1);
}

void CIconButtonWidget::UpdateStateLook() {
  // Disabled outranks hover. Without a disabled image nothing is set, and the image of the
  // previous look stays.
  if (State == kWidgetDisabled) {
    if (LookImageFlags[1]) ShowLookImage(ImageControl, kLookDisabled);
  } else if (Hover == 1) {
    if (LookImageFlags[2]) {
      ShowLookImage(OverlayControl, kLookHover);
    } else if (OverlayControl != nullptr) {
      // The overlay is invisible at alpha 0.
      OverlayControl->SetBackgroundColour(kOverlayBackground);
    }
  } else {
    ShowLookImage(ImageControl, kLookNormal);
  }
}
