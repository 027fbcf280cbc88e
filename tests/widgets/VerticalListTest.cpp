// The scroll view, the stack layout and the vertical list: the thumb's size, place, pixels and
// grab; the messages the view hands on; the stack's room for invisible and pinned children and its
// order; the list's keys (row moves with their animated scroll, the ends, the pages, action 25),
// the wheel, the pointer's drag with its fling and the thumb's drag, and the list's messages.
#include <gtest/gtest.h>

#include <vector>

#include "engine/base/KeyMap.h"
#include "gui/runtime/EventManager.h"
#include "gui/tree/Compositor.h"
#include "gui/tree/Control.h"
#include "gui/tree/EventSink.h"
#include "gui/widget/LayoutAttributeIds.h"
#include "tests/support/WidgetHarness.h"
#include "uefi/Protocol/SimpleTextIn.h"
#include "widgets/ElementEvent.h"
#include "widgets/PageContainer.h"
#include "widgets/ScrollView.h"
#include "widgets/SettingRowWidget.h"
#include "widgets/StackLayout.h"
#include "widgets/VerticalListContainer.h"

namespace {

using widgettest::Attr;

// A container around the list: records the messages that reach it.
class Outer : public CEventSink {
 public:
  // The message stops here and is not passed on, so the record holds exactly what the widgets
  // below let through.
  void OnMessage(UINTN message) override { seen.push_back(message); }
  // In order of arrival. Setting the focus also sends messages, so the tests clear this just
  // before the step they check.
  std::vector<UINTN> seen;
};

// The list at (100, 100), 400 x 300, inside a recording container; rows 380 wide (the thumb
// stays clear of them) of the given height.
class List : public widgettest::WidgetFixture {
 protected:
  // Builds the tree from the outside in. The spacing, attribute 347, is set before any row exists,
  // so the rows are stacked with it from the start. With the defaults, row i covers 40 * i to 40 *
  // i + 40 of the content, and the positions expected in the tests follow from that.
  void Build(int count, INT32 rowHeight = 40, INT32 spacing = 0) {
    outerControl = new CControl(layer);
    outerControl->SetWidth(1024), outerControl->SetHeight(768);
    outer = new Outer();
    outerControl->SetSink(outer);
    list = Make<CVerticalListContainer>(outerControl, 100, 100, 400, 300);
    list->ApplyAttributes(Attributes({Attr::Num(347, uint64_t(spacing))}));
    for (int i = 0; i < count; ++i) {
      rows.push_back(Make<CSettingRowWidget>(list->GetChildParentView(), 0, 0, 380, rowHeight));
      Bind(rows.back(), uintptr_t(i + 1));
    }
  }
  // Gives -1 when the key focus is on no row, for example on the list itself.
  int FocusedRow() const {
    for (size_t i = 0; i < rows.size(); ++i)
      if (Focused() == rows[i]->GetControl()) return int(i);
    return -1;
  }
  // Sets the key focus directly, without a key or a click, so a test can start from any row.
  void Focus(int i) { SetKeyFocus(manager, rows[size_t(i)]->GetControl()); }
  // The scroll position as a negative offset: 0 shows the start, and the end is the view's height
  // less the content's, 300 - 800 = -500 for twenty rows of 40.
  INT32 ContentY() const { return list->Content->GetY(); }
  // The 100-ms scroll of a row into view, and more.
  void Settle() { RunFor(200); }

