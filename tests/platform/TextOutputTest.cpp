// Text output of the console handle: the grid, its rendering into the frame buffer, console
// control and the text-grid dump.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/Platform.h"
#include "platform/console/Console.h"
#include "platform/core/EventLog.h"
#include "platform/core/Services.h"
#include "platform/hii/Hii.h"
#include "uefi/Guids.h"
#include "uefi/Protocol/ConsoleControl.h"

namespace {

namespace console = hosted::console;

constexpr CHAR16 kWide = 0x4E2D;  // a CJK ideograph: a 16-pixel glyph

// Boots a platform with its text console for each case. Boot() can be called again inside a case
// after PlatformStop; it renews the three protocol pointers, which belong to one boot.
class TextOutputTest : public ::testing::Test {
 protected:
  void SetUp() override { Boot(); }
  // The console settings outlive the boot: a case that changes them puts them back.
  void TearDown() override {
    hosted::PlatformStop();
    console::Config() = console::Settings();
  }

  // Starts the platform with whatever console settings are in force, so a case that wants others
  // sets them between PlatformStop and this call.
  void Boot() {
    hosted::PlatformStart(hosted::PlatformOptions());
    if (!hosted::handles::IsHandle(console::Handle())) {  // a platform start without its consoles
      console::Reset();
      console::Install(hosted::BootServices(), hosted::SystemTable());
    }
    // Read only here, after the console is sure to be installed.
    out = hosted::SystemTable()->ConOut;
    ASSERT_NE(out, nullptr);
    void* found = nullptr;
    ASSERT_EQ(hosted::BootServices()->LocateProtocol(&gEfiConsoleControlProtocolGuid, nullptr, &found), EFI_SUCCESS);
    control = static_cast<EFI_CONSOLE_CONTROL_PROTOCOL*>(found);
    ASSERT_EQ(hosted::BootServices()->LocateProtocol(&gEfiGraphicsOutputProtocolGuid, nullptr, &found), EFI_SUCCESS);
    gop = static_cast<EFI_GRAPHICS_OUTPUT_PROTOCOL*>(found);
  }

  // 100x31 without a cursor, for pixel checks.
  void Plain100x31() {
    // Mode 2 is 100x31 on the start screen of 1024x768. The cursor goes off because its underline
    // would count as wrong pixels in the cell it stands on.
    ASSERT_EQ(out->SetMode(out, 2), EFI_SUCCESS);
    ASSERT_EQ(out->EnableCursor(out, FALSE), EFI_SUCCESS);
  }

  // Pixels of the cell that differ from the glyph drawn in the attribute's colours; the glyph may
  // be wide (16 pixels over two cells).
  static size_t WrongPixels(unsigned column, unsigned row, CHAR16 code, uint8_t attribute) {
    hosted::hii::Glyph glyph = hosted::hii::FindGlyph(code);
    // Without this check a glyph of width 0 would compare no pixels at all and pass with 0 wrong
    // ones.
    EXPECT_NE(glyph.width, 0u);
    // The low four bits choose the foreground, the next three the background: 0x1E is colour 14 on
    // colour 1.
    const uint32_t fg = console::PaletteColour(attribute & 0x0F);
    const uint32_t bg = console::PaletteColour((attribute >> 4) & 0x07);
    // A cell is 8 pixels wide and 19 high. In 100x31 mode, column 3 of row 2 starts at x = 112 +
    // 24 = 136 and y = 89 + 38 = 127.
    const unsigned left = console::GridLeft() + column * 8;
    const unsigned top = console::GridTop() + row * 19;
    size_t wrong = 0;
    for (unsigned y = 0; y < 19; ++y) {
      for (unsigned x = 0; x < glyph.width; ++x) {
        // Each glyph row takes width / 8 bytes, leftmost pixel in the highest bit. For a wide
        // glyph, x = 10 and y = 2 give byte 2 * 2 + 1 = 5 and mask 0x80 >> 2 = 0x20.
        bool on = glyph.bits[y * (glyph.width / 8) + x / 8] & (0x80 >> (x % 8));
        wrong += console::PixelAt(left + x, top + y) != (on ? fg : bg);
      }
    }
    return wrong;
  }

