// Popups through the platform's console: sizes of the edit popup, the screen saved at initialise
// and put back at destroy, a title cut and centred on the screen, and the edit driven by keys
// from the platform's key queue (typing, Backspace, Enter, Esc, the maximum length, masked input,
// refusals through the input-rejected hook).
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "EngineServices.h"
#include "driver/HookMembers.h"
#include "engine/base/BaseLib.h"
#include "engine/base/StringUtil.h"
#include "engine/hooks/HookList.h"
#include "platform/console/Console.h"
#include "tests/support/TextTestHost.h"
#include "textui/TextAction.h"
#include "textui/TextDraw.h"
#include "textui/TextPopup.h"
#include "textui/TextPopupEdit.h"
#include "textui/TextScreen.h"

namespace {

constexpr UINT16 kScanEsc = 0x17;
constexpr CHAR16 kEnter = 0x0D;
constexpr CHAR16 kBackspace = 0x08;

// ---- the input-rejected hook, counted ----------------------------------------------------------

UINTN gRejected = 0;
UINTN EFIAPI CountRejection() {
  gRejected++;
  return 0;
}
const HookMember kRejectionMembers[] = {{"CountRejection", {.Plain = CountRejection}}};
std::vector<HookPoint> gPoints;
HookTable gTable;

// The hook list is copied so that HookList itself stays as it is: in the copy, the
// HOOK_INPUT_REJECTED point gets CountRejection as its single member and the other points keep
// theirs. gTable holds a pointer into the storage of gPoints, so it is filled after the assignment
// and must be filled again whenever gPoints is reassigned. Both are globals because HookTableInUse
// goes on pointing at them after this returns.
void InstallRejectionCounter() {
  gPoints.assign(HookList.Points, HookList.Points + HookList.Count);
  for (HookPoint& point : gPoints) {
    if (point.Id == HOOK_INPUT_REJECTED) {
      point.Members = kRejectionMembers;
      point.MemberCount = 1;
    }
  }
  gTable = {gPoints.data(), gPoints.size()};
  HookTableInUse = &gTable;
  gRejected = 0;
}

// ---- questions -----------------------------------------------------------------------------------

// A STRING op (prompt 0xFFFF: no title) of MaxSize Maximum at varstore offset 0x30, or a PASSWORD op.
std::vector<UINT8> StringOp(UINT8 maximum) {
  // Byte 1 is the op's own length and must match the size of the vector. The maximum is a single
  // byte at offset 14, so it cannot go past 255. The 0x30 at offset 10 is what the callback data
  // later carries as ValueOffset.
  std::vector<UINT8> op(16, 0);
  op[0] = 0x1C;
  op[1] = 16;
  op[2] = op[3] = 0xFF;
  op[10] = 0x30;
  op[14] = maximum;
  return op;
}
// The maximum takes two bytes here, at the odd offset 15, so it is copied with memcpy and not
// stored through a UINT16 pointer.
std::vector<UINT8> PasswordOp(UINT16 maximum) {
  std::vector<UINT8> op(17, 0);
  op[0] = 0x08;
  op[1] = 17;
  op[2] = op[3] = 0xFF;
  op[10] = 0x40;
  memcpy(&op[15], &maximum, 2);
  return op;
}
// The record borrows the bytes of op: op must not be resized or go away while that pointer is in
// use. The control type follows from the opcode, 13 for 0x08 and 19 for anything else.
// VariableIndex 9 comes back as FirstValue in the callback data.
SetupControlRecord RecordFor(std::vector<UINT8>& op) {
  SetupControlRecord record{};
  record.HiiHandle = 0x1234;
  record.VariableIndex = 9;
  record.ControlType = op[0] == 0x08 ? 13 : 19;
  record.Flags = 1;
  record.QuestionOp = op.data();
  return record;
}

// The two vectors grow by one entry per callback, so the same index in both belongs to the same
// call. The last member keeps the data of the latest callback that had a cookie; an Esc leaves it
// alone.
struct CallbackLog {
  std::vector<bool> abandoned;
  std::vector<std::u16string> values;
  ControlCallbackData last{};
};
// Context is the log handed to SetCallback. The text is copied at the time of the call because
// later keys change the edit's buffer. The cookie is copied too, but its ValuePointer still points
// at the edit's text.
VOID EFIAPI RecordCallback(VOID* Context, VOID* Object, VOID* Cookie) {
  CallbackLog* log = static_cast<CallbackLog*>(Context);
  log->abandoned.push_back(Cookie == nullptr);
  log->values.push_back(static_cast<TextPopupEdit*>(Object)->Text);
  if (Cookie != nullptr) memcpy(&log->last, Cookie, sizeof(log->last));
}

class TextPopupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    texthost::Start();
    InstallRejectionCounter();
  }
  void TearDown() override { texthost::Stop(); }

  // An edit popup made as its callers make one: text, mask mode, initialise, callback.
  TextPopupEdit* MakeEdit(std::vector<UINT8>& op, const char16_t* text, UINT8 mask, CallbackLog* log = nullptr,
                          ControlCallbackData* cookie = nullptr) {
    // The record is a local and is gone when this returns, while op belongs to the caller, who
    // keeps it until the edit is destroyed. Without a log no callback is set, and the cookie is
    // then ignored.
    VOID* object = nullptr;
    EXPECT_EQ(TextPopupEditMethods.Base.Create(&object), EFI_SUCCESS);
    TextPopupEditMethods.SetText(object, text);
    TextPopupEditMethods.SetMaskMode(object, mask);
    SetupControlRecord record = RecordFor(op);
    EXPECT_EQ(MethodsOf(object)->Initialize(object, &record), EFI_SUCCESS);
    if (log != nullptr) MethodsOf(object)->SetCallback(object, log, RecordCallback, cookie);
    return static_cast<TextPopupEdit*>(object);
  }

  TextAction* MakeAction() {
    VOID* object = nullptr;
    EXPECT_EQ(TextActionCreate(&object), EFI_SUCCESS);
    return static_cast<TextAction*>(object);
  }
};