  // Null until Build runs; a test that needs another tree fills in these members itself.
  CControl* outerControl = nullptr;
  Outer* outer = nullptr;
  CVerticalListContainer* list = nullptr;
  // In creation order, which is also the stacking order. These are plain pointers: once a row's
  // control has been removed from the content, its entry must not be used again.
  std::vector<CSettingRowWidget*> rows;
};

// ---- the scroll view ------------------------------------------------------------------------------

TEST_F(List, TheThumbIsAsLongAndLiesWhereTheContentSays) {
  // The thumb relates to the view as the view does to the content. For 10000 in 400 the length is
  // 400 * 400 / 10000 = 16, and at -5000 the top is 5000 * 400 / 10000 = 200. For 800 in 300 the
  // length is 112.5, given as 113, and the top at -280 is 105. In the table a length of 0 stands
  // for the minimum of 10.
  struct Case {
    const char* name;
    INT32 view, content, contentY;
    bool thumb;
    INT32 top, length;
  } cases[] = {
      {"as high as the view: no thumb", 400, 400, 0, false, 0, 0},
      {"lower than the view: no thumb", 400, 100, 0, false, 0, 0},
      {"10 000 in 400: 16 long", 400, 10000, 0, true, 0, 16},
      {"scrolled half way", 400, 10000, -5000, true, 200, 16},
      {"at the end the thumb ends at the bottom", 400, 10000, -9600, true, 384, 16},
      {"a length of 0 becomes 10", 1, 1000, 0, true, 0, 1},
      {"800 in 300", 300, 800, -280, true, 105, 113},
  };
  CControl* host = new CControl(layer);
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    auto* view = new CScrollView(host, kScrollVertical);
    CControl* vc = view->GetControl();
    vc->SetWidth(200), vc->SetHeight(k.view);
    CControl* content = new CControl(vc);
    content->SetWidth(200), content->SetHeight(k.content);
    view->AttachScrollContent(content);
    content->SetY(k.contentY);
    // -1 is no valid top or length, so values that GetThumb failed to set would be noticed.
    INT32 top = -1, length = -1;
    EXPECT_EQ(bool(view->GetThumb(&top, &length)), k.thumb);
    if (k.thumb) {
      EXPECT_EQ(top, k.top);
      EXPECT_EQ(length, k.length ? k.length : 10);
    }
    // The control leaves the tree before the test gives up its own reference to the view, so the
    // next case starts with an empty host.
    host->RemoveChild(vc);
    view->Release();
  }
  layer->RemoveChild(host);
}

// The sizes repeat the 10000 in 400 case, so the thumb is 16 long at the top. In a view 200 wide
// it starts at column 200 - 10 = 190.
TEST_F(List, TheThumbIsThreeWhitePixelsWideTenInFromTheRightAndModeTwoDrawsNone) {
  for (INT32 mode : {kScrollVertical, kScrollBothAxes}) {
    SCOPED_TRACE(mode);
    auto* view = new CScrollView(layer, mode);
    CControl* vc = view->GetControl();
    vc->SetWidth(200), vc->SetHeight(400);
    CControl* content = new CControl(vc);
    content->SetWidth(200), content->SetHeight(10000);
    view->AttachScrollContent(content);
    widgettest::RecordingCanvas canvas(view);
    if (mode == kScrollBothAxes) {
      EXPECT_EQ(canvas.Drawn(), 0u);
    } else {
      // The total of 48 pixels shows that nothing else is painted, no track for instance; the
      // single probes then fix the place of the thumb.
      EXPECT_EQ(canvas.Drawn(), 3u * 16u);
      for (INT32 x : {190, 191, 192}) {
        EXPECT_EQ(canvas.At(x, 0), 0xFFFFFFFFu) << x;
        EXPECT_EQ(canvas.At(x, 15), 0xFFFFFFFFu) << x;
        EXPECT_EQ(canvas.At(x, 16), 0u) << x;
      }
      EXPECT_EQ(canvas.At(189, 5), 0u);
      EXPECT_EQ(canvas.At(193, 5), 0u);
    }
    layer->RemoveChild(vc);
    view->Release();
  }
}

TEST_F(List, APressTakesTheThumbOnlyOnItsThreeColumns) {
  Build(20);  // 800 high in 300: a thumb 113 long at the top
  CScrollView* view = list->GetScrollView();
  // The list's left edge is at 100 and it is 400 wide, so the accepted columns are 491 to 493. The
  // second row of cases walks down column 492, where 101 to 213 is accepted.
  struct Case {
    INT32 x, y;
    bool grabs;
  } cases[] = {
      {100 + 400 - 10, 150, false}, {100 + 400 - 9, 150, true}, {100 + 400 - 7, 150, true}, {100 + 400 - 6, 150, false},
      {100 + 400 - 8, 100, false},  {100 + 400 - 8, 101, true}, {100 + 400 - 8, 213, true}, {100 + 400 - 8, 214, false},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(testing::Message() << k.x << "," << k.y);
    PointerDown(k.x, k.y);
    // The mode has to be read while the button is still down; the release then ends the capture,
    // so that each press is judged by itself.
    EXPECT_EQ(bool(view->Tracker.Capture.ScrollBarMode), k.grabs);
    PointerUp(k.x, k.y);
  }
}

