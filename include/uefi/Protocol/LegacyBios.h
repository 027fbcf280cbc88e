// The Legacy BIOS protocol of the compatibility support module: the members in their standard
// order; the setup reads the BBS table through GetBbsInfo and boots through LegacyBoot. Members
// the setup does not call yet are typed as opaque entries until a caller needs their signatures.
#pragma once

#include "uefi/DevicePath.h"
#include "uefi/UefiBase.h"

inline constexpr EFI_GUID gEfiLegacyBiosProtocolGuid = {
    0xDB9A1E3D, 0x45CB, 0x4ABB, {0x85, 0x3B, 0xE5, 0x38, 0x7F, 0xDB, 0x2E, 0x2D}};

// A BBS table entry: 69 packed bytes, read with memcpy at these offsets.
constexpr UINTN kBbsEntrySize = 69;
// The two vendor words at the end hold the handle of the device's controller (64 bits).
constexpr UINTN kBbsEntryDeviceHandle = 61;
static_assert(kBbsEntryDeviceHandle + sizeof(UINT64) == kBbsEntrySize);

// Fields of an entry that the setup reads or writes.
constexpr UINTN kBbsEntryBootPriority = 0;       // 16-bit
constexpr UINTN kBbsEntryBus = 2;                // 32-bit
constexpr UINTN kBbsEntryDevice = 6;             // 32-bit
constexpr UINTN kBbsEntryFunction = 10;          // 32-bit
constexpr UINTN kBbsEntryDeviceType = 20;        // 16-bit
constexpr UINTN kBbsEntryDescStringOffset = 28;  // 16-bit, with the segment a real-mode pointer
constexpr UINTN kBbsEntryDescStringSegment = 30;
constexpr UINTN kBbsEntryAssignedDrive = 52;  // 8-bit

// Boot priorities: 0 first, then 1, 2 ...; these four are not places in the order.
constexpr UINT16 kBbsDisabledEntry = 0xFFFC;
constexpr UINT16 kBbsIgnoreEntry = 0xFFFD;
constexpr UINT16 kBbsUnprioritizedEntry = 0xFFFE;
constexpr UINT16 kBbsDoNotBoot = 0xFFFF;

// BBS device types (also the types of "LegacyDevOrder" groups).
constexpr UINT16 kBbsFloppy = 0x01;
constexpr UINT16 kBbsHardDisk = 0x02;
constexpr UINT16 kBbsCdrom = 0x03;
constexpr UINT16 kBbsUsb = 0x05;
constexpr UINT16 kBbsEmbeddedNetwork = 0x06;
constexpr UINT16 kBbsBev = 0x80;

// One IDE drive-information record per channel: its status and PCI location, its ports and IRQ,
// then the two drives' 512-byte IDENTIFY blocks (master, slave).
constexpr UINTN kHddInfoSize = 1045;
constexpr UINTN kHddInfoIdentifyMaster = 21;
constexpr UINTN kHddInfoIdentifySlave = 533;
static_assert(kHddInfoIdentifySlave + 512 == kHddInfoSize);

struct EFI_LEGACY_BIOS_PROTOCOL;

typedef EFI_STATUS(EFIAPI* EFI_LEGACY_BIOS_ENTRY)();

// Boots the BBS device the path names (its BBS node gives the device type), in the priorities the
// BBS table holds. Returns only when the boot failed; a null path boots the table's first device.
typedef EFI_STATUS(EFIAPI* EFI_LEGACY_BIOS_BOOT)(EFI_LEGACY_BIOS_PROTOCOL* This, EFI_DEVICE_PATH_PROTOCOL* BootOption,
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