TEST_F(TextPopupTest, EditPopupSizeFollowsTheMaximumLength) {
  struct Case {
    UINT8 maximum;
    UINT16 width;
    UINT16 height;
  } cases[] = {{20, 24, 3}, {200, 90, 7}, {1, 5, 3}};
  // The width is the maximum plus 4 while that fits: 20 gives 24 and 1 gives 5, but 200 would need
  // 204 and stops at 90. A height of 3 is one text row between two borders. BlankLine spans the
  // inside without the side borders, so it is 22, 88 and 3 characters long.
  for (const Case& c : cases) {
    std::vector<UINT8> op = StringOp(c.maximum);
    TextPopupEdit* edit = MakeEdit(op, u"", 0);
    EXPECT_EQ(edit->Popup.Control.Width, c.width) << int(c.maximum);
    EXPECT_EQ(edit->Popup.Control.Height, c.height) << int(c.maximum);
    EXPECT_EQ(edit->MaxLength, c.maximum);
    EXPECT_EQ(WideStringLength(edit->BlankLine), c.width - 2u);
    MethodsOf(edit)->Destroy(edit, TRUE);
  }
}

TEST_F(TextPopupTest, ScreenSavedAtInitialiseComesBackAtDestroy) {
  for (UINTN row = 0; row < 31; row += 3) DrawString(0, row, u"Background row under the popup 0123456789", 0x1F);
  MarkDirtyRows(0, 30);
  FlushScreen();
  const std::string before = texthost::Screen();

  std::vector<UINT8> op = StringOp(20);
  // The background must be on the screen before this call, because Initialize saves what Destroy
  // later puts back.
  TextPopupEdit* edit = MakeEdit(op, u"abc", 0);
  ASSERT_EQ(MethodsOf(edit)->Draw(edit), EFI_SUCCESS);
  FlushScreen();
  const std::string shown = texthost::Screen();
  EXPECT_NE(shown, before);
  // 24 x 3, centred: columns 38 to 61, rows 14 to 16; the text on the row inside the frame.
  EXPECT_EQ(texthost::ScreenRow(15).substr(38, 6), u"\u2502abc  ");
  EXPECT_EQ(hosted::console::CellAt(38, 14).code, kBoxTopLeft);
  EXPECT_EQ(hosted::console::CellAt(61, 16).code, kBoxBottomRight);
  EXPECT_EQ(hosted::console::CellAt(39, 15).code, u'a');
  EXPECT_EQ(hosted::console::CellAt(39, 15).attribute, 0x1F);
  // The cursor stands in the cell after the text: the first column inside the frame is 39 and
  // "abc" takes three cells, so 39 + 3 = 42.
  EXPECT_EQ(EditCursorColumn, 42);
  EXPECT_EQ(EditCursorRow, 15);

  MethodsOf(edit)->Destroy(edit, TRUE);
  FlushScreen();
  EXPECT_EQ(texthost::Screen(), before);
}

