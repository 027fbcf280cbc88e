// What the board's HII drivers share: a handle with a VenHw device path and a Config Access,
// the package list registered for that handle, configuration-header checks and the byte-block
// conversions of the platform's Config Routing.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "board/forms/FormDrivers.h"
#include "uefi/Protocol/HiiConfigRouting.h"
#include "uefi/Protocol/HiiDatabase.h"

namespace board::forms::internal {

struct DriverSlot;

// The Config Access a slot installs; `self` leads back from This to the slot.
struct AccessInstance {
  EFI_HII_CONFIG_ACCESS_PROTOCOL protocol;
  DriverSlot* self;
};

struct DriverSlot {
  Driver id = Driver::Setup;
  AccessInstance access{};
  std::vector<uint8_t> path;  // VenHw(vendor) and the end node
  EFI_HANDLE handle = nullptr;
  EFI_HII_HANDLE hii = nullptr;
};

DriverSlot& Slot(Driver driver);
// Forgets every slot (its handles died with the boot they were made in).
void ForgetSlots();
DriverSlot* SlotOf(const EFI_HII_CONFIG_ACCESS_PROTOCOL* This);

const EFI_HII_DATABASE_PROTOCOL* Database();
const EFI_HII_CONFIG_ROUTING_PROTOCOL* Routing();

// Puts the device path and the Config Access of the slot on a new handle and registers the package
// list for it. On failure nothing of it stays installed.
EFI_STATUS InstallSlot(DriverSlot& slot, const EFI_HII_CONFIG_ACCESS_PROTOCOL& access,
                       const std::vector<uint8_t>& packageList);
void UninstallSlot(DriverSlot& slot);

// "GUID=...&NAME=...&PATH=..." of a storage of the slot (name null: no NAME digits).
std::u16string HeaderOf(const DriverSlot& slot, const EFI_GUID& guid, const char16_t* name);
// Whether a configuration string starts with that header (hex digits in either case); `end`
// receives the index after it. Name/value stores are matched without their NAME.
bool HeaderMatches(const CHAR16* text, const DriverSlot& slot, const EFI_GUID& guid, const char16_t* name,
                   bool matchName, size_t* end);

// A pool copy of a text, null when the pool is exhausted.
CHAR16* PoolString(const std::u16string& text);
size_t StrLength(const CHAR16* text);

// ExtractConfig and RouteConfig of a buffer store whose bytes are `block` (size bytes); RouteConfig
// changes the block in place and the caller stores it.
EFI_STATUS ExtractBlock(const DriverSlot& slot, const EFI_GUID& guid, const char16_t* name, const uint8_t* block,
                        size_t size, CONST EFI_STRING request, EFI_STRING* progress, EFI_STRING* results);
EFI_STATUS RouteBlock(const DriverSlot& slot, const EFI_GUID& guid, const char16_t* name, std::vector<uint8_t>* block,
                      CONST EFI_STRING configuration, EFI_STRING* progress);

// Bytes of a callback value of a type (0 for types whose size the value does not tell).
size_t ValueWidth(UINT8 type);

}  // namespace board::forms::internal
