// The icon button (element kind 1005): an image per state, with a second layer above it for the
// hover image. It raises no events of its own: its clicks go on to the parent control.
#pragma once

#include "gui/widget/WidgetBase.h"

class CIconButtonWidget : public CWidgetBase {
 public:
  explicit CIconButtonWidget(CControl* Parent);

  // ---- pointer (the common state-look handlers)
  void OnMouseEnter(INT32 X, INT32 Y, UINT32 Flags, CControl* Hit) override;
  void OnMouseLeave(INT32 X, INT32 Y, UINT32 Flags, CControl* Hit) override;
  // ---- size: both layers fill the inner control
  void OnWidthChanged() override;
  void OnHeightChanged() override;

  void ApplyAttributes(const LayoutAttribute* List) override;
  // Hidden in state 2, else the look.
  void SetState(INT32 NewState) override;
  CControl* GetChildParentView() override { return ImageControl; }
  void UpdateStateLook() override;

  CControl* ImageControl = nullptr;
  CControl* OverlayControl = nullptr;  // drawn above the image; alpha 0 without a hover image

 protected:
  BOOLEAN HasDisabledImage() const;
  BOOLEAN HasHoverImage() const;
  // The look's image on Target: by name, else by file key and index when the index is set.
  void ShowLookImage(CControl* Target, UINT32 Look);
};
