// The picture (element kind 1019): one image of the widget's normal-image file, or a short loop of
// numbered images played by a repeating animation (the spinning fans of the overview page).
#pragma once

#include "gui/runtime/Animation.h"
#include "gui/widget/WidgetBase.h"

constexpr UINT32 kPictureAnimationId = 1;
constexpr UINT32 kPictureShortLoopLast = 1844;  // 6 frames: 1844 down to 1839
constexpr UINT32 kPictureLongLoopLast = 1854;   // 10 frames: 1854 down to 1845
constexpr UINT32 kPictureShortLoopFrames = 6;
constexpr UINT32 kPictureLongLoopFrames = 10;

class CPictureWidget : public CWidgetBase {
 public:
  explicit CPictureWidget(CControl* Parent);
  ~CPictureWidget() override;

  // The widget frame, then the image stretched over the control.
  void Draw(CControlBitmap* Bitmap) override;
  // The end of each run of the loop: the next frame.
  void OnAnimationEnd(UINT32 Id) override;
  void OnAnimationStep(UINT32 Id, double Value) override;

  // The image number drawn now.
  UINT32 CurrentImage() const;

  CTimedAnimation* Animation = nullptr;  // owned: the frame interval, repeating
  UINT16 StillImage = 0;                 // shown instead of the loop when set; its owner writes it
  UINT8 Animating = 0;
  UINT32 Frame = 0;
  UINT32 LongLoop = 0;
};

// Kind 0: 33 ms, the 6-frame loop; 1: 33 ms, the 10-frame loop; 2 and 3: 33 ms; 4: 500 ms; 5:
// 62 ms; any other kind changes nothing.
VOID SetPictureFrameInterval(CPictureWidget* Widget, UINT32 Kind);
// Starts or stops the loop; the control is redrawn either way.
VOID SetPictureAnimating(CPictureWidget* Widget, BOOLEAN On);
