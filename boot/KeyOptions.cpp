// Stand-ins of the key-option layer until it lands.
#include "boot/KeyOptions.h"

#include "engine/BaseLib.h"

HotKeyEntry* HotKeyTable = nullptr;
UINTN HotKeyCount = 0;

// The key-option layer provides this.
VOID LoadHotKeyOptions() {}

VOID ResetKeyOptionState() {
  FreePoolAndClear(&HotKeyTable);
  HotKeyCount = 0;
}
