// What the graphical setup's repeated boot rows ask of the boot manager beside the order pages:
// whether hidden boot options are held back from the rows, and the options of a boot-priority row.
#pragma once

#include "SetupDataLayout.h"
#include "uefi/UefiBase.h"

// 1: boot options with the hidden attribute are not offered (no row, no boot-menu entry). 0 at
// load; nothing in this system sets it yet.
extern UINT8 HideHiddenOptionsFlag;

// The options of a boot-priority row (a clone of a repeated one-of): one per boot option, as the
// boot order's rows have them. EFI_NOT_FOUND without legacy groups (the row keeps its options).
EFI_STATUS FillBootPriorityOptions(SetupControlRecord* Control);

// The driver's teardown.
VOID ResetBootRowsState();