TEST_F(List, ARowAsHighAsTheViewNeverGrabsTheThumb) {
  // One row of 300 fills the view of 300 exactly. There is no thumb, so a press in its column must
  // not start a thumb drag.
  Build(1, 300);
  PointerDown(100 + 400 - 8, 150);
  EXPECT_FALSE(list->GetScrollView()->Tracker.Capture.ScrollBarMode);
  PointerUp(100 + 400 - 8, 150);
}

TEST_F(List, DraggingTheThumbMovesTheContentTheOtherWayByTheContentsHeightOver456) {
  Build(20);
  // The press lies inside the area that takes the thumb. Moving down by 50 shows later content, so
  // the content's offset becomes negative.
  Drag(100 + 400 - 8, 150, 100 + 400 - 8, 200, 5);
  // 800 x -50 / 456, truncated.
  EXPECT_EQ(ContentY(), -87);
}

TEST_F(List, TheViewHandsNavigationOnAndDropsCollapseAll) {
  Build(3);
  CControl* row = rows[0]->GetControl();
  for (UINTN message : {kMessageLeft, kMessageRight, kMessageTab}) {
    outer->seen.clear();
    // Posted from a row, the message has to pass the list and its view before it reaches the outer
    // container.
    row->PostToAncestorSink(message);
    EXPECT_FALSE(outer->seen.empty()) << message;
  }
  outer->seen.clear();
  // Both messages are posted before the check, so neither may get past the view.
  row->PostToAncestorSink(kMessageCollapseAll);
  row->PostToAncestorSink(kMessageExpandAll);
  EXPECT_TRUE(outer->seen.empty());
}

// ---- the stack layout -----------------------------------------------------------------------------

TEST_F(List, InvisibleAndPinnedRowsTakeNoRoomAndStayWhereTheyAre) {
  Build(4, 40, 5);
  // Of four rows only the first and the last still take part. The last lands at 0 + 40 + 5 = 45,
  // the place row 1 would have had, so neither the skipped rows nor their spacing leave a gap.
  rows[1]->GetControl()->SetVisible(0);
  CControl* pinned = rows[2]->GetControl();
  pinned->SetNoParentRelayout(1);
  // 777 is no place the stack would give to a row, so a layout that moved the pinned row would be
  // seen.
  pinned->SetY(777);
  list->GetLayout()->Layout(list->Content);
  EXPECT_EQ(rows[0]->GetControl()->GetY(), 0);
  EXPECT_EQ(pinned->GetY(), 777);
  EXPECT_EQ(rows[3]->GetControl()->GetY(), 45);
}

TEST_F(List, AStartOffsetAndASpacingPlaceTheRowsAndAHorizontalStackUsesX) {
  Build(3, 30);
  // Each row starts at the previous start + 30 + 3: 7, 40, 73. The height is 73 + 30 = 103, so the
  // start offset counts but no spacing follows the last row.
  list->ApplyAttributes(Attributes({Attr::Num(346, 7), Attr::Num(347, 3)}));
  EXPECT_EQ(rows[0]->GetControl()->GetY(), 7);
  EXPECT_EQ(rows[1]->GetControl()->GetY(), 40);
  EXPECT_EQ(rows[2]->GetControl()->GetY(), 73);
  EXPECT_EQ(list->Content->GetHeight(), 103) << "the content's height follows its rows";
  CControl* box = new CControl(layer);
  auto* across = new CStackLayout(FALSE);
  across->SetStartOffset(2), across->SetSpacing(4);
  box->SetLayout(across);
  // The box goes on using the layout after this, so it must hold a reference of its own; the test
  // only gives up the one from creation.
  across->Release();
  CControl* a = new CControl(box);
  a->SetWidth(10);
  // The width is set before the layout hears of the child, because the next child's place depends
  // on it: 2 + 10 + 4 = 16.
  box->NotifyLayoutChildAdded(a);
  CControl* b = new CControl(box);
  b->SetWidth(20);
  box->NotifyLayoutChildAdded(b);
  EXPECT_EQ(a->GetX(), 2);
  EXPECT_EQ(b->GetX(), 16);
  layer->RemoveChild(box);
}

