// TextMessageBox: the text-mode dialog with a title, a wrapped message and a row of buttons or a
// progress bar; ShowModalMessageBox runs one modally from a MessageRecord and returns the chosen
// button. ConfirmationTable holds the records of the standard confirmations.
#pragma once

#include <cstddef>

#include "engine/session/Confirmations.h"
#include "textui/ControlMethods.h"
#include "textui/TextAction.h"
#include "textui/TextMemo.h"
#include "textui/TextPopup.h"
#include "textui/TextScreen.h"
#include "uefi/HiiPackages.h"

// ---- the class ---------------------------------------------------------------------------------

struct TextMessageBox {
  TextPopup Popup;
  TextScreenBuffer* SavedScreen;  // taken in boot phase 5
  TextMemo* Memo;                 // the message, created with the box
  UINT8 Type;
  UINT8 Selection;  // the selected button, from 0
  UINT8 FirstButtonWidth;
  UINT8 SecondButtonWidth;
  CHAR16* Footer;           // owned, or null
  UINT32 ColorScheme;       // 1, 3, 4 to 7 pick a colour pair; any other white on blue
  UINT16* CustomButtonIds;  // owned HII ids of the driver's package (type 4)
  UINT16 ButtonCount;
  UINT64 Percentage;  // type 5
};
static_assert(offsetof(TextMessageBox, SavedScreen) == 152);
static_assert(offsetof(TextMessageBox, Memo) == 160);
static_assert(offsetof(TextMessageBox, Type) == 168);
static_assert(offsetof(TextMessageBox, Footer) == 176);
static_assert(offsetof(TextMessageBox, ColorScheme) == 184);
static_assert(offsetof(TextMessageBox, CustomButtonIds) == 192);
static_assert(offsetof(TextMessageBox, ButtonCount) == 200);
static_assert(offsetof(TextMessageBox, Percentage) == 208);

typedef EFI_STATUS(EFIAPI* TEXT_SET_TYPE)(VOID* Object, UINT8 Type);

struct TextMessageBoxMethodTable {
  ControlMethods Base;    // 0 to 10
  TEXT_SET_TYPE SetType;  // 11
};
static_assert(offsetof(TextMessageBoxMethodTable, SetType) == 11 * sizeof(VOID*));

extern const TextMessageBoxMethodTable TextMessageBoxMethods;

// The cookie a message box hands its callback: Kind 3 marks the modal loop's own, Value receives
// the chosen button.
struct MessageBoxCookie {
  UINT32 Kind;
  UINT8 Value;
};
static_assert(offsetof(MessageBoxCookie, Value) == 4);
constexpr UINT32 kMessageBoxCookieKind = 3;

// ---- shared state of the modal loops -----------------------------------------------------------

// The action reader every modal text loop polls; null while no text front end owns one.
extern TextAction* SharedTextAction;
// The modal loop's result, 255 while nothing is chosen.
extern UINT8 MessageBoxResult;
extern MessageBoxCookie MessageBoxResultCookie;
// Destroys a shared action reader left behind and clears the result (the driver's teardown).
VOID ResetMessageBoxState();

// ---- operations --------------------------------------------------------------------------------

// Creates the box and its memo.
EFI_STATUS EFIAPI TextMessageBoxCreate(VOID** Object);
// Frees the memo with its message op and the title; a saved screen is put back. With the free
// flag the footer, the custom button ids and the box go too.
EFI_STATUS EFIAPI TextMessageBoxDestroy(VOID* Object, UINT8 FreeObject);
// Record: a control record whose question-op field points at a MessageRecord. Sizes the box to
// its title and message (at most 45 cells wide) and lays the memo out.
EFI_STATUS EFIAPI TextMessageBoxInitialize(VOID* Object, VOID* Record);
// Draws the box, its buttons or bar, the message and the footer, and flushes.
EFI_STATUS EFIAPI TextMessageBoxDraw(VOID* Object);
// Left and Right move the selection, Enter reports it, Esc reports 1. Keys: EFI_SUCCESS; other
// actions EFI_UNSUPPORTED.
EFI_STATUS EFIAPI TextMessageBoxHandleAction(VOID* Object, TextAction* Action);
// Stores the type; a type with buttons (low bits not 0) makes the box two rows taller.
EFI_STATUS EFIAPI TextMessageBoxSetType(VOID* Object, UINT8 Type);

// The cell width of a button text, cut in place to what fits 10 cells.
UINTN ButtonTextWidth(CHAR16* Text);
// Runs the box until a button is chosen: its index (1 for Esc).
UINT8 RunMessageBoxLoop(TextMessageBox* Box);
// Shows the message modally as a box of Type: the chosen button (0 first, 1 second or Esc), or
// kMessageBoxFailed when the box could not be created or initialised.
UINT8 ShowModalMessageBox(const MessageRecord* Record, UINT8 Type);
