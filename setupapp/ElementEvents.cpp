// Built without type information: it calls the runtime's classes, which carry none.
#include "setupapp/ElementEvents.h"

#include "engine/base/KeyMap.h"
#include "gui/runtime/EventManager.h"
#include "setupapp/SessionState.h"
#include "setupapp/SetupSession.h"

VOID EFIAPI OnElementEvent(UiElementNode* Record, ElementEvent* Event, VOID* Data) {
  if (Event == nullptr) return;
  // The widget's record is the data record it was bound to.
  auto* record = reinterpret_cast<UiDataRecord*>(Record);
  // Escape that no widget took, on the backdrop: the session ends (its exit dialog comes later).
  if (Event->Kind == KeyActionAbort && record != nullptr && record == BackdropRecord()) {
    if (CEventManager* manager = GetEventManager()) manager->MainStop = 1;
    if (Data != nullptr) *static_cast<UINT8*>(Data) = 1;
  }
}
