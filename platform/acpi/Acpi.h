// The platform's ACPI tables: the ACPI table protocol on a handle of its own, and the ACPI 2.0
// RSDP in the configuration table, whose XSDT lists every installed table.
//
// InstallAcpiTable copies the table (its header's length must equal the buffer's size), makes its
// checksum right in the copy, as the standard has the protocol do, and hands back a key that
// UninstallAcpiTable takes; keys are never reused in a boot. Each install is an "acpi.install"
// event (signature, key, length, and whether the caller's checksum already held), each uninstall
// an "acpi.uninstall" event.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "uefi/UefiSpec.h"

namespace hosted::acpi {

void Install(EFI_BOOT_SERVICES* bs, EFI_SYSTEM_TABLE* st);
void Reset();

struct Table {
  UINTN key = 0;
  std::string signature;       // the four characters
  std::vector<uint8_t> bytes;  // the copy, as the XSDT points at it
  bool checksumGiven = false;  // the caller's bytes summed to 0
};
// The installed tables, in install order.
std::vector<Table> Tables();
// The RSDP the configuration table points at (null before Install).
const void* Rsdp();

}  // namespace hosted::acpi
