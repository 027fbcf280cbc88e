// The option item (element kind 1013): a label that can be activated. Inside an option list it
// reports its index to the list through the callback the list gives it (the list keeps the key
// focus and only lends the item its focus look); made by the factory on its own it raises an
// activation event for itself and takes the key focus like any widget.
#pragma once

#include "widgets/LabelWidget.h"
#include "widgets/WidgetCallback.h"

// The text object leaves this much free at the item's right end.
constexpr INT32 kOptionItemTextReserve = 10;
constexpr UINT32 kOptionItemTextColour = 0xFFFFFFFF;

class COptionItemWidget : public CLabelWidget {
 public:
  // The item's control at (0, 0), Width wide and 0 high, taking the pointer and the focus.
  COptionItemWidget(CControl* Parent, INT32 Width);
  explicit COptionItemWidget(CControl* Parent) : COptionItemWidget(Parent, 0) {}
  ~COptionItemWidget() override;

  // ---- pointer and focus: a click activates; the focus only changes the look
  void OnClick(INT32 X, INT32 Y, UINT32 Flags, CControl* Hit) override;
  void OnFocusIn() override;
  void OnFocusOut() override;

  // ---- size: the text object keeps the right end free
  void OnWidthChanged() override;

  // Invokes the callback with the item's index.
  void Activate() override;
  // The label's, then the text object grows in height and takes its parent's width.
  void ApplyAttributes(const LayoutAttribute* List) override;
  // An item has no children of its own: none.
  CControl* GetChildParentView() override { return nullptr; }

  // Keeps Callback (one reference added) and the index; returns the callback.
  virtual CWidgetCallback* SetItemCallback(CWidgetCallback* Callback, UINT32 Index);

  VOID* ContentObject = nullptr;  // never set
  CWidgetCallback* ItemCallback = nullptr;
  UINT32 ItemIndex = 0;
};

// The factory's item: the widget frame, Tab left to the page, Enter activating and the base's
// focus handling, and an activation event of its own.
class CStandaloneOptionItemWidget : public COptionItemWidget {
 public:
  explicit CStandaloneOptionItemWidget(CControl* Parent);
  ~CStandaloneOptionItemWidget() override;

  void Draw(CControlBitmap* Bitmap) override;
  BOOLEAN OnKeyAction(UINT32 Action) override;
  void OnFocusIn() override;

 private:
  void RaiseActivation(VOID* Argument);
};
