// The mouse cursor: a plain sink whose 32 x 32 control shows the arrow image of the board's
// resource file.
#pragma once

#include "gui/tree/EventSink.h"

constexpr INT32 kCursorSize = 32;

// The sink (the creator's reference) with its control under the parent; null when memory runs out.
CEventSink* CreateCursorSink(CControl* Parent);
