// The widget library stands on the runtime and the boot layer's floor and below; the graphical setup
// above it is out of its reach.
#include "engine/base/BaseLib.h"
#include "gui/tree/Control.h"
#include "setupapp/SetupApp.h"  // rejected: a higher floor
#include "widgets/PageContainer.h"
