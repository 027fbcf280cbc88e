// Built without type information: it calls the runtime's classes, which carry none.
#include "setupapp/ElementEvents.h"

#include "engine/base/KeyMap.h"
#include "gui/runtime/EventManager.h"
#include "setupapp/ElementBinding.h"
#include "setupapp/ElementTree.h"
#include "setupapp/FunctionKeys.h"
#include "setupapp/MessageBoxes.h"
#include "setupapp/PopupDialogs.h"
#include "setupapp/SessionState.h"
#include "setupapp/SetupSession.h"

namespace {

constexpr UINT16 kScanF12 = 0x16;

ItemPayload* PayloadOf(UiDataRecord* Record) {
  return Record != nullptr && Record->Kind == kRecordItem ? static_cast<ItemPayload*>(Record->Payload) : nullptr;
}

BOOLEAN RealRecord(const UiDataRecord* Record) {
  return Record != nullptr && reinterpret_cast<UINTN>(Record) != kNoElementData;
}

VOID RunItem(ITEM_HANDLER Handler, UiDataRecord* Record) {
  if (Handler != nullptr) Handler(Record);
}

// The edit box's text from the field, at most its maximum length and always ended.
VOID CopyEditText(const CHAR16* Text) {
  ItemSources& sources = SetupItemSources;
  if (sources.EditText == nullptr || Text == nullptr) return;
  UINTN n = 0;
  while (n < sources.EditMaximum && Text[n] != 0) {
    sources.EditText[n] = Text[n];
    ++n;
  }
  sources.EditText[n] = 0;
}

VOID Activate(UiDataRecord* Record, VOID* Data) {
  ItemPayload* payload = PayloadOf(Record);
  if (payload == nullptr) return;
  switch (Record->SubKind) {
    case kRoleList:
    case kRoleEmptyListA:
    case kRoleEmptyListB:
    case kRoleControlText:
      if (payload->OnData != nullptr) {
        UINT32 index = 0;
        if (Data != nullptr) index = *static_cast<const UINT32*>(Data);
        payload->OnData(Record, index);
      }
      break;
    case kRoleEditText:
      CopyEditText(static_cast<const CHAR16*>(Data));
      RunItem(payload->OnAction, Record);
      break;
    default: RunItem(payload->OnCommit, Record); break;
  }
}

VOID Cancel(UiDataRecord* Record) {
  CEventManager* manager = GetEventManager();
  switch (Record->SubKind) {
    case kRoleList:
    case kRoleEmptyListA:
    case kRoleConfirmDialog:
    case kRolePasswordDialog:
    case kRolePopupListDialog:
      // A dialog's item: a modal dialog ends, a page dialog goes.
      if (SetupDialogs.DialogActive) {
        SetupPopups.Chosen = 0;
        if (manager != nullptr) manager->ModalStop = 1;
      } else {
        ShowCurrentPageAgain(SetupSession.CurrentRecord);
      }
      return;
    default: break;
  }
  // Escape while the popup list stands: nothing chosen.
  if (ElementShow.ShownTree != nullptr && ElementShow.ShownTree == SetupSession.PopupListDialog.Nodes) {
    SetupPopups.Chosen = 0;
    if (manager != nullptr) manager->ModalStop = 1;
    ShowCurrentPageAgain(SetupSession.CurrentRecord);
    return;
  }
  // Escape elsewhere, on the backdrop among them: the function key's own handler.
  OnEscapeKey(nullptr, nullptr, nullptr);
}

}  // namespace

VOID EFIAPI OnElementEvent(UiElementNode* Record, ElementEvent* Event, VOID* Data) {
  if (Event == nullptr) return;
  // The widget's record is the data record it was bound to.
  auto* record = reinterpret_cast<UiDataRecord*>(Record);
  CEventManager* manager = GetEventManager();
  switch (Event->Kind) {
    case KeyActionLeft:
    case KeyActionRight: return;
    case kEventActivate:
      if (RealRecord(record)) Activate(record, Data);
      return;
    case kEventCancel:
      if (RealRecord(record)) Cancel(record);
      // A page container asks whether the key was taken.
      if (Data != nullptr) *static_cast<UINT8*>(Data) = 1;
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
    default: break;
  }
  // A key no widget took: the function keys, none of them over a modal dialog but F12.
  if (manager == nullptr) return;
  const KeyEventRecord key = manager->Key;
  if (!SetupDialogs.DialogActive || key.ScanCode == kScanF12) DispatchFunctionKey(&key);
}
