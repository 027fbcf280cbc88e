// Message boxes on the platform's console: the modal box driven by keys from the key queue and
// read back from the text grid (choices, Esc, a failure counted as No), the box's size and
// wrapping, left-aligned text with one Ok, the progress bar, the footer cut to the box, custom
// buttons (none at all included) and the screen put back in the setup phase.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "EngineServices.h"
#include "engine/base/BaseLib.h"
#include "engine/base/StringUtil.h"
#include "engine/values/VariableCache.h"
#include "platform/console/Console.h"
#include "platform/core/Services.h"
#include "tests/support/MessageBoxTestHost.h"
#include "tests/support/TextTestHost.h"
#include "textui/TextDraw.h"
#include "textui/TextMessageBox.h"
#include "textui/TextScreen.h"

namespace {

namespace console = hosted::console;

// UEFI reports the arrows and Esc as scan codes, while Enter arrives as the carriage return
// character with scan code 0, so the two kinds of key have to be queued through different calls.
constexpr UINT16 kScanRight = 0x03;
constexpr UINT16 kScanLeft = 0x04;
constexpr UINT16 kScanEsc = 0x17;
constexpr CHAR16 kEnter = 0x0D;

// A key to press: a scan code, or a character when the scan code is 0.
struct Press {
  UINT16 scan;
  CHAR16 character;
};
constexpr Press kRight{kScanRight, 0};
constexpr Press kLeft{kScanLeft, 0};
constexpr Press kEsc{kScanEsc, 0};
constexpr Press kEnterKey{0, kEnter};

// Queues the whole sequence before the box runs. That order matters because the modal calls block
// until the box is answered, so the test cannot press anything in between; each list therefore
// ends with a key that closes the box.
void PressAll(const std::vector<Press>& keys) {
  for (const Press& key : keys) {
    if (key.scan != 0) {
      texthost::PressScan(key.scan);
    } else {
      texthost::PressChar(key.character);
    }
  }
}

class TextMessageBoxTest : public ::testing::Test {
 protected:
  // The text host has to be running before the strings go in, since the boxes resolve their title,
  // text and button ids from them when they are built.
  void SetUp() override {
    texthost::Start();
    msgboxhost::InstallDriverStrings();
  }
  void TearDown() override { texthost::Stop(); }

  // A box initialised from a row of the confirmations and given its type, as the post-manager
  // boxes drive them.
  TextMessageBox* MakeBox(const MessageRecord* message, UINT8 type, void (*before)(TextMessageBox*) = nullptr) {
    // Type is set directly first, so that Initialize already sees it, then reset to 0 so that
    // SetType applies the type from a clean state. The before callback runs ahead of Initialize,
    // which lets a footer or custom buttons count in the measured size. The caller owns the box
    // and ends it with Destroy(box, TRUE).
    VOID* object = nullptr;
    EXPECT_EQ(TextMessageBoxMethods.Base.Create(&object), EFI_SUCCESS);
    TextMessageBox* box = static_cast<TextMessageBox*>(object);
    box->Type = type;
    if (before != nullptr) before(box);
    SetupControlRecord record{};
    record.HiiHandle = kTextOwnRecordHandle;
    record.Flags = kTextRecordComplete;
    // The message row travels in the record's question pointer, with its constness and type cast
    // away; the own-record handle in HiiHandle accompanies it. The row must therefore outlive the
    // box's initialisation, which the static confirmation table does.
    record.QuestionOp = reinterpret_cast<UINT8*>(const_cast<MessageRecord*>(message));
    EXPECT_EQ(MethodsOf(box)->Initialize(box, &record), EFI_SUCCESS);
    box->Type = 0;
    TextMessageBoxMethods.SetType(box, type);
    return box;
  }

  // The shared action is the driver's: its teardown destroys it.
  TextAction* SharedAction() {
    // Has to run before a test drives a box by hand through RunMessageBoxLoop or
    // RunUntilKeysTaken, because the action is published in the global SharedTextAction. Tests
    // must not destroy it themselves, or teardown would do so a second time.
    VOID* object = nullptr;
    EXPECT_EQ(TextActionMethodTable.Create(&object), EFI_SUCCESS);
    action_ = static_cast<TextAction*>(object);
    SharedTextAction = action_;
    return action_;
  }

  // Returns the full screen row, so callers still add the box's column to index into it. Offset 0
  // is the top border, Height - 1 the bottom border and Height - 2 the button row.
  static std::u16string Row(const TextMessageBox* box, unsigned offset) {
    return texthost::ScreenRow(box->Popup.Control.Row + offset);
  }

