// Fuzzes the secure-boot key status with any bytes as a key database and its default (both are
// variables the operating system can write): the first byte picks the database (modulo six) and
// whether its default exists, the rest is split into the database and the default. The board's
// key-digest record names the digest of one certificate, so the certificate walk hashes too.
// Nothing may be read outside either buffer, and a written status holds six bytes of 0 to 4.
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>

#include "BoardProtocols.h"
#include "EngineServices.h"
#include "boot/SetupBoardHooks.h"
#include "driver/HookMembers.h"
#include "fuzz/support/FuzzBoot.h"
#include "platform/variables/VariableStore.h"
#include "uefi/Guids.h"

namespace {

constexpr uint32_t kAttributes = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS |
                                 EFI_VARIABLE_RUNTIME_ACCESS | EFI_VARIABLE_TIME_BASED_AUTHENTICATED_WRITE_ACCESS;

struct Database {
  const char16_t* name;
  const char16_t* defaultName;
  const EFI_GUID* guid;
};
const Database kDatabases[] = {
    {u"dbx", u"dbxDefault", &gEfiImageSecurityDatabaseGuid}, {u"dbt", u"dbtDefault", &gEfiImageSecurityDatabaseGuid},
    {u"dbr", u"dbrDefault", &gEfiImageSecurityDatabaseGuid}, {u"db", u"dbDefault", &gEfiImageSecurityDatabaseGuid},
    {u"KEK", u"KEKDefault", &gEfiGlobalVariableGuid},        {u"PK", u"PKDefault", &gEfiGlobalVariableGuid},
};

// The record lives as long as the platform: installed once per platform start.
BOARD_KEY_DIGESTS gDigests;
void InstallOnce() {
  VOID* found = nullptr;
  if (!EFI_ERROR(
          PlatformServices.BootServices->LocateProtocol(const_cast<EFI_GUID*>(&gBoardKeyDigestsGuid), nullptr, &found)))
    return;
  std::memset(gDigests.Digest[0], 0x5A, sizeof gDigests.Digest[0]);
  std::memset(gDigests.Digest[1], 0xA5, sizeof gDigests.Digest[1]);
  EFI_HANDLE handle = nullptr;
  PlatformServices.BootServices->InstallProtocolInterface(&handle, const_cast<EFI_GUID*>(&gBoardKeyDigestsGuid),
                                                          EFI_NATIVE_INTERFACE, &gDigests);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2 || size > 0x8000) return 0;
  fuzzboot::RunInput([&] {
    InstallOnce();
    const Database& db = kDatabases[data[0] % 6];
    const bool withDefault = (data[0] & 0x80) != 0;
    const size_t rest = size - 1;
    const size_t databaseSize = withDefault ? rest / 2 : rest;
    hosted::variables::Seed(*db.guid, db.name, kAttributes, data + 1, databaseSize);
    if (withDefault && rest > databaseSize)
      hosted::variables::Seed(gEfiGlobalVariableGuid, db.defaultName, kAttributes, data + 1 + databaseSize,
                              rest - databaseSize);
    ComputeKeyStatus();
    auto status = hosted::variables::Find(gSecureBootSetupVariableGuid, u"SecureVarPresent");
    if (status) {
      if (status->data.size() != kSecureVarPresentSize) __builtin_trap();
      for (uint8_t b : status->data)
        if (b > 4) __builtin_trap();
    }
  });
  return 0;
}