TEST_F(TextPopupTest, TitleWiderThanThePopupIsCutAndCentredOnTheScreen) {
  static UINT8 ownData[4] = {};
  VOID* object = nullptr;
  ASSERT_EQ(TextPopupCreate(&object), EFI_SUCCESS);
  SetupControlRecord record{};
  record.HiiHandle = kTextOwnRecordHandle;
  record.Flags = 1;
  record.QuestionOp = ownData;
  ASSERT_EQ(MethodsOf(object)->Initialize(object, &record), EFI_SUCCESS);
  TextPopup* popup = static_cast<TextPopup*>(object);
  EXPECT_TRUE(popup->Initialized);
  popup->Title = DuplicateWideString(u"A title far too wide for this popup");
  popup->Border = TRUE;
  MethodsOf(object)->SetDimensions(object, 20, 3);
  MethodsOf(object)->SetAttributes(object, 0x0F, 0x10);
  ASSERT_EQ(MethodsOf(object)->Draw(object), EFI_SUCCESS);
  // FlushScreen sends only rows marked dirty, so the test marks the whole screen itself. The cut
  // title is 16 characters, or 18 cells with its blanks, and so begins at column (100 - 18) / 2 =
  // 41, one cell inside the popup's left edge at 40.
  MarkDirtyRows(0, 30);
  FlushScreen();
  // 20 cells fit: 13 characters and "...", one blank either side, centred on 100 columns.
  EXPECT_EQ(texthost::ScreenRow(14).substr(41, 18), u" A title far t... ");
  MethodsOf(object)->Destroy(object, TRUE);
}

// ---- keys ------------------------------------------------------------------------------------------

struct Press {
  // A press is either a character or a scan code, and the other field is 0. The loop that queues
  // the keys looks at the scan code first, so {0, 0x0B} goes in as a scan code without a
  // character.
  CHAR16 character;
  UINT16 scan;
};
std::vector<Press> Typed(const std::u16string& text) {
  std::vector<Press> presses;
  for (char16_t c : text) presses.push_back({c, 0});
  return presses;
}

