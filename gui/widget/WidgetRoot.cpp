#include "gui/widget/WidgetRoot.h"

#include <cstring>

#include "gfx/Canvas.h"
#include "gui/tree/Compositor.h"
#include "gui/tree/Control.h"

CWidgetRoot::CWidgetRoot(CControl* Parent) : Fling(kGestureBoth) {
  CControl* control = new CControl(Parent);
  if (control == nullptr) return;  // a widget without a control draws and handles nothing
  AddRef();                        // the control's reference; the creator keeps the first
  control->SetSink(this);
  if (Parent != nullptr) Parent->NotifyLayoutChildAdded(control);
  Drag.Target = control;
  Resize.Target = control;
  Fling.Capture.Target = control;
  Fling.FlingTarget = control;
  InnerControl = new CControl(control);
  if (InnerControl != nullptr) {
    InnerControl->SetClipChildren(1);
    InnerControl->SetX(MarginX);
    InnerControl->SetY(MarginY);
  }
  control->SetHasContent(1);
}

CWidgetRoot::~CWidgetRoot() {
  delete Shadow;
  Shadow = nullptr;
  // Normally the control died first and let go of this sink; a widget destroyed while its control
  // lives leaves the control without a sink.
  if (Control != nullptr) {
    CControl* control = Control;
    Control = nullptr;
    control->Sink = nullptr;
  }
}

void CWidgetRoot::SetControl(CControl* NewControl) {
  if (NewControl == nullptr) {
    // The control is dying: its children (the inner control) are already gone; the gestures
    // forgot it before.
    InnerControl = nullptr;
  }
  CEventSink::SetControl(NewControl);
}

void CWidgetRoot::Draw(CControlBitmap* Bitmap) {
  CControl* control = Control;
  if (Bitmap == nullptr || control == nullptr) return;
  gfx::Canvas& canvas = Bitmap->Canvas;
  gfx::Paint paint;
  paint.setAntiAlias(true);
  paint.setColor(gfx::ColorBlack);
  paint.setStyle(gfx::Paint::FillStyle);
  paint.setStrokeWidth(0);
  const float inset = float(FrameInset);
  const gfx::Rect shape = gfx::Rect::MakeLTRB(inset, inset, inset + float(control->Width - 2 * FrameInset),
                                              inset + float(control->Height - 2 * FrameInset));
  auto drawShape = [&] {
    if (CornerRadius > 0) {
      canvas.drawRoundRect(shape, float(CornerRadius), float(CornerRadius), paint);
    } else {
      canvas.drawRect(shape, paint);
    }
  };
  if (control->DrawShadow) {
    // An outer blur of no radius has nothing outside the shape to draw.
    gfx::MaskFilter* blur = gfx::BlurMaskFilter::Make(float(FrameInset - 2), gfx::BlurStyle::Outer);
    if (blur != nullptr) {
      const ShadowKey key = {control->Width, control->Height, FrameInset, CornerRadius, ShadowColour};
      const BOOLEAN kept = Shadow != nullptr && memcmp(&key, &ShadowMadeFor, sizeof key) == 0;
      // Kept only for an unscaled frame: the layer is drawn back at its own size.
      if (canvas.getTotalMatrix().isIdentity() && !kept && control->Width > 0 && control->Height > 0) {
        delete Shadow;
        Shadow = new gfx::Bitmap();
        if (Shadow != nullptr) {
          Shadow->setConfig(gfx::Bitmap::ARGB8888Config, control->Width, control->Height);
          if (Shadow->allocPixels()) {
            gfx::Canvas layer(Shadow);
            paint.setMaskFilter(blur);
            paint.setColor(ShadowColour);
            if (CornerRadius > 0) {
              layer.drawRoundRect(shape, float(CornerRadius), float(CornerRadius), paint);
            } else {
              layer.drawRect(shape, paint);
            }
            paint.setMaskFilter(nullptr);
            ShadowMadeFor = key;
          } else {
            delete Shadow;
            Shadow = nullptr;
          }
        }
      }
      if (Shadow != nullptr && memcmp(&key, &ShadowMadeFor, sizeof key) == 0 && canvas.getTotalMatrix().isIdentity()) {
        // The blur drawn over nothing, then over the control: the same src-over.
        canvas.drawBitmap(*Shadow, 0, 0);
      } else {
        paint.setMaskFilter(blur);
        paint.setColor(ShadowColour);
        drawShape();
        paint.setMaskFilter(nullptr);
      }
      gfx::SafeUnref(blur);
    }
  }
  // The outline before the fill: the fill covers the inner half of the one-pixel line.
  if (control->DrawBorder) {
    paint.setColor(BorderColour);
    paint.setStrokeWidth(1.0f);
    paint.setStyle(gfx::Paint::StrokeStyle);
    drawShape();
  }
  if (control->DrawFill) {
    paint.setColor(FillColour);
    paint.setStyle(gfx::Paint::FillStyle);
    drawShape();
  }
}

void CWidgetRoot::OnLeftDown(INT32 X, INT32 Y, UINT32 Flags, CControl* Hit) {
  if (DragArmed) {
    if (Control != nullptr) Control->BringToFront();
    Drag.BeginCapture();
  } else if (ResizeArmed) {
    Resize.BeginResize();
  } else if (FlingArmed) {
    Fling.BeginDrag();
  } else if (Control != nullptr && Control->GetParent() != nullptr) {
    Control->GetParent()->OnLeftDown(X, Y, Flags, Hit);
  }
}

void CWidgetRoot::OnLeftUp(INT32 X, INT32 Y, UINT32 Flags, CControl* Hit) {
  if (DragArmed) {
    Drag.EndCapture();
    // A dragged widget's container still sees the release.
    if (Control != nullptr && Control->GetParent() != nullptr) Control->GetParent()->OnLeftUp(X, Y, Flags, Hit);
  } else if (ResizeArmed) {
    Resize.EndResize();
  } else if (FlingArmed) {
    Fling.EndDrag();
  } else if (Control != nullptr && Control->GetParent() != nullptr) {
    Control->GetParent()->OnLeftUp(X, Y, Flags, Hit);
  }
}

// A control that fits a side to its children takes that side from the inner control: sizing the
// inner control from it again would feed back (without end once the inner control lies off the
// margins).
void CWidgetRoot::OnWidthChanged() {
  if (Control == nullptr || InnerControl == nullptr || Control->AutoWidth || Control->AutoSizeBoth) return;
  InnerControl->SetWidth(Control->Width - 2 * MarginX);
}

void CWidgetRoot::OnHeightChanged() {
  if (Control == nullptr || InnerControl == nullptr || Control->AutoHeight || Control->AutoSizeBoth) return;
  InnerControl->SetHeight(Control->Height - 2 * MarginY);
}

CPointerCapture* CWidgetRoot::CopyGestureState(CPointerCapture* Out) {
  if (Out != nullptr) *Out = Drag;
  return Out;
}
