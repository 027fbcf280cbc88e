// The Legacy BIOS protocol of the compatibility support module: the members in their standard
// order; the setup reads the BBS table through GetBbsInfo. Members the setup does not call yet are
// typed as opaque entries until a caller needs their signatures.
#pragma once

#include "uefi/UefiBase.h"

inline constexpr EFI_GUID gEfiLegacyBiosProtocolGuid = {
    0xDB9A1E3D, 0x45CB, 0x4ABB, {0x85, 0x3B, 0xE5, 0x38, 0x7F, 0xDB, 0x2E, 0x2D}};

// A BBS table entry: 69 packed bytes, read with memcpy at these offsets.
constexpr UINTN kBbsEntrySize = 69;
// The two vendor words at the end hold the handle of the device's controller (64 bits).
constexpr UINTN kBbsEntryDeviceHandle = 61;
static_assert(kBbsEntryDeviceHandle + sizeof(UINT64) == kBbsEntrySize);

// The BBS device type of hard disks (also the type of a "LegacyDevOrder" group).
constexpr UINT16 kBbsHardDisk = 0x02;

struct EFI_LEGACY_BIOS_PROTOCOL;

typedef EFI_STATUS(EFIAPI* EFI_LEGACY_BIOS_ENTRY)();

// Boots the legacy device BootOption names (a BBS device path), or lets the legacy BIOS choose
// by the BBS priorities when it is null.
typedef EFI_STATUS(EFIAPI* EFI_LEGACY_BIOS_BOOT)(EFI_LEGACY_BIOS_PROTOCOL* This, VOID* BootOption,
                                                 UINT32 LoadOptionsSize, VOID* LoadOptions);

// The IDE controllers' drive information (HddCount records) and the BBS table (BbsCount
// kBbsEntrySize-byte entries), both owned by the protocol.
typedef EFI_STATUS(EFIAPI* EFI_LEGACY_BIOS_GET_BBS_INFO)(EFI_LEGACY_BIOS_PROTOCOL* This, UINT16* HddCount,
                                                         VOID** HddInfo, UINT16* BbsCount, UINT8** BbsTable);

struct EFI_LEGACY_BIOS_PROTOCOL {
  EFI_LEGACY_BIOS_ENTRY Int86;
  EFI_LEGACY_BIOS_ENTRY FarCall86;
  EFI_LEGACY_BIOS_ENTRY CheckPciRom;
  EFI_LEGACY_BIOS_ENTRY InstallPciRom;
  EFI_LEGACY_BIOS_BOOT LegacyBoot;
  EFI_LEGACY_BIOS_ENTRY UpdateKeyboardLedStatus;
  EFI_LEGACY_BIOS_GET_BBS_INFO GetBbsInfo;
  EFI_LEGACY_BIOS_ENTRY ShadowAllLegacyOproms;
  EFI_LEGACY_BIOS_ENTRY PrepareToBootEfi;
  EFI_LEGACY_BIOS_ENTRY GetLegacyRegion;
  EFI_LEGACY_BIOS_ENTRY CopyLegacyRegion;
  EFI_LEGACY_BIOS_ENTRY BootUnconventionalDevice;
};
static_assert(offsetof(EFI_LEGACY_BIOS_PROTOCOL, LegacyBoot) == 32);
static_assert(offsetof(EFI_LEGACY_BIOS_PROTOCOL, GetBbsInfo) == 48);
static_assert(sizeof(EFI_LEGACY_BIOS_PROTOCOL) == 96);
