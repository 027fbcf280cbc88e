// The stack container (element kind 2005): a panel that does not scroll, its children stacked
// vertically or horizontally over a background image, that behaves as a flyout drawer: the
// pointer in its top-right corner slides it in from the right and makes its children focusable;
// leaving it to the left slides it out again and hides its content.
#pragma once

#include "gui/runtime/Animation.h"
#include "gui/widget/WidgetBase.h"
#include "widgets/StackLayout.h"

constexpr UINT32 kStackSlideMs = 700;
constexpr UINT32 kStackSlideAnimation = 1;  // the widget base's scroll animation is 0
// The corner that opens the drawer: this many pixels from the top-right on each axis.
constexpr INT32 kStackCorner = 20;

class CStackContainer : public CWidgetBase {
 public:
  explicit CStackContainer(CControl* Parent);
  ~CStackContainer() override;

  // ---- the drawer
  void OnMouseEnter(INT32 X, INT32 Y, UINT32 Flags, CControl* Hit) override;
  void OnMouseLeave(INT32 X, INT32 Y, UINT32 Flags, CControl* Hit) override;
  void OnAnimationStep(UINT32 Id, double Value) override;
  void OnAnimationEnd(UINT32 Id) override;

  // ---- keys and messages: Up and Down through the children, no wrap
  BOOLEAN OnKeyAction(UINT32 Action) override;
  void OnMessage(UINTN Message) override;

  void OnWidthChanged() override;
  void OnHeightChanged() override;
  void ApplyAttributes(const LayoutAttribute* List) override;
  CControl* GetChildParentView() override { return Content; }

  CStackLayout* GetLayout() const { return Layout; }

  CControl* Content = nullptr;  // the children and the background; hidden until the drawer opens
  CStackLayout* Layout = nullptr;
  CTimedAnimation* SlideAnimation = nullptr;  // owned: 700 ms
  BOOLEAN Opening = 0;
  BOOLEAN Animating = 0;
  INT32 StartX = 0, StartY = 0, EndX = 0, EndY = 0;
  INT32 HomeX = 0, HomeY = 0;
  BOOLEAN Open = 0;
  BOOLEAN HomeNotRecorded = 1;

 private:
  // Every child of the content into the focus lists, enabled or not.
  void EnterChildren(BOOLEAN Enabled);
};
