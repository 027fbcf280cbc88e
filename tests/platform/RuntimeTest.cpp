// Time, wake-up alarm, monotonic count and reset through the runtime services of a running
// platform.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "platform/Platform.h"
#include "platform/core/EventLog.h"
#include "platform/core/Services.h"
#include "platform/variables/VariableStore.h"

namespace {

// The tests set or read the clock, the alarm, the count and the variables through the runtime
// services, then check the result three ways: by reading back, in the event log and in the files
// of the state folder. The fixture gives each test a temporary state folder, which stands for one
// machine; booting again on the same folder shows what survives a boot. Virtual time moves only
// when a test advances it, because a platform scope is held from each boot on, so readings can be
// compared to the last digit. A boot has to be stopped before its files are edited or another is
// started, and the table pointer is fetched again after each start.
constexpr EFI_GUID kVendor = {0x3C1E8A52, 0x47D0, 0x4B7E, {0x9A, 0x11, 0x5E, 0x60, 0x21, 0x7F, 0xB4, 0x0D}};
// The platform clock counts in units of 100 ns.
constexpr uint64_t kTicksPerSecond = 10'000'000;

// A file that cannot be opened gives an empty string, so callers assert on the content and not on
// the opening.
std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream out;
  out << in.rdbuf();
  return out.str();
}

EFI_TIME MakeTime(UINT16 year, UINT8 month, UINT8 day, UINT8 hour = 0, UINT8 minute = 0, UINT8 second = 0) {
  EFI_TIME t{};
  t.Year = year;
  t.Month = month;
  t.Day = day;
  t.Hour = hour;
  t.Minute = minute;
  t.Second = second;
  // This zone has the value 2047, which is the tz=2047 in the expected texts.
  t.TimeZone = EFI_UNSPECIFIED_TIMEZONE;
  return t;
}

// Puts every field that matters into one string, so a single comparison covers them all and a
// failure prints both times in full.
std::string Text(const EFI_TIME& t) {
  char text[64];
  std::snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u:%02u.%09u tz=%d dl=%u", t.Year, t.Month, t.Day, t.Hour,
                t.Minute, t.Second, t.Nanosecond, t.TimeZone, t.Daylight);
  return text;
}

// Later matches replace earlier ones, so this is the newest event of the kind, or an empty string
// when there is none.
std::string LastLineOf(const std::string& kind) {
  std::string found;
  for (const std::string& line : hosted::EventLog::Lines())
    if (line.find("\"kind\": \"" + kind + "\"") != std::string::npos) found = line;
  return found;
}

class RuntimeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A writable array, because mkdtemp replaces the X characters in place.
    char pattern[] = "/tmp/fwsetup-runtime-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    stateDir_ = pattern;
    Boot(1, stateDir_);
  }
  void TearDown() override {
    // The platform stops before its folder is removed, so that nothing is still using the files.
    hosted::PlatformStop();
    std::filesystem::remove_all(stateDir_);
  }
  // Expects the previous boot to be stopped already. Tests that change the folder or the options
  // stop it themselves; the others go through Reboot.
  void Boot(unsigned number, const std::string& stateDir) {
    hosted::PlatformOptions options;
    options.stateDir = stateDir;
    options.boot = number;
    hosted::PlatformStart(options);
    // These tests look at the RTC from the platform's side, where a call takes no virtual time,
    // so that the readings are exact (the driver's calls each let a moment pass).
    quiet_.emplace();
    rs_ = hosted::RuntimeServices();
  }
  // Keeps the folder, so the new boot finds the clock, alarm and variables the last one left.
  void Reboot(unsigned number) {
    hosted::PlatformStop();
    Boot(number, stateDir_);
  }
  EFI_TIME Now() {
    EFI_TIME t{};
    EXPECT_EQ(rs_->GetTime(&t, nullptr), EFI_SUCCESS);
    return t;
  }

  std::string stateDir_;
  EFI_RUNTIME_SERVICES* rs_ = nullptr;
  // Optional so that it can begin after the platform has started. Each Boot replaces the scope,
  // and the last one lives until the fixture is destroyed.
  std::optional<hosted::PlatformScope> quiet_;
};

