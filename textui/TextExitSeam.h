// What the text pages ask of the setup's exit actions (save, discard). The
// members start as the plain forms below; the setup's own exit actions take their place when
// they are wired in. Each returns EFI_SUCCESS when it acted.
#pragma once

#include "uefi/UefiBase.h"

struct TextExitActionTable {
  // Writes every changed setup value to storage.
  EFI_STATUS (*SaveChanges)();
  // Gives every value back as storage holds it.
  EFI_STATUS (*DiscardChanges)();
};

extern TextExitActionTable TextExitActions;
// The plain members back in place (the driver's teardown).
VOID ResetTextExitActions();

// The plain forms: every cached variable that differs from storage written back (the boot,
// driver and legacy orders left to the setup's own save), or every one re-read from storage.
EFI_STATUS WriteAllCachedVariables();
EFI_STATUS ReloadAllCachedVariables();
