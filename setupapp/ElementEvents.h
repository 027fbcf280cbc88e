// The element event handler and the page navigation: what a widget's event does to the variable
// cache (a question's value written, its driver's callback run, a pending reset), to the pages (a
// form switched to, a page refreshed on its tick) and to the dialogs (the exit confirmation on
// Escape), and the function keys that no widget took.
#pragma once

#include "SetupDataLayout.h"
#include "UiElementNode.h"
#include "uefi/UefiBase.h"
#include "widgets/ElementEvent.h"

// The bits of the forms-UI seam's UiStateMask that the handler keeps.
constexpr UINT64 kUiStateValueChange = 0x1;  // a value change is being handled
constexpr UINT64 kUiStateEditorOpen = 0x2;   // a date or time editor is open
constexpr UINT64 kUiStateRefreshAll = 0x4;   // every standing page is refreshed at the next pass

// What the handler keeps beside the session's navigation state.
struct ElementEventState {
  BOOLEAN EditorOpen;  // 1 while a date or time editor is open
  // The last value change: the status of its write and of its callback (for the tests' eyes too).
  EFI_STATUS LastWrite;
  EFI_STATUS LastCallback;
};
extern ElementEventState ElementEvents;

// The widgets' event callback (ELEMENT_EVENT_CALLBACK); Record is the widget's data record.
VOID EFIAPI OnElementEvent(UiElementNode* Record, ElementEvent* Event, VOID* Data);
// A question's condition acted on (boots, exit actions, driver health); TRUE when it was handled.
BOOLEAN ActivateQuestionControl(SetupControlRecord* Control, UiDataRecord* Record);
// A page tree becomes the current page and is shown, focused on its form's row.
VOID SwitchToPageElement(UiElementNode* Page, UiDataRecord* PageRecord);
// The engine's leaving after a form's submit-exit or discard-exit: nothing in this system (the
// list of form pages both search is never filled); EFI_UNSUPPORTED.
EFI_STATUS LeaveCurrentForm();
VOID SwitchToPageByKey(UINT16 PageId);

// The driver's teardown.
VOID ResetElementEventState();
