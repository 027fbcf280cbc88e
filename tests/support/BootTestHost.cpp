#include "tests/support/BootTestHost.h"

#include <cassert>
#include <cstdlib>
#include <cstring>

#include "EngineServices.h"
#include "boot/BootManager.h"
#include "boot/Launch.h"
#include "boot/LegacyOrder.h"
#include "engine/BaseLib.h"
#include "engine/VariableCache.h"
#include "platform/console/Console.h"
#include "platform/core/EventLog.h"
#include "platform/core/Services.h"
#include "platform/variables/VariableStore.h"
#include "sim/Machine.h"
#include "uefi/Guids.h"

namespace boothost {

void BootTest::StartDemoDriver() {
  sim::DriverStart start = sim::StartDriver("demo");
  ASSERT_TRUE(start.boardFound);
  ASSERT_EQ(start.status, EFI_SUCCESS);
}

// ---- boot options ------------------------------------------------------------------------------

namespace {

// A UEFI option's path: a vendor hardware node, then the end. A legacy group's: a BBS node.
std::vector<UINT8> PathFor(const Option& option) {
  std::vector<UINT8> path;
  if (option.legacy) {
    path = {0x05, 0x01, 8, 0, 0x02, 0x00, 0x00, 0x00};  // BBS, hard disk group
  } else {
    path = {0x01, 0x04, 20, 0};  // vendor hardware node with a GUID
    for (int i = 0; i < 16; i++) path.push_back(static_cast<UINT8>(0xA0 + option.number + i));
  }
  path.insert(path.end(), {0x7F, 0xFF, 4, 0});
  return path;
}

}  // namespace

void SeedBootOptions(const std::vector<Option>& options) {
  std::vector<BootOptionRecord> records;
  for (const Option& option : options) {
    BootOptionRecord record{};
    record.Number = option.number;
    record.Attributes = option.active ? kLoadOptionActive : 0;
    std::u16string name = u"Option " + std::u16string(1, static_cast<char16_t>(u'0' + option.number % 10));
    record.Description = reinterpret_cast<CHAR16*>(driverboot::PoolCopy(name.c_str(), (name.size() + 1) * 2));
    std::vector<UINT8> path = PathFor(option);
    record.FilePath = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL*>(driverboot::PoolCopy(path.data(), path.size()));
    record.LegacyOrderOffset = option.legacyOffset;
    records.push_back(record);
  }
  ResetBootOptionState();
  BootOptionList = records.empty() ? nullptr : driverboot::PoolCopy(records);
  BootOptionCount = records.size();
}

// ---- the launcher ------------------------------------------------------------------------------

FakeLauncher* FakeLauncher::current_ = nullptr;

FakeLauncher::FakeLauncher() {
  assert(current_ == nullptr);
  current_ = this;
  BootLauncher = Boot;
}

FakeLauncher::~FakeLauncher() {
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
  for (size_t i = 0; i < firstBytes.size() && i < record.size(); i++) record[i] = firstBytes[i];
  SetVariable(kPasswordRecordGuid, u"QAVKROSetup",
              EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS, record);
}

std::vector<std::string> Events(const std::string& kind) {
  std::vector<std::string> found;
  for (const std::string& line : hosted::EventLog::Lines())
    if (line.find("\"kind\": \"" + kind + "\"") != std::string::npos) found.push_back(line);
  return found;
}

int64_t EventMilliseconds(const std::string& line) {
  size_t at = line.find("\"t\": ");
  return at == std::string::npos ? -1 : std::strtoll(line.c_str() + at + 5, nullptr, 10);
}

std::string ScreenText() { return hosted::console::TextGridString(); }

}  // namespace boothost