  // One line of the grid dump, counted from 0. It is UTF-8 text, so byte offsets match columns
  // only as long as the characters before them are ASCII.
  static std::string Row(unsigned row) {
    std::istringstream lines(console::TextGridString());
    std::string line;
    for (unsigned i = 0; i <= row; ++i) std::getline(lines, line);
    return line;
  }

  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* out = nullptr;
  EFI_CONSOLE_CONTROL_PROTOCOL* control = nullptr;
  EFI_GRAPHICS_OUTPUT_PROTOCOL* gop = nullptr;
};

TEST_F(TextOutputTest, ModeListFollowsTheScreen) {
  struct Mode {
    UINTN columns, rows;  // 0: refused
  };
  // Mode 0 is 80x25, mode 1 80x50, mode 2 100x31, and mode 3 fills the screen with 8x19 cells:
  // 1024x768 gives 128 columns and 768 / 19 = 40 rows. 80x50 needs 950 pixel rows, so only the
  // 1080-row screen has it. At 800x600 a full screen would be 100x31, the size of mode 2, and no
  // mode 3 is listed. A refused mode keeps its number and still counts in MaxMode; the start mode
  // is the highest usable one.
  struct Case {
    uint32_t width, height;
    bool offer100x31;
    std::vector<Mode> modes;
    INT32 startMode;
  } cases[] = {
      {1024, 768, true, {{80, 25}, {0, 0}, {100, 31}, {128, 40}}, 3},
      {1024, 768, false, {{80, 25}, {0, 0}, {0, 0}, {128, 40}}, 3},
      {800, 600, true, {{80, 25}, {0, 0}, {100, 31}}, 2},
      {800, 600, false, {{80, 25}, {0, 0}, {0, 0}}, 0},
      {640, 480, true, {{80, 25}, {0, 0}, {0, 0}}, 0},
      {1920, 1080, true, {{80, 25}, {80, 50}, {100, 31}, {240, 56}}, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << (c.offer100x31 ? "" : " without 100x31"));
    // The platform stops first, because the resolution and the 100x31 setting take effect in the
    // boot that follows.
    hosted::PlatformStop();
    console::Config().offer100x31 = c.offer100x31;
    console::SelectStartResolution(c.width, c.height);
    Boot();
    ASSERT_EQ(out->Mode->MaxMode, static_cast<INT32>(c.modes.size()));
    EXPECT_EQ(out->Mode->Mode, c.startMode);
    for (size_t i = 0; i < c.modes.size(); ++i) {
      UINTN columns = 0, rows = 0;
      EFI_STATUS status = out->QueryMode(out, i, &columns, &rows);
      // For a refused mode both QueryMode and SetMode have to say so; a mode that can be set but
      // not queried would mislead a caller that walks the list.
      if (c.modes[i].columns == 0) {
        EXPECT_EQ(status, EFI_UNSUPPORTED) << "mode " << i;
        EXPECT_EQ(out->SetMode(out, i), EFI_UNSUPPORTED) << "mode " << i;
      } else {
        EXPECT_EQ(status, EFI_SUCCESS) << "mode " << i;
        EXPECT_EQ(columns, c.modes[i].columns) << "mode " << i;
        EXPECT_EQ(rows, c.modes[i].rows) << "mode " << i;
      }
    }
    UINTN columns = 0, rows = 0;
    // MaxMode itself is the first number past the list.
    EXPECT_EQ(out->QueryMode(out, c.modes.size(), &columns, &rows), EFI_UNSUPPORTED);
  }
}

TEST_F(TextOutputTest, SetModeCentresTheGridAndClears) {
  // Leaves text in the first cell, so that the check for a blank there proves the clearing.
  ASSERT_EQ(out->OutputString(out, u"gone"), EFI_SUCCESS);
  // Emptied right before the mode change, so an entry found below can only come from it and not
  // from the boot.
  hosted::EventLog::Clear();
  ASSERT_EQ(out->SetMode(out, 2), EFI_SUCCESS);
  EXPECT_EQ(out->Mode->Mode, 2);
  EXPECT_EQ(console::Columns(), 100u);
  EXPECT_EQ(console::Rows(), 31u);
  // (1024 - 100 * 8) / 2 and (768 - 31 * 19) / 2.
  EXPECT_EQ(console::GridLeft(), 112u);
  EXPECT_EQ(console::GridTop(), 89u);
  EXPECT_EQ(out->Mode->CursorColumn, 0);
  EXPECT_EQ(out->Mode->CursorRow, 0);
  EXPECT_EQ(console::CellAt(0, 0).code, u' ');
  bool logged = false;
  for (const std::string& line : hosted::EventLog::Lines()) {
    logged = logged ||
             (line.find("\"console.mode\"") != std::string::npos && line.find("\"columns\": 100") != std::string::npos);
  }
  EXPECT_TRUE(logged) << "a text mode change is in the event log";
}

TEST_F(TextOutputTest, GlyphLandsInItsCellInTheAttributesColours) {
  Plain100x31();
  // Foreground in the low bits, background from bit 4: 0x0E with 0x10 gives 0x1E.
  const uint8_t attribute = static_cast<uint8_t>(EFI_TEXT_ATTR(EFI_YELLOW, EFI_BLUE));
  ASSERT_EQ(out->SetAttribute(out, attribute), EFI_SUCCESS);
  ASSERT_EQ(out->SetCursorPosition(out, 3, 2), EFI_SUCCESS);
  ASSERT_EQ(out->OutputString(out, u"A"), EFI_SUCCESS);
  EXPECT_EQ(console::PaletteColour(EFI_YELLOW), console::Bgrx(0xFF, 0xFF, 0x55));
  EXPECT_EQ(console::PaletteColour(EFI_BLUE), console::Bgrx(0x00, 0x00, 0xAA));
  EXPECT_EQ(WrongPixels(3, 2, u'A', attribute), 0u);
  EXPECT_EQ(console::CellAt(3, 2).code, u'A');
  EXPECT_EQ(console::CellAt(3, 2).attribute, attribute);
  EXPECT_EQ(out->Mode->CursorColumn, 4);
  // The cells around it keep the cleared screen's colours.
  EXPECT_EQ(WrongPixels(4, 2, u' ', 0x07), 0u);
  EXPECT_EQ(WrongPixels(3, 1, u' ', 0x07), 0u);
  // The pixel directly left of the grid's first cell. An offset error of one pixel in drawing
  // would reach it.
  EXPECT_EQ(console::PixelAt(console::GridLeft() - 1, console::GridTop()), 0u) << "outside the grid stays black";
}

TEST_F(TextOutputTest, WideGlyphsTakeTwoCells) {
  Plain100x31();
  // The case needs a font that has this glyph in double width; the columns expected below follow
  // from that.
  ASSERT_EQ(hosted::hii::FindGlyph(kWide).width, 16u);
  const CHAR16 text[] = {u'a', kWide, u'b', 0};
  ASSERT_EQ(out->OutputString(out, text), EFI_SUCCESS);
  // The left cell holds the character and the right one is only marked as its continuation. "a"
  // takes column 0, the ideograph 1 and 2, "b" 3, which leaves the cursor at 4.
  EXPECT_EQ(console::CellAt(1, 0).code, kWide);
  EXPECT_TRUE(console::CellAt(2, 0).continuation);
  EXPECT_EQ(console::CellAt(3, 0).code, u'b');
  EXPECT_EQ(out->Mode->CursorColumn, 4);
  EXPECT_EQ(WrongPixels(1, 0, kWide, 0x07), 0u);
  EXPECT_EQ(WrongPixels(3, 0, u'b', 0x07), 0u);

  // Overwriting either half leaves no half glyph behind.
  ASSERT_EQ(out->SetCursorPosition(out, 2, 0), EFI_SUCCESS);
  ASSERT_EQ(out->OutputString(out, u"x"), EFI_SUCCESS);
  // The "x" hit the right half in column 2, so the left half in column 1 has to become a blank, in
  // the grid as well as on the screen.
  EXPECT_EQ(console::CellAt(1, 0).code, u' ');
  EXPECT_EQ(WrongPixels(1, 0, u' ', 0x07), 0u);
  EXPECT_EQ(WrongPixels(2, 0, u'x', 0x07), 0u);

  // A wide glyph that does not fit in the last column goes to the next row.
  ASSERT_EQ(out->SetCursorPosition(out, 99, 5), EFI_SUCCESS);
  const CHAR16 wide[] = {kWide, 0};
  ASSERT_EQ(out->OutputString(out, wide), EFI_SUCCESS);
  // The last column stays blank: a wide glyph is not split over two rows.
  EXPECT_EQ(console::CellAt(99, 5).code, u' ');
  EXPECT_EQ(console::CellAt(0, 6).code, kWide);
  EXPECT_TRUE(console::CellAt(1, 6).continuation);
  EXPECT_EQ(out->Mode->CursorColumn, 2);
  EXPECT_EQ(out->Mode->CursorRow, 6);
  // The character takes three bytes in UTF-8, and its continuation cell adds nothing, so the
  // fourth byte is already the blank of column 2.
  EXPECT_EQ(Row(6).substr(0, 4), "\xE4\xB8\xAD ") << "the dump writes a wide glyph once";
}

TEST_F(TextOutputTest, ControlCharactersAndWrapping) {
  // Control characters only move the cursor and erase nothing. In "abc\b\bX" the cursor goes from
  // column 3 back to 1, the X replaces the "b", and the "c" stays: "aXc" with the cursor at 2.
  struct Case {
    const char16_t* text;
    const char* row0;
    const char* row1;
    INT32 column, row;
  } cases[] = {
      {u"abc\rX", "Xbc", "", 1, 0},    {u"ab\ncd", "ab", "  cd", 4, 1},  // LF keeps the column
      {u"ab\r\ncd", "ab", "cd", 2, 1}, {u"abc\b\bX", "aXc", "", 2, 0},
      {u"\b\bok", "ok", "", 2, 0},  // nothing before column 0
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.row0 << "|" << c.row1);
    ASSERT_EQ(out->ClearScreen(out), EFI_SUCCESS);
    ASSERT_EQ(out->OutputString(out, c.text), EFI_SUCCESS);
    // Both sides are brought to four characters, so an empty expected row means four blanks and
    // leftover text would show.
    EXPECT_EQ(Row(0).substr(0, 4), (std::string(c.row0) + "    ").substr(0, 4));
    EXPECT_EQ(Row(1).substr(0, 4), (std::string(c.row1) + "    ").substr(0, 4));
    EXPECT_EQ(out->Mode->CursorColumn, c.column);
    EXPECT_EQ(out->Mode->CursorRow, c.row);
  }

