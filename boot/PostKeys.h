// The POST keys: the periodic POST-key timer and the post-key protocol. The boot manager provides
// these; until then no timer runs.
#pragma once

#include "uefi/UefiBase.h"

// Closes the periodic POST-key timer when it exists (slot 1 of the post-key protocol). The boot
// manager provides this; until then there is no timer and EFI_SUCCESS is returned.
EFI_STATUS EFIAPI CloseHotKeyTimer();
