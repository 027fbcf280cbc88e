// The boot menu's items (every option one item, a legacy group one per device), the boot of the
// chosen item and then of the other enabled ones (HOOK_BOOT_MENU_CHOICE), and the two text front
// ends on HOOK_BOOT_POPUP_MENU, which nothing runs in this system (the F8 menu is the graphical
// one): the "BBS MENU" box and the post manager's popup menu.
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
// The text "BBS MENU" (HOOK_BOOT_POPUP_MENU's default): the items in a box of at most eight lines
// that scrolls, Up and Down to move, Enter to choose, Esc to choose nothing and run
// HOOK_PROCEED_TO_BOOT. Names longer than 28 characters show as their first 25 and "...".
UINTN EFIAPI RunBbsPopupMenu();
// The items (disabled ones hidden) and "Enter Setup" in the post manager's popup menu; Esc runs
// HOOK_PROCEED_TO_BOOT, "Enter Setup" requests setup; "BootFlow" := 0, that write's status.
UINTN EFIAPI ShowBbsPopupMenu();
