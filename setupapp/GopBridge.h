// The graphics-output bridge for the board's drawing component. Until it lands (the graphics-output
// bridge), these are stubs: no component is bridged, so there is nothing to hide, raise or stop.
#pragma once

#include "UiElementNode.h"
#include "uefi/UefiBase.h"

// Hides the bridge's surface under the four dialogs that cover it and raises it over other pages.
VOID UpdateGopBridgeForTree(UiElementNode* Root);
// Hides and releases a bridged component and withdraws its substitute graphics output.
VOID ReleaseGopBridge();
// Hides a running component (a session's changes are dropped).
VOID HideGopBridge();

// What the edit fields ask of the bridge (through the widget library's seams). Stubs: no component
// is located, so the installation answers the locate status (EFI_NOT_FOUND), nothing starts, and
// the bridge neither holds the pointer nor is switched on or shown.
EFI_STATUS InstallGopBridge();
EFI_STATUS EFIAPI StartGopBridge();
// Hides what an edit field started and sets the input mode 0.
VOID EFIAPI StopGopBridge();
// The surface's screen widget holds the pointer.
BOOLEAN EFIAPI GopBridgeHoldsPointer();
// The component runs by its own toggle; the surface is shown.
BOOLEAN EFIAPI GopBridgeSwitchedOn();
BOOLEAN EFIAPI GopBridgeShown();
// 1 decimal numbers, 3 hexadecimal numbers, texts and passwords.
VOID EFIAPI SetGopBridgeInputMode(UINT32 Mode);
VOID EFIAPI RaiseGopBridgeSurface();