TEST_F(RuntimeTest, GetTimeFollowsThePlatformClock) {
  // wallClockStart defaults to 2027-01-01 00:00:00.
  EFI_TIME_CAPABILITIES caps{};
  EFI_TIME t{};
  ASSERT_EQ(rs_->GetTime(&t, &caps), EFI_SUCCESS);
  EXPECT_EQ(Text(t), "2027-01-01 00:00:00.000000000 tz=2047 dl=0");
  EXPECT_EQ(caps.Resolution, 1u);
  EXPECT_FALSE(caps.SetsToZero);
  EXPECT_EQ(rs_->GetTime(nullptr, &caps), EFI_INVALID_PARAMETER);

  // 59 days are the 31 of January and the 28 of February 2027, which leads to 1 March; 3600 + 62
  // seconds give 01:01:02, and 5000 ticks of 100 ns are the 500 microseconds at the end.
  hosted::clock::Advance((86400ULL * 59 + 3600 + 62) * kTicksPerSecond + 5000);
  EXPECT_EQ(Text(Now()), "2027-03-01 01:01:02.000500000 tz=2047 dl=0");
}

TEST_F(RuntimeTest, WallClockStartIsTheBootsDate) {
  // SetUp's boot has to end first, since the start time is an option of the boot.
  hosted::PlatformStop();
  const struct {
    int64_t start;
    const char* expected;
  } cases[] = {
      {0, "1970-01-01 00:00:00.000000000 tz=2047 dl=0"},
      {951782400, "2000-02-29 00:00:00.000000000 tz=2047 dl=0"},
      {-2208988800, "1900-01-01 00:00:00.000000000 tz=2047 dl=0"},
      {4102444799, "2099-12-31 23:59:59.000000000 tz=2047 dl=0"},
  };
  for (const auto& c : cases) {
    // No state folder is given, so no kept clock offset can shift the date. The starts are in
    // seconds from 1970, and negative values reach back before it.
    hosted::PlatformOptions options;
    options.wallClockStart = c.start;
    hosted::PlatformStart(options);
    quiet_.emplace();
    rs_ = hosted::RuntimeServices();
    EXPECT_EQ(Text(Now()), c.expected) << c.start;
    hosted::PlatformStop();
  }
  // Leaves the fixture with a running boot, as SetUp did.
  Boot(1, stateDir_);
}