TEST_F(List, TheOrderGrowsPastTwoHundredRowsAndForgetsARemovedOne) {
  Build(201, 2);
  CStackLayout* layout = list->GetLayout();
  // The 201st row no longer fits in 200 entries, so the order array has to grow, and the entries
  // already there must keep their sequence.
  EXPECT_EQ(layout->GetOrderCapacity(), 400u);
  ASSERT_EQ(layout->GetOrderCount(), 201u);
  for (int i = 0; i < 201; ++i) EXPECT_EQ(layout->GetOrder()[i], rows[size_t(i)]->GetControl()) << i;
  CControl* gone = rows[5]->GetControl();
  // After this, gone is only compared as an address and never dereferenced.
  list->Content->RemoveChild(gone);  // freed
  EXPECT_EQ(layout->GetOrderCount(), 200u);
  for (int i = 0; i < 200; ++i) EXPECT_NE(layout->GetOrder()[i], gone);
  // Applying the order relinks the rows that are left, and only them (ASan sees a freed one).
  layout->ApplyOrder(list->Content);
  // Counts by walking the sibling links themselves, so a row lost or linked twice while the order
  // was applied would change the number.
  int n = 0;
  for (CControl* c = list->Content->GetFirstChild(); c != nullptr; c = c->GetNextSibling()) ++n;
  EXPECT_EQ(n, 200);
  // Five rows of height 2 are left in front of row 6, so it moves up from 12 to 10.
  EXPECT_EQ(rows[6]->GetControl()->GetY(), 10);
}

// ---- the list's keys ------------------------------------------------------------------------------

TEST_F(List, DownMovesRowByRowAndScrollsTheRowPastTheBottomIntoViewOver100Ms) {
  Build(20);
  Focus(0);
  for (int i = 1; i <= 6; ++i) {
    Key(SCAN_DOWN);
    EXPECT_EQ(FocusedRow(), i);
  }
  // Waiting here gives a scroll started by mistake the time to show before the offset is checked.
  Settle();
  EXPECT_EQ(ContentY(), 0) << "rows 0 to 6 lie inside the 300 pixels";
  Key(SCAN_DOWN);
  EXPECT_EQ(FocusedRow(), 7);
  // Half of the 100 ms. The checks only ask for a place strictly between start and goal, so they
  // do not depend on the curve of the animation.
  PassAfter(50);
  EXPECT_LT(ContentY(), 0);
  EXPECT_GT(ContentY(), -20) << "half way through the animation";
  Settle();
  EXPECT_EQ(ContentY(), -20) << "row 7 ends at the bottom of the view";
}

TEST_F(List, ASpacingIsTheMarginOfARowScrolledIntoView) {
  Build(20, 40, 10);  // rows every 50
  Focus(5);
  Key(SCAN_DOWN);  // row 6: 300..340, bottom 10 above the view's bottom
  Settle();
  // The margin counts on top of the row: 340 + 10 - 300 = 50. Without it the content would stop at
  // -40.
  EXPECT_EQ(ContentY(), -50);
}

TEST_F(List, DownOnTheLastRowScrollsToTheEndAndUpOnTheFirstToTheStart) {
  Build(20);
  Focus(19);
  // There is no next row to go to, so the focus stays and the key only scrolls, as far as the
  // content goes.
  Key(SCAN_DOWN);
  Settle();
  EXPECT_EQ(FocusedRow(), 19);
  EXPECT_EQ(ContentY(), 300 - 800);
  // The focus is back on row 0 while the content is still at the end, so Up has the full 500
  // pixels to scroll.
  Focus(0);
  Key(SCAN_UP);
  Settle();
  EXPECT_EQ(FocusedRow(), 0);
  EXPECT_EQ(ContentY(), 0);
}

TEST_F(List, HomeAndEndFocusTheFirstAndLastRowAndScrollThere) {
  Build(20);
  Focus(3);
  Key(SCAN_END);
  Settle();
  EXPECT_EQ(FocusedRow(), 19);
  EXPECT_EQ(ContentY(), -500);
  Key(SCAN_HOME);
  Settle();
  EXPECT_EQ(FocusedRow(), 0);
  EXPECT_EQ(ContentY(), 0);
}

// Two notions of current are kept apart here: the key focus, which stays on row 2, and the child
// the list's control has linked, which becomes row 19. The list scrolls for the second without
// moving the first.
TEST_F(List, ActionTwentyFiveMakesTheLastRowCurrentWithoutTheKeyFocus) {
  Build(20);
  Focus(2);
  // The action is sent straight to the list, and a true result means that it was handled.
  EXPECT_TRUE(list->OnKeyAction(kActionMarkLastRow));
  Settle();
  EXPECT_EQ(FocusedRow(), 2) << "the key focus stays";
  EXPECT_EQ(list->GetControl()->GetLinkedChild(), rows[19]->GetControl()) << "the list remembers the last row";
  EXPECT_EQ(ContentY(), -500);
  EXPECT_FALSE(rows[19]->Focused);
}

