// The update index parser over the formats the server's index takes.
#include <string>

#include "engine/base/BaseLib.h"
#include "tests/support/DriverBoot.h"
#include "update/net/UpdateIndex.h"

namespace {

// A null pointer gets a text of its own, so the tests can tell a name that was never set from an
// empty one.
std::string Narrow(const CHAR16* text) {
  if (text == nullptr) return "(null)";
  std::string out;
  for (; *text != 0; ++text) out += static_cast<char>(*text);
  return out;
}

// One release in the index's three-line form; only the ending of the path line can be chosen. The
// version starts at offset 10, after "<version> ", and the saturation case relies on that to
// replace its single digit.
std::string Release(int version, const char* date, const char* path, const char* end = "\r\n") {
  return "<version> " + std::to_string(version) + "\n<release-date>\t" + date + "\n<path>" + path + end;
}

class UpdateIndexTest : public driverboot::DriverTest {};

TEST_F(UpdateIndexTest, TheSummaryComesFromTheHighestCompleteRelease) {
  struct Case {
    const char* name;
    std::string text;
    UINT8 count;
    UINT64 version;
    const char* directory;
    const char* file;
  };
  std::string many;
  // Versions 1600 to 1624. The table takes the first twenty, so the highest it can report is 1619.
  for (int i = 0; i < 25; ++i) many += Release(1600 + i, "1/1/2020", "/pub/r/F.zip");
  const Case cases[] = {
      {"one release", Release(1702, "17/06/2019", "/pub/x/y/FILE.zip"), 1, 1702, "/pub/x/y", "FILE.zip"},
      {"no release", "nothing here\r\n", 0, 315, "(null)", "(null)"},
      {"bare LF keeps the name whole", Release(1702, "1/1/2020", "/pub/x/FILE.zip", "\n"), 1, 1702, "/pub/x",
       "FILE.zip"},
      {"the path's line only", Release(1702, "1/1/2020", "/pub/x/A.zip") + "junk\\more", 1, 1702, "/pub/x", "A.zip"},
      {"backslashes first", Release(1650, "1/1/2020", "x/\\pub\\win\\B.zip"), 1, 1650, "\\pub\\win", "B.zip"},
      {"descending order", Release(1705, "1/1/2020", "/pub/new/N.zip") + Release(1608, "1/1/2019", "/pub/old/O.zip"), 2,
       1705, "/pub/new", "N.zip"},
      {"ascending order", Release(1608, "1/1/2019", "/pub/old/O.zip") + Release(1705, "1/1/2020", "/pub/new/N.zip"), 2,
       1705, "/pub/new", "N.zip"},
      {"an incomplete newest release is not offered",
       Release(1608, "1/1/2019", "/pub/old/O.zip") + "<version> 1900\n<release-date> 1/1/2021\n", 1, 1608, "/pub/old",
       "O.zip"},
      {"no path line at all", "<version> 1900\n<release-date> 1/1/2021\n", 0, 315, "(null)", "(null)"},
      {"a path line without a separator", Release(1700, "1/1/2020", "FILE.zip"), 1, 1700, "(null)", "(null)"},
      {"more than twenty releases", many, 20, 1619, "/pub/r", "F.zip"},
      {"a version past 64 bits saturates", Release(0, "1/1/2020", "/p/F.zip").replace(10, 1, "99999999999999999999999"),
       1, ~0ull, "/p", "F.zip"},
  };
  for (const Case& c : cases) {
    IndexEntry* table = nullptr;
    // A value no case expects, so a parser that leaves the count unset fails even where 0 is
    // right.
    UINT8 count = 0xFF;
    AnalyzeIdx(c.text.data(), c.text.size(), &table, &count);
    ASSERT_NE(table, nullptr) << c.name;
    EXPECT_EQ(count, c.count) << c.name;
    // Entry 0 is the summary, and it is there even when no release was found: the version is then
    // 315 and both names are null.
    EXPECT_EQ(table[0].Version, c.version) << c.name;
    EXPECT_EQ(Narrow(table[0].ROMPath), c.directory) << c.name;
    EXPECT_EQ(Narrow(table[0].Name), c.file) << c.name;
    FreeIndexTable(&table);
    EXPECT_EQ(table, nullptr);
  }
}

TEST_F(UpdateIndexTest, DatesAndPathsSplitAsTheLinesSay) {
  // Years are counted from 2000, so 2019 gives 19 and 2000 gives 0. A number is taken only if its
  // "/" follows on the same line: "5/6" sets the day to 5 but no month, and a lone "9" sets
  // nothing.
  struct Case {
    const char* line;
    UINT8 day, month;
    UINT16 year;
  } dates[] = {
      {"<release-date> 17/06/2019\n", 17, 6, 19},
      {"<release-date>\t1/2/2000", 1, 2, 0},
      {"<release-date> 5/6\n7/2019", 5, 0, 0},  // the year's "/" is on another line
      {"<release-date> 9", 0, 0, 0},
  };
  for (const Case& c : dates) {
    // Zeroed, so a part the parser does not reach reads as 0.
    IndexEntry entry{};
    std::string text = c.line;
    ParseReleaseDate(text.data(), text.size(), &entry);
    EXPECT_EQ(entry.ReleaseDate.Day, c.day) << c.line;
    EXPECT_EQ(entry.ReleaseDate.Month, c.month) << c.line;
    EXPECT_EQ(entry.ReleaseDate.Year, c.year) << c.line;
  }
  CHAR16* directory = nullptr;
  CHAR16* name = nullptr;
  // The 7 counts the carriage return, which must not end up in the name. With the separator first
  // the directory is an empty string, not null, which Narrow would show as "(null)".
  ASSERT_EQ(SplitPathName("/F.zip\r", 7, '/', &directory, &name), 0);
  EXPECT_EQ(Narrow(directory), "") << "the only separator first";
  EXPECT_EQ(Narrow(name), "F.zip");
  FreePoolAndClear(&directory);
  FreePoolAndClear(&name);
}

}  // namespace
