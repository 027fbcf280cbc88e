// Placeholder hook members: each is replaced by the layer named beside it.
#include "engine/HookMembers.h"

// The setup-side board hooks provide this.
UINTN EFIAPI ComputeKeyStatus() { return 0; }

// The date and time controls provide this.
UINTN EFIAPI InstallDateTimeControlHandlers() { return 0; }

// The text control classes provide this.
UINTN EFIAPI ReturnSuccess(UINTN Argument) { return 0; }
