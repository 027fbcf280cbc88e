// The setup's order pages: the edits of the cached orders and legacy groups and the names the
// pages show. The option lists they edit are the boot manager's (boot/options/BootOptions.h).
//
// The cached "BootOrder" (variable index 7), "DriverOrder" (index 23) and "LegacyDevOrder"
// (index 8) hold 16-bit entries; a position set to "Disabled" holds the list's marker, and
// markers stand behind every enabled entry of an order.
#pragma once

#include "SetupDataLayout.h"
#include "boot/options/BootOptions.h"
#include "uefi/UefiBase.h"

struct VariableCacheEntry;  // engine/values/VariableCache.h

// The conversion a write into the cached "LegacyDevOrder" goes through: the edit of one position
// of CurrentLegacyGroup becomes a whole new "LegacyDevOrder" in *Buffer (offset 0, *Size bytes):
// "Disabled" at a position moves the devices after it up and the marker last; a device chosen
// where "Disabled" stood becomes the last enabled one; two devices swap. Every position is checked
// against the group and the cached value. EFI_NOT_FOUND without a cached "LegacyDevOrder" or a
// group, EFI_INVALID_PARAMETER for a position outside the group.
EFI_STATUS SetLegacyOrderEntry(UINT16 Value, UINTN* Offset, UINTN* Size, UINT8** Buffer);

// The value a legacy-group position swaps with when it moves up (Up) or down: of the cached
// "LegacyDevOrder", the entry at the control's storage offset (the even offset at or below it)
// when it is the marker; moving up the entry before it (the group's first at the first position),
// or the entry itself after a marker; moving down the entry after it, or the entry itself at the
// last position or before a marker.
// EFI_NOT_FOUND without a cached value or a group, EFI_INVALID_PARAMETER for an offset outside
// the group.
EFI_STATUS GetAdjacentLegacyEntry(const SetupControlRecord* Control, BOOLEAN Up, UINT16* Value);

// The name of a legacy option's first group device as the cached "LegacyDevOrder" orders it:
// "Disabled in BBS Order" when that entry is the marker, the device's name, or the option's
// description when no device matches; null without a cached value or a group. Not a copy.
const CHAR16* GetLegacyDeviceName(const BootOptionRecord* Record);

// Rebuilds *Destination from Source (a "LegacyDevOrder" image, the defaults' for instance) in the
// order of the legacy options of the stored "BootOrder": each option takes the source group of its
// BBS type that holds its first device, once; the option's group offset follows. A malformed
// source group stores nothing (EFI_VOLUME_CORRUPTED); an option number without a record ends the
// walk with nothing stored (EFI_NOT_FOUND). The order-changed signal when the result differs
// from the stored "LegacyDevOrder".
EFI_STATUS ReorderLegacyGroups(VariableCacheEntry* Destination, const VariableCacheEntry* Source);

// Removes a UEFI boot (driver) option from the list and from the cached order (a legacy option is
// never removed), writes the option counts into the setup variables and says so in a message box
// of the post manager. The option's variable stays: the next option scan finds it again. The
// status of the post-manager look-up when there is none, else EFI_SUCCESS (also when nothing was
// removed).
EFI_STATUS DeleteBootOption(UINT16 Number);
EFI_STATUS DeleteDriverOption(UINT16 Number);
