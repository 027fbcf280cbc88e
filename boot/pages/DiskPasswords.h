// The hard-disk security passwords: the disks that offer the board's security interface are
// listed; a locked one is asked for its user password, then (when the drive allows it) its master
// password, at POST; the disk-security page shows their state and sets or clears a password; all
// disks are frozen before an operating system starts. A disk password goes to the drive only: it
// is never written to a variable or logged. The copies kept, the user and the master password
// that last unlocked a disk or were last set on it (so that clearing needs no retyping), stay in
// boot-services memory and are wiped when replaced, after the freeze and at the driver's end.
#pragma once

#include "DiskSecurityProtocol.h"
#include "SetupDataLayout.h"
#include "uefi/HiiPackages.h"
#include "uefi/UefiBase.h"

inline constexpr EFI_GUID gIdeSecDevVariableGuid = {
    0x3DD0DE67, 0x02D7, 0x4129, {0x91, 0x4A, 0x9F, 0x37, 0x7C, 0xC3, 0x4B, 0x0D}};
inline constexpr CHAR16 kIdeSecDevVariableName[] = u"IDESecDev";
inline constexpr EFI_GUID gDiskPromptStartSignalGuid = {
    0x8E8D584A, 0x6E32, 0x44BF, {0xB9, 0x6E, 0x1D, 0x27, 0x07, 0xC4, 0xEB, 0x5C}};
inline constexpr EFI_GUID gDiskPromptEndSignalGuid = {
    0xE22AF903, 0xFD6F, 0x4D22, {0x94, 0xCE, 0xF8, 0x49, 0xC6, 0x14, 0xC3, 0x45}};
inline constexpr EFI_GUID gDiskHandleProcessedGuid = {
    0x1FD29BE6, 0x70D0, 0x42A4, {0xA6, 0xE7, 0xE5, 0xD1, 0x0E, 0x6A, 0xC3, 0x76}};
inline constexpr EFI_GUID gDiskPassDoneGuid = {
    0x6DE538E4, 0xE391, 0x4881, {0x80, 0x6C, 0xC8, 0xF9, 0x66, 0xFB, 0xEE, 0x35}};

constexpr UINTN kDiskSecurityStateSize = 146;
constexpr UINTN kDiskUserPasswordOffset = 18;  // the user password question of the page
constexpr UINTN kDiskPasswordChars = kAtaPasswordBytes - 1;
constexpr UINT32 kDiskLockedErrorCode = 0x03051004;

struct SecurityDevice {
  DISK_SECURITY_PROTOCOL* Interface;
  EFI_HII_HANDLE HiiHandle;
  EFI_STRING_ID ModelStringId;
  EFI_STRING_ID NameStringId;
  UINT8 Locked;
  UINT8 UnlockedWithMaster;
  UINT8 Prompted;
  UINT8 LastPassword[kAtaPasswordBytes];  // the user's; wiped when replaced, after the freeze and at the end
  EFI_HANDLE Controller;
  // After the fields the board's interface may read: the master's, wiped as the user's.
  UINT8 LastMasterPassword[kAtaPasswordBytes];
};

extern SecurityDevice* SecurityDevices;
extern UINTN SecurityDeviceCount;
extern UINTN CurrentSecurityDevice;
extern BOOLEAN DisksFrozen;

// HOOK_POST_PASSWORD_CHECK member: watches the board's arrival protocol and runs the first pass.
UINTN EFIAPI RegisterDiskSecurityNotify();

UINTN EnumerateSecurityDisks();
SecurityDevice* GetSecurityDevice(UINTN Index);

// Sends Text (a-z upper-cased in place) as the user or master password. EFI_ACCESS_DENIED when the
// drive refuses it, and without sending anything for a text of more than 32 characters or with a
// character the drive cannot take (outside 0x20..0x7E).
EFI_STATUS UnlockSecurityDisk(CHAR16* Text, SecurityDevice* Device, BOOLEAN User);

// The disk's prompt: three user attempts, then master attempts up to five in all when the drive
// lets the master password unlock; Esc moves on. A disk still locked is reported.
VOID PromptDiskPassword(EFI_STRING_ID Title, SecurityDevice* Device);

// Sets (a non-empty Text) or clears (empty: with the kept copy of that password) the user or master
// password of disk Index; nothing on a locked disk or for a clear without a kept copy, and without
// the disk a "not supported" box. TRUE when the drive accepted.
BOOLEAN SetDiskPassword(UINTN Index, CHAR16* Text, BOOLEAN User);

// Fills offsets 2..17 of a DiskSecurityState for disk Index; it becomes the current disk.
VOID ReadDiskSecurityStatus(UINT8* State, UINTN Index);
// "IDESecDev" refreshed for disk Index; its display-name string id (0 when none).
EFI_STRING_ID UpdateIdeSecDev(UINTN Index);
// The disk-security page's password control stores Text: sent to the current disk. EFI_SUCCESS when
// the drive took it; EFI_UNSUPPORTED for a control that is no disk password's (its caller stores the
// value itself); any other error when the disk is missing or did not take it, after a box saying
// so: the caller keeps the old value and stores nothing.
EFI_STATUS SetDiskPasswordFromControl(const SetupControlRecord* Control, CHAR16* Text);

// The driver's teardown: every kept password wiped, the list freed.
VOID ResetDiskPasswordState();

// ---- what the password control asks (textui/DiskPasswordSeam.h) ------------------------------

// Whether Question is the password question of a disk with security enabled (EFI_SUCCESS), and
// with Verify set whether Text unlocks that disk; EFI_NOT_FOUND without the disk-security
// variable, EFI_UNSUPPORTED otherwise.
EFI_STATUS CheckDiskPasswordControl(const UINT8* Question, const CHAR16* Text, BOOLEAN Verify);
// Refreshes the disk-security variable for the current disk.
VOID StoreDiskSecurityState();

// Sends every disk with the security interface its freeze lock before an OS is launched (slot 2
// of the post-key protocol too). Always EFI_SUCCESS.
EFI_STATUS EFIAPI CheckDisksFrozen();
