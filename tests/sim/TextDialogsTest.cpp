// The character-cell dialogs in the running machine, opened by a test-only board driver after the
// setup driver started: a message box, then an edit popup whose typed text the driver reads back.
// A screenshot and a text dump taken while the box is up show the same screen.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "EngineServices.h"
#include "platform/Platform.h"
#include "platform/console/Console.h"
#include "platform/core/Services.h"
#include "platform/core/Text.h"
#include "sim/Machine.h"
#include "tests/support/DriverBoot.h"
#include "tests/support/ScreenCheck.h"
#include "textui/TextMessageBox.h"
#include "textui/TextScreen.h"
#include "textui/TextStringControl.h"

namespace {

constexpr uint64_t kMs = 10'000;                 // clock ticks
constexpr EFI_STRING_ID kNoOptionToBoot = 0x12;  // "No option to boot to." of the driver's strings
std::string gShots;

void Press(uint64_t at, UINT16 scan, CHAR16 character) {
  hosted::console::input::Key key;
  key.scanCode = scan;
  key.unicodeChar = character;
  hosted::console::input::PushKey(key, at);
}

// Takes the screenshot and the text dump of the same moment, while the box waits for its key.
VOID EFIAPI TakeShot(EFI_EVENT, VOID*) {
  hosted::console::WritePng(gShots + "/box.png");
  hosted::console::WriteTextGrid(gShots + "/box.txt");
}

// The test-only board driver: what a board maker's driver would do with the engine's dialogs.
std::u16string RunDialogsDriver(UINT8* boxChoice) {
  EFI_BOOT_SERVICES* bs = PlatformServices.BootServices;
  SetTextModeToScreenSize();

  EFI_EVENT shot = nullptr;
  bs->CreateEvent(EVT_TIMER | EVT_NOTIFY_SIGNAL, TPL_CALLBACK, TakeShot, nullptr, &shot);
  bs->SetTimer(shot, TimerRelative, 500 * kMs);
  MessageRecord record{};
  record.HiiHandle = ~0ULL;  // the driver's own strings
  record.TextStringId = kNoOptionToBoot;
  *boxChoice = ShowModalMessageBox(&record, kMessageBoxOk);
  bs->CloseEvent(shot);

  // A STRING question of at most 20 characters, no title.
  std::vector<UINT8> op(16, 0);
  op[0] = EFI_IFR_STRING_OP;
  op[1] = 16;
  op[2] = op[3] = 0xFF;
  op[14] = 20;
  SetupControlRecord question{};
  question.HiiHandle = 1;
  question.Flags = kTextRecordComplete;
  question.ControlType = kControlString;
  question.QuestionOp = op.data();
  VOID* object = nullptr;
  if (EFI_ERROR(TextPopupEditMethods.Base.Create(&object))) return u"";
  TextPopupEditMethods.SetText(object, const_cast<CHAR16*>(u""));
  MethodsOf(object)->Initialize(object, &question);
  auto* edit = static_cast<TextPopupEdit*>(object);
  std::u16string typed;
  UINT8 ended = RunStringEditLoop(edit);
  if (ended == 0)
    typed = edit->Text;
  else
    ADD_FAILURE() << "the edit ended with " << int(ended);
  MethodsOf(object)->Destroy(object, TRUE);
  return typed;
}

TEST(TextDialogs, MessageBoxAndEditPopupOnTheConsole) {
  char pattern[] = "/tmp/fwsetup-dialogs-XXXXXX";
  std::string state = mkdtemp(pattern);
  gShots = state;
  hosted::PlatformOptions options;
  options.stateDir = state;
  driverboot::Start(options);

  // The keys a person would press: Enter on the box after a second, then "Hello 42" and Enter.
  uint64_t at = hosted::clock::Now() + 1000 * kMs;
  Press(at, 0, 0x0D);
  at += 1000 * kMs;  // the edit popup is up by then
  for (char16_t c : std::u16string(u"Hello 42")) Press(at += 300 * kMs, 0, c);
  Press(at += 300 * kMs, 0, 0x0D);

  UINT8 choice = 255;
  std::u16string typed;
  hosted::BootEnd end = hosted::RunBoot([&] {
    ASSERT_EQ(sim::StartDriver("demo").status, EFI_SUCCESS);
    typed = RunDialogsDriver(&choice);
  });
  ASSERT_EQ(end.kind, hosted::BootEnd::Returned);
  EXPECT_EQ(choice, 0) << "Enter takes the box's only button";
  EXPECT_EQ(hosted::Utf16ToUtf8(typed.c_str()), "Hello 42");

  // The box was on the screen when the shot was taken, and picture and text agree.
  ASSERT_TRUE(std::filesystem::exists(state + "/box.png"));
  std::string grid;
  {
    std::ifstream in(state + "/box.txt");
    grid.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  EXPECT_NE(grid.find("No option to boot to."), std::string::npos) << grid;
  screencheck::Result agreement = screencheck::Compare(state + "/box.png", state + "/box.txt");
  EXPECT_TRUE(agreement.ok) << agreement.problem;
  EXPECT_GT(agreement.printed, 10u);

  driverboot::Stop();
  std::filesystem::remove_all(state);
}

}  // namespace
