#include "setupapp/SaveResetDialog.h"

EFI_STATUS BuildSaveResetDialog(UiElementNode** Nodes) {
  if (Nodes != nullptr) *Nodes = nullptr;
  return EFI_UNSUPPORTED;
}
