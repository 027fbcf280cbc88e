// The post-manager protocol: how the firmware's boot-device selection starts the boot manager and
// how other drivers put messages, boxes, progress bars and menus on the POST screen. A table of
// 19 functions; no member takes the interface itself, arguments are passed directly. The driver
// installs it on a new handle together with the one-member boot-logo interface.
#pragma once

#include "uefi/HiiPackages.h"
#include "uefi/UefiBase.h"

inline constexpr EFI_GUID gPostManagerProtocolGuid = {
    0x8A91B1E1, 0x56C7, 0x4ADC, {0xAB, 0xEB, 0x1C, 0x2C, 0xA1, 0x72, 0x9E, 0xFF}};
// The second interface on the post manager's handle: InvalidateBootLogo only.
inline constexpr EFI_GUID gBootLogoProtocolGuid = {
    0x73905351, 0xEB4D, 0x4637, {0xA8, 0x3B, 0xD1, 0xBF, 0x6C, 0x1C, 0x48, 0xEB}};

// ---- records the callers pass ------------------------------------------------------------------

// A key the caller waits for in a legend box; also the layout of the key handed back.
struct LegendKey {
  UINT16 ScanCode;
  CHAR16 UnicodeChar;
  UINT32 ShiftState;
};
static_assert(offsetof(LegendKey, UnicodeChar) == 2);
static_assert(offsetof(LegendKey, ShiftState) == 4);
static_assert(sizeof(LegendKey) == 8);

// Input kinds of a text-entry field.
constexpr UINT8 kTextEntryDigits = 1;
constexpr UINT8 kTextEntryLetters = 2;
constexpr UINT8 kTextEntryAlphanumeric = 3;
constexpr UINT8 kTextEntryValidated = 4;  // each character goes to the caller's validation function

struct TextEntryItem {
  EFI_STRING_ID PromptStringId;
  UINT8 MaxLength;  // characters, at least 1
  UINT8 InputKind;
  UINT8 Masked;
  UINT8 Reserved[3];
  CHAR16* Text;  // initial text in, result out
};
static_assert(offsetof(TextEntryItem, MaxLength) == 2);
static_assert(offsetof(TextEntryItem, InputKind) == 3);
static_assert(offsetof(TextEntryItem, Masked) == 4);
static_assert(offsetof(TextEntryItem, Text) == 8);
static_assert(sizeof(TextEntryItem) == 16);

// Kinds of a popup menu item.
constexpr UINT8 kPopupItemNormal = 0;
constexpr UINT8 kPopupItemDisabled = 1;
constexpr UINT8 kPopupItemHotKeyOnly = 2;   // hidden, chosen by its hot key
constexpr UINT8 kPopupItemHotKeyClose = 3;  // hidden, its hot key closes the menu

// Called when the item is chosen: (user data, the popup-list object, the selected index, 0).
typedef EFI_STATUS(EFIAPI* POPUP_MENU_ITEM_CALLBACK)(UINT64 UserData, VOID* PopupList, UINT16* Selection,
                                                     UINTN Reserved);

// A text id of 0 is drawn as a separator line.
struct PopupMenuItem {
  EFI_STRING_ID TextStringId;
  UINT16 Reserved0;
  UINT16 HotKeyScanCode;
  CHAR16 HotKeyChar;
  UINT32 HotKeyShiftState;
  UINT32 Reserved1;
  POPUP_MENU_ITEM_CALLBACK Callback;
  UINT64 UserData;
  UINT8 Kind;
  UINT8 Reserved2[7];
};
static_assert(offsetof(PopupMenuItem, HotKeyScanCode) == 4);
static_assert(offsetof(PopupMenuItem, HotKeyChar) == 6);
static_assert(offsetof(PopupMenuItem, HotKeyShiftState) == 8);
static_assert(offsetof(PopupMenuItem, Callback) == 16);
static_assert(offsetof(PopupMenuItem, UserData) == 24);
static_assert(offsetof(PopupMenuItem, Kind) == 32);
static_assert(sizeof(PopupMenuItem) == 40);

// Whether the text-entry field ItemIndex accepts Char after CurrentText.
typedef BOOLEAN(EFIAPI* TEXT_ENTRY_VALIDATE)(UINT16 ItemIndex, CHAR16 Char, CHAR16* CurrentText);

// Operations of DisplayProgressBox.
constexpr UINT8 kProgressBoxOpen = 1;
constexpr UINT8 kProgressBoxUpdate = 2;
constexpr UINT8 kProgressBoxClose = 3;

// ---- the table ---------------------------------------------------------------------------------

typedef EFI_STATUS(EFIAPI* POST_MANAGER_RUN_BOOT_MANAGER)();
typedef EFI_STATUS(EFIAPI* POST_MANAGER_DISPLAY_POST_MESSAGE)(CHAR16* Text);
typedef EFI_STATUS(EFIAPI* POST_MANAGER_DISPLAY_POST_MESSAGE_EX)(CHAR16* Text, UINT64 Attribute);
typedef EFI_STATUS(EFIAPI* POST_MANAGER_DISPLAY_QUIET_BOOT_MESSAGE)(CHAR16* Text, UINT64 X, UINT64 Y, UINT32 Alignment,
                                                                    UINT32 Foreground, UINT32 Background);
typedef EFI_STATUS(EFIAPI* POST_MANAGER_DISPLAY_MESSAGE_BOX)(CHAR16* Title, CHAR16* Text, UINT8 BoxType,
                                                             UINT8* ChosenButton);