TEST_F(RuntimeTest, TimeValidation) {
  // A leap day, so changing the year alone tests the leap rule. Cases about the limits of the year
  // also move the month or day: 29 February 1900 would be refused for its day, which would hide
  // whether the year was accepted.
  const EFI_TIME base = MakeTime(2024, 2, 29, 12, 30, 45);
  const struct {
    const char* what;
    void (*change)(EFI_TIME&);
    bool valid;
  } cases[] = {
      {"leap day", [](EFI_TIME&) {}, true},
      {"year 1899", [](EFI_TIME& t) { t.Year = 1899, t.Month = 1; }, false},
      {"year 1900", [](EFI_TIME& t) { t.Year = 1900, t.Month = 1; }, true},
      {"year 9999", [](EFI_TIME& t) { t.Year = 9999, t.Month = 12, t.Day = 31; }, true},
      {"year 10000", [](EFI_TIME& t) { t.Year = 10000, t.Month = 1; }, false},
      {"month 0", [](EFI_TIME& t) { t.Month = 0; }, false},
      {"month 12", [](EFI_TIME& t) { t.Month = 12; }, true},
      {"month 13", [](EFI_TIME& t) { t.Month = 13; }, false},
      {"day 0", [](EFI_TIME& t) { t.Day = 0; }, false},
      {"29 February of a common year", [](EFI_TIME& t) { t.Year = 2023; }, false},
      {"29 February 1900 (not leap)", [](EFI_TIME& t) { t.Year = 1900; }, false},
      {"29 February 2000 (leap)", [](EFI_TIME& t) { t.Year = 2000; }, true},
      {"30 February", [](EFI_TIME& t) { t.Day = 30; }, false},
      {"31 April", [](EFI_TIME& t) { t.Month = 4, t.Day = 31; }, false},
      {"30 April", [](EFI_TIME& t) { t.Month = 4, t.Day = 30; }, true},
      {"31 December", [](EFI_TIME& t) { t.Month = 12, t.Day = 31; }, true},
      {"hour 23", [](EFI_TIME& t) { t.Hour = 23; }, true},
      {"hour 24", [](EFI_TIME& t) { t.Hour = 24; }, false},
      {"minute 60", [](EFI_TIME& t) { t.Minute = 60; }, false},
      {"second 59", [](EFI_TIME& t) { t.Second = 59; }, true},
      {"second 60", [](EFI_TIME& t) { t.Second = 60; }, false},
      {"nanosecond 999999999", [](EFI_TIME& t) { t.Nanosecond = 999999999; }, true},
      {"nanosecond 10^9", [](EFI_TIME& t) { t.Nanosecond = 1000000000; }, false},
      {"time zone -1440", [](EFI_TIME& t) { t.TimeZone = -1440; }, true},
      {"time zone 1440", [](EFI_TIME& t) { t.TimeZone = 1440; }, true},
      {"time zone -1441", [](EFI_TIME& t) { t.TimeZone = -1441; }, false},
      {"time zone 1441", [](EFI_TIME& t) { t.TimeZone = 1441; }, false},
      {"time zone 0x7FE", [](EFI_TIME& t) { t.TimeZone = 0x7FE; }, false},
      {"both daylight bits", [](EFI_TIME& t) { t.Daylight = 3; }, true},
      {"another daylight bit", [](EFI_TIME& t) { t.Daylight = 4; }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EFI_TIME t = base;
    c.change(t);
    EFI_STATUS expected = c.valid ? EFI_SUCCESS : EFI_INVALID_PARAMETER;
    // Read again for each case, because every accepted time before it has moved the clock.
    EFI_TIME before = Now();
    EXPECT_EQ(rs_->SetTime(&t), expected);
    EFI_TIME kept = t;
    // The 999999999 case is therefore read back as 999999900.
    kept.Nanosecond -= kept.Nanosecond % 100;  // the platform clock counts 100 ns
    EXPECT_EQ(Text(Now()), c.valid ? Text(kept) : Text(before)) << "a refused time changes nothing";
    // The alarm must apply the same rules to a time as the clock does.
    EXPECT_EQ(rs_->SetWakeupTime(TRUE, &t), expected);
  }
  EXPECT_EQ(rs_->SetTime(nullptr), EFI_INVALID_PARAMETER);
}

TEST_F(RuntimeTest, SetTimeMovesTheClockAndIsLogged) {
  EFI_TIME t = MakeTime(2030, 6, 15, 23, 59, 58);
  t.Nanosecond = 250'000'000;
  t.TimeZone = 60;
  t.Daylight = EFI_TIME_ADJUST_DAYLIGHT;
  ASSERT_EQ(rs_->SetTime(&t), EFI_SUCCESS);
  EXPECT_EQ(Text(Now()), "2030-06-15 23:59:58.250000000 tz=60 dl=1");
  // Two seconds from 23:59:58 cross midnight, so the date has to carry over too, while the
  // fraction, zone and daylight flag stay.
  hosted::clock::Advance(2 * kTicksPerSecond);
  EXPECT_EQ(Text(Now()), "2030-06-16 00:00:00.250000000 tz=60 dl=1") << "the RTC runs on from the set time";
  std::string line = LastLineOf("time.set");
  EXPECT_NE(line.find("\"time\": \"2030-06-15T23:59:58.250000000\""), std::string::npos) << line;
}

TEST_F(RuntimeTest, SetTimeIsKeptAcrossBoots) {
  EFI_TIME t = MakeTime(1999, 12, 31, 23, 0, 0);
  t.TimeZone = -300;
  ASSERT_EQ(rs_->SetTime(&t), EFI_SUCCESS);
  // These ten seconds must not show after the reboot: what is kept is the offset, not the reading.
  hosted::clock::Advance(10 * kTicksPerSecond);

  // The RTC is the boot's wall-clock start plus the kept offset: the next boot starts from the
  // same wall-clock start, so it reads the set time again.
  Reboot(2);
  EXPECT_EQ(Text(Now()), "1999-12-31 23:00:00.000000000 tz=-300 dl=0");

  // A second, empty folder must not see the time set in the first one.
  hosted::PlatformStop();
  char pattern[] = "/tmp/fwsetup-runtime-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  Boot(1, pattern);
  EXPECT_EQ(Text(Now()), "2027-01-01 00:00:00.000000000 tz=2047 dl=0") << "another machine";
  hosted::PlatformStop();
  std::filesystem::remove_all(pattern);
  Boot(1, "");
  EXPECT_EQ(Text(Now()), "2027-01-01 00:00:00.000000000 tz=2047 dl=0") << "no state folder";
}

TEST_F(RuntimeTest, ADamagedRtcFileStartsFromTheWallClock) {
  EFI_TIME t = MakeTime(2031, 1, 1);
  ASSERT_EQ(rs_->SetTime(&t), EFI_SUCCESS);
  // The boot is stopped before its file is read and overwritten, so that it cannot write over the
  // damage.
  hosted::PlatformStop();
  std::string good = ReadText(stateDir_ + "/rtc.json");
  ASSERT_FALSE(good.empty());
  // Besides unrelated text there is a file cut off halfway and one with the right shape whose
  // value is not a number.
  const std::string damaged[] = {"", "garbage", good.substr(0, good.size() / 2), "{\"offsetTicks\": x}"};
  for (const std::string& text : damaged) {
    std::ofstream(stateDir_ + "/rtc.json", std::ios::trunc) << text;
    // The file is read while the platform starts, so the capture has to surround the boot.
    testing::internal::CaptureStderr();
    Boot(2, stateDir_);
    std::string stderrText = testing::internal::GetCapturedStderr();
    EXPECT_NE(stderrText.find("rtc.json"), std::string::npos) << text;
    EXPECT_EQ(Text(Now()), "2027-01-01 00:00:00.000000000 tz=2047 dl=0") << text;
    hosted::PlatformStop();
  }
  Boot(1, stateDir_);
}

// An RTC offset that no SetTime could have made (one that puts the clock outside the years 1900
// to 9999 at the boot's start, or would overflow the clock's sum) is refused at load: the clock
// starts from the wall time, the rest of the battery's state stays, and the refusal is reported.
TEST_F(RuntimeTest, AnOffsetNoSetTimeCouldMakeIsRefusedAtLoad) {
  // Returns the offset that SetTime stored. The file is read while the boot is still running, so
  // this also needs SetTime to write it at once. The number is taken from after the first colon,
  // and the conversion stops at the comma.
  auto offsetAfterSetTime = [&](EFI_TIME t) {
    EXPECT_EQ(rs_->SetTime(&t), EFI_SUCCESS);
    std::string text = ReadText(stateDir_ + "/rtc.json");
    return std::stoll(text.substr(text.find(':') + 1));
  };
  EFI_TIME last = MakeTime(9999, 12, 31, 23, 59, 59), first = MakeTime(1900, 1, 1);
  // A zone other than the default, so that tz=60 in the refused cases proves the rest of the file
  // was still used.
  last.TimeZone = first.TimeZone = 60;
  const int64_t lastOffset = offsetAfterSetTime(last), firstOffset = offsetAfterSetTime(first);
  hosted::PlatformStop();
  const std::string good = ReadText(stateDir_ + "/rtc.json");
  // From the colon, two characters on is the start of the number, and the comma ends it. The cases
  // replace just that part and keep the rest as it was.
  const size_t at = good.find(':') + 2, end = good.find(',');
  // Checks the layout the cut relies on; if the file's format changes, the test stops here instead
  // of writing nonsense.
  ASSERT_EQ(good.substr(0, at), "{\"offsetTicks\": ");

  const struct {
    const char* what;
    int64_t offset;
    const char* reads;  // nullptr: refused, the clock reads the wall time
  } cases[] = {
      {"the largest 64-bit offset", INT64_MAX, nullptr},
      {"the smallest", INT64_MIN, nullptr},
      {"a second past the year 9999", lastOffset + static_cast<int64_t>(kTicksPerSecond), nullptr},
      {"a moment before the year 1900", firstOffset - 1, nullptr},
      {"the last second SetTime takes", lastOffset, "9999-12-31 23:59:59.000000000 tz=60 dl=0"},
      {"the first", firstOffset, "1900-01-01 00:00:00.000000000 tz=60 dl=0"},
  };
  // The limits are tested from both sides: the two offsets SetTime itself produced must load,
  // while one second beyond the last or a single tick before the first must not.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::ofstream(stateDir_ + "/rtc.json", std::ios::trunc)
        << good.substr(0, at) << std::to_string(c.offset) << good.substr(end);
    testing::internal::CaptureStderr();
    Boot(2, stateDir_);
    std::string stderrText = testing::internal::GetCapturedStderr();
    EXPECT_EQ(Text(Now()), c.reads ? c.reads : "2027-01-01 00:00:00.000000000 tz=60 dl=0");
    // The accepted cases follow the refused ones, so an empty result also needs the log to begin
    // anew with each boot.
    std::string refused = LastLineOf("rtc.refused");
    if (c.reads) {
      EXPECT_EQ(refused, "");
      EXPECT_EQ(stderrText, "");
    } else {
      EXPECT_NE(refused.find("\"offsetTicks\": " + std::to_string(c.offset)), std::string::npos) << refused;
      EXPECT_NE(stderrText.find("rtc.json"), std::string::npos) << stderrText;
    }
    hosted::PlatformStop();
  }
  Boot(1, stateDir_);
}

