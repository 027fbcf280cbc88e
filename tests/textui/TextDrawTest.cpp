// Text drawing through the platform's console: colour escapes, font markers, wide glyphs,
// wrapping, alignment, rectangles and boxes, clipping at the screen's end, the POST message area.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "EngineServices.h"
#include "engine/base/BaseLib.h"
#include "engine/hii/HiiStrings.h"
#include "platform/Platform.h"
#include "platform/console/Console.h"
#include "tests/support/DriverBoot.h"
#include "textui/TextDraw.h"
#include "textui/TextScreen.h"

namespace console = hosted::console;

namespace {

// Drawing calls write to the ActiveScreen buffer, and cells reach the console only through a
// flush. Tests read ActiveScreen to see what was stored and console::CellAt, after a flush, to see
// what is shown.
class TextDrawTest : public driverboot::DriverTest {
 protected:
  void SetUp() override {
    DriverTest::SetUp();
    // The tests rely on this size when they index the buffer as row * 100 + column: cell 410 is
    // row 4, column 10.
    ScreenColumns = 100;
    ScreenRows = 31;
    // A fatal failure here makes gtest skip the test body, so no test draws without its buffers.
    ASSERT_EQ(SetTextModeToScreenSize(), EFI_SUCCESS);
    ASSERT_EQ(AllocateScreenBuffers(), EFI_SUCCESS);
    ClearScreen();
    FlushScreen();
    console::ClearTextCalls();
  }

  // Marks rows 0 to ScreenRows - 1 dirty, so the flush doesn't depend on which rows the drawing
  // call itself marked.
  static void FlushAll() {
    MarkDirtyRows(0, ScreenRows - 1);
    FlushScreen();
  }

  // The characters of a console row from a column, wide glyphs once.
  static std::u16string Grid(unsigned row, unsigned column = 0, unsigned count = 100) {
    // The result can be shorter than count, because the second cell of a wide glyph adds nothing:
    // 11 cells holding five wide glyphs and a bar give 6 characters.
    std::u16string text;
    for (unsigned c = column; c < column + count && c < console::Columns(); ++c) {
      console::Cell cell = console::CellAt(c, row);
      if (!cell.continuation) text += cell.code;
    }
    return text;
  }

