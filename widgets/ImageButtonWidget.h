// The image button (element kind 1021): images by index from one image file, a latched look its
// page sets, and an activation event on a click or Enter.
#pragma once

#include "gui/widget/WidgetBase.h"
#include "widgets/WidgetCallback.h"

class CImageButtonWidget : public CWidgetBase {
 public:
  explicit CImageButtonWidget(CControl* Parent);
  ~CImageButtonWidget() override;

  // ---- pointer, keys, focus
  void OnClick(INT32 X, INT32 Y, UINT32 Flags, CControl* Hit) override;
  void OnMouseEnter(INT32 X, INT32 Y, UINT32 Flags, CControl* Hit) override;
  void OnMouseLeave(INT32 X, INT32 Y, UINT32 Flags, CControl* Hit) override;
  BOOLEAN OnKeyAction(UINT32 Action) override;
  void OnFocusIn() override;
  void OnFocusOut() override;
  void OnWidthChanged() override;
  void OnHeightChanged() override;

  // The activation callback, then the look.
  void Activate() override;
  void ApplyAttributes(const LayoutAttribute* List) override;
  void SetState(INT32 NewState) override;
  CControl* GetChildParentView() override { return ImageControl; }
  void UpdateStateLook() override;

  // The index the image control shows now, and the overlay's (0: the overlay is off).
  UINT16 ShownIndex = 0;
  UINT16 OverlayIndex = 0;

  CControl* ImageControl = nullptr;
  CControl* OverlayControl = nullptr;
  CWidgetCallback* ActivationCallback = nullptr;  // owned
  UINT8 Latched = 0;                              // set by the page that owns the button

 private:
  void RaiseActivation(VOID* Argument);
  void Show(UINT16 Index, UINT16 Overlay);
};
