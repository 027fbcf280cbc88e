// The key map: turns a key into the action code that every dialog, control and the graphical
// event loop acts on. It is the default member of HOOK_KEY_TO_ACTION, so a board can replace it.
#pragma once

#include "KeyEvent.h"
#include "uefi/UefiBase.h"

// Action codes of keys (and, for 20..22, of pointer clicks through the click map).
enum KeyAction : UINT8 {
  KeyActionNone = 0,
  KeyActionLeft = 1,
  KeyActionRight = 2,
  KeyActionUp = 3,
  KeyActionDown = 4,
  KeyActionPageUp = 5,
  KeyActionPageDown = 6,
  KeyActionNext = 7,      // Tab
  KeyActionPrevious = 8,  // Shift+Tab
  KeyActionSelect = 9,    // Enter
  KeyActionPlus = 10,
  KeyActionMinus = 11,
  KeyActionBackspace = 12,
  KeyActionAbort = 13,  // Esc
  KeyActionLetter = 14,
  KeyActionDigit = 15,
  KeyActionKeyK = 16,
  KeyActionKeyM = 17,
  KeyActionHome = 18,
  KeyActionEnd = 19,
  KeyActionClick = 20,       // click kind 2
  KeyActionClickKind6 = 21,  // click kind 6
  KeyActionClickKind9 = 22,  // click kind 9
  KeyActionSpace = 24,
};

// One row of the key map. A key matches when character and scan code are equal and its shift
// state satisfies the row's (0: no modifier).
struct KeyActionEntry {
  UINT16 Action;
  CHAR16 Character;
  UINT16 ScanCode;
  UINT16 Reserved;
  UINT32 ShiftState;
};
static_assert(offsetof(KeyActionEntry, Character) == 2);
static_assert(offsetof(KeyActionEntry, ScanCode) == 4);
static_assert(offsetof(KeyActionEntry, ShiftState) == 8);
static_assert(sizeof(KeyActionEntry) == 12);

constexpr UINTN kKeyMapEntryCount = 18;
// The engine's key map, tried in order; the first matching row gives the action.
extern const KeyActionEntry KeyMap[kKeyMapEntryCount];

// The action of a key: the first matching key-map row; without one a letter gives
// KeyActionLetter, a digit KeyActionDigit, anything else (and a null key) KeyActionNone.
UINT32 EFIAPI MapKeyToAction(KeyEventRecord* Key);
