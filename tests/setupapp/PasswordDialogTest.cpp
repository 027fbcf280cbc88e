// The password dialog on the running setup of the demo board, for the setup's administrator
// password (the second field of "QAVKROSetup", which setup entry asks for): without a stored
// password the current-password row is hidden and new + confirmation store it, encoded; with one,
// the right current password changes or (both new fields empty, after the warning) clears it, a
// wrong or missing one is refused with its message, lengths outside 3..20 and a confirmation that
// differs give "Invalid Password"; upper and lower case are one for this variable. Each answer is
// typed and Ok pressed by the keys alone; one run goes by the pointer alone.
//
// The dialog is opened for the question's record as activating a password question opens it; its
// widgets' events go to the dialog's handlers as the element event handler routes them. The boxes
// it asks are the setup's own: read off the screen (their shot's texts and band) and answered by
// the keys or the pointer; the session is left by Escape and Ok on its question.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "EngineServices.h"
#include "boot/post/PasswordPrompts.h"
#include "engine/base/BaseLib.h"
#include "engine/model/FormsModel.h"
#include "engine/model/QuestionAccess.h"
#include "engine/model/SetupData.h"
#include "engine/values/PasswordEncoding.h"
#include "engine/values/VariableCache.h"
#include "gui/runtime/EventManager.h"
#include "platform/Platform.h"
#include "platform/console/Console.h"
#include "platform/core/EventLog.h"
#include "platform/core/Text.h"
#include "platform/variables/VariableStore.h"
#include "setupapp/PasswordDialog.h"
#include "setupapp/SaveResetDialog.h"
#include "sim/BootDeviceSelection.h"
#include "sim/Machine.h"
#include "tests/setupapp/DialogTestSupport.h"
#include "tests/support/BootTestHost.h"
#include "tests/support/GraphicalSessionHost.h"
#include "tests/support/ScreenCheck.h"

