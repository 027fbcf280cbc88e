// The string control through the platform: the prompt and the value as the text grid shows them,
// and editing on Enter with keys from the key queue, the value stored through the control's
// callback into the value cache, a length outside the question's range refused, and a question
// whose driver is called back with the typed text and may refuse it.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/base/BaseLib.h"
#include "engine/hii/LanguageTable.h"
#include "engine/values/VariableCache.h"
#include "platform/console/Console.h"
#include "tests/support/FakeConfigAccess.h"
#include "tests/support/StringControlTestHost.h"
#include "tests/support/TextTestHost.h"
#include "textui/TextScreen.h"
#include "textui/TextStringControl.h"

namespace {

namespace console = hosted::console;

// Drives one string control in a simulated text screen and compares what reaches the value cache,
// the control's own Value and the screen rows. The fixture starts the hosts, Make builds a control
// with its action record, SetValue seeds the cache, and Edit queues keys and runs passes until the
// control reports a result. Make has to come before Edit or Draw, and FlushScreen before a row is
// read. The derived fixture puts a fake driver behind the question and records the text it is
// asked about.
constexpr EFI_STRING_ID kPrompt = 0x30;
constexpr UINT8 kMinSize = 3;
constexpr UINT8 kMaxSize = 40;
constexpr UINT16 kOffset = 4;
constexpr UINT16 kScanEsc = 0x17;
constexpr CHAR16 kEnter = 0x0D;
constexpr CHAR16 kBackspace = 0x08;

// Gives the stored form of a text: its UCS-2 units followed by zeros up to 80 bytes, so "old" is 6
// bytes of text and 74 zeros. The text may have at most 40 units, because the copy is not limited
// to the buffer.
std::vector<UINT8> Field(const std::u16string& text) {
  std::vector<UINT8> bytes(2 * kMaxSize, 0);
  memcpy(bytes.data(), text.data(), text.size() * 2);
  return bytes;
}

class TextStringControlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    texthost::Start();
    stringhost::InstallDriverStrings();
    handle = stringhost::InstallFormStrings({{kPrompt, u"Asset Tag"}});
    stringhost::InstallVariables();
  }
  // The null checks cover tests that end before Make has filled both pointers. The pointers are
  // not cleared here, so a caller that goes on using the fixture must do that itself.
  void TearDown() override {
    if (action != nullptr) TextActionDestroy(action, TRUE);
    if (control != nullptr) MethodsOf(control)->Destroy(control, TRUE);
    texthost::Stop();
    stringhost::Cleanup();
  }

  // A control at (0, 3) whose value column has Cells cells beside the 24-cell label column.
  void Make(UINT16 cells, UINT16 height = 1, UINT32 flags = 0) {
    VOID* object = nullptr;
    ASSERT_EQ(TextStringControlMethods.Create(&object), EFI_SUCCESS);
    control = static_cast<TextStringControl*>(object);
    SetupControlRecord record =
        stringhost::RecordFor(stringhost::StringOp(kPrompt, kMinSize, kMaxSize, kOffset), kControlString,
                              stringhost::kFormVariable, reinterpret_cast<UINT64>(handle), flags);
    // The width counts the label column too: 20 value cells make a control 44 cells wide.
    MethodsOf(control)->SetDimensions(control, kTextFrameLabelWidth + cells, height);
    ASSERT_EQ(MethodsOf(control)->Initialize(control, &record), EFI_SUCCESS);
    // The cookie is a fixture member rather than a local because its address is handed over here
    // and the callback gets it during later passes, after Make has returned.
    MethodsOf(control)->SetCallback(control, nullptr, stringhost::StoreFromCookie, &cookie);
    MethodsOf(control)->SetPosition(control, 0, 3);
    object = nullptr;
    ASSERT_EQ(TextActionCreate(&object), EFI_SUCCESS);
    action = static_cast<TextAction*>(object);
  }

  void SetValue(const std::u16string& text) { stringhost::StoreBytes(stringhost::kFormVariable, kOffset, Field(text)); }
  std::vector<UINT8> Cached() {
    // The resize to 84 bytes makes the range from offset 4 exist even if the cached variable is
    // shorter. What is returned is always 80 bytes, directly comparable with Field.
    std::vector<UINT8> bytes = stringhost::CachedBytes(stringhost::kFormVariable);
    bytes.resize(kOffset + 2 * kMaxSize);
    return std::vector<UINT8>(bytes.begin() + kOffset, bytes.end());
  }

  // Enter on the control, then the keys; runs until the edit has ended.
  EFI_STATUS Edit(const std::u16string& typed, bool escape = false) {
    // All keys are queued before the first pass, so the opening Enter, the text and the closing
    // key are read from the queue in this order.
    texthost::PressChar(kEnter);
    texthost::TypeText(typed);
    if (escape)
      texthost::PressScan(kScanEsc);
    else
      texthost::PressChar(kEnter);
    EFI_STATUS status = EFI_NOT_READY;
    // A pass that returns EFI_NOT_READY or leaves a ticks action has not finished the edit. The
    // limit of 100 passes turns an edit that never ends into a wrong status instead of a hang.
    for (int pass = 0; pass < 100 && (status == EFI_NOT_READY || action->Kind == TextActionTicks); pass++)
      status = texthost::RunPass(control, action);
    return status;
  }

  EFI_HII_HANDLE handle = nullptr;
  TextStringControl* control = nullptr;
  TextAction* action = nullptr;
  ControlCallbackData cookie{ControlCallbackStoreValue, sizeof(ControlCallbackData), 0, 0, 0, nullptr};
};

