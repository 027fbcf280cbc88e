// The control's focus searches and its active item: how keys find the next control to focus inside
// a container, and how a container marks the end of its remembered-child chain.
#include "gui/tree/Control.h"
#include "gui/tree/EventSink.h"

namespace {

BOOLEAN TakesFocus(const CControl* Control) {
  return Control->Sink && Control->Focusable && Control->Visible && Control->FocusEnabled;
}

}  // namespace

CControl* CControl::FindFocusableForward(CControl* Start) {
  for (CControl* c = Start; c; c = c->NextSibling) {
    // An invisible control hides its whole subtree from the search.
    if (!c->Visible) continue;
    if (TakesFocus(c)) return c;
    if (CControl* r = FindFocusableForward(c->LinkedChild)) return r;
    if (c->FirstChild) {
      if (CControl* r = FindFocusableForward(c->FirstChild)) return r;
    }
  }
  return nullptr;
}

CControl* CControl::FindFocusableBackward(CControl* Start) {
  for (CControl* c = Start; c; c = c->PreviousSibling) {
    if (!c->Visible) continue;
    if (TakesFocus(c)) return c;
    if (CControl* r = FindFocusableBackward(c->LinkedChild)) return r;
    if (c->LastChild) {
      if (CControl* r = FindFocusableBackward(c->LastChild)) return r;
    }
  }
  return nullptr;
}

void CControl::UpdateActiveItem() {
  if (!TracksActiveItem) return;
  if (CControl* previous = ActiveItem) {
    ActiveItem = nullptr;
    previous->IsActiveItem = 0;
    if (previous->Sink) previous->Sink->OnActiveItemChanged();
  }
  CControl* end = LinkedChild;
  if (!end) return;
  while (end->LinkedChild) end = end->LinkedChild;
  ActiveItem = end;
  end->IsActiveItem = 1;
  if (end->Sink) end->Sink->OnActiveItemChanged();
}
