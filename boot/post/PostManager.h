// The post-manager protocol the driver installs for the firmware's boot-device selection and for
// other drivers, its one-member boot-logo interface, and the board's optional external UI, to
// which most slots offer their work first.
#pragma once

#include "PostManagerProtocol.h"
#include "uefi/UefiSpec.h"

// The installed tables. The graphical setup replaces five slots of PostManager while it runs and
// puts them back when it ends.
extern PostManagerProtocol PostManager;
extern BootLogoProtocol BootLogo;

// ---- the board's external UI -------------------------------------------------------------------

inline constexpr EFI_GUID gExternalUiProtocolGuid = {
    0x113FD31A, 0xBE8B, 0x418B, {0xB0, 0x34, 0x7E, 0xAF, 0xE5, 0xC6, 0x0C, 0x99}};

// The slots this system calls; no member takes the interface itself.
typedef EFI_STATUS(EFIAPI* EXTERNAL_UI_START)(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable);
typedef EFI_STATUS(EFIAPI* EXTERNAL_UI_SHARE_STATE)(UINT32 ItemId, UINT8 One, VOID* First, VOID* Second);
typedef UINTN(EFIAPI* EXTERNAL_UI_PASSWORD_PROMPT)(UINT32 Kind, UINT64* AttemptCount, UINTN Reserved);
typedef VOID(EFIAPI* EXTERNAL_UI_UNUSED)();

struct ExternalUiProtocol {
  POST_MANAGER_DISPLAY_MESSAGE_BOX MessageBox;             // 0
  POST_MANAGER_INIT_PROGRESS_BAR InitProgressBar;          // 1
  POST_MANAGER_SET_PROGRESS_BAR_POSITION StepProgressBar;  // 2
  EXTERNAL_UI_UNUSED PostStatus;                           // 3, not called
  POST_MANAGER_DISPLAY_INFO_BOX InfoBox;                   // 4
  POST_MANAGER_DISPLAY_POPUP_MENU PopupMenu;               // 5
  POST_MANAGER_DISPLAY_MESSAGE_BOX_EX LegendMessageBox;    // 6
  POST_MANAGER_DISPLAY_PROGRESS_BOX ProgressBox;           // 7
  POST_MANAGER_DISPLAY_TEXT_ENTRY_BOX TextEntryBox;        // 8
  EXTERNAL_UI_UNUSED PasswordLine;                         // 9, the password prompts' own
  EXTERNAL_UI_UNUSED PasswordBox;                          // 10
  EXTERNAL_UI_UNUSED PasswordBoxMessage;                   // 11
  EXTERNAL_UI_START Start;                                 // 12
  EXTERNAL_UI_UNUSED Reserved;                             // 13, not called
  EXTERNAL_UI_SHARE_STATE ShareState;                      // 14
  EXTERNAL_UI_PASSWORD_PROMPT PasswordPrompt;              // 15
};
static_assert(offsetof(ExternalUiProtocol, InfoBox) == 4 * 8);
static_assert(offsetof(ExternalUiProtocol, Start) == 12 * 8);
static_assert(offsetof(ExternalUiProtocol, ShareState) == 14 * 8);
static_assert(sizeof(ExternalUiProtocol) == 16 * 8);

// State items shared through slot 14.
constexpr UINT32 kUiStateHiiHandle = 0;
constexpr UINT32 kUiStateLanguages = 3;
constexpr UINT32 kUiStateGraphicsOutput = 4;
constexpr UINT32 kUiStateBootPhase = 5;
constexpr UINT32 kUiStateQuietBoot = 6;
constexpr UINT32 kUiStatePostScreenFlags = 7;
constexpr UINT32 kUiStateFreeBootOption = 8;
constexpr UINT32 kUiStateFreeDriverOption = 9;
constexpr UINT32 kUiStateBootGraphicsTable = 12;
constexpr UINT32 kUiStateBootGraphicsTableKey = 13;

// The external UI once located; null while none was found.
extern ExternalUiProtocol* ExternalUi;

// Locates the external UI when it is not known yet and, the first time it is found, shares the
// engine's state items with it and starts it. The status of the last share (negative: no external
// UI to defer to); a failed look-up is returned and tried again at the next call.
EFI_STATUS ShareEngineStateWithUi();

// Puts every slot back to the driver's own function and forgets the external UI (the driver's
// teardown).
VOID ResetPostManagerState();
