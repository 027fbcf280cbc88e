/*
 * Tests whether a widget is bound to an element record and calls its owner's event callback
 * directly, before returning to the caller.
 */
#include "widgets/ElementEvent.h"

#include "gui/widget/WidgetBase.h"

const CHAR8 kTagPageContainer[] = "CPageContainer";
const CHAR8 kTagSetupPageContainer[] = "CTarqSetupPageContainer";
const CHAR8 kTagVerticalListContainer[] = "CVerticalListContainer";
const CHAR8 kTagHorizontalListContainer[] = "CHorizontalListContainer";
const CHAR8 kTagTreeNodeContainer[] = "CTreeNodeContainer";

BOOLEAN HasElementRecord(const CWidgetBase* Widget) {
  return Widget != nullptr && Widget->ElementNode != nullptr &&
         Widget->ElementNode != reinterpret_cast<UiElementNode*>(~static_cast<UINTN>(0));
}

BOOLEAN RaiseElementEvent(CWidgetBase* Widget, UINT32 Kind, VOID* Data) {
  if (Widget == nullptr || Widget->EventCallback == nullptr) return FALSE;
  // The event lives in this stack frame, so its address is valid only until the callback returns.
  // The record is passed on unchecked.
  ElementEvent event = {Kind};
  reinterpret_cast<ELEMENT_EVENT_CALLBACK>(Widget->EventCallback)(Widget->ElementNode, &event, Data);
  return TRUE;
}
