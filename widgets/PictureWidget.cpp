/*
 * Draws a still image or the current frame of a numbered loop, stretched over the control. Each
 * finished run of the repeating animation advances Frame in OnAnimationEnd and requests a redraw,
 * and Draw then asks CurrentImage for the number to load. The two free functions set the pace and
 * switch the loop on and off.
 */
#include "widgets/PictureWidget.h"

#include "gfx/Canvas.h"
#include "gui/runtime/RuntimeSeams.h"
#include "gui/tree/Compositor.h"
#include "gui/tree/Control.h"

namespace {

constexpr UINT32 kPictureFirstInterval = 50;

}  // namespace

CPictureWidget::CPictureWidget(CControl* Parent) : CWidgetBase(Parent) {
  Animation = new CTimedAnimation(this, kPictureAnimationId, kPictureFirstInterval, EaseLinear);
  if (Animation != nullptr) Animation->Timer.Repeat = 1;
}

CPictureWidget::~CPictureWidget() {
  // Its destruction takes it out of the manager's table.
  delete Animation;
  Animation = nullptr;
}

UINT32 CPictureWidget::CurrentImage() const {
  if (StillImage != 0) return StillImage;
  // Image numbers count down as Frame counts up: in the long loop frame 0 is 1854 and frame 9 is
  // 1845.
  return (LongLoop ? kPictureLongLoopLast : kPictureShortLoopLast) - Frame;
}

void CPictureWidget::OnAnimationEnd(UINT32 Id) {
  if (Id != kPictureAnimationId) {
    CWidgetBase::OnAnimationEnd(Id);
    return;
  }
  Frame = (Frame + 1) % (LongLoop ? kPictureLongLoopFrames : kPictureShortLoopFrames);
  if (Control != nullptr) Control->Redraw();
}

void CPictureWidget::OnAnimationStep(UINT32 Id, double Value) {
  // Progress within a run changes nothing in the picture; only the end of the run does.
  if (Id != kPictureAnimationId) CWidgetBase::OnAnimationStep(Id, Value);
}

void CPictureWidget::Draw(CControlBitmap* Bitmap) {
  CWidgetRoot::Draw(Bitmap);
  if (Bitmap == nullptr || Control == nullptr) return;
  gfx::Bitmap* image = LoadBitmapByFvFile(ImageId[kLookNormal].File, 1, CurrentImage());
  if (image == nullptr) return;
  gfx::Canvas& canvas = Bitmap->Canvas;
  canvas.save();
  const gfx::IRect source = gfx::IRect::MakeWH(CachedBitmapWidth(image), CachedBitmapHeight(image));
  canvas.drawBitmapRect(*image, &source, gfx::Rect::MakeWH(float(Control->Width), float(Control->Height)));
  canvas.restore();
}

// Kinds 2 to 5 change the pace but keep the loop chosen before; at 500 ms the 6 frames take 3
// seconds.
VOID SetPictureFrameInterval(CPictureWidget* Widget, UINT32 Kind) {
  if (Widget == nullptr || Widget->Animation == nullptr) return;
  UINT32& duration = Widget->Animation->Timer.Duration;
  switch (Kind) {
    case 0:
      duration = 33;
      Widget->LongLoop = 0;
      break;
    case 1:
      duration = 33;
      Widget->LongLoop = 1;
      break;
    case 2:
    case 3: duration = 33; break;
    case 4: duration = 500; break;
    case 5: duration = 62; break;
    default: break;
  }
}

VOID SetPictureAnimating(CPictureWidget* Widget, BOOLEAN On) {
  if (Widget == nullptr || Widget->Animation == nullptr) return;
  if (On) {
    StartAnimation(Widget->Animation);
    Widget->Animating = 1;
  } else {
    // Frame is not reset, so a restarted loop goes on from the image where it stopped.
    Widget->Animation->Timer.Running = 0;
    RemoveAnimationTimer(&Widget->Animation->Timer);
    Widget->Animating = 0;
  }
  if (Widget->GetControl() != nullptr) Widget->GetControl()->Redraw();
}
