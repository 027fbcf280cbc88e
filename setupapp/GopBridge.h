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