TEST_F(List, PageDownBringsTheRowAcrossTheBottomToTheTopAndFocusesInsideTheView) {
  Build(20);
  Focus(0);
  Key(SCAN_PAGE_DOWN);
  EXPECT_EQ(ContentY(), -280) << "at once: row 7 (280..320) straddled the bottom";
  EXPECT_EQ(rows[7]->GetControl()->GetAbsoluteY(), 100);
  // The first row whose top lies in the view: row 7's, on its top edge.
  EXPECT_EQ(FocusedRow(), 7);
  // Only 500 - 280 = 220 pixels are left below, less than the 300 of a page, so the offset stops
  // at its limit of -500.
  Key(SCAN_PAGE_DOWN);
  EXPECT_EQ(ContentY(), -500) << "the rest was less than a page: to the end";
  Key(SCAN_PAGE_DOWN);
  EXPECT_EQ(ContentY(), -500) << "nothing left below";
  Key(SCAN_PAGE_UP);
  // The bottom of row 12 is at 520 in the content, and 520 - 300 = 220 puts it on the view's lower
  // edge.
  EXPECT_EQ(ContentY(), -220) << "row 12 (480..520) straddled the top: it ends at the bottom now";
  // Now row 5 (200..240) lies across the top. Ending it at the bottom would need an offset of +60,
  // so the content stops at 0.
  Key(SCAN_PAGE_UP);
  EXPECT_EQ(ContentY(), 0);
  EXPECT_EQ(FocusedRow(), 0);
  Key(SCAN_PAGE_UP);
  EXPECT_EQ(ContentY(), 0);
}

// Three rows take 120 of the 300 pixels, so there is nowhere to scroll. The action still returns
// true and the focus does not move.
TEST_F(List, PagingAShortListDoesNothingButIsHandled) {
  Build(3);
  Focus(1);
  EXPECT_TRUE(list->OnKeyAction(KeyActionPageDown));
  EXPECT_TRUE(list->OnKeyAction(KeyActionPageUp));
  EXPECT_EQ(ContentY(), 0);
  EXPECT_EQ(FocusedRow(), 1);
}

TEST_F(List, TheWheelMovesTheFocusAndScrollsAsTheKeysDo) {
  Build(20);
  Focus(6);
  // False turns the wheel down and true turns it up; each turn moves the focus by one row.
  Wheel(false);
  Settle();
  EXPECT_EQ(FocusedRow(), 7);
  EXPECT_EQ(ContentY(), -20);
  Wheel(true);
  EXPECT_EQ(FocusedRow(), 6);
}

TEST_F(List, LeftAndRightInARowReachTheContainerAroundTheList) {
  Build(3);
  Focus(1);
  // Focus(1) has already sent a message outwards, and the check below compares the whole record,
  // so it is dropped first.
  outer->seen.clear();
  Key(SCAN_LEFT);
  Key(SCAN_RIGHT);
  EXPECT_EQ(outer->seen, (std::vector<UINTN>{kMessageLeft, kMessageRight}));
  EXPECT_EQ(FocusedRow(), 1);
}

// ---- the pointer ----------------------------------------------------------------------------------

TEST_F(List, DraggingTheRowsScrollsTheContentAndTheFlingStopsAtTheEnd) {
  Build(20);
  Focus(0);
  // The pointer moves up by 200 and the content follows it; the checks allow 10 pixels either way.
  // The press lands on row 6, and yet the focus must stay on row 0.
  Drag(300, 350, 300, 150, 10, 16);
  const INT32 released = ContentY();
  EXPECT_LE(released, -190);
  EXPECT_GE(released, -210);
  EXPECT_EQ(FocusedRow(), 0) << "a drag is no click";
  // Three seconds let the fling run out, so the lower bound is checked on its final position.
  RunFor(3000, 20);
  EXPECT_LT(ContentY(), released) << "the fling went on";
  EXPECT_GE(ContentY(), -500) << "within the bounds";
  // Beyond the start the content stays at 0.
  Drag(300, 150, 300, 390, 4, 100);
  RunFor(3000, 20);
  EXPECT_LE(ContentY(), 0);
}

TEST_F(List, AClickOnARowFocusesIt) {
  Build(20);
  Focus(0);
  // Row 3 covers 120 to 160 of the content, which is 220 to 260 on the screen, so the click at 230
  // is 10 pixels inside it.
  Click(200, 100 + 3 * 40 + 10);
  EXPECT_EQ(FocusedRow(), 3);
}

