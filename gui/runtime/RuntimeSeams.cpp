// The neutral defaults of RuntimeSeams.h, until the widget library and the graphical setup
// application provide their own (the compositor's are in Compositor.cpp, the image cache's in
// ImageCache.cpp).
#include "gui/runtime/RuntimeSeams.h"

BOOLEAN RouteTouchToGopBridge(INT32 X, INT32 Y) {
  (void)X, (void)Y;
  return FALSE;
}

UINT32 gScreenWidth = 0;
UINT32 gScreenHeight = 0;
