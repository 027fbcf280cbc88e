// Typefaces over FreeType faces read from memory. Glyphs are loaded with one fixed hinting mode
// (light auto-hinting), on which the advances' lsb/rsb deltas depend.
#pragma once

#include "gfx/Stream.h"

namespace gfx {

class Typeface : public RefCounted {
 public:
  // A face from the whole content of the stream (read once into memory, the stream is not kept);
  // null when it is no font FreeType reads. The caller owns the returned reference.
  static Typeface* MakeFromStream(Stream* stream);
  // A face over bytes that outlive it, read in place rather than copied (a font file of several
  // hundred kilobytes to megabytes): the caller keeps the bytes, unchanged, until the typeface's
  // last reference is gone, and frees them only then. Null when they are no font FreeType reads.
  static Typeface* MakeFromBorrowedBytes(const void* bytes, size_t length);
  // The fallback face set by the font host (a new reference), or null when none is set.
  static Typeface* RefDefault();
  // Installs the fallback face (takes its own reference; null clears it).
  static void SetDefault(Typeface* face);

  uint32_t uniqueId() const { return id_; }
  // For the kit's own code: the FreeType face (FT_Face), sized to the text size (26.6 pixels).
  void* face() const { return face_; }
  bool selectSize(int32_t size26Dot6);

 protected:
  ~Typeface() override;

 private:
  Typeface() = default;
  static Typeface* MakeOver(const uint8_t* bytes, size_t length, uint8_t* owned);
  void* face_ = nullptr;
  uint8_t* bytes_ = nullptr;  // the face's copy, owned; null for borrowed bytes
  uint32_t id_ = 0;
  int32_t size_ = 0;
  // Every live typeface, so that the kit's reset can let go of faces its library takes with it.
  Typeface* next_ = nullptr;
  Typeface* previous_ = nullptr;
  friend void ResetGraphicsKitState();
};

// Font metrics of one (typeface, size): y offsets from the baseline, y growing downwards, so the
// ascent is negative above the baseline and the descent positive below it.
struct FontMetrics {
  float top;      // highest extent of any glyph (<= ascent)
  float ascent;   // negative
  float descent;  // positive
  float bottom;   // lowest extent of any glyph
  float leading;  // extra space between lines (>= 0)
};

// Per code point: the hinted advance in 16.16 fixed point and FreeType's hinting deltas in 26.6.
struct GlyphMetrics {
  int32_t advanceX;  // 16.16
  int32_t lsbDelta;  // 26.6
  int32_t rsbDelta;  // 26.6
  int32_t width;     // pixels of the rendered glyph
  int32_t height;
  int32_t left;  // offset of the glyph's image from the origin, x
  int32_t top;   // offset of the glyph's image from the origin, y (negative: above the baseline)
};

// Frees every cached glyph image and size object; the faces stay.
void PurgeGlyphCache();

}  // namespace gfx
