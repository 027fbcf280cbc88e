// A session's save across the reset it ends with, on the demo machine: in the first boot a setting
// is changed and the administrator password set in the graphical password dialog (typed by the
// keys), then the save & reset dialog's Ok saves and resets. The next boot starts from the kept
// store: "BiosEventLog" lists the change with its old and new value, the machine boots with the
// new value, and setup entry asks for the password, refusing a wrong one before the right one
// opens it.
//
// The dialogs are opened by their entries over the session's backdrop (the password question's
// activation and F10 reach them through the pages and the exit actions); their widgets' events go
// to their handlers as the element event handler routes them.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "EngineServices.h"
#include "boot/post/PasswordPrompts.h"
#include "engine/base/BaseLib.h"
#include "engine/model/FormsModel.h"
#include "engine/model/QuestionAccess.h"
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

constexpr uint64_t kMs = 10'000;
constexpr UINT16 kScanF2 = 0x0C;
constexpr UINT32 kOkId = 0xA012;
constexpr UINTN kBootNumLock = 1;
constexpr EFI_GUID kSetupVariableGuid = {0xEC87D643, 0xEBA4, 0x4BB5, {0xA1, 0xE5, 0x3F, 0x3E, 0x36, 0xB2, 0x0D, 0xA9}};

SetupControlRecord* AdministratorPassword() {
  for (UINT32 p = 0; p < GetPageCount(); ++p) {
    UINT32 count = 0;
    if (EFI_ERROR(GetPageControlCount(p, &count))) continue;
    for (UINT32 c = 0; c < count; ++c) {
      SetupControlRecord* control = nullptr;
      if (EFI_ERROR(GetPageControl(p, c, &control)) || control == nullptr || control->QuestionOp == nullptr) continue;
      // The second field of the engine's password record: the one setup entry asks for.
      if ((control->ControlType & kControlTypeMask) == kControlPassword && control->VariableIndex == kVarPasswords &&
          GetQuestionVarOffset(control->QuestionOp) == kPasswordFieldSize)
        return control;
    }
  }
  return nullptr;
}

std::vector<std::string> StoredLines() {
  std::vector<std::string> lines;
  auto found = hosted::variables::Find(gBiosEventLogVariableGuid, u"BiosEventLog");
  if (!found) return lines;
  std::string line;
  for (size_t i = 0; i + 1 < found->data.size(); i += 2) {
    const char16_t c = char16_t(found->data[i] | found->data[i + 1] << 8);
    if (c == 0) {
      lines.push_back(line);
      line.clear();
    } else {
      line += char(c);
    }
  }
  return lines;
}

void Push(uint64_t at, UINT16 scan, char16_t character) {
  hosted::console::input::Key key;
  key.scanCode = scan;
  key.unicodeChar = character;
  hosted::console::input::PushKey(key, at);
}

// The person at the password box: a wrong answer, Enter on its message, then the right one.
uint64_t gRightAnswerAt = 0;
uint64_t gFullAccessAt = 0;
VOID EFIAPI TypeAnswers(EFI_EVENT, VOID*) {
  uint64_t at = hosted::clock::Now() + 300 * kMs;
  for (char16_t c : std::u16string(u"admin24")) Push(at += 100 * kMs, 0, c);
  Push(at += 100 * kMs, 0, u'\r');
  Push(at += 300 * kMs, 0, u'\r');
  gRightAnswerAt = at + 100 * kMs;
  for (char16_t c : std::u16string(u"Admin42")) Push(at += 100 * kMs, 0, c);
  Push(at += 100 * kMs, 0, u'\r');
}
VOID EFIAPI FullAccess(EFI_EVENT, VOID*) {
  if (gFullAccessAt == 0) gFullAccessAt = hosted::clock::Now();
}

void Notify(const EFI_GUID& Guid, EFI_EVENT_NOTIFY Function) {
  EFI_BOOT_SERVICES* bs = hosted::BootServices();
  EFI_EVENT event = nullptr;
  ASSERT_EQ(bs->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, Function, nullptr, &event), EFI_SUCCESS);
  VOID* registration = nullptr;
  ASSERT_EQ(bs->RegisterProtocolNotify(const_cast<EFI_GUID*>(&Guid), event, &registration), EFI_SUCCESS);
}

size_t Signals(const EFI_GUID& Guid) {
  size_t count = 0;
  for (const std::string& line : hosted::EventLog::Lines())
    if (line.find("\"kind\": \"protocol.install\"") != std::string::npos &&
        line.find(hosted::GuidToString(Guid)) != std::string::npos)
      ++count;
  return count;
}

