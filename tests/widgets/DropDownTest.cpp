// The drop-down: the pop-up opened by Enter, a click and the button row, choices by keys and by
// the pointer reaching the owner with the index, Esc, Left and Right, a click outside and the
// loss of the focus closing it, the read-only marker look, the title text, and the upward
// placement near the bottom of its page.
#include <gtest/gtest.h>

#include "ValueDescriptor.h"
#include "gui/tree/Control.h"
#include "gui/widget/LayoutAttributeIds.h"
#include "tests/support/WidgetHarness.h"
#include "uefi/Protocol/SimpleTextIn.h"
#include "widgets/DropDownWidget.h"
#include "widgets/ElementEvent.h"
#include "widgets/KeyFocus.h"
#include "widgets/OptionMarkup.h"
#include "widgets/PageContainer.h"
#include "widgets/WidgetAttributes.h"

namespace {

using widgettest::Attr;

constexpr uint32_t kText = 0xFF202020, kFocusText = 0xFF0050C0, kFocusBg = 0xFF3060C0;

// Texts "Choice 0", "Choice 1" and so on, numbered like the index the owner receives, so a shown
// text and an event's data can be compared directly.
std::vector<std::u16string> Numbered(int count) {
  std::vector<std::u16string> texts;
  for (int i = 0; i < count; ++i) texts.push_back(widgettest::Utf16("Choice " + std::to_string(i)));
  return texts;
}

class DropDown : public widgettest::WidgetFixture {
 protected:
  // A drop-down in a page widget (and that one in an outer one), focused, bound to Selected.
  CDropDownWidget* Make(const std::vector<std::u16string>& texts, uint16_t selected = 0, INT32 y = 100,
                        const char16_t* title = nullptr) {
    outer = WidgetFixture::Make<CWidgetBase>(layer, 0, 0, 1024, 768);
    page = WidgetFixture::Make<CWidgetBase>(outer->InnerControl, 0, 0, 1024, 768);
    auto* dd = WidgetFixture::Make<CDropDownWidget>(page->InnerControl, 200, y, 320, 36);
    dd->ApplyAttributes(
        Attributes({Attr::Num(kAttrWidth, 320), Attr::Num(kAttrHeight, 36), Attr::Num(kAttrTextColour, kText),
                    Attr::Num(kAttrTextColourFocused, kFocusText), Attr::Num(kAttrDropDownButtonWidth, 30),
                    Attr::Num(kAttrDropDownButtonHeight, 30), Attr::Num(1012, 0xFFFFFFFF), Attr::Num(1013, kFocusBg)}));
    dd->GetControl()->SetFocusable(1);
    Bind(dd);
    dd->SetAuxValue(kValueOneOf);
    dd->SetKind(kDescOptionList);
    // Borrowed pointers into texts. Callers pass a temporary that ends with the call, so nothing
    // may hold on to these after Make returns.
    std::vector<const char16_t*> raw;
    for (const auto& t : texts) raw.push_back(t.c_str());
    dd->BindOptionList(widgettest::OptionList(raw, title));
    dd->BindEngineData(widgettest::U16(selected));
    GiveKeyFocus(dd->GetControl());
    Pass();
    // Building and focusing may raise events too; clearing last lets a test count only what its
    // own keys and clicks cause.
    owner.Clear();
    return dd;
  }
  static CControl* Item(CDropDownWidget* dd, INT32 i) { return dd->PopupList->GetItem(i)->GetControl(); }
  CWidgetBase* outer = nullptr;
  CWidgetBase* page = nullptr;
};

TEST_F(DropDown, EnterOpensAndAChoiceByKeysReachesTheOwner) {
  auto* dd = Make(Numbered(5));
  EXPECT_EQ(widgettest::Utf8(dd->GetShownText()), "Choice 0");
  EXPECT_FALSE(dd->PopupList->GetControl()->IsVisible());
  Key(0, u'\r');
  ASSERT_TRUE(dd->IsOpen());
  CControl* list = dd->PopupList->GetControl();
  EXPECT_TRUE(list->IsVisible());
  // The list's position is relative to the box, so the box's height plus a small gap puts it just
  // below.
  EXPECT_EQ(list->GetY(), dd->GetControl()->GetHeight() + ScaleToScreenY(2));
  // Held at 0 while the pop-up is open and back at 1 once it has closed.
  EXPECT_EQ(PageAnimationIdle, 0);
  Key(SCAN_DOWN), Key(SCAN_DOWN), Key(SCAN_DOWN);
  Key(0, u'\r');
  EXPECT_FALSE(dd->IsOpen());
  EXPECT_FALSE(list->IsVisible());
  EXPECT_EQ(PageAnimationIdle, 1);
  // Opening the list and moving through it must not reach the owner: three steps down from choice
  // 0 and Enter give a single event, with index 3.
  ASSERT_EQ(owner.events.size(), 1u);
  EXPECT_EQ(owner.events[0].kind, kEventActivate);
  EXPECT_EQ(owner.events[0].record, widgettest::Record(1));
  EXPECT_EQ(owner.events[0].data, 3u);
  // The box shows the new choice once the owner binds it.
  dd->BindEngineData(widgettest::U16(3));
  EXPECT_EQ(widgettest::Utf8(dd->GetShownText()), "Choice 3");
}

TEST_F(DropDown, TwelveOptionsShowTenAndScroll) {
  auto* dd = Make(Numbered(12), 11);
  Key(0, u'\r');
  COptionListWidget* list = dd->PopupList;
  const INT32 h = list->GetItem(0)->GetTextObject()->GetControl()->GetHeight();
  // Ten rows and 8 pixels beside them, although there are twelve options; the other two are
  // reached by scrolling.
  EXPECT_EQ(list->GetControl()->GetHeight(), 10 * h + 8);
  // The selected one has the focus look when the pop-up opens.
  EXPECT_EQ(list->FocusIndex, 11);
  EXPECT_TRUE(list->GetItem(11)->Focused);
  Key(SCAN_HOME);
  // Lets the scrolling come to rest before the position is read.
  RunFor(300);
  EXPECT_EQ(list->Content->GetY(), 0);
  Key(SCAN_END);
  RunFor(300);
  // A negative y means that the content has moved up to bring the last rows into view.
  EXPECT_LT(list->Content->GetY(), 0);
}

TEST_F(DropDown, EscLeftRightAClickOutsideAndFocusLossCloseWithoutAChoice) {
  struct Case {
    const char* name;
    int how;
  } cases[] = {{"Esc", 0}, {"Left", 1}, {"Right", 2}, {"a click outside", 3}, {"focus loss", 4}, {"a second click", 5}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    auto* dd = Make(Numbered(4), 1);
    CControl* box = dd->GetControl();
    Click(box->AbsoluteX + 40, box->AbsoluteY + 10);
    ASSERT_TRUE(dd->IsOpen());
    // Moves the highlight from choice 1 to 2 first, so that closing really has a changed highlight
    // to throw away.
    Key(SCAN_DOWN);
    switch (k.how) {
      case 0: Key(SCAN_ESC); break;
      case 1: Key(SCAN_LEFT); break;
      case 2: Key(SCAN_RIGHT); break;
      case 3: Click(900, 700); break;
      case 4: dd->OnFocusOut(); break;
      case 5: Click(box->AbsoluteX + 40, box->AbsoluteY + 10); break;
    }
    EXPECT_FALSE(dd->IsOpen());
    // Other kinds of event are allowed here; only an activation would mean that a choice was made.
    for (const auto& e : owner.events) EXPECT_NE(e.kind, kEventActivate);
    owner.Clear();
    // Releasing the outermost widget takes the page and the drop-down with it, so the next case
    // builds its own at the same place.
    outer->GetControl()->Release();
  }
}

TEST_F(DropDown, LeftWhileClosedNavigates) {
  auto* dd = Make(Numbered(3));
  EXPECT_TRUE(dd->OnKeyAction(1));
  EXPECT_FALSE(dd->IsOpen());
  // FALSE says that the closed box has no use for this action, while the one above was taken
  // without opening the list.
  EXPECT_FALSE(dd->OnKeyAction(16));
}

TEST_F(DropDown, AClickOnAnItemChoosesIt) {
  auto* dd = Make(Numbered(4));
  CControl* box = dd->GetControl();
  Click(box->AbsoluteX + 40, box->AbsoluteY + 10);
  ASSERT_TRUE(dd->IsOpen());
  // A pass after opening, so that the items' absolute positions are up to date before the click is
  // aimed at one.
  Pass();
  CControl* third = Item(dd, 2);
  Click(third->AbsoluteX + 30, third->AbsoluteY + third->Height / 2);
  EXPECT_FALSE(dd->IsOpen());
  ASSERT_EQ(owner.Kinds(), std::vector<UINT32>({kEventActivate}));
  EXPECT_EQ(owner.events[0].data, 2u);
}

TEST_F(DropDown, TheButtonRowOpensAndCloses) {
  auto* dd = Make(Numbered(3));
  CControl* row = dd->ButtonRow->GetControl();
  // A row without width would let the clicks below miss it and hit the box instead.
  ASSERT_GT(row->Width, 0);
  Click(row->AbsoluteX + row->Width / 2, row->AbsoluteY + row->Height / 2);
  EXPECT_TRUE(dd->IsOpen());
  Click(row->AbsoluteX + row->Width / 2, row->AbsoluteY + row->Height / 2);
  EXPECT_FALSE(dd->IsOpen());
}

TEST_F(DropDown, PlusAndMinusWhileClosedChooseAtOnce) {
  // The last of three choices is selected, so one step forward wraps around to index 0, and the
  // owner hears of it without the list being opened.
  auto* dd = Make(Numbered(3), 2);
  Key(0, u'+');
  EXPECT_FALSE(dd->IsOpen());
  ASSERT_EQ(owner.events.size(), 1u);
  EXPECT_EQ(owner.events[0].data, 0u);
}

TEST_F(DropDown, AReadOnlyMarkerShowsItsTextWithoutButtonOrFrame) {
  auto* dd = Make({u"Enabled", u"Disabled", u"[:R08R      ]Fixed by the board"});
  // The marker entry wins over the bound choice 0, "Enabled", although it is last in the list, and
  // just the first 8 characters after the marker are shown.
  EXPECT_EQ(widgettest::Utf8(dd->GetShownText()), "Fixed by");
  EXPECT_TRUE(dd->ReadOnlyLook);
  EXPECT_EQ(dd->GetTextObject()->GetControl()->GetTextColour(), kMarkerRedColour);
  EXPECT_FALSE(dd->ButtonRow->GetControl()->IsVisible());
  EXPECT_FALSE(dd->GetControl()->DrawShadow);
  EXPECT_FALSE(dd->GetControl()->DrawBorder);
  // A normal marker brings the saved look back.
  dd->BindOptionList(widgettest::OptionList({u"Enabled", u"Disabled", u"[:N08R      ]Fixed by the board"}));
  // The value is bound again after the new list, and the text then follows the choice once more:
  // index 1 is "Disabled".
  dd->BindEngineData(widgettest::U16(1));
  EXPECT_FALSE(dd->ReadOnlyLook);
  EXPECT_EQ(widgettest::Utf8(dd->GetShownText()), "Disabled");
  EXPECT_TRUE(dd->ButtonRow->GetControl()->IsVisible());
  EXPECT_TRUE(dd->GetControl()->DrawShadow);
}

TEST_F(DropDown, ATitleTextIsShownWhateverTheChoice) {
  auto* dd = Make(Numbered(3), 2, 100, u"Pick one");
  EXPECT_EQ(widgettest::Utf8(dd->GetShownText()), "Pick one");
}

TEST_F(DropDown, NearThePageBottomThePopUpOpensAboveTheBox) {
  // The box ends at 700 + 36 = 736, which leaves 32 pixels of the 768 high page, too few for eight
  // rows.
  auto* dd = Make(Numbered(8), 0, 700);
  Key(0, u'\r');
  CControl* list = dd->PopupList->GetControl();
  // Relative to the box's top edge: the list's lower edge comes to lie the scaled 6 pixels above
  // it.
  EXPECT_EQ(list->GetY(), -list->GetHeight() - ScaleToScreenY(6));
  EXPECT_LT(list->AbsoluteY + list->Height, dd->GetControl()->AbsoluteY);
}

TEST_F(DropDown, ItsPopUpIsDrawnOverTheWidgetsBelow) {
  auto* dd = Make(Numbered(4), 0, 100);
  // A widget below the box, made after it (so drawn later unless the pop-up is raised).
  auto* below = WidgetFixture::Make<CWidgetBase>(page->InnerControl, 200, 150, 320, 200);
  // A full green, used to recognise this widget in the pixels read back.
  below->GetControl()->SetBackgroundColour(0xFF00FF00);
  Key(0, u'\r');
  Pass();
  CControl* first = Item(dd, 1);
  EXPECT_NE(Screen(first->AbsoluteX + 150, first->AbsoluteY + first->Height / 2), 0xFF00FF00u);
  Key(SCAN_ESC);
  Pass();
  // The same point is green once the list has closed. This proves that the lower widget does cover
  // it, so the check above could not pass by chance. The item's control can still be read, as
  // closing hides the list and keeps its items.
  EXPECT_EQ(Screen(first->AbsoluteX + 150, first->AbsoluteY + first->Height / 2), 0xFF00FF00u);
}

}  // namespace
