// The graphical setup stands on the widget library and every floor below; the firmware update above
// it (which fills the setup's flash-utility seam) is out of its reach, and so is the driver.
#include "boot/options/BootMenu.h"
#include "driver/LayerWiring.h"  // rejected: a higher floor
#include "engine/session/FormsUi.h"
#include "gui/runtime/EventManager.h"
#include "setupapp/ElementTree.h"
#include "update/FlashUtility.h"  // rejected: a higher floor
#include "widgets/WidgetFactory.h"
