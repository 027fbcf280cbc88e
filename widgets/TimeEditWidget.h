// The time editor (element kind 1011): hour, minute and second columns over the bound
// EFI_TIME-shaped bytes (4, 5 and 6), the summary dark grey (widgets/DateTimeEditWidget.h).
#pragma once

#include "widgets/DateTimeEditWidget.h"

class CTimeEditWidget : public CDateTimeEditWidget {
 public:
  explicit CTimeEditWidget(CControl* Parent) : CDateTimeEditWidget(Parent, FALSE) {}
};
