// The small boot services and tables: CRC32, the configuration table, the HOB list handed over
// from the earlier boot phase, and the status-code protocol.
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "Hal.h"
#include "StatusCodeDebugText.h"
#include "StatusCodeVariableData.h"
#include "platform/chipset/Chipset.h"
#include "platform/core/EventLog.h"
#include "platform/core/Services.h"
#include "platform/core/Text.h"
#include "uefi/Guids.h"
#include "uefi/PiHob.h"
#include "uefi/Protocol/StatusCode.h"

namespace hosted::misc {
namespace {

constexpr UINT32 kHandoffVersion = 0x0009;
// EFI_SOFTWARE_DXE_BS_DRIVER | EFI_SW_PC_USER_SETUP: a boot-service driver entered the user setup.
constexpr EFI_STATUS_CODE_VALUE kUserSetupProgressCode = 0x03050007;
// The first OEM operation of a boot-service driver: the graphical setup's "left the user setup".
constexpr EFI_STATUS_CODE_VALUE kSetupLeftProgressCode = 0x03058000;

struct MiscState {
  EFI_SYSTEM_TABLE* st = nullptr;
  std::vector<EFI_CONFIGURATION_TABLE> tables;
  std::vector<uint64_t> hobList;  // 8-byte aligned
  std::vector<std::vector<uint8_t>> capsules;
  EFI_STATUS_CODE_PROTOCOL statusCode{};
  EFI_HANDLE statusCodeHandle = nullptr;
  bool installed = false;  // the system table's CRC is PlatformStart's until Install returns
};

MiscState& State() {
  static MiscState state;
  return state;
}

void PublishTables() {
  MiscState& s = State();
  if (!s.st) return;
  s.st->NumberOfTableEntries = s.tables.size();
  s.st->ConfigurationTable = s.tables.empty() ? nullptr : s.tables.data();
  if (!s.installed) return;
  s.st->Hdr.CRC32 = 0;
  s.st->Hdr.CRC32 = Crc32(s.st, s.st->Hdr.HeaderSize);
}

EFI_STATUS EFIAPI CalculateCrc32(IN const VOID* Data, IN UINTN DataSize, OUT UINT32* Crc32Out) {
  ServiceEntry entry("CalculateCrc32", kActs);
  if (!Data || !Crc32Out || DataSize == 0) return EFI_INVALID_PARAMETER;
  *Crc32Out = Crc32(Data, DataSize);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI InstallConfigurationTable(IN const EFI_GUID* Guid, IN VOID* Table) {
  ServiceEntry entry("InstallConfigurationTable", kActs);
  if (!Guid) return EFI_INVALID_PARAMETER;
  MiscState& s = State();
  auto it = s.tables.begin();
  while (it != s.tables.end() && !(it->VendorGuid == *Guid)) ++it;
  if (it == s.tables.end()) {
    if (!Table) return EFI_NOT_FOUND;
    s.tables.push_back(EFI_CONFIGURATION_TABLE{*Guid, Table});
  } else if (Table) {
    it->VendorTable = Table;
  } else {
    s.tables.erase(it);
  }
  PublishTables();
  LogEvent("config.table").Guid("guid", *Guid).Bool("present", Table != nullptr);
  // Whoever waits for the table learns of it through the event group of the same GUID.
  events::SignalGroup(*Guid);
  return EFI_SUCCESS;
}

// The variable a StatusCodeVariableData names; false for other data or a record too short.
bool VariableOfStatusData(const EFI_STATUS_CODE_DATA* Data, std::u16string* Name, EFI_GUID* Vendor) {
  if (Data == nullptr) return false;
  EFI_STATUS_CODE_DATA header;
  std::memcpy(&header, Data, sizeof header);
  if (header.HeaderSize < sizeof header ||
      std::memcmp(&header.Type, &gStatusCodeVariableDataGuid, sizeof(EFI_GUID)) != 0 ||
      header.Size < sizeof(EFI_GUID) + sizeof(CHAR16)) {
    return false;
  }
  const auto* bytes = reinterpret_cast<const uint8_t*>(Data) + header.HeaderSize;
  std::memcpy(Vendor, bytes, sizeof(EFI_GUID));
  Name->clear();
  for (size_t at = sizeof(EFI_GUID); at + sizeof(CHAR16) <= header.Size; at += sizeof(CHAR16)) {
    CHAR16 c;
    std::memcpy(&c, bytes + at, sizeof c);
    if (c == 0) return true;
    Name->push_back(c);
  }
  return false;  // no terminator inside the record
}

// A line of the driver's debug log in a debug code's data: the log keeps its text.
bool DebugTextOfStatusData(const EFI_STATUS_CODE_DATA* Data, std::string* Text) {
  if (Data == nullptr) return false;
  EFI_STATUS_CODE_DATA header;
  std::memcpy(&header, Data, sizeof header);
  if (header.HeaderSize < sizeof header || std::memcmp(&header.Type, &gStatusCodeDebugTextGuid, sizeof(EFI_GUID)) != 0)
    return false;
  const auto* bytes = reinterpret_cast<const uint8_t*>(Data) + header.HeaderSize;
  std::u16string text;
  for (size_t at = 0; at + sizeof(CHAR16) <= header.Size; at += sizeof(CHAR16)) {
    CHAR16 c;
    std::memcpy(&c, bytes + at, sizeof c);
    if (c == 0) break;
    text.push_back(c);
  }
  *Text = Utf16ToUtf8(text.c_str());
  return true;
}

EFI_STATUS EFIAPI ReportStatusCode(IN EFI_STATUS_CODE_TYPE Type, IN EFI_STATUS_CODE_VALUE Value, IN UINT32 Instance,
                                   IN const EFI_GUID* CallerId, IN EFI_STATUS_CODE_DATA* Data) {
  ServiceEntry entry("StatusCode.ReportStatusCode", kActs);
  {
    LogEvent event("status");
    event.Hex("type", Type).Hex("value", Value).Num("instance", Instance);
    if (CallerId) event.Guid("caller", *CallerId);
    // The driver's data naming a boot variable: the log says which variable the code is about.
    std::u16string variable;
    EFI_GUID vendor{};
    if (VariableOfStatusData(Data, &variable, &vendor)) {
      event.Str("variable", Utf16ToUtf8(variable.c_str())).Guid("vendor", vendor);
    }
    std::string text;
    if (DebugTextOfStatusData(Data, &text)) event.Str("text", text);
  }
  if ((Type & EFI_STATUS_CODE_TYPE_MASK) == EFI_PROGRESS_CODE) {
    // As a board's listener does: the code's low byte goes to the POST-code display on port 0x80.
    IoWrite8(chipset::kPostCodePort, static_cast<UINT8>(Value & 0xFF));
    // The setup's own progress code says that the user entered the setup.
    if (Value == kUserSetupProgressCode) LogEvent("setup.enter");
    if (Value == kSetupLeftProgressCode) LogEvent("setup.exit");
  }
  return EFI_SUCCESS;
}

template <typename T>
void AppendRecord(std::vector<uint8_t>& bytes, const T& record) {
  const auto* p = reinterpret_cast<const uint8_t*>(&record);
  bytes.insert(bytes.end(), p, p + sizeof(T));
}

// Handoff, one capsule HOB per capsule (over a copy of its data), end.
void BuildHobList() {
  MiscState& s = State();
  // The settings are the starting boot's alone: the boot after it starts without them.
  const HobSettings settings = std::exchange(Hobs(), HobSettings());
  s.capsules.clear();
  for (const auto& capsule : settings.capsules) {
    s.capsules.push_back(capsule);
    s.capsules.back().reserve(1);  // an empty capsule still has an address
  }

  size_t size = sizeof(EFI_HOB_HANDOFF_INFO_TABLE) + s.capsules.size() * sizeof(EFI_HOB_UEFI_CAPSULE) +
                sizeof(EFI_HOB_GENERIC_HEADER);
  s.hobList.assign((size + 7) / 8, 0);
  auto base = reinterpret_cast<uint64_t>(s.hobList.data());
  uint64_t endHob = base + size - sizeof(EFI_HOB_GENERIC_HEADER);

  std::vector<uint8_t> bytes;
  EFI_HOB_HANDOFF_INFO_TABLE handoff{};
  handoff.Header = {EFI_HOB_TYPE_HANDOFF, sizeof(EFI_HOB_HANDOFF_INFO_TABLE), 0};
  handoff.Version = kHandoffVersion;
  handoff.BootMode = settings.bootMode;
  handoff.EfiMemoryBottom = base;
  handoff.EfiMemoryTop = base + s.hobList.size() * 8;
  handoff.EfiFreeMemoryBottom = handoff.EfiMemoryTop;
  handoff.EfiFreeMemoryTop = handoff.EfiMemoryTop;
  handoff.EfiEndOfHobList = endHob;
  AppendRecord(bytes, handoff);
  for (const auto& capsule : s.capsules) {
    EFI_HOB_UEFI_CAPSULE hob{};
    hob.Header = {EFI_HOB_TYPE_UEFI_CAPSULE, sizeof(EFI_HOB_UEFI_CAPSULE), 0};
    hob.BaseAddress = reinterpret_cast<uint64_t>(capsule.data());
    hob.Length = capsule.size();
    AppendRecord(bytes, hob);
  }
  EFI_HOB_GENERIC_HEADER end{EFI_HOB_TYPE_END_OF_HOB_LIST, sizeof(EFI_HOB_GENERIC_HEADER), 0};
  AppendRecord(bytes, end);
  std::memcpy(s.hobList.data(), bytes.data(), bytes.size());
}

}  // namespace

void Install(EFI_BOOT_SERVICES* bs, EFI_SYSTEM_TABLE* st) {
  MiscState& s = State();
  s.st = st;
  bs->CalculateCrc32 = CalculateCrc32;
  bs->InstallConfigurationTable = InstallConfigurationTable;

  BuildHobList();
  s.tables.push_back(EFI_CONFIGURATION_TABLE{gEfiHobListGuid, s.hobList.data()});
  PublishTables();

  s.statusCode.ReportStatusCode = ReportStatusCode;
  if (bs->InstallProtocolInterface) {
    s.statusCodeHandle = nullptr;
    bs->InstallProtocolInterface(&s.statusCodeHandle, &gEfiStatusCodeRuntimeProtocolGuid, EFI_NATIVE_INTERFACE,
                                 &s.statusCode);
  }
  s.installed = true;
}

void Reset() { State() = MiscState(); }

bool CapsuleExtent(const void* address, size_t* bytes) {
  const auto at = reinterpret_cast<uintptr_t>(address);
  for (const auto& capsule : State().capsules) {
    const auto start = reinterpret_cast<uintptr_t>(capsule.data());
    if (at >= start && at - start < capsule.size()) {
      *bytes = capsule.size() - (at - start);
      return true;
    }
  }
  return false;
}

HobSettings& Hobs() {
  static HobSettings settings;
  return settings;
}

}  // namespace hosted::misc
