// Console control: the vendor protocol that switches the console between text and graphics
// screens and locks the standard input.
#pragma once

#include "uefi/UefiSpec.h"

inline constexpr EFI_GUID gEfiConsoleControlProtocolGuid = {
    0xF42F7782, 0x012E, 0x4C12, {0x99, 0x56, 0x49, 0xF9, 0x43, 0x04, 0xF7, 0x21}};

enum EFI_CONSOLE_CONTROL_SCREEN_MODE : UINT32 {
  EfiConsoleControlScreenText = 0,
  EfiConsoleControlScreenGraphics = 1,
  EfiConsoleControlScreenMaxValue = 2,
};

struct EFI_CONSOLE_CONTROL_PROTOCOL;

// GopUgaExists and StdInLocked may be null.
typedef EFI_STATUS(EFIAPI* EFI_CONSOLE_CONTROL_PROTOCOL_GET_MODE)(IN EFI_CONSOLE_CONTROL_PROTOCOL* This,
                                                                  OUT EFI_CONSOLE_CONTROL_SCREEN_MODE* Mode,
                                                                  OUT BOOLEAN* GopUgaExists OPTIONAL,
                                                                  OUT BOOLEAN* StdInLocked OPTIONAL);
typedef EFI_STATUS(EFIAPI* EFI_CONSOLE_CONTROL_PROTOCOL_SET_MODE)(IN EFI_CONSOLE_CONTROL_PROTOCOL* This,
                                                                  IN EFI_CONSOLE_CONTROL_SCREEN_MODE Mode);
// Locks the standard input with the password, or unlocks it when it is locked with that password.
typedef EFI_STATUS(EFIAPI* EFI_CONSOLE_CONTROL_PROTOCOL_LOCK_STD_IN)(IN EFI_CONSOLE_CONTROL_PROTOCOL* This,
                                                                     IN CHAR16* Password);

struct EFI_CONSOLE_CONTROL_PROTOCOL {
  EFI_CONSOLE_CONTROL_PROTOCOL_GET_MODE GetMode;
  EFI_CONSOLE_CONTROL_PROTOCOL_SET_MODE SetMode;
  EFI_CONSOLE_CONTROL_PROTOCOL_LOCK_STD_IN LockStdIn;
};
static_assert(sizeof(EFI_CONSOLE_CONTROL_PROTOCOL) == 24);