TEST_F(TextPopupTest, EditFollowsTheKeysItIsGiven) {
  const Press enter{kEnter, 0}, esc{0, kScanEsc}, backspace{kBackspace, 0};
  struct Case {
    const char* name;
    UINT8 maximum;
    UINT8 mask;
    const char16_t* initial;
    std::vector<Press> keys;
    std::u16string text;          // the edit's text afterwards
    std::vector<bool> callbacks;  // abandoned (null cookie) per callback
    UINTN rejected;
    std::u16string shown;  // on the text row afterwards
  };
  // For the first Esc case, "keep" becomes "keepx", two Backspaces leave "kee", and Esc brings
  // back "keep" with a null cookie. In the next one Enter makes "a" the text to return to, so the
  // later "ab" falls back to "a" and not to the empty start. With a maximum of 4, "abcdef" keeps
  // "abcd" and counts two refusals, one each for e and f.
  std::vector<Case> cases = {
      {"typed text and Enter", 20, 0, u"", Typed(u"hello"), u"hello", {}, 0, u"hello"},
      {"Backspace removes the last character", 20, 0, u"ab", {backspace, {u'c', 0}}, u"ac", {}, 0, u"ac"},
      {"Enter reports the text", 20, 0, u"", {{u'o', 0}, {u'k', 0}, enter}, u"ok", {false}, 0, u"ok"},
      {"Esc brings back the text of before the first change",
       20,
       0,
       u"keep",
       {{u'x', 0}, backspace, backspace, esc},
       u"keep",
       {true},
       0,
       u"keep"},
      {"Esc after Enter keeps what Enter reported",
       20,
       0,
       u"",
       {{u'a', 0}, enter, {u'b', 0}, esc},
       u"a",
       {false, true},
       0,
       u"a"},
      {"keys past the maximum are refused one by one", 4, 0, u"", Typed(u"abcdef"), u"abcd", {}, 2, u"abcd"},
      {"a control key without a meaning is refused", 20, 0, u"", {{0, 0x0B}, {u'z', 0}}, u"z", {}, 1, u"z"},
      {"masked input shows stars only", 20, 1, u"", Typed(u"pw1"), u"pw1", {}, 0, u"***"},
      {"masked input refuses what is not printable ASCII",
       20,
       1,
       u"",
       {{u'p', 0}, {0x00E9, 0}, {u'q', 0}},
       u"pq",
       {},
       1,
       u"**"},
  };
  for (const Case& c : cases) {
    // The fixture zeroes the counter once per test, so it has to be zeroed again for each case.
    gRejected = 0;
    std::vector<UINT8> op = c.mask != 0 ? PasswordOp(c.maximum) : StringOp(c.maximum);
    CallbackLog log;
    ControlCallbackData cookie{};
    // The test fills in the kind alone; the other fields checked below start as zero and are set
    // by the time the callback sees them.
    cookie.Kind = c.mask != 0 ? ControlCallbackStorePassword : ControlCallbackStoreValue;
    TextPopupEdit* edit = MakeEdit(op, c.initial, c.mask, &log, &cookie);
    TextAction* action = MakeAction();
    for (const Press& press : c.keys) {
      if (press.scan != 0) {
        texthost::PressScan(press.scan);
      } else {
        texthost::PressChar(press.character);
      }
    }
    // The keys of the case are all queued by now and are taken in order, so the edit shows just
    // the final state below. What happened on the way is visible through the log and the refusal
    // counter.
    texthost::RunUntilKeysTaken(edit, action);

    EXPECT_EQ(std::u16string(edit->Text), c.text) << c.name;
    EXPECT_EQ(log.abandoned, c.callbacks) << c.name;
    EXPECT_EQ(gRejected, c.rejected) << c.name;
    const std::u16string row = texthost::ScreenRow(15);
    // This is the first cell inside the frame: a maximum of 20 gives a width of 24 and column (100
    // - 24) / 2 + 1 = 39. One blank more than the text is compared, so a character left behind by
    // Backspace or Esc would show. The width leaves room for that blank even when the text is at
    // its maximum.
    const size_t column = (100 - edit->Popup.Control.Width) / 2 + 1;
    EXPECT_EQ(row.substr(column, c.shown.size() + 1), c.shown + u" ") << c.name;
    // A first entry of false means that Enter came first and delivered data. ValueWidth is in
    // bytes, two per character of the maximum, so 40 for 20. ValuePointer is the edit's own
    // buffer, which is why this comparison stands before Destroy.
    if (!c.callbacks.empty() && !c.callbacks.front()) {
      EXPECT_EQ(log.last.FirstValue, 9u) << c.name;
      EXPECT_EQ(log.last.ValueOffset, c.mask != 0 ? 0x40u : 0x30u) << c.name;
      EXPECT_EQ(log.last.ValueWidth, 2u * c.maximum) << c.name;
      EXPECT_EQ(log.last.ValuePointer, edit->Text) << c.name;
      EXPECT_EQ(log.last.Kind, static_cast<UINT32>(ControlCallbackStoreValue)) << c.name << ": the kind stays";
    }
    TextActionDestroy(action, TRUE);
    MethodsOf(edit)->Destroy(edit, TRUE);
    // Destroy puts the saved screen back, and the flush brings the console in step before the next
    // case draws its popup.
    FlushScreen();
  }
}

