// The boot and driver option lists: every Boot#### and Driver#### load option parsed into a
// record, the repaired "BootOrder" and "DriverOrder", the legacy device groups of the legacy (BBS)
// options rebuilt in "LegacyDevOrder", the counters published beside them, and the boot-menu item
// numbering over the lists.
//
// Load options, key options, "LegacyDevOrder" and "DisabledDevs" come from the OS: every one is
// checked as the UEFI standard lays it out before a byte of it is used, and one that does not
// hold together is skipped.
#pragma once

#include "engine/values/OrderVariables.h"
#include "uefi/DevicePath.h"
#include "uefi/UefiBase.h"

// ---- variables ---------------------------------------------------------------------------------

// "BootManager" (the boot option count) and "DisabledDevs".
inline constexpr EFI_GUID gBootManagerVariableGuid = {
    0xB4909CF3, 0x7B93, 0x4751, {0x9B, 0xD8, 0x5B, 0xA8, 0x22, 0x0B, 0x9B, 0xB2}};
inline constexpr EFI_GUID gDriverManagerVariableGuid = {
    0xC0B4FB05, 0x15E5, 0x4588, {0x9F, 0xE9, 0xB3, 0xD3, 0x9C, 0x06, 0x77, 0x15}};
inline constexpr EFI_GUID gBootNowCountVariableGuid = {
    0x052E6EB0, 0xF240, 0x42C5, {0x83, 0x09, 0x45, 0x87, 0x45, 0x45, 0xC6, 0xB4}};

// The board's BBS node that names a disk by its controller's bus, device and function (bytes 4..6)
// and its drive number (64 bits at 7).
constexpr UINT8 kBbsBoardDriveSubType = 9;
constexpr UINTN kBbsBoardDriveNodeSize = 15;

// The boot flow under which the scan lists only the first option of the cached "BootOrder".
constexpr UINT32 kBootFlowSingleBoot = 7;

// A group of a "LegacyDevOrder" as ReadLegacyDevOrderGroup finds it.
struct LegacyGroupView {
  UINTN Offset;      // of its type field
  UINT32 Type;       // BBS device type
  UINTN EntryCount;  // n
};
// The group at Offset of an order of Size bytes. FALSE when it is malformed: its header or its
// entries would run past the order, or its length is odd or below 2 (the standard's "0 or not
// smaller than the variable" among them).
BOOLEAN ReadLegacyDevOrderGroup(const UINT8* Order, UINTN Size, UINTN Offset, LegacyGroupView* Group);
// Entry i of a group read with ReadLegacyDevOrderGroup (i < EntryCount).
UINT16 LegacyGroupEntry(const UINT8* Order, const LegacyGroupView& Group, UINTN Index);
// Bytes the group takes, header included: where the next one starts.
inline UINTN LegacyGroupBytes(const LegacyGroupView& Group) { return kLegacyGroupHeaderSize + 2 * Group.EntryCount; }

// ---- load options ------------------------------------------------------------------------------

constexpr UINT32 kLoadOptionActive = 0x00000001;
constexpr UINT32 kLoadOptionHidden = 0x00000008;

// Where the parts of an EFI_LOAD_OPTION lie, as ParseLoadOption found them (offsets into its
// bytes): {32-bit attributes, 16-bit FilePathListLength, NUL-terminated UTF-16 description, the
// FilePathList, optional data to the end}.
struct LoadOptionLayout {
  UINT32 Attributes;
  UINTN DescriptionOffset;  // always 6
  UINTN DescriptionSize;    // bytes with the terminator
  UINTN FilePathOffset;
  UINTN FilePathListLength;
  UINTN FirstPathSize;  // bytes of the first device path, its end node included
  UINTN OptionalDataOffset;
  UINTN OptionalDataSize;
};
// Checks a load option as the standard lays it out: the header fits, the description's terminator
// lies inside the option, FilePathListLength fits in what follows it, and the first device path of
// the list is well-formed and ends within FilePathListLength. FALSE for anything else.
BOOLEAN ParseLoadOption(const UINT8* Data, UINTN Size, LoadOptionLayout* Layout);

// ---- option records ----------------------------------------------------------------------------

// The highest option numbers, counting down from 0xFFFF, that no boot (driver) option uses. The
// option scan fixes them; 0xFFFF until then. They stand for "Disabled" in the cached orders.
extern UINT16 BootDisabledMarker;
extern UINT16 DriverDisabledMarker;

constexpr UINTN kLegacyDeviceNameChars = 51;

struct LegacyDeviceEntry {
  UINT16 BbsIndex;
  CHAR16 Name[kLegacyDeviceNameChars];  // at most 50 characters and the NUL
};

// One parsed Boot#### or Driver#### option. Its buffers belong to the list that holds it.
struct BootOptionRecord {
  UINT16 Number;
  UINT32 Attributes;  // kLoadOptionActive, kLoadOptionHidden
  CHAR16* Description;
  EFI_DEVICE_PATH_PROTOCOL* FilePath;  // the whole FilePathList; its first path is well-formed
  UINT8* OptionalData;                 // null when there is none
  UINT64 OptionalDataSize;
  UINT64 LegacyOrderOffset;  // legacy options: the group's byte offset in "LegacyDevOrder" (low 16 bits)
  UINT16 LegacyDeviceCount;
  LegacyDeviceEntry* LegacyDevices;
};

