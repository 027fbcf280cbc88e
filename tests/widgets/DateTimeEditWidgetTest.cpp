// The date and time editors: the columns' texts when the editor opens, the steps of each column
// (the Gregorian month lengths, the days kept within their month, the wraps at the ends), what a
// commit writes and what Cancel, Esc and a release outside leave, the events the owner hears, the
// keys through the focus lists, and the summary and the columns on the screen.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "ValueDescriptor.h"
#include "engine/base/KeyMap.h"
#include "gui/tree/Control.h"
#include "gui/widget/LayoutAttributeIds.h"
#include "tests/support/WidgetHarness.h"
#include "uefi/Protocol/SimpleTextIn.h"
#include "widgets/DateEditWidget.h"
#include "widgets/ElementEvent.h"
#include "widgets/SettingRowWidget.h"
#include "widgets/TimeEditWidget.h"

namespace {

using widgettest::Attr;

// The two colours lie far apart in blue, 0xE0 against 0x20, which lets the pixel test at the end
// tell them apart despite blended edges.
constexpr uint32_t kNormalText = 0xFFE0E0E0, kFocusedText = 0xFFFFD020;

class DateTimeEdit : public widgettest::WidgetFixture {
 protected:
  // Builds either editor in one fixed order: attributes, focus, binding, the value type and last
  // the data. The type is set before the data, so the editor knows whether it is given a date or a
  // time when the value arrives. The value stays outside the editor, which keeps a pointer to it
  // in EngineData.
  template <typename W>
  W* Editor(VOID* value, UINT32 type) {
    auto* editor = Make<W>(layer, 100, 100, 300, 40);
    editor->ApplyAttributes(
        Attributes({Attr::Num(kAttrTextColour, kNormalText), Attr::Num(kAttrTextColourFocused, kFocusedText),
                    Attr::Num(kAttrAutoHeight, 1), Attr::Num(kAttrEditorColumnWidth, 100),
                    Attr::Num(kAttrEditorColumnHeight, 30)}));
    // Focusable, as the binding passes make a question's editor.
    editor->SetFocusable(1);
    Bind(editor);
    editor->SetAuxValue(INT32(type));
    editor->BindEngineData(value);
    return editor;
  }
  CDateEditWidget* DateEditor(uint16_t y, uint8_t m, uint8_t d) {
    return Editor<CDateEditWidget>(widgettest::Date(y, m, d), kValueDate);
  }
  CTimeEditWidget* TimeEditor(uint8_t h, uint8_t m, uint8_t s) {
    return Editor<CTimeEditWidget>(widgettest::Time(h, m, s), kValueTime);
  }
  static std::string Column(CDateTimeEditWidget* editor, UINT32 i) {
    return widgettest::Utf8(editor->GetColumnText(i));
  }
  static EFI_TIME Bound(CDateTimeEditWidget* editor) {
    EFI_TIME t{};
    // Takes a copy, so the result does not change with later edits. It reads a whole EFI_TIME, so
    // the bound storage has to be that large for both a date and a time.
    std::memcpy(&t, editor->EngineData, sizeof t);
    return t;
  }
  // Every editor event's kind, with the editor code for the state events.
  std::vector<std::string> Events() const {
    std::vector<std::string> out;
    // State events read as "state 3001" when the editor opens and "state 3002" when it folds;
    // other events show their bare kind. Keeping the order lets a test check that a commit is
    // heard before the fold.
    for (const widgettest::RaisedEvent& e : owner.events)
      out.push_back(e.kind == kEventEditorState ? "state " + std::to_string(e.data) : std::to_string(e.kind));
    return out;
  }
};

TEST_F(DateTimeEdit, OpeningShowsTheColumnsOfTheBoundDateOrTime) {
  auto* date = DateEditor(2021, 7, 5);
  EXPECT_EQ(widgettest::Utf8(date->SummaryText), "07/05/2021");
  EXPECT_TRUE(date->OnKeyAction(KeyActionSelect));
  ASSERT_TRUE(date->IsOpen());
  // The columns run day, month, year, while the summary above runs month, day, year. The first two
  // columns are padded with a space on both sides and the last one is not, in the time editor as
  // well.
  EXPECT_EQ(Column(date, 0), " 05 ");
  EXPECT_EQ(Column(date, 1), " 07 ");
  EXPECT_EQ(Column(date, 2), "2021");
  EXPECT_EQ(Events(), (std::vector<std::string>{"state 3001"}));
  EXPECT_EQ(Focused(), date->FocusGroup[0]) << "the day column takes the focus";
  EXPECT_EQ(widgettest::Utf8(date->SetButton->GetValueText()), "Set");
  EXPECT_EQ(widgettest::Utf8(date->CancelButton->GetValueText()), "Cancel");
  // The date editor is removed before the next one is made, so that it cannot hold on to the focus
  // or the keys.
  layer->RemoveChild(date->GetControl());
  auto* time = TimeEditor(7, 4, 9);
  time->OnKeyAction(KeyActionSelect);
  EXPECT_EQ(Column(time, 0), " 07 ");
  EXPECT_EQ(Column(time, 1), " 04 ");
  EXPECT_EQ(Column(time, 2), "09");
}

TEST_F(DateTimeEdit, DateStepsKeepTheCalendar) {
  // A day step wraps inside its month and leaves the month alone. A month or year step can shorten
  // the month, and the day is then cut to its last: 31 January goes to 28 or 29 February. Years
  // run from 1990 to 2100 and wrap at both ends. 2000 is a leap year because it divides by 400;
  // 2100 divides by 100 only and is not.
  struct Case {
    const char* name;
    uint16_t year;
    uint8_t month, day;
    UINT32 column;
    bool up;
    INT32 day2, month2, year2;
  } cases[] = {
      {"29 February 2024, day up: 1 February", 2024, 2, 29, 0, true, 1, 2, 2024},
      {"28 February 2023, day up: 1 February", 2023, 2, 28, 0, true, 1, 2, 2023},
      {"28 February 2000, day up: 29 February", 2000, 2, 28, 0, true, 29, 2, 2000},
      {"28 February 2100 (no leap year), day up: 1 February", 2100, 2, 28, 0, true, 1, 2, 2100},
      {"1 March 2023, day down: 31 March", 2023, 3, 1, 0, false, 31, 3, 2023},
      {"1 April, day down: 30 April", 2023, 4, 1, 0, false, 30, 4, 2023},
      {"31 January 2023, month up: 28 February", 2023, 1, 31, 1, true, 28, 2, 2023},
      {"31 January 2024, month up: 29 February", 2024, 1, 31, 1, true, 29, 2, 2024},
      {"31 March, month down: 28 February", 2023, 3, 31, 1, false, 28, 2, 2023},
      {"29 February 2024, year up: 28 February 2025", 2024, 2, 29, 2, true, 28, 2, 2025},
      {"December up: January", 2023, 12, 5, 1, true, 5, 1, 2023},
      {"January down: December", 2023, 1, 5, 1, false, 5, 12, 2023},
      {"2100 up: 1990", 2100, 6, 5, 2, true, 5, 6, 1990},
      {"1990 down: 2100", 1990, 6, 5, 2, false, 5, 6, 2100},
      {"a stored year past the range steps up into it", 2150, 6, 5, 2, true, 5, 6, 1990},
      {"a stored day past its month steps down to the month's last", 2023, 4, 31, 0, false, 30, 4, 2023},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    auto* date = DateEditor(k.year, k.month, k.day);
    date->OnKeyAction(KeyActionSelect);
    // Column and direction go in directly, without keys or focus, so this test covers the
    // arithmetic alone. All three columns are checked because one step may change a second column.
    date->StepColumn(k.column, k.up);
    EXPECT_EQ(date->GetColumn(0), k.day2);
    EXPECT_EQ(date->GetColumn(1), k.month2);
    EXPECT_EQ(date->GetColumn(2), k.year2);
    layer->RemoveChild(date->GetControl());
  }
}

TEST_F(DateTimeEdit, TimeStepsWrapAtTheEnds) {
  // Hours run from 0 to 23, minutes and seconds from 0 to 59. The last case starts from a stored
  // hour of 30, outside that range: a step down gives 23 and not 29.
  struct Case {
    uint8_t h, m, s;
    UINT32 column;
    bool up;
    INT32 value;
  } cases[] = {{23, 0, 0, 0, true, 0},  {0, 0, 0, 0, false, 23},  {12, 0, 0, 1, false, 59}, {12, 59, 0, 1, true, 0},
               {12, 0, 59, 2, true, 0}, {12, 0, 0, 2, false, 59}, {12, 30, 0, 1, true, 31}, {30, 0, 0, 0, false, 23}};
  for (const Case& k : cases) {
    SCOPED_TRACE(std::to_string(k.h) + ":" + std::to_string(k.m) + ":" + std::to_string(k.s));
    auto* time = TimeEditor(k.h, k.m, k.s);
    time->OnKeyAction(KeyActionSelect);
    time->StepColumn(k.column, k.up);
    EXPECT_EQ(time->GetColumn(k.column), k.value);
    layer->RemoveChild(time->GetControl());
  }
}

TEST_F(DateTimeEdit, CommitWritesTheColumnsAndNeverADayTheMonthLacks) {
  // 31 January 2024: Right to the month, Up to February (the day follows to 29), Enter.
  auto* date = DateEditor(2024, 1, 31);
  // The hour is put straight into the bound value, so that the check after the commit can prove
  // that a date editor leaves the time fields as they were.
  static_cast<EFI_TIME*>(date->EngineData)->Hour = 13;
  date->OnKeyAction(KeyActionSelect);
  // From here the input goes through the focused control as real keys, not through direct calls,
  // so the focus lists are tested along with the editor.
  Key(SCAN_RIGHT);
  EXPECT_EQ(date->GetSelectedColumn(), 1);
  EXPECT_EQ(Focused(), date->FocusGroup[1]);
  Key(SCAN_UP);
  EXPECT_EQ(Column(date, 0), " 29 ");
  Key(SCAN_UP);  // March: the day stays 29
  // Back from March to February. The day was cut to 29 on the first step and is not restored to 31
  // in March, so it still fits.
  Key(SCAN_DOWN);
  Key(0, u'\r');
  EXPECT_FALSE(date->IsOpen());
  const EFI_TIME t = Bound(date);
  EXPECT_EQ(t.Day, 29);
  EXPECT_EQ(t.Month, 2);
  EXPECT_EQ(t.Year, 2024);
  EXPECT_EQ(t.Hour, 13) << "the time's fields are not the date editor's";
  // The order is opening, the commit and then the fold.
  EXPECT_EQ(Events(), (std::vector<std::string>{"state 3001", "9", "state 3002"}));
  EXPECT_EQ(Focused(), date->GetControl()) << "the focus back on the editor";
  layer->RemoveChild(date->GetControl());
  // A stored 31 April is written back as 30 April.
  owner.Clear();
  auto* stored = DateEditor(2023, 4, 31);
  stored->OnKeyAction(KeyActionSelect);
  // The second select commits without any step in between, so the day must be corrected by the
  // commit itself and not by a step.
  stored->OnKeyAction(KeyActionSelect);
  EXPECT_EQ(Bound(stored).Day, 30);
  layer->RemoveChild(stored->GetControl());
  // A time: the three fields at 4, 5 and 6.
  auto* time = TimeEditor(23, 59, 0);
  time->OnKeyAction(KeyActionSelect);
  // From 23:59:00 the hour goes up to 0 and the second goes down to 59. The minute must stay at
  // 59, because a column that wraps carries nothing into its neighbour.
  time->StepColumn(0, TRUE);
  time->StepColumn(2, FALSE);
  time->OnKeyAction(KeyActionSelect);
  const EFI_TIME u = Bound(time);
  EXPECT_EQ(u.Hour, 0);
  EXPECT_EQ(u.Minute, 59);
  EXPECT_EQ(u.Second, 59);
}

TEST_F(DateTimeEdit, CancelEscAndAReleaseOutsideLeaveTheValue) {
  auto* date = DateEditor(2021, 7, 5);
  // Cancel: the owner hears of the end with the value unchanged.
  date->OnKeyAction(KeyActionSelect);
  // The day column now holds 6 while the bound value still holds 5. The steps work on the columns,
  // and the value is written at the commit.
  date->StepColumn(0, TRUE);
  date->CancelButton->Activate();
  EXPECT_FALSE(date->IsOpen());
  EXPECT_EQ(Bound(date).Day, 5);
  EXPECT_EQ(Events(), (std::vector<std::string>{"state 3001", "9", "state 3002"}));
  // Esc on the Set button: its row does not take it, the editor folds.
  owner.Clear();
  date->OnKeyAction(KeyActionSelect);
  date->StepColumn(0, TRUE);
  // Places the focus on the button row, away from the columns, so that Left is handled by that row
  // while Esc has to reach the editor.
  SetKeyFocus(manager, date->SetButton->GetControl());
  Key(SCAN_LEFT);
  EXPECT_EQ(Focused(), date->CancelButton->GetControl()) << "Left goes between Set and Cancel";
  Key(SCAN_ESC);
  EXPECT_FALSE(date->IsOpen());
  EXPECT_EQ(Bound(date).Day, 5);
  // Esc differs from Cancel in what the owner hears: event 9 is absent and the fold alone is
  // reported.
  EXPECT_EQ(Events(), (std::vector<std::string>{"state 3001", "state 3002"}));
  // A release over another control folds it; over one of its own it does not.
  auto* other = Make<CSettingRowWidget>(layer, 600, 600, 100, 30);
  date->OnKeyAction(KeyActionSelect);
  // The control under the release decides the outcome. One of the editor's own step buttons keeps
  // it open, while the unrelated row in the next call folds it.
  date->OnReleaseElsewhere(0, 0, 0, date->StepUp[1]->GetControl());
  EXPECT_TRUE(date->IsOpen());
  date->OnReleaseElsewhere(0, 0, 0, other->GetControl());
  EXPECT_FALSE(date->IsOpen());
  EXPECT_EQ(Bound(date).Day, 5);
}

TEST_F(DateTimeEdit, FoldedKeysAndDisabledEditors) {
  auto* date = DateEditor(2021, 7, 5);
  EXPECT_FALSE(date->OnKeyAction(KeyActionAbort)) << "Esc folded: not handled";
  EXPECT_TRUE(date->OnKeyAction(KeyActionLeft)) << "navigation";
  // The order matters for what follows: hidden comes last, so the control is invisible after the
  // loop and has to be set back to normal before it can open.
  for (INT32 state : {kWidgetDisabled, kWidgetHidden}) {
    date->SetState(state);
    EXPECT_FALSE(date->OnKeyAction(KeyActionSelect));
    EXPECT_FALSE(date->IsOpen());
  }
  EXPECT_TRUE(owner.events.empty());
  EXPECT_FALSE(date->GetControl()->IsVisible());
  // Open, Left on the day column wraps to the year.
  date->SetState(kWidgetNormal);
  date->OnKeyAction(KeyActionSelect);
  // The selection wraps at the left end, from column 0 to column 2, and the focus and the focused
  // colour move with it.
  Key(SCAN_LEFT);
  EXPECT_EQ(date->GetSelectedColumn(), 2);
  EXPECT_EQ(Focused(), date->FocusGroup[2]);
  EXPECT_EQ(date->FocusGroup[2]->GetTextColour(), kFocusedText);
  EXPECT_EQ(date->FocusGroup[0]->GetTextColour(), kNormalText);
}

TEST_F(DateTimeEdit, TheScreenShowsTheSummaryFoldedAndTheColumnsOpen) {
  auto* date = DateEditor(2021, 7, 5);
  CControl* summary = date->GetChildParentView();
  Pass();
  // Glyph pixels of the colour (within a little of it: the edges are blended) in the control.
  auto textIn = [&](CControl* c, uint32_t colour) {
    // Compares the three colour channels and ignores alpha, allowing a difference of 0x18, which
    // is 24, in each. Red differs by 31 and blue by 192 between the two colours, so no pixel can
    // count as both.
    auto near = [](uint32_t a, uint32_t b) {
      for (int shift = 0; shift < 24; shift += 8)
        if (std::abs(int((a >> shift) & 0xFF) - int((b >> shift) & 0xFF)) > 0x18) return false;
      return true;
    };
    int n = 0;
    // Absolute coordinates are needed because Screen reads the whole screen while the controls are
    // nested inside the editor.
    for (INT32 y = c->GetAbsoluteY(); y < c->GetAbsoluteY() + c->GetHeight(); ++y)
      for (INT32 x = c->GetAbsoluteX(); x < c->GetAbsoluteX() + c->GetWidth(); ++x) n += near(Screen(x, y), colour);
    return n;
  };
  EXPECT_GT(textIn(summary, kNormalText), 20) << "the summary's glyphs";
  date->OnKeyAction(KeyActionSelect);
  // The screen changes with the passes, not with the key itself, so the pixels are read after
  // passes have run.
  PassAfter(20);
  PassAfter(20);
  EXPECT_GT(textIn(date->FocusGroup[0], kFocusedText), 10) << "the selected day in the focused colour";
  EXPECT_GT(textIn(date->FocusGroup[2], kNormalText), 10) << "the year in the normal colour";
  Key(SCAN_RIGHT);
  PassAfter(20);
  PassAfter(20);
  // Zero is demanded here, not just a small number: the day column must have been fully redrawn in
  // the normal colour when the selection moved on.
  EXPECT_EQ(textIn(date->FocusGroup[0], kFocusedText), 0);
  EXPECT_GT(textIn(date->FocusGroup[1], kFocusedText), 10);
}

}  // namespace
