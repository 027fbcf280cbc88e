// Kept rasteriser spans of round rectangles' corner bands (internal to gfx/).
#pragma once

#include <ft2build.h>
#include FT_FREETYPE_H

#include "gfx/Types.h"

namespace gfx {

// A corner band's outline and its clip, relative to a whole-pixel origin. The rasteriser works in
// integers and only on differences, so the same key at another whole-pixel place gives the same
// spans moved by whole pixels.
struct CornerKey {
  static constexpr int32_t Points = 10;
  FT_Vector points[Points];  // 26.6
  char tags[Points];
  IRect clip;  // the rows to render, cut to the band's bounds
};

// One call of the rasteriser's span function: `count` spans from `first`, at row y.
struct KeptRow {
  int32_t y;
  int32_t first;
  int32_t count;
};

struct KeptSpans {
  const KeptRow* rows;
  int32_t rowCount;
  const FT_Span* spans;
};

// Bounds: a UI keeps a few dozen corner shapes; a band too large for its share is not kept.
constexpr int32_t kCornerCacheEntries = 32;
constexpr size_t kCornerCacheBytes = 256u << 10;
constexpr size_t kCornerEntryBytes = kCornerCacheBytes / 8;

// The kept spans of the key (valid until the next KeepCornerSpans or FreeCornerCache).
bool FindCornerSpans(const CornerKey& key, KeptSpans* out);
// Keeps a copy of the spans under the key, the least recently used entries giving way; nothing is
// kept when memory runs out or the band is over its share.
void KeepCornerSpans(const CornerKey& key, const KeptRow* rows, int32_t rowCount, const FT_Span* spans,
                     int32_t spanCount);
// Frees every entry (the kit's reset calls it).
void FreeCornerCache();

struct CornerCacheStats {
  int32_t entries;
  size_t bytes;
  uint64_t hits;
};
CornerCacheStats GetCornerCacheStats();

}  // namespace gfx
