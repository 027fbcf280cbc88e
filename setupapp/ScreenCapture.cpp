/*
 * Returns at once when called; its three arguments are not read.
 */
#include "setupapp/ScreenCapture.h"

VOID EFIAPI CaptureScreenHotKey(VOID* Context, VOID* Object, VOID* Cookie) {}
