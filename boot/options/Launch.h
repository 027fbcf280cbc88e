// Launching what a boot option points to: the one place where the system hands the machine to an
// OS loader, a UEFI application or a legacy (BBS) boot device. It signals the ready-to-boot group,
// runs the hooks around booting, loads and starts a UEFI image (falling back to the removable-media
// file \EFI\BOOT\BOOTX64.EFI), boots legacy groups through the Legacy BIOS protocol with the BBS
// priorities of "LegacyDevOrder", and cleans the screen up when a loader returns.
#pragma once

#include "boot/options/BootOptions.h"
#include "uefi/Protocol/LegacyBios.h"
#include "uefi/UefiSpec.h"

// Signalled (a null interface installed and removed) just before a UEFI image starts, and after
// an image returns, a legacy boot attempt or a launch under boot flow 7.
inline constexpr EFI_GUID gBeforeImageStartGuid = {
    0x3677770F, 0xEFB2, 0x43B2, {0xB8, 0xAE, 0xB3, 0x02, 0xE9, 0x60, 0x48, 0x82}};
inline constexpr EFI_GUID gAfterBootAttemptGuid = {
    0x8C12A959, 0x70BC, 0x4362, {0xB4, 0x37, 0xB8, 0x05, 0x14, 0xA1, 0x91, 0x6E}};
// A null interface on a new handle while a boot-menu item is launched.
inline constexpr EFI_GUID gBootMenuLaunchGuid = {
    0xC8AC3A9A, 0x3AEA, 0x4526, {0xA2, 0xA3, 0xB5, 0x7E, 0x7F, 0x68, 0xC3, 0x7E}};
// The board's launcher under boot flow 7: its first member takes no argument and boots.
inline constexpr EFI_GUID gSingleBootLauncherGuid = {
    0x30CB7768, 0xECDE, 0x445A, {0xBA, 0xAC, 0x66, 0x54, 0x45, 0x09, 0x55, 0x22}};
// The two shell interfaces whose arrival ends the boot screen while an image runs.
inline constexpr EFI_GUID gEfiShellInterfaceGuid = {
    0x47C7B223, 0xC42A, 0x11D2, {0x8E, 0x57, 0x00, 0xA0, 0xC9, 0x69, 0x72, 0x3B}};
inline constexpr EFI_GUID gEfiShellProtocolGuid = {
    0x6302D008, 0x7F9B, 0x4F30, {0x87, 0xAC, 0x60, 0xC9, 0xFE, 0xF5, 0xDA, 0x4E}};

typedef EFI_STATUS(EFIAPI* SINGLE_BOOT_LAUNCH)();
struct SingleBootLauncherProtocol {
  SINGLE_BOOT_LAUNCH Launch;
};

// Status codes of launches made with the report flag; kLaunchLoadFailedCode also for an option
// asked for by number that the option scan did not list. Those about a variable carry a
// StatusCodeVariableData naming it: the two error codes name the option ("BootCurrent" of the
// launch), and go to the serial console too as "Boot#### failed to boot: error code 0x0305100N
// (status)".
constexpr UINT32 kStatusCodeProgress = 0x00000001;
constexpr UINT32 kStatusCodeError = 0x80000002;
constexpr UINT32 kLaunchStartedCode = 0x03051001;
constexpr UINT32 kLaunchLoadFailedCode = 0x03051002;
constexpr UINT32 kLaunchStartFailedCode = 0x03051003;
// "BootNext" could not be deleted: the one-time boot is abandoned and "BootOrder" goes on.
constexpr UINT32 kBootNextKeptCode = 0x03050006;
// A Boot#### or Key#### the option scan passes over: its bytes are no well-formed option.
constexpr UINT32 kOptionMalformedCode = 0x03050004;

// The default file of removable media.
inline constexpr CHAR16 kRemovableMediaFile[] = u"\\EFI\\BOOT\\BOOTX64.EFI";

// ---- state -------------------------------------------------------------------------------------

// The Legacy BIOS protocol once LocateLegacyBios found it; null before.
extern EFI_LEGACY_BIOS_PROTOCOL* LegacyBios;
// The two shell-arrival events while an image runs (null when closed).
extern EFI_EVENT ShellWatchEvents[2];

// Closes the shell watch and forgets the Legacy BIOS protocol (the driver's teardown).
VOID ResetLaunchState();

// Console control back in text mode (a logo it showed is no longer on the screen: the boot
// graphics table says so), for a loader or a message that writes to ConOut.
VOID PutConsoleInTextMode();

// ---- launching ---------------------------------------------------------------------------------

// Launches a full path, a short-form hard-drive path, a USB class or WWID path, or a legacy BBS
// path, handing a UEFI image the optional data as its LoadOptions. With Report set the launch's
// progress and error codes are sent.
EFI_STATUS LaunchBootOption(const EFI_DEVICE_PATH_PROTOCOL* DevicePath, VOID* OptionalData, UINT64 OptionalDataSize,
                            BOOLEAN Report);
// Boots option Number with "BootCurrent" set for the launch and, unless boot flow 7 is pending,
// the BBS priorities of Order (the entry of this option, then EntryCount - 1 after it; null: the
// option alone). EFI_NOT_FOUND when the list has no such option, else the launch's status.
EFI_STATUS BootOptionByNumber(UINT16 Number, const UINT16* Order, UINTN EntryCount);
// Boots boot-menu item Item (a legacy group's device first in the BBS priorities).
// EFI_NOT_FOUND for an empty list, EFI_OUT_OF_RESOURCES for an item past the last,
// EFI_UNSUPPORTED when the priorities cannot be set, else the launch's status.
EFI_STATUS BootMenuItem(UINTN Item, UINTN Ignored);
// Launches FilePath on every file system in turn until one launch succeeds; EFI_UNSUPPORTED when
// none could be tried, else the last launch's status.
EFI_STATUS BootFilePath(const CHAR16* FilePath);
// The same with the firmware file FileGuid on every firmware volume.
EFI_STATUS BootFirmwareFile(const EFI_GUID* FileGuid);

// Fills LegacyBios once; EFI_SUCCESS while it is set, the look-up's status otherwise.
EFI_STATUS LocateLegacyBios();

// ---- BBS priorities ----------------------------------------------------------------------------

// Every entry unprioritized (but those at 0xFFFC, 0xFFFD, 0xFFFF), then the devices of the legacy
// options among Order's EntryCount entries (or of Record alone without an order) numbered from 0
// in their groups' order; a device of an option missing from its group becomes 0xFFFC.
EFI_STATUS SetBbsPriorities(const BootOptionRecord* Record, const UINT16* Order, UINTN EntryCount);
// Device Member of a legacy option first (priority 0), then every legacy group of "BootOrder".
EFI_STATUS PrioritizeBootMenuDevice(const BootOptionRecord* Record, UINTN Member);

// ---- paths -------------------------------------------------------------------------------------

// The full path of a short-form hard-drive path: the device path of the partition whose last node
// has the same partition number, signature type and signature, followed by the short path's nodes
// after its first. Null when no partition matches (or the path is no hard-drive path): a new path.
EFI_DEVICE_PATH_PROTOCOL* ExpandHardDriveDevicePath(const EFI_DEVICE_PATH_PROTOCOL* ShortPath);
// For a USB class or WWID path: the first file system on a matching USB device from which the
// removable-media file loads; null otherwise.
EFI_HANDLE LoadUsbClassBootImage(const EFI_DEVICE_PATH_PROTOCOL* DevicePath);
