// What a host watches of the kit's drawing: the hosted platform follows each text the kit draws,
// with its rectangle, through the offscreen bitmaps onto the screen, so that scripts can wait for
// text on a graphical screen. The firmware image sets no observer; the kit's reset clears it.
#pragma once

#include "gfx/Bitmap.h"

namespace gfx {

struct DrawObserver {
  void* context;
  // Text (in the paint's encoding) drawn into the pixels within Device: from the pen's start to
  // its end, from the font's ascent to its descent.
  void (*text)(void* context, const void* pixels, const IRect& device, const void* text, size_t byteLength, bool utf16);
  // The Src part of Source drawn into the pixels onto Device (through the matrix), within Clip,
  // at the paint's Alpha.
  void (*bitmap)(void* context, const Bitmap& source, const IRect& src, const void* pixels, const Rect& device,
                 const IRect& clip, uint32_t alpha);
  // Device of the pixels painted over in one opaque colour (an erase, an opaque fill).
  void (*fill)(void* context, const void* pixels, const IRect& device);
};

// The observer (null for none); it must outlive its use.
void SetDrawObserver(const DrawObserver* observer);
const DrawObserver* GetDrawObserver();

}  // namespace gfx
