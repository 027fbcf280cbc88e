/*
 * Puts a booted demo board under a test's control through the platform's own state: variables are
 * seeded straight into the store, the function pointers FormsUi.EnterGraphicalSetup and
 * BootLauncher are swapped, and keys are queued at clock ticks. Results come back from the event
 * log, the store and the text grid. Options must be seeded before the boot's option scan. PathFor
 * and LaunchedOptions share one encoding, the option number in the first byte of the vendor GUID,
 * so they have to change together.
 */
#include "tests/support/BootTestHost.h"

#include <cassert>
#include <cstdlib>
#include <cstring>

#include "EngineServices.h"
#include "boot/options/BootManager.h"
#include "boot/options/Launch.h"
#include "boot/options/LegacyOrder.h"
#include "engine/base/BaseLib.h"
#include "engine/session/FormsUi.h"
#include "engine/values/VariableCache.h"
#include "platform/console/Console.h"
#include "platform/core/EventLog.h"
#include "platform/core/Services.h"
#include "platform/variables/VariableStore.h"
#include "sim/Machine.h"
#include "tests/support/FakeFormsUi.h"
#include "tools/lib/LoadOptionBuilder.h"
#include "uefi/Guids.h"
#include "uefi/Protocol/ConsoleControl.h"
#include "uefi/Protocol/GraphicsOutput.h"
#include "uefi/Protocol/LegacyBios.h"
#include "uefi/Protocol/SimpleTextIn.h"
#include "uefi/Protocol/SimpleTextOut.h"

