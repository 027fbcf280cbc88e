/*
 * Holds the look of a draw and answers text measurements from it. Typeface, shader and filters are
 * counted references, so copying a paint shares those objects and destroying it gives its
 * references back. The measuring methods hold the typeface for the length of the call, turn the
 * text size into 26.6 and then read the FreeType face or the glyph cache.
 */
#include "gfx/Paint.h"

#include "gfx/Glyphs.h"
#include "gfx/Text.h"

#include <ft2build.h>
#include FT_FREETYPE_H

namespace gfx {

Paint::~Paint() {
  SafeUnref(typeface_);
  SafeUnref(shader_);
  SafeUnref(maskFilter_);
  SafeUnref(colorFilter_);
}

Paint::Paint(const Paint& other)
    : color_(other.color_),
      antiAlias_(other.antiAlias_),
      style_(other.style_),
      encoding_(other.encoding_),
      strokeWidth_(other.strokeWidth_),
      textSize_(other.textSize_),
      typeface_(SafeRef(other.typeface_)),
      shader_(SafeRef(other.shader_)),
      maskFilter_(SafeRef(other.maskFilter_)),
      colorFilter_(SafeRef(other.colorFilter_)) {}

Paint& Paint::operator=(const Paint& other) {
  if (this == &other) return *this;
  // The setters release what this paint held before; plain pointer copies would leave the counts
  // wrong.
  setTypeface(other.typeface_);
  setShader(other.shader_);
  setMaskFilter(other.maskFilter_);
  setColorFilter(other.colorFilter_);
  color_ = other.color_;
  antiAlias_ = other.antiAlias_;
  style_ = other.style_;
  encoding_ = other.encoding_;
  strokeWidth_ = other.strokeWidth_;
  textSize_ = other.textSize_;
  return *this;
}

template <typename T>
static T* Replace(T*& slot, T* value) {
  // The new reference is taken before the old one goes, so setting the object already in the slot
  // cannot destroy it at a count of one.
  SafeRef(value);
  SafeUnref(slot);
  slot = value;
  return value;
}

Typeface* Paint::setTypeface(Typeface* face) { return Replace(typeface_, face); }
Shader* Paint::setShader(Shader* shader) { return Replace(shader_, shader); }
MaskFilter* Paint::setMaskFilter(MaskFilter* filter) { return Replace(maskFilter_, filter); }
ColorFilter* Paint::setColorFilter(ColorFilter* filter) { return Replace(colorFilter_, filter); }

bool Paint::getFontMetrics(FontMetrics* metrics) const {
  *metrics = FontMetrics{};
  TypefaceRef tf(typeface_);
  // This has to precede the reads below: they see the face's current size, which another paint
  // with the same typeface may have changed.
  if (tf.get() == nullptr || !tf.get()->selectSize(TextSizeTo26Dot6(textSize_))) return false;
  FT_Face face = static_cast<FT_Face>(tf.get()->face());
  const FT_Size_Metrics& m = face->size->metrics;
  // FreeType's y grows upwards; the kit's downwards.
  metrics->ascent = -float(m.ascender) / 64;
  metrics->descent = -float(m.descender) / 64;
  float height = float(m.height) / 64;
  // Ascender 704, descender -192 and height 960 give ascent -11, descent 3, height 15 and so
  // leading 1.
  float leading = height - (metrics->descent - metrics->ascent);
  metrics->leading = leading > 0 ? leading : 0;
  // y_scale is a 16.16 factor from font units to 1/64 pixel: 24576 for an em of 2048 units at 12
  // pixels, which makes scale 12 / 2048.
  float scale = float(m.y_scale) / 65536.0f / 64.0f;
  metrics->top = -float(face->bbox.yMax) * scale;
  metrics->bottom = -float(face->bbox.yMin) * scale;
  return true;
}

bool Paint::getGlyphMetrics(uint32_t codePoint, GlyphMetrics* metrics) const {
  *metrics = GlyphMetrics{};
  TypefaceRef tf(typeface_);
  const CachedGlyph* g = FindGlyph(tf.get(), TextSizeTo26Dot6(textSize_), codePoint, antiAlias_);
  if (g == nullptr) return false;
  *metrics = g->metrics;
  return true;
}

float Paint::measureText(const void* text, size_t byteLength) const {
  TypefaceRef tf(typeface_);
  int32_t size = TextSizeTo26Dot6(textSize_);
  TextReader reader(text, byteLength, encoding_ == Utf16Encoding);
  // 16.16 summed in 64 bits: with advances of 7 pixels (458752) a 32-bit sum would overflow past
  // 4681 glyphs.
  int64_t total = 0;
  uint32_t cp;
  while (reader.next(&cp)) {
    const CachedGlyph* g = FindGlyph(tf.get(), size, cp, antiAlias_);
    if (g != nullptr) total += g->metrics.advanceX;
  }
  return float(total) / 65536.0f;
}

}  // namespace gfx
