#include "widgets/WidgetLibrary.h"

#include "widgets/PageContainer.h"

VOID ResetWidgetLibraryState() { PageAnimationIdle = 1; }
