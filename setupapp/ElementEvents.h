// The element event handler: what a widget's event does to the variable cache, the pages and the
// dialogs. Until the handler's full form lands (the event handler and page navigation), it answers
// the built-in items and dialogs: an activated item runs its handler, Escape closes a dialog (ends
// a modal one), the keys no widget took go to the function keys (F12 also over a modal dialog,
// the others not), and Escape on the backdrop asks whether to leave without saving.
#pragma once

#include "UiElementNode.h"
#include "uefi/UefiBase.h"
#include "widgets/ElementEvent.h"

// The widgets' event callback (ELEMENT_EVENT_CALLBACK); Record is the widget's data record.
VOID EFIAPI OnElementEvent(UiElementNode* Record, ElementEvent* Event, VOID* Data);
