// The page containers: the key focus moved by the focus list and by the navigation messages in the
// eight navigation modes (top-level and nested), what reaches the owner, the tick of attribute
// 354, the slide-in and the fade under the virtual clock, the timed page's own routing and the
// setup page's tabs and current record.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/base/KeyMap.h"
#include "gui/runtime/Clock.h"
#include "gui/runtime/EventManager.h"
#include "gui/tree/Control.h"
#include "gui/tree/EventSink.h"
#include "gui/widget/LayoutAttributeIds.h"
#include "tests/support/WidgetHarness.h"
#include "widgets/ElementEvent.h"
#include "widgets/PageContainer.h"
#include "widgets/SettingRowWidget.h"
#include "widgets/TarqSetupPageContainer.h"
#include "widgets/TimedPageContainer.h"

namespace {

using widgettest::Attr;

// An enclosing container: records the messages and keys that reach it.
class Outer : public CEventSink {
 public:
  void OnMessage(UINTN message) override { seen.push_back(message); }
  BOOLEAN OnKeyAction(UINT32 action) override {
    keys.push_back(action);
    return handles;
  }
  std::vector<UINTN> seen;
  std::vector<UINT32> keys;
  BOOLEAN handles = 0;
};

class PageContainer : public widgettest::WidgetFixture {
 protected:
  // A page at (0, 0) 600 x 400 with three rows A, B, C in it; nested in a recording container
  // (or directly on the desktop's page layer when top-level).
  template <typename Page = CPageContainer>
  Page* MakePage(bool topLevel, INT32 mode = kPageNavigationDefault) {
    CControl* parent = layer;
    if (!topLevel) {
      outerControl = new CControl(layer);
      outerControl->SetWidth(1024), outerControl->SetHeight(768);
      outer = new Outer();
      outerControl->SetSink(outer);
      parent = outerControl;
    }
    auto* page = Make<Page>(parent, 0, 0, 600, 400);
    Bind(page, 9);
    page->NavigationMode = mode;
    for (int i = 0; i < 3; ++i) {
      rows[i] = Make<CSettingRowWidget>(page->GetChildParentView(), 20, 20 + 50 * i, 300, 40);
      Bind(rows[i], uintptr_t(i + 1));
    }
    return page;
  }
  void Focus(int i) {
    SetKeyFocus(manager, rows[i]->GetControl());
    if (outer) outer->seen.clear();
  }
  int FocusedRow() const {
    for (int i = 0; i < 3; ++i)
      if (Focused() == rows[i]->GetControl()) return i;
    return -1;
  }
  CControl* outerControl = nullptr;
  Outer* outer = nullptr;
  CSettingRowWidget* rows[3] = {};
};

TEST_F(PageContainer, TheNavigationModesMoveTheFocusOrPassTheMessageUp) {
  struct Case {
    const char* name;
    INT32 mode;
    bool topLevel;
    int from;
    UINT32 key;
    int to;         // the row focused afterwards
    bool passedUp;  // the enclosing container saw the message
  } cases[] = {
      {"1 top-level: Left on the first wraps to the last", 1, true, 0, KeyActionLeft, 2, false},
      {"1 top-level: Down on the last wraps to the first", 1, true, 2, KeyActionDown, 0, false},
      {"1: Down moves forward", 1, false, 0, KeyActionDown, 1, false},
      {"1: Up moves backward", 1, false, 2, KeyActionUp, 1, false},
      {"1 nested: Left on the first goes to the enclosing container", 1, false, 0, KeyActionLeft, 0, true},
      {"1: Tab passes up", 1, false, 1, KeyActionNext, 1, true},
      {"0 nested wraps", 0, false, 0, KeyActionUp, 2, false},
      {"0: Right moves forward", 0, false, 1, KeyActionRight, 2, false},
      {"2: Up does nothing", 2, false, 1, KeyActionUp, 1, false},
      {"2: Down does nothing", 2, false, 1, KeyActionDown, 1, false},
      {"2: Tab cycles inside", 2, false, 2, KeyActionNext, 0, false},
      {"2: Right at the end passes up", 2, false, 2, KeyActionRight, 2, true},
      {"2: Left moves backward", 2, false, 2, KeyActionLeft, 1, false},
      {"an unknown mode is mode 2", 9, false, 2, KeyActionNext, 0, false},
      {"3: Up is ignored", 3, false, 1, KeyActionUp, 1, false},
      {"3: Down passes up at once", 3, false, 0, KeyActionDown, 0, true},
      {"3: Left wraps", 3, false, 0, KeyActionLeft, 2, false},
      {"4: Up passes up at once", 4, false, 2, KeyActionUp, 2, true},
      {"4: Down is ignored", 4, false, 0, KeyActionDown, 0, false},
      {"5: Up and Down pass up", 5, false, 1, KeyActionDown, 1, true},
      {"5: Right wraps", 5, false, 2, KeyActionRight, 0, false},
      {"6 nested: Right on the last stops", 6, false, 2, KeyActionRight, 2, false},
      {"6 top-level: Right on the last wraps", 6, true, 2, KeyActionRight, 0, false},
      {"6: Down is ignored", 6, false, 0, KeyActionDown, 0, false},
      {"7: everything passes up", 7, false, 0, KeyActionDown, 0, true},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    outer = nullptr;
    auto* page = MakePage(k.topLevel, k.mode);
    Focus(k.from);
    EXPECT_TRUE(rows[k.from]->OnKeyAction(k.key));
    FlushDeferredCalls(GetDeferredCallList());
    EXPECT_EQ(FocusedRow(), k.to);
    if (outer) {
      // The focus messages of a move go up too; the navigation message only when passed.
      std::vector<UINTN> navigation;
      for (UINTN m : outer->seen)
        if (m != kMessageFocusIn && m != kMessageFocusOut) navigation.push_back(m);
      EXPECT_EQ(!navigation.empty(), k.passedUp);
      EXPECT_LE(navigation.size(), 1u);
    }
    layer->RemoveChild(k.topLevel ? page->GetControl() : outerControl);
  }
}

TEST_F(PageContainer, TheFocusEnteringIsRememberedAndTheCurrentItemMarked) {
  auto* page = MakePage(false, 1);
  page->GetControl()->TracksActiveItem = 1;
  Focus(1);
  EXPECT_EQ(page->GetControl()->GetLinkedChild(), rows[1]->GetControl()) << "the remembered child";
  EXPECT_EQ(gLastFocusedControl, page->GetControl()) << "the trail is the page's";
  EXPECT_TRUE(rows[1]->ActiveMark) << "the current item";
  SetKeyFocus(manager, rows[2]->GetControl());
  EXPECT_EQ(outer->seen, std::vector<UINTN>{kMessageFocusIn}) << "the entering goes up, the leaving stops here";
  EXPECT_FALSE(rows[1]->ActiveMark);
  EXPECT_TRUE(rows[2]->ActiveMark);
  // Mode 7 remembers nothing and passes the message on as it came.
  page->NavigationMode = kPageNavigationPassAll;
  outer->seen.clear();
  SetKeyFocus(manager, rows[0]->GetControl());
  EXPECT_EQ(page->GetControl()->GetLinkedChild(), rows[2]->GetControl());
  EXPECT_EQ(outer->seen, (std::vector<UINTN>{kMessageFocusOut, kMessageFocusIn}));
  // A drop-down's closing goes up in every mode.
  page->NavigationMode = 1;
  outer->seen.clear();
  page->OnMessage(kMessageDropDownClosed);
  EXPECT_EQ(outer->seen, std::vector<UINTN>{kMessageDropDownClosed});
  outer->seen.clear();
  page->OnMessage(kMessageShowFocused);
  EXPECT_TRUE(outer->seen.empty()) << "other messages are ignored";
}

TEST_F(PageContainer, TheFocusListKeysWrapAndWhatFindsNothingGoesToTheOwner) {
  auto* page = MakePage(true);
  Focus(0);
  struct Case {
    UINT32 key;
    int to;
  } cases[] = {{KeyActionUp, 2},   {KeyActionLeft, 1}, {KeyActionDown, 2}, {KeyActionRight, 0},
               {KeyActionNext, 1}, {KeyActionEnd, 2},  {KeyActionHome, 0}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.key);
    EXPECT_TRUE(page->OnKeyAction(k.key));
    EXPECT_EQ(FocusedRow(), k.to);
  }
  for (const auto& e : owner.events) EXPECT_TRUE(e.kind == kEventFocusIn || e.kind == kEventFocusOut) << e.kind;
  owner.Clear();
  // Other keys go to the owner with their own code; it may consume them.
  EXPECT_FALSE(page->OnKeyAction(KeyActionAbort));
  owner.consumeKeys = true;
  EXPECT_TRUE(page->OnKeyAction(KeyActionPlus));
  ASSERT_EQ(owner.Kinds(), (std::vector<UINT32>{KeyActionAbort, KeyActionPlus}));
  EXPECT_EQ(owner.events[0].record, widgettest::Record(9));
  EXPECT_TRUE(owner.events[0].hasData) << "the byte the owner sets";
}

