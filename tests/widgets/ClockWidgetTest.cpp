// The clock: the layout of its three lines, the placeholder date until the first tick and the
// firmware's date, time and weekday after it, the minutes following the virtual clock on the
// screen, a clock that cannot be read, the look of its states, and what activates it (Enter, a
// click, its button) and what does not (the pointer over the button, a disabled clock).
#include <gtest/gtest.h>

#include <cstdint>

#include "EngineServices.h"
#include "gui/runtime/Clock.h"
#include "gui/tree/Control.h"
#include "gui/widget/LayoutAttributeIds.h"
#include "platform/core/Services.h"
#include "tests/support/WidgetHarness.h"
#include "uefi/UefiSpec.h"
#include "widgets/ClockWidget.h"
#include "widgets/ElementEvent.h"
#include "widgets/SettingRowWidget.h"

namespace {

using widgettest::Attr;

// Three distinct colours, so that the colour of a label tells which state set it.
constexpr uint32_t kNormal = 0xFFE0E0E0, kFocusedColour = 0xFFFFD020, kHoverColour = 0xFF80FF80;

// Has the signature of the GetTime service so that it can stand in its table entry. It fails
// without writing to the time buffer.
EFI_STATUS EFIAPI FailingGetTime(EFI_TIME*, EFI_TIME_CAPABILITIES*) { return EFI_DEVICE_ERROR; }

class Clock : public widgettest::WidgetFixture {
 protected:
  // Fields not named here, such as nanoseconds and time zone, stay zero through the initialiser.
  // The assertion sits in a lambda, so a failure leaves the lambda and not the test.
  void SetTime(uint16_t year, uint8_t month, uint8_t day, uint8_t hour, uint8_t minute, uint8_t second) {
    EFI_TIME t{};
    t.Year = year, t.Month = month, t.Day = day, t.Hour = hour, t.Minute = minute, t.Second = second;
    hosted::RunBoot([&] { ASSERT_FALSE(EFI_ERROR(PlatformServices.RuntimeServices->SetTime(&t))); });
  }
  // The origin (100, 100) and the size 180 by 60 are repeated as plain numbers in the tests'
  // pointer positions and pixel ranges. Changing them here means changing those too.
  CClockWidget* Make60() {
    auto* clock = Make<CClockWidget>(layer, 100, 100, 180, 60);
    clock->ApplyAttributes(
        Attributes({Attr::Num(kAttrTextColour, kNormal), Attr::Num(kAttrTextColourFocused, kFocusedColour),
                    Attr::Num(kAttrTextColourHover, kHoverColour)}));
    Bind(clock);
    return clock;
  }
  static std::string Shown(CTextLabel* label) { return widgettest::Utf8(label->Text); }
};

TEST_F(Clock, TheLinesSitOnTheFirstAndThirdQuarterBesideTheTime) {
  SetTime(2021, 7, 5, 9, 5, 30);
  auto* clock = Make60();
  // The height of 60 puts the quarters at 15, 30 and 45. Each line is centred by taking off half
  // its height, rounded down, and then shifted: the date is at 15 - 7 + 4 = 12, the time at 30 -
  // 18 - 2 = 10 and the weekday at 45 - 7 = 38.
  struct Case {
    CTextLabel* label;
    INT32 x, y, w, h;
  } cases[] = {
      {clock->DateLabel, 0, 15 - 7 + 4, 70, 15},
      {clock->TimeLabel, 70, 30 - 18 - 2, 82, 36},
      {clock->WeekdayLabel, 0, 15 + 30 - 7, 70, 15},
  };
  for (const Case& k : cases) {
    CControl* c = k.label->GetControl();
    EXPECT_EQ(c->GetX(), k.x);
    EXPECT_EQ(c->GetY(), k.y);
    EXPECT_EQ(c->GetWidth(), k.w);
    EXPECT_EQ(c->GetHeight(), k.h);
  }
  CControl* button = clock->Button->GetControl();
  // The button follows directly after the time: 70 for the date column plus 82 for the time gives
  // 152. With its width of 18 it ends at 170, ten short of the clock's right edge.
  EXPECT_EQ(button->GetX(), 152);
  EXPECT_EQ(button->GetY(), 0);
  EXPECT_EQ(button->GetWidth(), 18);
  EXPECT_EQ(button->GetHeight(), 18);
  EXPECT_EQ(clock->GetChildParentView(), clock->DateLabel->GetControl());
}

TEST_F(Clock, ThePlaceholderDateGivesWayToTheFirmwaresDateAtTheFirstTick) {
  SetTime(2021, 7, 5, 9, 5, 30);
  auto* clock = Make60();
  // Only the date is a placeholder before the first tick; the time and the weekday already come
  // from the firmware.
  EXPECT_EQ(Shown(clock->DateLabel), "20130101");
  EXPECT_EQ(Shown(clock->TimeLabel), "09:05") << "no seconds";
  EXPECT_EQ(Shown(clock->WeekdayLabel), "Monday");
  PassAfter(100);
  EXPECT_EQ(Shown(clock->DateLabel), "07/05/2021") << "month/day/year";
  EXPECT_EQ(Shown(clock->TimeLabel), "09:05");
  EXPECT_EQ(clock->Weekday, 1u);
}

TEST_F(Clock, TheMinutesOnTheScreenFollowTheClock) {
  // Fifty seconds before midnight on a leap day, so one step has to change the minute, the hour,
  // the day, the month and the weekday together.
  SetTime(2024, 2, 29, 23, 59, 10);
  auto* clock = Make60();
  PassAfter(100);
  EXPECT_EQ(Shown(clock->TimeLabel), "23:59");
  EXPECT_EQ(Shown(clock->WeekdayLabel), "Thursday");
  // The time's pixels as they are now.
  auto timePixels = [&] {
    std::vector<uint32_t> pixels;
    // The rectangle is the time label's own: x from 70 to 152 and y from 10 to 46 inside the
    // clock, moved by its origin at 100.
    for (INT32 y = 100 + 10; y < 100 + 46; ++y)
      for (INT32 x = 100 + 70; x < 100 + 152; ++x) pixels.push_back(Screen(x, y));
    return pixels;
  };
  const std::vector<uint32_t> before = timePixels();
  // The steps are in milliseconds. 23:59:10 plus 0.1 and 30 seconds is 23:59:40, still the same
  // minute; another 31 seconds lead to 00:00:11 on 1 March.
  PassAfter(30'000);
  EXPECT_EQ(timePixels(), before) << "the same minute";
  PassAfter(31'000);
  EXPECT_EQ(Shown(clock->TimeLabel), "00:00");
  EXPECT_EQ(Shown(clock->DateLabel), "03/01/2024");
  EXPECT_EQ(Shown(clock->WeekdayLabel), "Friday");
  // The label's text has already changed in the pass before. The pixels are compared after one
  // more pass, by which time the new text has been drawn.
  PassAfter(100);
  EXPECT_NE(timePixels(), before);
}

TEST_F(Clock, AClockThatCannotBeReadKeepsItsLines) {
  SetTime(2021, 7, 5, 9, 5, 30);
  auto* clock = Make60();
  PassAfter(100);
  EFI_RUNTIME_SERVICES* rt = PlatformServices.RuntimeServices;
  const auto saved = rt->GetTime;
  rt->GetTime = FailingGetTime;
  // Two minutes would move the display to 09:07 if the clock could be read, so the unchanged 09:05
  // shows that a failed read leaves the labels alone.
  PassAfter(120'000);
  // The services table is shared, so the real function goes back before the checks and before any
  // later test needs the time.
  rt->GetTime = saved;
  EXPECT_EQ(Shown(clock->DateLabel), "07/05/2021");
  EXPECT_EQ(Shown(clock->TimeLabel), "09:05");
}

TEST_F(Clock, TheLookFollowsHoverBeforeFocus) {
  auto* clock = Make60();
  struct Case {
    INT32 hover;
    BOOLEAN focused;
    uint32_t colour;
  } cases[] = {{0, 0, kNormal}, {0, 1, kFocusedColour}, {1, 0, kHoverColour}, {1, 1, kHoverColour}, {0, 0, kNormal}};
  for (const Case& k : cases) {
    // The fields are set directly and not through pointer or focus events, so the look has to be
    // refreshed by hand. Row four shows hover winning over focus, and the last row shows that the
    // normal colour returns.
    clock->Hover = k.hover;
    clock->Focused = k.focused;
    clock->UpdateStateLook();
    for (CTextLabel* label : {clock->DateLabel, clock->TimeLabel, clock->WeekdayLabel})
      EXPECT_EQ(label->GetControl()->GetTextColour(), k.colour) << k.hover << " " << int(k.focused);
  }
}

TEST_F(Clock, EnterAClickAndTheButtonActivateButThePointerOverTheButtonDoesNot) {
  auto* clock = Make60();
  Pass();
  clock->OnKeyAction(9);
  EXPECT_EQ(owner.Kinds(), std::vector<UINT32>({kEventActivate}));
  owner.Clear();
  // Forty in from the clock's corner is clear of the button, which begins at 152.
  Click(100 + 40, 100 + 40);
  EXPECT_EQ(owner.Kinds(), std::vector<UINT32>({kEventActivate}));
  owner.Clear();
  // Over the button and away: its pointer events reach the clock's handler and activate nothing.
  MoveTo(100 + 152 + 9, 100 + 9);
  MoveTo(600, 600);
  EXPECT_TRUE(owner.events.empty());
  // The point is the middle of the 18 by 18 button. One click must give exactly one activation,
  // raised for the clock and not for the button inside it.
  Click(100 + 152 + 9, 100 + 9);
  EXPECT_EQ(owner.Kinds(), std::vector<UINT32>({kEventActivate}));
  EXPECT_EQ(owner.events[0].record, widgettest::Record(1)) << "the clock's own record";
  owner.Clear();
  // Other keys are navigation.
  EXPECT_TRUE(clock->OnKeyAction(3));
  EXPECT_FALSE(clock->OnKeyAction(13));
  EXPECT_TRUE(owner.events.empty());
}

TEST_F(Clock, ADisabledClockIgnoresThePointerAndClicks) {
  auto* clock = Make60();
  clock->SetState(kWidgetDisabled);
  // The clock hands its state on to the button, so a disabled clock cannot be activated through
  // its child.
  EXPECT_EQ(clock->Button->GetState(), kWidgetDisabled);
  Pass();
  MoveTo(100 + 40, 100 + 40);
  EXPECT_EQ(clock->Hover, 0);
  Click(100 + 40, 100 + 40);
  EXPECT_TRUE(owner.events.empty());
  clock->SetState(kWidgetHidden);
  EXPECT_FALSE(clock->GetControl()->IsVisible());
}

TEST_F(Clock, ItsTimerEntryGoesWithIt) {
  CTimerScheduler* scheduler = GetTimerScheduler();
  auto* clock = Make60();
  // The entry is copied out first because the clock must not be touched once its control has been
  // removed from the layer.
  const UINT32 entry = clock->TimerEntry;
  ASSERT_NE(entry, kNoTimerCallback);
  // The id carries a marker bit on top of the index, so the bit is masked off before the id is
  // used as a position in Callbacks.
  EXPECT_TRUE(scheduler->Callbacks[entry & ~kTimerCallbackIdBit].Active);
  layer->RemoveChild(clock->GetControl());
  EXPECT_FALSE(scheduler->Callbacks[entry & ~kTimerCallbackIdBit].Active);
  // With every entry taken the clock never refreshes and leaves the scheduler alone when it goes.
  CTimerCallback filler;
  std::vector<UINT32> taken;
  // Adds entries until the scheduler refuses one, which leaves the table full and collects the ids
  // for the clean-up.
  for (UINT32 id; (id = AddTimerCallback(scheduler, &filler, 1)) != kNoTimerCallback;) taken.push_back(id);
  auto* starved = Make60();
  EXPECT_EQ(starved->TimerEntry, kNoTimerCallback);
  EXPECT_EQ(Shown(starved->DateLabel), "20130101");
  layer->RemoveChild(starved->GetControl());
  // The starved clock held no entry, so its removal must not release one that belongs to another.
  for (UINT32 id : taken) EXPECT_TRUE(scheduler->Callbacks[id & ~kTimerCallbackIdBit].Active);
  // The filler lives on this test's stack while the scheduler outlives it, so its entries have to
  // be taken out before the test returns.
  for (UINT32 id : taken) RemoveTimerCallback(scheduler, id);
}

}  // namespace
