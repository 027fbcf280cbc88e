// The widget root: the base of every widget and container sink. It owns the widget's control and
// an inner control that holds the content, draws the framed look (an optional blurred shadow, a
// one-pixel outline and a fill of a rounded rectangle), keeps the inner control inside the margins,
// and routes the left button to one of three gestures a widget can arm: drag, resize or fling.
#pragma once

#include "gfx/Bitmap.h"
#include "gui/runtime/Gestures.h"
#include "gui/tree/EventSink.h"

class CControl;

class CWidgetRoot : public CEventSink {
 public:
  // Makes the widget's control under Parent (which then holds the control's only reference; with
  // no parent the caller owns the control) and the inner control inside it. The widget starts with
  // two references: its creator's, which the creator drops, and its control's.
  explicit CWidgetRoot(CControl* Parent);
  ~CWidgetRoot() override;

  // ---- the control served (its release also ends the inner control's pointer)
  void SetControl(CControl* NewControl) override;
  CControl* GetInnerControl() const { return InnerControl; }

  // ---- the frame: shadow, outline, fill, each switched by the control's flag. The blurred shadow
  //      is kept for the size, inset, radius and colour it was made for and drawn again from there
  //      (a state change repaints the frame, rarely its size).
  void Draw(CControlBitmap* Bitmap) override;

  // ---- the left button to the armed gesture, else to the parent control
  void OnLeftDown(INT32 X, INT32 Y, UINT32 Flags, CControl* Hit) override;
  void OnLeftUp(INT32 X, INT32 Y, UINT32 Flags, CControl* Hit) override;

  // ---- the inner control follows the size, inside the margins (not a side the control fits to
  //      its children)
  void OnWidthChanged() override;
  void OnHeightChanged() override;

  // Copies the drag gesture's record into Out and returns it.
  virtual CPointerCapture* CopyGestureState(CPointerCapture* Out);
  CWidgetRoot* AsWidgetRoot() override { return this; }

  INT32 MarginX = 30;
  INT32 MarginY = 30;
  UINT32 FillColour = 0x80FFFFFF;
  UINT32 BorderColour = 0xFF404040;  // the outline
  UINT32 ShadowColour = 0xFF000000;
  INT32 CornerRadius = 5;
  INT32 FrameInset = 10;  // the shadow's blur radius is the inset - 2
  BOOLEAN DragArmed = 0;
  BOOLEAN ResizeArmed = 0;
  BOOLEAN FlingArmed = 0;
  CPointerCapture Drag;              // target: the widget's control, both axes, no limits
  CResizeCapture Resize;             // the same
  CAnimation Fling;                  // both axes; drag and fling targets: the widget's control
  CControl* InnerControl = nullptr;  // a child of the control, which holds its reference

 private:
  struct ShadowKey {
    INT32 Width, Height, Inset, Radius;
    UINT32 Colour;
  };
  gfx::Bitmap* Shadow = nullptr;  // owned; null until a shadow is drawn
  ShadowKey ShadowMadeFor = {};
};
