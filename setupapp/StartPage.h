// The start page, the boot pages and the boot menu popup of the graphical setup. Until they land
// (the start page and boot pages), their builders are stubs.
#pragma once

#include "UiElementNode.h"
#include "uefi/UefiBase.h"

// The pages' trees. Stubs: nothing is built (EFI_UNSUPPORTED, *Nodes null).
EFI_STATUS BuildStartPage(UiElementNode** Nodes);
EFI_STATUS BuildBootPage(UiElementNode** Nodes);
EFI_STATUS BuildBootPopupPage(UiElementNode** Nodes);
// Writes the tiles' order into "FPLayoutOrder" (a save). Stub: there are no tiles to write.
VOID SaveStartPageLayout();
// F8: the boot menu popup over the YV main page. Stub: nothing is shown.
VOID EFIAPI OnBootMenuKey(VOID* Context, VOID* Object, VOID* Cookie);
