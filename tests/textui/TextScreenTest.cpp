// The text screen through the platform's console: the flush sends only the runs that changed and
// never the bottom-right cell, saved screens come back whole, the text mode follows the screen.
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

// The console's calls since the last clear; all of them, or the test says it lost some.
std::vector<std::string> Calls() {
  std::vector<std::string> calls = console::TextCalls();
  EXPECT_EQ(calls.size(), console::TextCallCount()) << "more calls than the console's ring keeps";
  return calls;
}

// Fails the pool allocation of one size, so the flush loses its line buffer.
UINTN gFailSize = 0;
EFI_ALLOCATE_POOL gRealAllocatePool = nullptr;
// Only a request of exactly gFailSize bytes fails; other sizes go to the real allocator, so
// gRealAllocatePool must be set before this function is installed.
EFI_STATUS EFIAPI FailingAllocatePool(EFI_MEMORY_TYPE Type, UINTN Size, VOID** Buffer) {
  if (Size == gFailSize) return EFI_OUT_OF_RESOURCES;
  return gRealAllocatePool(Type, Size, Buffer);
}

class TextScreenTest : public ::testing::Test {
 protected:
  void SetUp() override { Boot(); }
  // The console's configuration outlasts a boot, and some tests turn the 100 x 31 mode off. It is
  // turned on again after Stop so that the next test boots with the usual size.
  void TearDown() override {
    Stop();
    console::Config().offer100x31 = true;
  }

  // The driver's teardown, then the end of the boot.
  static void Stop() { driverboot::Stop(); }

  // The order matters: the wanted size is set first, SetTextModeToScreenSize may lower it to what
  // the console offers, and the buffers are allocated once the size is settled. The call log is
  // emptied last, so a test sees none of the calls made by the boot.
  void Boot() {
    driverboot::Start();
    ScreenColumns = 100;
    ScreenRows = 31;
    ASSERT_FALSE(EFI_ERROR(SetTextModeToScreenSize()));
    ASSERT_EQ(AllocateScreenBuffers(), EFI_SUCCESS);
    // The console and the shadow start in step: a blank screen.
    ClearScreen();
    FlushScreen();
    console::ClearTextCalls();
  }

  // Both rows are inclusive, so (5, 5) marks one row and (0, 30) a whole screen of 31.
  static void Flush(UINT64 first, UINT64 last) {
    MarkDirtyRows(first, last);
    FlushScreen();
  }

  // The second cell of a wide glyph is skipped, so the glyph counts as one character. To the right
  // of a wide glyph, an index into this string is therefore no longer the column.
  static std::u16string Row(unsigned row) {
    std::u16string text;
    for (unsigned column = 0; column < console::Columns(); ++column) {
      console::Cell cell = console::CellAt(column, row);
      if (!cell.continuation) text += cell.code;
    }
    return text;
  }
};

TEST_F(TextScreenTest, OneChangedCharacterIsTheOnlyCellSent) {
  // Attribute 0 keeps the attribute the cell already has. The blank screen has 0x07, and that is
  // the attribute expected in the calls below.
  DrawString(30, 5, u"X", 0);
  Flush(5, 5);
  EXPECT_EQ(Calls(), (std::vector<std::string>{"EnableCursor FALSE", "SetCursorPosition 0 5", "SetAttribute 0x07",
                                               "SetCursorPosition 30 5", "OutputString \"X\""}));
  EXPECT_EQ(console::CellAt(30, 5).code, u'X');
}

TEST_F(TextScreenTest, UnchangedScreenSendsNothing) {
  DrawString(0, 3, u"Boot menu", 0x1F);
  Flush(3, 3);
  console::ClearTextCalls();

  // Two different ways to send nothing are covered: here no row is dirty, while further down the
  // rows are dirty but equal the shadow. Neither may even move or hide the cursor.
  FlushScreen();  // nothing dirty
  DrawString(0, 3, u"Boot menu", 0x1F);
  Flush(0, 30);  // the same text again
  EXPECT_TRUE(Calls().empty());
}

