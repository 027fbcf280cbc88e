// Placeholder hook members: each is replaced by the layer named beside it.
#include "engine/HookMembers.h"

// The board hooks around booting provide this.
UINTN EFIAPI DrawQuietBootLogo() { return 0; }

// The board hooks around booting provide this.
UINTN EFIAPI HidePressKeyPrompt() { return 0; }

// The board hooks around booting provide this.
UINTN EFIAPI RunPendingResetRequest() { return 0; }

// The board hooks around booting provide this.
UINTN EFIAPI DrawLargeScreenPrompt() { return 0; }

// The board hooks around booting provide this.
UINTN EFIAPI SignalConsoleReadyGroup() { return 0; }

// The board hooks around booting provide this.
UINTN EFIAPI HideLargeScreenPrompt() { return 0; }

// The board hooks around booting provide this.
UINTN EFIAPI SelectBootDisplayMode() { return 0; }

// The board hooks around booting provide this.
UINTN EFIAPI WipeLegacyRsdpCopy() { return 0; }

// The board hooks around booting provide this.
UINTN EFIAPI RetryLegacyGroupBoot() { return 0; }

// The board hooks around booting provide this.
UINTN EFIAPI CancelBootTimeoutTimer() { return 0; }

// The board hooks around booting provide this.
UINTN EFIAPI PlaceLegacyTables() { return 0; }

// The board hooks around booting provide this.
UINTN EFIAPI CallBootNotifyProtocolStart() { return 0; }

// The board hooks around booting provide this.
UINTN EFIAPI BootOsLoaderFromFixedDisk() { return 0; }

// The board hooks around booting provide this.
UINTN EFIAPI CallBootNotifyProtocolEnd() { return 0; }

// The setup-side board hooks provide this.
UINTN EFIAPI ComputeKeyStatus() { return 0; }

// The BBS boot popup menu provides this.
UINTN EFIAPI RunBbsPopupMenu() { return 0; }

// The BBS boot popup menu provides this.
UINTN EFIAPI ShowBbsPopupMenu() { return 0; }

// The BBS boot popup menu provides this.
UINTN EFIAPI BootChosenMenuItem() { return 0; }

// The date and time controls provide this.
UINTN EFIAPI InstallDateTimeControlHandlers() { return 0; }

// The board hooks around booting provide this.
UINTN EFIAPI CallPostKeyProtocol(UINTN First, UINTN Second) { return 0; }

// The text control classes provide this.
UINTN EFIAPI ReturnSuccess(UINTN Argument) { return 0; }
