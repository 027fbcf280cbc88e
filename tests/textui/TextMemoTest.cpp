// The text memo through the platform's console: centred and left-aligned lines, a missing text
// that draws nothing, and the help pane scrolled with K and M from the key queue.
#include <gtest/gtest.h>

#include <string>

#include "engine/hii/HiiStrings.h"
#include "tests/support/StringControlTestHost.h"
#include "tests/support/TextTestHost.h"
#include "textui/TextDraw.h"
#include "textui/TextMemo.h"
#include "textui/TextScreen.h"

namespace {

constexpr EFI_STRING_ID kThreeLines = 0x10;
constexpr EFI_STRING_ID kHelp = 0x11;
// Not among the strings SetUp installs, which is what makes its text missing.
constexpr EFI_STRING_ID kMissing = 0x12;

// Each line carries its own index, so the text seen in a row tells which line was scrolled there.
// The break goes between lines and not after the last, which keeps the count at 20.
std::u16string HelpText() {
  std::u16string text;
  for (int i = 0; i < 20; i++) {
    if (i != 0) text += u"\r\n";
    text += u"Line ";
    text += static_cast<char16_t>(u'0' + i / 10);
    text += static_cast<char16_t>(u'0' + i % 10);
  }
  return text;
}

// Show builds and draws a memo, and the fixture keeps it in a member so that TearDown can destroy
// it whatever the test's outcome.
class TextMemoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    texthost::Start();
    handle = stringhost::InstallFormStrings({{kThreeLines, u"One\r\nThree words here\r\nx"}, {kHelp, HelpText()}});
    ASSERT_NE(handle, nullptr);
  }
  // gtest also runs this after a fatal failure, when there may be no memo yet. The memo goes
  // first, while the text host and its strings still exist.
  void TearDown() override {
    if (memo != nullptr) MethodsOf(memo)->Destroy(memo, TRUE);
    texthost::Stop();
    stringhost::Cleanup();
  }

  // A memo of the string at (10, 5), Width x Height, drawn and flushed.
  EFI_STATUS Show(EFI_STRING_ID id, UINT16 width, UINT16 height, UINT8 alignment, UINT32 displayMode = 0) {
    VOID* object = nullptr;
    // EXPECT is used throughout because gtest's ASSERT macros need a function that returns void.
    EXPECT_EQ(TextMemoMethods.Base.Create(&object), EFI_SUCCESS);
    memo = static_cast<TextMemo*>(object);
    SetupControlRecord record =
        stringhost::RecordFor(stringhost::SubtitleOp(id), kControlSubtitle, 0, reinterpret_cast<UINT64>(handle));
    EXPECT_EQ(MethodsOf(memo)->Initialize(memo, &record), EFI_SUCCESS);
    EXPECT_EQ(TextMemoMethods.SetAlignment(memo, alignment), EFI_SUCCESS);
    MethodsOf(memo)->SetPosition(memo, 10, 5);
    EXPECT_EQ(MethodsOf(memo)->SetDimensions(memo, width, height), EFI_SUCCESS);
    // Set before Draw, so the first drawing already uses the requested mode.
    memo->Control.DisplayMode = displayMode;
    // The status is kept until after the flush, so a test can inspect the console even when
    // drawing failed.
    EFI_STATUS status = MethodsOf(memo)->Draw(memo);
    FlushScreen();
    return status;
  }

  // The memo's cells of a row.
  std::u16string Cells(unsigned row, unsigned width) { return texthost::ScreenRow(row).substr(10, width); }

  EFI_HII_HANDLE handle = nullptr;
  TextMemo* memo = nullptr;
};

