// The password dialog on the running setup of the demo board, for the setup's administrator
// password (the second field of "QAVKROSetup", which setup entry asks for): without a stored
// password the current-password row is hidden and new + confirmation store it, encoded; with one,
// the right current password changes or (both new fields empty, after the warning) clears it, a
// wrong or missing one is refused with its message, lengths outside 3..20 and a confirmation that
// differs give "Invalid Password"; upper and lower case are one for this variable. Each answer is
// typed and Ok pressed by the keys alone; one run goes by the pointer alone.
//
// The dialog is opened for the question's record as activating a password question opens it; its
// widgets' events go to the dialog's handlers as the element event handler routes them, and its
// message boxes are answered by the test.
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <filesystem>
#include <functional>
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

namespace {

using gsession::Host;
using gsession::PageKind;

constexpr UINTN kAdminOffset = kPasswordFieldSize;  // the field setup entry asks for
constexpr UINT16 kInvalidPassword = 0x14;
constexpr UINT16 kClearOld = 0x46;
constexpr UINT16 kWrongCurrent = 0xAF;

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

// The message boxes the dialog asked, and the answers it gets (Ok when none is left).
std::vector<UINT16> gAsked;
std::deque<UINT8> gAnswers;
UINT8 EFIAPI Answer(UINT16 TitleId, UINT16 TextId, UINT8 BoxType) {
  gAsked.push_back(TextId);
  if (gAnswers.empty()) return 0;
  const UINT8 answer = gAnswers.front();
  gAnswers.pop_front();
  return answer;
}

struct Outcome {
  std::vector<UINT16> asked;
  std::string cached;
  bool currentRowShown = false;
  bool dialogGone = false;
  std::string problem;
};

// One session: Seed runs first (the stored password), then the dialog opens for the question and
// the script types into it; the cache is read at the end.
Outcome RunDialog(const std::u16string& Seed, const std::string& Script, std::deque<UINT8> Answers = {}) {
  Outcome out;
  gAsked.clear();
  gAnswers = std::move(Answers);
  Host host(PageKind::Backdrop);
  std::string error;
  EXPECT_TRUE(host.SetScript(Script + "wait 800ms\nkey ESC\n", &error)) << error;
  UiDataRecord question = {};
  host.At(50, [&] {
    if (!Seed.empty()) StoreEncoded(Seed);
    PasswordMessageBox = Answer;
    question.Kind = kRecordEngine;
    question.SubKind = kRolePrompt;
    question.Payload = PasswordQuestion(kAdminOffset);
    ASSERT_NE(question.Payload, nullptr);
    ASSERT_NE(SetupSession.PasswordDialog.Nodes, nullptr) << "the session built the dialog";
    OpenPasswordDialog(&question);
    dialogtest::RouteEvents(SetupSession.PasswordDialog.Nodes);
  });
  host.At(300, [&] { out.currentRowShown = dialogtest::OnScreen("Enter Current Password"); });
  // The dialog's answers re-open it: its events are routed again each time it is shown.
  for (uint64_t at = 350; at < 60000; at += 100)
    host.At(at, [&] {
      if (SetupSession.PasswordDialog.Nodes != nullptr) dialogtest::RouteEvents(SetupSession.PasswordDialog.Nodes);
      out.cached = CachedPassword({u"ADMIN42", u"SECRET1", u"NEWPASS9", u"abc"});
      out.dialogGone = !dialogtest::OnScreen("Confirm New Password");
    });
  host.RunSession();
  out.problem = host.ScriptProblem();
  out.asked = gAsked;
  EXPECT_TRUE(host.Stop()) << "the teardown gave back every buffer";
  return out;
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
  struct Case {
    const char* name;
    std::u16string seed;
    std::string current, fresh, confirm;
    std::deque<UINT8> answers;
    std::vector<UINT16> asked;
    std::string cached;
    std::string after = "";  // what the script does after the answer
  };
  const std::vector<Case> cases = {
      {"set without a stored one", u"", "", "admin42", "admin42", {}, {}, "ADMIN42"},
      {"change with the right current one", u"SECRET1", "SECRET1", "NewPass9", "NewPass9", {}, {}, "NEWPASS9"},
      {"the current one in lower case opens it", u"SECRET1", "secret1", "abc", "ABC", {}, {}, "abc"},
      {"clear after the warning", u"SECRET1", "Secret1", "", "", {0}, {kClearOld}, ""},
      // Cancel on the warning opens the dialog again, whose Cancel closes it.
      {"the warning cancelled keeps it",
       u"SECRET1",
       "SECRET1",
       "",
       "",
       {1},
       {kClearOld},
       "SECRET1",
       "mouse 686 544\nwait 100ms\nclick\nwait 300ms\n"},
      {"a wrong current one", u"SECRET1", "SECRET2", "abcd", "abcd", {1}, {kWrongCurrent}, "SECRET1"},
      {"no current one while one is stored", u"SECRET1", "", "abcd", "abcd", {1}, {kInvalidPassword}, "SECRET1"},
      {"shorter than 3", u"", "", "ab", "ab", {1}, {kInvalidPassword}, ""},
      {"a confirmation that differs", u"", "", "admin42", "admin43", {1}, {kInvalidPassword}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome out = RunDialog(c.seed, Keys(c.current, c.fresh, c.confirm, !c.seed.empty()) + c.after, c.answers);
    EXPECT_EQ(out.problem, "");
    EXPECT_EQ(out.currentRowShown, !c.seed.empty()) << "the current-password row only with a stored password";
    EXPECT_EQ(out.asked, c.asked);
    EXPECT_EQ(out.cached, c.cached);
    EXPECT_TRUE(out.dialogGone) << "the answer closed the dialog";
  }
}

TEST(PasswordDialog, MoreThanTheFieldHoldsIsNotTakenAndAWrongAnswerRetriedOpensTheDialogAgainEmpty) {
  // 25 characters typed: the field keeps 20, which the confirmation matches.
  const std::string longest = "ABCDEFGHIJKLMNOPQRSTUVWXY";
  Outcome out = RunDialog(u"", Keys("", longest, longest.substr(0, 20), false));
  EXPECT_EQ(out.asked, std::vector<UINT16>{});
  EXPECT_EQ(out.cached, "?") << "a 20-character password is stored";
  // Backspace in an empty field leaves it empty; a mismatch, Ok on the retry, then the right
  // answer in the emptied fields.
  out = RunDialog(u"",
                  "wait 400ms\nkey BACKSPACE\ntype \"admin42\"\nkey ENTER\ntype \"admin4\"\nkey ENTER\nmouse 550 "
                  "544\nwait 100ms\nclick\nwait 400ms\n" +
                      Keys("", "admin42", "admin42", false),
                  {0});
  EXPECT_EQ(out.asked, std::vector<UINT16>{kInvalidPassword});
  EXPECT_EQ(out.cached, "ADMIN42");
}

TEST(PasswordDialog, ThePointerFillsTheFieldsAndPressesOk) {
  // The new and confirmation fields (the current row hidden) and Ok, on the 1024 x 768 design.
  const Outcome out = RunDialog(u"",
                                "wait 400ms\nmouse 610 375\nclick\ntype \"admin42\"\nmouse 610 415\nclick\n"
                                "type \"admin42\"\nmouse 550 544\nwait 100ms\nclick\nwait 300ms\n");
  EXPECT_EQ(out.problem, "");
  EXPECT_EQ(out.asked, std::vector<UINT16>{});
  EXPECT_EQ(out.cached, "ADMIN42");
  EXPECT_TRUE(out.dialogGone);
}

}  // namespace
