// The option list and its items: the height of a long list and its paging, the marker entry that
// a three-entry list carries, the keys that step and activate with wrapping, Esc, the colour
// markup of other drivers' option texts (drawn in its colours), the popup dialog's answer, a
// rebuild with fewer options, and the stand-alone item of the factory.
#include <gtest/gtest.h>

#include "ValueDescriptor.h"
#include "gui/runtime/EventManager.h"
#include "gui/tree/Control.h"
#include "gui/widget/LayoutAttributeIds.h"
#include "tests/support/WidgetHarness.h"
#include "uefi/Protocol/SimpleTextIn.h"
#include "widgets/ElementEvent.h"
#include "widgets/KeyFocus.h"
#include "widgets/OptionListWidget.h"
#include "widgets/OptionMarkup.h"
#include "widgets/WidgetFactory.h"

namespace {

using widgettest::Attr;

// Exercises an option list by keys, clicks and popup state, and compares three things that can
// move apart: FocusIndex, the item that shows the focus look, and SelectedIndex. List builds a
// focused list with a chosen selection and an empty event log; the tests then send keys and read
// the owner's events. Arrow and page keys only move the focus, while Enter, plus, minus and a
// click also report an index. That report goes to the owner unless the global gPopupSelection says
// a dialog is open, so a test that sets this global has to reset it.
constexpr uint32_t kFocusText = 0xFFFFD020, kFocusBg = 0xFF3060C0, kNormalBg = 0xFF203040;

// The texts count from 1 and the list's indexes from 0, so index 19 shows "Option 20".
std::vector<std::u16string> Numbered(int count) {
  std::vector<std::u16string> texts;
  for (int i = 1; i <= count; ++i) texts.push_back(widgettest::Utf16("Option " + std::to_string(i)));
  return texts;
}

class OptionList : public widgettest::WidgetFixture {
 protected:
  // The list is created with height 0 and takes its height from its items. The options are bound
  // before the value, because the value is an index into them. Focus comes last and the log is
  // cleared after it, so a test starts without events from the set-up.
  COptionListWidget* List(const std::vector<std::u16string>& texts, uint16_t selected = 0, INT32 x = 100,
                          INT32 y = 100) {
    auto* list = Make<COptionListWidget>(layer, x, y, 300, 0);
    list->ApplyAttributes(Attributes({Attr::Num(1010, 0xFFE0E0E0), Attr::Num(1011, kNormalBg),
                                      Attr::Num(1012, kFocusText), Attr::Num(1013, kFocusBg)}));
    list->GetControl()->SetFocusable(1);
    Bind(list);
    list->SetAuxValue(kValueOneOf);
    list->SetKind(kDescOptionList);
    // These pointers borrow the characters of texts. When the caller passes a temporary, they are
    // valid only until the caller's statement ends.
    std::vector<const char16_t*> raw;
    for (const auto& t : texts) raw.push_back(t.c_str());
    list->BindOptionList(widgettest::OptionList(raw));
    list->BindEngineData(widgettest::U16(selected));
    GiveKeyFocus(list->GetControl());
    owner.Clear();
    return list;
  }
  // Measures the item's text control, which is the height the list's own height is checked
  // against.
  static INT32 ItemHeight(COptionListWidget* list, INT32 i) {
    return list->GetItem(i)->GetTextObject()->GetControl()->GetHeight();
  }
  // The focus look's item: the ones that show it.
  static std::vector<INT32> Looked(COptionListWidget* list) {
    // Collects every item that has the look instead of the first, so a test fails both when no
    // item is marked and when an old mark was left behind.
    std::vector<INT32> shown;
    for (INT32 i = 0; i < list->ItemCount; ++i) {
      if (list->GetItem(i)->Focused) shown.push_back(i);
    }
    return shown;
  }
};

TEST_F(OptionList, ALongListShowsTenItemsAndPagesToTheLastOfTheNext) {
  auto* list = List(Numbered(25));
  ASSERT_EQ(list->ItemCount, 25);
  EXPECT_EQ(list->VisibleMax, 10);
  const INT32 h = ItemHeight(list, 0);
  ASSERT_GT(h, 0);
  // Ten items and 8 pixels more: with items 30 high the list would be 308, although it holds 25.
  EXPECT_EQ(list->GetControl()->GetHeight(), 10 * h + 8);
  EXPECT_EQ(Looked(list), std::vector<INT32>({0}));
  Key(SCAN_PAGE_DOWN);
  // The scroll takes time, so positions are read only after it has had time to finish.
  RunFor(300);
  // From index 0 the first page is 0 to 9 and the next is 10 to 19, so the focus lands on the last
  // item of that next page.
  EXPECT_EQ(list->FocusIndex, 19);
  EXPECT_EQ(Looked(list), std::vector<INT32>({19}));
  // Item 19 is in view at the bottom after the scroll, item 9 above the view.
  CControl* inner = list->InnerControl;
  CControl* last = list->GetItem(19)->GetTextObject()->GetControl();
  // Together with the next check this keeps the item inside the inner control: its bottom edge is
  // not below the view and its top edge not above it.
  EXPECT_LE(last->AbsoluteY + last->Height, inner->AbsoluteY + inner->Height);
  EXPECT_GE(last->AbsoluteY, inner->AbsoluteY);
  Key(SCAN_PAGE_UP);
  RunFor(300);
  EXPECT_LT(list->FocusIndex, 19);
  Key(SCAN_HOME);
  RunFor(300);
  EXPECT_EQ(list->FocusIndex, 0);
  EXPECT_EQ(list->Content->GetY(), 0);
  Key(SCAN_END);
  EXPECT_EQ(list->FocusIndex, 24);
  // Moving through the list, by page or to either end, must not activate anything.
  EXPECT_TRUE(owner.events.empty());
}

TEST_F(OptionList, AMarkerEntryIsNotShownAndStopsThePageKeys) {
  auto* list = List({u"Enabled", u"Disabled", u"[:R05R      ]Fixed by board"});
  // Three entries were bound but two items exist, so the marker entry takes no index and the last
  // reachable one is 1.
  EXPECT_EQ(list->ItemCount, 2);
  EXPECT_TRUE(list->HasMarkerEntry());
  Key(SCAN_DOWN);
  Key(SCAN_DOWN);
  Key(SCAN_DOWN);
  // Three steps down from 0 stop at 1: the arrow key halts at the end, where plus and minus wrap.
  EXPECT_EQ(list->FocusIndex, 1);
  Key(SCAN_HOME);
  Key(SCAN_END);
  EXPECT_EQ(list->FocusIndex, 1);
  Key(SCAN_PAGE_UP);
  // Each page key is tried from the end where it would have room to move, page up from 1 and page
  // down from 0, so an unchanged index shows that the key was ignored.
  EXPECT_EQ(list->FocusIndex, 1);
  Key(SCAN_HOME);
  Key(SCAN_PAGE_DOWN);
  EXPECT_EQ(list->FocusIndex, 0);
  // '-' from the first wraps to the last shown item, never to the marker.
  Key(0, u'-');
  // This also proves that the keys pressed before the minus reported nothing.
  ASSERT_EQ(owner.events.size(), 1u);
  EXPECT_EQ(owner.events[0].data, 1u);
}

TEST_F(OptionList, PlusAndMinusWrapAndActivate) {
  struct Case {
    const char* name;
    uint16_t selected;
    CHAR16 key;
    uint32_t chosen;
  } cases[] = {
      {"minus on the first wraps to the last", 0, u'-', 3},
      {"plus on the last wraps to the first", 3, u'+', 0},
      {"plus steps down", 1, u'+', 2},
      {"minus steps up", 2, u'-', 1},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    auto* list = List({u"A", u"B", u"C", u"D"}, k.selected);
    Key(0, k.key);
    ASSERT_EQ(owner.events.size(), 1u);
    EXPECT_EQ(owner.events[0].kind, kEventActivate);
    EXPECT_EQ(owner.events[0].data, k.chosen);
    // Selection and focus move together here, unlike with the arrow keys, which leave the
    // selection alone until an activation.
    EXPECT_EQ(list->SelectedIndex, INT16(k.chosen));
    EXPECT_EQ(list->FocusIndex, INT16(k.chosen));
    // A list that could not take the focus gets it back unchanged after the lent activation.
    EXPECT_TRUE(list->GetControl()->Focusable);
    // The next case builds its list at the same place, so this one is released first.
    list->GetControl()->Release();
  }
}

TEST_F(OptionList, EnterAndClickActivateTheItemWithItsIndex) {
  auto* list = List({u"A", u"B", u"C"});
  Key(SCAN_DOWN);
  Key(0, u'\r');
  ASSERT_EQ(owner.events.size(), 1u);
  EXPECT_EQ(owner.events[0].kind, kEventActivate);
  EXPECT_EQ(owner.events[0].data, 1u);
  owner.Clear();
  // The focus is on index 1 at this point, so a reported 2 can only come from the item under the
  // pointer.
  CControl* third = list->GetItem(2)->GetControl();
  Click(third->AbsoluteX + 20, third->AbsoluteY + third->Height / 2);
  ASSERT_EQ(owner.events.size(), 1u);
  EXPECT_EQ(owner.events[0].data, 2u);
  // Not focusable: nothing.
  owner.Clear();
  // The list had the key focus before this call, so the check covers a list that loses the right
  // to it while in use. Both ways of activating must go quiet.
  list->GetControl()->SetFocusable(0);
  Key(0, u'\r');
  Click(third->AbsoluteX + 20, third->AbsoluteY + third->Height / 2);
  EXPECT_TRUE(owner.events.empty());
}

TEST_F(OptionList, EscCancelsAndPutsTheFocusLookBackOnTheSelected) {
  auto* list = List({u"A", u"B", u"C", u"D"}, 1);
  EXPECT_EQ(Looked(list), std::vector<INT32>({1}));
  Key(SCAN_DOWN);
  Key(SCAN_DOWN);
  EXPECT_EQ(Looked(list), std::vector<INT32>({3}));
  Key(SCAN_ESC);
  ASSERT_EQ(owner.Kinds(), std::vector<UINT32>({kEventCancel}));
  EXPECT_FALSE(owner.events[0].hasData);
  // Looked reads the items' own Focused flags, not FocusIndex. After Esc the two differ: the look
  // is back on item 1 while the index remains 3.
  EXPECT_EQ(Looked(list), std::vector<INT32>({1}));
  EXPECT_EQ(list->FocusIndex, 3);  // the index stays
}

TEST_F(OptionList, ColourMarkupShowsItsCharactersInItsColours) {
  // The 05 is the number of characters to show, so "Hello world" is cut to "Hello". The selection
  // is on the other item, which keeps the focus colours away from the markup's.
  auto* list = List({u"[:C|05|FFFF0000|FF000000|Hello world", u"Plain"}, 1);
  COptionItemWidget* item = list->GetItem(0);
  EXPECT_EQ(widgettest::Utf8(item->GetValueText()), "Hello");
  Pass();
  // The item's background is the markup's black and its text red, on the screen.
  CControl* control = item->GetControl();
  CControl* text = item->GetTextObject()->GetControl();
  EXPECT_EQ(control->GetBackgroundColour(), 0xFF000000u);
  EXPECT_EQ(text->GetTextColour(), 0xFFFF0000u);
  EXPECT_EQ(Screen(control->AbsoluteX + 4, control->AbsoluteY + 2), 0xFF000000u);
  int red = 0;
  for (INT32 y = text->AbsoluteY; y < text->AbsoluteY + text->Height; ++y) {
    for (INT32 x = text->AbsoluteX; x < text->AbsoluteX + 80; ++x) {
      const uint32_t p = Screen(x, y);
      // Glyph edges can be blended with the black background, so only clearly red pixels count,
      // and the test asks for more than 20 of them instead of an exact number.
      if (((p >> 16) & 0xFF) > 0xC0 && ((p >> 8) & 0xFF) < 0x40 && (p & 0xFF) < 0x40) ++red;
    }
  }
  EXPECT_GT(red, 20);
  widgettest::RecordingCanvas canvas(item->GetTextObject());
  ASSERT_FALSE(canvas.texts.empty());
  std::u16string drawn;
  for (const auto& t : canvas.texts) drawn += t.text;
  EXPECT_EQ(drawn, u"Hello");
}

TEST_F(OptionList, MarkupAndMarkersAreReadOnlyWithinTheText) {
  // Other drivers' texts: short ones never read past their end, counts are clamped.
  struct Case {
    const char16_t* text;
    bool markup;
    size_t count;
  } cases[] = {
      {u"[:C", false, 0},
      {u"[:C|FF|FFFF0000|FF000000", false, 0},
      {u"[:C|FF|FFFF0000|FF000000|abc", true, 3},
      {u"[:C|00|FFFF0000|FF000000|abc", true, 0},
      {u"[:C|zz|FFFF0000|FF000000|abc", true, 0},
      {u"[:c|05|FFFF0000|FF000000|Hello", false, 0},
  };
  // The second text lacks the bar after the last colour and is refused. FF asks for 255 characters
  // but only 3 follow, so the count is 3. A count of 00 or the unreadable zz still makes a valid
  // markup with 0 characters, and a small c does not start one.
  for (const Case& k : cases) {
    SCOPED_TRACE(widgettest::Utf8(reinterpret_cast<const CHAR16*>(k.text)));
    OptionColourMarkup markup{};
    EXPECT_EQ(bool(ReadOptionColourMarkup(reinterpret_cast<const CHAR16*>(k.text), &markup)), k.markup);
    if (k.markup) { EXPECT_EQ(markup.Count, k.count); }
  }
  OptionMarker marker{};
  // Too short to be a marker: the call returns false and the zeroed result must not come out
  // read-only.
  EXPECT_FALSE(ReadOptionMarker(u"[:R", &marker));
  EXPECT_FALSE(marker.ReadOnly);
  ASSERT_TRUE(ReadOptionMarker(u"[:RFFR      ]abc", &marker));
  EXPECT_TRUE(marker.ReadOnly);
  // The length is clamped like the markup's count: FF is 255, but only "abc" follows the bracket.
  EXPECT_EQ(marker.Length, 3u);
  EXPECT_EQ(marker.Colour, kMarkerRedColour);
  ASSERT_TRUE(ReadOptionMarker(u"[:N08B      ]Whatever it is", &marker));
  EXPECT_FALSE(marker.ReadOnly);
  EXPECT_EQ(marker.Colour, kMarkerWhiteColour);
}

TEST_F(OptionList, AnOpenPopupDialogTakesTheChoiceInsteadOfTheOwner) {
  auto* list = List({u"A", u"B", u"C"});
  gPopupSelection.DialogOpen = 1;
  // Cleared first, so that the 1 found afterwards must have been set by the choice.
  manager->ModalStop = 0;
  Key(SCAN_DOWN);
  Key(SCAN_DOWN);
  Key(0, u'\r');
  EXPECT_TRUE(owner.events.empty());
  // Two steps down from index 0 choose 2. It is stored as the dialog's result, and the modal loop
  // is told to stop.
  EXPECT_EQ(gPopupSelection.Result, 2);
  EXPECT_EQ(gPopupSelection.Closed, 1);
  EXPECT_EQ(manager->ModalStop, 1);
  // Both values outlive this list. With DialogOpen still set, a later list would hand its choice
  // to the dialog and the owner would see no event.
  gPopupSelection = {};
  manager->ModalStop = 0;
  (void)list;
}

TEST_F(OptionList, ARebuildWithFewerOptionsLeavesNoStaleItem) {
  auto* list = List(Numbered(6), 5);
  CControl* sixth = list->GetItem(5)->GetControl();
  // The position is noted before the rebuild, while the sixth item is still shown. The control
  // itself is read again afterwards, so the test relies on a surplus item being hidden and not
  // freed.
  const INT32 x = sixth->AbsoluteX + 20, y = sixth->AbsoluteY + sixth->Height / 2;
  list->BindOptionList(widgettest::OptionList({u"One", u"Two"}));
  list->BindEngineData(widgettest::U16(1));
  Pass();
  EXPECT_EQ(list->ItemCount, 2);
  EXPECT_FALSE(sixth->IsVisible());
  EXPECT_EQ(widgettest::Utf8(list->GetItem(1)->GetValueText()), "Two");
  // Clicks where the sixth item used to be. With the single event expected below, this click must
  // report nothing, and End followed by Enter must reach index 1, the new last item.
  Click(x, y);
  Key(SCAN_END);
  Key(0, u'\r');
  ASSERT_EQ(owner.events.size(), 1u);
  EXPECT_EQ(owner.events[0].data, 1u);
}

TEST_F(OptionList, TheFactorysItemActivatesItself) {
  auto* item = static_cast<COptionItemWidget*>(CreateWidgetOfKind(kElementOptionItem, layer));
  ASSERT_NE(item, nullptr);
  Place(item, 100, 100, 200, 30);
  Bind(item);
  item->SetAuxValue(kValueString);
  item->BindEngineData(widgettest::Text(u"Load defaults"));
  GiveKeyFocus(item->GetControl());
  Key(0, u'\r');
  EXPECT_EQ(owner.Kinds(), std::vector<UINT32>({kEventActivate}));
  // Without a list around it the item has no index to report, so its activation carries no data,
  // unlike one that comes from a list.
  EXPECT_FALSE(owner.events[0].hasData);
  EXPECT_FALSE(item->OnKeyAction(7));
}

}  // namespace
