// The drag-reorder container and the grid: children made draggable and let go again, the
// exchanges as a dragged child passes half a sibling, the bounds it stays in, the place it snaps
// to, the order the children, the focus and (for the grid) the owner receive, with more than ten
// items and with items whose ids make no order; the grid's keys and its scrolled content.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "ValueDescriptor.h"
#include "engine/base/BaseLib.h"
#include "engine/base/KeyMap.h"
#include "gui/runtime/EventManager.h"
#include "gui/runtime/InputDispatcher.h"
#include "gui/tree/Control.h"
#include "gui/tree/EventSink.h"
#include "gui/widget/LayoutAttributeIds.h"
#include "tests/support/WidgetHarness.h"
#include "uefi/Protocol/SimpleTextIn.h"
#include "widgets/DragReorderContainer.h"
#include "widgets/ElementEvent.h"
#include "widgets/GridContainer.h"
#include "widgets/SettingRowWidget.h"

namespace {

using widgettest::Attr;

// Sits above the container under test and keeps each message that climbs to it, in order, so a
// test can tell a key the container used itself from one it passed on.
class Outer : public CEventSink {
 public:
  void OnMessage(UINTN message) override { seen.push_back(message); }
  std::vector<UINTN> seen;
};

// What the focus list holds of the items, in its order (by the items' numbers).
template <typename Item>
std::vector<int> FocusOrder(const std::vector<Item*>& items) {
  std::vector<int> order;
  // Walks the whole focus list and skips the nodes that belong to none of the items. The result
  // therefore holds just the items' relative order; an item missing from the list makes it
  // shorter, one listed twice shows up twice.
  for (FocusNode* n = GetInputDispatcher()->FocusList->First; n != nullptr; n = n->Next)
    for (size_t i = 0; i < items.size(); ++i)
      if (items[i]->GetControl() == n->Control) order.push_back(int(i));
  return order;
}

// The same for the content's chain of children. The numbers are the places the items had when
// Build made them and stay with them through drags, so {1, 0, 2} means that the second item made
// now comes first.
template <typename Item>
std::vector<int> SiblingOrder(CControl* content, const std::vector<Item*>& items) {
  std::vector<int> order;
  for (CControl* c = content->GetFirstChild(); c != nullptr; c = c->GetNextSibling())
    for (size_t i = 0; i < items.size(); ++i)
      if (items[i]->GetControl() == c) order.push_back(int(i));
  return order;
}

// The order before any drag: Iota(4) is {0, 1, 2, 3}.
std::vector<int> Iota(int n) {
  std::vector<int> v(size_t(n), 0);
  for (int i = 0; i < n; ++i) v[size_t(i)] = i;
  return v;
}

// ---- the drag-reorder container -------------------------------------------------------------------

// At (100, 100), 600 x 200, margins and gaps 10: items 50 x 40, nine to a line (x 10, 70, ...).
class Reorder : public widgettest::WidgetFixture {
 protected:
  void Build(int count) {
    outerControl = new CControl(layer);
    outerControl->SetWidth(1024), outerControl->SetHeight(768);
    outer = new Outer();
    outerControl->SetSink(outer);
    box = Make<CDragReorderContainer>(outerControl, 100, 100, 600, 200);
    // With 10 for all four, item i of the first line lies at x = 10 + 60 * i. Item 8 ends at 540;
    // a tenth would reach 600, past the 590 that the right margin leaves, and so wraps.
    box->ApplyAttributes(Attributes({Attr::Num(342, 10), Attr::Num(343, 10), Attr::Num(344, 10), Attr::Num(345, 10)}));
    for (int i = 0; i < count; ++i) {
      items.push_back(Make<CSettingRowWidget>(box->GetChildParentView(), 0, 0, 50, 40));
      Bind(items.back(), uintptr_t(i + 1));
    }
  }
  CControl* C(int i) { return items[size_t(i)]->GetControl(); }
  // The item's centre on the screen.
  INT32 Cx(int i) { return C(i)->GetAbsoluteX() + 25; }
  // Half of the 40 pixel height, as the 25 above is half of the 50 pixel width. Both read the
  // position at the moment of the call, so a second drag in a test starts where the item lies by
  // then.
  INT32 Cy(int i) { return C(i)->GetAbsoluteY() + 20; }
  CControl* outerControl = nullptr;
  Outer* outer = nullptr;
  CDragReorderContainer* box = nullptr;
  std::vector<CSettingRowWidget*> items;
};

TEST_F(Reorder, ChildrenFlowInLinesAndAreMadeDraggable) {
  Build(12);
  EXPECT_EQ(C(0)->GetX(), 10);
  EXPECT_EQ(C(1)->GetX(), 70);
  EXPECT_EQ(C(8)->GetX(), 490);
  EXPECT_EQ(C(9)->GetX(), 10) << "the tenth starts the second line";
  // One line down: margin 10 + height 40 + gap 10.
  EXPECT_EQ(C(9)->GetY(), 60);
  for (CSettingRowWidget* item : items) {
    EXPECT_TRUE(item->DragArmed);
    EXPECT_TRUE(item->GetControl()->NoParentRelayout);
  }
  // The layout watches each child once; the removal test below counts this number down again.
  EXPECT_EQ(box->GetLayout()->GetWatchedCount(), 12u);
}

TEST_F(Reorder, LessThanHalfAWidthPutsTheChildBack) {
  Build(4);
  // 24 is one pixel short of half the 50 pixel width, so no exchange may happen and the small move
  // down must be undone as well.
  Drag(Cx(1), Cy(1), Cx(1) + 24, Cy(1) + 7);
  EXPECT_EQ(C(1)->GetX(), 70);
  EXPECT_EQ(C(1)->GetY(), 10);
  EXPECT_EQ(SiblingOrder(box->Content, items), Iota(4));
  EXPECT_EQ(FocusOrder(items), Iota(4));
}

TEST_F(Reorder, AcrossTwoSiblingsItExchangesTwiceAndLandsInTheSecondsPlace) {
  Build(4);
  // Item 0 travels from x 10 to 140, past the middle of item 1 and then of item 2. On release it
  // snaps from 140 back to 130, the place item 2 had, and the two it passed have each moved 60 to
  // the left.
  Drag(Cx(0), Cy(0), Cx(0) + 130, Cy(0), 13);
  EXPECT_EQ(C(0)->GetX(), 130) << "item 2's place";
  EXPECT_EQ(C(1)->GetX(), 10);
  EXPECT_EQ(C(2)->GetX(), 70);
  EXPECT_EQ(C(3)->GetX(), 190);
  EXPECT_EQ(SiblingOrder(box->Content, items), (std::vector<int>{1, 2, 0, 3}));
  // Drawing order and focus order are separate lists, and an exchange has to change both alike, or
  // the keys would walk the items in the old order.
  EXPECT_EQ(FocusOrder(items), (std::vector<int>{1, 2, 0, 3}));
}

TEST_F(Reorder, ADraggedChildStaysInsideTheContainer) {
  Build(3);
  // The gesture is made step by step because the bounds have to be checked while the item is still
  // held; after the release it snaps away from the edge.
  PointerDown(Cx(2), Cy(2));
  for (int x = Cx(2); x <= 900; x += 40) {
    PassAfter(16);
    // Cy(2) is read anew in each round, so the target sinks with the item. Even the first one, 130
    // + 300 = 430, lies below the container's lower edge at 300.
    PointerMove(x, Cy(2) + 300);
  }
  EXPECT_EQ(C(2)->GetX() + 50, 600 - 10) << "its right edge at the width less the margin";
  EXPECT_EQ(C(2)->GetY() + 40, 200 - 10);
  PointerUp(900, Cy(2) + 300);
  EXPECT_EQ(C(2)->GetX(), 130) << "no sibling to its right: back home";
  EXPECT_EQ(C(2)->GetY(), 10);
}

TEST_F(Reorder, RightFollowsTheNewOrderAfterAReorder) {
  Build(4);
  Drag(Cx(3), Cy(3), Cx(3) - 180, Cy(3), 12);  // to the front
  EXPECT_EQ(SiblingOrder(box->Content, items), (std::vector<int>{3, 0, 1, 2}));
  // Item 3 now comes first, so three moves to the right must visit each of the others once.
  SetKeyFocus(manager, C(3));
  std::vector<int> visited;
  for (int i = 0; i < 3; ++i) {
    // The action goes straight to the container here. The loop below turns the focused control
    // back into an item number; a focus outside the items would leave visited too short.
    EXPECT_TRUE(box->OnKeyAction(KeyActionRight));
    for (int k = 0; k < 4; ++k)
      if (Focused() == C(k)) visited.push_back(k);
  }
  EXPECT_EQ(visited, (std::vector<int>{0, 1, 2}));
  // The items' own keys reach the container as messages and move the focus the same way.
  Key(SCAN_LEFT);
  // The focus was on item 2, the last of {3, 0, 1, 2}, so one step left is item 1, and Home leads
  // to item 3.
  EXPECT_EQ(Focused(), C(1));
  Key(SCAN_HOME);
  EXPECT_EQ(Focused(), C(3));
}

TEST_F(Reorder, TwelveItemsOnTwoLinesKeepEveryItemOnceAndExchangeOnlyWithinALine) {
  Build(12);
  // Seven places of 60 pixels take item 1 from x 70 to 490, the ninth and last place of the line.
  // Items 2 to 8 each move up one place, and the second line keeps its order.
  Drag(Cx(1), Cy(1), Cx(1) + 7 * 60, Cy(1), 14);  // to the end of the first line
  EXPECT_EQ(SiblingOrder(box->Content, items), (std::vector<int>{0, 2, 3, 4, 5, 6, 7, 8, 1, 9, 10, 11}));
  EXPECT_EQ(FocusOrder(items), (std::vector<int>{0, 2, 3, 4, 5, 6, 7, 8, 1, 9, 10, 11}));
  // On the second line, a move right passes only its own line's items.
  Drag(Cx(9), Cy(9), Cx(9) + 70, Cy(9), 7);
  // Item 9 goes from x 10 to 80, exchanges with item 10 and snaps to 70. Its y stays that of the
  // second line.
  EXPECT_EQ(C(9)->GetY(), 60);
  EXPECT_EQ(C(9)->GetX(), 70);
  EXPECT_EQ(C(10)->GetX(), 10);
  std::vector<int> order = SiblingOrder(box->Content, items);
  EXPECT_EQ(order, (std::vector<int>{0, 2, 3, 4, 5, 6, 7, 8, 1, 10, 9, 11}));
  // Sorting takes the order out of the comparison, so what is left to check is that each number
  // from 0 to 11 is there exactly once.
  std::sort(order.begin(), order.end());
  EXPECT_EQ(order, Iota(12)) << "no item lost or doubled";
}

TEST_F(Reorder, ARemovedChildCanNoLongerBeDragged) {
  Build(3);
  CSettingRowWidget* kept = items[1];
  CControl* c = kept->GetControl();
  // The extra reference keeps the control alive while it has no parent. It is given back below,
  // once the control hangs under outerControl.
  c->AddRef();
  box->Content->RemoveChild(c);
  // Taking a child out must undo what putting it in had set, or the widget would still behave as a
  // draggable item under its next parent.
  EXPECT_FALSE(kept->DragArmed);
  EXPECT_FALSE(c->NoParentRelayout);
  EXPECT_FALSE(c->AcceptsPointer);
  EXPECT_EQ(box->GetLayout()->GetWatchedCount(), 2u);
  outerControl->AppendChild(c);
  c->SetX(300), c->SetY(400);
  c->Release();
  Drag(100 + 300 + 25, 100 + 400 + 20, 100 + 300 + 125, 100 + 400 + 20);
  EXPECT_EQ(c->GetX(), 300) << "it does not follow the pointer";
  // A child freed while in the container leaves no delegate behind (ASan sees a use after free).
  box->Content->RemoveChild(items[2]->GetControl());
  EXPECT_EQ(box->GetLayout()->GetWatchedCount(), 1u);
  // No expectation follows: the drag only has to run through the remaining watched child without
  // touching the freed one. The entry items[2] dangles by now, so just item 0 may be used here.
  Drag(Cx(0), Cy(0), Cx(0) + 60, Cy(0));
}

// ---- the grid -------------------------------------------------------------------------------------

// At (100, 100), 400 x 60 (horizontal) or 100 x 400 (vertical); items 60 x 40, ids 1..n.
class Grid : public widgettest::WidgetFixture {
 protected:
  void Build(int count, bool vertical = false) {
    outerControl = new CControl(layer);
    outerControl->SetWidth(1024), outerControl->SetHeight(768);
    outer = new Outer();
    outerControl->SetSink(outer);
    grid = vertical ? Make<CGridContainer>(outerControl, 100, 100, 100, 400)
                    : Make<CGridContainer>(outerControl, 100, 100, 400, 60);
    // 77 lies outside the items' own numbers, which run from 1 to count, so that Activations can
    // tell the grid's events from theirs.
    Bind(grid, 77);
    // The two fives put item i of a horizontal grid at x = 5 + 65 * i, and item i of a vertical
    // one at y = 5 + 45 * i.
    grid->ApplyAttributes(Attributes({Attr::Num(340, vertical ? 0 : 1), Attr::Num(346, 5), Attr::Num(347, 5)}));
    for (int i = 0; i < count; ++i) {
      items.push_back(Make<CSettingRowWidget>(grid->GetChildParentView(), 0, 0, 60, 40));
      Bind(items.back(), uintptr_t(i + 1));
    }
    // The ids as the owner gives them: an order record in one pool buffer with its ids.
    auto* record = static_cast<GridOrderRecord*>(AllocateZeroedBuffer(sizeof(GridOrderRecord) + 2 * count));
    record->Kind = kDescOptionList;
    record->Count = UINT8(count);
    // The ids begin at the first byte after the record, in the 2 * count bytes allocated beyond
    // its size. With a count of 0 the pointer stands at the end of the buffer and nothing is
    // written through it.
    record->Ids = reinterpret_cast<UINT16*>(record + 1);
    for (int i = 0; i < count; ++i) record->Ids[i] = UINT16(i + 1);
    grid->BindEngineData(record);
    // Runs the calls queued during the set-up, so that a test starts from a settled layout.
    FlushDeferredCalls(GetDeferredCallList());
  }
  CControl* C(int i) { return items[size_t(i)]->GetControl(); }
  INT32 Cx(int i) { return C(i)->GetAbsoluteX() + 30; }
  INT32 Cy(int i) { return C(i)->GetAbsoluteY() + 20; }
  // Copies the ids, because the grid keeps the array. Its length comes from the layout, and a null
  // array, as in a grid without items, becomes an empty vector.
  std::vector<UINT16> Ids() const {
    const UINT16* ids = grid->GetOrderedIds();
    return ids ? std::vector<UINT16>(ids, ids + grid->GetLayout()->GetOrderedCount()) : std::vector<UINT16>{};
  }
  // Just the activations raised for the grid's own record, 77. A drop that is reported gives
  // exactly one, however many siblings the item passed.
  std::vector<uint32_t> Activations() const {
    std::vector<uint32_t> data;
    for (const auto& e : owner.events)
      if (e.kind == kEventActivate && e.record == widgettest::Record(77)) data.push_back(e.data);
    return data;
  }
  CControl* outerControl = nullptr;
  Outer* outer = nullptr;
  CGridContainer* grid = nullptr;
  std::vector<CSettingRowWidget*> items;
};

TEST_F(Grid, TheOrderRecordNumbersTheItemsAndTheContentTakesTheirExtent) {
  Build(3);
  EXPECT_EQ(C(0)->GetId(), 1u);
  EXPECT_EQ(C(2)->GetId(), 3u);
  EXPECT_EQ(C(1)->GetX(), 70);
  // That is 5 + 180 + 10 + 5 = 200, half of the grid's 400: the content follows its items and not
  // the view.
  EXPECT_EQ(grid->Content->GetWidth(), 5 + 3 * 60 + 2 * 5 + 5) << "first start to last end, and twice the margin";
  EXPECT_EQ(grid->GetLayout()->GetWidthExtent(), grid->Content->GetWidth());
}

TEST_F(Grid, DroppingTheFirstAfterTheSecondGivesTheOrderSecondFirstThird) {
  Build(3);
  owner.Clear();
  // 40 pixels are more than half of the 60 pixel neighbour, so one exchange takes place.
  Drag(Cx(0), Cy(0), Cx(0) + 40, Cy(0), 4);
  EXPECT_EQ(Ids(), (std::vector<UINT16>{2, 1, 3}));
  ASSERT_EQ(Activations().size(), 1u);
  // The ids are 16 bits wide and stored low byte first, so the first byte of {2, 1, 3} is 2.
  EXPECT_EQ(Activations()[0], 2u) << "the data points at the ids (the owner reads an activation's first byte)";
  EXPECT_EQ(SiblingOrder(grid->Content, items), (std::vector<int>{1, 0, 2}));
  EXPECT_EQ(C(0)->GetX(), 70);
  EXPECT_EQ(C(1)->GetX(), 5);
}

TEST_F(Grid, TwelveItemsReportTheOrderTheUserDraggedEachIdOnce) {
  Build(12);
  owner.Clear();
  // Four places of 65 pixels take item 1 from x 70 to 330, the sixth place. Ids count from 1 and
  // items from 0, so it is id 2 that stands sixth in the list below.
  Drag(Cx(1), Cy(1), Cx(1) + 4 * 65, Cy(1), 16);
  EXPECT_EQ(Ids(), (std::vector<UINT16>{1, 3, 4, 5, 6, 2, 7, 8, 9, 10, 11, 12}));
  EXPECT_EQ(Activations().size(), 1u);
  EXPECT_EQ(FocusOrder(items), (std::vector<int>{0, 2, 3, 4, 5, 1, 6, 7, 8, 9, 10, 11}));
  // The focus follows the new order, and Right scrolls the item past the end into view.
  SetKeyFocus(manager, C(5));
  Key(SCAN_RIGHT);
  EXPECT_EQ(Focused(), C(1)) << "item 1 now stands sixth";
  Key(SCAN_RIGHT);
  RunFor(200);
  EXPECT_EQ(Focused(), C(6));
  // Item 6 is the seventh and ends at 5 + 6 * 65 + 60 = 455 in the content. To end at 395 in a
  // view 400 wide, the content has to scroll by 60.
  EXPECT_EQ(C(6)->GetAbsoluteX() + 60, 100 + 400 - 5) << "its end at the view's end, the spacing in";
}

TEST_F(Grid, AnOrderWithoutEveryIdRaisesNothing) {
  for (int broken : {0, 1}) {
    SCOPED_TRACE(broken);
    Build(4);
    // The ids in order are then 1, 2, 0, 4 or 1, 2, 1, 4, so neither list names each of the four
    // items once.
    C(2)->SetId(broken == 0 ? 0 : 1);  // no id, or a second 1
    owner.Clear();
    Drag(Cx(0), Cy(0), Cx(0) + 40, Cy(0), 4);
    EXPECT_TRUE(Activations().empty());
    // Takes the whole tree of this round away. The pointers in items have to go with it, as Build
    // appends to the vector.
    outerControl->GetParent()->RemoveChild(outerControl);
    items.clear();
  }
}

TEST_F(Grid, AGridWithoutItemsIgnoresARelease) {
  Build(0);
  owner.Clear();
  Drag(200, 120, 300, 120);
  EXPECT_TRUE(owner.events.empty());
  EXPECT_EQ(grid->GetOrderedIds(), nullptr);
}

TEST_F(Grid, InAVerticalGridAnItemDraggedSidewaysStaysInItsColumn) {
  Build(3, true);
  const INT32 x = C(0)->GetX();
  // 50 pixels down pass more than half of the 40 pixel neighbour and give one exchange, while the
  // 80 sideways must have no effect on x.
  Drag(Cx(0), Cy(0), Cx(0) + 80, Cy(0) + 50, 5);
  EXPECT_EQ(C(0)->GetX(), x);
  EXPECT_EQ(Ids(), (std::vector<UINT16>{2, 1, 3}));
}

TEST_F(Grid, UpOnTheFirstItemPostsUpAndLeftRightPassThroughAVerticalGrid) {
  Build(3, true);
  SetKeyFocus(manager, C(0));
  outer->seen.clear();
  Key(SCAN_UP);
  // Above the first item there is nothing to move to, so the grid passes the message on instead of
  // keeping it.
  EXPECT_EQ(outer->seen, (std::vector<UINTN>{kMessageUp}));
  outer->seen.clear();
  Key(SCAN_RIGHT);
  Key(SCAN_LEFT);
  EXPECT_EQ(outer->seen, (std::vector<UINTN>{kMessageRight, kMessageLeft}));
  Key(SCAN_DOWN);
  EXPECT_EQ(Focused(), C(1));
}

TEST_F(Grid, AScrolledGridKeepsTheDraggedItemNearThePointer) {
  Build(12);
  // Item 5 lies at 330 in the content and so at 130 in the view. A drag that mixed up the two
  // would be off by these 200 pixels.
  grid->Content->SetX(-200);
  const INT32 home = C(5)->GetX();
  PointerDown(Cx(5), Cy(5));
  PassAfter(16);
  PointerMove(Cx(5) + 10, Cy(5));
  EXPECT_EQ(C(5)->GetX(), home + 10) << "not thrown to the content's far end";
  PassAfter(16);
  // Cx(5) has moved along by 10, so the pointer is let go just where it held the item. As 10 is
  // less than half a width, the item returns home and the order stays.
  PointerUp(Cx(5), Cy(5));
  EXPECT_EQ(C(5)->GetX(), home);
  EXPECT_EQ(Ids(), (std::vector<UINT16>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}));
}

TEST_F(Grid, AClickOnAnItemFlingsNothing) {
  Build(12);
  Drag(150, 130, 60, 130, 8);  // the content itself, by the view
  const INT32 x = grid->Content->GetX();
  // Time enough for the content to come to rest. It may glide further left after the release,
  // hence the comparison with "not greater" below.
  RunFor(2000, 20);
  const INT32 rested = grid->Content->GetX();
  EXPECT_LE(rested, x);
  Click(Cx(7), Cy(7));
  RunFor(2000, 20);
  EXPECT_EQ(grid->Content->GetX(), rested) << "the item's release does not end the view's old drag again";
}

}  // namespace
