// Placeholder hook members: each is replaced by the layer named beside it.
#include "engine/HookMembers.h"

// The password prompts provide this; until then no password is asked.
UINTN EFIAPI PromptBootPassword() { return 0; }

// The password prompts provide this; until then no password is asked.
UINTN EFIAPI CheckUserPasswordHook() { return 0; }

// The hard-disk security passwords provide this.
UINTN EFIAPI RegisterDiskSecurityNotify() { return 0; }

// The password prompts provide this; until then no password is asked.
UINTN EFIAPI PromptSetupPassword() { return 0; }

// The setup-side board hooks provide this.
UINTN EFIAPI CallSetupEntryProtocol() { return 0; }

// The setup-side board hooks provide this.
UINTN EFIAPI CountSettingUpdates() { return 0; }

// The setup-side board hooks provide this.
UINTN EFIAPI ComputeKeyStatus() { return 0; }

// The setup-side board hooks provide this.
UINTN EFIAPI SetTpmItemsOnLoadDefaults() { return 0; }

// The BBS boot popup menu provides this.
UINTN EFIAPI RunBbsPopupMenu() { return 0; }

// The date and time controls provide this.
UINTN EFIAPI InstallDateTimeControlHandlers() { return 0; }

// The setup-side board hooks provide this.
UINTN EFIAPI ReadCsmStateOnSetupStart() { return 0; }

// The setup utility protocol provides this.
UINTN EFIAPI InstallSetupUtilityProtocol() { return 0; }

// The text control classes provide this.
UINTN EFIAPI ReturnSuccess(UINTN Argument) { return 0; }