TEST_F(PageContainer, EndOffersItselfToTheAncestorsBelowThePageAndWithoutAnEnabledControlReachesTheOwner) {
  // The last row inside a container of its own (a list would scroll to its end there).
  auto* page = MakePage(true);
  CControl* list = new CControl(page->GetChildParentView());
  list->SetWidth(600), list->SetHeight(400);
  auto* listSink = new Outer();
  listSink->handles = 1;
  list->SetSink(listSink);
  auto* last = Make<CSettingRowWidget>(list, 0, 300, 300, 40);
  Bind(last, 4);
  Focus(0);
  EXPECT_TRUE(page->OnKeyAction(KeyActionEnd));
  EXPECT_EQ(Focused(), last->GetControl());
  EXPECT_EQ(listSink->keys, std::vector<UINT32>{KeyActionEnd}) << "the list around it has it";
  // Nobody below the page takes it: the walk ends at the page, which does not take it again.
  listSink->handles = 0;
  listSink->keys.clear();
  Focus(0);
  EXPECT_TRUE(page->OnKeyAction(KeyActionEnd));
  EXPECT_EQ(listSink->keys, std::vector<UINT32>{KeyActionEnd});
  layer->RemoveChild(page->GetControl());
  layer->RemoveChild(outerControl);
  ClearFocusLists(manager);
  // A page whose controls are all disabled.
  outer = nullptr;
  auto* empty = MakePage(true);
  for (auto* row : rows) row->SetState(kWidgetDisabled), row->RegisterFocusable();
  owner.Clear();
  EXPECT_FALSE(empty->OnKeyAction(KeyActionEnd));
  EXPECT_EQ(owner.Kinds(), std::vector<UINT32>{KeyActionEnd});
}

