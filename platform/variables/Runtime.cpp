// The runtime services apart from the variables: the real-time clock and its wake-up alarm over
// the platform clock, the high monotonic count, reset, and the services a hosted boot lacks
// (virtual addressing, capsules).
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/Platform.h"
#include "platform/core/EventLog.h"
#include "platform/core/Services.h"
#include "platform/core/Text.h"
#include "platform/variables/VariableStore.h"

namespace hosted::runtime {
namespace {

// Provides the clock, alarm, monotonic count, reset and capsule entries of the runtime services
// table, with their state kept in a small JSON file between boots. The clock is held as a tick
// offset: CurrentTime adds it to the platform's wall time, and SetTime works it out anew. Install
// fills the table, then loads the saved state and moves the monotonic count on; the services that
// change the state write it back through SaveRtc. Reset returns the state in memory to its
// defaults, while ResetMachine logs the reset, saves the variables and ends the boot.
constexpr int64_t kTicksPerSecond = 10'000'000;  // the platform clock counts 100 ns
constexpr const char* kRtcFile = "rtc.json";

// What the battery keeps: the RTC's distance from the platform clock, its time zone and
// daylight setting, the wake-up alarm and the high half of the monotonic count.
struct RtcState {
  // In units of 100 ns, positive when the RTC is ahead of the platform's wall time.
  int64_t offsetTicks = 0;
  INT16 timeZone = EFI_UNSPECIFIED_TIMEZONE;
  UINT8 daylight = 0;
  bool wakeupEnabled = false;
  // Not written by SaveRtc: after a restart GetWakeupTime finds it again by comparing the alarm
  // with the clock.
  bool wakeupPending = false;
  EFI_TIME wakeup{2000, 1, 1, 0, 0, 0, 0, 0, EFI_UNSPECIFIED_TIMEZONE, 0, 0};
  uint32_t monotonicHigh = 0;
  std::string stateDir;  // empty: nothing kept
};

RtcState& State() {
  static RtcState state;
  return state;
}

// ---- calendar -----------------------------------------------------------------------------------

bool IsLeapYear(int64_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

unsigned DaysInMonth(int64_t year, unsigned month) {
  static const unsigned kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // month must be 1 to 12, as it indexes the table; IsValidTime checks the month before it calls
  // this.
  return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

// Days since 1970-01-01 of a proleptic Gregorian date.
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  // Years are counted from March here, so January and February belong to the year before and a
  // leap day falls at the year's end.
  y -= m <= 2;
  // Division truncates toward zero, so negative years are shifted first to round down to the start
  // of their 400-year era.
  int64_t era = (y >= 0 ? y : y - 399) / 400;
  int64_t yoe = y - era * 400;
  // Months run from March as 0, and (153 * month + 2) / 5 gives the days before each: April is
  // month 1, and 155 / 5 = 31. For months after February the -3 works through unsigned wraparound.
  int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // An era has 146097 days, and 719468 is the distance from 0000-03-01 to 1970-01-01. For
  // 1970-01-01 the era is 4 and doe is 135080, so the sum is 584388 + 135080 - 719468 = 0.
  return era * 146097 + doe - 719468;
}

// The inverse of DaysFromCivil, with the same March-based years and 400-year eras.
void CivilFromDays(int64_t z, int64_t* y, unsigned* m, unsigned* d) {
  z += 719468;
  int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  int64_t doe = z - era * 146097;
  // Taking out the leap days passed so far lets a plain division by 365 give the year of the era.
  // For 1970-01-01, doe is 135080 and (135080 - 92 + 3 - 0) / 365 = 369, which with era 4 is
  // March-based year 1969.
  int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  int64_t mp = (5 * doy + 2) / 153;
  *d = static_cast<unsigned>(doy - (153 * mp + 2) / 5 + 1);
  *m = static_cast<unsigned>(mp < 10 ? mp + 3 : mp - 9);
  *y = yoe + era * 400 + (*m <= 2);
}

bool IsValidTime(const EFI_TIME& t) {
  if (t.Year < 1900 || t.Year > 9999) return false;
  if (t.Month < 1 || t.Month > 12) return false;
  if (t.Day < 1 || t.Day > DaysInMonth(t.Year, t.Month)) return false;
  if (t.Hour > 23 || t.Minute > 59 || t.Second > 59) return false;
  if (t.Nanosecond > 999'999'999) return false;
  // The unspecified value lies outside the range of -1440 to 1440 minutes, so it needs its own
  // exception.
  if (t.TimeZone != EFI_UNSPECIFIED_TIMEZONE && (t.TimeZone < -1440 || t.TimeZone > 1440)) return false;
  if (t.Daylight & ~(EFI_TIME_ADJUST_DAYLIGHT | EFI_TIME_IN_DAYLIGHT)) return false;
  return true;
}

// The RTC holds local time as the fields say; the time zone is carried along, not applied.
int64_t TicksOf(const EFI_TIME& t) {
  int64_t seconds = DaysFromCivil(t.Year, t.Month, t.Day) * 86400 + t.Hour * 3600 + t.Minute * 60 + t.Second;
  // Anything finer than 100 ns is cut off. For the years IsValidTime accepts, the result stays
  // well within 64 bits.
  return seconds * kTicksPerSecond + t.Nanosecond / 100;
}

EFI_TIME TimeOf(int64_t ticks) {
  int64_t seconds = ticks / kTicksPerSecond, rest = ticks % kTicksPerSecond;
  // Division truncates toward zero, so a negative remainder borrows a second here and a day below.
  // Ticks of -1 become second -1 with 9,999,999 ticks left, then day -1 at second 86399: the last
  // 100 ns of 1969.
  if (rest < 0) rest += kTicksPerSecond, --seconds;
  int64_t days = seconds / 86400, secondOfDay = seconds % 86400;
  if (secondOfDay < 0) secondOfDay += 86400, --days;
  int64_t year;
  unsigned month, day;
  CivilFromDays(days, &year, &month, &day);
  EFI_TIME t{};
  t.Year = static_cast<UINT16>(year);
  t.Month = static_cast<UINT8>(month);
  t.Day = static_cast<UINT8>(day);
  t.Hour = static_cast<UINT8>(secondOfDay / 3600);
  t.Minute = static_cast<UINT8>(secondOfDay / 60 % 60);
  t.Second = static_cast<UINT8>(secondOfDay % 60);
  t.Nanosecond = static_cast<UINT32>(rest * 100);
  return t;
}

// The platform clock as wall time, before the RTC's own offset.
int64_t PlatformWallTicks() { return Options().wallClockStart * kTicksPerSecond + static_cast<int64_t>(clock::Now()); }

EFI_TIME CurrentTime() {
  RtcState& s = State();
  EFI_TIME t = TimeOf(PlatformWallTicks() + s.offsetTicks);
  // TimeOf leaves the zone at 0, which would read as GMT, so the zone and daylight setting last
  // stored are put back unapplied.
  t.TimeZone = s.timeZone;
  t.Daylight = s.daylight;
  return t;
}

// Whether ticks lie in the years SetTime takes, 1900 to 9999.
bool InSetTimeRange(int64_t ticks) {
  // The upper bound includes the last fraction of a second, so the whole of 9999-12-31 is in
  // range.
  return ticks >= TicksOf(EFI_TIME{1900, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0}) &&
         ticks <= TicksOf(EFI_TIME{9999, 12, 31, 23, 59, 59, 0, 999'999'999, 0, 0, 0});
}

std::string TimeText(const EFI_TIME& t) {
  char text[48];
  std::snprintf(text, sizeof text, "%04u-%02u-%02uT%02u:%02u:%02u.%09u", t.Year, t.Month, t.Day, t.Hour, t.Minute,
                t.Second, t.Nanosecond);
  return text;
}

// ---- rtc.json -----------------------------------------------------------------------------------

struct Field {
  const char* key;
  int64_t value;
};

void SaveRtc() {
  RtcState& s = State();
  if (s.stateDir.empty()) return;
  const EFI_TIME& w = s.wakeup;
  // LoadRtc refuses the file if a key it looks for is missing, so a key renamed here must be
  // renamed there too. The flag goes out as 1 or 0 because FindNumber reads only numbers.
  std::string text =
      "{\"offsetTicks\": " + std::to_string(s.offsetTicks) + ", \"timeZone\": " + std::to_string(s.timeZone) +
      ", \"daylight\": " + std::to_string(s.daylight) + ", \"monotonicHigh\": " + std::to_string(s.monotonicHigh) +
      ",\n \"wakeupEnabled\": " + std::to_string(s.wakeupEnabled ? 1 : 0) +
      ", \"wakeupYear\": " + std::to_string(w.Year) + ", \"wakeupMonth\": " + std::to_string(w.Month) +
      ", \"wakeupDay\": " + std::to_string(w.Day) + ", \"wakeupHour\": " + std::to_string(w.Hour) +
      ", \"wakeupMinute\": " + std::to_string(w.Minute) + ", \"wakeupSecond\": " + std::to_string(w.Second) +
      ", \"wakeupTimeZone\": " + std::to_string(w.TimeZone) + ", \"wakeupDaylight\": " + std::to_string(w.Daylight) +
      "}\n";
  // The text goes to a temporary file that is renamed into place, so a write that fails leaves the
  // previous rtc.json.
  variables::WriteFileAtomically(s.stateDir, kRtcFile, text);
}

// Finds the first occurrence of the quoted key and reads the integer after its colon, so keys may
// come in any order. This suits only a flat object with unique keys.
bool FindNumber(const std::string& text, const char* key, int64_t* out) {
  // The closing quote keeps "wakeupDay" from matching the start of "wakeupDaylight".
  std::string quoted = std::string("\"") + key + "\"";
  size_t at = text.find(quoted);
  if (at == std::string::npos) return false;
  at += quoted.size();
  while (at < text.size() && (text[at] == ' ' || text[at] == '\t')) ++at;
  if (at >= text.size() || text[at] != ':') return false;
  const char* start = text.c_str() + at + 1;
  char* end = nullptr;
  // strtoll reports overflow only through errno and does not clear it, so an old value would make
  // a good number look wrong.
  errno = 0;
  long long value = std::strtoll(start, &end, 10);
  if (end == start || errno != 0) return false;
  *out = value;
  return true;
}

void LoadRtc() {
  RtcState& s = State();
  std::string path = s.stateDir + "/" + kRtcFile;
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (!file) return;  // a new battery
  std::string text;
  char buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) text.append(buffer, n);
  std::fclose(file);

  // The code below picks values by position in this table: 0 to 3 are the clock and count, 4 the
  // alarm switch, 5 to 12 the alarm time. Inserting a row means renumbering those uses.
  Field fields[] = {{"offsetTicks", 0},   {"timeZone", 0},     {"daylight", 0},     {"monotonicHigh", 0},
                    {"wakeupEnabled", 0}, {"wakeupYear", 0},   {"wakeupMonth", 0},  {"wakeupDay", 0},
                    {"wakeupHour", 0},    {"wakeupMinute", 0}, {"wakeupSecond", 0}, {"wakeupTimeZone", 0},
                    {"wakeupDaylight", 0}};
  bool ok = !text.empty() && text[0] == '{';
  for (Field& f : fields) ok = ok && FindNumber(text, f.key, &f.value);
  EFI_TIME wakeup{};
  if (ok) {
    wakeup.Year = static_cast<UINT16>(fields[5].value);
    wakeup.Month = static_cast<UINT8>(fields[6].value);
    wakeup.Day = static_cast<UINT8>(fields[7].value);
    wakeup.Hour = static_cast<UINT8>(fields[8].value);
    wakeup.Minute = static_cast<UINT8>(fields[9].value);
    wakeup.Second = static_cast<UINT8>(fields[10].value);
    wakeup.TimeZone = static_cast<INT16>(fields[11].value);
    wakeup.Daylight = static_cast<UINT8>(fields[12].value);
    // The clock's own zone and daylight setting have no date beside them, so they borrow the
    // alarm's date to pass through IsValidTime.
    EFI_TIME probe = wakeup;
    probe.TimeZone = static_cast<INT16>(fields[1].value);
    probe.Daylight = static_cast<UINT8>(fields[2].value);
    ok = IsValidTime(wakeup) && IsValidTime(probe) && fields[3].value >= 0 && fields[3].value <= UINT32_MAX;
  }
  // Nothing has been stored in the state yet, so a refused file leaves all the defaults. Install
  // then saves those over it.
  if (!ok) {
    std::fprintf(stderr, "platform: %s is damaged; the clock starts from the platform's wall time\n", path.c_str());
    return;
  }
  // An offset no SetTime could have made (the clock outside SetTime's years at this boot's start,
  // or a sum past 64 bits) is no RTC's: the clock starts from the platform's wall time; the rest
  // of the battery's state stays.
  int64_t at = 0;
  if (!__builtin_add_overflow(PlatformWallTicks(), fields[0].value, &at) && InSetTimeRange(at)) {
    s.offsetTicks = fields[0].value;
  } else {
    std::fprintf(stderr,
                 "platform: %s: offsetTicks %lld puts the clock outside the years 1900 to 9999; the clock "
                 "starts from the platform's wall time\n",
                 path.c_str(), static_cast<long long>(fields[0].value));
    LogEvent("rtc.refused").Num("offsetTicks", fields[0].value).Str("reason", "outside the years 1900 to 9999");
  }
  s.timeZone = static_cast<INT16>(fields[1].value);
  s.daylight = static_cast<UINT8>(fields[2].value);
  s.monotonicHigh = static_cast<uint32_t>(fields[3].value);
  s.wakeupEnabled = fields[4].value != 0;
  s.wakeup = wakeup;
}

// ---- the runtime services -----------------------------------------------------------------------

EFI_STATUS EFIAPI GetTime(OUT EFI_TIME* Time, OUT EFI_TIME_CAPABILITIES* Capabilities) {
  ServiceEntry entry("GetTime", Poll());
  if (!Time) return EFI_INVALID_PARAMETER;
  *Time = CurrentTime();
  if (Capabilities) {
    Capabilities->Resolution = 1;         // the fields count whole seconds
    Capabilities->Accuracy = 50'000'000;  // 50 ppm, in units of 1e-6 ppm
    // SetTime keeps the part below a second, down to 100 ns, and does not clear it.
    Capabilities->SetsToZero = FALSE;
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI SetTime(IN EFI_TIME* Time) {
  ServiceEntry entry("SetTime", kActs);
  if (!Time || !IsValidTime(*Time)) return EFI_INVALID_PARAMETER;
  RtcState& s = State();
  // The difference makes CurrentTime give the requested time now and lets it run on with the
  // platform clock. If wall time stands at 1000 s and the caller sets 1060 s, the offset is
  // 600,000,000 ticks.
  s.offsetTicks = TicksOf(*Time) - PlatformWallTicks();
  s.timeZone = Time->TimeZone;
  s.daylight = Time->Daylight;
  SaveRtc();
  LogEvent("time.set").Str("time", TimeText(*Time)).Num("timeZone", Time->TimeZone).Num("daylight", Time->Daylight);
  return EFI_SUCCESS;
}

// The alarm is compared with the clock only when this is called, so a read may change
// wakeupPending. Because the flag latches, setting the clock back afterwards does not clear it.
EFI_STATUS EFIAPI GetWakeupTime(OUT BOOLEAN* Enabled, OUT BOOLEAN* Pending, OUT EFI_TIME* Time) {
  ServiceEntry entry("GetWakeupTime", Poll());
  if (!Enabled || !Pending || !Time) return EFI_INVALID_PARAMETER;
  RtcState& s = State();
  // The alarm latches once the clock reaches it and stays pending until it is set again.
  if (s.wakeupEnabled && TicksOf(CurrentTime()) >= TicksOf(s.wakeup)) s.wakeupPending = true;
  *Enabled = s.wakeupEnabled;
  *Pending = s.wakeupPending;
  *Time = s.wakeup;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI SetWakeupTime(IN BOOLEAN Enable, IN EFI_TIME* Time) {
  ServiceEntry entry("SetWakeupTime", kActs);
  RtcState& s = State();
  // Enabling needs a valid time, checked before any state changes. Disabling takes a valid time if
  // one is given; otherwise the stored alarm time stays.
  if (Enable) {
    if (!Time || !IsValidTime(*Time)) return EFI_INVALID_PARAMETER;
    s.wakeup = *Time;
  } else if (Time && IsValidTime(*Time)) {
    s.wakeup = *Time;
  }
  s.wakeupEnabled = Enable != FALSE;
  // Either call, enabling or disabling, acknowledges an alarm that has gone off.
  s.wakeupPending = false;
  SaveRtc();
  LogEvent("wakeup.set").Bool("enabled", s.wakeupEnabled).Str("time", TimeText(s.wakeup));
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI SetVirtualAddressMap(IN UINTN MemoryMapSize, IN UINTN DescriptorSize, IN UINT32 DescriptorVersion,
                                       IN EFI_MEMORY_DESCRIPTOR* VirtualMap) {
  ServiceEntry entry("SetVirtualAddressMap");
  return EFI_UNSUPPORTED;  // the hosted boot never leaves physical addressing
}

EFI_STATUS EFIAPI ConvertPointer(IN UINTN DebugDisposition, IN OUT VOID** Address) {
  ServiceEntry entry("ConvertPointer");
  return EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI GetNextHighMonotonicCount(OUT UINT32* HighCount) {
  ServiceEntry entry("GetNextHighMonotonicCount", kActs);
  if (!HighCount) return EFI_INVALID_PARAMETER;
  RtcState& s = State();
  *HighCount = ++s.monotonicHigh;
  // Saved before the caller uses the count, so the next boot continues above it when a state
  // folder is in use.
  SaveRtc();
  return EFI_SUCCESS;
}

[[noreturn]] VOID EFIAPI ResetSystem(IN EFI_RESET_TYPE ResetType, IN EFI_STATUS ResetStatus, IN UINTN DataSize,
                                     IN VOID* ResetData) {
  ServiceEntry entry("ResetSystem", kActs);
  std::string source = "ResetSystem";
  if (ResetData && DataSize >= sizeof(CHAR16)) {
    // The reset data starts with a NUL-ended text; read it within the size given.
    size_t chars = DataSize / sizeof(CHAR16);
    // The caller's data may lack a NUL or be misaligned, so it is copied into a string that ends
    // itself. An odd last byte is left out: 7 bytes give 3 characters.
    std::u16string text(chars, u'\0');
    std::memcpy(text.data(), ResetData, chars * sizeof(CHAR16));
    // Cuts at the first NUL, dropping any binary data behind the text. Without one, the string's
    // own terminator ends the count.
    text.resize(std::char_traits<char16_t>::length(text.c_str()));
    if (!text.empty()) source += ": " + Utf16ToUtf8(text.c_str());
  }
  // This function is declared noreturn, so ResetMachine must not come back, which rests on
  // EndBoot.
  ResetMachine(ResetType, ResetStatus, source.c_str());
}

EFI_STATUS EFIAPI UpdateCapsule(IN EFI_CAPSULE_HEADER** CapsuleHeaderArray, IN UINTN CapsuleCount,
                                IN EFI_PHYSICAL_ADDRESS ScatterGatherList) {
  ServiceEntry entry("UpdateCapsule", kActs);
  return EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI QueryCapsuleCapabilities(IN EFI_CAPSULE_HEADER** CapsuleHeaderArray, IN UINTN CapsuleCount,
                                           OUT UINT64* MaximumCapsuleSize, OUT EFI_RESET_TYPE* ResetType) {
  ServiceEntry entry("QueryCapsuleCapabilities");
  return EFI_UNSUPPORTED;
}

const char* ResetTypeName(EFI_RESET_TYPE type) {
  switch (type) {
    case EfiResetCold: return "cold";
    case EfiResetWarm: return "warm";
    case EfiResetShutdown: return "shutdown";
    case EfiResetPlatformSpecific: return "platformSpecific";
  }
  // A value outside the enumeration lands here; ResetMachine logs the number beside the name, so
  // it can still be told apart.
  return "unknown";
}

}  // namespace

void Install(EFI_RUNTIME_SERVICES* rs) {
  rs->GetTime = GetTime;
  rs->SetTime = SetTime;
  rs->GetWakeupTime = GetWakeupTime;
  rs->SetWakeupTime = SetWakeupTime;
  rs->SetVirtualAddressMap = SetVirtualAddressMap;
  rs->ConvertPointer = ConvertPointer;
  rs->GetNextHighMonotonicCount = GetNextHighMonotonicCount;
  rs->ResetSystem = ResetSystem;
  rs->UpdateCapsule = UpdateCapsule;
  rs->QueryCapsuleCapabilities = QueryCapsuleCapabilities;

  RtcState& s = State();
  // Must be set before LoadRtc and SaveRtc, which both take the folder from the state.
  s.stateDir = Options().stateDir;
  if (!s.stateDir.empty()) {
    LoadRtc();
    // The high half of the monotonic count moves on at every boot.
    ++s.monotonicHigh;
    SaveRtc();
  }
}

// This clears the state folder's path too, so SaveRtc writes nothing until Install runs again;
// rtc.json itself is left alone.
void Reset() { State() = RtcState(); }

void ResetMachine(EFI_RESET_TYPE type, EFI_STATUS status, const char* source) {
  LogEvent("reset")
      .Str("type", ResetTypeName(type))
      .Num("typeNumber", static_cast<int64_t>(type))
      .Hex("status", status)
      .Str("source", source ? source : "");
  const std::string& stateDir = Options().stateDir;
  // The variables must be saved before EndBoot ends the boot. The RTC needs no save here because
  // each service that changes its kept state has already written it.
  if (!stateDir.empty()) variables::Save(stateDir);
  BootEnd end;
  end.kind = BootEnd::Reset;
  end.resetType = type;
  end.resetStatus = status;
  end.detail = source ? source : "";
  EndBoot(end);
}

}  // namespace hosted::runtime
