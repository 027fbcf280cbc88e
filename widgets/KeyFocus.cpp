/*
 * Reads the current control from the input dispatcher's focus list, null without a dispatcher or
 * list, and skips focus moves that would change nothing.
 */
#include "widgets/KeyFocus.h"

#include "gui/runtime/EventManager.h"
#include "gui/runtime/InputDispatcher.h"

CControl* KeyFocusedControl() {
  CInputDispatcher* dispatcher = GetInputDispatcher();
  return dispatcher != nullptr && dispatcher->FocusList != nullptr ? dispatcher->FocusList->CurrentControl() : nullptr;
}

VOID GiveKeyFocus(CControl* Control) {
  if (Control == nullptr || Control == KeyFocusedControl()) return;
  SetKeyFocus(GetEventManager(), Control);
}