  // Past the last column the text goes on in the next row.
  ASSERT_EQ(out->SetMode(out, 0), EFI_SUCCESS);
  // In 80 columns, characters 0 to 79 fill the first row. The "y" at index 80 opens the next one,
  // and the last "x" leaves the cursor at column 2.
  std::u16string line(82, u'x');
  line[80] = u'y';
  ASSERT_EQ(out->OutputString(out, line.c_str()), EFI_SUCCESS);
  EXPECT_EQ(Row(1).substr(0, 3), "yx ");
  EXPECT_EQ(out->Mode->CursorColumn, 2);
  EXPECT_EQ(out->Mode->CursorRow, 1);
}

TEST_F(TextOutputTest, ScrollsAtTheLastRow) {
  Plain100x31();
  ASSERT_EQ(out->OutputString(out, u"first"), EFI_SUCCESS);
  ASSERT_EQ(out->SetCursorPosition(out, 0, 30), EFI_SUCCESS);
  // The line feed on the last row, 30, moves everything up by one: "last" ends in row 29 and the
  // cursor stays in row 30.
  ASSERT_EQ(out->OutputString(out, u"last\r\n"), EFI_SUCCESS);
  EXPECT_EQ(Row(29).substr(0, 4), "last");
  EXPECT_EQ(Row(0).substr(0, 5), "     ") << "the top row left the screen";
  EXPECT_EQ(out->Mode->CursorRow, 30);
  EXPECT_EQ(WrongPixels(0, 29, u'l', 0x07), 0u) << "the frame buffer scrolled with the grid";
  EXPECT_EQ(WrongPixels(0, 30, u' ', 0x07), 0u);

  // Writing the bottom-right cell scrolls at once.
  ASSERT_EQ(out->SetAttribute(out, EFI_TEXT_ATTR(EFI_WHITE, EFI_RED)), EFI_SUCCESS);
  ASSERT_EQ(out->SetCursorPosition(out, 99, 30), EFI_SUCCESS);
  ASSERT_EQ(out->OutputString(out, u"Z"), EFI_SUCCESS);
  // The cursor wraps after column 99 and there is no row 31, so the grid scrolls: the Z ends up in
  // row 29, "last" in row 28, and the cursor at the start of the new row.
  EXPECT_EQ(console::CellAt(99, 29).code, u'Z');
  EXPECT_EQ(Row(28).substr(0, 4), "last");
  EXPECT_EQ(out->Mode->CursorColumn, 0);
  EXPECT_EQ(out->Mode->CursorRow, 30);
  EXPECT_EQ(WrongPixels(99, 29, u'Z', 0x4F), 0u);
  EXPECT_EQ(console::CellAt(0, 30).attribute, 0x4F) << "the new row takes the current attribute";
  EXPECT_EQ(WrongPixels(0, 30, u' ', 0x4F), 0u);
}

