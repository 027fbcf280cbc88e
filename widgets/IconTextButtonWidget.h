// The icon-text button (element kind 1017): an icon button with a legend, the bound text, placed
// where its attributes say or centred on the image.
#pragma once

#include "gui/widget/TextLabel.h"
#include "widgets/IconButtonWidget.h"

constexpr UINT32 kAttrLegendX = 403;
constexpr UINT32 kAttrLegendY = 404;
constexpr INT32 kLegendTextSize = 9;
constexpr INT32 kLegendFirstWidth = 50;

class CIconTextButtonWidget : public CIconButtonWidget {
 public:
  explicit CIconTextButtonWidget(CControl* Parent);

  void ApplyAttributes(const LayoutAttribute* List) override;
  // A non-empty text becomes the legend, which is placed or centred.
  void BindEngineData(VOID* Data) override;
  // The icon button's, and the legend hidden in state 2.
  void SetState(INT32 NewState) override;

  CTextLabel* Legend = nullptr;
  INT32 LegendX = -1;
  INT32 LegendY = -1;
};