TEST_F(TextStringControlTest, ValueBesideThePromptCutWithEllipsis) {
  struct Case {
    const char16_t* value;
    // 30 characters in 20 cells keep the first 17 and end in three dots; exactly 20 characters
    // stay whole; a shorter value is padded with spaces.
    const char16_t* shown;  // the 20 value cells
  } cases[] = {
      {u"ABCDEFGHIJKLMNOPQRSTUVWXYZ0123", u"ABCDEFGHIJKLMNOPQ..."},
      {u"ABCDEFGHIJKLMNOPQRST", u"ABCDEFGHIJKLMNOPQRST"},
      {u"Short", u"Short               "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.value, c.value + std::char_traits<char16_t>::length(c.value)));
    TearDown();
    // TearDown leaves the old pointers in place. Clearing them keeps a Make that stops early from
    // having the same objects destroyed a second time.
    control = nullptr;
    action = nullptr;
    SetUp();
    Make(20);
    // The value is stored after the control was initialized, so the text expected below has to
    // come from a later read of the cache.
    SetValue(c.value);
    ASSERT_EQ(MethodsOf(control)->Draw(control), EFI_SUCCESS);
    FlushScreen();
    const std::u16string row = texthost::ScreenRow(3);
    EXPECT_EQ(row.substr(0, 24), u"Asset Tag               ");
    // Compares 21 cells, one more than the value column, to show that nothing is drawn past the
    // control's right edge.
    EXPECT_EQ(row.substr(24, 21), std::u16string(c.shown) + u" ");
  }
}

TEST_F(TextStringControlTest, LongValuesWrapOverTheControlsRows) {
  Make(10, 3);
  SetValue(u"one two three four");
  UINT16 height = 0;
  EXPECT_EQ(MethodsOf(control)->GetHeight(control, nullptr, &height), EFI_SUCCESS);
  // "one two" takes 7 cells and " three" would make 13, over the 10 available, so the break falls
  // there; "three four" fills the second row exactly. The height follows the text, not the 3 rows
  // given to the control.
  EXPECT_EQ(height, 2);
  ASSERT_EQ(MethodsOf(control)->Draw(control), EFI_SUCCESS);
  FlushScreen();
  EXPECT_EQ(texthost::ScreenRow(3).substr(24, 10), u"one two   ");
  EXPECT_EQ(texthost::ScreenRow(4).substr(24, 10), u"three four");
}

TEST_F(TextStringControlTest, EnterEditsAndStoresTheValue) {
  Make(20);
  SetValue(u"old");
  EXPECT_EQ(Edit(u"\bbbb"), EFI_SUCCESS);  // one Backspace: "ol", then "bbb"
  EXPECT_EQ(Cached(), Field(u"olbbb"));
  // Every queued key must have been used: the opening Enter, one Backspace, three letters and the
  // closing Enter.
  EXPECT_EQ(console::input::PressedKeys() + console::input::ComingKeys(), 0u);
  ASSERT_EQ(MethodsOf(control)->Draw(control), EFI_SUCCESS);
  FlushScreen();
  EXPECT_EQ(texthost::ScreenRow(3).substr(24, 5), u"olbbb");
}

TEST_F(TextStringControlTest, EscChangesNothing) {
  Make(20);
  SetValue(u"old");
  // Cleared after SetValue, so that only a store made during the edit could set it again. Esc also
  // ends in EFI_SUCCESS, so the status alone can't show that nothing was written.
  ModifiedFlag = 0;
  EXPECT_EQ(Edit(u"new", true), EFI_SUCCESS);
  EXPECT_EQ(Cached(), Field(u"old"));
  EXPECT_EQ(ModifiedFlag, 0) << "nothing was stored";
}

