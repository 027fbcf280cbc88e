// The drag-reorder container (element kind 2006): its children in a wrapping flow that the user
// reorders with the pointer. A pressed child follows the pointer and exchanges places with the
// siblings it passes; on the release it snaps into the place it reached, and the children and the
// keyboard's focus order take the new order (reading order: line by line, left to right).
#pragma once

#include "gui/widget/WidgetBase.h"
#include "widgets/DragReorderLayout.h"

class CDragReorderContainer : public CWidgetBase {
 public:
  explicit CDragReorderContainer(CControl* Parent);

  // The release of a dragged child (its gesture passes it on to the parent).
  void OnLeftUp(INT32 X, INT32 Y, UINT32 Flags, CControl* Hit) override;
  // Left and Up to the control before the focused one, Right and Down after it, End the last
  // enabled, Home the first; no wrap-around.
  BOOLEAN OnKeyAction(UINT32 Action) override;
  // The children's arrow, Home and End messages move the focus as the keys do (the widget base's
  // forwarding else); a move that finds nothing goes on to the container around.
  void OnMessage(UINTN Message) override;
  void OnWidthChanged() override;
  void OnHeightChanged() override;
  void ApplyAttributes(const LayoutAttribute* List) override;
  CControl* GetChildParentView() override { return Content; }

  CDragReorderLayout* GetLayout() const { return Layout; }

  CControl* Content = nullptr;  // the children; its layout is the drag-reorder layout
  CDragReorderLayout* Layout = nullptr;
};

// The focus lists take the children in this order (one group; longer ones by exchanges of
// neighbours). Children that are not in the focus list are left out.
VOID GiveFocusOrder(CWidgetBase* Widget, CControl* const* Children, UINT32 Count);
