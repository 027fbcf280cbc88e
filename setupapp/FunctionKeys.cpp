#include "setupapp/FunctionKeys.h"

#include "engine/base/StringUtil.h"
#include "setupapp/FanPage.h"
#include "setupapp/Favorites.h"
#include "setupapp/MessageBoxes.h"
#include "setupapp/ScreenCapture.h"
#include "setupapp/Search.h"
#include "setupapp/StartPage.h"
#include "setupapp/Toolbar.h"

namespace {

// F11 is listed and does nothing.
VOID EFIAPI NoAction(VOID* Context, VOID* Object, VOID* Cookie) {}

// A row as an aggregate: the handler's address is a constant the loader places (no code runs at
// load time to fill the table).
#define KEY_ROW(ScanCode, Handler, Flag) \
  { ScanCode, 0, 0, reinterpret_cast<VOID*>(Handler), Flag }

}  // namespace

const HotKeyRow FunctionKeyTable[kFunctionKeyCount] = {
    KEY_ROW(0x0D, OnFavoritesKey, 0),          // F3
    KEY_ROW(0x0E, OpenLedPopupHotKey, 0),      // F4
    KEY_ROW(0x11, ToggleSetupModeHotKey, 0),   // F7
    KEY_ROW(0x12, OnBootMenuKey, 0),           // F8
    KEY_ROW(0x13, OpenSearchDialog, 0),        // F9
    KEY_ROW(0x16, CaptureScreenHotKey, 0),     // F12
    KEY_ROW(0x10, OnFanPageKey, 0),            // F6
    KEY_ROW(0x14, OnSaveResetKey, 0),          // F10
    KEY_ROW(0x0C, OnPreviousValuesKey, 1),     // F2
    KEY_ROW(0x0F, OnOptimizedDefaultsKey, 1),  // F5
    KEY_ROW(0x0B, OnGeneralHelpKey, 1),        // F1
    KEY_ROW(0x17, OnEscapeKey, 0),             // Esc
    KEY_ROW(0x15, NoAction, 0),                // F11
};

#undef KEY_ROW

BOOLEAN EFIAPI DispatchFunctionKey(const KeyEventRecord* Key) {
  if (Key == nullptr) return FALSE;
  const KeyEventRecord key = *Key;
  for (const HotKeyRow& row : FunctionKeyTable) {
    if (row.ScanCode != key.ScanCode || row.Character != key.UnicodeChar) continue;
    if (!ShiftStateMatches(key.KeyShiftState, row.ShiftState)) continue;
    typedef VOID(EFIAPI * HANDLER)(VOID*, VOID*, VOID*);
    if (row.Handler != nullptr) reinterpret_cast<HANDLER>(row.Handler)(nullptr, nullptr, nullptr);
  }
  return FALSE;
}
