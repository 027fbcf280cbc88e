// The boot, driver and legacy device orders of the standard defaults set, taken from the
// platform's default-order variables, and the platform language as stored when they were loaded.
// The manufacturing set never holds orders.
#pragma once

#include "uefi/UefiBase.h"

inline constexpr EFI_GUID gDefaultBootOrderGuid = {
    0x45CF35F6, 0x0D6E, 0x4D04, {0x85, 0x6A, 0x03, 0x70, 0xA5, 0xB1, 0x6F, 0x53}};
inline constexpr EFI_GUID gDefaultDriverOrderGuid = {
    0xDE788BED, 0xB6E2, 0x4290, {0xBD, 0xCB, 0x2A, 0xBB, 0x65, 0xD6, 0x21, 0x78}};
inline constexpr EFI_GUID gDefaultLegacyDevOrderGuid = {
    0x3C4EAD08, 0x45AE, 0x4315, {0x8D, 0x15, 0xA6, 0x0E, 0xAA, 0x8C, 0xAF, 0x69}};

// Variable 1 as stored when the default orders were last loaded (the ASCII code with its NUL, as
// storage holds it); null before. The discard actions write it back.
extern UINT8* StoredPlatformLanguage;
extern UINTN StoredPlatformLanguageSize;

// Builds both defaults sets (LoadDefaultSets, whose failure is returned), empties entries 7, 8 and
// 23 of both, keeps the stored platform language, then gives the standard set "DefaultBootOrder"
// as entry 7, "DefaultDriverOrder" as entry 23 and "DefaultLegacyDevOrder", laid out in the group
// order of the current "LegacyDevOrder", as entry 8; runs HOOK_AFTER_LOAD_DEFAULT_ORDERS.
EFI_STATUS LoadDefaultOrders();

// The default legacy order (Size bytes) laid out in the group order of the current
// "LegacyDevOrder": for each current group, the first default group of the same device type (hard
// disk groups also agree on whether their first device is a USB device). A copy of the current
// order when the groups found do not fill exactly Size bytes. A new buffer of Size bytes, or null
// without the Legacy BIOS protocol's BBS table, without a current order of that size, or when a
// default group's length is malformed.
UINT8* FilterLegacyDevOrder(const UINT8* DefaultOrder, UINTN Size);

// Frees the stored platform language (the driver's teardown).
VOID ResetDefaultOrdersState();
