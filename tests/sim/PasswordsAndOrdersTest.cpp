// Setup passwords and the boot order across boots of the demo machine: a password and an order
// changed in the value cache and saved by the save walk in one boot; the next boot asks for the
// user password at POST, refuses a wrong one and boots in the saved order; a setup password is
// asked when setup is entered. The variable store never holds a password in a form that gives
// the text back.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "EngineServices.h"
#include "boot/options/BootOptions.h"
#include "boot/post/PasswordPrompts.h"
#include "engine/base/BaseLib.h"
#include "engine/ifr/InitialParse.h"
#include "engine/session/ExitActions.h"
#include "engine/session/FormsUi.h"
#include "engine/values/VariableCache.h"
#include "platform/Platform.h"
#include "platform/console/Console.h"
#include "platform/core/EventLog.h"
#include "platform/core/Text.h"
#include "platform/variables/VariableStore.h"
#include "sim/BootDeviceSelection.h"
#include "sim/Machine.h"
#include "tests/support/BootTestHost.h"
#include "uefi/Guids.h"

namespace {

constexpr uint64_t kMs = 10'000;
constexpr EFI_GUID kPasswordsGuid = {0xC811FA38, 0x42C8, 0x4579, {0xA9, 0xBB, 0x60, 0xE9, 0x4E, 0xDD, 0xFB, 0x34}};
constexpr UINT16 kScanF2 = 0x0C;

void Push(uint64_t at, UINT16 scan, char16_t character) {
  hosted::console::input::Key key;
  key.scanCode = scan;
  key.unicodeChar = character;
  hosted::console::input::PushKey(key, at);
}

// What the person at the machine types once a password box is up: each answer, then Enter, and
// Enter again to take away the "Invalid Password" message after a wrong one.
std::vector<std::u16string> gAnswers;
VOID EFIAPI TypeAnswers(EFI_EVENT, VOID*) {
  uint64_t at = hosted::clock::Now() + 300 * kMs;
  for (size_t i = 0; i < gAnswers.size(); ++i) {
    for (char16_t c : gAnswers[i]) Push(at += 100 * kMs, 0, c);
    Push(at += 100 * kMs, 0, u'\r');
    if (i + 1 < gAnswers.size()) Push(at += 300 * kMs, 0, u'\r');
  }
  gAnswers.clear();
}

VOID WatchForPasswordBox() {
  EFI_BOOT_SERVICES* bs = hosted::BootServices();
  EFI_EVENT event = nullptr;
  ASSERT_EQ(bs->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, TypeAnswers, nullptr, &event), EFI_SUCCESS);
  VOID* registration = nullptr;
  ASSERT_EQ(bs->RegisterProtocolNotify(const_cast<EFI_GUID*>(&gPasswordPromptStartSignalGuid), event, &registration),
            EFI_SUCCESS);
}

std::vector<std::string> Events(const std::string& kind) {
  std::vector<std::string> found;
  for (const std::string& line : hosted::EventLog::Lines())
    if (line.find("\"kind\": \"" + kind + "\"") != std::string::npos) found.push_back(line);
  return found;
}

size_t Signals(const EFI_GUID& guid) {
  size_t count = 0;
  for (const std::string& line : Events("protocol.install"))
    if (line.find(hosted::GuidToString(guid)) != std::string::npos) ++count;
  return count;
}

bool SetupEntered() {
  for (const std::string& line : Events("status"))
    if (line.find("\"value\": \"0x3050007\"") != std::string::npos) return true;
  return false;
}

