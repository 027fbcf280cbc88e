// The system password prompt on the platform's console, keys from the key queue: which stored
// password gives which level, both stored forms, wrong passwords counted and shown, Esc free, the
// field's limit, "SystemAccess", the signals; the hook members at POST and at setup entry, and
// the machine stopping after the last wrong password.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "EngineServices.h"
#include "boot/post/PasswordPrompts.h"
#include "driver/HookMembers.h"
#include "engine/model/Conditions.h"
#include "engine/values/PasswordEncoding.h"
#include "engine/values/VariableCache.h"
#include "platform/core/EventLog.h"
#include "platform/core/Text.h"
#include "platform/crypto/Crypto.h"
#include "platform/variables/VariableStore.h"
#include "tests/support/DriverVariableTable.h"
#include "tests/support/MessageBoxTestHost.h"
#include "tests/support/TextTestHost.h"

namespace {

using Bytes = std::vector<uint8_t>;
constexpr EFI_GUID kPasswordsGuid = {0xC811FA38, 0x42C8, 0x4579, {0xA9, 0xBB, 0x60, 0xE9, 0x4E, 0xDD, 0xFB, 0x34}};
// Enter arrives as a character while Esc arrives as a scan code with no character, which is why
// the two keys are sent through different calls.
constexpr CHAR16 kEnter = 0x0D;
constexpr UINT16 kEscScan = 0x17;

enum class Form { Encoded, PlainUpper };

// A 40-byte stored field: encoded as the setup stores it, or plain upper case as older stores did.
Bytes Field(const std::u16string& text, Form form) {
  // The field starts as zeros and takes two bytes per character, so the text may have at most 20
  // characters; the loop has no bound of its own and a longer one would write past the end.
  Bytes field(kPasswordFieldSize, 0);
  for (size_t i = 0; i < text.size(); ++i) {
    // Subtracting 32 turns a lower-case ASCII letter into upper case, 0x61 into 0x41; other
    // characters and the encoded form pass unchanged.
    char16_t c = form == Form::PlainUpper && text[i] >= u'a' && text[i] <= u'z' ? text[i] - 32 : text[i];
    field[2 * i] = static_cast<uint8_t>(c);
    field[2 * i + 1] = static_cast<uint8_t>(c >> 8);
  }
  // The encoding runs in place over the whole field, including the zeros behind the text. An empty
  // text is left as zeros, which is how a password that is not set is stored.
  if (form == Form::Encoded && !text.empty()) {
    EXPECT_EQ(DefaultEncodePassword(reinterpret_cast<UINTN>(field.data()), field.size()), 0u);
  }
  return field;
}

// Counts signals through the event log: a signal is a protocol installed under its GUID, so a line
// must hold both the install event and the GUID's text.
size_t Signals(const EFI_GUID& guid) {
  const std::string text = hosted::GuidToString(guid);
  size_t count = 0;
  for (const std::string& line : hosted::EventLog::Lines())
    if (line.find("\"protocol.install\"") != std::string::npos && line.find(text) != std::string::npos) ++count;
  return count;
}

class PasswordPromptsTest : public ::testing::Test {
 protected:
  void SetUp() override { Boot(); }
  void TearDown() override {
    hosted::crypto::Reset();
    texthost::Stop();
  }
  // The text host starts first because the crypto set-up needs the boot services of the running
  // platform. The fixed random seed makes each run repeatable.
  void Boot() {
    texthost::Start();
    hosted::crypto::Reset();
    hosted::crypto::Install(PlatformServices.SystemTable->BootServices);
    hosted::crypto::SeedRng(7);
    msgboxhost::InstallDriverStrings();
    // A failed assertion here returns from Boot alone and does not stop the test that called it.
    ASSERT_TRUE(driverboot::PlaceDriverVariableTable());
  }
  // "QAVKROSetup" with the two fields (empty text: not set).
  void StorePasswords(const std::u16string& first, const std::u16string& second, Form form = Form::Encoded) {
    // The record is the first field, the second field from byte 40 and one zero byte, 81 bytes in
    // all.
    Bytes record = Field(first, form);
    Bytes other = Field(second, form);
    record.insert(record.end(), other.begin(), other.end());
    record.push_back(0);
    ASSERT_EQ(hosted::variables::Seed(kPasswordsGuid, u"QAVKROSetup", 7, record), EFI_SUCCESS);
  }
  // The keys wait in the queue before the prompt runs, so a test has to queue its whole script
  // first and call the prompt afterwards.
  static void Type(const std::u16string& text) {
    texthost::TypeText(text);
    texthost::PressChar(kEnter);
  }
  static int SystemAccess() {
    auto found = hosted::variables::Find(gSystemAccessVariableGuid, kSystemAccessVariableName);
    // A variable that is absent or not exactly one byte long reads as -1, a value no stored byte
    // can give.
    return found && found->data.size() == 1 ? found->data[0] : -1;
  }
};

TEST_F(PasswordPromptsTest, EachStoredPasswordGivesItsLevel) {
  struct Case {
    const char* what;
    std::u16string first, second;
    Form form;
    std::vector<std::u16string> typed;  // each ended with Enter; an empty entry is Esc, "\r" Enter alone
    UINT32 level;
    UINT64 attemptsLeft;
    int systemAccess;
  };
  // Level 2 is full access and level 1 limited, while "SystemAccess" holds 0 for full and 1 for
  // limited and is absent when access is refused. A typing error takes the attempts from 3 to 2,
  // and the right password then leaves them at 2. The last wrong password has no Enter after it,
  // since no message waits there. In the final case 23 characters are typed and the first 20
  // match.
  const Case cases[] = {
      {"only the first set: full access", u"alpha", u"", Form::Encoded, {u"alpha"}, 2, 3, 0},
      {"both set, the first: limited", u"alpha", u"bravo", Form::Encoded, {u"alpha"}, 1, 3, 1},
      {"both set, the second: full", u"alpha", u"bravo", Form::Encoded, {u"bravo"}, 2, 3, 0},
      {"lower case against a plain upper-case store", u"alpha", u"", Form::PlainUpper, {u"alpha"}, 2, 3, 0},
      {"upper case against an encoded store", u"alpha", u"", Form::Encoded, {u"ALPHA"}, 2, 3, 0},
      {"a wrong one first", u"alpha", u"", Form::Encoded, {u"alpah", u"\r", u"alpha"}, 2, 2, 0},
      {"Esc costs no attempt", u"alpha", u"", Form::Encoded, {u"", u"alpha"}, 2, 3, 0},
      {"a password not set matches nothing",
       u"",
       u"bravo",
       Form::Encoded,
       {u"", u"x", u"\r", u"y", u"\r", u"z"},
       0,
       0,
       -1},
      {"three wrong", u"alpha", u"", Form::Encoded, {u"a", u"\r", u"b", u"\r", u"c"}, 0, 0, -1},
      {"the 21st character is dropped",
       u"abcdefghijklmnopqrst",
       u"",
       Form::Encoded,
       {u"abcdefghijklmnopqrstuvw"},
       2,
       3,
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // SetUp has already booted once, but signals are counted from the log and a stored level or
    // variable would carry over, so each case starts on a fresh platform.
    TearDown();
    Boot();
    StorePasswords(c.first, c.second, c.form);
    for (const std::u16string& t : c.typed) {
      if (t.empty()) {
        // Characters are typed before Esc so that the next password also proves the field was
        // emptied: left-over letters would make "alpha" wrong.
        texthost::TypeText(u"zz");
        texthost::PressScan(kEscScan);
      } else if (t == u"\r") {
        texthost::PressChar(kEnter);  // the message after a wrong password waits for Enter
      } else {
        Type(t);
      }
    }
    UINT64 attempts = 3;
    EXPECT_EQ(PromptSystemPassword(0, &attempts), c.level);
    EXPECT_EQ(attempts, c.attemptsLeft);
    EXPECT_EQ(UserAccessLevel, c.level);
    EXPECT_EQ(SystemAccess(), c.systemAccess);
    // The prompt signals its end exactly once whatever the outcome; of the three signals checked
    // next, exactly one matches the level.
    EXPECT_EQ(Signals(gPasswordPromptEndSignalGuid), 1u);
    EXPECT_EQ(Signals(gPasswordFailedSignalGuid), c.level == 0 ? 1u : 0u);
    EXPECT_EQ(Signals(gFullAccessSignalGuid), c.level == 2 ? 1u : 0u);
    EXPECT_EQ(Signals(gLimitedAccessSignalGuid), c.level == 1 ? 1u : 0u);
  }
}

TEST_F(PasswordPromptsTest, AWrongPasswordIsShownAndNeverTheTypedText) {
  StorePasswords(u"alpha", u"");
  Type(u"secret1");
  texthost::PressChar(kEnter);
  Type(u"secret2");
  texthost::PressChar(kEnter);
  Type(u"secret3");
  UINT64 attempts = 3;
  EXPECT_EQ(PromptSystemPassword(0, &attempts), 0u);
  // The last message stays (no wait after the last attempt); the screen kept from before is put
  // back into the buffer but not shown.
  const std::string screen = texthost::Screen();
  EXPECT_NE(screen.find("Enter Password"), std::string::npos) << screen;
  EXPECT_NE(screen.find("Invalid Password"), std::string::npos) << screen;
  EXPECT_EQ(screen.find("secret"), std::string::npos);
  // Passwords match regardless of letter case, so the typed text is looked for in upper case as
  // well.
  EXPECT_EQ(screen.find("SECRET"), std::string::npos);
}

TEST_F(PasswordPromptsTest, TheHooksAskOnlyWhenAPasswordGuardsTheStep) {
  struct Case {
    const char* what;
    std::u16string first, second;
    UINT32 levelBefore;
    bool setupEntry;  // PromptSetupPassword, else PromptBootPassword
    std::u16string typed;
    UINT32 level;
    bool asked;
  };
  // The boot hook depends on the first password and the setup hook on the second. With just the
  // first one set, setup entry grants level 2 without a question, and a level above 0 from POST is
  // kept by either hook.
  const Case cases[] = {
      {"no password: POST asks nothing", u"", u"", 0, false, u"", 0, false},
      {"the first password is asked at POST", u"alpha", u"", 0, false, u"alpha", 2, true},
      {"a level granted at POST is not asked again", u"alpha", u"", 2, false, u"", 2, false},
      {"setup without a second password: full access unasked", u"alpha", u"", 0, true, u"", 2, false},
      {"the second password is asked at setup entry", u"", u"bravo", 0, true, u"bravo", 2, true},
      {"setup after a limited level at POST asks nothing", u"alpha", u"bravo", 1, true, u"", 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TearDown();
    Boot();
    StorePasswords(c.first, c.second);
    // The level is set after the boot and stands for what an earlier prompt granted.
    UserAccessLevel = c.levelBefore;
    if (!c.typed.empty()) Type(c.typed);
    if (c.setupEntry) {
      PromptSetupPassword();
    } else {
      EXPECT_EQ(PromptBootPassword(), c.asked ? 1u : 0u);
    }
    EXPECT_EQ(UserAccessLevel, c.level);
    EXPECT_EQ(Signals(gPasswordPromptStartSignalGuid), c.asked ? 1u : 0u);
  }
}

using PasswordPromptsDeathTest = PasswordPromptsTest;

TEST_F(PasswordPromptsDeathTest, TheMachineStopsAfterTheLastWrongPassword) {
  // In this style the child process runs the test again from its start up to the death statement,
  // so the platform and the stored password are set up afresh there.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  StorePasswords(u"alpha", u"");
  // The keys are queued inside the statement, in the process that is to stop. The right password
  // comes fourth, so reaching "stuck" shows that it was not accepted any more.
  EXPECT_DEATH(
      {
        Type(u"one");
        texthost::PressChar(kEnter);
        Type(u"two");
        texthost::PressChar(kEnter);
        Type(u"three");
        Type(u"alpha");  // too late: the machine reads and drops every key
        PromptBootPassword();
      },
      "stuck");
}

}  // namespace