// The lists the option scan builds, in enumeration order (null and 0 before it).
extern BootOptionRecord* BootOptionList;
extern UINTN BootOptionCount;
extern BootOptionRecord* DriverOptionList;
extern UINTN DriverOptionCount;
// The legacy group the legacy-order page edits (a record of BootOptionList, or null).
extern BootOptionRecord* CurrentLegacyGroup;

// Frees both lists with every record's buffers and puts the markers back (the driver's teardown).
VOID ResetBootOptionState();

// The record with that number, or null (also without a list).
BootOptionRecord* FindBootOption(UINT16 Number);
BootOptionRecord* FindDriverOption(UINT16 Number);

// Whether the record is a legacy group: the first node of its path is a BBS node (type 5, bit 7
// masked off; subtype 1). *DeviceType (optional) receives the node's BBS device type.
BOOLEAN IsLegacyOption(const BootOptionRecord* Record, UINT16* DeviceType = nullptr);

// ---- the scan ----------------------------------------------------------------------------------

// Rebuilds both lists and the hot-key table from the variables and, unless boot flow 7 is
// pending, repairs the orders and writes the counters. The status of the Unicode Collation look-up
// when there is none (the lists then stay empty); EFI_UNSUPPORTED when a list cannot grow (the
// records read so far stay).
EFI_STATUS ScanBootOptions();

// Calls Visit for every variable name of the store, in store order, with the name's size in
// bytes with its terminator, until Visit answers FALSE. The enumeration ends at EFI_NOT_FOUND and
// at any other error but EFI_BUFFER_TOO_SMALL, which grows the buffer; a name without a terminator
// in its buffer is passed over.
typedef BOOLEAN (*VARIABLE_NAME_VISITOR)(const CHAR16* Name, UINTN NameSize, VOID* Context);
VOID EnumerateVariableNames(VARIABLE_NAME_VISITOR Visit, VOID* Context);

// "BootOrder" anew: its entries whose option exists and is active, in its order, then the active
// options it lacks, then the inactive ones, each once; then the legacy groups, the cache entries
// of the orders and the counters "BootManager" and "BootNowCount".
VOID RebuildBootOrder();
// The same over the driver list and "DriverOrder", then "DriverManager".
VOID RebuildDriverOrder();

// " (%ldMB) " of the disk behind a path whose nodes name an ATAPI, USB, SATA, NVMe or board
// BBS (5/9) device, or null: a new string.
CHAR16* FindMediaSizeText(const EFI_DEVICE_PATH_PROTOCOL* DevicePath);
// The same for any path: Block I/O of the path's whole disk, null without media or with a block
// size of 0xFFFF.
CHAR16* GetMediaSizeText(const EFI_DEVICE_PATH_PROTOCOL* DevicePath);

// ---- names and boot-menu items -----------------------------------------------------------------

// For a legacy option the name of its group's first device (GetLegacyDeviceName), else the
// description. The list's own string (or the order page's), not a copy.
const CHAR16* GetBootOptionName(const BootOptionRecord* Record);
// Boot-menu items: every option one item, a legacy option one per device of its group.
UINT16 CountBootMenuItems();
// The name of item N (list order, or with UseOrder the order of the cached "BootOrder"), or null:
// the list's own string, not a copy.
const CHAR16* GetBootMenuItemName(UINTN N, UINTN Ignored, BOOLEAN UseOrder);
// 1 when item N is disabled (FromCache 0: by the option's active bit and the cached group's entry;
// FromCache 1: by its place in the cached orders), 0 when enabled; 1 also when the cached
// "BootOrder" cannot be read or there is no item N.
UINTN IsBootMenuItemDisabled(UINTN N, UINTN Ignored, BOOLEAN UseOrder, BOOLEAN FromCache);
// Makes the N-th legacy option of the boot list CurrentLegacyGroup; nothing when there is none.
VOID SelectLegacyGroupByIndex(UINTN N);

// ---- legacy device groups ----------------------------------------------------------------------

// "LegacyDevOrder" anew in the order of the legacy options of "BootOrder", one group per legacy
// option, disabled devices enabled again unless "DisabledDevs" lists them, every device named; a
// legacy option without a group leaves "BootOrder". Without the Legacy BIOS protocol, or on a
// malformed group, nothing is written.
VOID RebuildLegacyDevOrder();
// Whether the group of "LegacyDevOrder" at GroupOffset (type GroupType) belongs to the option, by
// its variable's second device path or the first byte of the device path of Handle (the device of
// the group's first entry).
BOOLEAN IsLegacyGroupOfOption(const BootOptionRecord* Record, UINT32 GroupType, EFI_HANDLE Handle);
// Whether the device of a BBS entry (kBbsEntrySize bytes) is listed in "DisabledDevs"; a device
// without a handle or a device path counts as listed.
BOOLEAN IsDeviceInDisabledDevs(const UINT8* BbsEntry);
