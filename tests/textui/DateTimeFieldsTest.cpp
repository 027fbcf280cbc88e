// The date and time field arithmetic: the weekday of every year the controls allow against the
// calendar of /usr/bin/python3 (and year 0, which the calendar does not know), field steps with
// their wrap at both ends, and typed digits shifting through the edit buffer.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "textui/DateTimeFields.h"

namespace {

// The fields not named stay 0, which the tests that compare whole structures with memcmp rely on.
EFI_TIME Date(UINT16 year, UINT8 month, UINT8 day) {
  EFI_TIME time{};
  time.Year = year;
  time.Month = month;
  time.Day = day;
  return time;
}

struct CalendarDay {
  int year, month, day, weekday;
};

// Days around every year's turn and leap day, weekday 0 = Sunday, from python's calendar.
std::vector<CalendarDay> PythonCalendar() {
  // Python counts Monday as 0, so adding 1 modulo 7 turns its Sunday, 6, into 0 and its Monday
  // into 1. The script holds no single quote, because the shell command below wraps it in them.
  const char* script =
      "import calendar\n"
      "for y in range(1, 10000):\n"
      "  days = [(1, 1), (2, 28), (3, 1), (12, 31)] + ([(2, 29)] if calendar.isleap(y) else [])\n"
      "  for m, d in days:\n"
      "    print(y, m, d, (calendar.weekday(y, m, d) + 1) % 7)\n";
  std::string command = "/usr/bin/python3 -c '" + std::string(script) + "'";
  std::vector<CalendarDay> days;
  // If the command cannot be started or prints nothing, the list stays empty and the caller's size
  // check fails the test.
  if (std::FILE* pipe = popen(command.c_str(), "r")) {
    CalendarDay day{};
    while (std::fscanf(pipe, "%d %d %d %d", &day.year, &day.month, &day.day, &day.weekday) == 4) days.push_back(day);
    pclose(pipe);
  }
  return days;
}

TEST(DateTimeFieldsTest, WeekdayMatchesTheCalendarForEveryYear) {
  const std::vector<CalendarDay> days = PythonCalendar();
  // Four days for each of 9999 years make 39,996, and the 2,424 leap days bring the full list to
  // 42,420. A missing interpreter therefore fails here instead of passing with nothing compared.
  ASSERT_GT(days.size(), 4u * 9999u);
  unsigned wrong = 0;
  for (const CalendarDay& day : days) {
    EFI_TIME date = Date(static_cast<UINT16>(day.year), static_cast<UINT8>(day.month), static_cast<UINT8>(day.day));
    // Each mismatch is counted, but only the first ten are printed in detail.
    if (ComputeWeekday(&date) != day.weekday && wrong++ < 10) {
      ADD_FAILURE() << day.year << "-" << day.month << "-" << day.day << ": " << int(ComputeWeekday(&date))
                    << " instead of " << day.weekday;
    }
  }
  EXPECT_EQ(wrong, 0u);
}

// The year 0 rows follow from each other: 1 January is a Saturday, 6, and 29 February lies 59 days
// later, which is 3 weekdays on, so (6 + 3) % 7 gives 2.
TEST(DateTimeFieldsTest, WeekdayStaysInTheWeekForYearZeroAndBrokenFields) {
  struct Case {
    EFI_TIME date;
    int weekday;  // -1: only inside 0..6
  } cases[] = {
      {Date(2024, 1, 1), 1},   // Monday
      {Date(2000, 2, 29), 2},  // Tuesday
      // Year 0 is a leap year of the same calendar: 31 December 0 is the Sunday before Monday
      // 1 January 1, and 1 January 0 lies 365 days before it.
      {Date(0, 12, 31), 0},
      {Date(0, 1, 1), 6},
      {Date(0, 2, 29), 2},
      {Date(0, 0, 0), -1},
      {Date(0, 1, 0), -1},
      {Date(9999, 12, 31), 5},
      {Date(65535, 255, 255), -1},
  };
  for (const Case& c : cases) {
    const UINT8 weekday = ComputeWeekday(&c.date);
    // The result is unsigned, so this one bound checks the whole range 0..6, also for rows whose
    // weekday is left open.
    EXPECT_LT(weekday, 7) << c.date.Year << "-" << int(c.date.Month) << "-" << int(c.date.Day);
    if (c.weekday >= 0) { EXPECT_EQ(weekday, c.weekday) << c.date.Year << "-" << int(c.date.Month); }
  }
}

// These steps treat a field alone and do not look at the others: the date is in June, yet day 31
// is accepted and stepping down from 1 gives 31. A month or day of 0 steps down to the top of its
// range as well.
TEST(DateTimeFieldsTest, FieldStepsWrapAtBothEnds) {
  struct Case {
    bool date;
    UINT8 field;
    bool up;
    UINT16 before, after;
  } cases[] = {
      {false, TimeFieldHour, true, 23, 0},    {false, TimeFieldHour, false, 0, 23},
      {false, TimeFieldHour, true, 7, 8},     {false, TimeFieldMinute, false, 0, 59},
      {false, TimeFieldMinute, true, 59, 0},  {false, TimeFieldSecond, true, 58, 59},
      {false, TimeFieldSecond, false, 0, 59}, {true, DateFieldMonth, false, 1, 12},
      {true, DateFieldMonth, true, 12, 1},    {true, DateFieldMonth, false, 0, 12},
      {true, DateFieldDay, true, 31, 1},      {true, DateFieldDay, false, 1, 31},
      {true, DateFieldDay, false, 0, 31},     {true, DateFieldYear, false, 0, 9999},
      {true, DateFieldYear, true, 9999, 0},   {true, DateFieldYear, true, 2026, 2027},
  };
  for (const Case& c : cases) {
    // The other fields start in the middle of their ranges, so a step that touched one of them by
    // mistake would show up in the comparison below.
    EFI_TIME time = Date(2026, 6, 15);
    time.Hour = 12;
    time.Minute = 30;
    time.Second = 30;
    // The year is 16 bits wide and the other fields are bytes, so exactly one of the two pointers
    // is set for each case.
    UINT16* wide = nullptr;
    UINT8* narrow = nullptr;
    if (c.date) {
      if (c.field == DateFieldYear)
        wide = &time.Year;
      else
        narrow = c.field == DateFieldMonth ? &time.Month : &time.Day;
    } else {
      narrow = c.field == TimeFieldHour ? &time.Hour : (c.field == TimeFieldMinute ? &time.Minute : &time.Second);
    }
    if (wide)
      *wide = c.before;
    else
      *narrow = static_cast<UINT8>(c.before);
    // Taken after the starting value is in place, so it differs from the stepped time in the
    // stepped field alone.
    const EFI_TIME untouched = time;
    if (c.date)
      StepDateField(&time, c.field, c.up);
    else
      StepTimeField(&time, c.field, c.up);
    EXPECT_EQ(wide ? *wide : *narrow, c.after)
        << (c.date ? "date" : "time") << " field " << int(c.field) << (c.up ? " +" : " -") << " from " << c.before;
    // Only the stepped field moves.
    if (wide)
      *wide = untouched.Year;
    else
      *narrow = *(reinterpret_cast<const UINT8*>(&untouched) + (narrow - reinterpret_cast<UINT8*>(&time)));
    // The stepped field has just been put back, for a byte field by reading the same offset in the
    // snapshot, so what still differs was changed by mistake.
    EXPECT_EQ(0, memcmp(&time, &untouched, sizeof time));
  }
}

// Unlike the plain field steps, these fit the day to the month and year reached: 31 May stepped to
// June becomes 30 June, and 29 February 0 stepped down to year 9999 becomes the 28th. The fit
// comes after the step, so 29 February 2023 stepped up to 2024 keeps its day.
TEST(DateTimeFieldsTest, CalendarStepsKeepTheDayInItsMonth) {
  struct Case {
    EFI_TIME before;
    UINT8 field;
    bool up;
    EFI_TIME after;
  } cases[] = {
      {Date(0, 2, 28), DateFieldDay, true, Date(0, 2, 29)},        // year 0 is a leap year
      {Date(1900, 2, 28), DateFieldDay, true, Date(1900, 2, 1)},   // 1900 is none
      {Date(2023, 2, 0), DateFieldDay, true, Date(2023, 2, 2)},    // day 0 counts as 1
      {Date(2023, 2, 0), DateFieldDay, false, Date(2023, 2, 28)},  //
      {Date(2023, 2, 255), DateFieldDay, false, Date(2023, 2, 28)},
      {Date(2023, 0, 31), DateFieldDay, true, Date(2023, 0, 1)},     // no month: 31 days
      {Date(2023, 13, 30), DateFieldDay, true, Date(2023, 13, 31)},  //
      {Date(2023, 5, 31), DateFieldMonth, true, Date(2023, 6, 30)},
      {Date(2023, 5, 31), DateFieldMonth, false, Date(2023, 4, 30)},
      {Date(2023, 3, 15), DateFieldMonth, false, Date(2023, 2, 15)},  // a day that fits stays
      {Date(0, 2, 29), DateFieldYear, false, Date(9999, 2, 28)},
      {Date(2023, 2, 29), DateFieldYear, true, Date(2024, 2, 29)},
  };
  for (const Case& c : cases) {
    EFI_TIME time = c.before;
    StepCalendarDateField(&time, c.field, c.up);
    EXPECT_EQ(0, memcmp(&time, &c.after, sizeof time))
        << c.before.Year << "-" << int(c.before.Month) << "-" << int(c.before.Day) << " field " << int(c.field)
        << (c.up ? " +" : " -") << " gave " << time.Year << "-" << int(time.Month) << "-" << int(time.Day);
  }
}

// A value above the range shows one question mark for each digit of the field, two or four. There
// is no such mark below the range: day 0 is shown as "00".
TEST(DateTimeFieldsTest, FieldsAboveTheirRangeAreShownAsQuestionMarks) {
  struct Case {
    bool date;
    UINT8 field;
    UINT16 value;
    std::u16string shown;
  } cases[] = {
      {false, TimeFieldHour, 23, u"23"},    {false, TimeFieldHour, 24, u"??"},     {false, TimeFieldMinute, 59, u"59"},
      {false, TimeFieldMinute, 60, u"??"},  {false, TimeFieldSecond, 255, u"??"},  {true, DateFieldMonth, 12, u"12"},
      {true, DateFieldMonth, 13, u"??"},    {true, DateFieldDay, 31, u"31"},       {true, DateFieldDay, 32, u"??"},
      {true, DateFieldYear, 9999, u"9999"}, {true, DateFieldYear, 10000, u"????"}, {true, DateFieldYear, 7, u"0007"},
      {true, DateFieldDay, 0, u"00"},
  };
  for (const Case& c : cases) {
    CHAR16 buffer[kDateTimeEditBufferSize] = {};
    FormatShownDateTimeField(c.date, c.field, c.value, buffer);
    EXPECT_EQ(std::u16string(buffer), c.shown)
        << (c.date ? "date" : "time") << " field " << int(c.field) << " " << c.value;
  }
}

// The buffer holds a fixed two digits, or four for a year, and a typed digit pushes the leftmost
// one out. From 7, shown as 07, typing 1 gives 71; from 2026, typing 1 and 9 gives 0261 and then
// 2619.
TEST(DateTimeFieldsTest, TypedDigitsShiftThroughTheBuffer) {
  struct Case {
    UINT16 start;
    bool year;
    std::u16string typed;
    std::vector<std::u16string> shown;
  } cases[] = {
      {7, false, u"123", {u"71", u"12", u"23"}}, {45, false, u"9", {u"59"}}, {0, false, u"05", {u"00", u"05"}},
      {2026, true, u"19", {u"0261", u"2619"}},   {5, true, u"2", {u"0052"}},
  };
  for (const Case& c : cases) {
    CHAR16 buffer[kDateTimeEditBufferSize] = {};
    StartDigitBuffer(c.start, c.year, buffer);
    for (size_t i = 0; i < c.typed.size(); i++) {
      AppendDigit(buffer, c.typed[i], c.year);
      EXPECT_EQ(std::u16string(buffer), c.shown[i]) << "from " << c.start << " after " << i + 1 << " digits";
    }
    // Leading zeros do not change the number: "0052" must read as 52.
    std::u16string last = c.shown.back();
    EXPECT_EQ(DigitBufferValue(buffer), std::stoi(std::string(last.begin(), last.end())));
  }
}

}  // namespace
