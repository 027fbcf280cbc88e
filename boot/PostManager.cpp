// The post-manager protocol's tables: stand-ins until the boot manager lands.
#include "boot/PostManager.h"

#include "engine/VariableCache.h"

namespace {

// The boot manager provides every slot below.
EFI_STATUS EFIAPI RunBootManager() { return EFI_UNSUPPORTED; }
EFI_STATUS EFIAPI DisplayPostMessage(CHAR16* Text) { return EFI_UNSUPPORTED; }
EFI_STATUS EFIAPI DisplayPostMessageEx(CHAR16* Text, UINT64 Attribute) { return EFI_UNSUPPORTED; }
EFI_STATUS EFIAPI DisplayQuietBootMessage(CHAR16* Text, UINT64 X, UINT64 Y, UINT32 Alignment, UINT32 Foreground,
                                          UINT32 Background) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI DisplayMessageBox(CHAR16* Title, CHAR16* Text, UINT8 BoxType, UINT8* ChosenButton) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI SwitchToPostScreen() { return EFI_UNSUPPORTED; }
EFI_STATUS EFIAPI SetCursorPosition(UINT64 Column, UINT64 Row) { return EFI_UNSUPPORTED; }
// Neither output is written, so both keep what the caller put there.
EFI_STATUS EFIAPI GetCursorPosition(UINT64* Column, UINT64* Row) { return EFI_UNSUPPORTED; }
EFI_STATUS EFIAPI InitProgressBar(UINT64 X, UINT64 Y, UINT64 Width, UINT64 Height, UINT64 StepCount) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI SetProgressBarPosition() { return EFI_UNSUPPORTED; }
// Returns the current BootPhase, read afresh on every call. The result is a phase number and not
// an EFI_STATUS, so 1 means phase 1 and EFI_ERROR has no meaning for it.
UINTN EFIAPI GetPostStatus() { return BootPhase; }
EFI_STATUS EFIAPI DisplayInfoBox(CHAR16* Title, CHAR16* Text, UINT64 TimeoutSeconds, EFI_EVENT* Event) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI SetPostAttribute(UINT8 Attribute) { return EFI_UNSUPPORTED; }
// When ShowBbsPopupMenu reaches this slot, EFI_UNSUPPORTED is neither EFI_ABORTED nor a success.
// It then runs no hook, leaves SetupRequested alone, keeps ChosenBootMenuItem at 0 and still frees
// its items and writes "BootFlow".
EFI_STATUS EFIAPI DisplayPopupMenu(EFI_HII_HANDLE HiiHandle, UINT16 TitleStringId, UINT16 HelpStringId,
                                   PopupMenuItem* Items, UINT16 ItemCount, UINT16* Selection) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI DisplayMessageBoxEx(CHAR16* Title, CHAR16* Text, CHAR16* ExtraLine, UINT32 Flags, UINT8 BoxType,
                                      UINT16* ButtonIds, UINT16 ButtonCount, LegendKey* LegendKeys, UINT16 LegendCount,
                                      UINT8* ChosenButton, LegendKey* Key) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI DisplayProgressBox(UINT8 Operation, CHAR16* Title, CHAR16* Text, CHAR16* Line, UINT64 Percent,
                                     VOID** Box, LegendKey* Key) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI GetPostAttribute(UINT8* Attribute) { return EFI_UNSUPPORTED; }
EFI_STATUS EFIAPI DisplayTextEntryBox(EFI_HII_HANDLE HiiHandle, UINT16 TitleStringId, TextEntryItem* Items,
                                      UINT16 ItemCount, TEXT_ENTRY_VALIDATE Validate) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI InvalidateBootLogo() { return EFI_UNSUPPORTED; }

// The initialisers are positional, so their order has to follow the member order of
// PostManagerProtocol. Slots with the same signature, such as SwitchToPostScreen and
// SetProgressBarPosition, could be swapped without a compile error.
constexpr PostManagerProtocol kPostManager = {
    RunBootManager,     DisplayPostMessage, DisplayPostMessageEx, DisplayQuietBootMessage, DisplayMessageBox,
    SwitchToPostScreen, SetCursorPosition,  GetCursorPosition,    InitProgressBar,         SetProgressBarPosition,
    GetPostStatus,      DisplayInfoBox,     SetPostAttribute,     DisplayPopupMenu,        DisplayMessageBoxEx,
    DisplayProgressBox, GetPostAttribute,   DisplayTextEntryBox,  InvalidateBootLogo};

}  // namespace

// A writable copy, so a slot can be replaced at run time while kPostManager keeps the initial set.
PostManagerProtocol PostManager = kPostManager;
// Shares its function with the last slot of PostManager.
BootLogoProtocol BootLogo = {InvalidateBootLogo};

// Assigns into the existing objects, so their addresses stay the same and pointers to them see the
// restored slots.
VOID ResetPostManagerState() {
  PostManager = kPostManager;
  BootLogo = {InvalidateBootLogo};
}
