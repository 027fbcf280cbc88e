// The dormant text front ends of the boot menu, run as a board's own hook list would run them:
// the menu's items built from the option lists, HOOK_BOOT_POPUP_MENU with the text "BBS MENU" as
// the hook's default (the host's list leaves out the hook's member) or with the engine's own list
// (its member: the post manager's popup menu), then HOOK_BOOT_MENU_CHOICE, as after the F8 menu.
// Nothing in the product runs HOOK_BOOT_POPUP_MENU.
#pragma once

#include "uefi/UefiBase.h"

namespace bootmenuhost {

enum class Front { BbsMenu, PopupMenu };

// Call inside a boot with the driver started and the options scanned: the item list built and the
// menu shown until a choice; the status of the list's build.
EFI_STATUS RunTextBootMenu(Front front);
// HOOK_BOOT_MENU_CHOICE: the chosen item booted, then the other enabled ones.
VOID BootTheChoice();

}  // namespace bootmenuhost
