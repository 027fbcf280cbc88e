// The widgets of the element trees: one created for each node by its element kind (the widget
// library's factory table), attached to the node's record and layout attributes, bound to its
// value, descriptor, focusability and condition state, shown as a page or dialog, and kept in step
// with the data by the dirty levels that the marking and refresh passes raise.
#pragma once

#include "UiElementNode.h"
#include "uefi/UefiBase.h"

class CControl;
class CWidgetBase;

// The widget (or a view node's plain control) made for the node under ParentView; null for a kind
// without a widget.
VOID* CreateWidgetForElement(UiElementNode* Node, CControl* ParentView);
// The node's widget; null for none and for a view node, whose Widget is a plain control.
CWidgetBase* ElementWidget(const UiElementNode* Node);
// The control of the node's widget (a view's own control); null for none.
CControl* ElementControl(const UiElementNode* Node);

// The missing widgets of a subtree.
VOID CreateElementWidgets(UiElementNode* Node);
constexpr UINTN kBindAttach = 1;
constexpr UINTN kBindValue = 2;
// Pass 1 attaches, pass 2 binds, over a subtree (view nodes themselves are passed over).
VOID BindElementTree(UiElementNode* Node, UINTN Pass);
VOID AttachElementToWidget(UiElementNode* Node);
VOID BindElementValue(UiElementNode* Node);
VOID PushElementValueToWidget(UiElementNode* Node);
VOID UpdateElementFocusable(UiElementNode* Node);
VOID ApplyElementState(UiElementNode* Node);
// Applies the dirty levels over a subtree; every level ends at 0.
VOID SyncElementTree(UiElementNode* Node);
// The subtree's widgets go with the node's control; every Widget of the subtree becomes null.
VOID EFIAPI ReleaseElementWidgets(UiElementNode* Node);
VOID ClearElementWidgetPointers(UiElementNode* Node);
// Shows a page or dialog tree on the desktop's page layer (making its widgets on first show) and
// moves the key focus to the widget of FocusRecord's node when given.
VOID ShowElementTree(UiElementNode* Root, UiDataRecord* FocusRecord);
// The forms-UI seam's form of ShowElementTree: the focus named by its node.
VOID EFIAPI ShowElementTreeForEngine(UiElementNode* Root, UiElementNode* Focus);
// The session's current page shown again with the key focus on Focus's widget (the widget
// library's form: an edit field after a refused input); nothing without a current page.
VOID EFIAPI ShowCurrentPageFocused(UiElementNode* Focus);

// The marking passes: raise (never lower) the dirty levels for the next sync.
VOID MarkElementTreeDirty(UiElementNode* Node);
VOID MarkTypedItemsForRebuild(UiElementNode* Node);
VOID MarkNumericRowsForRebuild(UiElementNode* Node);

// The refresh passes.
VOID RefreshMainPanes();
VOID RefreshCurrentPage();
VOID RefreshPageConditions(UiElementNode* FormNode);
VOID RefreshElementConditions(UiElementNode* Row, BOOLEAN WithValues);
UiElementNode* FindFormContentElement(UiElementNode* Node);
VOID RefreshElementValues(UiElementNode* Node, BOOLEAN* Changed);

// The page identity a page container's control carries as its tag: the record's own serial,
// given the first time it is asked for (0 for a node without a record).
UINT32 ElementPageIdentity(const UiElementNode* Node);

// What the show keeps: the tree shown last and its record, the page-timer slot.
struct ElementShowState {
  UiElementNode* ShownTree;
  UiDataRecord* ShownRecord;
  BOOLEAN Reshow;
  UINT32 PageTimerSlot;  // an index of the scheduler's control ticks; kNoPageTimer when none was free
  BOOLEAN PageTimerRegistered;
  UINT32 NextSerial;
};
constexpr UINT32 kNoPageTimer = 0xFFFFFFFFu;
extern ElementShowState ElementShow;

// The driver's teardown: the show state back to its load-time value.
VOID ResetElementBindingState();
