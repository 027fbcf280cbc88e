// The Legacy BIOS protocol of the Compatibility Support Module and the records of its BBS
// information: the packed HDD_INFO and BBS_TABLE of the BIOS Boot Specification as the CSM
// defines them.
#pragma once

#include "uefi/DevicePath.h"
#include "uefi/UefiSpec.h"

inline constexpr EFI_GUID gEfiLegacyBiosProtocolGuid = {
    0xDB9A1E3D, 0x45CB, 0x4ABB, {0x85, 0x3B, 0xE5, 0x38, 0x7F, 0xDB, 0x2E, 0x2D}};

// BBS device types.
constexpr UINT16 BBS_FLOPPY = 0x01;
constexpr UINT16 BBS_HARDDISK = 0x02;
constexpr UINT16 BBS_CDROM = 0x03;
constexpr UINT16 BBS_PCMCIA = 0x04;
constexpr UINT16 BBS_USB = 0x05;
constexpr UINT16 BBS_EMBED_NETWORK = 0x06;
constexpr UINT16 BBS_BEV_DEVICE = 0x80;
constexpr UINT16 BBS_UNKNOWN = 0xFF;

// Boot priorities.
constexpr UINT16 BBS_DO_NOT_BOOT_FROM = 0xFFFC;
constexpr UINT16 BBS_LOWEST_PRIORITY = 0xFFFD;
constexpr UINT16 BBS_UNPRIORITIZED_ENTRY = 0xFFFE;
constexpr UINT16 BBS_IGNORE_ENTRY = 0xFFFF;

// IDE channels: two devices each, an HDD_INFO per channel.
constexpr UINTN MAX_IDE_CONTROLLER = 8;

#pragma pack(push, 1)
struct ATAPI_IDENTIFY {
  UINT16 Raw[256];
};
static_assert(sizeof(ATAPI_IDENTIFY) == 512);

struct HDD_INFO {
  UINT16 Status;
  UINT32 Bus;
  UINT32 Device;
  UINT32 Function;
  UINT16 CommandBaseAddress;
  UINT16 ControlBaseAddress;
  UINT16 BusMasterAddress;
  UINT8 HddIrq;
  ATAPI_IDENTIFY IdentifyDrive[2];
};
static_assert(sizeof(HDD_INFO) == 1045);
static_assert(offsetof(HDD_INFO, IdentifyDrive) == 21);

struct BBS_TABLE {
  UINT16 BootPriority;
  UINT32 Bus;
  UINT32 Device;
  UINT32 Function;
  UINT8 Class;
  UINT8 SubClass;
  UINT16 MfgStringOffset;
  UINT16 MfgStringSegment;
  UINT16 DeviceType;
  UINT16 StatusFlags;
  UINT16 BootHandlerOffset;
  UINT16 BootHandlerSegment;
  UINT16 DescStringOffset;
  UINT16 DescStringSegment;
  UINT32 InitPerReserved;
  UINT32 AdditionalIrq13Handler;
  UINT32 AdditionalIrq18Handler;
  UINT32 AdditionalIrq19Handler;
  UINT32 AdditionalIrq40Handler;
  UINT8 AssignedDriveNumber;
  UINT32 AdditionalIrq41Handler;
  UINT32 AdditionalIrq46Handler;
  UINT32 IBV1;
  UINT32 IBV2;
};
static_assert(sizeof(BBS_TABLE) == 69);
static_assert(offsetof(BBS_TABLE, DeviceType) == 20);
static_assert(offsetof(BBS_TABLE, DescStringOffset) == 28);
static_assert(offsetof(BBS_TABLE, AssignedDriveNumber) == 52);
static_assert(offsetof(BBS_TABLE, IBV1) == 61);
#pragma pack(pop)

// The setup reads BBS entries as bytes, with memcpy at these offsets: the two vendor words at the
// end hold the handle of the device's controller (64 bits).
constexpr UINTN kBbsEntrySize = sizeof(BBS_TABLE);
constexpr UINTN kBbsEntryDeviceHandle = offsetof(BBS_TABLE, IBV1);
static_assert(kBbsEntryDeviceHandle + sizeof(UINT64) == kBbsEntrySize);
// The BBS device type of hard disks (also the type of a "LegacyDevOrder" group).
constexpr UINT16 kBbsHardDisk = BBS_HARDDISK;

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

// The members this platform's stand-in serves are typed; the others keep the table's shape.
typedef EFI_STATUS(EFIAPI* EFI_LEGACY_BIOS_UNUSED)(IN EFI_LEGACY_BIOS_PROTOCOL* This);
typedef EFI_STATUS(EFIAPI* EFI_LEGACY_BIOS_BOOT)(IN EFI_LEGACY_BIOS_PROTOCOL* This, IN BBS_BBS_DEVICE_PATH* BootOption,
                                                 IN UINT32 LoadOptionsSize, IN VOID* LoadOptions);
typedef EFI_STATUS(EFIAPI* EFI_LEGACY_BIOS_UPDATE_KEYBOARD_LED_STATUS)(IN EFI_LEGACY_BIOS_PROTOCOL* This,
                                                                       IN UINT8 Leds);
typedef EFI_STATUS(EFIAPI* EFI_LEGACY_BIOS_GET_BBS_INFO)(IN EFI_LEGACY_BIOS_PROTOCOL* This, OUT UINT16* HddCount,
                                                         OUT HDD_INFO** HddInfo, OUT UINT16* BbsCount,
                                                         OUT BBS_TABLE** BbsTable);

struct EFI_LEGACY_BIOS_PROTOCOL {
  EFI_LEGACY_BIOS_UNUSED Int86;
  EFI_LEGACY_BIOS_UNUSED FarCall86;
  EFI_LEGACY_BIOS_UNUSED CheckPciRom;
  EFI_LEGACY_BIOS_UNUSED InstallPciRom;
  EFI_LEGACY_BIOS_BOOT LegacyBoot;
  EFI_LEGACY_BIOS_UPDATE_KEYBOARD_LED_STATUS UpdateKeyboardLedStatus;
  EFI_LEGACY_BIOS_GET_BBS_INFO GetBbsInfo;
  EFI_LEGACY_BIOS_UNUSED ShadowAllLegacyOproms;
  EFI_LEGACY_BIOS_UNUSED PrepareToBootEfiOs;
  EFI_LEGACY_BIOS_UNUSED GetLegacyRegion;
  EFI_LEGACY_BIOS_UNUSED CopyLegacyRegion;
  EFI_LEGACY_BIOS_UNUSED BootUnconventionalDevice;
};
static_assert(offsetof(EFI_LEGACY_BIOS_PROTOCOL, LegacyBoot) == 32);
static_assert(offsetof(EFI_LEGACY_BIOS_PROTOCOL, GetBbsInfo) == 48);
static_assert(sizeof(EFI_LEGACY_BIOS_PROTOCOL) == 96);