// A row is drawn and flushed, then changed: the strings that reach the console.
TEST_F(TextScreenTest, RunsAreTrimmedAgainstTheShadow) {
  struct Change {
    UINTN column;
    const char16_t* text;
    UINT8 attribute;
  };
  // A run is a stretch of cells with the same attribute. In a long run the string goes from the
  // first changed cell to the last: A at 20 and B at 80 give 61 cells with 59 blanks between them.
  // The 11-cell run is sent whole although one cell changed. In the last case "abcde" takes on the
  // attribute of the 95 blanks behind it, so the row becomes one run of 100 cells.
  struct Case {
    const char* name;
    std::vector<Change> before;
    std::vector<Change> after;
    std::vector<std::string> written;
  } cases[] = {
      {"an 11-cell run changed in its last cell is written whole",
       {{0, u"abcdefghijk", 0x1F}},
       {{10, u"K", 0}},
       {"OutputString \"abcdefghijK\""}},
      {"changes close together go out as one string from the first",
       {},
       {{30, u"X", 0}, {35, u"Y", 0}},
       {"OutputString \"X    Y\""}},
      {"unchanged cells between two changes are not trimmed",
       {},
       {{20, u"A", 0}, {80, u"B", 0}},
       {"OutputString \"A" + std::string(59, ' ') + "B\""}},
      {"narrow text over a wide glyph takes in the glyph's second cell",
       {{40, u"\u4E2D", 0}},
       {{40, u"a", 0}},
       {"OutputString \"a \""}},
      {"a wide glyph over one that stood a cell further takes in that glyph's end",
       {{40, u"x\u4E2D", 0}},
       {{40, u"\u4E2D", 0}},
       {"OutputString \"\u4E2D \""}},
      {"a change in a second run of the row",
       {{0, u"abcdefghijklmnopqrstuvwxyz", 0x1F}},
       {{60, u"Q", 0}},
       {"OutputString \"Q\""}},
      {"a changed attribute resends the whole run",
       {{0, u"abcde", 0x1F}},
       {{0, u"abcde", 0x07}},
       {"OutputString \"abcde" + std::string(95, ' ') + "\""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from a blank screen. The first flush brings the shadow in step with the
    // "before" text, so the second one sends just the difference.
    ClearScreen();
    for (const Change& change : c.before) DrawString(change.column, 7, change.text, change.attribute);
    Flush(0, 30);
    console::ClearTextCalls();
    for (const Change& change : c.after) DrawString(change.column, 7, change.text, change.attribute);
    Flush(7, 7);
    std::vector<std::string> written;
    for (const std::string& call : Calls()) {
      // Only the strings are compared; cursor moves and attribute changes around them are left
      // out.
      if (call.rfind("OutputString", 0) == 0) written.push_back(call);
    }
    EXPECT_EQ(written, c.written);
  }
}

TEST_F(TextScreenTest, BottomRightCellIsNeverSent) {
  DrawString(0, 0, u"top row", 0);
  // The text fills the last row to its end. Writing the cell at column 99 would push the cursor
  // past the end of the screen and scroll it, so the flush has to stop at column 98.
  DrawString(0, 30, std::u16string(100, u'z').c_str(), 0x1F);
  Flush(0, 30);
  // The console did not scroll: the top row is still there, the last cell is still blank.
  EXPECT_EQ(Row(0).substr(0, 7), u"top row");
  EXPECT_EQ(console::CellAt(98, 30).code, u'z');
  EXPECT_EQ(console::CellAt(99, 30).code, u' ');
  EXPECT_EQ(console::CellAt(99, 30).attribute, 0x07);
}

TEST_F(TextScreenTest, WideGlyphsGoOutOnceForTwoCells) {
  DrawString(10, 4, u"\u4E2D\u6587", 0x1E);
  Flush(4, 4);
  // Both glyphs go out in one string with nothing in between for their second cells. The console
  // itself advances two columns per glyph, which puts the second one at column 12.
  EXPECT_EQ(Calls().back(), "OutputString \"\u4E2D\u6587\"");
  EXPECT_EQ(console::CellAt(10, 4).code, u'\u4E2D');
  EXPECT_TRUE(console::CellAt(11, 4).continuation);
  EXPECT_EQ(console::CellAt(12, 4).code, u'\u6587');

  // Narrow text over the glyphs replaces both halves.
  DrawString(10, 4, u"abcd", 0x1E);
  Flush(4, 4);
  EXPECT_EQ(Row(4).substr(10, 4), u"abcd");
  // Column 13 was the second half of the second glyph and now has to be a cell of its own, holding
  // the d.
  EXPECT_FALSE(console::CellAt(13, 4).continuation);
}

TEST_F(TextScreenTest, RestoredScreenIsRewrittenWhole) {
  DrawString(0, 2, u"Main screen", 0x1F);
  Flush(0, 30);
  TextScreenBuffer* saved = SaveScreen();
  ASSERT_NE(saved, nullptr);
  DrawBox(0, 1, 30, 5, 0x4F, TRUE, FALSE);
  DrawString(2, 2, u"Popup", 0);
  Flush(0, 30);
  ASSERT_EQ(Row(2).substr(2, 5), u"Popup");

  console::ClearTextCalls();
  // No flush follows, because the restore sends the screen itself and leaves no dirty row behind.
  RestoreSavedScreen(saved);
  EXPECT_EQ(Row(2).substr(0, 11), u"Main screen");
  EXPECT_EQ(console::CellAt(0, 2).attribute, 0x1F);
  EXPECT_EQ(console::CellAt(0, 1).code, u' ');
  EXPECT_EQ(console::CellAt(0, 1).attribute, 0x07);
  // Every row was sent again, since the shadow was cleared.
  size_t positioned = 0;
  // The flush of a row begins by moving to its column 0, so 31 rows give at least 31 such calls. A
  // run that itself starts at column 0 may add another, hence the comparison with at least.
  for (const std::string& call : Calls()) positioned += call.rfind("SetCursorPosition 0 ", 0) == 0;
  EXPECT_GE(positioned, 31u);
  EXPECT_EQ(FirstDirtyRow, kNoDirtyRow);
}

TEST_F(TextScreenTest, RestoreIgnoresBuffersNotSaved) {
  DrawString(0, 0, u"keep", 0);
  Flush(0, 0);
  TextScreenBuffer* copy = SaveScreen();
  ASSERT_NE(copy, nullptr);
  // RestoreSavedScreen goes by the tag, and with this one the buffer no longer counts as a saved
  // screen. The changed first character would show up in ActiveScreen if the contents were copied
  // all the same.
  copy->Tag = kScreenTagActive;
  copy->Characters[0] = u'Q';
  console::ClearTextCalls();
  RestoreSavedScreen(copy);
  EXPECT_TRUE(Calls().empty());
  EXPECT_EQ(ActiveScreen->Characters[0], u'k');
  // Still the caller's: freeing it works.
  EXPECT_EQ(PlatformServices.BootServices->FreePool(copy), EFI_SUCCESS);
  RestoreSavedScreen(nullptr);
}

TEST_F(TextScreenTest, FlushWithoutLineBufferGoesCellByCellAndKeepsTheDirtyRows) {
  DrawString(0, 1, u"ab", 0x1F);
  MarkDirtyRows(1, 1);
  gRealAllocatePool = PlatformServices.BootServices->AllocatePool;
  // The line buffer holds one row and a terminator, here 101 characters or 202 bytes. The size
  // must match the flush's own request exactly, otherwise nothing fails.
  gFailSize = (ScreenColumns + 1) * sizeof(CHAR16);
  PlatformServices.BootServices->AllocatePool = FailingAllocatePool;
  FlushScreen();
  PlatformServices.BootServices->AllocatePool = gRealAllocatePool;

  std::vector<std::string> calls = Calls();
  // The attribute changes once for "ab" and once for the 98 blanks, and each cell is a string of
  // its own, so 1 + 2 + 100 = 103 calls. That places the second SetAttribute at index 4, after a
  // and b.
  ASSERT_EQ(calls.size(), 1u + 2u + 100u);  // position, two attributes, every cell of the row
  EXPECT_EQ(calls[0], "SetCursorPosition 0 1");
  EXPECT_EQ(calls[1], "SetAttribute 0x1f");
  EXPECT_EQ(calls[2], "OutputString \"a\"");
  EXPECT_EQ(calls[4], "SetAttribute 0x07");
  EXPECT_EQ(Row(1).substr(0, 3), u"ab ");
  // The row stays marked although it was written, so a later flush will look at it again.
  EXPECT_EQ(FirstDirtyRow, 1u);
  EXPECT_EQ(LastDirtyRow, 1u);
}

TEST_F(TextScreenTest, ClearScreenBlanksTheConsoleAndMarksEveryRow) {
  DrawString(0, 0, u"text", 0x4F);
  Flush(0, 0);
  // The console is blank right after this call, without a flush, and yet all rows are marked dirty
  // for the next one.
  ClearScreen();
  EXPECT_EQ(FirstDirtyRow, 0u);
  EXPECT_EQ(LastDirtyRow, 30u);
  EXPECT_EQ(ActiveScreen->Characters[0], u' ');
  EXPECT_EQ(ActiveScreen->Attributes[0], 0x07);
  EXPECT_EQ(console::CellAt(0, 0).code, u' ');
}

TEST_F(TextScreenTest, TextModeFollowsTheScreenSize) {
  struct Case {
    bool offer100x31;
    UINT64 columns, rows;
    INT32 mode;
  } cases[] = {
      {true, 100, 31, 2}, {false, 80, 24, 0},  // no 100 x 31 mode: 80 x 24 in mode 0
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.offer100x31 ? "with 100x31" : "without 100x31");
    // The boot made by SetUp has to end first, so that the changed configuration is in place when
    // the next one starts.
    Stop();
    console::Config().offer100x31 = c.offer100x31;
    EFI_SYSTEM_TABLE* st = driverboot::Start();
    ScreenColumns = 100;
    ScreenRows = 31;
    // Falling back to a smaller mode still counts as success. The caller learns of it from
    // ScreenColumns and ScreenRows, which are overwritten with 80 and 24.
    EXPECT_EQ(SetTextModeToScreenSize(), EFI_SUCCESS);
    EXPECT_EQ(ScreenColumns, c.columns);
    EXPECT_EQ(ScreenRows, c.rows);
    EXPECT_EQ(st->ConOut->Mode->Mode, c.mode);
    ASSERT_EQ(AllocateScreenBuffers(), EFI_SUCCESS);
  }
}

TEST_F(TextScreenTest, SmallerScreenUsesTheFirstCellsAndKeepsItsLastCell) {
  Stop();
  console::Config().offer100x31 = false;
  Boot();  // 80 x 24 now
  ASSERT_EQ(ScreenColumns, 80u);
  DrawString(0, 23, std::u16string(80, u'y').c_str(), 0);
  DrawString(0, 1, u"second row", 0);
  // Cells are stored row after row with the current width as the step, so row 1 begins at index 1
  // * 80 + 0 = 80 and not at 100.
  EXPECT_EQ(ActiveScreen->Characters[80], u's');
  Flush(0, 23);
  EXPECT_EQ(Row(1).substr(0, 10), u"second row");
  EXPECT_EQ(console::CellAt(78, 23).code, u'y');
  EXPECT_EQ(console::CellAt(79, 23).code, u' ');
}

TEST_F(TextScreenTest, GraphicsScreenIsClearedToBlack) {
  PostGraphicsOutput = console::GraphicsOutput();
  // A white square is painted first, so that the black pixel at (5, 5) can only come from the
  // clearing.
  console::internal::FillRect(0, 0, 10, 10, console::Bgrx(255, 255, 255));
  ClearGraphicsScreen();
  EXPECT_EQ(console::PixelAt(5, 5), 0u);
  EXPECT_EQ(console::PixelAt(console::ScreenWidth() - 1, console::ScreenHeight() - 1), 0u);
}

}  // namespace
