// Built without type information: it reads the runtime's classes, which carry none.
#include "sim/GraphicalSession.h"

#include "boot/post/PostKeys.h"
#include "gui/tree/Control.h"
#include "gui/tree/EventSink.h"
#include "setupapp/SessionState.h"
#include "setupapp/SetupSession.h"

namespace sim {

EFI_STATUS GraphicalSession::Open() {
  // POST is over: its key timer no longer takes the keys.
  CloseHotKeyTimer();
  EFI_STATUS status = OpenSessionDevices();
  if (EFI_ERROR(status)) return status;
  status = OpenSessionDesktop();
  if (EFI_ERROR(status)) return status;
  LoadUiResourcesFromFirmwareVolume();
  width = static_cast<INT32>(SetupSession.ScreenWidth);
  height = static_cast<INT32>(SetupSession.ScreenHeight);
  CDesktopWidget* desktop = GetDesktopWidget();
  root = desktop->Root;
  layer = desktop->GetControl();
  cursor = SetupSession.Cursor;
  tooltip = SetupSession.Tooltip;
  return EFI_SUCCESS;
}

void GraphicalSession::Close() {
  if (layer != nullptr) {
    while (layer->GetFirstChild() != nullptr) layer->RemoveChild(layer->GetFirstChild());
  }
  ReleaseSessionResources();
  cursor = tooltip = nullptr;
}

}  // namespace sim
