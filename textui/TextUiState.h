// The text layer's part of the driver's teardown.
#pragma once

#include "uefi/UefiBase.h"

// Frees and resets every global of the text screen, its drawing and its control classes, so that
// the next start of the driver begins as the first did.
VOID ResetTextUiState();
