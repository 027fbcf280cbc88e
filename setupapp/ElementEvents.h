// The element event handler: what a widget's event does to the variable cache, the pages and the
// dialogs. Until the handler's full form lands (the event handler and page navigation), it answers
// Escape on the backdrop page, which ends the session so that the boot goes on, and routes the
// built-in items' own handlers of lists, action rows, buttons and page roots (the flash utility's).
#pragma once

#include "UiElementNode.h"
#include "uefi/UefiBase.h"
#include "widgets/ElementEvent.h"

// The widgets' event callback (ELEMENT_EVENT_CALLBACK); Record is the widget's data record.
VOID EFIAPI OnElementEvent(UiElementNode* Record, ElementEvent* Event, VOID* Data);
