#include "widgets/ScrollView.h"

#include "gfx/Canvas.h"
#include "gui/runtime/RuntimeSeams.h"
#include "gui/tree/Compositor.h"
#include "gui/tree/Control.h"
#include "gui/widget/WidgetBase.h"
#include "widgets/ElementEvent.h"

namespace {

// The messages the view hands on: relayout, navigation, show-focused and focus.
BOOLEAN PassesOn(UINTN Message) {
  switch (Message) {
    case kMessageRelayout:
    case kMessageLeft:
    case kMessageRight:
    case kMessageUp:
    case kMessageDown:
    case kMessageShowFocused:
    case kMessageTab:
    case kMessagePageUp:
    case kMessagePageDown:
    case kMessageHome:
    case kMessageEnd:
    case kMessageFocusIn:
    case kMessageFocusOut: return TRUE;
    default: return FALSE;
  }
}

}  // namespace

CScrollView::CScrollView(CControl* Parent, INT32 ViewMode) : Mode(ViewMode), Tracker(UINT32(ViewMode)) {
  CControl* control = new CControl(Parent);
  if (control == nullptr) return;
  AddRef();  // the control's; the creator keeps the first
  control->SetSink(this);
  if (Parent != nullptr) Parent->NotifyLayoutChildAdded(control);
  control->SetClipChildren(1);
  control->SetAcceptsPointer(1);
  control->SetHasContent(1);
  ViewMoved = CWidgetDelegate<CScrollView>::Watch(control, kChangeY, this, &CScrollView::Repaint);
}

CScrollView::~CScrollView() {
  // The fling stops; its timer leaves the animation manager's table with the tracker.
  Tracker.Fling.Timer.Running = 0;
  ReleaseWidgetDelegate(&ViewMoved);
  ReleaseWidgetDelegate(&ContentResized);
  ReleaseWidgetDelegate(&ContentMoved);
}

void CScrollView::AttachScrollContent(CControl* NewContent) {
  if (NewContent == nullptr) return;
  Content = NewContent;
  Tracker.Capture.Target = NewContent;
  Tracker.FlingTarget = NewContent;
  UpdateBounds(TRUE, TRUE);
  ReleaseWidgetDelegate(&ContentResized);
  ReleaseWidgetDelegate(&ContentMoved);
  ContentResized = CWidgetDelegate<CScrollView>::Watch(NewContent, kChangeWidth | kChangeHeight, this,
                                                       &CScrollView::OnContentResized);
  // The thumb shows the content's place: it is drawn again whenever the content moves.
  ContentMoved = CWidgetDelegate<CScrollView>::Watch(NewContent, kChangeY, this, &CScrollView::Repaint);
}

void CScrollView::OnContentResized() {
  UpdateBounds(TRUE, TRUE);
  Repaint();
}

void CScrollView::UpdateBounds(BOOLEAN Horizontal, BOOLEAN Vertical) {
  if (Control == nullptr || Content == nullptr) return;
  if (Horizontal) {
    const INT32 minX = Control->Width - Content->Width;
    Tracker.Capture.MinX = Tracker.MinX = minX;
    Tracker.Capture.MaxX = Tracker.MaxX = 0;
  }
  if (Vertical) {
    const INT32 minY = Control->Height - Content->Height;
    Tracker.Capture.MinY = Tracker.MinY = minY;
    Tracker.Capture.MaxY = Tracker.MaxY = 0;
  }
}

void CScrollView::Repaint() {
  if (Control != nullptr) InvalidateControl(Control);
}

void CScrollView::OnWidthChanged() {
  UpdateBounds(TRUE, FALSE);
  Repaint();
}

void CScrollView::OnHeightChanged() {
  UpdateBounds(FALSE, TRUE);
  Repaint();
}

// ---- the thumb ------------------------------------------------------------------------------------

BOOLEAN CScrollView::GetThumb(INT32* Top, INT32* Length) const {
  if (Mode != kScrollVertical || Control == nullptr || Content == nullptr) return FALSE;
  const INT64 view = Control->Height, content = Content->Height;
  if (content <= view || view <= 0) return FALSE;
  INT64 length = view - ((content - view) * view) / content;
  if (length == 0) length = kThumbShortest;
  INT64 top = -((INT64(Content->Y) * view) / content);
  if (top + length > view) top = view - length;
  *Top = INT32(top);
  *Length = INT32(length);
  return TRUE;
}

void CScrollView::Draw(CControlBitmap* Bitmap) {
  INT32 top = 0, length = 0;
  if (Bitmap == nullptr || !GetThumb(&top, &length)) return;
  gfx::Paint paint;
  paint.setAntiAlias(true);
  paint.setColor(kThumbColour);
  paint.setStyle(gfx::Paint::FillStyle);
  const float left = float(Control->Width - kThumbInset);
  Bitmap->Canvas.drawRect(gfx::Rect::MakeLTRB(left, float(top), left + float(kThumbWidth), float(top + length)), paint);
}

// ---- the pointer ----------------------------------------------------------------------------------

void CScrollView::OnLeftDown(INT32 X, INT32 Y, UINT32 Flags, CControl* Hit) {
  (void)Flags;
  if (Control == nullptr) return;
  // The press as the view sees it, whichever control under the pointer took it first.
  const INT32 x = Hit != nullptr ? X + Hit->AbsoluteX - Control->AbsoluteX : X;
  const INT32 y = Hit != nullptr ? Y + Hit->AbsoluteY - Control->AbsoluteY : Y;
  INT32 top = 0, length = 0;
  const INT32 w = Control->Width;
  const BOOLEAN thumb = GetThumb(&top, &length) && w - kThumbInset < x && x <= w - kThumbInset + kThumbWidth &&
                        top < y && y <= top + length;
  Tracker.Capture.ScrollBarMode = thumb;
  Tracker.BeginDrag();
}

void CScrollView::OnLeftUp(INT32 X, INT32 Y, UINT32 Flags, CControl* Hit) {
  // Only a press the view took ends a drag: an item that took the press itself (a grid's dragged
  // item) passes its release on through here, and the samples of an older drag would fling.
  if (Tracker.Capture.Capturing) Tracker.EndDrag();
  if (Control != nullptr && Control->Parent != nullptr) Control->Parent->OnLeftUp(X, Y, Flags, Hit);
}

void CScrollView::OnMessage(UINTN Message) {
  if (Control != nullptr && PassesOn(Message)) Control->PostToAncestorSink(Message);
}
