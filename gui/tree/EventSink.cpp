#include "gui/tree/EventSink.h"

#include "gui/tree/Control.h"

namespace {
CDesktopWidget* Desktop = nullptr;
}

void CEventSink::SetControl(CControl* NewControl) {
  if (Control && !NewControl) {
    Control = nullptr;
    Release();
    return;
  }
  Control = NewControl;
}

void CEventSink::Release() {
  if (References == 0) return;
  if (--References == 0) delete this;
}

// The defaults hand pointer events to the parent of the control served; at the root they end.
#define SINK_TO_PARENT(Name)                                                           \
  void CEventSink::Name(INT32 X, INT32 Y, UINT32 Flags, CControl* Hit) {               \
    if (Control && Control->GetParent()) Control->GetParent()->Name(X, Y, Flags, Hit); \
  }
SINK_TO_PARENT(OnLeftDown)
SINK_TO_PARENT(OnLeftUp)
SINK_TO_PARENT(OnReleaseElsewhere)
SINK_TO_PARENT(OnClick)
SINK_TO_PARENT(OnThirdButton)
SINK_TO_PARENT(OnMouseEnter)
SINK_TO_PARENT(OnMouseLeave)
#undef SINK_TO_PARENT

CDesktopWidget::~CDesktopWidget() {
  if (Control) {
    CControl* pageLayer = Control;
    Control = nullptr;  // the page layer's release of this sink must not destroy it again
    pageLayer->SetSink(nullptr);
  }
  if (Root) {
    CControl* root = Root;
    Root = nullptr;
    root->DestroyNow();
  }
}

CDesktopWidget* GetDesktopWidget() {
  if (!Desktop) {
    Desktop = new CDesktopWidget();
    if (Desktop) {
      Desktop->AddRef();
      Desktop->Release();  // the singleton pointer owns the one reference left
    }
  }
  return Desktop;
}

VOID ResetDesktopState() {
  if (!Desktop) return;
  CDesktopWidget* desktop = Desktop;
  Desktop = nullptr;
  delete desktop;
}
