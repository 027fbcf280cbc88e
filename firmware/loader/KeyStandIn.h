// The board's key-input protocol as fwload.efi stands it in for a machine that has none (OVMF in
// QEMU), on the console-in handle over the console's Simple Text Input Ex (the splitter's where the
// shell's console-in has none): the POST keys (Del, F2, F8) and the graphical setup read their keys
// through it.
#pragma once

#include "uefi/UefiSpec.h"

namespace keystandin {

// Installs the stand-in on the console-in handle; the status of the look-up or the install.
EFI_STATUS Install(EFI_SYSTEM_TABLE* SystemTable);

}  // namespace keystandin
