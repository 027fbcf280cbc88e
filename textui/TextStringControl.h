// TextStringControl: the text-page control of an IFR string question: the prompt in the label
// column, the value beside it, the value edited in a TextPopupEdit on Enter. Only the text front
// end creates these controls. The modal edit loop here also serves the password control.
#pragma once

#include <cstddef>

#include "textui/ControlMethods.h"
#include "textui/TextControl.h"
#include "textui/TextPopupEdit.h"
#include "uefi/HiiPackages.h"

struct TextStringControl {
  TextControl Control;
  UINT8 FocusAttributes[2];  // the colours of a focused control
  CHAR16* Value;             // the value as last read or edited
  CHAR16* SecondBuffer;      // the value before an edit, put back when the edit is refused
  UINT16 LabelWidth;         // the text frame's label column
  UINT16 MaxLength;          // characters
  UINT16 ShownLength;        // characters of the value that fit beside the label
  UINT8 NormalColor;         // text colour when focused
  UINT8 DimColor;            // text colour otherwise
  UINT8 RefreshCountdown;    // timer ticks to the next refresh from storage; 0 = none
};
static_assert(offsetof(TextStringControl, FocusAttributes) == 112);
static_assert(offsetof(TextStringControl, Value) == 120);
static_assert(offsetof(TextStringControl, SecondBuffer) == 128);
static_assert(offsetof(TextStringControl, LabelWidth) == 136);
static_assert(offsetof(TextStringControl, NormalColor) == 142);
static_assert(offsetof(TextStringControl, RefreshCountdown) == 144);

// The label column of the text frames as they are laid out at load.
constexpr UINT16 kTextFrameLabelWidth = 24;

extern const ControlMethods TextStringControlMethods;

// The cookie that a string or password edit popup fills when Enter is pressed; the controls read
// the value width and the value pointer back from it.
extern ControlCallbackData StringEditCookie;
// Clears the cookie (the driver's teardown).
VOID ResetStringControlState();

EFI_STATUS EFIAPI TextStringControlCreate(VOID** Object);
// Frees the value buffers (and the control with the free flag).
EFI_STATUS EFIAPI TextStringControlDestroy(VOID* Object, UINT8 FreeObject);
EFI_STATUS EFIAPI TextStringControlInitialize(VOID* Object, VOID* Record);
// The prompt and the cached value; EFI_UNSUPPORTED when suppressed.
EFI_STATUS EFIAPI TextStringControlDraw(VOID* Object);
// Ticks refresh the value from storage; Enter (or a click on the control) edits it. A value whose
// length lies outside the question's range is refused ("Invalid Input Range", EFI_ABORTED), as is
// one the driver's callback refuses; the old value stays in both cases.
EFI_STATUS EFIAPI TextStringControlHandleAction(VOID* Object, TextAction* Action);
EFI_STATUS EFIAPI TextStringControlGetHeight(VOID* Object, VOID* Layout, UINT16* Height);

// Edits *Value (a buffer of Capacity characters with its NUL) in a popup titled by PromptId.
// *Accepted: the user pressed Enter; *Value then holds the new text. Returns the popup's
// Initialize status.
EFI_STATUS EditStringInPopup(TextStringControl* Control, EFI_STRING_ID PromptId, CHAR16** Value, UINTN Capacity,
                             BOOLEAN* Accepted);
// The modal cycle of an edit popup until Enter (0) or Esc (1), with the console cursor behind the
// text; 1 when no input reader can be made.
UINT8 RunStringEditLoop(TextPopupEdit* Edit);
// The same with the cursor after the typed characters of a masked edit.
UINT8 RunMaskedEditLoop(TextPopupEdit* Edit);

// A new edit popup for a question: its record is Control's with HiiHandle, flags bit 0 and a
// private copy of the question op (*OpCopy, freed by the caller after the popup) whose prompt is
// PromptId. Returns the popup's Initialize status; *Edit is null on failure.
EFI_STATUS MakeQuestionEditPopup(const TextControl* Control, UINT64 HiiHandle, EFI_STRING_ID PromptId,
                                 const CHAR16* Text, UINT8 MaskMode, TextPopupEdit** Edit, UINT8** OpCopy);
// The console cursor's visibility, to be given back after a modal edit.
BOOLEAN ConsoleCursorVisible();
VOID SetConsoleCursorVisible(BOOLEAN Visible);