TEST_F(TextPopupTest, MaskedTextLongerThanARowWrapsInsideThePopup) {
  // Edits wider than the screen allows are 90 cells wide: 88 stars to a row.
  struct Case {
    UINT16 maximum;
    UINTN typed;
    // A maximum of 100 gives a popup 90 wide with 88 cells inside, so 95 stars split into 88 and
    // 7, and 200 into 88, 88 and 24. A maximum of 40 gives a width of 44 and stays on one row.
    std::vector<UINTN> starsPerRow;  // the text rows from the first, top to bottom
  } cases[] = {
      {100, 95, {88, 7}},
      {89, 89, {88, 1}},  // one more than a row: the stars must not reach the bottom border
      {200, 200, {88, 88, 24}},
      {40, 40, {40}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.maximum);
    std::vector<UINT8> op = PasswordOp(c.maximum);
    TextPopupEdit* edit = MakeEdit(op, u"", 1);
    TextAction* action = MakeAction();
    texthost::TypeText(std::u16string(c.typed, u'p'), 20 * texthost::kMillisecond);
    texthost::RunUntilKeysTaken(edit, action, 20000);
    // The star counts below make sense only if each typed key has arrived, so the test stops here
    // otherwise.
    ASSERT_EQ(WideStringLength(edit->Text), c.typed);

    const TextControl& box = edit->Popup.Control;
    // Right and bottom are the border cells themselves, hence the - 1; the inside lies strictly
    // between the four values.
    const unsigned left = box.Column, right = box.Column + box.Width - 1;
    const unsigned top = box.Row, bottom = box.Row + box.Height - 1;
    // Every star on the screen lies inside the frame, and the frame is whole.
    UINTN stars = 0;
    std::vector<UINTN> perRow;
    for (unsigned row = 0; row < 31; ++row) {
      UINTN inRow = 0;
      for (unsigned column = 0; column < 100; ++column) {
        // The whole 100 x 31 screen is searched, not just the popup, so a star that ran past the
        // frame is found wherever it landed.
        if (hosted::console::CellAt(column, row).code != u'*') continue;
        EXPECT_TRUE(column > left && column < right && row > top && row < bottom) << column << "," << row;
        inRow++;
      }
      // Rows without stars are left out, which lets the list be compared directly with the
      // expected text rows.
      if (inRow != 0) perRow.push_back(inRow);
      stars += inRow;
    }
    EXPECT_EQ(stars, c.typed);
    EXPECT_EQ(perRow, c.starsPerRow);
    for (unsigned row = top + 1; row < bottom; ++row) {
      EXPECT_EQ(hosted::console::CellAt(left, row).code, kBoxVertical) << row;
      EXPECT_EQ(hosted::console::CellAt(right, row).code, kBoxVertical) << row;
    }
    EXPECT_EQ(hosted::console::CellAt(left, bottom).code, kBoxBottomLeft);
    EXPECT_EQ(hosted::console::CellAt(right, bottom).code, kBoxBottomRight);
    // A star written one row too low would replace one of these line characters, so the bottom
    // border is compared cell by cell.
    for (unsigned column = left + 1; column < right; ++column) {
      EXPECT_EQ(hosted::console::CellAt(column, bottom).code, kBoxHorizontal) << column;
    }
    TextActionDestroy(action, TRUE);
    MethodsOf(edit)->Destroy(edit, TRUE);
    FlushScreen();
  }
}

