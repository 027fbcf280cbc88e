// The POST-time boxes the post-manager protocol shows for other drivers: the modal message box,
// the self-closing information box, the legend box (custom buttons, legend keys), the progress
// box (open 1, update 2, close 3), the popup menu (boot/post/PostPopupMenu.cpp) and the text-entry box
// (boot/post/PostTextEntry.cpp).
#pragma once

#include "PostManagerProtocol.h"
#include "uefi/UefiSpec.h"

// The information box on the screen until its timer closes it; null when none is shown.
struct TextMessageBox;
extern TextMessageBox* ShownInfoBox;

// Puts the boxes' records back and closes an information box still shown (the driver's teardown).
VOID ResetPostBoxesState();

// EFI_OUT_OF_RESOURCES when no box could be shown; *ChosenButton the button (0 first).
EFI_STATUS RunPostMessageBox(CHAR16* Title, CHAR16* Text, UINT8 BoxType, UINT8* ChosenButton);
EFI_STATUS RunInfoBox(CHAR16* Title, CHAR16* Text, UINT64 TimeoutSeconds, EFI_EVENT* Event);
// The items in a popup list, the hidden ones (kinds 2 and 3, or text id 1) reached by their hot
// keys only. EFI_SUCCESS with *Selection the caller's index of the chosen item; EFI_ABORTED after
// Esc or a closing hot key (*Selection the item last highlighted); EFI_INVALID_PARAMETER without
// items or selection; EFI_UNSUPPORTED when no item is shown (an empty menu too). A null handle
// reads the texts from the driver's own package.
EFI_STATUS RunPopupMenu(EFI_HII_HANDLE HiiHandle, UINT16 TitleStringId, UINT16 HelpStringId, PopupMenuItem* Items,
                        UINT16 ItemCount, UINT16* Selection);
// EFI_NOT_READY without ConIn; EFI_INVALID_PARAMETER for a missing title, text, buttons or keys;
// EFI_UNSUPPORTED for more than 4 custom buttons. A legend key ends the box and comes back in *Key.
EFI_STATUS RunLegendMessageBox(CHAR16* Title, CHAR16* Text, CHAR16* ExtraLine, UINT32 Flags, UINT8 BoxType,
                               UINT16* ButtonIds, UINT16 ButtonCount, LegendKey* LegendKeys, UINT16 LegendCount,
                               UINT8* ChosenButton, LegendKey* Key);
EFI_STATUS RunProgressBox(UINT8 Operation, CHAR16* Title, CHAR16* Text, CHAR16* Line, UINT64 Percent, VOID** Box,
                          LegendKey* Key);
// One box with a field per item, each filtered by its input kind and bounded by its maximum
// length. Enter on the last field writes every field's text, terminated, into its item's buffer
// (which holds MaxLength + 1 characters) and answers EFI_SUCCESS; Esc answers EFI_ABORTED and
// writes nothing. EFI_UNSUPPORTED for a null handle or a box larger than the screen;
// EFI_INVALID_PARAMETER without items, or for an item without a buffer or length.
EFI_STATUS RunTextEntryBox(EFI_HII_HANDLE HiiHandle, UINT16 TitleStringId, TextEntryItem* Items, UINT16 ItemCount,
                           TEXT_ENTRY_VALIDATE Validate);
