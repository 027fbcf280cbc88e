// The horizontal list and the stack container: items walked with and without wrap-around, the
// scroll that keeps the reached item in view, pressing on arrival, the ends, the messages it
// passes on and the setup page's tabs; the drawer that opens only from its top-right corner,
// closes only to the left, slides over 700 ms and enters its children into the focus lists.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "engine/base/KeyMap.h"
#include "gui/runtime/EventManager.h"
#include "gui/runtime/InputDispatcher.h"
#include "gui/tree/Control.h"
#include "gui/tree/EventSink.h"
#include "gui/widget/LayoutAttributeIds.h"
#include "tests/support/WidgetHarness.h"
#include "uefi/Protocol/SimpleTextIn.h"
#include "widgets/ElementEvent.h"
#include "widgets/HorizontalListContainer.h"
#include "widgets/SettingRowWidget.h"
#include "widgets/StackContainer.h"
#include "widgets/TarqSetupPageContainer.h"

namespace {

using widgettest::Attr;

// Keeps the messages in arrival order, so a test can compare the whole sequence and not just
// whether one came.
class Outer : public CEventSink {
 public:
  void OnMessage(UINTN message) override { seen.push_back(message); }
  std::vector<UINTN> seen;
};

// A list at (100, 100), 300 x 40, in a recording container, of items 100 wide.
class Across : public widgettest::WidgetFixture {
 protected:
  // The attributes go in before the items exist. Item i is bound to record i + 1, so items[1]
  // answers to record 2. Items are 100 wide in a 300 wide list, so three fit in view at once.
  void Build(int count, std::vector<Attr> attributes = {}) {
    outerControl = new CControl(layer);
    outerControl->SetWidth(1024), outerControl->SetHeight(768);
    outer = new Outer();
    outerControl->SetSink(outer);
    list = Make<CHorizontalListContainer>(outerControl, 100, 100, 300, 40);
    list->ApplyAttributes(Attributes(attributes));
    for (int i = 0; i < count; ++i) {
      items.push_back(Make<CSettingRowWidget>(list->GetChildParentView(), 0, 0, 100, 40));
      Bind(items.back(), uintptr_t(i + 1));
    }
  }
  // Gives -1 when the focus is on none of the items, which no expected index can match by
  // accident.
  int FocusedItem() const {
    for (size_t i = 0; i < items.size(); ++i)
      if (Focused() == items[i]->GetControl()) return int(i);
    return -1;
  }
  void Focus(int i) { SetKeyFocus(manager, items[size_t(i)]->GetControl()); }
  INT32 ContentX() const { return list->Content->GetX(); }
  CControl* outerControl = nullptr;
  Outer* outer = nullptr;
  CHorizontalListContainer* list = nullptr;
  std::vector<CSettingRowWidget*> items;
};

TEST_F(Across, TheItemsStandSideBySideAndTheContentKeepsTheirWidth) {
  Build(5, {Attr::Num(346, 4), Attr::Num(347, 6)});
  EXPECT_EQ(items[0]->GetControl()->GetX(), 4);
  EXPECT_EQ(items[1]->GetControl()->GetX(), 110);
  // Five items need four steps of 100 + 6 and one last width without a gap after it: 4 + 424 + 100
  // = 528.
  EXPECT_EQ(list->Content->GetWidth(), 4 + 4 * 106 + 100) << "the content fits its width to its items";
  EXPECT_EQ(list->Content->GetHeight(), 40);
}

TEST_F(Across, RightMovesOnAndScrollsTheItemPastTheEndIntoView) {
  Build(8);
  Focus(0);
  Key(SCAN_RIGHT);
  Key(SCAN_RIGHT);
  RunFor(200);
  EXPECT_EQ(FocusedItem(), 2);
  // Items 0 to 2 cover 0 to 300 and fill the view exactly, so nothing has to scroll yet.
  EXPECT_EQ(ContentX(), 0);
  Key(SCAN_RIGHT);
  RunFor(200);
  EXPECT_EQ(FocusedItem(), 3);
  // Item 3 spans 300 to 400, so the content shifts by 300 - 400 = -100, just enough to show it
  // whole.
  EXPECT_EQ(ContentX(), -100) << "item 3 ends at the right edge";
  Key(SCAN_LEFT);
  Key(SCAN_LEFT);
  Key(SCAN_LEFT);
  RunFor(200);
  EXPECT_EQ(FocusedItem(), 0);
  // At -100 items 2 and 1 are already in view; only the step to item 0 has to scroll.
  EXPECT_EQ(ContentX(), 0) << "item 0 starts at the left edge";
}

TEST_F(Across, WithoutWrapTheEndsStopAndOnlyLeftTellsTheContainer) {
  Build(4, {Attr::Num(kAttrListNoWrap, 1)});
  Focus(3);
  outer->seen.clear();
  // Called directly and not through a key press, because the return value is checked too: false at
  // an end that does not wrap.
  EXPECT_FALSE(list->OnKeyAction(KeyActionRight));
  EXPECT_EQ(FocusedItem(), 3);
  EXPECT_TRUE(outer->seen.empty()) << "nothing is posted at the right end";
  Focus(0);
  outer->seen.clear();
  EXPECT_FALSE(list->OnKeyAction(KeyActionLeft));
  EXPECT_EQ(FocusedItem(), 0);
  EXPECT_EQ(outer->seen, (std::vector<UINTN>{kMessageLeft}));
}

TEST_F(Across, WithWrapRightOnTheLastItemFocusesTheFirstAndScrollsItToTheStart) {
  Build(8);
  Focus(7);
  // The focus was set directly, so the content is put by hand where item 7 is in view: 300 - 8 *
  // 100 = -500.
  list->Content->SetX(-500);
  Key(SCAN_RIGHT);
  RunFor(200);
  EXPECT_EQ(FocusedItem(), 0);
  EXPECT_EQ(ContentX(), 0);
  Key(SCAN_LEFT);
  RunFor(200);
  EXPECT_EQ(FocusedItem(), 7);
  EXPECT_EQ(ContentX(), -500) << "the wrapped-to last item ends at the right edge";
}

TEST_F(Across, ActivateOnMovePressesTheItemReached) {
  Build(3, {Attr::Num(kAttrListActivateOnMove, 1)});
  Focus(0);
  // Drops whatever binding and focusing reported, so that only the key's own events are looked at.
  owner.Clear();
  Key(SCAN_RIGHT);
  EXPECT_EQ(FocusedItem(), 1);
  std::vector<UINT32> kinds = owner.Kinds();
  EXPECT_NE(std::find(kinds.begin(), kinds.end(), kEventActivate), kinds.end());
  EXPECT_EQ(owner.events.back().record, widgettest::Record(2));
}

TEST_F(Across, UpDownAndTabGoToTheContainerAsMessages) {
  Build(3);
  Focus(1);
  outer->seen.clear();
  Key(SCAN_UP);
  Key(SCAN_DOWN);
  // Tab comes as a character with scan code 0, unlike the arrows, which come as scan codes.
  Key(0, CHAR16('\t'));
  EXPECT_EQ(outer->seen, (std::vector<UINTN>{kMessageUp, kMessageDown, kMessageTab}));
  EXPECT_EQ(FocusedItem(), 1);
}

TEST_F(Across, HomeAndEndTakeTheFirstAndLastEnabledControl) {
  Build(8);
  Focus(2);
  EXPECT_TRUE(list->OnKeyAction(KeyActionEnd));
  RunFor(200);
  EXPECT_EQ(FocusedItem(), 7);
  EXPECT_EQ(ContentX(), -500);
  EXPECT_TRUE(list->OnKeyAction(KeyActionHome));
  RunFor(200);
  EXPECT_EQ(FocusedItem(), 0);
  EXPECT_EQ(ContentX(), 0);
}

TEST_F(Across, TheSetupPageHandsItsLeftAndRightToItsFirstList) {
  // Build is not used here because the list has to be a child of the page, not of the recording
  // container.
  auto* page = Make<CTarqSetupPageContainer>(layer, 0, 0, 800, 600);
  Bind(page, 50);
  list = Make<CHorizontalListContainer>(page->GetChildParentView(), 10, 10, 300, 40);
  for (int i = 0; i < 3; ++i) {
    items.push_back(Make<CSettingRowWidget>(list->GetChildParentView(), 0, 0, 100, 40));
    Bind(items.back(), uintptr_t(i + 1));
  }
  Focus(0);
  page->OnMessage(kMessageRight);
  EXPECT_EQ(FocusedItem(), 1);
  page->OnMessage(kMessageLeft);
  EXPECT_EQ(FocusedItem(), 0);
}

// ---- the stack container --------------------------------------------------------------------------

class Drawer : public widgettest::WidgetFixture {
 protected:
  void SetUp() override {
    WidgetFixture::SetUp();
    stack = Make<CStackContainer>(layer, 600, 100, 200, 300);
    for (int i = 0; i < 3; ++i) {
      rows.push_back(Make<CSettingRowWidget>(stack->GetChildParentView(), 0, 0, 200, 40));
      Bind(rows.back(), uintptr_t(i + 1));
    }
  }
  // A row without a node in the focus list counts as disabled, the same as one whose node is
  // switched off.
  bool Enabled(int i) {
    FocusNode* node = GetInputDispatcher()->FocusList->FindNode(rows[size_t(i)]->GetControl());
    return node != nullptr && node->Enabled;
  }
  CStackContainer* stack = nullptr;
  std::vector<CSettingRowWidget*> rows;
};

TEST_F(Drawer, OnlyTheTopRightCornerOpensIt) {
  // The first two places miss the corner by a single pixel, one in x (179 against 180) and one in
  // y (21 against 20). Moving away after each makes the next one a fresh entry.
  for (auto [x, y] : {std::pair{600 + 179, 100 + 5}, {600 + 190, 100 + 21}, {600 + 5, 100 + 5}, {700, 300}}) {
    MoveTo(x, y);
    MoveTo(10, 10);
  }
  EXPECT_FALSE(stack->Open);
  EXPECT_FALSE(stack->Content->IsVisible());
  MoveTo(600 + 180, 100 + 20);
  EXPECT_TRUE(stack->Open);
  EXPECT_TRUE(stack->Animating);
  // The children can take the focus as soon as the drawer starts to open, not when the slide ends.
  EXPECT_TRUE(Enabled(0) && Enabled(2));
  // Half of the 700 ms slide, so the control must be strictly between 800 and its home at 600. The
  // further 400 ms below bring the total to 750, past the end.
  PassAfter(350);
  EXPECT_TRUE(stack->Content->IsVisible());
  EXPECT_GT(stack->GetControl()->GetX(), 600);
  EXPECT_LT(stack->GetControl()->GetX(), 800);
  RunFor(400);
  EXPECT_FALSE(stack->Animating);
  EXPECT_EQ(stack->GetControl()->GetX(), 600) << "at home";
  EXPECT_EQ(rows[1]->GetControl()->GetY(), 40);
}

TEST_F(Drawer, ItClosesOnlyToTheLeftAndOpensAgainFromItsCorner) {
  MoveTo(600 + 195, 100 + 5);
  RunFor(800);
  ASSERT_TRUE(stack->Open);
  MoveTo(900, 200);  // out to the right
  MoveTo(700, 150);
  MoveTo(700, 50);  // out through the top
  RunFor(100);
  EXPECT_TRUE(stack->Open);
  MoveTo(700, 150);
  MoveTo(500, 150);  // out to the left
  EXPECT_FALSE(stack->Open);
  // Checked before any time passes: closing takes the children out of focus at once, while the
  // drawer still slides.
  EXPECT_FALSE(Enabled(0));
  RunFor(800);
  EXPECT_FALSE(stack->Animating);
  EXPECT_FALSE(stack->Content->IsVisible());
  // Once hidden, the control is back at its home position, which is why the same corner
  // coordinates open it again below.
  EXPECT_EQ(stack->GetControl()->GetX(), 600);
  MoveTo(600 + 195, 100 + 5);
  EXPECT_TRUE(stack->Open) << "the corner works again";
}

TEST_F(Drawer, UpAndDownMoveThroughTheChildrenWithoutWrap) {
  MoveTo(600 + 195, 100 + 5);
  // The drawer has to be open first, since its rows are disabled in the focus list while it is
  // closed.
  RunFor(800);
  SetKeyFocus(manager, rows[0]->GetControl());
  Key(SCAN_DOWN);
  Key(SCAN_DOWN);
  EXPECT_EQ(Focused(), rows[2]->GetControl());
  // At the last row Down is not handled and the focus stays, as the Up after it shows by landing
  // on row 1.
  EXPECT_FALSE(stack->OnKeyAction(KeyActionDown));
  Key(SCAN_UP);
  EXPECT_EQ(Focused(), rows[1]->GetControl());
}

TEST_F(Drawer, AHorizontalOrientationStacksSideBySide) {
  stack->ApplyAttributes(Attributes({Attr::Num(340, 1), Attr::Num(347, 5)}));
  // The rows were made 200 wide; changing their widths restacks them without a pass in between: 50
  // + 5 = 55, then 2 * 55 = 110.
  for (CSettingRowWidget* row : rows) row->GetControl()->SetWidth(50);
  EXPECT_EQ(rows[1]->GetControl()->GetX(), 55);
  EXPECT_EQ(rows[2]->GetControl()->GetX(), 110);
}

}  // namespace
