// The legacy-order edit of the setup's order pages: stand-ins until the order pages land.
#include "boot/LegacyOrder.h"

// The boot manager's order pages provide this edit.
EFI_STATUS SetLegacyOrderEntry(UINT16 Value, UINTN* Offset, UINTN* Size, UINT8** Buffer) { return EFI_UNSUPPORTED; }

// The boot manager's order pages provide this.
const CHAR16* GetLegacyDeviceName(const BootOptionRecord* Record) { return nullptr; }
