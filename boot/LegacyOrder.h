// Boot and driver option lists as the setup's order pages see them, the disabled markers that
// stand for "Disabled" in the cached orders, and the "LegacyDevOrder" group layout.
//
// The cached "BootOrder" (variable index 7), "DriverOrder" (index 23) and "LegacyDevOrder"
// (index 8) hold 16-bit entries; a position set to "Disabled" holds the list's marker, and
// markers stand behind every enabled entry of an order.
#pragma once

#include "uefi/DevicePath.h"
#include "uefi/UefiBase.h"

// "LegacyDevOrder": groups back to back, each {32-bit BBS device type, 16-bit length L = 2 + 2n,
// n 16-bit entries (low byte the BBS table index, high byte 0xFF = disabled)}; the next group
// starts L + 4 bytes on.
inline constexpr EFI_GUID gLegacyDevOrderGuid = {
    0xA56074DB, 0x65FE, 0x45F7, {0xBD, 0x21, 0x2D, 0x2B, 0xDD, 0x8E, 0x96, 0x52}};
constexpr UINTN kLegacyGroupTypeSize = 4;    // bytes before the length
constexpr UINTN kLegacyGroupHeaderSize = 6;  // type and length; the entries follow
constexpr UINT16 kLegacyEntryDisabledBits = 0xFF00;

constexpr UINT32 kLoadOptionActive = 0x00000001;
constexpr UINT32 kLoadOptionHidden = 0x00000008;

// The highest option numbers, counting down from 0xFFFF, that no boot (driver) option uses.
// The option scan fixes them; 0xFFFF until then.
extern UINT16 BootDisabledMarker;
extern UINT16 DriverDisabledMarker;

// ---- option lists ------------------------------------------------------------------------------

constexpr UINTN kLegacyDeviceNameChars = 51;

struct LegacyDeviceEntry {
  UINT16 BbsIndex;
  CHAR16 Name[kLegacyDeviceNameChars];
};

// One parsed Boot#### or Driver#### option.
struct BootOptionRecord {
  UINT16 Number;
  UINT32 Attributes;  // kLoadOptionActive, kLoadOptionHidden
  CHAR16* Description;
  EFI_DEVICE_PATH_PROTOCOL* FilePath;
  UINT8* OptionalData;
  UINT64 OptionalDataSize;
  UINT64 LegacyOrderOffset;  // legacy options: the group's byte offset in "LegacyDevOrder" (low 16 bits)
  UINT16 LegacyDeviceCount;
  LegacyDeviceEntry* LegacyDevices;
};

// The lists the option scan builds (null and 0 before it); the boot manager fills them.
extern BootOptionRecord* BootOptionList;
extern UINTN BootOptionCount;
extern BootOptionRecord* DriverOptionList;
extern UINTN DriverOptionCount;
// The legacy group the legacy-order page edits.
extern BootOptionRecord* CurrentLegacyGroup;
// Frees both lists with every record's buffers and puts the disabled markers back (the driver's
// teardown).
VOID ResetBootOptionState();

// The record with that number, or null (also without a list).
BootOptionRecord* FindBootOption(UINT16 Number);
BootOptionRecord* FindDriverOption(UINT16 Number);

// ---- order edits -------------------------------------------------------------------------------

// The conversion a write into the cached "LegacyDevOrder" goes through: the edit of one position
// of CurrentLegacyGroup becomes a whole new "LegacyDevOrder" in *Buffer (offset 0, *Size bytes).
// The boot manager's order pages provide this; until then EFI_UNSUPPORTED, and the cache takes
// the written bytes as they are.
EFI_STATUS SetLegacyOrderEntry(UINT16 Value, UINTN* Offset, UINTN* Size, UINT8** Buffer);
