#include "gui/Runtime.h"

#include "gfx/Kit.h"
#include "gui/Clock.h"
#include "gui/Compositor.h"
#include "gui/EventManager.h"
#include "gui/EventSink.h"
#include "gui/FontTable.h"

VOID ResetGuiRuntimeState() {
  // The tree first: dying controls release their attachments and leave the scheduler.
  ResetDesktopState();
  // After the tree (dying controls free their bitmaps), before the event manager it listens to.
  ResetCompositorState();
  ResetEventManagerState();
  ResetGuiClockState();
  // The labels are gone with the tree; their faces go before the kit.
  ResetFontTableState();
  // Last: nothing holds kit objects any more.
  gfx::ResetGraphicsKitState();
}
