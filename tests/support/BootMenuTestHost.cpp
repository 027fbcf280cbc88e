#include "tests/support/BootMenuTestHost.h"

#include <algorithm>
#include <vector>

#include "boot/options/BootMenu.h"
#include "engine/hooks/HookList.h"

namespace bootmenuhost {

namespace {

// Outlives the menu: a boot that ends inside the menu's boots leaves the table in use until the
// driver's teardown puts the engine's back.
std::vector<HookPoint> gPoints;
HookTable gTable;

}  // namespace

EFI_STATUS RunTextBootMenu(Front front) {
  const EFI_STATUS status = BuildBootNowList();
  if (EFI_ERROR(status)) return status;
  const HookTable* previous = HookTableInUse;
  gPoints.assign(previous->Points, previous->Points + previous->Count);
  if (front == Front::BbsMenu) {
    std::erase_if(gPoints, [](const HookPoint& point) { return point.Id == HOOK_BOOT_POPUP_MENU; });
  }
  gTable = {gPoints.data(), gPoints.size()};
  HookTableInUse = &gTable;
  CallHookChain(HOOK_BOOT_POPUP_MENU, RunBbsPopupMenu);
  HookTableInUse = previous;
  return EFI_SUCCESS;
}

VOID BootTheChoice() { CallHookChain(HOOK_BOOT_MENU_CHOICE, EmptyHookFunction); }

}  // namespace bootmenuhost
