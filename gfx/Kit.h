// The graphics kit as a whole.
#pragma once

#include "gfx/Canvas.h"

namespace gfx {

// Frees the kit's globals (the FreeType library, the default typeface, the glyph cache, the kept
// corner spans) and puts them back to their load-time values. The driver's teardown calls it after
// everything that holds kit objects has released them; a typeface still held then keeps no face
// and draws nothing.
void ResetGraphicsKitState();

}  // namespace gfx