namespace {

using gsession::Host;
using gsession::PageKind;

constexpr UINTN kAdminOffset = kPasswordFieldSize;  // the field setup entry asks for

// The board's password question of the field at Offset.
SetupControlRecord* PasswordQuestion(UINTN Offset) {
  for (UINT32 p = 0; p < GetPageCount(); ++p) {
    UINT32 count = 0;
    if (EFI_ERROR(GetPageControlCount(p, &count))) continue;
    for (UINT32 c = 0; c < count; ++c) {
      SetupControlRecord* control = nullptr;
      if (EFI_ERROR(GetPageControl(p, c, &control)) || control == nullptr || control->QuestionOp == nullptr) continue;
      if ((control->ControlType & kControlTypeMask) == kControlPassword && control->VariableIndex == kVarPasswords &&
          GetQuestionVarOffset(control->QuestionOp) == Offset)
        return control;
    }
  }
  return nullptr;
}

std::vector<CHAR16> Field(const std::u16string& Text) {
  std::vector<CHAR16> field(kPasswordFieldSize / 2, 0);
  std::copy(Text.begin(), Text.end(), field.begin());
  return field;
}

void StoreEncoded(const std::u16string& Text) {
  std::vector<CHAR16> field = Field(Text);
  CHAR16* encoded = EncodePasswordCopy(field.data(), kPasswordFieldSize);
  ASSERT_NE(encoded, nullptr);
  ASSERT_EQ(SetCachedValue(kVarPasswords, kAdminOffset, kPasswordFieldSize, encoded), EFI_SUCCESS);
  FreePoolAndClear(&encoded);
}

// What the cached field holds now: "" (all zero), the text that opens it, or "?".
std::string CachedPassword(const std::vector<std::u16string>& Candidates) {
  std::vector<UINT8> bytes(kPasswordFieldSize, 0);
  EXPECT_EQ(GetCachedValue(kVarPasswords, kAdminOffset, kPasswordFieldSize, bytes.data(), FALSE), EFI_SUCCESS);
  if (std::all_of(bytes.begin(), bytes.end(), [](UINT8 b) { return b == 0; })) return "";
  for (const std::u16string& c : Candidates) {
    std::vector<CHAR16> typed = Field(c);
    if (StoredPasswordMatches(bytes.data(), typed.data(), kPasswordFieldSize)) return std::string(c.begin(), c.end());
  }
  return "?";
}

// What the screen showed of the box the dialog asked (its shot "box"), "" when the run took none.
struct Box {
  bool shown = false;
  std::string texts;
  uint32_t band = 0;  // the box's band, under its message
};

Box ReadBox(const Host& HostOfRun) {
  Box box;
  const std::string path = HostOfRun.stateDir() + "/box.texts.jsonl";
  std::ifstream in(path);
  if (!in) return box;
  std::stringstream text;
  text << in.rdbuf();
  box.shown = true;
  box.texts = text.str();
  unsigned width = 0, height = 0;
  std::vector<uint32_t> pixels;
  if (screencheck::ReadPng(HostOfRun.stateDir() + "/box.png", &width, &height, &pixels) && width == 1024) {
    const uint32_t p = pixels[size_t(500) * width + 100];
    box.band = ((p & 0xFF) << 16) | (p & 0xFF00) | ((p >> 16) & 0xFF);
  }
  return box;
}

struct Outcome {
  Box box;
  std::string cached;
  bool currentRowShown = false;
  bool dialogGone = false;
  std::string problem;
};

// Leaves the session as a user does: Escape on the page, then Ok on "Quit without saving?".
const std::string kLeave = "wait 800ms\nkey ESC\nuntil text \"Quit without saving?\" timeout 2s\nkey TAB\nkey ENTER\n";

// One session: Seed runs first (the stored password), then the dialog opens for the question and
// the script types into it and answers the boxes it asks; the cache is read at the end.
Outcome RunDialog(const std::u16string& Seed, const std::string& Script) {
  Outcome out;
  Host host(PageKind::Backdrop);
  std::string error;
  EXPECT_TRUE(host.SetScript(Script + kLeave, &error)) << error;
  UiDataRecord question = {};
  host.At(50, [&] {
    if (!Seed.empty()) StoreEncoded(Seed);
    question.Kind = kRecordEngine;
    question.SubKind = kRolePrompt;
    question.Payload = PasswordQuestion(kAdminOffset);
    ASSERT_NE(question.Payload, nullptr);
    ASSERT_NE(SetupSession.PasswordDialog.Nodes, nullptr) << "the session built the dialog";
    OpenPasswordDialog(&question);
    dialogtest::RouteEvents(SetupSession.PasswordDialog.Nodes);
  });
  host.At(300, [&] { out.currentRowShown = dialogtest::OnScreen("Enter Current Password"); });
  // The dialog's answers re-open it: its events are routed again each time it is shown. The
  // last look is taken before the script leaves.
  for (uint64_t at = 350; at < 60000; at += 100)
    host.At(at, [&] {
      if (GetEventManager() == nullptr || GetEventManager()->MainStop) return;
      if (SetupSession.PasswordDialog.Nodes != nullptr) dialogtest::RouteEvents(SetupSession.PasswordDialog.Nodes);
      out.cached = CachedPassword({u"ADMIN42", u"SECRET1", u"NEWPASS9", u"abc"});
      out.dialogGone = !dialogtest::OnScreen("Confirm New Password");
    });
  host.RunSession();
  out.problem = host.ScriptProblem();
  out.box = ReadBox(host);
  EXPECT_TRUE(host.Stop()) << "the teardown gave back every buffer";
  return out;
}

// How a box is answered: Ok by Tab and Enter, Cancel by Tab, Right and Enter, by Escape, or by a
// click on its Cancel button.
enum class Answer { Ok, Cancel, Escape, CancelClick };

// The script of a box the dialog asks: it must come with Text, its shot is taken, and it is
// answered.
std::string AnswerBox(const std::string& Text, Answer How) {
  const char* keys = How == Answer::Ok       ? "key TAB\nkey ENTER\n"
                     : How == Answer::Cancel ? "key TAB\nkey RIGHT\nkey ENTER\n"
                     : How == Answer::Escape ? "key ESC\n"
                                             : "mouse 725 551\nwait 100ms\nclick\n";
  return "until text \"" + Text + "\" timeout 2s\nwait 100ms\nshot box\n" + keys + "wait 300ms\n";
}

// The box's title, message and buttons in its shot, and its band drawn.
void ExpectBox(const Box& Shown, const std::string& Title, const std::string& Text) {
  ASSERT_TRUE(Shown.shown) << "a box was asked";
  EXPECT_NE(Shown.texts.find("\"" + Title + "\""), std::string::npos) << Shown.texts;
  EXPECT_NE(Shown.texts.find("\"" + Text + "\""), std::string::npos) << Shown.texts;
  EXPECT_NE(Shown.texts.find("\"Ok\""), std::string::npos) << Shown.texts;
  EXPECT_NE(Shown.texts.find("\"Cancel\""), std::string::npos) << Shown.texts;
  EXPECT_EQ(Shown.band, 0x2B2C2Du) << "the box's band under the message";
}

// The keys of one answer: current (when the row is shown), new and confirmation, each ended with
// Enter (which moves the focus on), then Tab to Ok and Enter.
std::string Keys(const std::string& Current, const std::string& New, const std::string& Confirm, bool CurrentRow) {
  std::string script = "wait 400ms\n";
  auto field = [&](const std::string& text) {
    if (!text.empty()) script += "type \"" + text + "\"\n";
    script += "key ENTER\nwait 100ms\n";
  };
  if (CurrentRow) field(Current);
  field(New);
  field(Confirm);
  return script + "key TAB\nkey ENTER\nwait 300ms\n";
}

TEST(PasswordDialog, EachAnswerStoresChangesClearsOrRefusesThePassword) {
  const std::string kError = "ERROR", kWarning = "WARNING";
  const std::string kInvalid = "Invalid Password", kClear = "Clear Old Password. Continue?",
                    kWrong = "Invalid Current Password. Retry?";
  struct Case {
    const char* name;
    std::u16string seed;
    std::string current, fresh, confirm;
    std::string title, box;  // the box the answer asks, or "" for none
    Answer answer;
    std::string cached;
    std::string after = "";  // what the script does after the box
  };
  const std::vector<Case> cases = {
      {"set without a stored one", u"", "", "admin42", "admin42", "", "", Answer::Ok, "ADMIN42"},
      {"change with the right current one", u"SECRET1", "SECRET1", "NewPass9", "NewPass9", "", "", Answer::Ok,
       "NEWPASS9"},
      {"the current one in lower case opens it", u"SECRET1", "secret1", "abc", "ABC", "", "", Answer::Ok, "abc"},
      {"clear after the warning", u"SECRET1", "Secret1", "", "", kWarning, kClear, Answer::Ok, ""},
      // Cancel on the warning opens the dialog again, whose Cancel closes it.
      {"the warning cancelled keeps it", u"SECRET1", "SECRET1", "", "", kWarning, kClear, Answer::CancelClick,
       "SECRET1", "mouse 686 544\nwait 100ms\nclick\nwait 300ms\n"},
      {"a wrong current one", u"SECRET1", "SECRET2", "abcd", "abcd", kError, kWrong, Answer::Escape, "SECRET1"},
      {"no current one while one is stored", u"SECRET1", "", "abcd", "abcd", kError, kInvalid, Answer::Cancel,
       "SECRET1"},
      {"shorter than 3", u"", "", "ab", "ab", kError, kInvalid, Answer::Cancel, ""},
      {"a confirmation that differs", u"", "", "admin42", "admin43", kError, kInvalid, Answer::Cancel, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string script = Keys(c.current, c.fresh, c.confirm, !c.seed.empty());
    if (!c.box.empty()) script += AnswerBox(c.box, c.answer);
    const Outcome out = RunDialog(c.seed, script + c.after);
    EXPECT_EQ(out.problem, "");
    EXPECT_EQ(out.currentRowShown, !c.seed.empty()) << "the current-password row only with a stored password";
    if (c.box.empty()) {
      EXPECT_FALSE(out.box.shown) << "no box was asked";
    } else {
      ExpectBox(out.box, c.title, c.box);
    }
    EXPECT_EQ(out.cached, c.cached);
    EXPECT_TRUE(out.dialogGone) << "the answer closed the dialog";
  }
}

TEST(PasswordDialog, MoreThanTheFieldHoldsIsNotTakenAndAWrongAnswerRetriedOpensTheDialogAgainEmpty) {
  // 25 characters typed: the field keeps 20, which the confirmation matches.
  const std::string longest = "ABCDEFGHIJKLMNOPQRSTUVWXY";
  Outcome out = RunDialog(u"", Keys("", longest, longest.substr(0, 20), false));
  EXPECT_EQ(out.problem, "");
  EXPECT_FALSE(out.box.shown);
  EXPECT_EQ(out.cached, "?") << "a 20-character password is stored";
  // Backspace in an empty field leaves it empty; a mismatch, Ok on the retry, then the right
  // answer in the emptied fields.
  out = RunDialog(u"",
                  "wait 400ms\nkey BACKSPACE\ntype \"admin42\"\nkey ENTER\ntype \"admin4\"\nkey ENTER\nmouse 550 "
                  "544\nwait 100ms\nclick\n" +
                      AnswerBox("Invalid Password", Answer::Ok) + Keys("", "admin42", "admin42", false));
  EXPECT_EQ(out.problem, "");
  ExpectBox(out.box, "ERROR", "Invalid Password");
  EXPECT_EQ(out.cached, "ADMIN42");
}

TEST(PasswordDialog, ThePointerFillsTheFieldsAndPressesOk) {
  // The new and confirmation fields (the current row hidden) and Ok, on the 1024 x 768 design.
  const Outcome out = RunDialog(u"",
                                "wait 400ms\nmouse 610 375\nclick\ntype \"admin42\"\nmouse 610 415\nclick\n"
                                "type \"admin42\"\nmouse 550 544\nwait 100ms\nclick\nwait 300ms\n");
  EXPECT_EQ(out.problem, "");
  EXPECT_FALSE(out.box.shown);
  EXPECT_EQ(out.cached, "ADMIN42");
  EXPECT_TRUE(out.dialogGone);
}

}  // namespace
