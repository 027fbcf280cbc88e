// Placeholder hook members: each is replaced by the layer named beside it.
#include "driver/HookMembers.h"

// The date and time controls provide this.
UINTN EFIAPI InstallDateTimeControlHandlers() { return 0; }

// The text control classes provide this.
UINTN EFIAPI ReturnSuccess(UINTN Argument) { return 0; }
