// The secure-boot violation box in the running machine, as a person sees it: on the text grid and
// in the pixels of the same moment. Its text wraps inside the box's padding, the spaces where a
// line breaks are gone and the rest of the text is as the driver's strings have it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "EngineServices.h"
#include "boot/options/BootFlow.h"
#include "engine/hii/LanguageTable.h"
#include "platform/Platform.h"
#include "platform/console/Console.h"
#include "platform/core/Services.h"
#include "sim/Machine.h"
#include "tests/support/DriverBoot.h"
#include "tests/support/ScreenCheck.h"

namespace {

constexpr uint64_t kMs = 10'000;  // clock ticks
constexpr unsigned kCellWidth = 8, kCellHeight = 19;
constexpr char32_t kTopLeft = 0x250C, kTopRight = 0x2510, kBottomLeft = 0x2514, kVertical = 0x2502;
std::string gShots;

VOID EFIAPI TakeShot(EFI_EVENT, VOID*) {
  hosted::console::WritePng(gShots + "/box.png");
  hosted::console::WriteTextGrid(gShots + "/box.txt");
}

// The grid's rows as cells (UTF-8 decoded).
std::vector<std::u32string> ReadGrid(const std::string& path) {
  std::ifstream in(path);
  std::vector<std::u32string> rows;
  bool characters = true;
  for (std::string line; std::getline(in, line);) {
    if (line == "# attributes") characters = false;
    if (!characters || (!line.empty() && line[0] == '#')) continue;
    std::u32string cells;
    for (size_t i = 0; i < line.size();) {
      unsigned char b = static_cast<unsigned char>(line[i]);
      size_t n = b < 0x80 ? 1 : (b & 0xE0) == 0xC0 ? 2 : (b & 0xF0) == 0xE0 ? 3 : 4;
      char32_t c = n == 1 ? b : n == 2 ? (b & 0x1F) : n == 3 ? (b & 0x0F) : (b & 0x07);
      for (size_t k = 1; k < n && i + k < line.size(); k++) c = c << 6 | (line[i + k] & 0x3F);
      cells.push_back(c);
      i += n;
    }
    rows.push_back(cells);
  }
  return rows;
}

std::string Narrow(const std::u32string& text) {
  std::string out;
  for (char32_t c : text) out.push_back(c < 0x80 ? static_cast<char>(c) : '?');
  return out;
}

TEST(SecurityViolationBox, TheTextWrapsInsideThePaddingWithoutTheSpacesAtItsBreaks) {
  char pattern[] = "/tmp/fwsetup-violation-XXXXXX";
  std::string state = mkdtemp(pattern);
  gShots = state;
  hosted::PlatformOptions options;
  options.stateDir = state;
  driverboot::Start(options);

  hosted::console::input::Key enter;
  enter.unicodeChar = 0x0D;
  hosted::console::input::PushKey(enter, hosted::clock::Now() + 1000 * kMs);
  hosted::BootEnd end = hosted::RunBoot([&] {
    ASSERT_EQ(sim::StartDriver("demo").status, EFI_SUCCESS);
    EFI_EVENT shot = nullptr;
    PlatformServices.BootServices->CreateEvent(EVT_TIMER | EVT_NOTIFY_SIGNAL, TPL_CALLBACK, TakeShot, nullptr, &shot);
    PlatformServices.BootServices->SetTimer(shot, TimerRelative, 500 * kMs);
    BuildLanguageTable();  // as the boot manager has it when an image is refused
    ShowSecurityViolationBox(EFI_SECURITY_VIOLATION);
    PlatformServices.BootServices->CloseEvent(shot);
  });
  ASSERT_EQ(end.kind, hosted::BootEnd::Returned);
  ASSERT_TRUE(std::filesystem::exists(state + "/box.png"));

  const std::vector<std::u32string> grid = ReadGrid(state + "/box.txt");
  std::string shown;
  for (const auto& row : grid) shown += Narrow(row) + "\n";
  // The box's frame.
  size_t top = grid.size(), left = 0, right = 0, bottom = 0;
  for (size_t r = 0; r < grid.size() && top == grid.size(); r++) {
    size_t at = grid[r].find(kTopLeft);
    if (at == std::u32string::npos) continue;
    top = r;
    left = at;
    right = grid[r].find(kTopRight, at);
  }
  ASSERT_LT(top, grid.size()) << shown;
  ASSERT_NE(right, std::u32string::npos) << shown;
  for (size_t r = top + 1; r < grid.size() && bottom == 0; r++)
    if (grid[r].size() > left && grid[r][left] == kBottomLeft) bottom = r;
  ASSERT_GT(bottom, top + 4) << shown;

  // The message's lines: from the row below the title's blank row to the one above the buttons'
  // separator, each cut to what lies between the padding cells.
  std::vector<std::string> lines;
  for (size_t r = top + 2; r < bottom && grid[r][left] == kVertical; r++) {
    SCOPED_TRACE("row " + std::to_string(r));
    EXPECT_EQ(grid[r][left + 1], U' ') << "the padding inside the left border\n" << shown;
    EXPECT_EQ(grid[r][right - 1], U' ') << "the padding inside the right border\n" << shown;
    std::string line = Narrow(grid[r].substr(left + 2, right - left - 3));
    line.erase(0, line.find_first_not_of(' '));
    line.erase(line.find_last_not_of(' ') + 1);
    lines.push_back(line);
  }
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  // The English text, broken where it must; the double spaces inside a line stay.
  const std::vector<std::string> expected = {
      "The system found unauthorized changes on",
      "the firmware,operating system or UEFI",
      "drivers.",
      "Press [OK] to run the next boot",
      "device,or enter directly to BIOS Setup",
      "if there  are no other boot devices",
      "installed.",
      "Go to BIOS Setup > Boot and change the",
      "current boot device into other secured",
      "boot devices.",
  };
  EXPECT_EQ(lines, expected) << shown;
  bool okButton = false;
  for (size_t r = top; r < bottom; r++) okButton = okButton || Narrow(grid[r]).find(" Ok ") != std::string::npos;
  EXPECT_TRUE(okButton) << "the button says Ok as its string has it\n" << shown;

  // The pixels: every cell of the first column inside the border is one colour, the box's
  // background (that of the blank row under the title).
  unsigned width = 0, height = 0;
  std::vector<uint32_t> pixels;
  ASSERT_TRUE(screencheck::ReadPng(state + "/box.png", &width, &height, &pixels));
  const unsigned columns = static_cast<unsigned>(grid[0].size()), rows = static_cast<unsigned>(grid.size());
  const unsigned x0 = (width - columns * kCellWidth) / 2, y0 = (height - rows * kCellHeight) / 2;
  auto cellColours = [&](size_t column, size_t row) {
    std::set<uint32_t> colours;
    for (unsigned y = 0; y < kCellHeight; y++)
      for (unsigned x = 0; x < kCellWidth; x++)
        colours.insert(pixels[(y0 + row * kCellHeight + y) * width + x0 + column * kCellWidth + x]);
    return colours;
  };
  const std::set<uint32_t> background = cellColours(left + 1, top + 1);
  ASSERT_EQ(background.size(), 1u);
  for (size_t r = top + 2; r < top + 2 + lines.size(); r++) {
    EXPECT_EQ(cellColours(left + 1, r), background) << "row " << r << " touches the left border";
    EXPECT_EQ(cellColours(right - 1, r), background) << "row " << r << " touches the right border";
  }
  screencheck::Result agreement = screencheck::Compare(state + "/box.png", state + "/box.txt");
  EXPECT_TRUE(agreement.ok) << agreement.problem;

  driverboot::Stop();
  std::filesystem::remove_all(state);
}

}  // namespace
