// TextPasswordControl: the text-page control of an IFR password question. It shows the prompt
// only; Enter runs the change dialogue (current, new, confirm) in masked edit popups. Only the
// text front end creates these controls. Every typed password and every copy of one is wiped
// before its buffer is freed.
#pragma once

#include <cstddef>

#include "textui/ControlMethods.h"
#include "textui/TextControl.h"
#include "textui/TextPopupEdit.h"
#include "uefi/HiiPackages.h"

struct TextPasswordControl {
  TextControl Control;
  UINT8 FocusAttributes[2];  // the colours of a focused control
  CHAR16* Value;             // the last password set through the control (wiped when replaced)
};
static_assert(offsetof(TextPasswordControl, FocusAttributes) == 112);
static_assert(offsetof(TextPasswordControl, Value) == 120);

// The driver's prompts of the change dialogue.
constexpr EFI_STRING_ID kPromptCurrentPassword = 0x43;  // "Enter Current Password"
constexpr EFI_STRING_ID kPromptNewPassword = 0x44;      // "Create New Password"
constexpr EFI_STRING_ID kPromptConfirmPassword = 0x45;  // "Confirm New Password"

extern const ControlMethods TextPasswordControlMethods;

EFI_STATUS EFIAPI TextPasswordControlCreate(VOID** Object);
// Wipes and frees the value (and frees the control with the free flag).
EFI_STATUS EFIAPI TextPasswordControlDestroy(VOID* Object, UINT8 FreeObject);
EFI_STATUS EFIAPI TextPasswordControlInitialize(VOID* Object, VOID* Record);
// The prompt only; EFI_UNSUPPORTED when suppressed.
EFI_STATUS EFIAPI TextPasswordControlDraw(VOID* Object);
// Enter, or a click on the control that means Enter, runs RunPasswordChange; the rest is refused.
EFI_STATUS EFIAPI TextPasswordControlHandleAction(VOID* Object, TextAction* Action);
// A control that is suppressed or grayed out refuses the focus (EFI_UNSUPPORTED); a zero flag
// clears it.
EFI_STATUS EFIAPI TextPasswordControlSetFocus(VOID* Object, UINT8 Focus);
EFI_STATUS EFIAPI TextPasswordControlGetHeight(VOID* Object, VOID* Layout, UINT16* Height);

// Whether Typed opens the password stored for the control's question. Encoded questions compare
// with StoredPasswordMatches (case-insensitive; the plain upper-case form of older stores is
// accepted too); the others byte by byte over the question's MaxSize x 2 bytes.
BOOLEAN PasswordMatchesStored(TextPasswordControl* Control, const CHAR16* Typed);
// The change dialogue; its outcome is shown to the user. Always EFI_SUCCESS.
EFI_STATUS RunPasswordChange(TextPasswordControl* Control);
// Asks for a password in a masked popup titled by the driver's string PromptId. EFI_SUCCESS with
// *String a new buffer of the question's MaxSize + 1 characters (the old one wiped and freed);
// EFI_UNSUPPORTED for Esc; or the popup's Initialize error.
EFI_STATUS PromptPasswordInPopup(TextPasswordControl* Control, EFI_STRING_ID PromptId, CHAR16** String);
// The modal cycle of a masked edit popup: 0 accepted, 1 abandoned.
UINT8 RunPasswordEditLoop(TextPopupEdit* Edit);
