#include "gui/Runtime.h"

#include "gfx/Kit.h"
#include "gui/media/FontTable.h"
#include "gui/runtime/Animation.h"
#include "gui/runtime/Clock.h"
#include "gui/runtime/EventManager.h"
#include "gui/runtime/Gestures.h"
#include "gui/runtime/InputDispatcher.h"
#include "gui/tree/Compositor.h"
#include "gui/tree/EventSink.h"
#include "gui/widget/WidgetBase.h"

VOID ResetGuiRuntimeState() {
  // Before the tree and the event manager: the root stack lets go of its roots, the listener
  // slots are emptied.
  ResetInputDispatcherState();
  // Then the tree: dying controls release their attachments and leave the scheduler.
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
