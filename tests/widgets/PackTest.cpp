// The pack layout and the pack container: children packed without overlap from either corner,
// pinned children as obstacles, the content height, wrap loops that end whatever the gaps; and the
// container's focus moves by packing mode, its highlight bar and image, and its row-focus events.
#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "engine/base/KeyMap.h"
#include "gui/runtime/EventManager.h"
#include "gui/tree/Control.h"
#include "gui/tree/EventSink.h"
#include "gui/widget/LayoutAttributeIds.h"
#include "tests/support/WidgetHarness.h"
#include "widgets/ElementEvent.h"
#include "widgets/PackContainer.h"
#include "widgets/PackLayout.h"
#include "widgets/SettingRowWidget.h"

namespace {

using widgettest::Attr;
using Spot = std::pair<INT32, INT32>;

// Fixture for testing the layout without the container widget. Container builds a plain control
// with the layout on it, Child adds sized children to that control one at a time, and At reads
// back where the layout put them.
class Pack : public widgettest::WidgetFixture {
 protected:
  // A container of the width and height with the layout (the container holds it).
  CPackLayout* Container(INT32 w, INT32 h, INT32 left = 0, INT32 top = 0, INT32 hgap = 0, INT32 vgap = 0,
                         INT32 mode = 0) {
    box = new CControl(layer);
    box->SetWidth(w), box->SetHeight(h);
    auto* layout = new CPackLayout();
    layout->SetLeftMargin(left), layout->SetTopMargin(top);
    layout->SetHorizontalSpacing(hgap), layout->SetVerticalSpacing(vgap);
    layout->SetPackingMode(mode);
    box->SetLayout(layout);
    // The creator's own reference is dropped here, so the returned pointer is good only as long as
    // box keeps the layout.
    layout->Release();
    return layout;
  }
  // A child of the size, announced to the layout as a widget announces its control.
  CControl* Child(INT32 w, INT32 h, bool pinned = false, INT32 x = 0, INT32 y = 0) {
    CControl* c = new CControl(box);
    c->SetWidth(w), c->SetHeight(h);
    // The layout leaves a pinned child where it is, so the position must be given here. For an
    // unpinned child x and y are ignored.
    if (pinned) {
      c->SetNoParentRelayout(1);
      c->SetX(x), c->SetY(y);
    }
    // Told last, when the size and the pin are final, because the layout places the child from
    // them.
    box->NotifyLayoutChildAdded(c);
    return c;
  }
  static Spot At(const CControl* c) { return {c->GetX(), c->GetY()}; }
  // The container made last. Child adds to it, so Container has to run first and a second call
  // redirects later children.
  CControl* box = nullptr;
};

// The second child starts at 5 + 50 + 10 = 65 and ends at 115, inside the 120. A third at 125
// would not fit, so it drops to 5 + 20 + 4 = 29. The height is two rows and a gap, 20 + 4 + 20 =
// 44, plus the top margin twice.
TEST_F(Pack, ThreeChildrenWrapIntoASecondRowAndTheHeightCountsTheMargins) {
  CPackLayout* layout = Container(120, 100, 5, 5, 10, 4);
  EXPECT_EQ(layout->GetContentHeight(), 0) << "no children: 0 (after the layout the setter ran)";
  CControl* a = Child(50, 20);
  CControl* b = Child(50, 20);
  CControl* c = Child(50, 20);
  EXPECT_EQ(At(a), Spot(5, 5));
  EXPECT_EQ(At(b), Spot(65, 5));
  EXPECT_EQ(At(c), Spot(5, 29));
  EXPECT_EQ(layout->GetContentHeight(), 44 + 10);
}

// Each case gets a container of its own. In the wide child case the second child is pushed below
// the first, 4 + 10 + 2 = 16, and stays at x 3 although it sticks out on the right; the height is
// 10 + 2 + 10 = 22 plus twice the margin of 4. Children of no size give a height of 0, without the
// margins.
TEST_F(Pack, PlacementCases) {
  struct Piece {
    INT32 w, h;
    bool pinned;
    INT32 x, y;
  };
  struct Case {
    const char* name;
    INT32 width, height, left, top, hgap, vgap, mode;
    std::vector<Piece> children;
    // Only the places listed are compared. An empty list means the case checks no position, as
    // with the negative gaps, where the point is that the packing returns at all.
    std::vector<Spot> places;
    // A negative value means the height is not checked.
    INT32 contentHeight;
  } cases[] = {
      {"a pinned child is an obstacle as if placed first",
       200,
       100,
       5,
       5,
       10,
       0,
       0,
       {{50, 20, true, 5, 5}, {50, 20, false, 0, 0}},
       {{5, 5}, {65, 5}},
       20 + 10},
      {"bottom-right: 10 from the right on the bottom edge, the next 15 to the left",
       200,
       100,
       0,
       0,
       0,
       0,
       3,
       {{50, 20, false, 0, 0}, {40, 20, false, 0, 0}},
       {{200 - 10 - 40 - 15 - 50, 80}, {200 - 10 - 40, 80}},
       20},
      {"a child wider than the container with nothing placed stays at the margins",
       100,
       100,
       3,
       4,
       0,
       0,
       0,
       {{150, 10, false, 0, 0}},
       {{3, 4}},
       10 + 8},
      {"a wide child wraps below each obstacle in turn and ends at the left margin",
       100,
       200,
       3,
       4,
       5,
       2,
       0,
       {{40, 10, false, 0, 0}, {150, 10, false, 0, 0}},
       {{3, 4}, {3, 16}},
       22 + 8},
      {"touching edges are no overlap",
       100,
       100,
       0,
       0,
       0,
       0,
       0,
       {{50, 20, false, 0, 0}, {50, 20, false, 0, 0}},
       {{0, 0}, {50, 0}},
       20},
      {"negative gaps end the wrap loop",
       100,
       100,
       0,
       0,
       -60,
       -30,
       0,
       {{50, 20, false, 0, 0}, {50, 20, false, 0, 0}, {50, 20, false, 0, 0}},
       {},
       -1},
      {"children of no size never overlap",
       100,
       100,
       2,
       2,
       0,
       0,
       0,
       {{0, 0, false, 0, 0}, {0, 0, false, 0, 0}},
       {{2, 2}, {2, 2}},
       0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    CPackLayout* layout = Container(k.width, k.height, k.left, k.top, k.hgap, k.vgap, k.mode);
    std::vector<CControl*> made;
    for (const Piece& c : k.children) made.push_back(Child(c.w, c.h, c.pinned, c.x, c.y));
    // In mode 3 the last child sits nearest the corner: the one 40 wide lands at 200 - 10 - 40 =
    // 150 and the one before it at 150 - 15 - 50 = 85. The places are still listed in the order
    // the children were made.
    for (size_t i = 0; i < k.places.size(); ++i) EXPECT_EQ(At(made[i]), k.places[i]) << i;
    if (k.contentHeight >= 0) { EXPECT_EQ(layout->GetContentHeight(), k.contentHeight); }
    // Takes the case's container off the page layer before the next case replaces box.
    layer->RemoveChild(box);
  }
}

// All three fit in one row of 300, so a walk that merely skipped the hidden child would measure
// the third and give 100. The expected 20 shows that it stops there.
TEST_F(Pack, AHiddenChildEndsTheHeightWalk) {
  CPackLayout* layout = Container(300, 300);
  CControl* a = Child(50, 20);
  CControl* hidden = Child(50, 20);
  Child(50, 100);
  hidden->SetVisible(0);
  // The layout is run by hand so that the height is measured again with the second child hidden.
  layout->Layout(box);
  (void)a;
  EXPECT_EQ(layout->GetContentHeight(), 20) << "the third is not measured though visible";
}

TEST_F(Pack, MoreChildrenThanTheOrderHoldsArePlacedWithoutOverflow) {
  // 250 children the layout was never told of, then the layout: its room for obstacles is the
  // order's 200 and one; the children past it are placed without being obstacles.
  box = new CControl(layer);
  box->SetWidth(1000), box->SetHeight(10000);
  for (int i = 0; i < 250; ++i) {
    CControl* c = new CControl(box);
    c->SetWidth(100), c->SetHeight(10);
  }
  auto* layout = new CPackLayout();
  // Setting the layout runs it over the children already there, so the places can be read straight
  // away.
  box->SetLayout(layout);
  layout->Release();
  CControl* c = box->GetFirstChild();
  // Ten children of 100 fill a row of 1000, so child 37 is at (700, 30). The last one checked,
  // index 200, opens the row at y 200.
  for (int i = 0; i < 201; ++i, c = c->GetNextSibling()) ASSERT_EQ(At(c), Spot(100 * (i % 10), 10 * (i / 10))) << i;
  // Past the room, each finds the place right of the last obstacle, as no later child blocks it.
  for (; c != nullptr; c = c->GetNextSibling()) ASSERT_EQ(At(c), Spot(100, 200));
  // The row at y 200 is 10 high, which makes 210. The children past the room share that row and
  // add nothing.
  EXPECT_EQ(layout->GetContentHeight(), 210);
}

// ---- the container ---------------------------------------------------------------------------------

class Outer : public CEventSink {
 public:
  void OnMessage(UINTN message) override {
    // Focus messages travel up with every focus move and would hide what the tests ask, whether
    // some other message was passed on, so they are left out.
    if (message != kMessageFocusIn && message != kMessageFocusOut) seen.push_back(message);
  }
  std::vector<UINTN> seen;
};

// Fixture for the container widget: a pack of three rows inside a plain control whose sink records
// what the pack passes up. That enclosing control has no layout, which the relayout test relies
// on.
class PackContainer : public widgettest::WidgetFixture {
 protected:
  CPackContainer* MakePack(INT32 mode, std::vector<Attr> more = {}) {
    outerControl = new CControl(layer);
    outerControl->SetWidth(1024), outerControl->SetHeight(768);
    outer = new Outer();
    outerControl->SetSink(outer);
    auto* pack = Make<CPackContainer>(outerControl, 50, 50, 700, 60);
    // The pack is bound to record 3 and its rows to 10, 11 and 12, so an owner event can be told
    // apart by its record.
    Bind(pack, 3);
    std::vector<Attr> rows = {Attr::Num(kAttrPackingMode, uint64_t(mode)), Attr::Num(344, 10), Attr::Num(342, 5),
                              Attr::Num(kAttrBackgroundColourFocused, kFocus),
                              Attr::Num(kAttrBackgroundColourHover, kHover)};
    rows.insert(rows.end(), more.begin(), more.end());
    pack->ApplyAttributes(Attributes(rows));
    for (int i = 0; i < 3; ++i) {
      // Rows go under the control the pack names for its children, not under the pack's own
      // control.
      items[i] = Make<CSettingRowWidget>(pack->GetChildParentView(), 0, 0, 150, 40);
      Bind(items[i], uintptr_t(10 + i));
    }
    return pack;
  }
  // Gives the index of the focused row, or -1 when the focus is on none of the three.
  int FocusedItem() const {
    for (int i = 0; i < 3; ++i)
      if (Focused() == items[i]->GetControl()) return i;
    return -1;
  }
  static constexpr uint32_t kFocus = 0xFF3060C0, kHover = 0xFF406080;
  CControl* outerControl = nullptr;
  Outer* outer = nullptr;
  CSettingRowWidget* items[3] = {};
};

// With the 5 and the 10 that MakePack passes, the rows of 150 start at 5, 5 + 150 + 10 = 165 and
// 165 + 150 + 10 = 325. The bar is 6 lower than the pack's 60.
TEST_F(PackContainer, ItsChildrenArePackedSideBySide) {
  auto* pack = MakePack(0);
  EXPECT_EQ(items[0]->GetControl()->GetX(), 5);
  EXPECT_EQ(items[1]->GetControl()->GetX(), 165);
  EXPECT_EQ(items[2]->GetControl()->GetX(), 325);
  EXPECT_EQ(pack->Content->GetWidth(), 700);
  EXPECT_EQ(pack->HighlightBar->GetWidth(), 700);
  EXPECT_EQ(pack->HighlightBar->GetHeight(), 60 - 6);
  EXPECT_EQ(pack->GetInnerControl()->GetClipChildren(), 0);
}

TEST_F(PackContainer, ThePackingModeDecidesLeftRightAndTab) {
  struct Case {
    const char* name;
    INT32 mode;
    int from;
    UINT32 key;
    // The row focused afterwards. It equals from when the message is passed up, since the
    // recording sink moves no focus.
    int to;
    bool passedUp;
  } cases[] = {
      {"mode 0: Left reaches the enclosing container", 0, 1, KeyActionLeft, 1, true},
      {"mode 0: Right too", 0, 1, KeyActionRight, 1, true},
      {"mode 0: Tab passes up", 0, 1, KeyActionNext, 1, true},
      {"mode 3: Right on the last goes to the first", 3, 2, KeyActionRight, 0, false},
      {"mode 3: Left on the first goes to the last", 3, 0, KeyActionLeft, 2, false},
      {"mode 3: Tab passes up", 3, 0, KeyActionNext, 0, true},
      {"mode 1: Tab cycles inside", 1, 2, KeyActionNext, 0, false},
      {"mode 1: Right moves forward", 1, 0, KeyActionRight, 1, false},
      {"Up and Down pass up in every mode", 1, 0, KeyActionDown, 0, true},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    MakePack(k.mode);
    SetKeyFocus(manager, items[k.from]->GetControl());
    // Cleared after the focus is set, so only what the key causes is counted.
    outer->seen.clear();
    // The row reports the key as handled in each case, also when the message ends at the enclosing
    // container.
    EXPECT_TRUE(items[k.from]->OnKeyAction(k.key));
    EXPECT_EQ(FocusedItem(), k.to);
    EXPECT_EQ(!outer->seen.empty(), k.passedUp);
    layer->RemoveChild(outerControl);
  }
}

TEST_F(PackContainer, TheBarTakesTheHoverColourThenKeepsTheFocusColour) {
  auto* pack = MakePack(1);
  CControl* bar = pack->HighlightBar;
  EXPECT_EQ(bar->GetBackgroundColour(), 0u) << "transparent until lit";
  pack->OnMessage(kMessagePointerIn);
  EXPECT_EQ(bar->GetBackgroundColour(), kHover);
  // Drops the earlier events so that the row-focus list below starts with the focus coming in.
  owner.Clear();
  SetKeyFocus(manager, items[0]->GetControl());
  EXPECT_EQ(bar->GetBackgroundColour(), kFocus);
  EXPECT_TRUE(pack->FocusInside);
  pack->OnMessage(kMessagePointerOut);
  EXPECT_EQ(bar->GetBackgroundColour(), kFocus) << "leaving while focused changes nothing";
  pack->OnMessage(kMessagePointerIn);
  EXPECT_EQ(bar->GetBackgroundColour(), kFocus) << "hovered while focused: the focus colour";
  // The focus leaving: the bar goes dark; the events say in and out.
  ClearFocusLists(manager);
  EXPECT_EQ(bar->GetBackgroundColour(), 0u);
  std::vector<std::pair<bool, uint32_t>> rowFocus;
  // Only the pack's own row-focus events are kept, by record 3. The entering comes first and
  // carries no data; the leaving carries data, here 3.
  for (const auto& e : owner.events)
    if (e.kind == kEventRowFocus && e.record == widgettest::Record(3)) rowFocus.push_back({e.hasData, e.data});
  EXPECT_EQ(rowFocus, (std::vector<std::pair<bool, uint32_t>>{{false, 0}, {true, 3}}));
  EXPECT_FALSE(pack->FocusInside);
}

// With a focused image set, focus switches the image on and the bar stays at 0, although a focus
// colour was given as well.
TEST_F(PackContainer, AFocusImageLightsInsteadOfTheBar) {
  auto* pack = MakePack(1, {Attr::Num(kAttrResourceIndexFocused, 9)});
  SetKeyFocus(manager, items[1]->GetControl());
  EXPECT_TRUE(pack->GetControl()->ShowImage);
  EXPECT_EQ(pack->HighlightBar->GetBackgroundColour(), 0u);
  ClearFocusLists(manager);
  EXPECT_FALSE(pack->GetControl()->ShowImage);
}

TEST_F(PackContainer, AFewPixelsHighLeaveNoBar) {
  // A height of 6 gives exactly 0 by the subtraction, while 5 and 4 would go below zero and are
  // held at 0. The height is changed after the build, so the bar must follow the control.
  for (INT32 height : {5, 6, 4}) {
    auto* pack = MakePack(0);
    pack->GetControl()->SetHeight(height);
    EXPECT_EQ(pack->HighlightBar->GetHeight(), height > 5 ? height - 6 : 0) << height;
    layer->RemoveChild(outerControl);
  }
}

TEST_F(PackContainer, FittingItsHeightItTakesTheHeightItsChildrenPacked) {
  auto* pack = MakePack(0, {Attr::Num(kAttrAutoHeight, 1), Attr::Num(343, 4)});
  // The three rows of 40 in one row of 700: 40 + 2 x the top margin.
  FlushDeferredCalls(GetDeferredCallList());
  EXPECT_EQ(pack->GetLayout()->GetContentHeight(), 48);
  EXPECT_EQ(pack->Content->GetHeight(), 48);
  EXPECT_EQ(pack->GetInnerControl()->GetHeight(), 48);
  // A fourth row wraps: the content grows at the end of the pass.
  auto* more = Make<CSettingRowWidget>(pack->GetChildParentView(), 0, 0, 500, 40);
  (void)more;
  // The three rows end at 5 + 3 x 150 + 2 x 10 = 475, and 485 + 500 is past 700, so the new row
  // goes below: 4 + 40 + 40 + 4 = 88.
  FlushDeferredCalls(GetDeferredCallList());
  EXPECT_EQ(pack->GetLayout()->GetContentHeight(), 88);
  EXPECT_EQ(pack->GetInnerControl()->GetHeight(), 88);
}

TEST_F(PackContainer, ARelayoutRequestGoesToTheParentsLayoutAndUp) {
  auto* pack = MakePack(0);
  outer->seen.clear();
  pack->OnMessage(kMessageRelayout);
  EXPECT_TRUE(outer->seen.empty()) << "a parent without a layout: nothing";
  // This message stops at the pack as well, unlike the page-down message after it.
  pack->OnMessage(kMessagePackKeeps);
  EXPECT_TRUE(outer->seen.empty());
  pack->OnMessage(kMessagePageDown);
  EXPECT_EQ(outer->seen, std::vector<UINTN>{kMessagePageDown}) << "the rest goes up";
}

}  // namespace
