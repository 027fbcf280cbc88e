// The graphics kit's image decoder for JPEG, which the image cache takes for a stream that starts
// FF D8 FF: the stream is read whole, decoded by the JPEG decoder's kit front end
// (DecodeJpegToRgb, JpegDecoder.h: the byte scan, a JFIF header required, no restart interval)
// and handed over as an opaque 32-bit bitmap of the picture's size. Each decode has its own state.
#pragma once

#include "gfx/Bitmap.h"
#include "gfx/Stream.h"

namespace gfx {

class CJpegImageDecoder {
 public:
  // The kit's code of the format this decoder reads.
  enum Format { kJpegFormat = 4 };
  // What a decode is asked for: the bounds or the pixels too. This decoder always decodes the
  // pixels.
  enum Mode { kDecodeBoundsMode, kDecodePixelsMode };

  Format getFormat() const { return kJpegFormat; }

  // Decodes the stream's bytes from its start into bitmap: ARGB8888 at the picture's size, with
  // pixels of its own (alpha 255), marked opaque. False, the bitmap left reset, for a file the
  // decoder refuses, a stream that does not read whole, or no memory.
  bool decode(Stream* stream, Bitmap* bitmap, Mode mode);
};

}  // namespace gfx