TEST_F(TextOutputTest, NothingIsPaintedInGraphicsModeButTheGridFollows) {
  Plain100x31();
  ASSERT_EQ(control->SetMode(control, EfiConsoleControlScreenGraphics), EFI_SUCCESS);
  // The three results start with the opposite of what is expected, so each check proves that
  // GetMode wrote its value.
  EFI_CONSOLE_CONTROL_SCREEN_MODE mode = EfiConsoleControlScreenText;
  BOOLEAN gopExists = FALSE, locked = TRUE;
  ASSERT_EQ(control->GetMode(control, &mode, &gopExists, &locked), EFI_SUCCESS);
  EXPECT_EQ(mode, EfiConsoleControlScreenGraphics);
  EXPECT_TRUE(gopExists);
  EXPECT_FALSE(locked);

  // A logo drawn through graphics output, then text written over it.
  EFI_GRAPHICS_OUTPUT_BLT_PIXEL logo = {0x10, 0x80, 0x20, 0};
  ASSERT_EQ(gop->Blt(gop, &logo, EfiBltVideoFill, 0, 0, 0, 0, 1024, 768, 0), EFI_SUCCESS);
  // A copy of the whole frame with the logo on it. The calls that follow cover attribute, cursor,
  // text with a line feed, clearing and a mode change, and each of them would paint in text mode.
  std::vector<uint32_t> before(console::FrameBuffer(), console::FrameBuffer() + 1024 * 768);
  ASSERT_EQ(out->SetAttribute(out, EFI_TEXT_ATTR(EFI_WHITE, EFI_BLUE)), EFI_SUCCESS);
  ASSERT_EQ(out->EnableCursor(out, TRUE), EFI_SUCCESS);
  ASSERT_EQ(out->OutputString(out, u"POST message\r\n"), EFI_SUCCESS);
  ASSERT_EQ(out->ClearScreen(out), EFI_SUCCESS);
  ASSERT_EQ(out->OutputString(out, u"Hidden"), EFI_SUCCESS);
  ASSERT_EQ(out->SetMode(out, 2), EFI_SUCCESS);
  ASSERT_EQ(out->OutputString(out, u"Kept"), EFI_SUCCESS);
  ASSERT_EQ(out->EnableCursor(out, FALSE), EFI_SUCCESS);
  EXPECT_TRUE(std::equal(before.begin(), before.end(), console::FrameBuffer())) << "the logo stays untouched";
  EXPECT_EQ(Row(0).substr(0, 4), "Kept");

  // Back in text mode the grid is painted again.
  ASSERT_EQ(control->SetMode(control, EfiConsoleControlScreenText), EFI_SUCCESS);
  // The repaint takes the grid as it is now: "Kept" in white on blue (0x1F), in the 100x31 layout
  // that was set while nothing was painted.
  EXPECT_EQ(WrongPixels(0, 0, u'K', 0x1F), 0u);
  EXPECT_EQ(WrongPixels(5, 0, u' ', 0x1F), 0u);
  // The last enumerator is a bound and not a mode of its own, so it is refused.
  EXPECT_EQ(control->SetMode(control, EfiConsoleControlScreenMaxValue), EFI_UNSUPPORTED);
}

TEST_F(TextOutputTest, CursorPositionAttributeAndReset) {
  Plain100x31();
  ASSERT_EQ(out->SetCursorPosition(out, 99, 30), EFI_SUCCESS);
  // Valid columns are 0 to 99 and rows 0 to 30. A refused position leaves the cursor where the
  // last accepted call put it.
  EXPECT_EQ(out->SetCursorPosition(out, 100, 0), EFI_UNSUPPORTED);
  EXPECT_EQ(out->SetCursorPosition(out, 0, 31), EFI_UNSUPPORTED);
  EXPECT_EQ(out->Mode->CursorColumn, 99);
  EXPECT_EQ(out->Mode->CursorRow, 30);

  // An attribute has seven bits, four for the foreground and three for the background; bit 7 is
  // refused.
  EXPECT_EQ(out->SetAttribute(out, 0x80), EFI_UNSUPPORTED);
  ASSERT_EQ(out->SetAttribute(out, EFI_TEXT_ATTR(EFI_BLACK, EFI_LIGHTGRAY)), EFI_SUCCESS);
  EXPECT_EQ(out->Mode->Attribute, 0x70);
  ASSERT_EQ(out->ClearScreen(out), EFI_SUCCESS);
  EXPECT_EQ(out->Mode->CursorColumn, 0);
  EXPECT_EQ(console::CellAt(50, 20).attribute, 0x70);
  EXPECT_EQ(WrongPixels(50, 20, u' ', 0x70), 0u) << "the screen is cleared in the background colour";

  // The cursor is an underline in its cell while visible.
  ASSERT_EQ(out->EnableCursor(out, TRUE), EFI_SUCCESS);
  EXPECT_TRUE(out->Mode->CursorVisible);
  ASSERT_EQ(out->SetCursorPosition(out, 10, 10), EFI_SUCCESS);
  // The top left pixel of cell (10, 10). The underline lies in its last pixel row, 18, in the
  // foreground colour, while row 5 still shows the background.
  const unsigned x = console::GridLeft() + 80, y = console::GridTop() + 10 * 19;
  EXPECT_EQ(console::PixelAt(x + 3, y + 18), console::PaletteColour(EFI_BLACK));
  EXPECT_EQ(console::PixelAt(x + 3, y + 5), console::PaletteColour(EFI_LIGHTGRAY));
  ASSERT_EQ(out->EnableCursor(out, FALSE), EFI_SUCCESS);
  // Hiding the cursor has to restore the cell below it, not just stop further drawing.
  EXPECT_EQ(console::PixelAt(x + 3, y + 18), console::PaletteColour(EFI_LIGHTGRAY));

  // Written at (10, 10), where the cursor still stands, so the blank found there after Reset shows
  // that the screen was cleared.
  ASSERT_EQ(out->OutputString(out, u"text"), EFI_SUCCESS);
  ASSERT_EQ(out->Reset(out, FALSE), EFI_SUCCESS);
  EXPECT_EQ(out->Mode->Attribute, 0x07);
  EXPECT_EQ(out->Mode->Mode, 2) << "Reset keeps the mode";
  EXPECT_EQ(out->Mode->CursorRow, 0);
  EXPECT_EQ(console::CellAt(10, 10).code, u' ');
  EXPECT_EQ(WrongPixels(10, 10, u' ', 0x07), 0u);
}

