// The ACPI table protocol over host copies of the tables, and the RSDP and XSDT that lead to them.
#include <cstring>
#include <deque>

#include "platform/acpi/Acpi.h"
#include "platform/core/EventLog.h"
#include "platform/core/Services.h"
#include "uefi/Protocol/AcpiTable.h"

namespace hosted::acpi {
namespace {

// One table as installed. The XSDT holds the address of the byte buffer, so bytes must not be
// resized while the table is listed.
struct Installed {
  UINTN key;
  std::vector<uint8_t> bytes;
  bool checksumGiven;
};

struct AcpiState {
  EFI_ACPI_TABLE_PROTOCOL protocol{};
  EFI_HANDLE handle = nullptr;
  // A deque keeps each copy where the XSDT points at it while others come and go.
  std::deque<Installed> tables;
  // Starts at 1 and only grows until Reset, so an uninstalled table's key isn't handed out again
  // in between.
  UINTN nextKey = 1;
  EFI_ACPI_ROOT_SYSTEM_DESCRIPTION_POINTER rsdp{};
  std::vector<uint8_t> xsdt;
  bool installed = false;
};

AcpiState& State() {
  static AcpiState state;
  return state;
}

uint8_t Sum(const uint8_t* bytes, size_t size) {
  uint8_t sum = 0;
  for (size_t i = 0; i < size; ++i) sum = static_cast<uint8_t>(sum + bytes[i]);
  return sum;
}

// Makes all size bytes sum to 0 modulo 256. The field is cleared first, or its old value would
// count in the sum. If the other bytes sum to 0xF0, it becomes 0x10.
void SetChecksum(uint8_t* bytes, size_t size, size_t field) {
  bytes[field] = 0;
  bytes[field] = static_cast<uint8_t>(0 - Sum(bytes, size));
}

std::string Signature(const std::vector<uint8_t>& bytes) { return std::string(bytes.begin(), bytes.begin() + 4); }

// The XSDT of the tables installed now, and the RSDP pointing at it.
void Rebuild() {
  AcpiState& s = State();
  EFI_ACPI_DESCRIPTION_HEADER header{};
  std::memcpy(&header.Signature, "XSDT", 4);
  // One 8-byte address follows the 36-byte header per table: two tables give 36 + 16 = 52 bytes,
  // and none gives a bare header.
  header.Length = static_cast<UINT32>(sizeof header + 8 * s.tables.size());
  header.Revision = 1;
  std::memcpy(header.OemId, "FWSIM ", 6);
  std::memcpy(&header.OemTableId, "FWSETUP ", 8);
  header.OemRevision = 1;
  std::memcpy(&header.CreatorId, "FWSM", 4);
  header.CreatorRevision = 1;
  s.xsdt.assign(header.Length, 0);
  std::memcpy(s.xsdt.data(), &header, sizeof header);
  size_t at = sizeof header;
  for (const Installed& t : s.tables) {
    const uint64_t address = reinterpret_cast<uintptr_t>(t.bytes.data());
    // Copied bytewise because the entries start at offset 36, which isn't a multiple of 8.
    std::memcpy(s.xsdt.data() + at, &address, 8);
    at += 8;
  }
  SetChecksum(s.xsdt.data(), s.xsdt.size(), offsetof(EFI_ACPI_DESCRIPTION_HEADER, Checksum));

  EFI_ACPI_ROOT_SYSTEM_DESCRIPTION_POINTER& r = s.rsdp;
  r = {};
  std::memcpy(&r.Signature, "RSD PTR ", 8);
  std::memcpy(r.OemId, "FWSIM ", 6);
  r.Revision = 2;
  r.Length = sizeof r;
  // Must be taken after the XSDT is filled, since assigning to the vector may move its buffer.
  r.XsdtAddress = reinterpret_cast<uintptr_t>(s.xsdt.data());
  uint8_t* bytes = reinterpret_cast<uint8_t*>(&r);
  // The first checksum covers only the leading 20 bytes. It has to be set before the extended one,
  // whose range includes it.
  SetChecksum(bytes, 20, offsetof(EFI_ACPI_ROOT_SYSTEM_DESCRIPTION_POINTER, Checksum));
  SetChecksum(bytes, sizeof r, offsetof(EFI_ACPI_ROOT_SYSTEM_DESCRIPTION_POINTER, ExtendedChecksum));
}

EFI_STATUS EFIAPI InstallAcpiTable(EFI_ACPI_TABLE_PROTOCOL* This, VOID* Buffer, UINTN Size, UINTN* TableKey) {
  ServiceEntry entry("AcpiTable.InstallAcpiTable", kActs);
  AcpiState& s = State();
  if (This != &s.protocol || Buffer == nullptr || TableKey == nullptr) return EFI_INVALID_PARAMETER;
  // Comes before the copy so that a short buffer isn't read past its end.
  if (Size < sizeof(EFI_ACPI_DESCRIPTION_HEADER)) return EFI_INVALID_PARAMETER;
  EFI_ACPI_DESCRIPTION_HEADER header;
  std::memcpy(&header, Buffer, sizeof header);
  if (header.Length != Size) return EFI_INVALID_PARAMETER;
  const uint8_t* bytes = static_cast<const uint8_t*>(Buffer);
  // The key is drawn only after all checks, so a refused call uses none up. The caller's checksum
  // is judged here, before the copy's is corrected.
  Installed table{s.nextKey++, std::vector<uint8_t>(bytes, bytes + Size), Sum(bytes, Size) == 0};
  SetChecksum(table.bytes.data(), table.bytes.size(), offsetof(EFI_ACPI_DESCRIPTION_HEADER, Checksum));
  *TableKey = table.key;
  LogEvent("acpi.install")
      .Str("signature", Signature(table.bytes))
      .Num("key", static_cast<int64_t>(table.key))
      .Num("length", static_cast<int64_t>(Size))
      .Bool("checksumValid", table.checksumGiven);
  // The event above reads the table's bytes, so the move into the list comes after it.
  s.tables.push_back(std::move(table));
  Rebuild();
  NoteChange();
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI UninstallAcpiTable(EFI_ACPI_TABLE_PROTOCOL* This, UINTN TableKey) {
  ServiceEntry entry("AcpiTable.UninstallAcpiTable", kActs);
  AcpiState& s = State();
  if (This != &s.protocol) return EFI_INVALID_PARAMETER;
  for (auto it = s.tables.begin(); it != s.tables.end(); ++it) {
    if (it->key != TableKey) continue;
    LogEvent("acpi.uninstall").Str("signature", Signature(it->bytes)).Num("key", static_cast<int64_t>(TableKey));
    // This frees the copy, so the XSDT holds a dangling address until Rebuild runs.
    s.tables.erase(it);
    Rebuild();
    NoteChange();
    return EFI_SUCCESS;
  }
  return EFI_NOT_FOUND;
}

}  // namespace

void Install(EFI_BOOT_SERVICES* bs, EFI_SYSTEM_TABLE* st) {
  AcpiState& s = State();
  if (s.installed) return;
  s.protocol.InstallAcpiTable = InstallAcpiTable;
  s.protocol.UninstallAcpiTable = UninstallAcpiTable;
  // The RSDP and an empty XSDT must be complete before the configuration table publishes their
  // address.
  Rebuild();
  // A null handle asks the boot service to create a new one for the protocol.
  s.handle = nullptr;
  bs->InstallProtocolInterface(&s.handle, &gEfiAcpiTableProtocolGuid, EFI_NATIVE_INTERFACE, &s.protocol);
  bs->InstallConfigurationTable(&gEfiAcpi20TableGuid, &s.rsdp);
  s.installed = true;
}

// Clears only this state, restarting keys at 1 and letting Install run again; it makes no call to
// the boot services.
void Reset() { State() = AcpiState(); }

std::vector<Table> Tables() {
  std::vector<Table> out;
  for (const Installed& t : State().tables) out.push_back({t.key, Signature(t.bytes), t.bytes, t.checksumGiven});
  return out;
}

const void* Rsdp() { return State().installed ? &State().rsdp : nullptr; }

}  // namespace hosted::acpi
