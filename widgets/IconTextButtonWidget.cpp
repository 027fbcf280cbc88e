/*
 * Adds a text legend on top of the icon button's image control. Attributes supply its font and
 * place, and binding data supplies its text and then positions it, so attributes should be applied
 * before the binding they are meant to affect. If the legend could not be built, the methods skip
 * its part and still run the icon button's.
 */
#include "widgets/IconTextButtonWidget.h"

#include "engine/base/StringUtil.h"
#include "gui/tree/Control.h"
#include "widgets/WidgetAttributes.h"

CIconTextButtonWidget::CIconTextButtonWidget(CControl* Parent) : CIconButtonWidget(Parent) {
  if (ImageControl == nullptr) return;
  Legend = new CTextLabel(ImageControl);
  if (Legend == nullptr) return;
  Legend->Release();  // its control keeps it
  Legend->VerticalAlign = 1;
  Legend->FontSize = ScaleToScreenY(kLegendTextSize);
  if (CControl* legend = Legend->GetControl()) {
    legend->SetAutoSize(1);
    legend->SetWidth(kLegendFirstWidth);
    legend->SetTextColour(0xFFFFFFFF);
    legend->SetAcceptsPointer(0);
  }
}

void CIconTextButtonWidget::ApplyAttributes(const LayoutAttribute* List) {
  CIconButtonWidget::ApplyAttributes(List);
  CControl* legend = Legend != nullptr ? Legend->GetControl() : nullptr;
  if (legend == nullptr) return;
  UINT64 number = 0;
  if (ReadAttributeNumber(List, kAttrLegendX, &number)) LegendX = INT32(number);
  if (ReadAttributeNumber(List, kAttrLegendY, &number)) LegendY = INT32(number);
  if (BackgroundColour[kLookNormal] != 0) legend->SetBackgroundColour(BackgroundColour[kLookNormal]);
  // A given size is used as it stands; only the built-in 9 is scaled to the screen.
  Legend->FontSize = ExtraNumber != 0 ? ExtraNumber : ScaleToScreenY(kLegendTextSize);
  Legend->FontFile = FontFile;
  Legend->VerticalAlign = 1;
  legend->SetTextColour(0xFFFFFFFF);
}

void CIconTextButtonWidget::BindEngineData(VOID* Data) {
  // The new text is shown before the old one goes: the legend keeps the pointer.
  const CHAR16* text = static_cast<const CHAR16*>(Data);
  const BOOLEAN shown = text != nullptr && WideStringLength(text) != 0;
  // An empty new text clears the legend only if it shows the data bound until now, whose pointer
  // the base call is about to replace. Any other legend text is left alone.
  if (Legend != nullptr && (shown || Legend->Text == EngineData)) SetLabelText(Legend, shown ? text : u"");
  CWidgetBase::BindEngineData(Data);
  CControl* legend = Legend != nullptr ? Legend->GetControl() : nullptr;
  if (legend == nullptr || InnerControl == nullptr) return;
  // Centring needs both coordinates at -1. With an inner width of 103 and a legend 40 wide, X is
  // 100 / 2 - 20 = 30. The text is set first because the legend's size enters the sum.
  if (LegendX == -1 && LegendY == -1) {
    legend->SetX((InnerControl->Width - 3) / 2 - legend->Width / 2);
    legend->SetY(InnerControl->Height / 2 - legend->Height / 2);
  } else {
    legend->SetX(LegendX);
    legend->SetY(LegendY);
  }
}

void CIconTextButtonWidget::SetState(INT32 NewState) {
  CIconButtonWidget::SetState(NewState);
  if (Legend != nullptr && Legend->GetControl() != nullptr) Legend->GetControl()->SetVisible(NewState != kWidgetHidden);
}
