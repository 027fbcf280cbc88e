// What the text pages ask of the setup's exit actions (save, discard): the setup's own save walk
// and discard; a test may put others in their place. Each returns EFI_SUCCESS when it acted.
#pragma once

#include "uefi/UefiBase.h"

struct TextExitActionTable {
  // Writes every changed setup value to storage.
  EFI_STATUS (*SaveChanges)();
  // Gives every value back as storage holds it.
  EFI_STATUS (*DiscardChanges)();
};

extern TextExitActionTable TextExitActions;
// The setup's own members back in place (the driver's teardown).
VOID ResetTextExitActions();
