// The grid (element kind 2007): a scrolling, reorderable line of items, vertical or horizontal,
// such as the boot priority row. The items stand one after another in a scroll view that moves on
// both axes; the user drags an item along the line to a new place; on the release the items are
// relinked in their new order and the owner receives the order as the items' 16-bit ids (their
// tag numbers), which become the boot order: an order that is not complete raises nothing. The
// keys move the focus along the line and scroll the focused item into view.
#pragma once

#include "gui/widget/WidgetBase.h"
#include "widgets/GridLayout.h"
#include "widgets/ScrollView.h"
#include "widgets/WidgetDelegate.h"

class CGridContainer : public CWidgetBase {
 public:
  explicit CGridContainer(CControl* Parent);
  ~CGridContainer() override;

  // The release of a dragged item (its gesture passes it on, through the view).
  void OnLeftUp(INT32 X, INT32 Y, UINT32 Flags, CControl* Hit) override;
  BOOLEAN OnKeyAction(UINT32 Action) override;
  void OnMessage(UINTN Message) override;
  // Along the axis the content takes the items' extent; the view fills the inner control.
  void OnWidthChanged() override;
  void OnHeightChanged() override;
  void ApplyAttributes(const LayoutAttribute* List) override;
  // An order record (kind 202) numbers the items in their sibling order; other data is kept only.
  void BindEngineData(VOID* Data) override;
  CControl* GetChildParentView() override { return Content; }

  // After the owner rebuilt the items: laid out again, the content back at (0, 0).
  void ResetGridScroll();

  CScrollView* GetScrollView() const { return View; }
  CGridLayout* GetLayout() const { return Layout; }
  // The ids of the last order raised (GetOrderedCount of the layout of them); null before one.
  const UINT16* GetOrderedIds() const { return OrderedIds; }

  CScrollView* View = nullptr;  // one reference held
  CControl* Content = nullptr;
  CGridLayout* Layout = nullptr;
  INT32 CachedHeightExtent = -1;
  INT32 CachedWidthExtent = -1;
  BOOLEAN PassOn = 1;

 private:
  BOOLEAN Move(BOOLEAN Forward);
  INT32 SpacingMargin(BOOLEAN Horizontal) const;
  UINT16* OrderedIds = nullptr;  // pool, one per ordered item
  CWidgetDelegate<CGridContainer>* ExtentWatch = nullptr;
};
