// Fuzzes signed variable updates: the EFI_VARIABLE_AUTHENTICATION_2 descriptor, the PKCS#7
// SignedData inside it, the certificates and signature lists of the key databases and their
// merge on APPEND_WRITE, through SetVariable of a store kept in memory (no platform boot, no
// state folder). Input: a selector byte (bits 0-1: PK, KEK, db or another variable; bit 2:
// APPEND_WRITE; bit 3: enrol a PK first), a 16-bit little-endian length and that many bytes
// enrolled as PK's signature lists, then the data handed to SetVariable.
#include <cstdint>
#include <vector>

#include "platform/core/EventLog.h"
#include "platform/core/Services.h"
#include "platform/variables/Authentication.h"
#include "platform/variables/VariableStore.h"
#include "uefi/Guids.h"

namespace {

namespace vars = hosted::variables;
namespace auth = hosted::variables::auth;

constexpr EFI_GUID kVendor = {0x6D3F0B21, 0x5A4C, 0x4E19, {0x8B, 0x07, 0x2C, 0x91, 0x44, 0xE0, 0x3A, 0x5D}};
constexpr uint32_t kKeys = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS |
                           EFI_VARIABLE_TIME_BASED_AUTHENTICATED_WRITE_ACCESS;

struct Target {
  const char16_t* name;
  const EFI_GUID* guid;
  bool database;
};
const Target kTargets[] = {{u"PK", &gEfiGlobalVariableGuid, true},
                           {u"KEK", &gEfiGlobalVariableGuid, true},
                           {u"db", &gEfiImageSecurityDatabaseGuid, true},
                           {u"Owned", &kVendor, false}};

EFI_RUNTIME_SERVICES& Services() {
  static EFI_RUNTIME_SERVICES rs = [] {
    EFI_RUNTIME_SERVICES table{};
    vars::Install(&table);
    return table;
  }();
  return rs;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  const Target& target = kTargets[data[0] & 3];
  uint32_t attributes = kKeys | ((data[0] & 4) ? EFI_VARIABLE_APPEND_WRITE : 0);
  bool enrolPk = (data[0] & 8) != 0;
  size_t pkSize = data[1] | static_cast<size_t>(data[2]) << 8;
  data += 3;
  size -= 3;
  if (pkSize > size) pkSize = size;

  vars::Reset();
  hosted::EventLog::Clear();
  if (enrolPk && pkSize > 0) vars::Seed(gEfiGlobalVariableGuid, u"PK", kKeys, data, pkSize);
  const uint8_t* update = data + pkSize;
  size_t updateSize = size - pkSize;

  // The parsers on their own: a valid database appended to itself gains nothing.
  std::vector<auth::SignatureList> lists;
  if (auth::ParseSignatureLists(update, updateSize, &lists)) {
    std::vector<uint8_t> self(update, update + updateSize);
    if (auth::AppendSignatureLists(self, update, updateSize) != self) __builtin_trap();
    volatile size_t certificates = auth::X509Certificates(update, updateSize).size();
    (void)certificates;
  }

  EFI_RUNTIME_SERVICES& rs = Services();
  EFI_STATUS status = rs.SetVariable(target.name, target.guid, attributes, updateSize, updateSize ? update : nullptr);
  // A key database only ever holds valid signature lists, and SetupMode follows PK.
  uint8_t stored[4096];
  UINTN storedSize = sizeof stored;
  EFI_STATUS read = rs.GetVariable(target.name, target.guid, nullptr, &storedSize, stored);
  if (!EFI_ERROR(status) && target.database && read == EFI_SUCCESS &&
      !auth::ParseSignatureLists(stored, storedSize, &lists))
    __builtin_trap();
  uint8_t setupMode = 0xFF;
  UINTN modeSize = 1;
  UINTN pkProbe = 0;
  bool hasPk = rs.GetVariable(u"PK", &gEfiGlobalVariableGuid, nullptr, &pkProbe, nullptr) == EFI_BUFFER_TOO_SMALL;
  if (rs.GetVariable(u"SetupMode", &gEfiGlobalVariableGuid, nullptr, &modeSize, &setupMode) != EFI_SUCCESS ||
      setupMode != (hasPk ? 0 : 1))
    __builtin_trap();
  return 0;
}
