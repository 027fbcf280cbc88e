// Fuzzes the restore of the user defaults with any bytes as the stored record (variable 3, which
// the operating system can write): the bytes are stored, the cache is built over a small variable
// table, the record is restored into it and a new record saved. Nothing may be read outside the
// record or the cache entries, and the password fields of variables 5 and 6 never change.
#include <cstdint>
#include <cstring>

#include "EngineServices.h"
#include "SetupGuids.h"
#include "engine/base/BaseLib.h"
#include "engine/model/SetupData.h"
#include "engine/values/UserDefaults.h"
#include "engine/values/VariableCache.h"
#include "fuzz/support/DefaultsSeeds.h"
#include "fuzz/support/FuzzBoot.h"
#include "platform/variables/VariableStore.h"
#include "uefi/Guids.h"

namespace {

constexpr uint32_t kAttributes =
    EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;
constexpr EFI_GUID kUserDefaultsGuid = {0x850656D1, 0x670F, 0x4CD9, {0xB3, 0xA7, 0xCF, 0x36, 0x20, 0xCC, 0xC2, 0x8C}};
constexpr EFI_GUID kDiskSecurityGuid = {0x3DD0DE67, 0x02D7, 0x4129, {0x91, 0x4A, 0x9F, 0x37, 0x7C, 0xC3, 0x4B, 0x0D}};

const tools::Bytes& SetupDataBytes() {
  static const tools::Bytes data = tools::BuildSetupData(fuzzseeds::UserDefaultsVariableTable());
  return data;
}

// Secrets in every byte, so that a restore that reached a password field shows.
tools::Bytes Pattern(size_t size) {
  tools::Bytes bytes(size, 0);
  for (size_t k = 0; k < size; k++) bytes[k] = static_cast<uint8_t>('A' + k % 26);
  return bytes;
}

void SeedStore() {
  hosted::variables::Seed(gEfiGlobalVariableGuid, u"Timeout", kAttributes, tools::Bytes{10, 0});
  hosted::variables::Seed(gPasswordVariableGuid, u"QAVKROSetup", kAttributes, Pattern(81));
  hosted::variables::Seed(kDiskSecurityGuid, u"IDESecDev", EFI_VARIABLE_BOOTSERVICE_ACCESS, Pattern(146));
}

// The setup data as the driver loads it: a pool buffer holding the section's subtype GUID first.
bool PlaceSetupData() {
  const tools::Bytes& data = SetupDataBytes();
  UINT8* section = static_cast<UINT8*>(AllocateZeroedBuffer(sizeof(EFI_GUID) + data.size()));
  if (section == nullptr) return false;
  std::memcpy(section, &gSetupDataSectionGuid, sizeof(EFI_GUID));
  std::memcpy(section + sizeof(EFI_GUID), data.data(), data.size());
  SetupData.Start = section + sizeof(EFI_GUID);
  SetupData.Size = data.size();
  return !EFI_ERROR(ParseSetupDataHeader());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0 || size > 0x8000) return 0;
  fuzzboot::SetStoreSeed(SeedStore);
  fuzzboot::RunInput([&] {
    hosted::variables::Seed(kUserDefaultsGuid, u"UserDefaults", kAttributes, data, size);
    if (!PlaceSetupData() || EFI_ERROR(BuildVariableCache(&VariableCache, nullptr))) return;
    RestoreUserDefaults();
    const VariableCacheEntry& passwords = VariableCache[kVarPasswords];
    const VariableCacheEntry& disks = VariableCache[kVarDiskSecurity];
    const tools::Bytes secrets = Pattern(146);
    if (passwords.Size < 80 || std::memcmp(passwords.Buffer, secrets.data(), 80) != 0) __builtin_trap();
    if (disks.Size < 146 || std::memcmp(disks.Buffer + 18, secrets.data() + 18, 128) != 0) __builtin_trap();
    SaveUserDefaults();
  });
  return 0;
}
