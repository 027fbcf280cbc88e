// Key options: the Key#### variables that bind a key, pressed with given shift keys during POST,
// to a boot option, read into the hot-key table that the POST-key poll compares every key with.
#pragma once

#include "uefi/UefiBase.h"

// One key option: the keys' scan codes and characters ORed together, the shift state they need
// (0x80000000, shift state valid, with the shift bits of Simple Text Input Ex) and the option.
struct HotKeyEntry {
  UINT16 ScanCode;
  UINT16 UnicodeChar;
  UINT32 ShiftState;
  UINT16 BootOption;
};

struct HotKeyTableRecord {
  HotKeyEntry* Entries;
  UINTN Count;
  UINTN Capacity;  // grows by kHotKeyTableStep entries
};
constexpr UINTN kHotKeyTableStep = 10;

extern HotKeyTableRecord HotKeyTable;

// EFI_KEY_OPTION: {32-bit KeyData, 32-bit BootOptionCrc, 16-bit BootOption, KeyData bits 30..31
// EFI_INPUT_KEYs of {16-bit scan code, 16-bit character}}.
constexpr UINTN kKeyOptionHeaderSize = 10;
constexpr UINTN kKeyOptionKeySize = 4;
constexpr UINT32 kHotKeyShiftStateValid = 0x80000000;

// The entry a key option gives: FALSE when its input keys do not fit in its Size bytes (the header
// among them). The boot option's CRC is not checked here.
BOOLEAN ParseKeyOption(const UINT8* Data, UINTN Size, HotKeyEntry* Entry, UINT32* BootOptionCrc);

// Reads the Key#### variable Name and appends its entry when it is well-formed and its CRC-32
// matches the whole current Boot#### it names (a missing option or a CRC of 0 never matches).
// FALSE when the variable is there but no well-formed key option (the option scan reports it).
BOOLEAN AddHotKeyOption(const CHAR16* Name);
// Rebuilds the table from every Key#### variable (none without Unicode Collation) and sets bit 0
// (key options supported) of "BootOptionSupport".
VOID LoadHotKeyOptions();
// Empties the table and frees it.
VOID EmptyHotKeyTable();
// Shrinks the table's array to its count (frees it when empty).
VOID ShrinkHotKeyTable();
// Frees the table (the driver's teardown).
VOID ResetKeyOptionState();
