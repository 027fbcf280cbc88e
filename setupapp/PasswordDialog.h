// The password dialog of the graphical setup. Until it lands (the password dialog), its builder is
// a stub.
#pragma once

#include "UiElementNode.h"
#include "uefi/UefiBase.h"

// The dialog's tree. Stub: nothing is built (EFI_UNSUPPORTED, *Nodes null).
EFI_STATUS BuildPasswordDialog(UiElementNode** Nodes);