TEST_F(RuntimeTest, WakeupAlarm) {
  // Both start as TRUE, so the call has to write FALSE for the checks to hold.
  BOOLEAN enabled = TRUE, pending = TRUE;
  EFI_TIME t{};
  ASSERT_EQ(rs_->GetWakeupTime(&enabled, &pending, &t), EFI_SUCCESS);
  EXPECT_FALSE(enabled);
  EXPECT_FALSE(pending);

  // One minute after the default start of the clock.
  EFI_TIME alarm = MakeTime(2027, 1, 1, 0, 1, 0);
  ASSERT_EQ(rs_->SetWakeupTime(TRUE, &alarm), EFI_SUCCESS);
  ASSERT_EQ(rs_->GetWakeupTime(&enabled, &pending, &t), EFI_SUCCESS);
  EXPECT_TRUE(enabled);
  EXPECT_FALSE(pending);
  EXPECT_EQ(Text(t), Text(alarm));

  // Lands exactly on the alarm time, which already counts as reached.
  hosted::clock::Advance(60 * kTicksPerSecond);
  ASSERT_EQ(rs_->GetWakeupTime(&enabled, &pending, &t), EFI_SUCCESS);
  EXPECT_TRUE(pending) << "the clock reached the alarm";

  EXPECT_EQ(rs_->SetWakeupTime(TRUE, nullptr), EFI_INVALID_PARAMETER);
  // The time may be left out only when disabling; the call just before shows that enabling needs
  // one.
  ASSERT_EQ(rs_->SetWakeupTime(FALSE, nullptr), EFI_SUCCESS);
  ASSERT_EQ(rs_->GetWakeupTime(&enabled, &pending, &t), EFI_SUCCESS);
  EXPECT_FALSE(enabled);
  EXPECT_FALSE(pending) << "setting the alarm acknowledges it";
  EXPECT_EQ(Text(t), Text(alarm)) << "disabling keeps the time";

  EXPECT_EQ(rs_->GetWakeupTime(nullptr, &pending, &t), EFI_INVALID_PARAMETER);
  EXPECT_EQ(rs_->GetWakeupTime(&enabled, nullptr, &t), EFI_INVALID_PARAMETER);
  EXPECT_EQ(rs_->GetWakeupTime(&enabled, &pending, nullptr), EFI_INVALID_PARAMETER);

  // Enabled again so that there is an active alarm to find after the reboot.
  ASSERT_EQ(rs_->SetWakeupTime(TRUE, &alarm), EFI_SUCCESS);
  Reboot(2);
  ASSERT_EQ(rs_->GetWakeupTime(&enabled, &pending, &t), EFI_SUCCESS);
  EXPECT_TRUE(enabled) << "the alarm is battery-backed";
  EXPECT_EQ(Text(t), Text(alarm));
}

