// The fan-control page of the graphical setup. Until it lands (the fan control page), its
// function-key handler is a stub.
#pragma once

#include "uefi/UefiBase.h"

// F6: the fan-control page from the advanced or the YV main page. Stub: nothing is shown.
VOID EFIAPI OnFanPageKey(VOID* Context, VOID* Object, VOID* Cookie);