TEST_F(List, MovingTheContentDamagesOnlyTheListsViewAndAStillFlingStepNothing) {
  Build(60);
  // This pass uses up the damage left from building the list; what is counted afterwards comes
  // from the move alone.
  Pass();
  CCompositor* compositor = GetCompositor();
  ASSERT_EQ(compositor->DamageCount, 0u);
  list->Content->SetY(-300);  // 2 400 high: as a whole it would cover the screen's column
  ASSERT_GT(compositor->DamageCount, 0u);
  for (UINT32 i = 0; i < compositor->DamageCount; ++i) {
    const FloatRect& d = compositor->Damage[i];
    // An empty rectangle covers no pixels, so its edges may lie anywhere.
    if (d.Right <= d.Left || d.Bottom <= d.Top) continue;
    EXPECT_GE(d.Left, 100.0f);
    EXPECT_GE(d.Top, 100.0f);
    EXPECT_LE(d.Right, 500.0f);
    EXPECT_LE(d.Bottom, 400.0f);
  }
  Pass();
  CAnimation& tracker = list->GetScrollView()->Tracker;
  // Start and stop both equal the content's present offset, so the step works out the place the
  // content already has and must not cause a repaint.
  tracker.StartY = tracker.StopY = -300;
  tracker.OnAnimationStep(0, 0.5);
  EXPECT_EQ(compositor->DamageCount, 0u) << "a step that moves nothing";
  tracker.StopY = -340;
  tracker.OnAnimationStep(0, 0.5);
  // Half way from -300 to -340.
  EXPECT_EQ(ContentY(), -320);
  EXPECT_GT(compositor->DamageCount, 0u);
}

// ---- the list's messages --------------------------------------------------------------------------

TEST_F(List, ShowFocusedScrollsTheFocusedRowIntoView) {
  Build(20);
  Focus(10);  // 400..440: below the view
  // The trail names the list itself once the focus has come in: the focused row is shown.
  ASSERT_EQ(gLastFocusedControl, list->GetControl());
  list->OnMessage(kMessageShowFocused);
  Settle();
  // Row 10 ends at 440, and 440 - 300 = 140 brings its lower edge to the bottom of the view.
  EXPECT_EQ(ContentY(), -140);
  list->Content->SetY(-300);
  Focus(3);  // 120..160 in the content: above the view
  list->OnMessage(kMessageShowFocused);
  Settle();
  // A row above the view is brought to the top edge instead, so the offset is the negative of its
  // own start, 120.
  EXPECT_EQ(ContentY(), -120);
}

TEST_F(List, FocusEnteringIsRememberedAndPassedUpAndFocusLeavingIsNot) {
  Build(3);
  Focus(2);
  EXPECT_EQ(list->GetControl()->GetLinkedChild(), rows[2]->GetControl());
  EXPECT_EQ(gLastFocusedControl, list->GetControl());
  // The focus is already inside the list, so the next move goes from row to row and gives both a
  // focus-out and a focus-in.
  outer->seen.clear();
  Focus(1);
  EXPECT_EQ(outer->seen, (std::vector<UINTN>{kMessageFocusIn})) << "the focus-out of row 2 stays in the list";
}

TEST_F(List, ARelayoutRequestAppliesTheParentsOrderAndGoesOnUp) {
  outerControl = new CControl(layer);
  outer = new Outer();
  outerControl->SetSink(outer);
  CControl* holder = new CControl(outerControl);
  holder->SetWidth(600), holder->SetHeight(600);
  auto* stack = new CStackLayout(TRUE);
  holder->SetLayout(stack);
  stack->Release();
  list = Make<CVerticalListContainer>(holder, 0, 0, 300, 100);
  auto* row = Make<CSettingRowWidget>(holder, 0, 0, 300, 40);
  // This puts the row first among the children while the stack's own order still has the list
  // first. The relayout below has to bring the two into line again.
  holder->MoveChildToBack(row->GetControl());
  ASSERT_EQ(holder->GetFirstChild(), row->GetControl());
  list->OnMessage(kMessageRelayout);
  EXPECT_EQ(holder->GetFirstChild(), list->GetControl());
  // The list is 100 high and comes first, so the row follows at 100.
  EXPECT_EQ(row->GetControl()->GetY(), 100);
  EXPECT_EQ(outer->seen, (std::vector<UINTN>{kMessageRelayout}));
}

}  // namespace
