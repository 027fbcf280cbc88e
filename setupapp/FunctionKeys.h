// The function keys of the setup: one table of thirteen rows, each a key and its handler, that the
// graphical setup dispatches for the keys no widget took, and that the text front end makes its
// hot keys from (it reads the flag column, set on the F1, F2 and F5 rows, which the graphical
// dispatch does not). The handlers belong to the pages and dialogs.
#pragma once

#include "KeyEvent.h"
#include "textui/TextHotKey.h"
#include "uefi/UefiBase.h"

constexpr UINTN kFunctionKeyCount = 13;
extern const HotKeyRow FunctionKeyTable[kFunctionKeyCount];

// Calls the handler of every row whose scan code and character equal the key's and whose shift
// state matches (left and right Shift, Ctrl, Alt and Logo alike), with three zero arguments; the
// scan goes on after a match. Always FALSE.
BOOLEAN EFIAPI DispatchFunctionKey(const KeyEventRecord* Key);
