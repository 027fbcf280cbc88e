#include "gui/Runtime.h"

#include "gfx/Kit.h"
#include "gui/Clock.h"
#include "gui/Compositor.h"
#include "gui/EventManager.h"
#include "gui/EventSink.h"
#include "gui/InputDispatcher.h"

VOID ResetGuiRuntimeState() {
  // Before the tree and the event manager: the root stack lets go of its roots, the listener
  // slots are emptied.
  ResetInputDispatcherState();
  // The tree first: dying controls release their attachments and leave the scheduler.
  ResetDesktopState();
  // After the tree (dying controls free their bitmaps), before the event manager it listens to.
  ResetCompositorState();
  ResetEventManagerState();
  ResetGuiClockState();
  // Last: nothing holds kit objects any more.
  gfx::ResetGraphicsKitState();
}
