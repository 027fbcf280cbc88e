// The boot menu's items and the boot of the chosen one: the list the F8 menu shows, the boot of
// the chosen item and then of every other enabled one, and the popup front end of the
// post-manager protocol on the (dormant) boot-popup hook.
#include "boot/BootMenu.h"

#include "EngineServices.h"
#include "PostManagerProtocol.h"
#include "boot/BootManager.h"
#include "boot/BootOptions.h"
#include "boot/Launch.h"
#include "engine/BaseLib.h"
#include "engine/FormsUi.h"
#include "engine/HiiStrings.h"
#include "engine/HookList.h"
#include "engine/VariableCache.h"
#include "textui/TextScreen.h"

BootNowEntry* BootNowList = nullptr;
UINT32 BootNowItemCount = 0;
UINT16 ChosenBootMenuItem = 0;

namespace {

constexpr UINTN kMenuColumns = 100;
constexpr UINTN kMenuRows = 31;
constexpr EFI_STRING_ID kHiddenItemId = 1;
constexpr EFI_STRING_ID kEnterSetupId = 0x53;
constexpr EFI_STRING_ID kMenuTitleId = 0x4E;
constexpr EFI_STRING_ID kMenuHelpId = 0x52;
constexpr EFI_GUID kBootFlowVariableGuid = {
    0xEF152FB4, 0x7B2F, 0x427D, {0xBD, 0xB4, 0x7E, 0x0A, 0x05, 0x82, 0x6E, 0x64}};

}  // namespace

VOID ResetBootMenuState() {
  FreePoolAndClear(&BootNowList);
  BootNowItemCount = 0;
  ChosenBootMenuItem = 0;
}

EFI_STATUS BuildBootNowList() {
  if (FormsUi.PrepareGraphicsModeOnce != nullptr) FormsUi.PrepareGraphicsModeOnce();
  UINT16 count = CountBootMenuItems();
  PlatformServices.RuntimeServices->SetVariable(u"BootNowCount", const_cast<EFI_GUID*>(&gBootNowCountVariableGuid),
                                                EFI_VARIABLE_BOOTSERVICE_ACCESS, sizeof count, &count);
  EFI_STATUS status = VariableCache == nullptr ? BuildVariableCache(&VariableCache, nullptr) : EFI_SUCCESS;
  if (EFI_ERROR(status)) return status;
  ScreenColumns = kMenuColumns;
  ScreenRows = kMenuRows;

  // The items counted from the lists themselves: a count read back could name items that are not
  // there.
  FreePoolAndClear(&BootNowList);
  BootNowItemCount = 0;
  if (count == 0) return status;
  BootNowList = static_cast<BootNowEntry*>(AllocateZeroedBuffer(count * sizeof(BootNowEntry)));
  if (BootNowList == nullptr) return EFI_OUT_OF_RESOURCES;
  for (UINT32 i = 0; i < count; i++) {
    BootNowList[i].Name = GetBootMenuItemName(i, 1, TRUE);
    BootNowList[i].Item = i;
  }
  BootNowItemCount = count;
  return status;
}

UINTN EFIAPI BootChosenMenuItem() {
  if (SetupRequested == 1) return 0;
  BootMenuItem(ChosenBootMenuItem, 0);
  // The chosen item did not take the machine: every other enabled item in turn.
  for (UINT32 item = 0; item < BootNowItemCount; item++) {
    if (item == ChosenBootMenuItem) continue;
    if (IsBootMenuItemDisabled(item, 1, FALSE, FALSE) == 0) BootMenuItem(item, 0);
  }
  return 0;
}

UINTN EFIAPI ShowBbsPopupMenu() {
  PostManagerProtocol* pm = nullptr;
  EFI_STATUS status =
      PlatformServices.BootServices->LocateProtocol(&gPostManagerProtocolGuid, nullptr, reinterpret_cast<VOID**>(&pm));
  if (EFI_ERROR(status)) return status;
  ClearScreen();

  const UINTN entries = BootNowItemCount + 1;
  auto* items = static_cast<PopupMenuItem*>(AllocateZeroedBuffer(entries * sizeof(PopupMenuItem)));
  if (items == nullptr) return EFI_OUT_OF_RESOURCES;
  for (UINT32 i = 0; i < BootNowItemCount; i++) {
    if (IsBootMenuItemDisabled(i, 1, FALSE, FALSE) != 0) {
      items[i].TextStringId = kHiddenItemId;
    } else {
      const CHAR16* name = GetBootMenuItemName(i, 1, TRUE);
      items[i].TextStringId = NewStringInAllLanguages(DRIVER_HII_HANDLE_ALIAS, name != nullptr ? name : u"");
    }
  }
  items[BootNowItemCount].TextStringId = kEnterSetupId;

  ChosenBootMenuItem = 0;
  UINT16 selection = 0;
  status =
      pm->DisplayPopupMenu(DriverHiiHandle, kMenuTitleId, kMenuHelpId, items, static_cast<UINT16>(entries), &selection);
  if (status == EFI_ABORTED) {
    CallHookChain(HOOK_PROCEED_TO_BOOT, EmptyHookFunction);
  } else if (!EFI_ERROR(status)) {
    if (selection == BootNowItemCount) {
      SetupRequested = 1;
    } else {
      ChosenBootMenuItem = selection;
    }
  }
  FreePoolAndClear(&items);
  BootFlowValue = 0;
  UINT32 flow = 0;
  return PlatformServices.RuntimeServices->SetVariable(u"BootFlow", const_cast<EFI_GUID*>(&kBootFlowVariableGuid),
                                                       EFI_VARIABLE_BOOTSERVICE_ACCESS, sizeof flow, &flow);
}
