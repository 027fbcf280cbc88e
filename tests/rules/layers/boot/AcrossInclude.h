// boot/ and gui/ share a floor but include neither each other.
#include "gui/runtime/EventManager.h"  // rejected: across the floor
#include "textui/TextScreen.h"