TEST_F(TextOutputTest, UnknownGlyphs) {
  Plain100x31();
  const CHAR16 unknown[] = {u'a', 0x0001, u'b', 0};  // control codes have no glyph in the font
  ASSERT_EQ(hosted::hii::FindGlyph(0x0001).width, 0u);
  // Line control characters pass although they have no glyph of their own: they are carried out,
  // not drawn.
  EXPECT_EQ(out->TestString(out, u"ab\r\n\b"), EFI_SUCCESS);
  EXPECT_EQ(out->TestString(out, unknown), EFI_UNSUPPORTED);
  // A warning, not an error: the rest of the string is still written, with the unknown character
  // taking one cell.
  EXPECT_EQ(out->OutputString(out, unknown), EFI_WARN_UNKNOWN_GLYPH);
  EXPECT_EQ(console::CellAt(2, 0).code, u'b');
  EXPECT_EQ(WrongPixels(1, 0, u' ', 0x07), 0u) << "drawn as the font's blank";
  // The screen shows a blank for the unknown character while the dump writes "?", so the two can
  // be told apart in the text.
  EXPECT_EQ(Row(0).substr(0, 3), "a?b");
}

TEST_F(TextOutputTest, GraphicsModeChangeStartsTheTextOver) {
  // The full-screen mode of 1024x768, which the smaller screen below no longer offers; the text
  // therefore has to fall back to a mode that exists.
  ASSERT_EQ(out->Mode->Mode, 3);
  ASSERT_EQ(out->OutputString(out, u"old"), EFI_SUCCESS);
  ASSERT_EQ(gop->SetMode(gop, 1), EFI_SUCCESS);  // 800x600: no 128x40 any more
  EXPECT_EQ(out->Mode->MaxMode, 3);
  EXPECT_EQ(out->Mode->Mode, 0);
  EXPECT_EQ(console::Columns(), 80u);
  // 80 columns take 640 of the 800 pixels, which leaves (800 - 640) / 2 = 80 on each side.
  EXPECT_EQ(console::GridLeft(), 80u);
  EXPECT_EQ(console::CellAt(0, 0).code, u' ');
  ASSERT_EQ(out->SetMode(out, 2), EFI_SUCCESS);
  ASSERT_EQ(out->EnableCursor(out, FALSE), EFI_SUCCESS);
  ASSERT_EQ(out->OutputString(out, u"new"), EFI_SUCCESS);
  EXPECT_EQ(console::GridLeft(), 0u);
  // 31 rows take 589 of 600 pixels; half of the remaining 11 is 5 after integer division.
  EXPECT_EQ(console::GridTop(), 5u);
  EXPECT_EQ(WrongPixels(0, 0, u'n', 0x07), 0u);
}

