// Date and time field arithmetic of the text-mode controls.
#include "textui/DateTimeFields.h"

namespace {

// Division and remainder rounding towards minus infinity, so that the year before 0 (a January
// or February of year 0) stays inside the week.
INT32 FloorDiv(INT32 Value, INT32 Divisor) {
  // C++ division truncates towards zero, so an inexact quotient with operands of unlike sign is
  // one too high: -1 / 100 gives 0 and is corrected to -1.
  INT32 quotient = Value / Divisor;
  if ((Value % Divisor != 0) && ((Value < 0) != (Divisor < 0))) quotient--;
  return quotient;
}

// With a positive divisor the result lies in 0 to Divisor - 1: FloorMod(-1, 100) is -1 + 100 = 99.
INT32 FloorMod(INT32 Value, INT32 Divisor) { return Value - FloorDiv(Value, Divisor) * Divisor; }

// Expects a value already within the limits, which the callers ensure by clamping; stepping down
// from far above Highest would otherwise stay out of range.
UINT8 StepWrapped(UINT8 Value, UINT8 Lowest, UINT8 Highest, BOOLEAN Up) {
  if (Up) return Value < Highest ? static_cast<UINT8>(Value + 1) : Lowest;
  return Value > Lowest ? static_cast<UINT8>(Value - 1) : Highest;
}

}  // namespace

// Returns 0 for Sunday to 6 for Saturday; null also gives 0. For 1 January 2024 the shifted month
// is 11 of year 2023, the sum is 1 + 28 + 23 + 5 + 5 + 100 = 162, and 162 mod 7 is 1, a Monday.
UINT8 ComputeWeekday(const EFI_TIME* Date) {
  if (Date == nullptr) return 0;
  const INT32 month = Date->Month;
  const BOOLEAN early = month <= 2;
  // Counts March as 1 and February as 12 of the year before, so that a leap day falls at the end
  // of the counted year and shifts no later month.
  const INT32 shifted = early ? month + 10 : month - 2;
  const INT32 year = static_cast<INT32>(Date->Year) - (early ? 1 : 0);
  const INT32 century = FloorDiv(year, 100);
  const INT32 inCentury = FloorMod(year, 100);
  const INT32 sum =
      Date->Day + FloorDiv(13 * shifted - 1, 5) + inCentury + inCentury / 4 + FloorDiv(century, 4) + 5 * century;
  return static_cast<UINT8>(FloorMod(sum, 7));
}

// An out-of-range value is clamped before the step: hour 30 goes up to 0 and down to 22. Nothing
// carries over, so second 59 wraps to 0 and leaves the minute alone.
VOID StepTimeField(EFI_TIME* Time, UINT8 Field, BOOLEAN Up) {
  if (Time == nullptr) return;
  if (Field == TimeFieldHour) Time->Hour = StepWrapped(Time->Hour > 23 ? 23 : Time->Hour, 0, 23, Up);
  if (Field == TimeFieldMinute) Time->Minute = StepWrapped(Time->Minute > 59 ? 59 : Time->Minute, 0, 59, Up);
  if (Field == TimeFieldSecond) Time->Second = StepWrapped(Time->Second > 59 ? 59 : Time->Second, 0, 59, Up);
}

// Each field moves by itself and the day wraps at 31 whatever the month, so the result may be a
// date such as 31 February; StepCalendarDateField keeps to the month's length.
VOID StepDateField(EFI_TIME* Date, UINT8 Field, BOOLEAN Up) {
  if (Date == nullptr) return;
  if (Field == DateFieldMonth) {
    const UINT8 month = Date->Month == 0 ? 1 : (Date->Month > 12 ? 12 : Date->Month);
    Date->Month = StepWrapped(month, 1, 12, Up);
  } else if (Field == DateFieldDay) {
    const UINT8 day = Date->Day == 0 ? 1 : (Date->Day > 31 ? 31 : Date->Day);
    Date->Day = StepWrapped(day, 1, 31, Up);
  } else if (Field == DateFieldYear) {
    const UINT16 year = Date->Year > 9999 ? 9999 : Date->Year;
    if (Up)
      Date->Year = year < 9999 ? static_cast<UINT16>(year + 1) : 0;
    else
      Date->Year = year > 0 ? static_cast<UINT16>(year - 1) : 9999;
  }
}

