// The option list (element kind 1004): the choices of an option-list descriptor as a scrolling
// column of option items, at most 10 in view. The keys move a focus look through the items (the
// list keeps the key focus); Enter, a click, '+' or '-' activate an item, which answers an open
// popup-selection dialog or raises an activation event with the item's index. The pop-up of the
// drop-down and the body of the popup dialogs.
#pragma once

#include "gui/widget/WidgetBase.h"
#include "widgets/OptionItemWidget.h"
#include "widgets/ScrollView.h"
#include "widgets/StackLayout.h"

constexpr UINT32 kAttrListContentGrows = 390;
constexpr UINT32 kAttrListReleaseEvent = 408;
// The list's own colours: normal text, normal background, focused text, focused background,
// hover text, hover background.
constexpr UINT32 kAttrListColourFirst = 1010;
constexpr UINT32 kAttrListColourLast = 1015;
// The items' overrides: normal text, normal background, focused text, focused background, hover
// text, hover background, hover-focused text, hover-focused background.
constexpr UINT32 kAttrItemColourFirst = 1016;
constexpr UINT32 kAttrItemColourLast = 1023;
constexpr INT16 kOptionListVisibleMax = 10;

// The popup-selection dialog's side of the list: while a modal popup is open, activating an item
// stores its index here, sets the closed flag and stops the modal loop. The graphical setup's
// popup dialog opens and reads it; the driver's teardown clears it.
struct PopupSelectionState {
  UINT8 DialogOpen;
  UINT8 Closed;
  INT32 Result;
};
extern PopupSelectionState gPopupSelection;

class COptionListWidget : public CWidgetBase {
 public:
  explicit COptionListWidget(CControl* Parent);
  ~COptionListWidget() override;

  // ---- pointer, keys, focus
  void OnReleaseElsewhere(INT32 X, INT32 Y, UINT32 Flags, CControl* Hit) override;
  void OnClick(INT32 X, INT32 Y, UINT32 Flags, CControl* Hit) override;
  BOOLEAN OnKeyAction(UINT32 Action) override;
  void OnFocusIn() override;
  void OnFocusOut() override;

  // ---- geometry: the scroll view and the content inside the margins
  void OnXChanged() override;
  void OnYChanged() override;
  void OnWidthChanged() override;
  void OnHeightChanged() override;

  // ---- binding
  void ApplyAttributes(const LayoutAttribute* List) override;
  // The list's own attributes alone (390, 408, its colours and the items'): the drop-down hands
  // its own list on.
  void ApplyListAttributes(const LayoutAttribute* List);
  // The first 16 bits of a one-of value are the selected index; the focus look follows it.
  void BindEngineData(VOID* Data) override;
  // The descriptor replaces the old one (and the texts it kept), then the items are rebuilt.
  void BindOptionList(VOID* Descriptor) override;
  CControl* GetChildParentView() override { return Content; }

  // The items shown (count ItemCount), the descriptor's entry count and whether its third entry
  // is a marker.
  COptionItemWidget* GetItem(INT32 Index) const;
  UINTN EntryCount() const;
  BOOLEAN HasMarkerEntry() const;

  INT16 SelectedIndex = 0;
  INT16 FocusIndex = 0;
  INT16 VisibleMax = kOptionListVisibleMax;
  INT32 ItemCount = 0;
  CControl* Content = nullptr;
  CScrollView* View = nullptr;  // one reference held
  CStackLayout* Layout = nullptr;
  COptionItemWidget** Items = nullptr;  // pool, ItemCount entries
  // Overrides of the items' colours (0: the list's own): normal text, focused text, -, hover
  // text, hover-focused text, normal background, focused background, -, hover background,
  // hover-focused background.
  UINT32 ItemColours[10] = {};
  UINT8 ReleaseEvent = 0;

 private:
  void Rebuild();
  // Shows Text's markup or Text on the item (the item gets its own copy).
  void BindItemText(COptionItemWidget* Item, const CHAR16* Text);
  void ColourNewItem(COptionItemWidget* Item);
  void OnItemActivated(VOID* Argument);
  void MoveFocusTo(INT32 Index);
  void ScrollUpTo(INT32 Index);
  void ScrollDownTo(INT32 Index);
  void StepAndActivate(INT32 Index);
  // The descriptor's entry texts not handed to items are the list's: freed with it.
  void FreeDescriptorTexts();
  CControl* TextControlOf(INT32 Index) const;
};

// The driver's teardown: the popup result and flags back to nothing.
VOID ResetPopupSelectionState();
