// The board's members of the hook chains around POST and booting (HookList.cpp names them): the
// quiet-boot screen, the display mode for a full-screen logo, and the calls before and after a
// UEFI or legacy boot. Each takes no arguments unless shown and answers 0 (the chains ignore it).
#pragma once

#include "BoardProtocols.h"
#include "uefi/UefiBase.h"

// HOOK_DRAW_POST_SCREEN: the quiet-boot logo, the badges, the boot graphics table (full-screen
// mode) and the press-key prompt; then the prompt's hiding, a pending reset, the prompt image of
// large screens, the console-ready group and the prompt image's hiding.
UINTN EFIAPI DrawQuietBootLogo();
UINTN EFIAPI HidePressKeyPrompt();
UINTN EFIAPI RunPendingResetRequest();
UINTN EFIAPI DrawLargeScreenPrompt();
UINTN EFIAPI SignalConsoleReadyGroup();
UINTN EFIAPI HideLargeScreenPrompt();
// Before a boot: the panel's native mode (quiet-boot mode 2), else one of its aspect ratio, else
// 1024 x 768.
UINTN EFIAPI SelectBootDisplayMode();
UINTN EFIAPI WipeLegacyRsdpCopy();
UINTN EFIAPI RetryLegacyGroupBoot();
UINTN EFIAPI CancelBootTimeoutTimer();
// Copies the RSDP, the "IFE$" marker and the SMBIOS entry point into the legacy region
// (nothing while "Exitflag" exists). The last placement's status.
UINTN EFIAPI PlaceLegacyTables();
UINTN EFIAPI CallBootNotifyProtocolStart();
UINTN EFIAPI BootOsLoaderFromFixedDisk();
UINTN EFIAPI CallBootNotifyProtocolEnd();
UINTN EFIAPI CallPostKeyProtocol(UINTN First, UINTN Second);

// The RSDP copy placed in the legacy region (zero before).
extern LEGACY_TABLE_PLACEMENT_RECORD LegacyRsdpCopy;
// The screen and logo size the quiet-boot logo was drawn with.
extern UINT64 QuietLogoScreenWidth;
extern UINT64 QuietLogoScreenHeight;
extern UINT64 QuietLogoWidth;
extern UINT64 QuietLogoHeight;

// Closes the console-ready watch and forgets the state (the driver's teardown).
VOID ResetBoardHooksState();
