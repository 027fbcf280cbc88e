// Simple Text Input Ex, and the board's key-input protocol that shares its layout.
#pragma once

#include "KeyEvent.h"
#include "uefi/Protocol/SimpleTextIn.h"
#include "uefi/UefiSpec.h"

// ---- shift and toggle states ----------------------------------------------------------------------
constexpr UINT32 EFI_SHIFT_STATE_VALID = 0x80000000;
constexpr UINT32 EFI_RIGHT_SHIFT_PRESSED = 0x00000001;
constexpr UINT32 EFI_LEFT_SHIFT_PRESSED = 0x00000002;
constexpr UINT32 EFI_RIGHT_CONTROL_PRESSED = 0x00000004;
constexpr UINT32 EFI_LEFT_CONTROL_PRESSED = 0x00000008;
constexpr UINT32 EFI_RIGHT_ALT_PRESSED = 0x00000010;
constexpr UINT32 EFI_LEFT_ALT_PRESSED = 0x00000020;
constexpr UINT32 EFI_RIGHT_LOGO_PRESSED = 0x00000040;
constexpr UINT32 EFI_LEFT_LOGO_PRESSED = 0x00000080;
constexpr UINT32 EFI_MENU_KEY_PRESSED = 0x00000100;
constexpr UINT32 EFI_SYS_REQ_PRESSED = 0x00000200;

typedef UINT8 EFI_KEY_TOGGLE_STATE;
constexpr EFI_KEY_TOGGLE_STATE EFI_TOGGLE_STATE_VALID = 0x80;
constexpr EFI_KEY_TOGGLE_STATE EFI_KEY_STATE_EXPOSED = 0x40;
constexpr EFI_KEY_TOGGLE_STATE EFI_SCROLL_LOCK_ACTIVE = 0x01;
constexpr EFI_KEY_TOGGLE_STATE EFI_NUM_LOCK_ACTIVE = 0x02;
constexpr EFI_KEY_TOGGLE_STATE EFI_CAPS_LOCK_ACTIVE = 0x04;

struct EFI_KEY_STATE {
  UINT32 KeyShiftState;
  EFI_KEY_TOGGLE_STATE KeyToggleState;
};

struct EFI_KEY_DATA {
  EFI_INPUT_KEY Key;
  EFI_KEY_STATE KeyState;
};
static_assert(offsetof(EFI_KEY_DATA, KeyState) == 4);
static_assert(offsetof(EFI_KEY_DATA, KeyState.KeyToggleState) == 8);
static_assert(sizeof(EFI_KEY_DATA) == 12);

// ---- the protocol ---------------------------------------------------------------------------------
struct EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL;

typedef EFI_STATUS(EFIAPI* EFI_INPUT_RESET_EX)(IN EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL* This,
                                               IN BOOLEAN ExtendedVerification);
typedef EFI_STATUS(EFIAPI* EFI_INPUT_READ_KEY_EX)(IN EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL* This,
                                                  OUT EFI_KEY_DATA* KeyData);
typedef EFI_STATUS(EFIAPI* EFI_SET_STATE)(IN EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL* This,
                                          IN EFI_KEY_TOGGLE_STATE* KeyToggleState);
typedef EFI_STATUS(EFIAPI* EFI_KEY_NOTIFY_FUNCTION)(IN EFI_KEY_DATA* KeyData);
typedef EFI_STATUS(EFIAPI* EFI_REGISTER_KEYSTROKE_NOTIFY)(IN EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL* This,
                                                          IN EFI_KEY_DATA* KeyData,
                                                          IN EFI_KEY_NOTIFY_FUNCTION KeyNotificationFunction,
                                                          OUT VOID** NotifyHandle);
typedef EFI_STATUS(EFIAPI* EFI_UNREGISTER_KEYSTROKE_NOTIFY)(IN EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL* This,
                                                            IN VOID* NotificationHandle);

struct EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL {
  EFI_INPUT_RESET_EX Reset;
  EFI_INPUT_READ_KEY_EX ReadKeyStrokeEx;
  EFI_EVENT WaitForKeyEx;
  EFI_SET_STATE SetState;
  EFI_REGISTER_KEYSTROKE_NOTIFY RegisterKeyNotify;
  EFI_UNREGISTER_KEYSTROKE_NOTIFY UnregisterKeyNotify;
};

// ---- the board's key-input protocol ---------------------------------------------------------------
// Laid out as Simple Text Input Ex, but its read fills the board's 20-byte key record, whose bytes
// 12 to 15 hold the key's position (an EFI_KEY value). It reports partial keys (shift or toggle
// changes without a key) with the exposed bit set in the toggle state.
inline constexpr EFI_GUID gBoardKeyInputProtocolGuid = {
    0x0ADFB62D, 0xFF74, 0x484C, {0x89, 0x44, 0xF8, 0x5C, 0x4B, 0xEA, 0x87, 0xA8}};

struct BOARD_KEY_INPUT_PROTOCOL;
typedef EFI_STATUS(EFIAPI* BOARD_KEY_READ)(IN BOARD_KEY_INPUT_PROTOCOL* This, OUT KeyEventRecord* Key);

struct BOARD_KEY_INPUT_PROTOCOL {
  EFI_INPUT_RESET_EX Reset;
  BOARD_KEY_READ ReadKey;
  EFI_EVENT WaitForKey;
  EFI_SET_STATE SetState;
  EFI_REGISTER_KEYSTROKE_NOTIFY RegisterKeyNotify;
  EFI_UNREGISTER_KEYSTROKE_NOTIFY UnregisterKeyNotify;
};
static_assert(offsetof(BOARD_KEY_INPUT_PROTOCOL, ReadKey) ==
              offsetof(EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL, ReadKeyStrokeEx));
static_assert(offsetof(BOARD_KEY_INPUT_PROTOCOL, WaitForKey) ==
              offsetof(EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL, WaitForKeyEx));
static_assert(sizeof(BOARD_KEY_INPUT_PROTOCOL) == sizeof(EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL));

// Key positions (EFI_KEY) the board's record carries and the driver looks at.
constexpr UINT32 kKeyPositionCapsLock = 0x1F;
constexpr UINT32 kKeyPositionNumLock = 0x55;
constexpr UINT32 kKeyPositionScrollLock = 0x67;
// Offset of the key position in the board's key record.
constexpr size_t kKeyRecordPositionOffset = 12;
