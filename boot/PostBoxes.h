// The POST-time boxes the post-manager protocol shows for other drivers: the modal message box,
// the self-closing information box, the legend box (custom buttons, legend keys), the progress
// box (open 1, update 2, close 3). The popup menu and the text-entry box answer EFI_UNSUPPORTED.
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
EFI_STATUS RunPopupMenu(EFI_HII_HANDLE HiiHandle, UINT16 TitleStringId, UINT16 HelpStringId, PopupMenuItem* Items,
                        UINT16 ItemCount, UINT16* Selection);
// EFI_NOT_READY without ConIn; EFI_INVALID_PARAMETER for a missing title, text, buttons or keys;
// EFI_UNSUPPORTED for more than 4 custom buttons. A legend key ends the box and comes back in *Key.
EFI_STATUS RunLegendMessageBox(CHAR16* Title, CHAR16* Text, CHAR16* ExtraLine, UINT32 Flags, UINT8 BoxType,
                               UINT16* ButtonIds, UINT16 ButtonCount, LegendKey* LegendKeys, UINT16 LegendCount,
                               UINT8* ChosenButton, LegendKey* Key);
EFI_STATUS RunProgressBox(UINT8 Operation, CHAR16* Title, CHAR16* Text, CHAR16* Line, UINT64 Percent, VOID** Box,
                          LegendKey* Key);
EFI_STATUS RunTextEntryBox(EFI_HII_HANDLE HiiHandle, UINT16 TitleStringId, TextEntryItem* Items, UINT16 ItemCount,
                           TEXT_ENTRY_VALIDATE Validate);
