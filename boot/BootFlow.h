// The boot-flow table's messages that the launch code shows after a refused image. The boot-flow
// table provides these; until then no box is shown.
#pragma once

#include "uefi/UefiBase.h"

// The "Secure Boot Violation" box for EFI_SECURITY_VIOLATION. The boot-flow table provides this;
// until then nothing is shown.
VOID ShowSecurityViolationBox(EFI_STATUS Status);
// The same box for EFI_SECURITY_VIOLATION or EFI_ACCESS_DENIED, in boot phase 5. The boot-flow
// table provides this; until then nothing is shown.
VOID ShowSecureBootViolation(EFI_STATUS Status);
