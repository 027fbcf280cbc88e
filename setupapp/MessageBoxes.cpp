#include "setupapp/MessageBoxes.h"

EFI_STATUS BuildConfirmDialog(UiElementNode** Nodes) {
  if (Nodes != nullptr) *Nodes = nullptr;
  return EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI ShowMessageBoxText(CHAR16* Title, CHAR16* Text, UINT8 BoxType, UINT8* Result) {
  return EFI_UNSUPPORTED;
}

UINT8 EFIAPI ShowMessageBoxIds(UINT16 TitleId, UINT16 TextId, UINT8 BoxType) {
  (void)TitleId, (void)TextId, (void)BoxType;
  return 0;
}

VOID RefreshSetupPages() {}
