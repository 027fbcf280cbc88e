// A graphical session as the graphical setup's start makes it, for what the simulator shows before
// that setup exists (the board "gui-test") and for the tests' session host: the graphics output and
// the board's pointer device located (without either no session is shown), the first mode 1024
// pixels wide, console control in graphics mode, the screen buffer, layout scale and screen size,
// the board's interface fonts, a pointer source in the event manager, the desktop's root and page
// layer, the tooltip box and the cursor on the root, the compositor's root, and the page layer as
// the input dispatcher's root (the root it replaces waits on the root stack). Runs inside a boot.
#pragma once

#include <functional>

#include "uefi/UefiSpec.h"

class CControl;

namespace sim {

class GraphicalSession {
 public:
  // MakeCursor puts the cursor's control on the root; without it the cursor sink's arrow.
  // EFI_NOT_FOUND without graphics output or pointer device.
  EFI_STATUS Open(const std::function<CControl*(CControl* root)>& MakeCursor = {});
  // The page layer's children (the pages shown), the cursor and the tooltip go; the previous
  // hit-test root comes back from the dispatcher's stack. The desktop keeps its root and page layer
  // for the next session, until the driver's teardown.
  void Close();

  CControl* root = nullptr;
  CControl* layer = nullptr;  // the page layer, the desktop's own control
  CControl* cursor = nullptr;
  CControl* tooltip = nullptr;
  INT32 width = 0, height = 0;

 private:
  EFI_EVENT tick_ = nullptr;
};

}  // namespace sim
