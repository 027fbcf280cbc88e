// The tree node (element kind 2008): one row of an expandable tree such as the tree map of all
// pages. It shows a title (the text of its bound value), an expand or collapse icon at its left
// and an action icon at its right, and holds its child rows below the title, indented. Nodes are
// rows of a vertical list; each finds its list and its parent node by walking up the control
// tree. Up and Down walk the visible rows in tree order across the levels, Left and Right collapse
// and expand, the page keys move a list's page at a time, Enter or the action icon activates.
#pragma once

#include "gfx/Bitmap.h"
#include "gui/widget/TextLabel.h"
#include "gui/widget/WidgetBase.h"
#include "widgets/TreeLayout.h"
#include "widgets/WidgetDelegate.h"

class CVerticalListContainer;

// A row is 23 pixels high: the title, the selection band, the part of a row kept in view; icons are
// centred on y = 11.
constexpr INT32 kTreeRowHeight = 23;
constexpr INT32 kTreeIconCentreY = 11;
constexpr INT32 kTreeTitleTextSize = 20;
constexpr UINT32 kTreeTitleColour = 0xFFFFFFFF;
constexpr UINT32 kTreeFocusedBand = 0x55FFFFFF;
constexpr UINT32 kTreeHoverBand = 0x33FFFFFF;

constexpr UINT32 kAttrTreeTitleAlignX = 312;
constexpr UINT32 kAttrTreeTitleAlignY = 328;
constexpr UINT32 kAttrTreeTitleFits = 332;
constexpr UINT32 kAttrTreeTitleX = 333;
constexpr UINT32 kAttrTreeExpandable = 348;
constexpr UINT32 kAttrTreeExpandedIcon = 599;
constexpr UINT32 kAttrTreeCollapsedIcon = 600;
constexpr UINT32 kAttrTreeFifthIcon = 601;
constexpr UINT32 kAttrTreeActionIcon = 602;
constexpr UINT32 kAttrTreeActionIconPointed = 603;

// The icon slots, by their attributes.
constexpr UINT32 kTreeIconCollapsed = 0;
constexpr UINT32 kTreeIconExpanded = 1;
constexpr UINT32 kTreeIconFifth = 2;
constexpr UINT32 kTreeIconAction = 3;
constexpr UINT32 kTreeIconActionPointed = 4;

class CTreeNodeContainer : public CWidgetBase {
 public:
  explicit CTreeNodeContainer(CControl* Parent);
  ~CTreeNodeContainer() override;

  // ---- drawing: the frame, the selection band, the action and expand icons
  void Draw(CControlBitmap* Bitmap) override;

  // ---- pointer: the expand column toggles, the action icon activates
  void OnClick(INT32 X, INT32 Y, UINT32 Flags, CControl* Hit) override;
  void OnMouseEnter(INT32 X, INT32 Y, UINT32 Flags, CControl* Hit) override;
  void OnMouseLeave(INT32 X, INT32 Y, UINT32 Flags, CControl* Hit) override;

  // ---- keys, focus, messages
  BOOLEAN OnKeyAction(UINT32 Action) override;
  // The row is kept in its list's view at once, then redrawn.
  void OnFocusIn() override;
  void OnFocusOut() override;
  void OnMessage(UINTN Message) override;

  // ---- size: each level is 20 pixels narrower than its parent; a node that fits its height
  //      takes the rows' extent
  void OnWidthChanged() override;
  void OnHeightChanged() override;

  // ---- binding
  void ApplyAttributes(const LayoutAttribute* List) override;
  // The value's text becomes the title.
  void BindEngineData(VOID* Data) override;
  // A normal node outside any node is shown; any other (a row of a node, or not normal) is out
  // of the tree until its node expands. Either way the node starts collapsed.
  void SetState(INT32 NewState) override;
  CControl* GetChildParentView() override { return Content; }

  // ---- the tree
  void Expand();
  void Collapse();
  // EVENT_ACTIVATE with a 32-bit 0, for a bound, focusable node.
  void Activate() override;
  CVerticalListContainer* FindAncestorVerticalList() const;
  CTreeNodeContainer* FindAncestorTreeNode() const;
  // The row before this one in tree order (the deepest last visible row of an expanded node
  // before it, else its parent node), and the row after it (its own first row when expanded);
  // null when there is none.
  CControl* FindPreviousTreeRow(BOOLEAN FromSelf);
  CControl* FindNextTreeRow(BOOLEAN FromSelf);
  BOOLEAN HasRows() const { return Layout != nullptr && Layout->GetRowCount() > 0; }

  CTextLabel* GetTitle() const { return Title; }
  CTreeLayout* GetLayout() const { return Layout; }

  CControl* Content = nullptr;  // the title and the child rows
  CTreeLayout* Layout = nullptr;
  INT32 CachedExtent = -1;
  CHAR16* ValueText = nullptr;  // owned; the title shows it
  CTextLabel* Title = nullptr;
  BOOLEAN Expandable = 0;
  BOOLEAN Expanded = 0;
  gfx::Bitmap* CurrentIcon = nullptr;  // the expand icon drawn last (the cache's)
  UINT16 IconIds[5] = {};
  BOOLEAN Hidden = 0;
  BOOLEAN OnActionIcon = 0;

 private:
  void SetRowsShown(BOOLEAN Shown);
  // The page keys: the focus row by row until the list moved by a page or the rows ran out.
  void PageThroughRows(BOOLEAN Down);
  CWidgetDelegate<CTreeNodeContainer>* HeightWatch = nullptr;
};

// The tree node a control serves as a row of a tree: it has a height, and a node's sink that is
// not out of the tree; null otherwise.
CTreeNodeContainer* TreeRowOf(CControl* Control);