namespace boothost {

namespace {

EFI_STATUS(EFIAPI* gDriversSetupEntry)() = nullptr;
uint64_t gLeaveAfter = 0;
size_t gSessions = 0;

EFI_STATUS EFIAPI EnterAndLeave() {
  ++gSessions;
  // Escape asks "Quit without saving?", Tab reaches its Ok and Enter takes it. Queued after the
  // setup entry's own reset of the keyboard: the session's loop reads them.
  const UINT16 scans[] = {SCAN_ESC, 0, 0};
  const CHAR16 chars[] = {0, u'\t', u'\r'};
  for (int i = 0; i < 3; ++i) {
    hosted::console::input::Key key;
    key.scanCode = scans[i];
    key.unicodeChar = chars[i];
    // With the default of 500 ms, Escape goes down 500 ms after entry, Tab at 650 ms and Enter at
    // 800 ms. They are queued first because the session runs inside the call below.
    hosted::console::input::PushKey(key, hosted::clock::Now() + gLeaveAfter + 150 * 10'000ull * i);
  }
  return gDriversSetupEntry != nullptr ? gDriversSetupEntry() : EFI_NOT_FOUND;
}

}  // namespace

void UserLeavesEachSetupSession(uint64_t after) {
  // On a repeated call the wrapper is already in place; saving it as the driver's entry would make
  // EnterAndLeave call itself without end.
  if (FormsUi.EnterGraphicalSetup != EnterAndLeave) gDriversSetupEntry = FormsUi.EnterGraphicalSetup;
  gLeaveAfter = after;
  gSessions = 0;
  FormsUi.EnterGraphicalSetup = EnterAndLeave;
}

size_t SetupSessionsEntered() { return gSessions; }

void BootTest::StartDemoDriver() {
  sim::DriverStart start = sim::StartDriver("demo");
  // The wrapper goes in after the start, so that it saves the entry the start left in FormsUi. The
  // asserts come last and return from this helper only, not from the test body.
  if (!fakes::FakeFormsUi::InstallCurrent()) UserLeavesEachSetupSession();
  ASSERT_TRUE(start.boardFound);
  ASSERT_EQ(start.status, EFI_SUCCESS);
}

// ---- boot options ------------------------------------------------------------------------------

namespace {

// A UEFI option's path: a vendor hardware node, then the end. A legacy group's: a BBS node.
tools::Bytes PathFor(const Option& option) {
  if (option.legacy) return tools::DevicePathBuilder().Bbs(BBS_HARDDISK, 0, "Legacy group").Build();
  tools::Bytes guid;
  // Option 3 gets the GUID bytes A3, A4 and so on up to B2; LaunchedOptions decodes the first one.
  for (int i = 0; i < 16; i++) guid.push_back(static_cast<UINT8>(0xA0 + option.number + i));
  return tools::DevicePathBuilder().Node(0x01, 0x04, guid).Build();
}

// Accepts a prefix plus exactly four uppercase hex digits: "Boot001F" matches, "BootNext" and
// "BootOrder" do not.
bool IsOptionVariable(const std::u16string& name) {
  for (const char16_t* prefix : {u"Boot", u"Key"}) {
    std::u16string_view p(prefix);
    if (name.size() != p.size() + 4 || name.compare(0, p.size(), p) != 0) continue;
    bool hex = true;
    for (size_t i = p.size(); i < name.size(); i++)
      hex = hex && ((name[i] >= u'0' && name[i] <= u'9') || (name[i] >= u'A' && name[i] <= u'F'));
    if (hex) return true;
  }
  return false;
}

}  // namespace

void SeedBootOptions(const std::vector<Option>& options) {
  // The board's first-boot options make way: the case's options are the only ones.
  for (const hosted::variables::Variable& v : hosted::variables::List())
    if (v.guid == gEfiGlobalVariableGuid && (v.name == u"BootOrder" || IsOptionVariable(v.name)))
      hosted::variables::Remove(v.guid, v.name);
  for (const Option& option : options) {
    static constexpr char16_t kHex[] = u"0123456789ABCDEF";
    std::u16string name = u"Boot";
    // Four hex digits, highest nibble first: 0x1A gives "Boot001A".
    for (int shift = 12; shift >= 0; shift -= 4) name.push_back(kHex[(option.number >> shift) & 0xF]);
    std::u16string description = option.description;
    if (description.empty())
      description = u"Option " + std::u16string(1, static_cast<char16_t>(u'0' + option.number % 10));
    SetVariable(gEfiGlobalVariableGuid, name,
                EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS,
                tools::LoadOption(option.active ? tools::kLoadOptionActive : 0, description, PathFor(option)));
  }
}

// ---- the launcher ------------------------------------------------------------------------------

FakeLauncher* FakeLauncher::current_ = nullptr;

FakeLauncher::FakeLauncher() {
  // BootLauncher is a plain function pointer with no context, so Boot finds its object through
  // current_, and two fakes must not live at the same time.
  assert(current_ == nullptr);
  current_ = this;
  BootLauncher = Boot;
}

FakeLauncher::~FakeLauncher() {
  // Puts the launch layer's function back only if Boot is still installed, so a launcher set in
  // the meantime stays.
  if (BootLauncher == Boot) BootLauncher = BootOptionByNumber;
  current_ = nullptr;
}

std::vector<UINT16> FakeLauncher::Numbers() const {
  std::vector<UINT16> numbers;
  for (const Launch& launch : launches) numbers.push_back(launch.number);
  return numbers;
}

EFI_STATUS FakeLauncher::Boot(UINT16 Number, const UINT16* OrderEntry, UINTN EntryCount) {
  Launch launch;
  launch.number = Number;
  for (UINTN i = 0; OrderEntry != nullptr && i < EntryCount; i++) launch.order.push_back(OrderEntry[i]);
  launch.tick = hosted::clock::Now();
  launch.bootNextPresent = hosted::variables::Find(gEfiGlobalVariableGuid, u"BootNext").has_value();
  // Recorded before the callback, which may end the boot and never return. The answer is read
  // afterwards, so the callback can still choose it for this very launch.
  current_->launches.push_back(launch);
  if (current_->onLaunch) current_->onLaunch(current_->launches.back());
  return current_->answer;
}

void HandOff(const std::string& what) {
  hosted::BootEnd end;
  end.kind = hosted::BootEnd::Handoff;
  end.detail = what;
  hosted::EndBoot(end);
}

// ---- keys, variables, records ------------------------------------------------------------------

void ArriveConsoles() {
  // A display controller's path: one vendor hardware node, then the end.
  static const UINT8 kDisplayPath[] = {0x01, 0x04, 20,   0,    0x3C, 0x21, 0x5A, 0x77, 0x10, 0x4B, 0x4E, 0x2D,
                                       0x9C, 0x11, 0x7A, 0x0E, 0x61, 0x20, 0x3B, 0x44, 0x7F, 0xFF, 4,    0};
  EFI_BOOT_SERVICES* bs = PlatformServices.BootServices;
  EFI_SYSTEM_TABLE* st = PlatformServices.SystemTable;
  // A null handle makes the first install create a new one and store it back, so the second
  // install on gop lands on the same handle. The device path goes first, so it is already there
  // when the graphics output arrives.
  EFI_HANDLE gop = nullptr, control = nullptr, in = nullptr, out = nullptr;
  ASSERT_EQ(bs->InstallProtocolInterface(&gop, &gEfiDevicePathProtocolGuid, EFI_NATIVE_INTERFACE,
                                         const_cast<UINT8*>(kDisplayPath)),
            EFI_SUCCESS);
  ASSERT_EQ(bs->InstallProtocolInterface(&gop, &gEfiGraphicsOutputProtocolGuid, EFI_NATIVE_INTERFACE,
                                         hosted::console::GraphicsOutput()),
            EFI_SUCCESS);
  ASSERT_EQ(bs->InstallProtocolInterface(&control, &gEfiConsoleControlProtocolGuid, EFI_NATIVE_INTERFACE,
                                         hosted::console::ConsoleControl()),
            EFI_SUCCESS);
  ASSERT_EQ(bs->InstallProtocolInterface(&in, &gEfiSimpleTextInProtocolGuid, EFI_NATIVE_INTERFACE, st->ConIn),
            EFI_SUCCESS);
  ASSERT_EQ(bs->InstallProtocolInterface(&out, &gEfiSimpleTextOutProtocolGuid, EFI_NATIVE_INTERFACE, st->ConOut),
            EFI_SUCCESS);
  bs->Stall(1);
}

void PressKey(UINT16 scanCode, CHAR16 character, uint64_t at, UINT32 shiftState) {
  hosted::console::input::Key key;
  key.scanCode = scanCode;
  key.unicodeChar = character;
  key.shiftState = shiftState;
  hosted::console::input::PushKey(key, at);
}

void SetVariable(const EFI_GUID& guid, const std::u16string& name, UINT32 attributes, const std::vector<UINT8>& data) {
  ASSERT_EQ(hosted::variables::Seed(guid, name, attributes, data), EFI_SUCCESS);
}

std::vector<UINT8> U16s(const std::vector<UINT16>& values) {
  std::vector<UINT8> bytes;
  // Low byte first, as UEFI variables hold integers: 0x1234 becomes 34 12.
  for (UINT16 v : values) bytes.insert(bytes.end(), {static_cast<UINT8>(v), static_cast<UINT8>(v >> 8)});
  return bytes;
}

std::vector<UINT8> U32(UINT32 value) {
  return {static_cast<UINT8>(value), static_cast<UINT8>(value >> 8), static_cast<UINT8>(value >> 16),
          static_cast<UINT8>(value >> 24)};
}

std::optional<std::vector<UINT8>> StoredVariable(const EFI_GUID& guid, const std::u16string& name) {
  auto found = hosted::variables::Find(guid, name);
  if (!found) return std::nullopt;
  return found->data;
}

void SeedTimeout(UINT16 seconds) {
  SetVariable(gEfiGlobalVariableGuid, u"Timeout",
              EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS,
              U16s({seconds}));
}

void SeedFullPasswordRecord(const std::vector<UINT8>& firstBytes) {
  constexpr EFI_GUID kPasswordRecordGuid = {
      0xC811FA38, 0x42C8, 0x4579, {0xA9, 0xBB, 0x60, 0xE9, 0x4E, 0xDD, 0xFB, 0x34}};
  std::vector<UINT8> record(kPasswordRecordSize, 0);
  // The record keeps its full size: missing bytes stay zero and surplus ones are dropped.
  for (size_t i = 0; i < firstBytes.size() && i < record.size(); i++) record[i] = firstBytes[i];
  SetVariable(kPasswordRecordGuid, u"QAVKROSetup",
              EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS, record);
}

// Matches the log's exact text, including the one space after the colon; the closing quote keeps
// "image" from matching "image.load".
std::vector<std::string> Events(const std::string& kind) {
  std::vector<std::string> found;
  for (const std::string& line : hosted::EventLog::Lines())
    if (line.find("\"kind\": \"" + kind + "\"") != std::string::npos) found.push_back(line);
  return found;
}

int64_t EventMilliseconds(const std::string& line) {
  size_t at = line.find("\"t\": ");
  // The 5 skips the key, its colon and the space; strtoll stops at the first non-digit, so "1500,"
  // gives 1500.
  return at == std::string::npos ? -1 : std::strtoll(line.c_str() + at + 5, nullptr, 10);
}

std::vector<int> LaunchedOptions() {
  std::vector<int> numbers;
  for (const std::string& line : Events("image.load")) {
    const size_t at = line.find("VenHw(");
    if (at == std::string::npos) continue;
    // The GUID's first field prints as a little-endian 32-bit number, so its first byte is the
    // last of four digit pairs. Option 3 prints as VenHw(A6A5A4A3, where offset 12 is A3, and A3
    // minus A0 is 3. The round trip holds for numbers up to 0x5F, where the byte reaches 0xFF.
    numbers.push_back(std::stoi(line.substr(at + 12, 2), nullptr, 16) - 0xA0);
  }
  return numbers;
}

std::string ScreenText() { return hosted::console::TextGridString(); }

}  // namespace boothost
