// The popup selection, the progress box and the edit box of the graphical setup. Until that layer
// lands (the popup, progress and edit-box dialogs), these are stubs with the neutral answer their
// callers handle.
#pragma once

#include "PostManagerProtocol.h"
#include "UiElementNode.h"
#include "uefi/UefiBase.h"

// The dialogs' trees. Stubs: nothing is built (EFI_UNSUPPORTED, *Nodes null).
EFI_STATUS BuildPopupListDialog(UiElementNode** Nodes);
EFI_STATUS BuildProgressDialog(UiElementNode** Nodes);
// The post manager's slot 13 while the session runs: a popup list of the items. Stub: nothing is
// chosen (EFI_UNSUPPORTED, *Selection untouched), which the boot menu takes as "boot the defaults".
EFI_STATUS EFIAPI ShowPopupSelection(EFI_HII_HANDLE HiiHandle, UINT16 TitleStringId, UINT16 HelpStringId,
                                     PopupMenuItem* Items, UINT16 ItemCount, UINT16* Selection);
// The post manager's slot 15 while the session runs: opens, updates and closes the progress box.
// Stub: no box (EFI_UNSUPPORTED).
EFI_STATUS EFIAPI ProgressCallback(UINT8 Operation, CHAR16* Title, CHAR16* Text, CHAR16* Line, UINT64 Percent,
                                   VOID** Box, LegendKey* Key);
