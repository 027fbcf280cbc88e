// The horizontal list (element kind 2003): a row of items (tabs, buttons) in a scroll view that
// moves on both axes, laid out left to right by a stack layout. Left and Right move the focus
// through the items, round the ends or not, and can press the item they reach; the setup page
// hands its Left and Right to its first horizontal list. Its sink carries the horizontal list's
// class tag.
#pragma once

#include "gui/widget/WidgetBase.h"
#include "widgets/ScrollView.h"
#include "widgets/StackLayout.h"

constexpr UINT32 kAttrListActivateOnMove = 388;
constexpr UINT32 kAttrListNoWrap = 400;

class CHorizontalListContainer : public CWidgetBase {
 public:
  explicit CHorizontalListContainer(CControl* Parent);
  ~CHorizontalListContainer() override;

  // Left and Up back, Right and Down on, Home and End to the first and last enabled control.
  BOOLEAN OnKeyAction(UINT32 Action) override;
  void OnMessage(UINTN Message) override;
  // The content keeps the width of its items and gets the inner height.
  void OnWidthChanged() override;
  void OnHeightChanged() override;
  void ApplyAttributes(const LayoutAttribute* List) override;
  CControl* GetChildParentView() override { return Content; }

  CScrollView* GetScrollView() const { return View; }
  CStackLayout* GetLayout() const { return Layout; }

  CScrollView* View = nullptr;  // one reference held
  CControl* Content = nullptr;  // the items' parent; fits its width to them
  CStackLayout* Layout = nullptr;
  BOOLEAN ActivateOnMove = 0;
  BOOLEAN NoWrap = 0;

 private:
  BOOLEAN Move(BOOLEAN Forward);
  // The item in view: the margin of the spacing attribute, on the x axis.
  void ScrollTo(CControl* Item, UINT32 Where);
};
