/*
 * Builds the cursor from a stock CEventSink and a control that loads and shows the arrow image.
 */
#include "gui/widget/CursorSink.h"

#include "BoardProtocols.h"
#include "gui/tree/Control.h"
#include "gui/widget/WidgetBase.h"  // the cursor images

CEventSink* CreateCursorSink(CControl* Parent) {
  CEventSink* sink = new CEventSink();
  if (sink == nullptr) return nullptr;
  CControl* control = new CControl(Parent);
  if (control == nullptr) {
    sink->Release();
    return nullptr;
  }
  // The count goes from 1 to 2, so the control's release leaves the creator's reference.
  sink->AddRef();  // the control's
  control->SetSink(sink);
  control->SetWidth(kCursorSize);
  control->SetHeight(kCursorSize);
  control->SetShowImage(1);
  control->SetImageFromFvFile(&gUiResourcesFileGuid, kCursorArrowImage);
  return sink;
}
