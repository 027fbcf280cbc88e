// The scroll view: the clipping window through which the scrolling containers (the vertical and
// horizontal lists, the grid, the option list) show a content control that may be larger than the
// window. The pointer drags the content and flings it on after the release, or drags the thumb of
// the vertical scroll bar the view draws; the containers' keys move the content themselves. An
// event sink of its own, not a widget: the container that makes it holds one reference, its
// control the other.
#pragma once

#include "gui/runtime/Gestures.h"
#include "gui/tree/EventSink.h"
#include "widgets/WidgetDelegate.h"

// Modes: the content moves only vertically and the thumb is drawn, or moves on both axes.
constexpr INT32 kScrollVertical = 1;
constexpr INT32 kScrollBothAxes = 2;
// The thumb lies 10 pixels in from the view's right edge and is 3 wide; a thumb that would be
// 0 long is 10.
constexpr INT32 kThumbInset = 10;
constexpr INT32 kThumbWidth = 3;
constexpr INT32 kThumbShortest = 10;
constexpr UINT32 kThumbColour = 0xFFFFFFFF;

class CScrollView : public CEventSink {
 public:
  // The view's control under Parent (clipping, taking the pointer, with a bitmap of its own),
  // announced to Parent's layout. Two references: the creator's and the control's.
  CScrollView(CControl* Parent, INT32 Mode);
  ~CScrollView() override;

  // ---- the content: a child of the view's control; the tracker's target from now on
  void AttachScrollContent(CControl* NewContent);
  CControl* GetContent() const { return Content; }

  // ---- drawing: the thumb of the vertical scroll bar
  void Draw(CControlBitmap* Bitmap) override;
  // The thumb's top and length in the view (content higher than the view in the vertical mode);
  // false when there is no thumb.
  BOOLEAN GetThumb(INT32* Top, INT32* Length) const;

  // ---- pointer: the press decides whether it takes the thumb, then the tracker has it
  void OnLeftDown(INT32 X, INT32 Y, UINT32 Flags, CControl* Hit) override;
  void OnLeftUp(INT32 X, INT32 Y, UINT32 Flags, CControl* Hit) override;

  // ---- size: the movement bounds of that axis
  void OnWidthChanged() override;
  void OnHeightChanged() override;

  // The navigation, focus and relayout messages go on to the container around the view.
  void OnMessage(UINTN Message) override;

  INT32 Mode = kScrollVertical;
  CAnimation Tracker;  // the drag with the fling after it
  CControl* Content = nullptr;

 private:
  // The bounds of the content's position on the axes asked for, on the drag and the fling alike.
  void UpdateBounds(BOOLEAN Horizontal, BOOLEAN Vertical);
  void OnContentResized();
  void Repaint();
  CWidgetDelegate<CScrollView>* ViewMoved = nullptr;       // the view's y: repaint
  CWidgetDelegate<CScrollView>* ContentResized = nullptr;  // the content's width or height: bounds
  CWidgetDelegate<CScrollView>* ContentMoved = nullptr;    // the content's y: the thumb follows it
};
