#include "tests/support/PackageNotifyDrain.h"

#include "gui/EventManager.h"

namespace drain {

void DrainPackageNotifications() { ::DrainPackageNotifications(); }

}  // namespace drain
