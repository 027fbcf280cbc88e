// The engine's cleanup: what the engine allocated at run time, freed while the driver keeps running.
#pragma once

#include "uefi/UefiBase.h"

// Frees the forms model, the caches and the parse state (the text pages first, through the
// session seams) and resets the text console; returns the status it is given.
EFI_STATUS CleanupSetupEngine(EFI_STATUS Status);
