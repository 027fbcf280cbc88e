// The vertical list (element kind 2002): the scrolling list of rows on most pages. A scroll view
// in the vertical mode shows a content control whose rows a vertical stack layout places; the
// list moves the key focus from row to row, pages through the rows and keeps the focused row in
// view with a short animated scroll. Its sink carries the vertical list's class tag, so that rows
// and tree nodes find it by walking up.
#pragma once

#include "gui/widget/WidgetBase.h"
#include "widgets/ScrollView.h"
#include "widgets/StackLayout.h"

// The favourites page's End: the last row becomes the current one without taking the key focus.
constexpr UINT32 kActionMarkLastRow = 25;

class CVerticalListContainer : public CWidgetBase {
 public:
  explicit CVerticalListContainer(CControl* Parent);
  ~CVerticalListContainer() override;

  // ---- keys and messages: Up, Down, Home, End, Page up, Page down and action 25 (handled);
  //      other actions are not
  BOOLEAN OnKeyAction(UINT32 Action) override;
  void OnMessage(UINTN Message) override;

  // ---- size: the scroll view fills the inner control; the content keeps the width unless it
  //      fits its children, and its height follows its rows
  void OnWidthChanged() override;
  void OnHeightChanged() override;

  void ApplyAttributes(const LayoutAttribute* List) override;
  CControl* GetChildParentView() override { return Content; }

  CScrollView* GetScrollView() const { return View; }
  CStackLayout* GetLayout() const { return Layout; }
  // The spacing attribute (347), unscaled: the gap between rows and the margin of a row scrolled
  // into view.
  INT32 SpacingWord() const { return ExtraWords[7]; }

  CScrollView* View = nullptr;     // one reference held
  CControl* Content = nullptr;     // the rows' parent, a child of the view's control
  CStackLayout* Layout = nullptr;  // the content's (it holds the reference)

 private:
  // Relayout request: the parent's order applied, the request on to the nearest sink from the
  // parent up.
  void PassRelayoutUp();
  // Up and Down: the next focusable row from the remembered one; the row is scrolled into view.
  BOOLEAN MoveToRow(BOOLEAN Forward);
  BOOLEAN JumpToEnd(BOOLEAN Last, BOOLEAN TakeFocus);
  BOOLEAN Page(BOOLEAN Down);
  // After a page: the first focusable control whose top lies in the view (its top edge included).
  void FocusFirstInView();
};

// True when Control lies in the subtree under Ancestor (Ancestor itself excluded).
BOOLEAN ControlLiesIn(const CControl* Control, const CControl* Ancestor);
// The scrolling lists' sizes on one axis: the inner control from the widget's control (inside its
// margins), the content from the inner control unless it fits its children on that axis, the
// view's control as the inner control.
VOID SizeScrollingContent(CWidgetBase* Widget, CScrollView* View, CControl* Content, BOOLEAN Horizontal);
