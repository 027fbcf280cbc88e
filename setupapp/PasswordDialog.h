// The password dialog of the graphical setup: an engine password question edited in three masked
// fields (the current password, the new one and its confirmation). Ok checks the current password
// against the stored one, the lengths against the question's limits and the two new entries
// against each other, then stores the new password (encoded where the engine keeps its passwords
// encoded), clears the old one after a warning, or says what was wrong. The typed texts never
// leave the dialog except as the stored value; every buffer that held one is wiped before it is
// freed.
#pragma once

#include "SetupDataLayout.h"
#include "UiElementNode.h"
#include "uefi/UefiBase.h"

// The check's results.
enum PasswordCheck : UINT64 {
  kPasswordStored = 1,
  kPasswordClearOld = 2,
  kPasswordInvalid = 3,  // lengths, a mismatch, or an installed password not entered
  kPasswordWrongCurrent = 4,
  kPasswordStoreFailed = 5,  // the new value could not be stored: nothing changed
};

// Element ids of the dialog's nodes the code finds again.
constexpr UINT32 kPasswordRootId = 0x2000;
constexpr UINT32 kPasswordCurrentRowId = 0x2005;
constexpr UINT32 kPasswordCurrentLabelId = 0x2006;
constexpr UINT32 kPasswordCurrentId = 0x2007;
constexpr UINT32 kPasswordNewId = 0x2010;
constexpr UINT32 kPasswordConfirmId = 0x2013;
constexpr UINT32 kPasswordOkId = 0x2014;
constexpr UINT32 kPasswordCancelId = 0x2015;

// The dialog's sixteen nodes (one array, the root first).
EFI_STATUS BuildPasswordDialog(UiElementNode** Nodes);
// Every node of the tree to dirty level 4; each field edits Question (a copy of the question's
// record); the current-password row is hidden when no password is installed.
VOID ArmPasswordDialog(UiElementNode* Node, const UiDataRecord* Question);
// Whether the question's stored password is set.
BOOLEAN IsPasswordInstalled(const UiDataRecord* Question);
// A key of a field: Backspace (action 12) takes the last character away, any other key's
// character is appended while the field has room.
VOID OnPasswordFieldKey(UiElementNode* Node, UiDataRecord* Record, VOID* Key, UINT32 Action);
// The check of the three fields and the store; EFI_OUT_OF_RESOURCES when a buffer could not be had.
EFI_STATUS CheckAndStorePassword(UiElementNode* Node, UiDataRecord* Root, PasswordCheck* Result);
// The three fields' texts wiped and freed (Node: the dialog's tree).
VOID ClearPasswordFields(UiElementNode* Node);
UINTN EFIAPI OnPasswordOk(UiDataRecord* Record);
UINTN EFIAPI OnPasswordCancel(UiDataRecord* Record);

// Opens the dialog for a password question's record over the current page (what activating a
// password question does): armed, shown, the focus on its first field.
VOID OpenPasswordDialog(UiDataRecord* Question);

// What the dialog keeps between an opening and its answers: the question it edits (a copy of its
// record, no buffers of its own) and whether that question's password is installed.
struct PasswordDialogState {
  UiDataRecord Question;
  BOOLEAN Armed;
  BOOLEAN Installed;
  // What the three fields hold (current, new, confirmation): the dialog's own buffers of the
  // question's storage width + 2 bytes, which no pass of the pages reads or replaces, wiped before
  // they are freed.
  CHAR16* Typed[3];
  UINTN TypedBytes[3];
};
extern PasswordDialogState PasswordDialogCheck;

// The message box the dialog asks with (two of the driver's strings; 0 for Ok): the graphical
// message box.
extern UINT8(EFIAPI* PasswordMessageBox)(UINT16 TitleId, UINT16 TextId, UINT8 BoxType);

// The driver's teardown: the state as loaded, the message box the graphical one.
VOID ResetPasswordDialogState();