TEST_F(PageContainer, ATickPeriodOf10TellsTheOwnerOncePerSecond) {
  auto* page = MakePage(true);
  page->ApplyAttributes(Attributes({Attr::Num(kAttrPageTickPeriod, 10)}));
  ASSERT_NE(page->TimerRegistration, 0u);
  const UINT32 entry = page->TimerRegistration & ~kTimerCallbackIdBit;
  owner.Clear();
  RunFor(3050, 50);
  EXPECT_EQ(owner.Kinds(), (std::vector<UINT32>{kEventEditorState, kEventEditorState, kEventEditorState}));
  for (const auto& e : owner.events) EXPECT_FALSE(e.hasData);
  // Applied again: one registration, not two.
  page->ApplyAttributes(Attributes({Attr::Num(kAttrPageTickPeriod, 10)}));
  UINT32 active = 0;
  for (const auto& c : GetTimerScheduler()->Callbacks) active += c.Active && c.Object == &page->Tick;
  EXPECT_EQ(active, 1u);
  // The control's own scheduled tick reaches the owner the same way.
  owner.Clear();
  page->GetControl()->OnTimerTick(0);
  EXPECT_EQ(owner.Kinds(), std::vector<UINT32>{kEventEditorState});
  // The page's end ends its registration.
  const UINT32 now = page->TimerRegistration & ~kTimerCallbackIdBit;
  layer->RemoveChild(page->GetControl());
  EXPECT_FALSE(GetTimerScheduler()->Callbacks[now].Active);
  (void)entry;
}

TEST_F(PageContainer, TheSlideInRunsFromTheRightToTheHomeTheFirstCallRecorded) {
  auto* page = MakePage(true);
  page->GetControl()->SetX(100);
  page->RestartPageSlideIn();
  EXPECT_EQ(PageAnimationIdle, 0);
  EXPECT_EQ(page->SlideStartX, 700);
  EXPECT_EQ(page->SlideEndX, 100);
  PassAfter(200);
  const double p = page->SlideAnimation->Timer.Progress;
  ASSERT_GT(p, 0.3);
  ASSERT_LT(p, 0.7);
  EXPECT_EQ(page->GetControl()->GetX(), INT32(700.0 - 600.0 * p * p * p)) << "eased by the progress cubed";
  RunFor(300, 50);
  EXPECT_EQ(page->GetControl()->GetX(), 100);
  EXPECT_EQ(PageAnimationIdle, 1);
  EXPECT_FALSE(page->Animating);
  // Moved, then slid in again: back to the home of the first call.
  page->GetControl()->SetX(300);
  page->RestartPageSlideIn();
  EXPECT_EQ(page->SlideStartX, 700);
  RunFor(450, 50);
  EXPECT_EQ(page->GetControl()->GetX(), 100);
}