TEST_F(RuntimeTest, HighMonotonicCountRises) {
  UINT32 first = 0, second = 0, third = 0;
  ASSERT_EQ(rs_->GetNextHighMonotonicCount(&first), EFI_SUCCESS);
  ASSERT_EQ(rs_->GetNextHighMonotonicCount(&second), EFI_SUCCESS);
  EXPECT_GT(second, first);
  Reboot(2);
  ASSERT_EQ(rs_->GetNextHighMonotonicCount(&third), EFI_SUCCESS);
  // Without a reboot the next call could have returned second + 1, so a larger value shows that
  // the boot added to the count itself.
  EXPECT_GT(third, second + 1) << "a boot moves the count on as well";
  EXPECT_EQ(rs_->GetNextHighMonotonicCount(nullptr), EFI_INVALID_PARAMETER);
}

TEST_F(RuntimeTest, ServicesAHostedBootLacks) {
  VOID* pointer = nullptr;
  UINT64 maxSize = 0;
  EFI_RESET_TYPE type = EfiResetCold;
  // The services are present in the table and answer with a status, so a driver that tries them
  // gets a refusal and not a crash.
  EXPECT_EQ(rs_->SetVirtualAddressMap(0, sizeof(EFI_MEMORY_DESCRIPTOR), 1, nullptr), EFI_UNSUPPORTED);
  EXPECT_EQ(rs_->ConvertPointer(0, &pointer), EFI_UNSUPPORTED);
  EXPECT_EQ(rs_->UpdateCapsule(nullptr, 0, 0), EFI_UNSUPPORTED);
  EXPECT_EQ(rs_->QueryCapsuleCapabilities(nullptr, 0, &maxSize, &type), EFI_UNSUPPORTED);
}

