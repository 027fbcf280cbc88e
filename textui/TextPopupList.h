// TextPopupList: the centred selection list of the text screen. As a popup menu (legend mode 1) it
// shows the items of a PopupMenuRequest with kinds and hot keys, a title box and a legend box; as
// a question list (legend mode 0) the options of a one-of or checkbox question. A list taller than
// the screen allows scrolls, with a scroll bar.
#pragma once

#include <cstddef>

#include "PostManagerProtocol.h"
#include "SetupDataLayout.h"
#include "textui/ControlMethods.h"
#include "textui/TextPopup.h"
#include "textui/TextScreen.h"

// What the popup menu hands the list.
struct PopupMenuRequest {
  EFI_STRING_ID TitleStringId;  // 0 = no title
  UINT16 ItemCount;
  PopupMenuItem* Items;          // the hidden items (kinds 2 and 3) last
  EFI_STRING_ID LegendStringId;  // 0 = no legend
  SetupControlRecord* Record;    // gives the HII handle of the item texts
  UINT16 HiddenCount;            // trailing hidden items
};
static_assert(offsetof(PopupMenuRequest, Items) == 8);
static_assert(offsetof(PopupMenuRequest, LegendStringId) == 16);
static_assert(offsetof(PopupMenuRequest, Record) == 24);
static_assert(offsetof(PopupMenuRequest, HiddenCount) == 32);

struct TextPopupList {
  TextPopup Popup;                // legend mode 1 = menu, 0 = question
  TextScreenBuffer* SavedScreen;  // taken by the layout, put back at destroy
  UINT64 HiiHandle;               // of the item strings
  UINT16 Selected;
  UINT16 FirstVisible;
  UINT16 LastVisible;
  UINT16 ItemCount;
  UINT16* OptionIds;     // owned; question use
  PopupMenuItem* Items;  // owned copy; menu use
  UINT8 ScrollBar;
  UINT16 HiddenCount;
};
static_assert(offsetof(TextPopupList, SavedScreen) == 152);
static_assert(offsetof(TextPopupList, HiiHandle) == 160);
static_assert(offsetof(TextPopupList, Selected) == 168);
static_assert(offsetof(TextPopupList, ItemCount) == 174);
static_assert(offsetof(TextPopupList, OptionIds) == 176);
static_assert(offsetof(TextPopupList, Items) == 184);
static_assert(offsetof(TextPopupList, ScrollBar) == 192);
static_assert(offsetof(TextPopupList, HiddenCount) == 194);

typedef EFI_STATUS(EFIAPI* TEXT_INITIALIZE_MENU)(VOID* Object, const PopupMenuRequest* Request);

struct TextPopupListMethodTable {
  ControlMethods Base;                  // 0 to 10
  TEXT_INITIALIZE_MENU InitializeMenu;  // 11
};
static_assert(offsetof(TextPopupListMethodTable, InitializeMenu) == 11 * sizeof(VOID*));

extern const TextPopupListMethodTable TextPopupListMethods;

EFI_STATUS EFIAPI TextPopupListCreate(VOID** Object);
// Puts the saved screen back; with the free flag the strings, arrays and the list are freed.
EFI_STATUS EFIAPI TextPopupListDestroy(VOID* Object, UINT8 FreeObject);
// Question use: the options of the record's question (GetControlOptions's error is returned),
// titled with its prompt.
EFI_STATUS EFIAPI TextPopupListInitialize(VOID* Object, VOID* Record);
// Menu use: a copy of the request's items (EFI_OUT_OF_RESOURCES when that fails), its title and
// legend.
EFI_STATUS EFIAPI TextPopupListInitializeMenu(VOID* Object, const PopupMenuRequest* Request);
// Draws the box, the scroll bar and the visible items; no flush.
EFI_STATUS EFIAPI TextPopupListDraw(VOID* Object);
// Up and Down (wrapping, over separators and disabled items), Page Up and Down (question use),
// Enter (callback with a pointer to the chosen index), Esc (callback with null) and the items'
// hot keys (menu use). Keys: EFI_SUCCESS; other actions EFI_UNSUPPORTED.
EFI_STATUS EFIAPI TextPopupListHandleAction(VOID* Object, TextAction* Action);

// Lines of a CR / LF / CR LF separated text; *Widest receives the cell width of the widest.
UINTN MeasureLegendText(const CHAR16* Text, UINT8* Widest);