TEST_F(PageContainer, AFadeDimsThePageOnTheScreenThenHidesIt) {
  auto* page = MakePage(true);
  page->GetControl()->SetBackgroundColour(0xFFFFFFFF);
  Pass();
  EXPECT_EQ(Screen(500, 300), 0xFFFFFFFFu);
  page->SetFadeMode(1);
  page->RestartPageSlideIn();
  PassAfter(200);
  const double p = page->SlideAnimation->Timer.Progress;
  const UINT8 alpha = UINT8(INT32((1.0 - p * p * p) * 255.0));
  EXPECT_EQ(page->GetControl()->GetAlpha(), alpha);
  Pass();
  // White at that alpha over the grey root.
  const uint32_t expect = uint32_t(255.0 * alpha / 255.0 + 128.0 * (255 - alpha) / 255.0 + 0.5);
  EXPECT_NEAR(double(Screen(500, 300) & 0xFF), double(expect), 2.0);
  RunFor(300, 50);
  EXPECT_FALSE(page->GetControl()->IsVisible());
  EXPECT_EQ(page->GetControl()->GetAlpha(), 255);
  EXPECT_FALSE(page->FadeMode) << "fade mode lasts one animation";
  EXPECT_EQ(PageAnimationIdle, 1);
  Pass();
  EXPECT_EQ(Screen(500, 300), 0xFF808080u);
}

TEST_F(PageContainer, APageThatDiesWhileItSlidesLeavesTheOthersIdle) {
  auto* page = MakePage(true);
  page->RestartPageSlideIn();
  PassAfter(100);
  ASSERT_EQ(PageAnimationIdle, 0);
  layer->RemoveChild(page->GetControl());
  EXPECT_EQ(PageAnimationIdle, 1);
  RunFor(500, 50);  // nothing steps a freed page
}

TEST_F(PageContainer, TheTimedPageKeepsItsNavigationAndSlidesLikeAPage) {
  auto* page = MakePage<CTimedPageContainer>(false);
  Focus(2);
  EXPECT_TRUE(rows[2]->OnKeyAction(KeyActionDown));
  EXPECT_EQ(FocusedRow(), 0) << "always round";
  EXPECT_TRUE(rows[0]->OnKeyAction(KeyActionLeft));
  EXPECT_EQ(FocusedRow(), 2);
  EXPECT_TRUE(rows[2]->OnKeyAction(KeyActionNext));
  EXPECT_EQ(FocusedRow(), 0);
  for (UINTN m : outer->seen) EXPECT_EQ(m == kMessageFocusIn || m == kMessageFocusOut, true) << m;
  page->RestartPageSlideIn();
  EXPECT_EQ(PageAnimationIdle, 0);
  RunFor(450, 50);
  EXPECT_EQ(PageAnimationIdle, 1) << "idle again at the end";
  EXPECT_EQ(page->GetControl()->GetX(), 0);
}

// A sink tagged as a horizontal list.
class Tabs : public CEventSink {
 public:
  Tabs() { SetUserData(const_cast<CHAR8*>(kTagHorizontalListContainer)); }
  BOOLEAN OnKeyAction(UINT32 action) override {
    keys.push_back(action);
    return 1;
  }
  std::vector<UINT32> keys;
};

TEST_F(PageContainer, TheSetupPageHandsLeftAndRightToItsTabsAndTellsTheCurrentRecord) {
  outerControl = new CControl(layer);
  outer = new Outer();
  outerControl->SetSink(outer);
  auto* setup = Make<CTarqSetupPageContainer>(outerControl, 0, 0, 1024, 768);
  Bind(setup, 7);
  CControl* tabs = new CControl(setup->GetChildParentView());
  auto* tabSink = new Tabs();
  tabs->SetSink(tabSink);
  // A form page inside it with a row.
  auto* form = Make<CPageContainer>(setup->GetChildParentView(), 0, 100, 800, 600);
  Bind(form, 8);
  auto* row = Make<CSettingRowWidget>(form->GetChildParentView(), 10, 10, 300, 40);
  Bind(row, 5);
  owner.Clear();
  SetKeyFocus(manager, row->GetControl());
  // The record of the widget at the end of the remembered chain.
  bool current = false;
  for (const auto& e : owner.events)
    if (e.kind == kEventCurrentRecord && e.record == widgettest::Record(7))
      current = e.data == uint32_t(reinterpret_cast<uintptr_t>(widgettest::Record(5)));
  EXPECT_TRUE(current);
  outer->seen.clear();
  setup->OnMessage(kMessageLeft);
  setup->OnMessage(kMessageRight);
  setup->OnMessage(kMessageUp);
  setup->OnMessage(kMessageDown);
  EXPECT_EQ(tabSink->keys, (std::vector<UINT32>{KeyActionLeft, KeyActionRight}));
  EXPECT_TRUE(outer->seen.empty());
  setup->OnMessage(kMessageTab);
  EXPECT_EQ(outer->seen, std::vector<UINTN>{kMessageTab});
  EXPECT_FALSE(setup->OnKeyAction(KeyActionDown)) << "it handles no key itself";
}

}  // namespace
