#include "setupapp/PasswordDialog.h"

EFI_STATUS BuildPasswordDialog(UiElementNode** Nodes) {
  if (Nodes != nullptr) *Nodes = nullptr;
  return EFI_UNSUPPORTED;
}
