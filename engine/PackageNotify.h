// Package notifications of the HII database for FORMS packages, and the dynamic page counter that
// the package changes keep in the "DynamicPageCount" variable.
#pragma once

#include "uefi/Protocol/HiiDatabase.h"
#include "uefi/UefiBase.h"

// The notification of NEW_PACK, REMOVE_PACK and ADD_PACK for FORMS packages.
EFI_STATUS EFIAPI OnFormPackageNotify(UINT8 PackageType, const EFI_GUID* PackageGuid,
                                      const EFI_HII_PACKAGE_HEADER* Package, EFI_HII_HANDLE Handle,
                                      EFI_HII_DATABASE_NOTIFY_TYPE NotifyType);

// Package lists parsed live since the last full parse; never below 0.
extern UINT64 DynamicPageCounter;
// Clears the counter (the driver's teardown).
VOID ResetPackageNotifyState();
inline constexpr EFI_GUID gDynamicPageCountGuid = {
    0xB63BF800, 0xF267, 0x4F55, {0x92, 0x17, 0xE9, 0x7F, 0xB3, 0xB6, 0x98, 0x46}};
// Writes the counter to "DynamicPageCount" (8 bytes, boot-service access) and reloads cache entry 18.
EFI_STATUS StoreDynamicPageCount();
