// The cache's order variables as the option lists see them: the disabled positions marked after
// a cache build, a choice on an order page turned into a new order, the save walk's writers of
// "BootOrder", "DriverOrder" and "LegacyDevOrder", and the legacy group being edited kept across
// a rebuild. InstallCachedOrders puts them into the engine's order-variable table.
#pragma once

#include "engine/values/VariableCache.h"
#include "uefi/UefiBase.h"

// Fills OrderVariables (engine/values/OrderVariables.h) with the members below (the driver's start).
VOID InstallCachedOrders();

// The new boot (driver) order after the UI wrote option number Value at position *Offset / 2
// (EditCachedOrder over the cached order, one entry per option of the list, with the list's
// marker). EFI_NOT_FOUND without a cached order.
EFI_STATUS EditBootOrderEntry(UINT16 Value, UINTN* Offset, UINTN* Width, UINT8** NewOrder);
EFI_STATUS EditDriverOrderEntry(UINT16 Value, UINTN* Offset, UINTN* Width, UINT8** NewOrder);

// Writes "LegacyDevOrder" from the cached groups (Entry: the cache entry of variable 8) in the
// order of the stored "BootOrder", the devices set to "Disabled" marked 0xFF00 | BBS index, and
// "DisabledDevs" with their device paths. The cache entry becomes the groups in boot order. The
// status of the first failed write.
EFI_STATUS SaveLegacyDevOrder(VariableCacheEntry* Entry);
