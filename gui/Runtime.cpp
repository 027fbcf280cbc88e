#include "gui/Runtime.h"

#include "gui/Clock.h"
#include "gui/EventManager.h"
#include "gui/EventSink.h"

VOID ResetGuiRuntimeState() {
  // The tree first: dying controls release their attachments and leave the scheduler.
  ResetDesktopState();
  ResetEventManagerState();
  ResetGuiClockState();
}
