// The POST keys: the periodic POST-key timer and the boot manager's wait loops poll the keyboard
// for the setup keys, the boot-menu key, the Key#### hot keys and the key that leaves the quiet
// boot logo; the post-key protocol lets other drivers read the request. Also the OS's request to
// boot to the firmware's setup, and the boot-menu choice hook.
#pragma once

#include "uefi/UefiSpec.h"

// ---- the post-key protocol ---------------------------------------------------------------------

inline constexpr EFI_GUID gPostKeyProtocolGuid = {
    0x42544F90, 0xB0C2, 0x42F2, {0x88, 0x4D, 0x27, 0x69, 0xAE, 0x65, 0x99, 0xC5}};

typedef EFI_STATUS(EFIAPI* POST_KEY_GET_REQUEST)(UINT8* SetupRequest, UINT32* BootFlow);
typedef EFI_STATUS(EFIAPI* POST_KEY_CLOSE_TIMER)();
typedef EFI_STATUS(EFIAPI* POST_KEY_CHECK_DISKS_FROZEN)();

struct PostKeyProtocol {
  POST_KEY_GET_REQUEST GetPostKeyRequest;
  POST_KEY_CLOSE_TIMER CloseHotKeyTimer;
  POST_KEY_CHECK_DISKS_FROZEN CheckDisksFrozen;
};
static_assert(sizeof(PostKeyProtocol) == 3 * 8);

// The board's POST-password policy record; its bytes 0 and 69 are tested.
inline constexpr EFI_GUID gPostPasswordPolicyGuid = {
    0x0302CB4F, 0xAF05, 0x4A16, {0x99, 0xA9, 0x31, 0xAD, 0xCF, 0x87, 0x08, 0x90}};

// ---- state -------------------------------------------------------------------------------------

// The installed protocol and its handle (null before the driver start's hook ran).
extern PostKeyProtocol PostKeys;
extern EFI_HANDLE PostKeyHandle;
// The board's policy record, located when the protocol was installed; null without one.
extern const UINT8* PostPasswordPolicy;
// The periodic POST-key timer while it runs; null otherwise.
extern EFI_EVENT PostKeyTimer;
// The boot option of the last Key#### hot key pressed; all ones while none was.
constexpr UINT64 kNoHotKeyBootOption = ~static_cast<UINT64>(0);
extern UINT64 HotKeyBootOption;
// "Entering Boot Menu..." was shown.
extern UINT8 BootMenuMessageShown;

// Closes the timer, uninstalls the protocol and puts the state back (the driver's teardown).
VOID ResetPostKeysState();

// ---- polling -----------------------------------------------------------------------------------

// HOOK_POLL_POST_KEYS's first member: reads one key from the board's key-input protocol on the
// console-in handle, discards the rest of the queue (one key per poll), and acts on it: DEL, F2 or
// "." request setup; F8 the boot menu (flow 6, "Entering Boot Menu..." once); a Key#### hot key
// its option (flow 0x0A); Tab leaves the quiet-boot logo. Nothing is read while a request stands.
// The status of the key protocol's look-up or of the read that ended the poll.
UINTN EFIAPI PollPostKeys(UINTN First, UINTN Second);
// The periodic POST-key timer (0.5 s), when none runs; it polls at once too.
VOID StartPostKeyTimer();
// Closes the periodic POST-key timer when it runs (slot 1 of the post-key protocol). EFI_SUCCESS.
EFI_STATUS EFIAPI CloseHotKeyTimer();
// Slot 0: polls, then gives the setup request and the boot flow; EFI_NOT_READY when both are 0,
// EFI_INVALID_PARAMETER for a null pointer.
EFI_STATUS EFIAPI GetPostKeyRequest(UINT8* SetupRequest, UINT32* BootFlow);
// An OEM key handler for the key; none in this configuration, so FALSE.
BOOLEAN FindOemKeyHandler(const struct KeyEventRecord* Key);

// ---- the driver start's hook -------------------------------------------------------------------

// HOOK_DRIVER_START's first member: the POST message area becomes 80 x 24 from the top-left
// corner with the cursor at 0,0; then ConsumeOsIndications. 0.
UINTN EFIAPI ResetPostAreaAndConsumeOsIndications();
// HOOK_DRIVER_START's second member: installs the post-key protocol on a new handle and locates
// the board's policy record. The install's status.
UINTN EFIAPI InstallPostKeyProtocol();
// Announces that the firmware can boot to its setup ("OsIndicationsSupported" = 1), creates
// "OsIndications" as 0 when it is missing, and turns its boot-to-setup bit into boot flow 4, then
// clears the bit ("BootFlow" first, so that a failed write keeps the request).
EFI_STATUS ConsumeOsIndications();

// ---- the boot-menu choice ----------------------------------------------------------------------

// HOOK_BOOT_MENU_CHOICE's member: records that the boot menu was shown ("BbsPopupCalled") and
// boots the chosen item. 0.
UINTN EFIAPI BootMenuChoiceHook();
