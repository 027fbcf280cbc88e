/*
 * Stands in for the graphics-output bridge with no component behind it: the calls that act do
 * nothing, installing and starting answer EFI_NOT_FOUND, and the state queries answer FALSE.
 */
#include "setupapp/GopBridge.h"

VOID UpdateGopBridgeForTree(UiElementNode* Root) {}
VOID ReleaseGopBridge() {}
VOID HideGopBridge() {}

EFI_STATUS InstallGopBridge() { return EFI_NOT_FOUND; }
EFI_STATUS EFIAPI StartGopBridge() { return EFI_NOT_FOUND; }
VOID EFIAPI StopGopBridge() {}
BOOLEAN EFIAPI GopBridgeHoldsPointer() { return FALSE; }
BOOLEAN EFIAPI GopBridgeSwitchedOn() { return FALSE; }
BOOLEAN EFIAPI GopBridgeShown() { return FALSE; }
VOID EFIAPI SetGopBridgeInputMode(UINT32 Mode) { (void)Mode; }
VOID EFIAPI RaiseGopBridgeSurface() {}
