// The save & reset dialog and the change log of the graphical setup. Until that layer lands (the
// save & reset dialog), its builder is a stub with the neutral answer its callers handle.
#pragma once

#include "UiElementNode.h"
#include "uefi/UefiBase.h"

// The dialog's tree. Stub: nothing is built (EFI_UNSUPPORTED, *Nodes null).
EFI_STATUS BuildSaveResetDialog(UiElementNode** Nodes);