TEST_F(TextStringControlTest, LengthOutsideTheRangeIsRefused) {
  Make(20);
  SetValue(u"old");
  // "old" + Backspace x2 = "o", then "k": "ok" is shorter than MinSize 3; Enter closes the message.
  texthost::PressChar(kEnter);
  // The keys are queued by hand because Edit adds a single closing Enter, while this case needs
  // one to submit the text and another for the message.
  texthost::TypeText(u"\b\bk");
  texthost::PressChar(kEnter);
  texthost::PressChar(kEnter);
  EFI_STATUS status = EFI_NOT_READY;
  for (int pass = 0; pass < 100 && (status == EFI_NOT_READY || action->Kind == TextActionTicks); pass++)
    status = texthost::RunPass(control, action);
  EXPECT_EQ(status, EFI_ABORTED);
  EXPECT_EQ(Cached(), Field(u"old"));
  // The refused text must be gone from the control as well as from the cache; otherwise "ok" would
  // remain in its Value.
  EXPECT_EQ(std::u16string(control->Value), u"old");
  EXPECT_NE(texthost::Screen().find("Invalid Input Range"), std::string::npos) << texthost::Screen();
}

TEST_F(TextStringControlTest, ReadOnlyControlRefusesEnter) {
  Make(20, 1, kControlFlagReadOnly);
  texthost::PressChar(kEnter);
  // Starting from EFI_NOT_READY guarantees at least one pass. Only Enter is queued, since the
  // refusal has to come before any text is taken.
  EFI_STATUS status = EFI_NOT_READY;
  for (int pass = 0; pass < 50 && (status == EFI_NOT_READY || action->Kind == TextActionTicks); pass++)
    status = texthost::RunPass(control, action);
  EXPECT_EQ(status, EFI_UNSUPPORTED);
}

// ---- a question whose driver is called back -----------------------------------------------------

constexpr EFI_GUID kDriverStore = {0x5EED0207, 0x0003, 0x4001, {1, 2, 3, 4, 5, 6, 7, 8}};
constexpr EFI_GUID kDriverVendor = {0x5EED0207, 0x0004, 0x4001, {1, 2, 3, 4, 5, 6, 7, 8}};

// Repeats the base SetUp steps instead of calling it, because the driver must be installed before
// the form strings, which are registered with its handle.
class StringCallbackTest : public TextStringControlTest {
 protected:
  void SetUp() override {
    texthost::Start();
    stringhost::InstallDriverStrings();
    driver = std::make_unique<fakes::FakeConfigAccess>(kDriverStore, u"Store", fakes::FakeConfigAccess::Store::Buffer,
                                                       kDriverVendor);
    ASSERT_EQ(driver->Install(), EFI_SUCCESS);
    handle = stringhost::InstallFormStrings({{kPrompt, u"Asset Tag"}}, driver->Handle());
    stringhost::InstallVariables();
    BuildLanguageTable();  // the temporary strings of typed texts are made in its languages
    driver->onCallback = [this](EFI_BROWSER_ACTION action, EFI_QUESTION_ID, UINT8, EFI_IFR_TYPE_VALUE* value,
                                EFI_BROWSER_ACTION_REQUEST*) {
      // Only the CHANGING action is recorded and given the prepared answer; other actions succeed
      // unrecorded. The typed text arrives as a string id, looked up in the form's package list.
      // The answer is read at call time, so a test can change it between edits.
      if (action == EFI_BROWSER_ACTION_CHANGING) heard.push_back(stringhost::StringText(handle, value->string));
      return action == EFI_BROWSER_ACTION_CHANGING ? answer : EFI_SUCCESS;
    };
  }
  void TearDown() override {
    // The control goes first, while the driver it may call still exists.
    TextStringControlTest::TearDown();
    driver.reset();
  }
  std::unique_ptr<fakes::FakeConfigAccess> driver;
  std::vector<std::u16string> heard;
  EFI_STATUS answer = EFI_SUCCESS;
};

TEST_F(StringCallbackTest, TheDriverHearsTheTypedTextAndARefusalPutsTheOldOneBack) {
  const struct {
    EFI_STATUS answer;
    EFI_STATUS result;
    const char16_t* kept;
  } cases[] = {
      {EFI_SUCCESS, EFI_SUCCESS, u"oldnew"},
      {EFI_NOT_FOUND, EFI_SUCCESS, u"oldnew"},  // the driver has no say: the text is taken
      {EFI_ACCESS_DENIED, EFI_ABORTED, u"old"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer);
    // Only the action and the control are rebuilt for each case. The driver stays installed, which
    // is why the heard texts have to be cleared below.
    if (action != nullptr) TextActionDestroy(action, TRUE);
    if (control != nullptr) MethodsOf(control)->Destroy(control, TRUE);
    Make(20, 1, kControlFlagCallback);
    SetValue(u"old");
    heard.clear();
    answer = c.answer;
    EXPECT_EQ(Edit(u"new"), c.result);
    // Exactly one CHANGING call per edit, made with the complete new text "oldnew" even in the
    // case where it is then refused and "old" is kept.
    ASSERT_EQ(heard.size(), 1u);
    EXPECT_EQ(heard[0], u"oldnew");
    EXPECT_EQ(Cached(), Field(c.kept));
    EXPECT_EQ(std::u16string(control->Value), c.kept);
  }
}

}  // namespace