  // The caller of WrapText owns the returned pool string, so it is copied before being freed. A
  // null result becomes a text that matches no expected value.
  static std::u16string Wrap(const char16_t* text, UINTN width, UINT16* lines) {
    CHAR16* wrapped = WrapText(text, width, lines);
    std::u16string result = wrapped != nullptr ? std::u16string(wrapped) : u"<null>";
    FreePoolAndClear(&wrapped);
    return result;
  }
};

// The low four bits are the foreground with intensity as bit 3, the high bits the background.
// 1;37;44 gives 7 + 8 on blue, 0x1F. ANSI and console number colours differently: red is 41 in the
// escape but 4 in the attribute, so 0;41 over 0x0F clears the intensity and gives 0x47. An escape
// without numbers goes back to the call's attribute.
TEST_F(TextDrawTest, ColourEscapesSetTheAttributeOfWhatFollows) {
  struct Case {
    const char* name;
    const char16_t* text;
    UINT8 attribute;
    const char16_t* shown;        // the characters from column 0
    // An empty list leaves the attributes unchecked and compares only the characters.
    std::vector<UINT8> expected;  // their attributes
  } cases[] = {
      {"intensity, foreground and background", u"\x1b[1;37;44mab\x1b[mc", 0x07, u"abc", {0x1F, 0x1F, 0x07}},
      {"background alone keeps the call's foreground", u"\x1b[44mab", 0x0E, u"ab", {0x1E, 0x1E}},
      {"intensity and background", u"\x1b[0;41mx", 0x0F, u"x", {0x47}},
      {"an unknown colour number is black", u"\x1b[1;99;44mx", 0x07, u"x", {0x18}},
      {"eleven characters in all still count", u"\x1b[01;32;40mx", 0x07, u"x", {0x0A}},
      {"no m within eleven characters is text", u"\x1b[1;37;44;5mx", 0x07, u"\x1b[1;37;44;5mx", {}},
      {"an unfinished sequence is text", u"ab\x1b[4", 0x07, u"ab\x1b[4", {}},
      {"attribute 0 keeps the cells' colours", u"ab", 0x00, u"ab", {0x5A, 0x5A}},
      {"attribute 0 with a colour stores the colour", u"a\x1b[42mb", 0x00, u"ab", {0x5A, 0x20}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The row starts as 0x5A, a colour no case passes in, so cells that keep their old colour
    // under attribute 0 can be told from cells that were recoloured.
    FillRectangle(0, 3, 40, 1, 0x5A);
    DrawString(0, 3, c.text, c.attribute);
    FlushAll();
    std::u16string shown(c.shown);
    EXPECT_EQ(Grid(3, 0, static_cast<unsigned>(shown.size())), shown);
    for (size_t i = 0; i < c.expected.size(); ++i) {
      EXPECT_EQ(console::CellAt(static_cast<unsigned>(i), 3).attribute, c.expected[i]) << "cell " << i;
    }
  }
}

// The result is the index of the closing m, not the length: in ESC[1;37;44m the m is at index 9. 0
// means that no sequence starts at the first character, and 255 stands for a number the sequence
// doesn't give.
TEST_F(TextDrawTest, ColourEscapeParserAndCopy) {
  struct Case {
    const char16_t* text;
    UINTN result;
    UINT8 intensity, foreground, background;
  } cases[] = {
      {u"\x1b[m", 2, 255, 255, 255},    {u"\x1b[44m", 4, 255, 255, 44},   {u"\x1b[1;44m", 6, 1, 255, 44},
      {u"\x1b[1;37;44m", 9, 1, 37, 44}, {u"\x1b[1;37;44;5m", 0, 0, 0, 0}, {u"\x1b(44m", 0, 0, 0, 0},
      {u"\x1b[", 0, 0, 0, 0},           {u"x\x1b[m", 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    UINT8 i = 0, f = 0, b = 0;
    UINTN result = ParseAnsiColorEscape(c.text, &i, &f, &b);
    // The label drops the first character, which keeps the escape character out of the message for
    // the sequences that begin with it.
    EXPECT_EQ(result, c.result) << std::string(c.text, c.text + std::u16string(c.text).size()).substr(1);
    // The three numbers are compared only after a match; a result of 0 promises nothing about them
    // here.
    if (result != 0) {
      EXPECT_EQ(i, c.intensity);
      EXPECT_EQ(f, c.foreground);
      EXPECT_EQ(b, c.background);
    }
  }
  CHAR16 buffer[kColorSequenceBufferLength] = u"unchanged";
  CopyColorEscape(u"plain", buffer);
  EXPECT_EQ(std::u16string(buffer), u"unchanged");
  // With two sequences in the text, the last one is what remains in the buffer.
  CopyColorEscape(u"\x1b[41ma\x1b[1;37;44mb", buffer);
  EXPECT_EQ(std::u16string(buffer), u"\x1b[1;37;44m");
  CopyColorEscape(u"\x1b[m", buffer);
  EXPECT_EQ(std::u16string(buffer), u"\x1b[m");
  // Index 3 would be zero from the terminator alone. Index 4 held the 3 of 37 from the previous
  // copy, so it shows that the old contents are gone.
  EXPECT_EQ(buffer[4], 0);  // cleared before the copy
}

TEST_F(TextDrawTest, FontMarkersStoreNothing) {
  DrawString(0, 2, u"\uFFF0\uFFF1\uFFF0", 0x4F);
  // Cell 200 is row 2, column 0. It keeps its blank and 0x07 rather than taking 0x4F, so a marker
  // changes neither character nor colour.
  EXPECT_EQ(ActiveScreen->Characters[200], u' ');
  EXPECT_EQ(ActiveScreen->Attributes[200], 0x07);
  DrawString(0, 2, u"a\uFFF0b\uFFF1c", 0x07);
  FlushAll();
  // The letters stand side by side because markers take no column; the fourth cell is still blank.
  EXPECT_EQ(Grid(2, 0, 4), u"abc ");
}

TEST_F(TextDrawTest, WideGlyphsAdvanceTwoCells) {
  const char16_t* wide = u"\u4E2D\u6587\u5B57\u4F53\u6D4B";
  EXPECT_EQ(TextCellWidth(wide), 10u);
  EXPECT_TRUE(IsWideGlyph(u'\u4E2D'));
  EXPECT_FALSE(IsWideGlyph(u'a'));
  // Two glyphs take 4 of the 5 cells; the odd cell can't hold half a glyph.
  EXPECT_EQ(CharsFittingWidth(wide, 5), 2);
  DrawString(10, 4, wide, 0x1F);
  // Five glyphs from column 10 end at column 19, so the bar at column 20 touches the last one
  // without cutting it.
  DrawString(20, 4, u"|", 0x1F);
  // Each glyph is stored in the first of its two cells: 410, 412, up to 418.
  for (UINTN i = 0; i < 5; ++i) EXPECT_EQ(ActiveScreen->Characters[410 + 2 * i], wide[i]);
  FlushAll();
  EXPECT_EQ(Grid(4, 10, 11), std::u16string(wide) + u"|");
  EXPECT_TRUE(console::CellAt(19, 4).continuation);
}

TEST_F(TextDrawTest, DrawingStopsAtTheScreensLastCell) {
  // Columns 97 to 99 take a, b and c. The d would fall on cell 3100, one past the last cell, 3099.
  DrawString(97, 30, u"abcdef", 0x1F);
  EXPECT_EQ(ActiveScreen->Characters[kScreenCells - 1], u'c');
  EXPECT_EQ(ActiveScreen->Attributes[kScreenCells - 1], 0x1F);
  // A wide glyph whose second half would fall off the screen is dropped.
  DrawString(99, 30, u"\u4E2D", 0);
  EXPECT_EQ(ActiveScreen->Characters[kScreenCells - 1], u'c');
  // This call and the next both start at cell 3100, the first one outside the screen.
  DrawChar(u'Z', kScreenCells);
  DrawString(0, 31, u"off screen", 0x1F);

  // On a smaller screen the cells past ScreenColumns x ScreenRows are not the screen's.
  ScreenColumns = 80;
  // The stride is now 80, so the text starts at 23 * 80 + 78 = 1918 and x lands on 1919. Cell 1920
  // still exists in the buffer, so only a check against the current size stops y from being stored
  // there.
  ScreenRows = 24;
  DrawString(78, 23, u"wxyz", 0x2F);
  EXPECT_EQ(ActiveScreen->Characters[1919], u'x');
  EXPECT_EQ(ActiveScreen->Characters[1920], u' ');
  EXPECT_EQ(ActiveScreen->Attributes[1920], 0x07);
  DrawChar(u'Z', 1919);
  // DrawChar takes a cell index and no attribute; here it replaces the 0x2F left by the string
  // with 0x0F.
  EXPECT_EQ(ActiveScreen->Attributes[1919], 0x0F);
}

// A break goes to the last blank inside the width, so in width 7 the first line is abc: the blank
// after def lies just outside. Width 8 includes it and keeps abc def together. Escapes in the
// source count towards the width, which is why five escape characters push def to a new line at
// width 9. Each line ends in a newline, a width of 0 acts as 1, and empty text gives an empty
// string, not null.
TEST_F(TextDrawTest, WrapBreaksAtBlanksAndCarriesColours) {
  struct Case {
    const char16_t* text;
    UINTN width;
    const char16_t* wrapped;
    UINT16 lines;
  } cases[] = {
      {u"abc def ghi", 7, u"abc\ndef ghi\n", 2},
      {u"abc def ghi", 8, u"abc def\nghi\n", 2},
      {u"abcdefghijkl", 5, u"abcde\nfghij\nkl\n", 3},
      {u"ab\r\ncd\ref\ngh", 10, u"ab\ncd\nef\ngh\n", 4},
      {u"a\n\nb", 10, u"a\n\nb\n", 3},
      {u"\x1b[44mabc def", 9, u"\x1b[44mabc\n\x1b[44mdef\n", 2},
      {u"\x1b[44mab cd \x1b[mef", 7, u"\x1b[44mab\n\x1b[44mcd\n\x1b[mef\n", 3},
      // The blanks at a break are dropped, those inside a line and at the text's end stay.
      {u"ab  cd  ef  gh", 6, u"ab\ncd\nef  gh\n", 3},
      {u"ab  cd   \nef ", 4, u"ab\ncd\nef \n", 3},
      {u"\u4E2D\u6587\u5B57 ab", 4, u"\u4E2D\u6587\n\u5B57\nab\n", 3},
      {u"xyz", 0, u"x\ny\nz\n", 3},
      {u"", 10, u"", 0},
  };
  for (const Case& c : cases) {
    // The starting value shows that the count is written even for empty text, where it must become
    // 0.
    UINT16 lines = 0xAAAA;
    EXPECT_EQ(Wrap(c.text, c.width, &lines), std::u16string(c.wrapped)) << "width " << c.width;
    EXPECT_EQ(lines, c.lines);
  }
}

TEST_F(TextDrawTest, WrapHasRoomForAColourOnEveryLine) {
  // Many short lines after a colour: each wrapped line repeats the sequence.
  std::u16string text = u"\x1b[1;37;44m";
  for (int i = 0; i < 200; ++i) text += u"a b ";
  UINT16 lines = 0;
  std::u16string wrapped = Wrap(text.c_str(), 10, &lines);
  // The ten-character sequence fills the first line by itself. The 800 characters after it make 80
  // lines of 10, so the repeated sequences don't count towards the width.
  EXPECT_EQ(lines, 1 + 80);
  size_t repeats = 0;
  for (size_t at = wrapped.find(u"\x1b["); at != std::u16string::npos; at = wrapped.find(u"\x1b[", at + 1)) repeats++;
  EXPECT_EQ(repeats, 81u);
}

TEST_F(TextDrawTest, MultilineStringDrawsWrappedLinesOnRows) {
  // Column 5, row 10, width 8, at most 2 lines. The text wraps into "one two", "three" and "four".
  DrawMultilineString(5, 10, 8, 2, u"one two three four", 0x1F);
  FlushAll();
  EXPECT_EQ(Grid(10, 5, 8), u"one two ");
  EXPECT_EQ(Grid(11, 5, 8), u"three   ");
  EXPECT_EQ(Grid(12, 5, 8), u"        ");  // the third line is beyond the maximum
  EXPECT_EQ(console::CellAt(5, 11).attribute, 0x1F);
}

// Centring rounds down: in 10..31 there are 17 spare cells, so the text starts at 10 + 8 = 18, as
// in 10..30. Text too long for its span is cut when centred, but right alignment draws it whole
// from the start column, past the end.
TEST_F(TextDrawTest, AlignedStrings) {
  struct Case {
    UINTN alignment;
    UINTN start, end;
    const char16_t* text;
    unsigned column;  // where the text lands
    const char16_t* shown;
  } cases[] = {
      {kAlignCentre, 10, 30, u"abcd", 18, u"abcd"},        {kAlignCentre, 10, 31, u"abcd", 18, u"abcd"},
      {kAlignRight, 10, 30, u"abcd", 26, u"abcd"},         {kAlignLeft, 10, 30, u"abcd", 10, u"abcd"},
      {kAlignCentre, 10, 14, u"abcdefgh", 10, u"abcd "},  // cut to the span
      {kAlignRight, 10, 14, u"abcdefgh", 10, u"abcdefgh"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "alignment " << c.alignment << " in " << c.start << ".." << c.end);
    // Clears what the previous case drew, which would otherwise show beside the new text.
    FillRectangle(0, 6, 60, 1, 0x07);
    DrawAlignedString(c.start, c.end, 6, c.alignment, c.text, 0x1F);
    FlushAll();
    std::u16string shown(c.shown);
    EXPECT_EQ(Grid(6, c.column, static_cast<unsigned>(shown.size())), shown);
    EXPECT_EQ(console::CellAt(c.column - 1, 6).code, u' ');
  }
}

TEST_F(TextDrawTest, FillRectangleNeverReachesTheLastRowOrColumn) {
  FillRectangle(0, 0, 100, 31, 0x1F);
  FillRectangle(100, 0, 5, 5, 0x2F);  // beyond the right edge: nothing
  FillRectangle(0, 40, 5, 5, 0x2F);   // below the screen: nothing
  FlushAll();
  // Column 98 and row 29 are the last that a fill reaches on the 100 x 31 screen.
  EXPECT_EQ(console::CellAt(98, 29).attribute, 0x1F);
  EXPECT_EQ(console::CellAt(99, 0).attribute, 0x07);
  EXPECT_EQ(console::CellAt(0, 30).attribute, 0x07);
}

TEST_F(TextDrawTest, FillRectangleBlanksAWideGlyphItWouldCut) {
  // The glyph covers columns 9 and 10, so a fill starting at column 10 would leave half of it.
  // Cell 509, outside the rectangle, must therefore become blank.
  DrawString(9, 5, u"\u4E2D", 0x07);
  // Puts the glyph on the console first, so the later check shows that it is erased there too.
  FlushAll();
  FillRectangle(10, 5, 5, 1, 0x1F);
  EXPECT_EQ(ActiveScreen->Characters[509], u' ');
  FlushAll();
  EXPECT_EQ(console::CellAt(9, 5).code, u' ');
  EXPECT_EQ(console::CellAt(10, 5).attribute, 0x1F);
}

TEST_F(TextDrawTest, BoxWithBorderAndShadow) {
  // The box covers columns 10 to 29 and rows 5 to 10. Its shadow is shifted by two columns and one
  // row: columns 30 and 31 from row 6 down, and row 11 from column 12.
  DrawBox(10, 5, 20, 6, 0x1F, TRUE, TRUE);
  FlushAll();
  EXPECT_EQ(Grid(5, 10, 20), u"\u250C" + std::u16string(18, u'\u2500') + u"\u2510");
  EXPECT_EQ(Grid(7, 10, 20), u"\u2502" + std::u16string(18, u' ') + u"\u2502");
  EXPECT_EQ(Grid(10, 10, 20), u"\u2514" + std::u16string(18, u'\u2500') + u"\u2518");
  EXPECT_EQ(console::CellAt(10, 5).attribute, 0x1F);  // the frame keeps the fill's colours
  EXPECT_EQ(console::CellAt(20, 8).attribute, 0x1F);
  struct Probe {
    unsigned column, row;
    UINT8 attribute;
  } probes[] = {
      {30, 6, 0x00}, {31, 6, 0x00},  {31, 11, 0x00}, {12, 11, 0x00},  // the black band
      {32, 6, 0x07}, {11, 11, 0x07}, {30, 5, 0x07},  {12, 12, 0x07},  // and nothing more
  };
  for (const Probe& p : probes) {
    EXPECT_EQ(console::CellAt(p.column, p.row).attribute, p.attribute) << p.column << "," << p.row;
  }
}

TEST_F(TextDrawTest, BoxesAreClippedToTheScreen) {
  DrawBox(90, 27, 20, 10, 0x4F, TRUE, TRUE);
  FlushAll();
  EXPECT_EQ(console::CellAt(90, 27).code, u'\u250C');
  // The top edge is still a plain line here: the right corner belongs to column 109 and is cut
  // off, not moved to the screen's edge.
  EXPECT_EQ(console::CellAt(98, 27).code, u'\u2500');
  EXPECT_EQ(console::CellAt(98, 28).attribute, 0x4F);
  // Nothing ran on into the next row's start, and the last row and column stay untouched.
  EXPECT_EQ(console::CellAt(0, 28).code, u' ');
  EXPECT_EQ(console::CellAt(0, 28).attribute, 0x07);
  EXPECT_EQ(console::CellAt(99, 28).attribute, 0x07);
  EXPECT_EQ(console::CellAt(95, 30).attribute, 0x07);
}

// ---- the POST message area ----------------------------------------------------------------------

class PostMessageTest : public TextDrawTest {
 protected:
  // The message area's state is global and outlives a test, so it is set again each time, after
  // the base has prepared an empty screen. The bottom row is inclusive and the right column
  // exclusive: rows 0 to 24, columns 0 to 79.
  void SetUp() override {
    TextDrawTest::SetUp();
    // The driver start's defaults.
    PostAreaLeft = PostAreaTop = PostCursorRow = PostCursorColumn = 0;
    PostAreaBottom = 24;
    PostAreaRight = 80;
    PostMessageAttribute = 0x07;
    PostAreaLive = FALSE;
  }
  // Reads the buffer, not the console, so it works while the area isn't live. The row's start
  // depends on the current ScreenColumns.
  static std::u16string Cells(UINTN row, UINTN column, UINTN count) {
    return std::u16string(ActiveScreen->Characters + row * ScreenColumns + column, count);
  }
};

TEST_F(PostMessageTest, AppendedMessagesContinueOnTheRow) {
  EXPECT_EQ(WritePostMessage(u"abc", FALSE), EFI_SUCCESS);
  WritePostMessage(u"def", FALSE);
  // FALSE leaves the cursor behind the text, 3 + 3 = 6; TRUE would end the line.
  EXPECT_EQ(PostCursorColumn, 6u);
  EXPECT_EQ(PostCursorRow, 0u);
  EXPECT_EQ(Cells(0, 0, 6), u"abcdef");
}

// A carriage return goes back to column 0 on the same row, so HE overwrites the start of hello. A
// line feed moves down a row, and TRUE adds one more: "end\n" leaves the cursor on row 2.
TEST_F(PostMessageTest, LineBreaksInMessages) {
  struct Case {
    const char16_t* text;
    std::vector<std::u16string> rows;  // from row 0
    UINT64 cursorRow;
  } cases[] = {
      {u"hello\rHE", {u"HEllo"}, 1},
      {u"one\r\ntwo\nthree", {u"one  ", u"two  ", u"three"}, 3},
      {u"end\n", {u"end"}, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text, c.text + std::u16string(c.text).size()));
    // The cases share one test, so each needs an empty buffer and the cursor back at the start.
    InitActiveScreenBuffer();
    PostCursorRow = PostCursorColumn = 0;
    WritePostMessage(c.text, TRUE);
    for (size_t r = 0; r < c.rows.size(); ++r) EXPECT_EQ(Cells(r, 0, c.rows[r].size()), c.rows[r]);
    EXPECT_EQ(PostCursorRow, c.cursorRow);
    EXPECT_EQ(PostCursorColumn, 0u);
  }
}

// The area ends at column 80 although the screen has 100, so the b's go to row 1 and cell 80 of
// row 0 stays blank.
TEST_F(PostMessageTest, LongMessageGoesOnAtTheAreasRight) {
  std::u16string text = std::u16string(80, u'a') + u"bbbbb";
  WritePostMessage(text.c_str(), TRUE);
  EXPECT_EQ(Cells(0, 79, 2), u"a ");
  EXPECT_EQ(Cells(1, 0, 6), u"bbbbb ");
  EXPECT_EQ(PostCursorRow, 2u);
}

TEST_F(PostMessageTest, LineMessagesScrollPastTheBottom) {
  for (int i = 0; i < 26; ++i) {
    std::u16string text = u"m" + std::u16string(1, static_cast<char16_t>(u'A' + i));
    WritePostMessage(text.c_str(), TRUE);
  }
  EXPECT_EQ(Cells(0, 0, 2), u"mB");
  EXPECT_EQ(Cells(23, 0, 2), u"mY");
  EXPECT_EQ(Cells(24, 0, 2), u"mZ");
  // The cursor rests one row below the area. Scrolling waits for the next message: 25 messages
  // fill rows 0 to 24, and only the 26th pushes mA out.
  EXPECT_EQ(PostCursorRow, 25u);
}

// The 71 lines exceed the screen's 31 rows. The end of the message lands on the screen's last row,
// 30, below the area's bottom of 24, and the cursor stops one past it.
TEST_F(PostMessageTest, MessageOfMoreRowsThanTheScreenStaysOnIt) {
  std::u16string text;
  for (int i = 0; i < 70; ++i) text += u"line\n";
  text += u"last";
  WritePostMessage(text.c_str(), TRUE);
  EXPECT_EQ(Cells(30, 0, 4), u"last");
  EXPECT_EQ(PostCursorRow, 31u);
}

TEST_F(PostMessageTest, LogoAreaMovesTheMessagesBelowTheLogoAndGoesLive) {
  WritePostMessage(u"first", TRUE);
  WritePostMessage(u"second", TRUE);
  EXPECT_EQ(Grid(0, 0, 5), u"     ");  // nothing flushed before the area is live
  SetLogoArea(10);
  EXPECT_TRUE(PostAreaLive);
  EXPECT_EQ(PostAreaTop, 10u);
  // The two messages and the cursor move down together by the logo's 10 rows: 0, 1 and 2 become
  // 10, 11 and 12.
  EXPECT_EQ(PostCursorRow, 12u);
  EXPECT_EQ(Grid(10, 0, 5), u"first");
  EXPECT_EQ(Grid(11, 0, 6), u"second");
  EXPECT_EQ(Grid(0, 0, 5), u"     ");
  // Live: a message is on the console as soon as it is written.
  WritePostMessage(u"third", TRUE);
  EXPECT_EQ(Grid(12, 0, 5), u"third");
}

TEST_F(PostMessageTest, NarrowedRowsTakeTheNewStride) {
  WritePostMessage(u"row zero", TRUE);
  WritePostMessage(u"row one", TRUE);
  // Row 1 moves from cell 100 to cell 80. The checks below write the new stride out, since Cells
  // multiplies by ScreenColumns.
  NarrowPostMessageRows(80);
  EXPECT_EQ(Cells(0, 0, 8), u"row zero");
  EXPECT_EQ(std::u16string(ActiveScreen->Characters + 80, 7), u"row one");
  EXPECT_EQ(std::u16string(ActiveScreen->Characters + 160, 40), std::u16string(40, u' '));
  NarrowPostMessageRows(120);  // wider: nothing
  EXPECT_EQ(std::u16string(ActiveScreen->Characters + 80, 7), u"row one");
}

}  // namespace
