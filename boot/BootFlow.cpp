// The boot-flow table's messages: stand-ins until the boot-flow table lands.
#include "boot/BootFlow.h"

// The boot-flow table provides this.
VOID ShowSecurityViolationBox(EFI_STATUS Status) {}

// The boot-flow table provides this.
VOID ShowSecureBootViolation(EFI_STATUS Status) {}
