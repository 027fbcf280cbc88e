#include "setupapp/GopBridge.h"

VOID UpdateGopBridgeForTree(UiElementNode* Root) {}
VOID ReleaseGopBridge() {}
VOID HideGopBridge() {}
