// The graphical setup session: the setup's entry from the boot manager and the Form Browser2, the
// choice of the 1024-wide graphics mode and the layout scale, the screen buffer and the board's
// pointer device, the desktop with its compositor, cursor and tooltip, the fixed trees, the
// interface fonts, the post-manager entries lent to the session, the graphical boot menu, the
// forms model's start-up and the first page, the message loop and the release afterwards (with a
// pending reset carried out).
#pragma once

#include "UiElementNode.h"
#include "uefi/UefiSpec.h"

class CControl;

// The progress code of the session's end (EFI_SOFTWARE_DXE_BS_DRIVER, the first OEM operation:
// "left the user setup"); the platform logs it as "setup.exit".
constexpr UINT32 kStatusCodeSetupLeft = 0x03058000;
// Signalled before and after the setup's graphics mode is prepared, for the board's drivers.
inline constexpr EFI_GUID gSetupGraphicsPreparedGuid = {
    0x71202EEE, 0x5F53, 0x40D9, {0xAB, 0x3D, 0x9E, 0x0C, 0x26, 0xD9, 0x66, 0x57}};

// ---- the session -----------------------------------------------------------------------------------

// The forms-UI seam's entry: the boot countdown stops, the session flag is set while the session
// runs, the version strings are made anew; the status of StartGraphicalSetup.
EFI_STATUS EFIAPI EnterGraphicalSetup();
// EFI_NOT_FOUND without a graphics output or without the board's pointer device (nothing is shown
// then, the caller goes on booting); EFI_SUCCESS after a session. The arguments are not used.
EFI_STATUS StartGraphicalSetup(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable);
// The first graphics mode 1024 pixels wide; none keeps the mode.
VOID SelectGopMode1024();
// The session between the devices' set-up and the release: desktop, trees, fonts, lent entries,
// boot menu or flash utility or the setup pages, the message loop.
VOID RunGraphicalSetupSession();
// The interface fonts from the firmware volumes into the font table; EFI_SUCCESS always.
EFI_STATUS LoadUiResourcesFromFirmwareVolume();
// The forms model's start-up (once until the engine is cleaned up) and the first page.
VOID InitGraphicalSetupModel();
// Once in the driver's life, before the first graphical screen: the board's drivers are told, the
// setup password asked, the mode chosen, the setup's entry reported (progress code 0x03050007).
VOID EFIAPI PrepareGraphicsModeOnce();
// The boot menu over the backdrop (boot phase 6): the chosen item is booted, the others after it;
// returns when the user chose "Enter Setup" or every boot came back.
EFI_STATUS RunGraphicalBootMenu();
// The boot menu's entries in the popup; its status.
EFI_STATUS BuildBootMenuEntries();
// The pointer stopped, the fixed trees and the backdrop's widgets released, the desktop's cursor and
// tooltip removed and the hit-test root put back, the fonts freed.
VOID ReleaseSessionResources();
// The language of the session's start back, every standing page refreshed (the actions that drop
// the session's changes).
VOID RestoreSessionLanguage();

// ---- pieces a host with a page of its own uses (the simulator's test page) ---------------------------

// Steps 1 to 5 of the start: the graphics output and its mode, the screen's size and the layout
// scale, the screen buffer, the pointer device and the event manager's pointer source.
// EFI_NOT_FOUND as StartGraphicalSetup.
EFI_STATUS OpenSessionDevices();
// Steps 1 to 3 of the session: the desktop's root and page layer (made once and kept for the next
// session), the tooltip and the cursor on the root, the compositor's root, and the page layer as the
// hit-test root (the root it replaces waits on the root stack).
EFI_STATUS OpenSessionDesktop();
// The cursor and tooltip go and the hit-test root the session pushed is popped.
VOID CloseSessionDesktop();

// The backdrop page behind the boot menu and the pages, and its record of this session.
UiElementNode* BackdropPage();
UiDataRecord* BackdropRecord();
// Shows the backdrop (its image included).
VOID ShowBackdropPage();

// ---- the driver --------------------------------------------------------------------------------------

// The forms-UI seam's entry and graphics preparation (the driver's start).
VOID ConnectSetupApplication();
// Every global of the graphical setup back to its load-time value: the fixed trees and the backdrop
// freed, the model-initialised flag, the page-timer slot, the entry language (the driver's teardown,
// before the graphical runtime's).
VOID ResetSetupSessionState();
