// The screen capture of the graphical setup. Until it lands (the screen capture), its function-key
// handler is a stub.
#pragma once

#include "uefi/UefiBase.h"

// F12: the screen into a BMP file on a chosen volume. Stub: nothing is captured.
VOID EFIAPI CaptureScreenHotKey(VOID* Context, VOID* Object, VOID* Cookie);
