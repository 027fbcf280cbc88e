// The boot menu's items (every option one item, a legacy group one per device), the boot of the
// chosen item and then of the other enabled ones (HOOK_BOOT_MENU_CHOICE), and the popup front end
// on HOOK_BOOT_POPUP_MENU, which nothing runs in this system (the F8 menu is the graphical one).
#pragma once

#include "uefi/UefiBase.h"

struct BootNowEntry {
  const CHAR16* Name;  // the option record's or legacy device's own name, not a copy
  UINT32 Item;
};

extern BootNowEntry* BootNowList;
extern UINT32 BootNowItemCount;
// The item chosen in a menu; 0 when none was chosen.
extern UINT16 ChosenBootMenuItem;

// Frees the list (the driver's teardown).
VOID ResetBootMenuState();
// Prepares the graphics mode once, writes "BootNowCount", makes sure of the variable cache, sets
// the 100 x 31 text screen and fills BootNowList from the option lists; the cache's status.
EFI_STATUS BuildBootNowList();
// Unless setup was requested: boots ChosenBootMenuItem, then every other enabled item in order.
UINTN EFIAPI BootChosenMenuItem();
// The items (disabled ones hidden) and "Enter Setup" in the post manager's popup menu; Esc runs
// HOOK_PROCEED_TO_BOOT, "Enter Setup" requests setup; "BootFlow" := 0, that write's status.
UINTN EFIAPI ShowBbsPopupMenu();
