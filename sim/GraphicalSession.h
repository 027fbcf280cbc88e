// A graphical session for a page of the simulator's own (the board "gui-test"'s test page), opened
// and closed by the graphical setup's own session pieces (setupapp/SetupSession.h): the graphics
// output and the board's pointer device (without either no session is shown), the first mode 1024
// pixels wide, the screen buffer, layout scale and screen size, the pointer source, the desktop's
// root and page layer with the tooltip and the cursor, the compositor's root, the page layer as the
// hit-test root, and the board's interface fonts. Runs inside a boot.
#pragma once

#include "uefi/UefiSpec.h"

class CControl;

namespace sim {

class GraphicalSession {
 public:
  // EFI_NOT_FOUND without graphics output or pointer device.
  EFI_STATUS Open();
  // The session's release: the pages shown go, the cursor and tooltip too, the previous hit-test
  // root comes back from the dispatcher's stack, the pointer stops and the fonts are freed. The
  // desktop keeps its root and page layer for the next session, until the driver's teardown.
  void Close();

  CControl* root = nullptr;
  CControl* layer = nullptr;  // the page layer, the desktop's own control
  CControl* cursor = nullptr;
  CControl* tooltip = nullptr;
  INT32 width = 0, height = 0;
};

}  // namespace sim
