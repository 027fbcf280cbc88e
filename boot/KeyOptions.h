// The Key#### hot keys: the table the POST-key poll compares every key with. The key-option layer
// provides the table's loading; until then the stand-ins in KeyOptions.cpp keep it as it is.
#pragma once

#include "uefi/UefiBase.h"

// One Key#### option: the keys' scan codes and characters ORed together, the shift state
// (0x80000000 with the shift bits the option asks for) and the boot option it boots.
struct HotKeyEntry {
  UINT16 ScanCode;
  CHAR16 UnicodeChar;
  UINT32 ShiftState;
  UINT16 BootOption;
};
static_assert(offsetof(HotKeyEntry, ShiftState) == 4);
static_assert(offsetof(HotKeyEntry, BootOption) == 8);

// The table (pool memory, HotKeyCount entries), null when empty.
extern HotKeyEntry* HotKeyTable;
extern UINTN HotKeyCount;

// Rebuilds the table from every Key#### variable and sets bit 0 of "BootOptionSupport". The
// key-option layer provides this; until then the table stays as it is.
VOID LoadHotKeyOptions();
// Frees the table (the driver's teardown).
VOID ResetKeyOptionState();