// Whether the bytes hold the text as UTF-16 or ASCII, in either case.
bool HoldsText(const std::vector<uint8_t>& bytes, const std::string& text) {
  for (bool upper : {false, true}) {
    std::string t = text;
    for (char& c : t)
      if (upper && c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    std::vector<uint8_t> wide, narrow(t.begin(), t.end());
    for (char c : t) wide.insert(wide.end(), {static_cast<uint8_t>(c), 0});
    for (const auto& needle : {wide, narrow})
      if (std::search(bytes.begin(), bytes.end(), needle.begin(), needle.end()) != bytes.end()) return true;
  }
  return false;
}

class PasswordsAndOrders : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/fwsetup-passwords-XXXXXX";
    state = mkdtemp(pattern);
  }
  void TearDown() override { std::filesystem::remove_all(state); }

  // One boot of the machine: the driver starts, then Body (inside the boot) or, without one, the
  // boot-device selection that hands the boot to the boot manager.
  hosted::BootEnd Boot(unsigned number, const std::function<void()>& body = nullptr,
                       const std::function<void()>& keys = nullptr) {
    hosted::PlatformOptions options;
    options.stateDir = state;
    options.boot = number;
    hosted::PlatformStart(options);
    sim::DriverStart start;
    hosted::BootEnd end = hosted::RunBoot([&] {
      sim::StartDriver("demo", &start);
      ASSERT_EQ(start.status, EFI_SUCCESS);
      boothost::UserLeavesEachSetupSession();
      WatchForPasswordBox();
      if (keys) keys();
      if (body) {
        body();
      } else {
        sim::RunBootDeviceSelection();
      }
    });
    lastScreen = hosted::console::TextGridString();
    sim::StopDriver(start);
    hosted::PlatformStop();
    return end;
  }

  // In setup: one password field and the first two boot-order positions swapped, then the save.
  void SavePasswordAndOrder(UINTN fieldOffset, const std::u16string& password) {
    // What the boot manager has done before setup runs: the option lists, the cache.
    sim::ConnectAllControllers();
    ScanBootOptions();
    ASSERT_EQ(ParseAllFormPackages(), EFI_SUCCESS);
    if (VariableCache == nullptr) { ASSERT_EQ(BuildVariableCache(&VariableCache, nullptr), EFI_SUCCESS); }
    std::vector<CHAR16> text(kPasswordFieldSize / 2, 0);
    std::copy(password.begin(), password.end(), text.begin());
    CHAR16* encoded = EncodePasswordCopy(text.data(), kPasswordFieldSize);
    ASSERT_NE(encoded, nullptr);
    ASSERT_EQ(SetCachedValue(kVarPasswords, fieldOffset, kPasswordFieldSize, encoded), EFI_SUCCESS);
    FreePoolAndClear(&encoded);
    UINT16 second = 1;  // option 0001 onto position 0: the two swap
    ASSERT_EQ(SetCachedValue(kVarBootOrder, 0, sizeof second, &second), EFI_SUCCESS);
    EXPECT_EQ(SaveAllSetupVariables(), EFI_SUCCESS);
  }

  static std::vector<uint8_t> Stored(const EFI_GUID& guid, const std::u16string& name) {
    auto found = hosted::variables::Find(guid, name);
    return found ? found->data : std::vector<uint8_t>();
  }

  std::string state;
  std::string lastScreen;
};

TEST_F(PasswordsAndOrders, AUserPasswordGuardsTheNextBootWhichUsesTheSavedOrder) {
  ASSERT_EQ(Boot(1).kind, hosted::BootEnd::Handoff);
  const std::vector<uint8_t> seededOrder = Stored(gEfiGlobalVariableGuid, u"BootOrder");
  ASSERT_GE(seededOrder.size(), 4u);
  ASSERT_EQ(seededOrder[0], 0);
  ASSERT_EQ(seededOrder[2], 1);

  Boot(2, [&] { SavePasswordAndOrder(0, u"letmein"); });
  std::vector<uint8_t> order = Stored(gEfiGlobalVariableGuid, u"BootOrder");
  std::vector<uint8_t> expected = seededOrder;
  std::swap(expected[0], expected[2]);
  EXPECT_EQ(order, expected);
  const std::vector<uint8_t> passwords = Stored(kPasswordsGuid, u"QAVKROSetup");
  ASSERT_EQ(passwords.size(), kPasswordRecordSize);
  EXPECT_FALSE(HoldsText(passwords, "letmein"));
  EXPECT_NE(passwords[0] | passwords[1], 0) << "the field is set";

  gAnswers = {u"letmeout", u"LetMeIn"};
  hosted::BootEnd end = Boot(3);
  EXPECT_EQ(Signals(gPasswordPromptStartSignalGuid), 1u) << "asked at POST";
  EXPECT_EQ(Signals(gFullAccessSignalGuid), 1u) << "the second answer opened it";
  EXPECT_EQ(Signals(gPasswordFailedSignalGuid), 0u);
  ASSERT_EQ(end.kind, hosted::BootEnd::Handoff) << end.detail;
  EXPECT_EQ(end.bootOption, 1) << "the saved order's first option";
  for (const std::string& line : hosted::EventLog::Lines()) {
    EXPECT_FALSE(HoldsText(std::vector<uint8_t>(line.begin(), line.end()), "letmein")) << line;
  }
  // Nothing the machine keeps holds the text either.
  for (const hosted::variables::Variable& v : hosted::variables::List()) { EXPECT_FALSE(HoldsText(v.data, "letmein")); }
}

TEST_F(PasswordsAndOrders, ASetupPasswordIsAskedWhenSetupIsEntered) {
  ASSERT_EQ(Boot(1).kind, hosted::BootEnd::Handoff);
  Boot(2, [&] { SavePasswordAndOrder(kPasswordFieldSize, u"admin42"); });

  // F2 during POST; the box asks, a wrong answer is refused, the right one opens setup.
  gAnswers = {u"admin24", u"admin42"};
  hosted::BootEnd end = Boot(3, nullptr, [] {
    const uint64_t now = hosted::clock::Now();
    for (uint64_t at = 100; at <= 1000; at += 100) Push(now + at * kMs, kScanF2, 0);
  });
  EXPECT_EQ(Signals(gPasswordPromptStartSignalGuid), 1u) << "no POST prompt: only setup is guarded";
  EXPECT_EQ(Signals(gFullAccessSignalGuid), 1u);
  EXPECT_TRUE(SetupEntered());
  EXPECT_EQ(end.kind, hosted::BootEnd::Handoff) << end.detail;
}

}  // namespace