typedef EFI_STATUS(EFIAPI* POST_MANAGER_SWITCH_TO_POST_SCREEN)();
typedef EFI_STATUS(EFIAPI* POST_MANAGER_SET_CURSOR_POSITION)(UINT64 Column, UINT64 Row);
typedef EFI_STATUS(EFIAPI* POST_MANAGER_GET_CURSOR_POSITION)(UINT64* Column, UINT64* Row);
typedef EFI_STATUS(EFIAPI* POST_MANAGER_INIT_PROGRESS_BAR)(UINT64 X, UINT64 Y, UINT64 Width, UINT64 Height,
                                                           UINT64 StepCount);
typedef EFI_STATUS(EFIAPI* POST_MANAGER_SET_PROGRESS_BAR_POSITION)();
// Answers the boot phase in place of a status.
typedef UINTN(EFIAPI* POST_MANAGER_GET_POST_STATUS)();
typedef EFI_STATUS(EFIAPI* POST_MANAGER_DISPLAY_INFO_BOX)(CHAR16* Title, CHAR16* Text, UINT64 TimeoutSeconds,
                                                          EFI_EVENT* Event);
typedef EFI_STATUS(EFIAPI* POST_MANAGER_SET_POST_ATTRIBUTE)(UINT8 Attribute);
typedef EFI_STATUS(EFIAPI* POST_MANAGER_DISPLAY_POPUP_MENU)(EFI_HII_HANDLE HiiHandle, UINT16 TitleStringId,
                                                            UINT16 HelpStringId, PopupMenuItem* Items, UINT16 ItemCount,
                                                            UINT16* Selection);
typedef EFI_STATUS(EFIAPI* POST_MANAGER_DISPLAY_MESSAGE_BOX_EX)(CHAR16* Title, CHAR16* Text, CHAR16* ExtraLine,
                                                                UINT32 Flags, UINT8 BoxType, UINT16* ButtonIds,
                                                                UINT16 ButtonCount, LegendKey* LegendKeys,
                                                                UINT16 LegendCount, UINT8* ChosenButton,
                                                                LegendKey* Key);
typedef EFI_STATUS(EFIAPI* POST_MANAGER_DISPLAY_PROGRESS_BOX)(UINT8 Operation, CHAR16* Title, CHAR16* Text,
                                                              CHAR16* Line, UINT64 Percent, VOID** Box, LegendKey* Key);
typedef EFI_STATUS(EFIAPI* POST_MANAGER_GET_POST_ATTRIBUTE)(UINT8* Attribute);
typedef EFI_STATUS(EFIAPI* POST_MANAGER_DISPLAY_TEXT_ENTRY_BOX)(EFI_HII_HANDLE HiiHandle, UINT16 TitleStringId,
                                                                TextEntryItem* Items, UINT16 ItemCount,
                                                                TEXT_ENTRY_VALIDATE Validate);
typedef EFI_STATUS(EFIAPI* POST_MANAGER_INVALIDATE_BOOT_LOGO)();

struct PostManagerProtocol {
  POST_MANAGER_RUN_BOOT_MANAGER RunBootManager;                     // 0
  POST_MANAGER_DISPLAY_POST_MESSAGE DisplayPostMessage;             // 1
  POST_MANAGER_DISPLAY_POST_MESSAGE_EX DisplayPostMessageEx;        // 2
  POST_MANAGER_DISPLAY_QUIET_BOOT_MESSAGE DisplayQuietBootMessage;  // 3
  POST_MANAGER_DISPLAY_MESSAGE_BOX DisplayMessageBox;               // 4
  POST_MANAGER_SWITCH_TO_POST_SCREEN SwitchToPostScreen;            // 5
  POST_MANAGER_SET_CURSOR_POSITION SetCursorPosition;               // 6
  POST_MANAGER_GET_CURSOR_POSITION GetCursorPosition;               // 7
  POST_MANAGER_INIT_PROGRESS_BAR InitProgressBar;                   // 8
  POST_MANAGER_SET_PROGRESS_BAR_POSITION SetProgressBarPosition;    // 9
  POST_MANAGER_GET_POST_STATUS GetPostStatus;                       // 10
  POST_MANAGER_DISPLAY_INFO_BOX DisplayInfoBox;                     // 11
  POST_MANAGER_SET_POST_ATTRIBUTE SetPostAttribute;                 // 12
  POST_MANAGER_DISPLAY_POPUP_MENU DisplayPopupMenu;                 // 13
  POST_MANAGER_DISPLAY_MESSAGE_BOX_EX DisplayMessageBoxEx;          // 14
  POST_MANAGER_DISPLAY_PROGRESS_BOX DisplayProgressBox;             // 15
  POST_MANAGER_GET_POST_ATTRIBUTE GetPostAttribute;                 // 16
  POST_MANAGER_DISPLAY_TEXT_ENTRY_BOX DisplayTextEntryBox;          // 17
  POST_MANAGER_INVALIDATE_BOOT_LOGO InvalidateBootLogo;             // 18
};
static_assert(offsetof(PostManagerProtocol, DisplayMessageBox) == 4 * 8);
static_assert(offsetof(PostManagerProtocol, GetPostStatus) == 10 * 8);
static_assert(offsetof(PostManagerProtocol, DisplayInfoBox) == 11 * 8);
static_assert(offsetof(PostManagerProtocol, DisplayPopupMenu) == 13 * 8);
static_assert(offsetof(PostManagerProtocol, DisplayProgressBox) == 15 * 8);
static_assert(offsetof(PostManagerProtocol, InvalidateBootLogo) == 18 * 8);
static_assert(sizeof(PostManagerProtocol) == 19 * 8);

struct BootLogoProtocol {
  POST_MANAGER_INVALIDATE_BOOT_LOGO InvalidateBootLogo;
};
static_assert(sizeof(BootLogoProtocol) == 8);
