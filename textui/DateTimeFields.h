// The arithmetic of the text-mode date and time controls: the day of the week, stepping one field
// of a date or a time with wrap-around, and the digit buffer that typed digits shift through.
#pragma once

#include "uefi/UefiBase.h"

// Fields of the two controls, in the order Tab walks them.
enum TimeField : UINT8 { TimeFieldHour = 0, TimeFieldMinute = 1, TimeFieldSecond = 2 };
enum DateField : UINT8 { DateFieldMonth = 0, DateFieldDay = 1, DateFieldYear = 2 };

// Characters of the digit buffer with its NUL: a four-digit year.
constexpr UINTN kDateTimeEditBufferSize = 5;

// 0 = Sunday to 6 = Saturday for the Gregorian date (year 0 to 9999). Always 0..6, whatever the
// fields hold: a corrupt clock may report year 0 or month 0, and the result indexes a table.
UINT8 ComputeWeekday(const EFI_TIME* Date);

// One step of the field: hour 0..23, minute and second 0..59, each wrapping at both ends.
VOID StepTimeField(EFI_TIME* Time, UINT8 Field, BOOLEAN Up);
// One step of the field: month 1..12, day 1..31 (0 counts as 1 downwards), year 0..9999, each
// wrapping at both ends. Whether the day exists in the month is the storage's to judge.
VOID StepDateField(EFI_TIME* Date, UINT8 Field, BOOLEAN Up);
// The days of the month in the Gregorian calendar, 29 for a leap February (year 0 is a leap
// year); 31 for a month outside 1..12.
UINT8 DaysInMonth(UINT16 Year, UINT8 Month);
// The same step for a storage that takes any bytes: it keeps a day of the calendar. The day
// wraps within its month (0 counts as 1; a day past the month's end goes up to 1 and down to the
// last day); a month or year step brings the day down to the new month's last day.
VOID StepCalendarDateField(EFI_TIME* Date, UINT8 Field, BOOLEAN Up);

// The field's value as the edit buffer shows it: two digits, or four for the year.
VOID FormatDateTimeField(UINT16 Value, BOOLEAN Year, CHAR16* Buffer);
// The field as the control draws it: as FormatDateTimeField, but a value above the field's range
// (hour 23, minute and second 59, month 12, day 31, year 9999) as "??" ("????" for the year),
// since its last digits would pass for a real value.
VOID FormatShownDateTimeField(BOOLEAN Date, UINT8 Field, UINT16 Value, CHAR16* Buffer);
// The field's value as typing starts from it: plain decimal ("%d"), the year as four digits.
VOID StartDigitBuffer(UINT16 Value, BOOLEAN Year, CHAR16* Buffer);
// Adds a typed digit: one digit gets the new one after it, two drop the first, the year's four
// shift left by one.
VOID AppendDigit(CHAR16* Buffer, CHAR16 Digit, BOOLEAN Year);
// The buffer's decimal value (0 when it holds no digit).
UINT16 DigitBufferValue(const CHAR16* Buffer);
