// The POST-time boxes the post-manager protocol shows for other drivers: message boxes, the info
// box, the popup menu, the legend box, the progress box and the text-entry box. The POST-box layer
// provides them; until then the stand-ins in PostBoxes.cpp show nothing and answer
// EFI_UNSUPPORTED.
#pragma once

#include "PostManagerProtocol.h"
#include "uefi/UefiSpec.h"

EFI_STATUS RunPostMessageBox(CHAR16* Title, CHAR16* Text, UINT8 BoxType, UINT8* ChosenButton);
EFI_STATUS RunInfoBox(CHAR16* Title, CHAR16* Text, UINT64 TimeoutSeconds, EFI_EVENT* Event);
EFI_STATUS RunPopupMenu(EFI_HII_HANDLE HiiHandle, UINT16 TitleStringId, UINT16 HelpStringId, PopupMenuItem* Items,
                        UINT16 ItemCount, UINT16* Selection);
EFI_STATUS RunLegendMessageBox(CHAR16* Title, CHAR16* Text, CHAR16* ExtraLine, UINT32 Flags, UINT8 BoxType,
                               UINT16* ButtonIds, UINT16 ButtonCount, LegendKey* LegendKeys, UINT16 LegendCount,
                               UINT8* ChosenButton, LegendKey* Key);
EFI_STATUS RunProgressBox(UINT8 Operation, CHAR16* Title, CHAR16* Text, CHAR16* Line, UINT64 Percent, VOID** Box,
                          LegendKey* Key);
EFI_STATUS RunTextEntryBox(EFI_HII_HANDLE HiiHandle, UINT16 TitleStringId, TextEntryItem* Items, UINT16 ItemCount,
                           TEXT_ENTRY_VALIDATE Validate);
