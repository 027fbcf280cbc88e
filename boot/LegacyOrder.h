// The setup's order pages: the edits of the cached orders and legacy groups and the names the
// pages show. The option lists they edit are the boot manager's (boot/BootOptions.h).
//
// The cached "BootOrder" (variable index 7), "DriverOrder" (index 23) and "LegacyDevOrder"
// (index 8) hold 16-bit entries; a position set to "Disabled" holds the list's marker, and
// markers stand behind every enabled entry of an order.
#pragma once

#include "boot/BootOptions.h"
#include "uefi/UefiBase.h"

// The conversion a write into the cached "LegacyDevOrder" goes through: the edit of one position
// of CurrentLegacyGroup becomes a whole new "LegacyDevOrder" in *Buffer (offset 0, *Size bytes).
// The boot manager's order pages provide this; until then EFI_UNSUPPORTED, and the cache takes
// the written bytes as they are.
EFI_STATUS SetLegacyOrderEntry(UINT16 Value, UINTN* Offset, UINTN* Size, UINT8** Buffer);

// The name of a legacy option's first group device as the cached "LegacyDevOrder" orders it. The
// boot manager's order pages provide this; until then null (no name).
const CHAR16* GetLegacyDeviceName(const BootOptionRecord* Record);
