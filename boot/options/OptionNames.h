// Names of boot options and legacy devices: the location text of a legacy device from its device
// path ("Primary Master", "SATA 2", "USB 3" ...), the whole disk behind a partition, a drive's
// model from its driver's component name, the board connector a SATA port is wired to, and the
// descriptions of hard-drive boot options rewritten to carry the drive's model and connector.
#pragma once

#include "uefi/DevicePath.h"
#include "uefi/UefiSpec.h"

// Location and option texts are at most this many characters, the NUL included.
constexpr UINTN kLocationTextChars = 51;
// GetDriveModelName writes at most this many characters, the NUL included.
constexpr UINTN kDriveModelChars = 100;
// GetSataPortLabel: the label that stands for the M.2 slot, and "no label".
constexpr UINT8 kSataLabelM2 = 6;
constexpr UINT8 kSataLabelNone = 255;

// The location text of a legacy device: of the messaging nodes of the handle's device path, the
// last one that has a text gives it. HddInfo (HddCount records of the Legacy BIOS protocol's drive
// information) tells SATA-capable ATAPI drives for BBS index BbsIndex. A new string, or null.
CHAR16* GetLegacyDeviceLocation(EFI_HANDLE Handle, UINTN BbsIndex, const VOID* HddInfo, UINTN HddCount);
// The handle of the whole disk of a partition's handle; the handle itself when it is no partition
// or no better one is found.
EFI_HANDLE GetWholeDiskHandle(EFI_HANDLE Handle);
// The drive's model name (its whole disk's controller name, or the name a parent's driver gives it
// as a child) into Buffer of kDriveModelChars characters, trailing blanks removed; its length,
// 0 when there is none.
UINTN GetDriveModelName(EFI_HANDLE Handle, CHAR16* Buffer);
// The board connector of a disk's SATA port, as the connector number - 1 (0..7; kSataLabelM2 for
// the M.2 slot), or kSataLabelNone.
UINT8 GetSataPortLabel(EFI_HANDLE DiskHandle);
// The description of a hard-drive boot option with its drive: "%s (Drive not present)" without a
// file system behind the path, else with the model and connector. Null when the path leads to no
// partition of a disk: a new string.
CHAR16* BuildDriveOptionName(const EFI_DEVICE_PATH_PROTOCOL* DevicePath, const CHAR16* Description);

// Member of HOOK_BEFORE_SETUP_ENTRY: every boot option whose path begins with a hard-drive node
// takes the description BuildDriveOptionName gives the description of its Boot#### variable (an
// option that variable no longer holds keeps its description), the same at every entry.
UINTN EFIAPI AddDriveNamesToBootOptions();