  TextAction* action_ = nullptr;
};

TEST_F(TextMessageBoxTest, ModalBoxReturnsTheChosenButton) {
  struct Case {
    const char* name;
    UINT8 type;
    std::vector<Press> keys;
    // Zero-based index of the chosen button. Esc gives 1 whatever the buttons are, so it reads as
    // No even on a box whose single button is Ok.
    UINT8 expected;
  };
  const Case cases[] = {
      {"Enter at once: Yes", kMessageBoxYesNo, {kEnterKey}, 0},
      {"Right then Enter: No", kMessageBoxYesNo, {kRight, kEnterKey}, 1},
      {"Esc: No", kMessageBoxYesNo, {kEsc}, 1},
      {"Left at the first button stays there", kMessageBoxYesNo, {kLeft, kLeft, kEnterKey}, 0},
      {"Right past the second button stays there", kMessageBoxYesNo, {kRight, kRight, kRight, kEnterKey}, 1},
      {"back to the first", kMessageBoxOkCancel, {kRight, kLeft, kEnterKey}, 0},
      {"a single Ok cannot be left", kMessageBoxOk, {kRight, kEnterKey}, 0},
      {"Esc on a single Ok", kMessageBoxOk, {kEsc}, 1},
      {"a type beyond the table is a single Ok", 0x09, {kRight, kEnterKey}, 0},
  };
  for (const Case& c : cases) {
    PressAll(c.keys);
    EXPECT_EQ(ShowModalMessageBox(&ConfirmationTable[kConfirmSaveAndExit], c.type), c.expected) << c.name;
  }
}

TEST_F(TextMessageBoxTest, ModalBoxShowsTitleMessageAndButtonsWhileItRuns) {
  // The box is gone once the call returns, so its picture has to be taken while it runs: the
  // watcher keeps one copy of the grid for each key read.
  msgboxhost::WatchScreenAtKeys();
  PressAll({kRight, kEnterKey});
  EXPECT_EQ(ShowModalMessageBox(&ConfirmationTable[kConfirmSaveAndExit], kMessageBoxYesNo), 1);
  // Two keys give two pictures. The first shows the box as it opened, before Right has moved the
  // selection.
  ASSERT_EQ(msgboxhost::ScreensAtKeys().size(), 2u);
  const std::string& grid = msgboxhost::ScreensAtKeys()[0];
  EXPECT_EQ(msgboxhost::RowsWith(grid, " Save & Exit Setup ").size(), 1u) << grid;
  EXPECT_EQ(msgboxhost::RowsWith(grid, "Save configuration and exit?").size(), 1u) << grid;
  const std::vector<unsigned> buttons = msgboxhost::RowsWith(grid, "Yes");
  ASSERT_EQ(buttons.size(), 1u) << grid;
  EXPECT_NE(msgboxhost::GridRow(grid, buttons[0]).find("No"), std::string::npos);
  EXPECT_NE(msgboxhost::GridRow(grid, buttons[0] - 1).find("├"), std::string::npos) << "separator above the buttons";
}

// The selected button is drawn white on black, the other in the box's colours.
TEST_F(TextMessageBoxTest, SelectedButtonIsHighlighted) {
  TextAction* action = SharedAction();
  TextMessageBox* box = MakeBox(&ConfirmationTable[kConfirmSaveAndExit], kMessageBoxYesNo);
  const TextControl& control = box->Popup.Control;
  // Both rounds use the same box. The first draws it with the initial selection; the second sends
  // Right and runs passes until the key is taken, which must redraw both buttons and not just the
  // newly chosen one.
  for (UINT8 selection : {0, 1}) {
    if (selection == 1) {
      texthost::PressScan(kScanRight);
      texthost::RunUntilKeysTaken(box, action);
    } else {
      MethodsOf(box)->Draw(box);
    }
    const unsigned row = control.Row + control.Height - 2;
    // Two buttons sit at one third and two thirds of the width, each starting two cells before
    // that point. In a 32-cell box the offsets are 32 / 3 - 2 = 8 and 2 * 10 - 2 = 18.
    const unsigned yes = control.Column + control.Width / 3 - 2;
    const unsigned no = control.Column + 2 * (control.Width / 3) - 2;
    EXPECT_EQ(console::CellAt(yes, row).code, u'Y');
    EXPECT_EQ(console::CellAt(no, row).code, u'N');
    // The low four bits are the text colour and the next ones the background: 0x0F is white on
    // black, 0x1F white on blue.
    EXPECT_EQ(console::CellAt(yes, row).attribute, selection == 0 ? 0x0F : 0x1F);
    EXPECT_EQ(console::CellAt(no, row).attribute, selection == 1 ? 0x0F : 0x1F);
  }
  MethodsOf(box)->Destroy(box, TRUE);
}

TEST_F(TextMessageBoxTest, LongMessageGivesA45CellBoxAndWrapsInsideIt) {
  TextMessageBox* box = MakeBox(&ConfirmationTable[kConfirmSecureBootShell], kMessageBoxOk);
  const TextControl& control = box->Popup.Control;
  EXPECT_EQ(control.Width, 45);
  MethodsOf(box)->Draw(box);
  // The screen is 100 cells wide, so the box starts at 55 / 2 = 27 after rounding down and its
  // right border is at 27 + 44 = 71.
  EXPECT_EQ(control.Column, (100 - 45) / 2);
  const std::u16string top = Row(box, 0);
  EXPECT_EQ(top[control.Column], u'┌');
  EXPECT_EQ(top[control.Column + 44], u'┐');
  // Every message line lies between the side borders.
  std::u16string text;
  // Starts below the top border and stops before the last three rows, which are the separator, the
  // buttons and the bottom border. With a height of 10 the loop covers offsets 1 to 6.
  for (unsigned offset = 1; offset + 3 < control.Height; ++offset) {
    const std::u16string row = Row(box, offset);
    EXPECT_EQ(row[control.Column], u'│');
    EXPECT_EQ(row[control.Column + 44], u'│');
    text += row.substr(control.Column + 1, 43);
  }
  EXPECT_GT(control.Height, 8) << "the notice takes several lines";
  EXPECT_NE(text.find(u"The Secure Boot is enabled"), std::u16string::npos);
  MethodsOf(box)->Destroy(box, TRUE);
}

TEST_F(TextMessageBoxTest, GeneralHelpIsLeftAlignedWithOneOk) {
  // The alignment is a flag combined with the button type, so the box must still recognise the
  // single Ok underneath it.
  TextMessageBox* box = MakeBox(&ConfirmationTable[kConfirmGeneralHelp], kMessageBoxOk | kMessageBoxLeftAligned);
  const TextControl& control = box->Popup.Control;
  MethodsOf(box)->Draw(box);
  // The text starts at the padding cell inside the border.
  EXPECT_EQ(Row(box, 3).substr(control.Column + 1, 19), u" Enter     : Select");
  EXPECT_EQ(Row(box, 11).substr(control.Column + 1, 39), u" <M>       : Scroll help area downwards");
  const unsigned buttons = control.Row + control.Height - 2;
  const std::u16string row = texthost::ScreenRow(buttons);
  // A lone button starts at half the width, unlike the thirds used for two buttons.
  EXPECT_EQ(row.substr(control.Column + control.Width / 2, 2), u"Ok");
  EXPECT_EQ(console::CellAt(control.Column + control.Width / 2, buttons).attribute, 0x0F);
  EXPECT_EQ(row.find(u"Cancel"), std::u16string::npos);
  MethodsOf(box)->Destroy(box, TRUE);
}

TEST_F(TextMessageBoxTest, ProgressBarBlocksFollowTheScale) {
  struct Case {
    UINT64 percent;
    // Blocks are rounded up: 37 / 4 is 9.25 and gives 10, and 5 % already gives 2. The scale ends
    // at 25 blocks for 99 %, so 100 % is a case of its own that fills all 30 cells, and larger
    // values are treated as 100 %.
    unsigned blocks;
    std::u16string text;
  };
  // "Save configuration and exit?" makes a 32-cell box: 30 bar cells, scale 25, one block per 4 %.
  const Case cases[] = {{37, 10, u"37%"}, {0, 0, u"0%"},      {4, 1, u"4%"},     {5, 2, u"5%"},
                        {99, 25, u"99%"}, {100, 30, u"100%"}, {250, 30, u"100%"}};
  for (const Case& c : cases) {
    TextMessageBox* box = MakeBox(&ConfirmationTable[kConfirmSaveAndExit], kMessageBoxProgress);
    const TextControl& control = box->Popup.Control;
    ASSERT_EQ(control.Width, 32);
    box->Percentage = c.percent;
    MethodsOf(box)->Draw(box);
    const unsigned barRow = control.Row + control.Height - 2;
    const std::u16string bar = texthost::ScreenRow(barRow).substr(control.Column + 1, 30);
    EXPECT_EQ(bar, std::u16string(c.blocks, u'█') + std::u16string(30 - c.blocks, u' ')) << c.percent;
    // At 0 % the first cell holds a blank instead of a block, so the bar's colour is checked just
    // when something was drawn.
    if (c.blocks != 0) { EXPECT_EQ(console::CellAt(control.Column + 1, barRow).attribute, 0x13) << c.percent; }
    const std::u16string separator = texthost::ScreenRow(barRow - 1);
    EXPECT_EQ(separator[control.Column], u'├');
    EXPECT_EQ(separator[control.Column + 31], u'┤');
    const size_t at = separator.find(c.text);
    ASSERT_NE(at, std::u16string::npos) << c.percent;
    // Counts the cells on either side of the percentage, borders included. For 37% in 32 cells
    // that leaves 29, split 14 and 15, hence the tolerance of one. The values are unsigned, so the
    // smaller is subtracted from the larger to avoid wrapping.
    const size_t left = at - control.Column;
    const size_t right = control.Column + control.Width - (at + c.text.size());
    EXPECT_LE(left > right ? left - right : right - left, 1u) << "centred in the separator row";
    MethodsOf(box)->Destroy(box, TRUE);
  }
}

TEST_F(TextMessageBoxTest, FooterIsCutToTheBoxAndCentredInTheBottomBorder) {
  // Static so that the lambda can use it without a capture: MakeBox takes a plain function
  // pointer, and a capturing lambda does not convert to one.
  static const std::u16string footer(60, u'F');
  TextMessageBox* box = MakeBox(&ConfirmationTable[kConfirmSaveAndExit], kMessageBoxNoButtons,
                                [](TextMessageBox* b) { b->Footer = DuplicateWideString(footer.c_str()); });
  const TextControl& control = box->Popup.Control;
  EXPECT_EQ(control.Width, 45) << "a wider footer widens the box, up to 45 cells";
  MethodsOf(box)->Draw(box);
  const std::u16string bottom = Row(box, control.Height - 1);
  // One space, 40 characters, three dots and one space make 45 cells, the full width of the box.
  // The next search, for 41 characters in a row, proves that the cut is not later.
  const std::u16string shown = u" " + std::u16string(40, u'F') + u"... ";
  const size_t at = bottom.find(shown);
  ASSERT_NE(at, std::u16string::npos);
  EXPECT_EQ(bottom.find(std::u16string(41, u'F')), std::u16string::npos);
  EXPECT_LE(at > 100 - (at + shown.size()) ? at - (100 - at - shown.size()) : 100 - at - shown.size() - at, 1u);
  EXPECT_EQ(box->Footer, std::u16string(60, u'F')) << "the footer itself is left whole";
  MethodsOf(box)->Destroy(box, TRUE);
}

TEST_F(TextMessageBoxTest, CustomButtonsShareTheWidthAndBoundTheSelection) {
  TextAction* action = SharedAction();
  TextMessageBox* box = MakeBox(&ConfirmationTable[kConfirmSetBootOption], kMessageBoxCustom, [](TextMessageBox* b) {
    // The buttons follow the order of the array, not of the ids: 0x3A is Yes, 0x3B is No and 0x39
    // is Cancel, although Cancel has the lowest id.
    b->CustomButtonIds = static_cast<UINT16*>(AllocateZeroedBuffer(3 * sizeof(UINT16)));
    b->CustomButtonIds[0] = 0x3A;
    b->CustomButtonIds[1] = 0x3B;
    b->CustomButtonIds[2] = 0x39;
    b->ButtonCount = 3;
  });
  MethodsOf(box)->Draw(box);
  const TextControl& control = box->Popup.Control;
  const std::u16string row = Row(box, control.Height - 2);
  const size_t yes = row.find(u"Yes");
  const size_t no = row.find(u"No");
  const size_t cancel = row.find(u"Cancel");
  ASSERT_NE(cancel, std::u16string::npos);
  EXPECT_TRUE(yes < no && no < cancel);
  const unsigned slot = control.Width / 3;
  EXPECT_LT(yes, control.Column + slot);
  EXPECT_GE(cancel, control.Column + 2 * slot);
  // Four Rights on three buttons: the selection reaches index 2 after two of them and must stay
  // there, so Enter returns 2.
  PressAll({kRight, kRight, kRight, kRight, kEnterKey});
  EXPECT_EQ(RunMessageBoxLoop(box), 2);
  EXPECT_EQ(console::CellAt(cancel, control.Row + control.Height - 2).attribute, 0x0F);
  (void)action;
  MethodsOf(box)->Destroy(box, TRUE);
}

// A custom box without buttons draws its separator only, has nothing for Enter to choose, and
// closes with Esc.
TEST_F(TextMessageBoxTest, CustomBoxWithoutButtonsClosesWithEsc) {
  SharedAction();
  TextMessageBox* box = MakeBox(&ConfirmationTable[kConfirmSetBootOption], kMessageBoxCustom);
  // Enter comes before Esc on purpose. If it could choose something the loop would end there; the
  // result 1 shows that the box stayed open until Esc.
  PressAll({kRight, kEnterKey, kLeft, kEsc});
  EXPECT_EQ(RunMessageBoxLoop(box), 1);
  const TextControl& control = box->Popup.Control;
  EXPECT_EQ(Row(box, control.Height - 2).substr(control.Column + 1, control.Width - 2),
            std::u16string(control.Width - 2, u' '));
  MethodsOf(box)->Destroy(box, TRUE);
}

TEST_F(TextMessageBoxTest, SetupPhaseBoxLeavesTheScreenAsItFoundIt) {
  DrawString(3, 12, u"behind the box", 0x1E);
  DrawString(40, 15, u"more text in the middle of the screen", 0x2F);
  MarkDirtyRows(0, 30);
  FlushScreen();
  const std::string before = texthost::Screen();
  // Taken before the first box opens, so the comparison at the end covers the blocks of both
  // boxes, including the copy of the screen behind them.
  const size_t blocks = hosted::pool::LiveBlocks();
  BootPhase = 5;
  PressAll({kEnterKey});
  EXPECT_EQ(ShowModalMessageBox(&ConfirmationTable[kConfirmExitWithoutSaving], kMessageBoxYesNo), 0);
  EXPECT_EQ(texthost::Screen(), before);
  // A phase that moves on while the box is up does not keep the copy from going back.
  TextMessageBox* box = MakeBox(&ConfirmationTable[kConfirmExitWithoutSaving], kMessageBoxYesNo);
  MethodsOf(box)->Draw(box);
  EXPECT_NE(texthost::Screen(), before);
  BootPhase = 6;
  MethodsOf(box)->Destroy(box, TRUE);
  // Destroying the box by hand puts the copy back into the text buffer, and the flush brings it to
  // the console. The modal call above needed no flush from the test.
  FlushScreen();
  EXPECT_EQ(texthost::Screen(), before);
  EXPECT_EQ(hosted::pool::LiveBlocks(), blocks) << hosted::pool::LeakReport();
}

// Takes the place of the pool allocator. It clears the output pointer as well as failing, so that
// a caller that ignores the status finds null and not an old value.
EFI_STATUS EFIAPI RefuseAllocation(EFI_MEMORY_TYPE, UINTN, VOID** Buffer) {
  if (Buffer != nullptr) *Buffer = nullptr;
  return EFI_OUT_OF_RESOURCES;
}

TEST_F(TextMessageBoxTest, BoxThatCannotBeMadeCountsAsNo) {
  // Made while memory is still available, so that the refusal below hits the box and not the
  // shared action.
  SharedAction();
  EFI_BOOT_SERVICES* bs = EngineServices.BootServices;
  const auto allocate = bs->AllocatePool;
  bs->AllocatePool = RefuseAllocation;
  const UINT8 result = ShowModalMessageBox(&ConfirmationTable[kConfirmSaveAndExit], kMessageBoxYesNo);
  // Put back before the checks: the second call must fail because of its null message, not for
  // lack of memory, and teardown needs a working allocator.
  bs->AllocatePool = allocate;
  EXPECT_EQ(result, kMessageBoxFailed);
  EXPECT_EQ(ShowModalMessageBox(nullptr, kMessageBoxYesNo), kMessageBoxFailed);
}

TEST_F(TextMessageBoxTest, ConfirmationRowsNameTheirTexts) {
  struct Case {
    UINTN row;
    EFI_STRING_ID title;
    EFI_STRING_ID text;
  };
  // Title and text are checked as a pair because titles are shared: 0x47 heads both the invalid
  // password row with text 0x14 and the invalid range row with text 0x4A.
  const Case cases[] = {{kConfirmLoadPreviousValues, 0x20, 0x21}, {kConfirmGeneralHelp, 0x1A, 0x1B},
                        {kConfirmSaveUserDefaults, 0x34, 0x2F},   {kConfirmInvalidPassword, 0x47, 0x14},
                        {kConfirmInvalidInputRange, 0x47, 0x4A},  {kConfirmSetDriverOption, 0x48, 0x74}};
  for (const Case& c : cases) {
    EXPECT_EQ(ConfirmationTable[c.row].TitleStringId, c.title) << c.row;
    EXPECT_EQ(ConfirmationTable[c.row].TextStringId, c.text) << c.row;
    EXPECT_EQ(ConfirmationTable[c.row].HiiHandle, ~0ull) << c.row;
  }
}

}  // namespace
