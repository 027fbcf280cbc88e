// TextPopup: the centred, boxed window that every text dialog derives from. With a legend mode it
// is drawn as a title box, a body and a legend box below it.
#pragma once

#include <cstddef>

#include "textui/ControlMethods.h"
#include "textui/TextControl.h"

struct TextPopup {
  TextControl Control;
  CHAR16* Title;       // owned, or null
  UINT8 Initialized;   // set by Initialize
  UINT8 Border;        // draw the single-line frame
  UINT16 LegendMode;   // non-zero: title box, body and legend box
  CHAR16* LegendText;  // owned, or null; lines end in CR, LF or CR LF
  CHAR16* Extra[2];    // owned strings of derived classes
};
static_assert(offsetof(TextPopup, Title) == 112);
static_assert(offsetof(TextPopup, Initialized) == 120);
static_assert(offsetof(TextPopup, LegendMode) == 122);
static_assert(offsetof(TextPopup, LegendText) == 128);
static_assert(sizeof(TextPopup) == 152);

extern const ControlMethods TextPopupMethods;

EFI_STATUS EFIAPI TextPopupCreate(VOID** Object);
// The control's Destroy; with the free flag the owned strings and the popup are freed.
EFI_STATUS EFIAPI TextPopupDestroy(VOID* Object, UINT8 FreeObject);
EFI_STATUS EFIAPI TextPopupInitialize(VOID* Object, VOID* Record);
// Centres the popup on the screen (storing its column and row) and draws its box, title and legend.
EFI_STATUS EFIAPI TextPopupDraw(VOID* Object);
EFI_STATUS EFIAPI TextPopupSetCallback(VOID* Object, VOID* Context, TEXT_OBJECT_CALLBACK Callback, VOID* Cookie);
EFI_STATUS EFIAPI TextPopupSetPosition(VOID* Object, UINT16 Column, UINT16 Row);
// One title or legend line on a row: a string or password question's prompt wrapped inside the
// box, any other text cut with "..." to the popup's width and centred on the screen.
VOID DrawPopupTitle(TextPopup* Popup, const CHAR16* Text, UINTN Row);
// Frees the legend and the two extra strings every popup class owns.
VOID FreePopupTexts(TextPopup* Popup);
