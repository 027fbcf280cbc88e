#include "setupapp/PasswordDialog.h"

EFI_STATUS BuildPasswordDialog(UiElementNode** Nodes) {
  if (Nodes != nullptr) *Nodes = nullptr;
  return EFI_UNSUPPORTED;
}
VOID ArmPasswordDialog(UiElementNode* Node, const UiDataRecord* Question) {}
BOOLEAN IsPasswordInstalled(const UiDataRecord* Question) { return FALSE; }
VOID OnPasswordFieldKey(UiElementNode* Node, UiDataRecord* Record, VOID* Key, UINT32 Action) {}
EFI_STATUS CheckAndStorePassword(UiElementNode* Node, UiDataRecord* Root, PasswordCheck* Result) {
  return EFI_UNSUPPORTED;
}
VOID ClearPasswordFields(UiElementNode* Node) {}
UINTN EFIAPI OnPasswordOk(UiDataRecord* Record) { return 0; }
UINTN EFIAPI OnPasswordCancel(UiDataRecord* Record) { return 0; }
VOID OpenPasswordDialog(UiDataRecord* Question) {}
VOID ResetPasswordDialogState() {}
