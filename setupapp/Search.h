// The search of the graphical setup. Until it lands (the search), its function-key handler is a
// stub.
#pragma once

#include "uefi/UefiBase.h"

// F9: the search dialog over the YV main or the advanced page. Stub: nothing is shown.
VOID EFIAPI OpenSearchDialog(VOID* Context, VOID* Object, VOID* Cookie);
