#include "widgets/TarqSetupPageContainer.h"

#include "engine/base/KeyMap.h"
#include "gui/tree/Control.h"
#include "widgets/ElementEvent.h"

CTarqSetupPageContainer::CTarqSetupPageContainer(CControl* Parent) : CPageContainer(Parent) {
  SetUserData(const_cast<CHAR8*>(kTagSetupPageContainer));
}

CControl* CTarqSetupPageContainer::FindHorizontalList() const {
  // Its children lie under its inner control; a list placed on its own control counts too.
  const CControl* holders[] = {InnerControl, Control};
  for (const CControl* holder : holders) {
    if (holder == nullptr) continue;
    for (CControl* c = holder->FirstChild; c != nullptr; c = c->NextSibling) {
      if (c->Sink != nullptr && c->Sink->IsSameUserData(kTagHorizontalListContainer)) return c;
    }
  }
  return nullptr;
}

void CTarqSetupPageContainer::OnMessage(UINTN Message) {
  if (!TakesMessages()) return;
  if (Message == kMessageLeft || Message == kMessageRight) {
    if (CControl* list = FindHorizontalList()) {
      list->Sink->OnKeyAction(Message == kMessageLeft ? KeyActionLeft : KeyActionRight);
    }
    return;
  }
  if (Message == kMessageTab) {
    PassUp(Message);
    return;
  }
  if (Message != kMessageFocusIn) return;
  RememberFocusEntered(TRUE);
  // Through a page container: the record of the widget at the end of the remembered chain.
  CControl* remembered = Control->LinkedChild;
  if (remembered == nullptr || remembered->Sink == nullptr || !remembered->Sink->IsSameUserData(kTagPageContainer))
    return;
  CControl* end = remembered;
  while (end->LinkedChild != nullptr) end = end->LinkedChild;
  // Only widgets leave their control on the focus trail: the chain ends at a widget's control.
  auto* widget = static_cast<CWidgetBase*>(end->Sink);
  if (widget == nullptr) return;
  RaiseElementEvent(this, kEventCurrentRecord, widget->GetElementNode());
}
