// The boot manager's main flow and its state that the other layers read and write: the pending
// boot flow and the session flags.
//
// RunBootManager is slot 0 of the post-manager protocol: the firmware's boot-device selection
// calls it once at the end of POST. It turns the requests of the OS, the keyboard and the board
// into a boot flow, runs the timeout, enters the setup when asked and boots "BootNext" and then
// the active "BootOrder" options; it returns only for a nested call or when a boot flow hands
// control back.
#pragma once

#include "engine/base/DriverState.h"
#include "uefi/UefiSpec.h"

// ---- boot flows --------------------------------------------------------------------------------

constexpr UINT32 kBootFlowNone = 0;
constexpr UINT32 kBootFlowOsRequest = 4;  // the OS asked to boot to the firmware's setup
constexpr UINT32 kBootFlowStay = 5;
constexpr UINT32 kBootFlowBootMenu = 6;   // F8
constexpr UINT32 kBootFlowBootOnce = 7;   // boot one option and hand control back
constexpr UINT32 kBootFlowHotKey = 0x0A;  // a Key#### option
constexpr UINT32 kBootFlowBoardImage = 0x0B;
constexpr UINT32 kBootFlowOemKey = 0x1005;
constexpr UINT32 kBootFlowFlashUpdate = 0xA001;

// The engine's "BootFlow" (32-bit, boot-service access) and "TPMBootFlow" variables.
inline constexpr EFI_GUID gBootFlowGuid = {
    0xEF152FB4, 0x7B2F, 0x427D, {0xBD, 0xB4, 0x7E, 0x0A, 0x05, 0x82, 0x6E, 0x64}};
inline constexpr EFI_GUID gTpmBootFlowGuid = {
    0xB6460A49, 0x0AC1, 0x484F, {0xAE, 0x58, 0xF1, 0x6E, 0xB2, 0x39, 0xDB, 0x3D}};

// ---- the boot manager's state (the boot phase and the setup request: engine/base/DriverState.h) --

// Calls of RunBootManager under way; 0 at load.
extern UINT64 BootManagerDepth;
// The pending boot flow (a row of the boot-flow table); 0 = none.
extern UINT32 BootFlowValue;
// 1 at load; 0 while the graphical setup runs from here: the POST message slots refuse then.
extern UINT8 PostOutputEnabled;
// Set when the boot-flow dispatch answered EFI_UNSUPPORTED: the timeout is endless and the boot
// loop goes back to setup instead of booting.
extern UINT8 BootBlocked;
// The countdown's relative timer while it runs (the graphical setup and the board hooks before a
// boot cancel it too); null otherwise.
extern EFI_EVENT BootTimeoutEvent;
// Set by the countdown's timer (or at once for a timeout of 0): the wait is over.
extern UINT8 BootWaitEnded;

// Puts the state back to its load values and closes the countdown timer (the driver's teardown).
VOID ResetBootManagerState();

// ---- the flow ----------------------------------------------------------------------------------

// Post-manager slot 0. A nested call (made while an earlier one runs) only offers setup and
// returns the setup's status, EFI_UNSUPPORTED when no setup ran.
EFI_STATUS EFIAPI RunBootManager();
// BootFlowValue := 0, one call less under way, "BootFlow" := 0; the status of that write. Every
// early return of RunBootManager goes through it.
EFI_STATUS ClearBootFlow();
// The callback of boot-flow row 6 (F8): the boot menu is requested (boot phase 6 and the setup
// request) unless the stored passwords forbid it: only the first is installed, or both are and
// the user's level is the limited one. Always EFI_SUCCESS.
EFI_STATUS EFIAPI RequestBootMenu(const struct BootFlowEntry* Row);

// Cancels the countdown's timer and closes it, when it runs.
VOID CancelBootTimeout();

// How the boot loop and the hot-key flow boot an option by number (BootOptionByNumber): the option,
// the order entries from it to the end of the candidates (or null) and their count. Tests put a
// launcher of their own here; the teardown puts BootOptionByNumber back.
typedef EFI_STATUS (*BOOT_LAUNCHER)(UINT16 Number, const UINT16* OrderEntry, UINTN EntryCount);
extern BOOT_LAUNCHER BootLauncher;
