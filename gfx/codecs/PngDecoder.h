// The kit's PNG decoder over libpng: every PNG colour type and depth into a 32-bit premultiplied
// bitmap. libpng expands palettes, low depths and tRNS to alpha, strips 16-bit samples to their
// high byte, turns grey into RGB, adds an opaque filler and undoes interlacing; nothing else is
// applied (no gamma correction). The bytes may come from any removable volume: they are read
// within their size only, and the picture's size is bounded before anything is allocated for it.
#pragma once

#include "gfx/Bitmap.h"
#include "gfx/codecs/ImageSize.h"

namespace gfx {

// Pictures wider or higher than this, or with more pixels than kMaxPngPixels, are refused: the
// kit's bound for every decoder (ImageSize.h).
constexpr uint32_t kMaxPngSide = kMaxImageSide;
constexpr uint64_t kMaxPngPixels = kMaxImagePixels;

enum class PngResult {
  Decoded,
  NotPng,       // no PNG signature
  Truncated,    // the file ends before the picture does
  Corrupt,      // a damaged chunk, CRC or compressed stream, or a header libpng refuses
  TooLarge,     // past kMaxPngSide or kMaxPngPixels
  OutOfMemory,  // libpng's work memory or the pixels could not be had
};

// Decodes size bytes into bitmap (configured ARGB8888 with pixels of its own, marked opaque when
// every pixel is). On any other result the bitmap is left reset, without pixels.
PngResult DecodePng(const void* bytes, size_t size, Bitmap* bitmap);

}  // namespace gfx
