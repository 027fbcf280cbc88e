// The kit's FreeType library and glyph cache (internal to gfx/).
#pragma once

#include "gfx/Typeface.h"

namespace gfx {

// A rendered glyph: 8-bit coverage rows (0..255), its image offset from the origin and metrics.
struct CachedGlyph {
  CachedGlyph* next;
  uint32_t faceId;
  int32_t size;  // 26.6
  uint32_t codePoint;
  bool antiAlias;
  GlyphMetrics metrics;
  uint8_t* image;  // metrics.width × metrics.height bytes
};

// The library, created on first use over the kit's allocator; null when FreeType cannot start.
void* GetFreeTypeLibrary();
// The cached glyph of the code point (loaded and rendered on a miss); null when the face has none
// to give or memory ran out.
const CachedGlyph* FindGlyph(Typeface* face, int32_t size26Dot6, uint32_t codePoint, bool antiAlias);
// Text sizes as the kit hands them to FreeType.
int32_t TextSizeTo26Dot6(float size);

// The blur's work memory: kept between blurs up to kBlurScratchKept bytes (a shadow after
// another), a larger one given back after its blur; the kit's reset frees it.
constexpr size_t kBlurScratchKept = 1u << 20;
float* BlurScratch(size_t floats);  // 16-byte aligned; null when memory runs out
void ReleaseBlurScratch(float* scratch);
void FreeBlurScratch();

}  // namespace gfx
