// Stand-ins of the POST-box layer until it lands: each box is the POST-box layer's to provide.
#include "boot/PostBoxes.h"

// Every box request is answered with EFI_UNSUPPORTED at once: nothing is drawn, no key is awaited
// and no output argument is written. Callers have to test the status before they read a button,
// selection, key, event or box.
EFI_STATUS RunPostMessageBox(CHAR16* Title, CHAR16* Text, UINT8 BoxType, UINT8* ChosenButton) {
  return EFI_UNSUPPORTED;
}

EFI_STATUS RunInfoBox(CHAR16* Title, CHAR16* Text, UINT64 TimeoutSeconds, EFI_EVENT* Event) { return EFI_UNSUPPORTED; }

// Items is neither read nor kept, so the array stays the caller's to free.
EFI_STATUS RunPopupMenu(EFI_HII_HANDLE HiiHandle, UINT16 TitleStringId, UINT16 HelpStringId, PopupMenuItem* Items,
                        UINT16 ItemCount, UINT16* Selection) {
  return EFI_UNSUPPORTED;
}

EFI_STATUS RunLegendMessageBox(CHAR16* Title, CHAR16* Text, CHAR16* ExtraLine, UINT32 Flags, UINT8 BoxType,
                               UINT16* ButtonIds, UINT16 ButtonCount, LegendKey* LegendKeys, UINT16 LegendCount,
                               UINT8* ChosenButton, LegendKey* Key) {
  return EFI_UNSUPPORTED;
}

// *Box keeps the caller's value, even for an open request.
EFI_STATUS RunProgressBox(UINT8 Operation, CHAR16* Title, CHAR16* Text, CHAR16* Line, UINT64 Percent, VOID** Box,
                          LegendKey* Key) {
  return EFI_UNSUPPORTED;
}

EFI_STATUS RunTextEntryBox(EFI_HII_HANDLE HiiHandle, UINT16 TitleStringId, TextEntryItem* Items, UINT16 ItemCount,
                           TEXT_ENTRY_VALIDATE Validate) {
  return EFI_UNSUPPORTED;
}
