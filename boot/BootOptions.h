// The boot and driver option lists made from the Boot####, Driver#### and Key#### variables. The
// lists themselves and their records are in boot/LegacyOrder.h. The option-list layer provides
// the scan; until then the stand-in in BootOptions.cpp leaves the lists as they are.
#pragma once

#include "boot/LegacyOrder.h"
#include "uefi/UefiBase.h"

// Rebuilds both lists, the hot-key table and, unless boot flow 7 is pending, the orders and
// counters. The option-list layer provides this; until then the lists stay as they are and the
// answer is EFI_SUCCESS.
EFI_STATUS ScanBootOptions();
