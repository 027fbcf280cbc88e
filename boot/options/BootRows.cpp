/*
 * Fills a boot-priority row through the boot order's list builder, provided the scanned boot list
 * holds a legacy option.
 */
#include "boot/options/BootRows.h"

#include "boot/options/BootOptions.h"
#include "boot/pages/OrderPages.h"

UINT8 HideHiddenOptionsFlag;

EFI_STATUS FillBootPriorityOptions(SetupControlRecord* Control) {
  if (Control == nullptr) return EFI_INVALID_PARAMETER;
  BOOLEAN legacy = FALSE;
  // A null list, as before the scan, skips the loop and ends in EFI_NOT_FOUND.
  for (UINTN i = 0; BootOptionList != nullptr && i < BootOptionCount; ++i) legacy |= IsLegacyOption(&BootOptionList[i]);
  if (!legacy) return EFI_NOT_FOUND;
  return BuildBootOrderList(Control, 0);
}

VOID ResetBootRowsState() { HideHiddenOptionsFlag = 0; }
