// TextPopupEdit: a popup that edits one string, plain or masked. It saves the screen when it is
// initialised and puts it back when it is destroyed; Esc brings back the text of before the first
// change, Enter hands the text to the callback (a ControlCallbackData cookie).
#pragma once

#include <cstddef>

#include "textui/ControlMethods.h"
#include "textui/TextControl.h"
#include "textui/TextPopup.h"
#include "textui/TextScreen.h"

struct TextPopupEdit {
  TextPopup Popup;
  TextScreenBuffer* SavedScreen;  // taken at Initialize, put back at Destroy
  UINT8 MaskMode;                 // 1: masked (password) input
  CHAR16* BlankLine;              // width - 2 blanks
  UINT16 MaxLength;               // characters
  CHAR16* Text;                   // capacity MaxLength + 1
  CHAR16* Backup;                 // the text before the first change, same capacity
  CHAR16 MaskCharacter;           // "*" in mask mode 1, else 0
};
static_assert(offsetof(TextPopupEdit, SavedScreen) == 152);
static_assert(offsetof(TextPopupEdit, MaskMode) == 160);
static_assert(offsetof(TextPopupEdit, BlankLine) == 168);
static_assert(offsetof(TextPopupEdit, MaxLength) == 176);
static_assert(offsetof(TextPopupEdit, Text) == 184);
static_assert(offsetof(TextPopupEdit, MaskCharacter) == 200);

typedef EFI_STATUS(EFIAPI* TEXT_SET_MASK_MODE)(VOID* Object, UINT8 Mode);
typedef EFI_STATUS(EFIAPI* TEXT_SET_TEXT)(VOID* Object, const CHAR16* Text);

struct TextPopupEditMethodTable {
  ControlMethods Base;             // 0 to 10
  TEXT_SET_MASK_MODE SetMaskMode;  // 11
  TEXT_SET_TEXT SetText;           // 12
};
static_assert(offsetof(TextPopupEditMethodTable, SetMaskMode) == 11 * sizeof(VOID*));
static_assert(offsetof(TextPopupEditMethodTable, SetText) == 12 * sizeof(VOID*));

extern const TextPopupEditMethodTable TextPopupEditMethods;

// The console cursor position an edit popup leaves after drawing (behind its text).
extern UINT16 EditCursorColumn;
extern UINT16 EditCursorRow;
// Puts the edit cursor back (the driver's teardown).
VOID ResetPopupEditState();

EFI_STATUS EFIAPI TextPopupEditCreate(VOID** Object);
EFI_STATUS EFIAPI TextPopupEditDestroy(VOID* Object, UINT8 FreeObject);
EFI_STATUS EFIAPI TextPopupEditInitialize(VOID* Object, VOID* Record);
EFI_STATUS EFIAPI TextPopupEditDraw(VOID* Object);
EFI_STATUS EFIAPI TextPopupEditHandleAction(VOID* Object, TextAction* Action);
EFI_STATUS EFIAPI TextPopupEditSetFocus(VOID* Object, UINT8 Focus);
EFI_STATUS EFIAPI TextPopupEditSetDimensions(VOID* Object, UINT16 Width, UINT16 Height);
EFI_STATUS EFIAPI TextPopupEditSetMaskMode(VOID* Object, UINT8 Mode);
EFI_STATUS EFIAPI TextPopupEditSetText(VOID* Object, const CHAR16* Text);

// The text's rows inside the frame: the rows of width - 2 cells that the maximum length fills (at
// least one), and the first of them relative to the popup's row (they end above the bottom
// border). Plain and masked text wrap over them alike.
UINTN EditTextRows(const TextPopupEdit* Edit);
UINTN EditTextFirstRow(const TextPopupEdit* Edit);