TEST_F(RuntimeTest, ResetSystemEndsTheBoot) {
  const struct {
    EFI_RESET_TYPE type;
    EFI_STATUS status;
    const char* logged;
  } cases[] = {
      {EfiResetCold, EFI_SUCCESS, "\"type\": \"cold\", \"typeNumber\": 0, \"status\": \"0x0\""},
      {EfiResetWarm, EFI_SUCCESS, "\"type\": \"warm\", \"typeNumber\": 1"},
      {EfiResetShutdown, EFI_DEVICE_ERROR,
       "\"type\": \"shutdown\", \"typeNumber\": 2, \"status\": \"0x8000000000000007\""},
      {EfiResetPlatformSpecific, EFI_SUCCESS, "\"type\": \"platformSpecific\", \"typeNumber\": 3"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.logged);
    // Stays false because ResetSystem must not come back: control leaves the function given to
    // RunBoot at that call, and RunBoot returns how the boot ended.
    bool returned = false;
    hosted::BootEnd end = hosted::RunBoot([&] {
      rs_->ResetSystem(c.type, c.status, 0, nullptr);
      returned = true;
    });
    EXPECT_FALSE(returned);
    EXPECT_EQ(end.kind, hosted::BootEnd::Reset);
    EXPECT_EQ(end.resetType, c.type);
    EXPECT_EQ(end.resetStatus, c.status);
    // All four resets are run in one platform, so the newest line is the one for this case.
    std::string line = LastLineOf("reset");
    // The expected text is a part of the line. The error status appears with its top bit set, so
    // EFI_DEVICE_ERROR, number 7, reads 0x8000000000000007.
    EXPECT_NE(line.find(c.logged), std::string::npos) << line;
    EXPECT_NE(line.find("\"source\": \"ResetSystem\""), std::string::npos) << line;
  }
}

TEST_F(RuntimeTest, ResetWritesTheVariableStoreAndNamesItsData) {
  ASSERT_EQ(rs_->SetVariable(u"Kept", &kVendor, EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS, 2, "ok"),
            EFI_SUCCESS);
  // A volatile change alone is not written through; the reset's save shows it to outsiders.
  ASSERT_EQ(rs_->SetVariable(u"Seen", &kVendor, EFI_VARIABLE_BOOTSERVICE_ACCESS, 2, "ok"), EFI_SUCCESS);
  // Platform-specific reset data: a NUL-ended text, then a GUID.
  struct {
    CHAR16 text[8] = u"update";
    EFI_GUID guid = kVendor;
  } data;
  hosted::BootEnd end =
      hosted::RunBoot([&] { rs_->ResetSystem(EfiResetPlatformSpecific, EFI_SUCCESS, sizeof data, &data); });
  EXPECT_EQ(end.kind, hosted::BootEnd::Reset);
  // The text from the reset data is appended to the name of the service.
  EXPECT_EQ(end.detail, "ResetSystem: update");
  // Read while the platform is still running, so the store must have been written by the reset and
  // not by a later stop.
  std::string file = ReadText(hosted::variables::StorePath(stateDir_));
  EXPECT_NE(file.find("\"name\": \"Kept\""), std::string::npos) << "written before the boot ends";
  EXPECT_NE(file.find("\"name\": \"Seen\""), std::string::npos) << "written by the reset";

  // Reset data without a NUL within its size is read only as far as the size goes.
  CHAR16 unended[3] = {u'a', u'b', u'c'};
  // The size is in bytes, so 4 covers two CHAR16 characters and the third must not be read.
  end = hosted::RunBoot([&] { rs_->ResetSystem(EfiResetCold, EFI_SUCCESS, 4, unended); });
  EXPECT_EQ(end.detail, "ResetSystem: ab");
}

TEST_F(RuntimeTest, ResetMachineFromThePlatform) {
  // Called directly, without the service table: the given reason becomes both the detail and the
  // logged source, with no "ResetSystem" in front.
  hosted::BootEnd end = hosted::RunBoot([] { hosted::runtime::ResetMachine(EfiResetWarm, EFI_SUCCESS, "port 0xCF9"); });
  EXPECT_EQ(end.kind, hosted::BootEnd::Reset);
  EXPECT_EQ(end.resetType, EfiResetWarm);
  EXPECT_EQ(end.detail, "port 0xCF9");
  EXPECT_NE(LastLineOf("reset").find("\"source\": \"port 0xCF9\""), std::string::npos);
}

}  // namespace
