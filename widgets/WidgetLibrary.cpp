/*
 * Returns the widgets' shared state to its starting values, for use after the widgets are gone.
 */
#include "widgets/WidgetLibrary.h"

#include "widgets/EditWidget.h"
#include "widgets/OptionListWidget.h"
#include "widgets/PageContainer.h"
#include "widgets/WidgetSeams.h"

VOID ResetWidgetLibraryState() {
  PageAnimationIdle = 1;
  ResetPopupSelectionState();
  gEditStepDirection = 0;
  ResetWidgetSetupSeams();
}
