#include "widgets/LevelBarWidget.h"

#include <cstring>

#include "gui/tree/Control.h"
#include "gui/widget/LayoutAttributeIds.h"
#include "widgets/WidgetAttributes.h"

CLevelBarWidget::CLevelBarWidget(CControl* Parent) : CWidgetBase(Parent) {
  if (Control != nullptr) Control->SetBackgroundColour(kLevelBarTrack);
  if (InnerControl == nullptr) return;
  Fill = new CControl(InnerControl);
  if (Fill == nullptr) return;
  Fill->SetX(1);
  Fill->SetY(1);
  Fill->SetWidth(2);
  Fill->SetVisible(1);
}

void CLevelBarWidget::OnWidthChanged() {
  CWidgetBase::OnWidthChanged();
  if (Fill != nullptr && InnerControl != nullptr) Fill->SetWidth(InnerControl->Width - 1);
}

void CLevelBarWidget::OnHeightChanged() {
  CWidgetBase::OnHeightChanged();
  if (Fill != nullptr && InnerControl != nullptr) Fill->SetHeight(InnerControl->Height - 2);
}

void CLevelBarWidget::ApplyAttributes(const LayoutAttribute* List) {
  CWidgetBase::ApplyAttributes(List);
  UINT64 colour = 0;
  if (Fill != nullptr && ReadAttributeNumber(List, kAttrBackgroundColour, &colour) && colour != 0) {
    Fill->SetBackgroundColour(UINT32(colour));
  }
}

void CLevelBarWidget::BindEngineData(VOID* Data) { BindLevelData(Data, 0); }

void CLevelBarWidget::BindLevelData(VOID* Data, UINT32 Length) {
  CWidgetBase::BindEngineData(Data);
  if (EngineData == nullptr || Fill == nullptr || Control == nullptr) return;
  Maximum = Length != 0 ? Length : kLevelBarDefaultMaximum;
  // Bytes shorter than a word are read as far as they go: the rest of the word is not theirs.
  UINT32 value = 0;
  memcpy(&value, EngineData, Length == 0 || Length > sizeof value ? sizeof value : Length);
  Value = value;
  Fill->SetVisible(1);
  // The percentage is truncated before it is applied; a value above the maximum fills beyond the
  // track, in 64 bits so that a large value does not wrap round to a small fill, and no wider than
  // a control may be (its edges must stay within 32 bits).
  const UINT64 percent = UINT64(value) * 100 / Maximum;
  const UINT64 track = Control->Width > 2 ? UINT64(Control->Width - 2) : 0;
  const UINT64 width = track * percent / 100;
  Fill->SetWidth(width > kLevelBarWidest ? kLevelBarWidest : INT32(width));
  Fill->SetBackgroundColour(kLevelBarFill);
}

void CLevelBarWidget::SetState(INT32 NewState) {
  CWidgetBase::SetState(NewState);
  if (Control != nullptr) Control->SetVisible(NewState != kWidgetHidden);
}