TEST_F(TextPopupTest, FirstChangeSetsTheEditedFlagAndEnterClearsIt) {
  std::vector<UINT8> op = StringOp(8);
  // No callback is set on this edit, so the test also covers Enter with nobody to report to.
  TextPopupEdit* edit = MakeEdit(op, u"", 0);
  TextAction* action = MakeAction();
  texthost::PressChar(u'a');
  texthost::RunUntilKeysTaken(edit, action);
  EXPECT_TRUE(edit->Popup.Control.Modified);
  // Backup holds the text from before the first change, here the empty start, and not the current
  // "a".
  EXPECT_EQ(std::u16string(edit->Backup), u"");
  texthost::PressChar(kEnter);
  texthost::RunUntilKeysTaken(edit, action);
  EXPECT_FALSE(edit->Popup.Control.Modified);
  TextActionDestroy(action, TRUE);
  MethodsOf(edit)->Destroy(edit, TRUE);
}

// ---- wiping ----------------------------------------------------------------------------------------

const CHAR16* gWatched[2] = {};
UINTN gWatchedUnits = 0;
// An entry turns true only when its buffer is freed with zeros throughout. It starts as false, so
// a buffer that is not freed through the watched function fails the test as well.
bool gWatchedClean[2] = {};
EFI_FREE_POOL gRealFreePool = nullptr;
// The contents are examined before the real FreePool runs, since the memory may not be read
// afterwards. Other buffers pass straight through.
EFI_STATUS EFIAPI WatchingFreePool(VOID* Buffer) {
  for (int i = 0; i < 2; ++i) {
    if (Buffer != nullptr && Buffer == gWatched[i]) {
      gWatchedClean[i] = true;
      for (UINTN u = 0; u < gWatchedUnits; ++u) gWatchedClean[i] = gWatchedClean[i] && gWatched[i][u] == 0;
    }
  }
  return gRealFreePool(Buffer);
}

TEST_F(TextPopupTest, MaskedTextAndBackupAreWipedWholeBeforeTheyAreFreed) {
  std::vector<UINT8> op = PasswordOp(12);
  TextPopupEdit* edit = MakeEdit(op, u"", 1);
  TextAction* action = MakeAction();
  // Backspace leaves the removed characters behind the end of the text.
  texthost::TypeText(u"secret");
  texthost::PressChar(kBackspace);
  texthost::PressChar(kBackspace);
  texthost::RunUntilKeysTaken(edit, action);
  ASSERT_EQ(std::u16string(edit->Text), u"secr");

  EFI_BOOT_SERVICES* bs = PlatformServices.BootServices;
  gRealFreePool = bs->FreePool;
  bs->FreePool = WatchingFreePool;
  // The addresses are noted while the edit still exists, because Destroy takes the edit away along
  // with them.
  gWatched[0] = edit->Text;
  gWatched[1] = edit->Backup;
  // The maximum of 12 plus the terminator makes 13 units. Checking just up to the terminator would
  // cover the four characters of "secr" and miss what Backspace left behind it.
  gWatchedUnits = 13;
  TextActionDestroy(action, TRUE);
  MethodsOf(edit)->Destroy(edit, TRUE);
  // The real function goes back before the checks, so the teardown that follows no longer runs
  // through the watcher.
  bs->FreePool = gRealFreePool;
  EXPECT_TRUE(gWatchedClean[0]) << "the text";
  EXPECT_TRUE(gWatchedClean[1]) << "the backup";
}

}  // namespace
