// The tree node: rows walked in tree order across the levels by Up and Down (expanded nodes,
// their deepest last rows, hidden rows skipped), expand and collapse by keys, clicks and the
// expand-all and collapse-all messages, the heights that follow, the page keys through a long
// tree, a row kept in its list's view, activation, and the band and icons drawn.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "ValueDescriptor.h"
#include "engine/base/KeyMap.h"
#include "gui/runtime/EventManager.h"
#include "gui/tree/Control.h"
#include "gui/tree/EventSink.h"
#include "gui/widget/LayoutAttributeIds.h"
#include "tests/support/WidgetHarness.h"
#include "uefi/Protocol/SimpleTextIn.h"
#include "widgets/ElementEvent.h"
#include "widgets/PageContainer.h"
#include "widgets/TreeNodeContainer.h"
#include "widgets/VerticalListContainer.h"

namespace {

using widgettest::Attr;

// It stands outside the list, so a test can see which messages neither a node nor the list has
// kept.
class Outer : public CEventSink {
 public:
  void OnMessage(UINTN message) override { seen.push_back(message); }
  std::vector<UINTN> seen;
};

// A list at (100, 100), 400 x 300, in a recording container; nodes 380 wide that fit their height.
class Tree : public widgettest::WidgetFixture {
 protected:
  // The base set-up runs first because the outer control is placed on its layer.
  void SetUp() override {
    WidgetFixture::SetUp();
    outerControl = new CControl(layer);
    outerControl->SetWidth(1024), outerControl->SetHeight(768);
    outer = new Outer();
    outerControl->SetSink(outer);
    list = Make<CVerticalListContainer>(outerControl, 100, 100, 400, 300);
  }
  // A node under the parent node (the list when null), bound to the next record.
  CTreeNodeContainer* Node(const std::string& name, CTreeNodeContainer* parent = nullptr, bool expandable = false,
                           std::vector<Attr> extra = {}) {
    // A child row goes into its parent's child view, not the parent's own control. That view can
    // be hidden and laid out as a whole when the node collapses or expands.
    CControl* where = parent != nullptr ? parent->GetChildParentView() : list->GetChildParentView();
    // Width and height are the starting size. With kAttrAutoHeight the height then follows the
    // visible rows, at 23 for each in the tests below.
    auto* node = Make<CTreeNodeContainer>(where, 0, 0, 380, kTreeRowHeight);
    std::vector<Attr> rows = {Attr::Num(kAttrAutoHeight, 1), Attr::Num(kAttrFocusable, 1),
                              Attr::Num(kAttrTreeExpandable, expandable ? 1 : 0)};
    rows.insert(rows.end(), extra.begin(), extra.end());
    node->ApplyAttributes(Attributes(rows));
    node->SetAuxValue(kValueString);
    node->BindEngineData(widgettest::Text(widgettest::Utf16(name)));
    // Records are numbered in the order the nodes are made. In Sample that gives A 1, A1 2, A2 3,
    // A2a 4, A2b 5, A3 6, B 7, C 8 and C1 9, so a change of order there changes the records the
    // tests expect.
    Bind(node, ++records);
    // The name is the key to the node, so names within one test must differ.
    nodes[name] = node;
    return node;
  }
  // A(A1, A2(A2a, A2b), A3), B, C(C1): A2 and C expandable as well as A.
  void Sample() {
    auto* a = Node("A", nullptr, true);
    Node("A1", a);
    auto* a2 = Node("A2", a, true);
    Node("A2a", a2);
    Node("A2b", a2);
    Node("A3", a);
    Node("B");
    auto* c = Node("C", nullptr, true);
    Node("C1", c);
  }
  // at() throws for a name that was not made, so a misspelt name fails the test instead of adding
  // a null entry.
  CTreeNodeContainer* N(const std::string& name) { return nodes.at(name); }
  void Focus(const std::string& name) { SetKeyFocus(manager, N(name)->GetControl()); }
  // The control holding the focus is looked up among the nodes; "(none)" means that it is
  // something other than a node of this test.
  std::string FocusedName() const {
    for (const auto& [name, node] : nodes)
      if (Focused() == node->GetControl()) return name;
    return "(none)";
  }
  // Layout after a change is put off to the deferred calls. Tests that expand, collapse or hide
  // rows run them here before they read heights and positions.
  void Flush() { FlushDeferredCalls(GetDeferredCallList()); }
  // The content moves up as the list scrolls down, so this is 0 at the top and negative below it.
  INT32 ContentY() const { return list->Content->GetY(); }

