// Built without type information: it calls the runtime's classes, which carry none.
#include "setupapp/ElementEvents.h"

#include <cstring>

#include "engine/base/KeyMap.h"
#include "gui/runtime/EventManager.h"
#include "setupapp/ElementTree.h"
#include "setupapp/SessionState.h"
#include "setupapp/SetupSession.h"

namespace {

// The built-in items' own handlers for the roles of pages whose lists, buttons and root carry
// them: an activated list passes its index to OnData, an activated action row or button calls
// OnAction; a cancelled list asks OnData to leave (-2), a cancelled or unconsumed key on a page
// root of role 0x41006 calls OnAction. (A subset of the full handler's item rows.)
VOID RouteBuiltInItemEvent(UiDataRecord* Record, ElementEvent* Event, VOID* Data) {
  if (Record == nullptr || reinterpret_cast<UINTN>(Record) == kNoElementData || Record->Kind != kRecordItem) return;
  auto* payload = static_cast<ItemPayload*>(Record->Payload);
  if (payload == nullptr) return;
  const UINT32 role = Record->SubKind;
  switch (Event->Kind) {
    case kEventActivate:
      if (role == kRoleEmptyListB && payload->OnData != nullptr && Data != nullptr) {
        UINT32 index = 0;
        std::memcpy(&index, Data, sizeof index);
        payload->OnData(Record, index);
      } else if ((role == 0x10015 || role == 0x10028) && payload->OnAction != nullptr) {
        payload->OnAction(Record);
      }
      return;
    case kEventCancel:
      if (role == 0x41006 && payload->OnAction != nullptr)
        payload->OnAction(Record);
      else if (role == kRoleEmptyListB && payload->OnData != nullptr)
        payload->OnData(Record, 0xFFFFFFFEu);
      return;
    case kEventRowFocus:
    case kEventEditorState:
    case kEventFocusIn:
    case kEventFocusOut:
    case kEventPointerEnter:
    case kEventPointerLeave:
    case kEventCurrentRecord:
    case kEventEditStarted:
    case kEventClick: return;
    default:
      // A key no widget took.
      if (Event->Kind > 2 && role == 0x41006 && payload->OnAction != nullptr) payload->OnAction(Record);
      return;
  }
}

}  // namespace

VOID EFIAPI OnElementEvent(UiElementNode* Record, ElementEvent* Event, VOID* Data) {
  if (Event == nullptr) return;
  // The widget's record is the data record it was bound to.
  auto* record = reinterpret_cast<UiDataRecord*>(Record);
  // Escape that no widget took, on the backdrop: the session ends (its exit dialog comes later).
  if (Event->Kind == KeyActionAbort && record != nullptr && record == BackdropRecord()) {
    if (CEventManager* manager = GetEventManager()) manager->MainStop = 1;
    if (Data != nullptr) *static_cast<UINT8*>(Data) = 1;
    return;
  }
  RouteBuiltInItemEvent(record, Event, Data);
}
