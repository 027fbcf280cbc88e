#include "setupapp/MessageBoxes.h"

EFI_STATUS BuildConfirmDialog(UiElementNode** Nodes) {
  if (Nodes != nullptr) *Nodes = nullptr;
  return EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI ShowMessageBoxText(CHAR16* Title, CHAR16* Text, UINT8 BoxType, UINT8* Result) {
  return EFI_UNSUPPORTED;
}

VOID RefreshSetupPages() {}