  CControl* outerControl = nullptr;
  Outer* outer = nullptr;
  CVerticalListContainer* list = nullptr;
  std::map<std::string, CTreeNodeContainer*> nodes;
  uintptr_t records = 0;
};

TEST_F(Tree, ChildRowsStartCollapsedAndExpandingShowsThemAndGrowsTheNode) {
  Sample();
  EXPECT_FALSE(N("A1")->GetControl()->IsVisible());
  EXPECT_EQ(N("A")->GetControl()->GetHeight(), 23);
  EXPECT_EQ(N("B")->GetControl()->GetY(), 23);
  Focus("A");
  Key(SCAN_RIGHT);
  Flush();
  EXPECT_TRUE(N("A")->Expanded);
  EXPECT_TRUE(N("A1")->GetControl()->IsVisible());
  EXPECT_FALSE(N("A2a")->GetControl()->IsVisible()) << "a row's own rows stay collapsed";
  // The four rows are the title, A1, A2 and A3. A2 is still collapsed and adds only its own title,
  // which makes 92 pixels.
  EXPECT_EQ(N("A")->GetControl()->GetHeight(), 4 * 23);
  EXPECT_EQ(N("B")->GetControl()->GetY(), 4 * 23) << "the list lays its rows out again";
  EXPECT_EQ(N("A1")->GetControl()->GetX(), kTreeIndent);
  EXPECT_EQ(N("A1")->GetControl()->GetAbsoluteX(), 100 + kTreeIndent) << "a level deeper than A";
  // The child row is indented by kTreeIndent and gives up the same amount of width, so its right
  // edge stays within the view.
  EXPECT_EQ(N("A1")->GetInnerControl()->GetWidth(), N("A")->GetChildParentView()->GetWidth() - kTreeIndent);
  Key(SCAN_LEFT);
  Flush();
  EXPECT_FALSE(N("A1")->GetControl()->IsVisible());
  EXPECT_EQ(N("B")->GetControl()->GetY(), 23);
  EXPECT_EQ(FocusedName(), "A") << "collapsing stays on the node";
}

TEST_F(Tree, UpAndDownWalkTheVisibleRowsInTreeOrder) {
  Sample();
  N("A")->Expand();
  N("A2")->Expand();
  Flush();
  Focus("A");
  std::vector<std::string> down;
  // Seven steps lead from A to C, and the eighth shows that Down on the last row leaves the focus
  // there. The way back up has one press too many for the same reason.
  for (int i = 0; i < 8; ++i) {
    Key(SCAN_DOWN);
    Flush();
    down.push_back(FocusedName());
  }
  EXPECT_EQ(down, (std::vector<std::string>{"A1", "A2", "A2a", "A2b", "A3", "B", "C", "C"}))
      << "into an expanded node, out of its last row to the next of an outer node, C collapsed";
  std::vector<std::string> up;
  for (int i = 0; i < 8; ++i) {
    Key(SCAN_UP);
    Flush();
    up.push_back(FocusedName());
  }
  EXPECT_EQ(up, (std::vector<std::string>{"B", "A3", "A2b", "A2a", "A2", "A1", "A", "A"}));
  // From B, Up lands on the deepest last row of the expanded node before it.
  Focus("B");
  // With A3 hidden the last visible child of A is A2, which is expanded, so Up has to go down one
  // more level to A2's last row.
  N("A3")->SetState(kWidgetHidden);
  Key(SCAN_UP);
  EXPECT_EQ(FocusedName(), "A2b");
}

TEST_F(Tree, HiddenRowsAreSkippedByUpDownAndExpand) {
  Sample();
  N("A2")->SetState(kWidgetDisabled);  // out of the tree while not normal
  N("A")->Expand();
  Flush();
  EXPECT_FALSE(N("A2")->GetControl()->IsVisible());
  // The title is at 0, A1 at 23 and A3 directly after it at 46, where A2 would have been.
  EXPECT_EQ(N("A3")->GetControl()->GetY(), 2 * 23) << "the hidden row takes no room";
  Focus("A1");
  Key(SCAN_DOWN);
  EXPECT_EQ(FocusedName(), "A3");
  Key(SCAN_UP);
  EXPECT_EQ(FocusedName(), "A1");
}

// A leaf has nothing to collapse or expand, so the keys become messages that pass through the list
// to the outer sink.
TEST_F(Tree, LeftOnALeafGoesToTheContainerAndRightLikewise) {
  Node("leaf");
  Focus("leaf");
  outer->seen.clear();
  Key(SCAN_LEFT);
  Key(SCAN_RIGHT);
  EXPECT_EQ(outer->seen, (std::vector<UINTN>{kMessageLeft, kMessageRight}));
}

TEST_F(Tree, HomeAndEndAreNotHandledByANode) {
  Sample();
  // False leaves the key to the containers above; the list has its own use for Home and End.
  EXPECT_FALSE(N("B")->OnKeyAction(KeyActionHome));
  EXPECT_FALSE(N("B")->OnKeyAction(KeyActionEnd));
  outer->seen.clear();
  EXPECT_TRUE(N("B")->OnKeyAction(KeyActionNext));
  EXPECT_EQ(outer->seen, (std::vector<UINTN>{kMessageTab})) << "Tab goes up through the list";
}

// The column includes x = 20 and ends before 21. The first click therefore does nothing, and the
// next two at 20 expand and collapse the node.
TEST_F(Tree, AClickInTheExpandColumnTogglesUpToXTwenty) {
  Sample();
  // A is the first row and does not move when it expands, so its position can be read once for all
  // three clicks.
  const INT32 x = N("A")->GetControl()->GetAbsoluteX(), y = N("A")->GetControl()->GetAbsoluteY();
  Click(x + 21, y + 10);
  Flush();
  EXPECT_FALSE(N("A")->Expanded);
  Click(x + 20, y + 10);
  Flush();
  EXPECT_TRUE(N("A")->Expanded);
  Click(x + 20, y + 10);
  Flush();
  EXPECT_FALSE(N("A")->Expanded);
  Click(x + 5, N("B")->GetControl()->GetAbsoluteY() + 5);
  EXPECT_FALSE(N("B")->Expanded) << "B does not expand";
}

TEST_F(Tree, EnterAndTheActionZoneActivateWithAZero) {
  Sample();
  Focus("B");
  owner.Clear();
  Key(0, CHAR16('\r'));
  ASSERT_EQ(owner.Kinds(), (std::vector<UINT32>{kEventActivate}));
  // B is the seventh node Sample makes, hence record 7.
  EXPECT_EQ(owner.events[0].record, widgettest::Record(7));
  // The zero is real data and not a missing value, so the flag is checked apart from the number.
  EXPECT_TRUE(owner.events[0].hasData);
  EXPECT_EQ(owner.events[0].data, 0u);
  owner.Clear();
  CControl* b = N("B")->GetControl();
  // The zone covers the last 22 pixels of the inner width. For an inner width of 380 it starts at
  // 358, and a click at 357 is still outside.
  const INT32 inner = N("B")->GetInnerControl()->GetWidth();
  Click(b->GetAbsoluteX() + inner - 23, b->GetAbsoluteY() + 10);
  EXPECT_TRUE(owner.events.empty()) << "x = inner width - 23 is outside the zone";
  Click(b->GetAbsoluteX() + inner - 22, b->GetAbsoluteY() + 10);
  EXPECT_EQ(owner.Kinds(), (std::vector<UINT32>{kEventActivate}));
}

// Collapsing hides A2b while it has the focus. The focus must therefore move to a row that stays
// visible, here A, the first one.
TEST_F(Tree, CollapseAllFromADeepRowPutsTheFocusOnTheFirstRowFirst) {
  Sample();
  N("A")->Expand();
  N("A2")->Expand();
  Flush();
  Focus("A2b");
  // The message is broadcast from the layer, so it gets to nodes at every level of the sample and
  // not just to the focused one.
  layer->BroadcastMessage(kMessageCollapseAll);
  Flush();
  EXPECT_EQ(FocusedName(), "A");
  EXPECT_FALSE(N("A")->Expanded);
  EXPECT_FALSE(N("A2")->Expanded);
  EXPECT_FALSE(N("A1")->GetControl()->IsVisible());
  layer->BroadcastMessage(kMessageExpandAll);
  Flush();
  EXPECT_TRUE(N("A2a")->GetControl()->IsVisible());
  EXPECT_TRUE(N("C1")->GetControl()->IsVisible());
  // All rows of A now count: A, A1, A2, A2a, A2b and A3, which puts B at 138.
  EXPECT_EQ(N("B")->GetControl()->GetY(), 6 * 23);
}

TEST_F(Tree, FocusEnteringRecordsTheRowAndPassesUp) {
  Sample();
  N("A")->Expand();
  Flush();
  Focus("A2");
  // The title counts as row 0 of the node's layout, so the second child has the index 2.
  EXPECT_EQ(N("A")->GetLayout()->FocusedRowIndex, 2) << "the title, A1, A2";
  // The links form a chain from the list to A and from A to A2, which leads back to the focused
  // row from the top.
  EXPECT_EQ(N("A")->GetControl()->GetLinkedChild(), N("A2")->GetControl());
  EXPECT_EQ(list->GetControl()->GetLinkedChild(), N("A")->GetControl());
}

TEST_F(Tree, AFocusedRowIsKeptInTheListsViewAtOnce) {
  for (int i = 0; i < 30; ++i) Node("n" + std::to_string(i));
  Focus("n0");
  for (int i = 1; i <= 13; ++i) Key(SCAN_DOWN);
  EXPECT_EQ(FocusedName(), "n13");
  // n13 is the fourteenth row and ends at 14 * 23 = 322. The view is 300 high, so the content
  // moves up by just 22.
  EXPECT_EQ(ContentY(), 300 - 14 * 23) << "its first 23 pixels end at the bottom, without an animation";
  for (int i = 0; i < 13; ++i) Key(SCAN_UP);
  EXPECT_EQ(ContentY(), 0);
}

TEST_F(Tree, PageDownAndUpMoveTheFocusAPageOfTheListAtATime) {
  for (int i = 0; i < 60; ++i) Node("n" + std::to_string(i));
  Focus("n0");
  Key(SCAN_PAGE_DOWN);
  // A page is the list's height of 300. One row of play is allowed either way, as a page need not
  // end on a row's edge: the content may stand between -323 and -277.
  EXPECT_LE(ContentY(), -300 + 23);
  EXPECT_GE(ContentY(), -300 - 23);
  const std::string after = FocusedName();
  EXPECT_NE(after, "n0");
  Key(SCAN_END);  // not a node's: the list's
  Key(SCAN_PAGE_DOWN);
  // On the last row there is no further page, so the focus stays where End has put it.
  EXPECT_EQ(FocusedName(), "n59") << "nothing below";
  Key(SCAN_PAGE_UP);
  // Sixty rows are 1380 high, so the bottom of the list is at 300 - 1380 = -1080. One page up
  // leads to -780, and a row of play allows -803.
  EXPECT_GE(ContentY(), 300 - 60 * 23 + 300 - 23);
  // More presses than the 1080 pixels need, so the content must also stop at 0 and not run past
  // the top.
  for (int i = 0; i < 10; ++i) Key(SCAN_PAGE_UP);
  EXPECT_EQ(ContentY(), 0);
  EXPECT_EQ(FocusedName(), "n0");
}

TEST_F(Tree, TheBandShowsFocusAndHoverAndTheIconsTheirState) {
  const std::vector<Attr> icons = {Attr::Num(kAttrTreeCollapsedIcon, 512), Attr::Num(kAttrTreeExpandedIcon, 513),
                                   Attr::Num(kAttrTreeActionIcon, 522), Attr::Num(kAttrTreeActionIconPointed, 523)};
  auto* a = Node("A", nullptr, true, icons);
  // A gets a child, so there is something for the expand further down to show.
  Node("A1", a);
  auto* leaf = Node("L", nullptr, false, icons);
  // Unfocused, not hovered: no band; the collapsed icon at the left, centred on y = 11.
  widgettest::RecordingCanvas plain(a);
  EXPECT_EQ(plain.At(200, 5), 0u);
  const uint32_t collapsed = plain.At(12, 11);
  EXPECT_NE(collapsed, 0u);
  // The icon reaches up to the row's first line but not to y = 23, which is the first line after
  // the title.
  EXPECT_NE(plain.At(12, 0), 0u);
  EXPECT_EQ(plain.At(12, 23), 0u);
  EXPECT_EQ(widgettest::RecordingCanvas(leaf).At(12, 11), 0u) << "no expand icon without expansion";
  a->Expand();
  EXPECT_NE(widgettest::RecordingCanvas(a).At(12, 11), collapsed) << "the expanded icon";
  Focus("A");
  widgettest::RecordingCanvas focused(a);
  // The band covers only the title row: it is there at y = 5 and gone at y = 23, where A's child
  // row begins.
  EXPECT_EQ(focused.At(200, 5), 0x55555555u) << "the focused band";
  EXPECT_EQ(focused.At(200, 23), 0u);
  // The focus goes to the other node first, so the band seen on A next comes from the pointer
  // alone.
  Focus("L");
  MoveTo(a->GetControl()->GetAbsoluteX() + 100, a->GetControl()->GetAbsoluteY() + 5);
  widgettest::RecordingCanvas hovered(a);
  EXPECT_EQ(hovered.At(200, 5), 0x33333333u) << "the hover band";
  const INT32 inner = a->GetInnerControl()->GetWidth();
  // The point is 17 in from the inner width: 5 for the margin and 12 more to land inside the icon.
  // For an inner width of 380 that is x = 363.
  EXPECT_NE(hovered.At(inner - 5 - 12, 11), 0x33333333u) << "the action icon, 5 from the inner width";
  const uint32_t action = hovered.At(inner - 5 - 12, 11);
  // Ten pixels in from the inner width lies within the 22-pixel action zone, so now the icon
  // itself is pointed at and not just the row.
  MoveTo(a->GetControl()->GetAbsoluteX() + inner - 10, a->GetControl()->GetAbsoluteY() + 10);
  EXPECT_TRUE(a->OnActionIcon);
  EXPECT_NE(widgettest::RecordingCanvas(a).At(inner - 5 - 12, 11), action) << "the pointed action icon";
}

TEST_F(Tree, TheTitleShowsTheBoundValue) {
  auto* node = Node("Boot");
  EXPECT_EQ(widgettest::Utf8(node->GetTitle()->Text), "Boot");
  // An empty value must clear the title; the earlier text may not stay on show.
  node->BindEngineData(widgettest::Text(u""));
  EXPECT_EQ(widgettest::Utf8(node->GetTitle()->Text), "");
  EXPECT_EQ(node->GetTitle()->GetControl()->GetX(), kTreeIndent);
}

}  // namespace
