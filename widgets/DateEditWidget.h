// The date editor (element kind 1010): day, month and year columns over the bound EFI_TIME-shaped
// bytes (year at 0, month at 2, day at 3), the summary white (widgets/DateTimeEditWidget.h).
#pragma once

#include "widgets/DateTimeEditWidget.h"

class CDateEditWidget : public CDateTimeEditWidget {
 public:
  explicit CDateEditWidget(CControl* Parent) : CDateTimeEditWidget(Parent, TRUE) {}
};