// What a script's text check sees: a text of the grid counts only while its cells show on screen.
TEST_F(TextOutputTest, AGridTextShowsOnlyWhileItsCellsArePainted) {
  // The step is a plain function pointer, so the lambdas below capture nothing and get the
  // protocols as arguments.
  struct Case {
    const char* what;
    void (*after)(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* out, EFI_CONSOLE_CONTROL_PROTOCOL* control,
                  EFI_GRAPHICS_OUTPUT_PROTOCOL* gop);
    bool shown;
  };
  // Static, because a lambda without captures can use only variables of static duration from the
  // surrounding function.
  static EFI_GRAPHICS_OUTPUT_BLT_PIXEL black = {0, 0, 0, 0};
  const Case cases[] = {
      {"painted", [](auto*, auto*, auto*) {}, true},
      {"written while console control shows graphics",
       [](auto* out, auto* control, auto*) {
         control->SetMode(control, EfiConsoleControlScreenGraphics);
         out->ClearScreen(out);
         // Now the grid has the text in row 0, while the frame buffer still shows the copy painted
         // earlier in row 4. The text does not count as shown, since the cells that hold it now
         // are not painted.
         out->OutputString(out, const_cast<CHAR16*>(u"Entering Boot Menu..."));
       },
       false},
      {"written while console control shows graphics, then back in text mode",
       [](auto* out, auto* control, auto*) {
         control->SetMode(control, EfiConsoleControlScreenGraphics);
         out->ClearScreen(out);
         out->OutputString(out, const_cast<CHAR16*>(u"Entering Boot Menu..."));
         control->SetMode(control, EfiConsoleControlScreenText);
       },
       true},
      {"wiped by a graphics fill",
       [](auto*, auto*, auto* gop) { gop->Blt(gop, &black, EfiBltVideoFill, 0, 0, 0, 0, 1024, 768, 0); }, false},
      {"half of it wiped",
       [](auto*, auto*, auto* gop) {
         // A black stripe one cell wide over column 9, the "B" of "Boot". Both texts looked for
         // below contain that cell, and one missing character is enough for either not to be
         // shown.
         gop->Blt(gop, &black, EfiBltVideoFill, 0, 0, console::GridLeft() + 9 * 8, 0, 8, 768, 0);
       },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts on a new boot, so neither the graphics mode nor a fill carries over to the
    // next.
    TearDown();
    Boot();
    Plain100x31();
    ASSERT_EQ(out->SetCursorPosition(out, 0, 4), EFI_SUCCESS);
    ASSERT_EQ(out->OutputString(out, u"Entering Boot Menu..."), EFI_SUCCESS);
    c.after(out, control, gop);
    // The grid holds the text in each case, whatever happens to the pixels; only TextGridShows may
    // tell the cases apart.
    ASSERT_NE(console::TextGridString().find("Entering Boot Menu..."), std::string::npos);
    EXPECT_EQ(console::TextGridShows("Entering Boot Menu..."), c.shown);
    // Spaces have nothing to show; a text the grid lacks never shows.
    EXPECT_EQ(console::TextGridShows("Boot Menu"), c.shown);
    EXPECT_FALSE(console::TextGridShows("Leaving Boot Menu"));
  }
}

TEST_F(TextOutputTest, TextGridDump) {
  ASSERT_EQ(out->SetMode(out, 0), EFI_SUCCESS);
  ASSERT_EQ(out->SetAttribute(out, 0x1E), EFI_SUCCESS);
  ASSERT_EQ(out->OutputString(out, u"Main"), EFI_SUCCESS);
  ASSERT_EQ(out->SetCursorPosition(out, 76, 24), EFI_SUCCESS);
  ASSERT_EQ(out->SetAttribute(out, 0x70), EFI_SUCCESS);
  ASSERT_EQ(out->OutputString(out, u"end"), EFI_SUCCESS);

  std::string grid = console::TextGridString();
  // 25 rows of 80 characters and a newline each. The size in bytes comes out this way because the
  // text is ASCII throughout.
  ASSERT_EQ(grid.size(), 25u * 81);
  EXPECT_EQ(grid.substr(0, 81), "Main" + std::string(76, ' ') + "\n");
  EXPECT_EQ(grid.substr(24 * 81, 81), std::string(76, ' ') + "end \n");

  std::string dump = console::ScreenDump();
  ASSERT_EQ(dump.compare(0, 1, "#"), 0) << "a header says what follows";
  size_t gridAt = dump.find(grid);
  ASSERT_NE(gridAt, std::string::npos);
  // The dump goes on after the grid with a heading and one line per row, two hex digits for each
  // cell's attribute.
  std::istringstream attributes(dump.substr(gridAt + grid.size()));
  std::string line;
  std::getline(attributes, line);
  EXPECT_EQ(line, "# attributes");
  std::vector<std::string> rows;
  while (std::getline(attributes, line)) rows.push_back(line);
  ASSERT_EQ(rows.size(), 25u);
  // The four cells of "Main" have 0x1e. The others keep 07 from the clearing, as SetAttribute
  // affects only what is written after it.
  std::string firstRow = "1e1e1e1e";
  for (int i = 4; i < 80; ++i) firstRow += "07";
  EXPECT_EQ(rows[0], firstRow);
  // Column 76 starts at digit 76 * 2 = 152: three cells of "end" in 70, then the untouched last
  // column.
  EXPECT_EQ(rows[24].substr(152, 8), "70707007");

  // A name of this process's own: the case also runs in the shuffled run of the whole program.
  std::string path = ::testing::TempDir() + "/screen-" + std::to_string(getpid()) + ".txt";
  ASSERT_TRUE(console::WriteTextGrid(path));
  // Opened as binary, so the comparison covers the exact bytes, line ends included.
  std::ifstream in(path, std::ios::binary);
  std::string written((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(written, dump);
  std::remove(path.c_str());
}

TEST_F(TextOutputTest, CallLogRecordsEachCall) {
  // Drops whatever the boot has logged, so the list below is complete. ClearScreen leaves one
  // entry, although it also moves the cursor home.
  console::ClearTextCalls();
  out->SetCursorPosition(out, 3, 4);
  out->SetAttribute(out, 0x1F);
  out->OutputString(out, u"ab");
  out->ClearScreen(out);
  out->EnableCursor(out, FALSE);
  std::vector<std::string> expected = {"SetCursorPosition 3 4", "SetAttribute 0x1f", "OutputString \"ab\"",
                                       "ClearScreen", "EnableCursor FALSE"};
  EXPECT_EQ(console::TextCalls(), expected);
}

}  // namespace

// ---- painting only what changed ------------------------------------------------------------------

// Marks stored straight into the frame buffer, where the console does not see them: one in the top
// pixel row of every cell (clear of the underline) and two outside the grid. Whatever paints a cell
// or the margin overwrites its mark.
class FrameMarks {
 public:
  // Goes over the grid as it is now, so it has to run after a case's preparation and before the
  // action under test. The last two marks, in opposite corners of the screen, lie in the margin as
  // long as the grid leaves pixel rows free above and below.
  FrameMarks() {
    for (unsigned row = 0; row < console::Rows(); ++row) {
      for (unsigned column = 0; column < console::Columns(); ++column) {
        Put(console::GridLeft() + column * 8 + 3, console::GridTop() + row * 19);
      }
    }
    Put(0, 0);
    Put(console::ScreenWidth() - 1, console::ScreenHeight() - 1);
  }
  size_t Count() const { return at_.size(); }
  // Counts the marks that have been painted over. The stored indices fit only the resolution in
  // force when the marks were set.
  size_t Lost() const {
    size_t lost = 0;
    for (size_t i : at_) lost += console::FrameBuffer()[i] != kMark;
    return lost;
  }

 private:
  static constexpr uint32_t kMark = 0x00C0FFEE;  // no palette colour
  // Writes past the console's drawing calls on purpose: had the console noticed the change, it
  // would repaint these cells itself and the count would mean nothing.
  void Put(unsigned x, unsigned y) {
    size_t i = static_cast<size_t>(y) * console::ScreenWidth() + x;
    console::FrameBuffer()[i] = kMark;
    at_.push_back(i);
  }
  std::vector<size_t> at_;
};

TEST_F(TextOutputTest, ClearOrModeSetPaintsOnlyCellsThatChange) {
  using Step = void (*)(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL*, EFI_GRAPHICS_OUTPUT_PROTOCOL*);
  // Stands for every mark, margin included. That differs from 128 * 40, which means all cells but
  // an untouched margin.
  constexpr size_t kAll = SIZE_MAX;
  struct Case {
    const char* name;
    Step before;  // then the marks go in
    Step action;
    size_t lost;  // marks the action overwrites
  } cases[] = {
      {"a clear screen cleared again", [](auto* o, auto*) { o->ClearScreen(o); },
       [](auto* o, auto*) { o->ClearScreen(o); }, 0},
      {"the cursor stays where it is drawn", [](auto* o, auto*) { o->EnableCursor(o, TRUE); },
       [](auto* o, auto*) { o->ClearScreen(o); }, 0},
      {"another foreground over a clear screen",
       [](auto* o, auto*) {
         o->EnableCursor(o, FALSE);  // the underline takes the foreground
         o->SetAttribute(o, EFI_TEXT_ATTR(EFI_WHITE, EFI_BLACK));
         o->ClearScreen(o);
       },
       [](auto* o, auto*) {
         o->SetAttribute(o, EFI_TEXT_ATTR(EFI_YELLOW, EFI_BLACK));
         o->ClearScreen(o);
       },
       0},
      {"the same mode again", [](auto* o, auto*) { o->EnableCursor(o, FALSE); },
       [](auto* o, auto*) { o->SetMode(o, 3); }, 0},
      {"another mode of a black screen", [](auto* o, auto*) { o->EnableCursor(o, FALSE); },
       [](auto* o, auto*) { o->SetMode(o, 2); }, 0},
      {"a reset of a clear screen", [](auto* o, auto*) { o->EnableCursor(o, FALSE); },
       [](auto* o, auto*) { o->Reset(o, FALSE); }, 0},
      {"text, then the whole screen filled black through graphics output",
       [](auto* o, auto* g) {
         o->EnableCursor(o, FALSE);
         o->OutputString(o, u"POST text");
         EFI_GRAPHICS_OUTPUT_BLT_PIXEL black = {0, 0, 0, 0};
         // The console takes note of this fill: the cells are black already, so clearing
         // afterwards has nothing to paint, although the grid still held text.
         g->Blt(g, &black, EfiBltVideoFill, 0, 0, 0, 0, 1024, 768, 0);
       },
       [](auto* o, auto*) { o->ClearScreen(o); }, 0},
      {"three characters cleared",
       [](auto* o, auto*) {
         o->EnableCursor(o, FALSE);
         o->OutputString(o, u"abc");
       },
       [](auto* o, auto*) { o->ClearScreen(o); }, 3},
      {"a logo over eight cells",
       [](auto* o, auto* g) {
         EFI_GRAPHICS_OUTPUT_BLT_PIXEL red = {0, 0, 0xC0, 0};
         // Starts at column 10 and row 5 (95 / 19) and covers 32 x 38 pixels, which is 4 columns
         // by 2 rows: the eight cells to be repainted.
         g->Blt(g, &red, EfiBltVideoFill, 0, 0, console::GridLeft() + 80, console::GridTop() + 95, 32, 38, 0);
       },
       [](auto* o, auto*) { o->ClearScreen(o); }, 8},
      {"a logo in the margin, then the same mode",
       [](auto* o, auto* g) {
         o->EnableCursor(o, FALSE);
         EFI_GRAPHICS_OUTPUT_BLT_PIXEL red = {0, 0, 0xC0, 0};
         // The 128x40 grid starts at pixel row 4, so these two rows lie wholly in the margin. Both
         // margin marks are lost, even the one in the far corner: the margin is repainted as a
         // whole, and no cell with it.
         g->Blt(g, &red, EfiBltVideoFill, 0, 0, 0, 0, 4, 2, 0);
       },
       [](auto* o, auto*) { o->SetMode(o, 3); }, 2},
      {"a new background", [](auto* o, auto*) { o->EnableCursor(o, FALSE); },
       [](auto* o, auto*) {
         // A new background changes all 5120 cells, but the margin stays black and keeps its two
         // marks.
         o->SetAttribute(o, EFI_TEXT_ATTR(EFI_WHITE, EFI_BLUE));
         o->ClearScreen(o);
       },
       128 * 40},
      {"another mode of a blue screen",
       [](auto* o, auto*) {
         o->SetAttribute(o, EFI_TEXT_ATTR(EFI_WHITE, EFI_BLUE));
         o->ClearScreen(o);
       },
       [](auto* o, auto*) { o->SetMode(o, 2); }, kAll},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    hosted::PlatformStop();
    Boot();
    // The expected counts below are worked out for this mode.
    ASSERT_EQ(out->Mode->Mode, 3);  // 128 x 40, the grid fills the width
    c.before(out, gop);
    FrameMarks marks;
    c.action(out, gop);
    // Marks lost equals cells painted, as each cell carries one, plus up to two for the margin.
    EXPECT_EQ(marks.Lost(), c.lost == kAll ? marks.Count() : c.lost);
  }
}

// After each run of calls the frame buffer holds what a full repaint of the grid gives: the
// console's record of what it shows never lets a changed cell go unpainted.
TEST_F(TextOutputTest, PaintingChangedCellsGivesTheFullRepaintsFrame) {
  using Run = void (*)(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL*, EFI_GRAPHICS_OUTPUT_PROTOCOL*);
  struct Case {
    const char* name;
    Run run;
  } cases[] = {
      {"wide glyphs written over by halves and whole",
       [](auto* o, auto*) {
         o->OutputString(o, u"a\u4E2D\u6587b\u4E2D");
         // The columns are chosen to cut glyphs in half. Column 2 is the right half of the first
         // ideograph. The glyph written at 4 covers the right half of the second one and the "b".
         // "yz" at 5 then hits the right half of that glyph and the left half of the last.
         o->SetCursorPosition(o, 2, 0);
         o->OutputString(o, u"x");
         o->SetCursorPosition(o, 4, 0);
         o->OutputString(o, u"\u6587");
         o->SetCursorPosition(o, 5, 0);
         o->OutputString(o, u"yz");
       }},
      {"the cursor moves and changes colour",
       [](auto* o, auto*) {
         o->EnableCursor(o, TRUE);
         o->SetCursorPosition(o, 10, 3);
         o->SetAttribute(o, EFI_TEXT_ATTR(EFI_YELLOW, EFI_RED));
         o->SetCursorPosition(o, 11, 3);
         o->OutputString(o, u"\u4E2D");
         o->SetCursorPosition(o, 12, 3);  // on the glyph's second half
         o->SetAttribute(o, EFI_TEXT_ATTR(EFI_GREEN, EFI_BLACK));
       }},
      {"scrolling in colour",
       [](auto* o, auto*) {
         // 50 lines on 40 rows make the screen scroll repeatedly, each line in another attribute.
         // The remainder keeps the value below 0x80, which SetAttribute would refuse.
         for (int i = 0; i < 50; ++i) {
           o->SetAttribute(o, static_cast<UINTN>(i % 0x80));
           o->OutputString(o, u"line\u4E2D of text\r\n");
         }
       }},
      {"logos under and beside the text, then the text again",
       [](auto* o, auto* g) {
         EFI_GRAPHICS_OUTPUT_BLT_PIXEL red = {0, 0, 0xC0, 0}, black = {0, 0, 0, 0};
         o->OutputString(o, u"kept under the logo");
         g->Blt(g, &red, EfiBltVideoFill, 0, 0, 5, 10, 100, 50, 0);   // the grid starts at row 4
         g->Blt(g, &black, EfiBltVideoFill, 0, 0, 9, 30, 30, 11, 0);  // parts of cells only
         // Copies the top left 64 x 64 pixels, part of the red logo included, to a place that
         // lines up with no cell border. The pixels come from the screen itself, so no buffer is
         // passed.
         g->Blt(g, nullptr, EfiBltVideoToVideo, 0, 0, 200, 100, 64, 64, 0);
         o->ClearScreen(o);
         o->OutputString(o, u"after");
       }},
      {"text modes one after another",
       [](auto* o, auto*) {
         o->SetAttribute(o, EFI_TEXT_ATTR(EFI_WHITE, EFI_BLUE));
         o->SetMode(o, 2);
         o->OutputString(o, u"blue");
         o->SetAttribute(o, EFI_TEXT_ATTR(EFI_LIGHTGRAY, EFI_BLACK));
         o->SetMode(o, 0);
         o->EnableCursor(o, TRUE);
         o->SetMode(o, 3);
         o->OutputString(o, u"back");
       }},
      {"a new graphics mode",
       [](auto* o, auto* g) {
         o->SetAttribute(o, EFI_TEXT_ATTR(EFI_WHITE, EFI_CYAN));
         o->OutputString(o, u"before");
         // Changes the size of the screen, which is why the number of pixels is worked out only
         // after the run.
         g->SetMode(g, 1);
         o->OutputString(o, u"after");
       }},
      {"a copy over the text, then the same text written again",
       [](auto* o, auto* g) {
         o->OutputString(o, u"0123456789");
         // Copies the picture of the first five cells over the next five: the screen reads
         // 0123401234 while the grid still holds 0123456789. Writing the same text again must
         // repaint those cells, although their contents in the grid do not change.
         g->Blt(g, nullptr, EfiBltVideoToVideo, console::GridLeft(), console::GridTop(), console::GridLeft() + 40,
                console::GridTop(), 40, 19, 0);
         o->SetCursorPosition(o, 0, 0);
         o->OutputString(o, u"0123456789");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    hosted::PlatformStop();
    Boot();
    c.run(out, gop);
    const size_t pixels = static_cast<size_t>(console::ScreenWidth()) * console::ScreenHeight();
    // Saved before the switch to graphics and back, which paints over the frame buffer that is
    // being judged.
    std::vector<uint32_t> painted(console::FrameBuffer(), console::FrameBuffer() + pixels);
    ASSERT_EQ(control->SetMode(control, EfiConsoleControlScreenGraphics), EFI_SUCCESS);
    ASSERT_EQ(control->SetMode(control, EfiConsoleControlScreenText), EFI_SUCCESS);  // paints the grid whole
    size_t differ = 0;
    for (size_t i = 0; i < pixels; ++i) differ += painted[i] != console::FrameBuffer()[i];
    EXPECT_EQ(differ, 0u);
  }
}

TEST_F(TextOutputTest, CallLogKeepsTheLastCallsOnly) {
  console::ClearTextCalls();
  // The column changes with each call, so an entry's text tells which call it came from.
  for (int i = 0; i < 1000; ++i) out->SetCursorPosition(out, static_cast<UINTN>(i % 100), 0);
  std::u16string longText(5000, u'w');
  out->OutputString(out, longText.c_str());
  out->ClearScreen(out);
  // The count covers all calls since the clearing: 1000 moves, one text and one ClearScreen. The
  // list itself keeps only the last 256.
  EXPECT_EQ(console::TextCallCount(), 1002u);
  std::vector<std::string> calls = console::TextCalls();
  ASSERT_EQ(calls.size(), 256u);
  // 1002 - 256 = 746 calls have dropped out, and 746 % 100 gives column 46.
  EXPECT_EQ(calls[0], "SetCursorPosition 46 0");  // call 746, the oldest kept
  EXPECT_EQ(calls[253], "SetCursorPosition 99 0");
  // A long text is kept up to 256 characters, with its full length noted, so one call cannot fill
  // the log.
  EXPECT_EQ(calls[254], "OutputString \"" + std::string(256, 'w') + "\" (cut, 5000 characters)");
  EXPECT_EQ(calls[255], "ClearScreen");
  console::ClearTextCalls();
  EXPECT_EQ(console::TextCallCount(), 0u);
  EXPECT_TRUE(console::TextCalls().empty());
}
