#include "gui/Runtime.h"

#include "gfx/Kit.h"
#include "gui/Animation.h"
#include "gui/Clock.h"
#include "gui/Compositor.h"
#include "gui/EventManager.h"
#include "gui/EventSink.h"
#include "gui/FontTable.h"
#include "gui/Gestures.h"
#include "gui/InputDispatcher.h"
#include "gui/WidgetBase.h"

VOID ResetGuiRuntimeState() {
  // Before the tree and the event manager: the root stack lets go of its roots, the listener
  // slots are emptied.
  ResetInputDispatcherState();
  // The tree first: dying controls release their attachments and leave the scheduler.
  ResetDesktopState();
  // After the tree: dying widgets clear what names their controls.
  ResetWidgetState();
  // After the tree (dying controls free their bitmaps), before the event manager it listens to.
  ResetCompositorState();
  // Before the event manager: gestures give back their mouse slots, the animations their frame slot.
  ResetGestureState();
  ResetAnimationState();
  ResetEventManagerState();
  ResetGuiClockState();
  // The labels are gone with the tree; their faces go before the kit.
  ResetFontTableState();
  // Last: nothing holds kit objects any more.
  gfx::ResetGraphicsKitState();
}
