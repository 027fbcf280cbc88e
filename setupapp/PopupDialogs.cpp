#include "setupapp/PopupDialogs.h"

EFI_STATUS BuildPopupListDialog(UiElementNode** Nodes) {
  if (Nodes != nullptr) *Nodes = nullptr;
  return EFI_UNSUPPORTED;
}

EFI_STATUS BuildProgressDialog(UiElementNode** Nodes) {
  if (Nodes != nullptr) *Nodes = nullptr;
  return EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI ShowPopupSelection(EFI_HII_HANDLE HiiHandle, UINT16 TitleStringId, UINT16 HelpStringId,
                                     PopupMenuItem* Items, UINT16 ItemCount, UINT16* Selection) {
  return EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI ProgressCallback(UINT8 Operation, CHAR16* Title, CHAR16* Text, CHAR16* Line, UINT64 Percent,
                                   VOID** Box, LegendKey* Key) {
  return EFI_UNSUPPORTED;
}
