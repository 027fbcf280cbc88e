// The message box, the confirm dialog and the exit actions of the graphical setup. Until that layer
// lands (the message box and confirm dialog), these are stubs with the neutral answer their callers
// handle.
#pragma once

#include "UiElementNode.h"
#include "uefi/UefiBase.h"

// The confirm dialog's tree. Stub: nothing is built (EFI_UNSUPPORTED, *Nodes null).
EFI_STATUS BuildConfirmDialog(UiElementNode** Nodes);
// The graphical message box over the current page (the post manager's slot 4 while the session
// runs). Stub: no box is shown and nothing is chosen (EFI_UNSUPPORTED, *Result untouched).
EFI_STATUS EFIAPI ShowMessageBoxText(CHAR16* Title, CHAR16* Text, UINT8 BoxType, UINT8* Result);
// The message box of two of the driver's strings (type 1 Ok, 3 Yes/No); the result, 0 for Ok or
// Yes. Stub: no box is shown, and the answer is 0, as the widget library's neutral seam gives.
UINT8 EFIAPI ShowMessageBoxIds(UINT16 TitleId, UINT16 TextId, UINT8 BoxType);
// Marks the advanced, YV main, fan and favourites pages for their next sync. Stub: those pages are
// not built yet, so there is nothing to mark.
VOID RefreshSetupPages();
