// TextHotKey: a key shortcut that calls its callback when its key is pressed.
#pragma once

#include <cstddef>

#include "textui/ControlMethods.h"
#include "textui/TextObject.h"

struct TextHotKey {
  TextObject Object;
  UINT16 ScanCode;
  CHAR16 Character;
  UINT32 ShiftState;
  UINT32 Flag;
};
static_assert(offsetof(TextHotKey, ScanCode) == 32);
static_assert(offsetof(TextHotKey, ShiftState) == 36);
static_assert(offsetof(TextHotKey, Flag) == 40);

// The initialisation record of a hot key; the handler is installed with SetCallback.
struct HotKeyRow {
  UINT16 ScanCode;
  CHAR16 Character;
  UINT32 ShiftState;
  VOID* Handler;
  UINT64 Flag;  // low 32 bits kept
};
static_assert(offsetof(HotKeyRow, Handler) == 8);
static_assert(offsetof(HotKeyRow, Flag) == 16);
static_assert(sizeof(HotKeyRow) == 24);

extern const ControlMethods TextHotKeyMethods;

EFI_STATUS EFIAPI TextHotKeyCreate(VOID** Object);
EFI_STATUS EFIAPI TextHotKeyDestroy(VOID* Object, UINT8 FreeObject);
EFI_STATUS EFIAPI TextHotKeyInitialize(VOID* Object, VOID* Row);
// Fires (callback, then ClearAction) for a key with the hot key's scan code and character whose
// shift state matches: EFI_SUCCESS; else EFI_UNSUPPORTED.
EFI_STATUS EFIAPI TextHotKeyHandleAction(VOID* Object, TextAction* Action);