UINT8 DaysInMonth(UINT16 Year, UINT8 Month) {
  static constexpr UINT8 kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // A month outside 1 to 12 gets the widest limit, which also keeps the table index in bounds.
  if (Month < 1 || Month > 12) return 31;
  const BOOLEAN leap = Year % 4 == 0 && (Year % 100 != 0 || Year % 400 == 0);
  return Month == 2 && leap ? 29 : kDays[Month - 1];
}

VOID StepCalendarDateField(EFI_TIME* Date, UINT8 Field, BOOLEAN Up) {
  if (Date == nullptr) return;
  if (Field != DateFieldDay) {
    StepDateField(Date, Field, Up);
    // The length is taken after the step, as a new month or year can shorten it: 31 January 2023
    // goes up to 28 February, and 29 February 2024 to 28 February 2025. Stepping back does not
    // restore the old day.
    const UINT8 last = DaysInMonth(Date->Year, Date->Month);
    if (Date->Day > last) Date->Day = last;
    return;
  }
  const UINT8 last = DaysInMonth(Date->Year, Date->Month);
  // Day 0 counts as 1, so it steps down to the month's last day. A day beyond the end goes up to 1
  // and down to the last day: 45 in April becomes 30.
  const UINT8 day = Date->Day == 0 ? 1 : Date->Day;
  if (Up)
    Date->Day = day >= last ? 1 : static_cast<UINT8>(day + 1);
  else
    Date->Day = day <= 1 ? last : (day - 1 < last ? static_cast<UINT8>(day - 1) : last);
}

// Fills from the right with leading zeros and drops digits that do not fit: 7 gives "07", 123
// gives "23". The buffer needs room for five characters for a year, three otherwise.
VOID FormatDateTimeField(UINT16 Value, BOOLEAN Year, CHAR16* Buffer) {
  if (Buffer == nullptr) return;
  const UINTN digits = Year ? 4 : 2;
  UINT16 rest = Value;
  for (UINTN i = digits; i > 0; i--) {
    Buffer[i - 1] = static_cast<CHAR16>(u'0' + rest % 10);
    rest = static_cast<UINT16>(rest / 10);
  }
  Buffer[digits] = 0;
}

VOID FormatShownDateTimeField(BOOLEAN Date, UINT8 Field, UINT16 Value, CHAR16* Buffer) {
  if (Buffer == nullptr) return;
  const BOOLEAN year = Date && Field == DateFieldYear;
  UINT16 highest = 59;
  if (Date) highest = Field == DateFieldMonth ? 12 : (Field == DateFieldDay ? 31 : 9999);
  if (!Date && Field == TimeFieldHour) highest = 23;
  if (Value <= highest) {
    FormatDateTimeField(Value, year, Buffer);
    return;
  }
  const UINTN digits = year ? 4 : 2;
  for (UINTN i = 0; i < digits; i++) Buffer[i] = u'?';
  Buffer[digits] = 0;
}

VOID StartDigitBuffer(UINT16 Value, BOOLEAN Year, CHAR16* Buffer) {
  if (Buffer == nullptr) return;
  if (Year) {
    FormatDateTimeField(Value > 9999 ? 9999 : Value, TRUE, Buffer);
    return;
  }
  const UINT16 shown = Value > 99 ? 99 : Value;
  // A single digit is stored without a leading zero, so AppendDigit can add the next one without
  // shifting.
  if (shown < 10) {
    Buffer[0] = static_cast<CHAR16>(u'0' + shown);
    Buffer[1] = 0;
  } else {
    FormatDateTimeField(shown, FALSE, Buffer);
  }
}

VOID AppendDigit(CHAR16* Buffer, CHAR16 Digit, BOOLEAN Year) {
  if (Buffer == nullptr) return;
  const UINTN room = Year ? 4 : 2;
  UINTN length = 0;
  while (length < room && Buffer[length] != 0) length++;
  // A full buffer drops its oldest digit, so typing continues from the right: "2024" and then 5
  // gives "0245".
  if (length == room) {
    for (UINTN i = 1; i < room; i++) Buffer[i - 1] = Buffer[i];
    length--;
  }
  Buffer[length] = Digit;
  Buffer[length + 1] = 0;
}

UINT16 DigitBufferValue(const CHAR16* Buffer) {
  if (Buffer == nullptr) return 0;
  UINT32 value = 0;
  // Reading ends at the first character that is no digit, or at the size limit if no terminator
  // comes; an empty buffer gives 0.
  for (UINTN i = 0; i < kDateTimeEditBufferSize - 1 && Buffer[i] >= u'0' && Buffer[i] <= u'9'; i++) {
    value = value * 10 + (Buffer[i] - u'0');
  }
  return static_cast<UINT16>(value);
}
