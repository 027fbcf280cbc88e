// The POST keys: stand-ins until the boot manager lands.
#include "boot/PostKeys.h"

// The boot manager provides this.
EFI_STATUS EFIAPI CloseHotKeyTimer() { return EFI_SUCCESS; }
