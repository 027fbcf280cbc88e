#include "widgets/WidgetLibrary.h"

#include "widgets/OptionListWidget.h"
#include "widgets/PageContainer.h"

VOID ResetWidgetLibraryState() {
  PageAnimationIdle = 1;
  ResetPopupSelectionState();
}