TEST(SaveAndNextBoot, TheNextBootRunsWithTheSavedValueListsItsChangeAndAsksForTheNewPassword) {
  char pattern[] = "/tmp/fwsetup-nextboot-XXXXXX";
  const std::string kept = mkdtemp(pattern);

  // ---- boot 1: the session, its dialogs, the save and the reset
  {
    Host host(PageKind::Backdrop);
    std::string error;
    ASSERT_TRUE(
        host.SetScript("wait 400ms\ntype \"admin42\"\nkey ENTER\ntype \"admin42\"\nkey ENTER\nkey TAB\n"
                       "key ENTER\nwait 2500ms\nkey ENTER\nwait 2s\n",
                       &error))
        << error;
    UiDataRecord question = {};
    UiElementNode* save = nullptr;
    host.At(50, [&] {
      const UINT8 off = 0;
      ASSERT_EQ(SetCachedValue(kVarSetupRecord, kBootNumLock, 1, &off), EFI_SUCCESS);
      question.Kind = kRecordEngine;
      question.SubKind = kRolePrompt;
      question.Payload = AdministratorPassword();
      ASSERT_NE(question.Payload, nullptr);
      OpenPasswordDialog(&question);
      dialogtest::RouteEvents(SetupSession.PasswordDialog.Nodes);
    });
    // Once the password is in the cache (the dialog answered), F10's dialog opens.
    for (uint64_t at = 200; at < 30000; at += 100)
      host.At(at, [&] {
        if (save != nullptr || GetInstalledPasswords() == 0) return;
        ASSERT_EQ(BuildSaveResetDialog(&save), EFI_SUCCESS);
        dialogtest::ShowDialog(save, kOkId);
      });
    host.RunSession();
    EXPECT_EQ(host.ScriptProblem(), "");
    EXPECT_EQ(host.LastEnd().kind, hosted::BootEnd::Reset) << host.LastEnd().detail;
    host.Boot([&] {
      ReleaseElementWidgets(save);
      FreePageTreeNodes(&save);
    });
    std::filesystem::copy(host.stateDir(), kept, std::filesystem::copy_options::recursive);
    EXPECT_TRUE(host.Stop());
  }

  // ---- boot 2: from the kept store, F2 at POST
  hosted::PlatformOptions options;
  options.stateDir = kept;
  options.boot = 2;
  hosted::PlatformStart(options);
  const std::vector<std::string> lines = StoredLines();
  ASSERT_EQ(lines.size(), 2u) << "the timestamp and one change";
  EXPECT_EQ(lines[1], "Bootup NumLock State [On]->[Off]");
  auto setup = hosted::variables::Find(kSetupVariableGuid, u"Setup");
  ASSERT_TRUE(setup.has_value());
  ASSERT_GT(setup->data.size(), kBootNumLock);
  EXPECT_EQ(setup->data[kBootNumLock], 0) << "the machine starts with the saved value";
  gFullAccessAt = gRightAnswerAt = 0;
  sim::DriverStart start;
  const hosted::BootEnd end = hosted::RunBoot([&] {
    sim::StartDriver("demo", &start);
    ASSERT_EQ(start.status, EFI_SUCCESS);
    boothost::UserLeavesEachSetupSession();
    Notify(gPasswordPromptStartSignalGuid, TypeAnswers);
    Notify(gFullAccessSignalGuid, FullAccess);
    const uint64_t now = hosted::clock::Now();
    for (uint64_t at = 100; at <= 1000; at += 100) Push(now + at * kMs, kScanF2, 0);
    sim::RunBootDeviceSelection();
  });
  EXPECT_EQ(end.kind, hosted::BootEnd::Handoff) << end.detail;
  EXPECT_EQ(Signals(gPasswordPromptStartSignalGuid), 1u) << "setup entry asked for the password";
  EXPECT_EQ(Signals(gPasswordFailedSignalGuid), 0u);
  EXPECT_EQ(Signals(gFullAccessSignalGuid), 1u);
  EXPECT_GT(gFullAccessAt, gRightAnswerAt) << "the wrong answer was refused: only the right one opened setup";
  EXPECT_EQ(boothost::SetupSessionsEntered(), 1u);
  sim::StopDriver(start);
  hosted::PlatformStop();
  std::filesystem::remove_all(kept);
}

}  // namespace
