// The key record handed to the key map: what the board's key-input protocol or Simple Text Input
// Ex reports for one key press.
#pragma once

#include "uefi/UefiBase.h"

struct KeyEventRecord {
  UINT16 ScanCode;
  CHAR16 UnicodeChar;
  UINT32 KeyShiftState;
  UINT8 KeyToggleState;
  UINT8 Reserved[11];  // further bytes of the board's record, carried unread
};
static_assert(offsetof(KeyEventRecord, UnicodeChar) == 2);
static_assert(offsetof(KeyEventRecord, KeyShiftState) == 4);
static_assert(offsetof(KeyEventRecord, KeyToggleState) == 8);
static_assert(sizeof(KeyEventRecord) == 20);