// In 30 columns, "One" leaves 27 spare cells: centring puts 13 before it and 14 after it, and
// right alignment puts all 27 before it.
TEST_F(TextMemoTest, LinesAreCentredOrLeftAligned) {
  struct Case {
    UINT8 alignment;
    const char16_t* rows[3];
  } cases[] = {
      {kAlignCentre,
       {u"             One              ", u"       Three words here       ", u"              x               "}},
      {kAlignLeft,
       {u"One                           ", u"Three words here              ", u"x                             "}},
      {kAlignRight,
       {u"                           One", u"              Three words here", u"                             x"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.alignment);
    ASSERT_EQ(Show(kThreeLines, 30, 3, c.alignment), EFI_SUCCESS);
    for (unsigned i = 0; i < 3; i++) EXPECT_EQ(Cells(5 + i, 30), c.rows[i]);
    EXPECT_EQ(memo->ShownLines, 3);
    UINT16 height = 0;
    // The width isn't asked for: a null pointer in its place still lets the height be returned.
    EXPECT_EQ(MethodsOf(memo)->GetHeight(memo, nullptr, &height), EFI_SUCCESS);
    EXPECT_EQ(height, 3);
    MethodsOf(memo)->Destroy(memo, TRUE);
    // Show stores a new memo in the next round, and after the last one TearDown would destroy this
    // one a second time if the pointer stayed.
    memo = nullptr;
  }
}

TEST_F(TextMemoTest, AlignmentAboveRightIsRefused) {
  VOID* object = nullptr;
  ASSERT_EQ(TextMemoMethods.Base.Create(&object), EFI_SUCCESS);
  memo = static_cast<TextMemo*>(object);
  EXPECT_EQ(TextMemoMethods.SetAlignment(memo, 3), EFI_INVALID_PARAMETER);
  // A refused value leaves the memo usable: a valid alignment is still accepted afterwards.
  EXPECT_EQ(TextMemoMethods.SetAlignment(memo, kAlignRight), EFI_SUCCESS);
}

TEST_F(TextMemoTest, MissingTextDrawsNothing) {
  // Comparing the whole screen catches stray drawing anywhere, not just inside the memo's
  // rectangle.
  const std::string before = texthost::Screen();
  EXPECT_EQ(Show(kMissing, 30, 3, kAlignLeft), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(texthost::Screen(), before);
  UINT16 height = 0;
  // The memo itself exists, since only its text is missing, and asking for the height reports the
  // same error as drawing.
  EXPECT_EQ(MethodsOf(memo)->GetHeight(memo, nullptr, &height), EFI_OUT_OF_RESOURCES);
}

TEST_F(TextMemoTest, HelpPaneScrollsWithKAndM) {
  ASSERT_EQ(Show(kHelp, 20, 8, kAlignLeft, kMemoDisplayHelpPane), EFI_SUCCESS);
  EXPECT_EQ(Cells(5, 7), u"Line 00");
  EXPECT_EQ(Cells(12, 7), u"Line 07");
  // The pane covers rows 5 to 12, so row 13 must stay blank although 12 more lines are waiting.
  EXPECT_EQ(Cells(13, 7), u"       ");

  VOID* object = nullptr;
  ASSERT_EQ(TextActionCreate(&object), EFI_SUCCESS);
  TextAction* action = static_cast<TextAction*>(object);
  // K at the top stays at the top.
  texthost::PressChar(u'k');
  texthost::RunUntilKeysTaken(memo, action);
  EXPECT_EQ(memo->FirstVisibleLine, 0);
  EXPECT_EQ(Cells(5, 7), u"Line 00");

  for (int i = 0; i < 5; i++) texthost::PressChar(u'm');
  texthost::RunUntilKeysTaken(memo, action);
  EXPECT_EQ(memo->FirstVisibleLine, 5);
  EXPECT_EQ(Cells(5, 7), u"Line 05");
  EXPECT_EQ(Cells(12, 7), u"Line 12");

  // Not past the last page: 20 lines in 8 rows end at first line 12.
  for (int i = 0; i < 10; i++) texthost::PressChar(u'm');
  texthost::RunUntilKeysTaken(memo, action);
  EXPECT_EQ(memo->FirstVisibleLine, 12);
  EXPECT_EQ(Cells(12, 7), u"Line 19");
  TextActionDestroy(action, TRUE);
}

// The memo scrolls on the key and still answers EFI_UNSUPPORTED, so a caller can offer the same
// key to other controls.
TEST_F(TextMemoTest, KeysStayAvailableToOthers) {
  ASSERT_EQ(Show(kHelp, 20, 8, kAlignLeft, kMemoDisplayHelpPane), EFI_SUCCESS);
  VOID* object = nullptr;
  ASSERT_EQ(TextActionCreate(&object), EFI_SUCCESS);
  TextAction* action = static_cast<TextAction*>(object);
  texthost::PressChar(u'm');
  EFI_STATUS status = EFI_NOT_READY;
  // The limit of 50 passes ends the loop if the key never arrives; the status check below then
  // fails instead of the test hanging.
  for (int pass = 0; pass < 50 && status == EFI_NOT_READY; pass++) {
    status = texthost::RunPass(memo, action);
    // A pass that only delivered timer ticks says nothing about the key, so it counts as not ready
    // and the loop goes on.
    if (action->Kind == TextActionTicks) status = EFI_NOT_READY;
  }
  EXPECT_EQ(status, EFI_UNSUPPORTED);
  EXPECT_EQ(memo->FirstVisibleLine, 1);
  TextActionDestroy(action, TRUE);
}

}  // namespace
