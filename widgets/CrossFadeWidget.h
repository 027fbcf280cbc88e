// The cross-fade (element kind 1020): two image layers; a change from the old image to a new one
// takes 400 ms, the old one fading out while the new one slides in from the right, or the new one
// wiped in from its left edge (the tuning-preset pictures of the overview page).
#pragma once

#include "gui/runtime/Animation.h"
#include "gui/widget/WidgetBase.h"

constexpr UINT32 kCrossFadeAnimationId = 1;
constexpr UINT32 kCrossFadeMs = 400;

class CCrossFadeWidget : public CWidgetBase {
 public:
  explicit CCrossFadeWidget(CControl* Parent);
  ~CCrossFadeWidget() override;

  // ---- pointer: a click raises the activation; hover as the common handlers
  void OnClick(INT32 X, INT32 Y, UINT32 Flags, CControl* Hit) override;
  void OnMouseEnter(INT32 X, INT32 Y, UINT32 Flags, CControl* Hit) override;
  void OnMouseLeave(INT32 X, INT32 Y, UINT32 Flags, CControl* Hit) override;
  void OnWidthChanged() override;
  void OnHeightChanged() override;

  void ApplyAttributes(const LayoutAttribute* List) override;
  void SetState(INT32 NewState) override;
  void UpdateStateLook() override;

  // ---- the change
  void OnAnimationEnd(UINT32 Id) override;
  void OnAnimationStep(UINT32 Id, double Value) override;

  CControl* FrontLayer = nullptr;  // the new (current) image
  CControl* BackLayer = nullptr;   // the old image during a change, above the front
  CTimedAnimation* Animation = nullptr;
  UINT8 StartAlpha = 0;
  UINT8 EndAlpha = 255;
  UINT8 Running = 0;
  INT32 SlideStartX = 0, SlideStartY = 0, SlideEndX = 0, SlideEndY = 0;
  INT32 HomeX = 0, HomeY = 0;
  INT32 FullWidth = 0, FullHeight = 0;
  UINT32 WipeMode = 0;  // set by the owner: 0 fade and slide, else wipe

 private:
  // The normal image (file and number) on a layer.
  void ShowNormalImage(CControl* Layer);
};

// The normal image's number; the front layer shows it at once when there is a file and a number.
VOID SetCrossFadeImage(CCrossFadeWidget* Widget, UINT16 Image);
// Ends a running change at once, then starts the next.
VOID StartCrossFade(CCrossFadeWidget* Widget);
