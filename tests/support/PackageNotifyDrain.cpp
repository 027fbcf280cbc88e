/*
 * Forwards to the global function; without the leading :: the wrapper would call itself.
 */
#include "tests/support/PackageNotifyDrain.h"

#include "gui/runtime/EventManager.h"

namespace drain {

void DrainPackageNotifications() { ::DrainPackageNotifications(); }

}  // namespace drain
