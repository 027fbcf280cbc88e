// How a draw looks: colour, anti-aliasing, fill or stroke, text, shader and filters.
#pragma once

#include "gfx/Filters.h"
#include "gfx/Shader.h"
#include "gfx/Typeface.h"

namespace gfx {

class Paint : public Object {
 public:
  enum Style { FillStyle, StrokeStyle };
  enum TextEncoding { Utf8Encoding, Utf16Encoding };

  // Colour 0xFF000000, no anti-aliasing, fill, stroke width 0, text size 12, UTF-8 text, the
  // default typeface, no shader or filters.
  Paint() = default;
  ~Paint();
  Paint(const Paint& other);
  Paint& operator=(const Paint& other);

  void setColor(Color c) { color_ = c; }
  Color getColor() const { return color_; }
  void setAlpha(uint32_t a) { color_ = (color_ & 0x00FFFFFF) | ((a & 0xFF) << 24); }
  uint32_t getAlpha() const { return color_ >> 24; }
  void setAntiAlias(bool aa) { antiAlias_ = aa; }
  bool isAntiAlias() const { return antiAlias_; }
  void setStyle(Style s) { style_ = s; }
  Style getStyle() const { return style_; }
  // 0 is a one-pixel hairline whatever the matrix.
  void setStrokeWidth(float w) { strokeWidth_ = w < 0 ? 0 : w; }
  float getStrokeWidth() const { return strokeWidth_; }
  void setTextSize(float s) { textSize_ = s > 0 ? s : textSize_; }
  float getTextSize() const { return textSize_; }
  void setTextEncoding(TextEncoding e) { encoding_ = e; }
  TextEncoding getTextEncoding() const { return encoding_; }

  // The setters take their own reference; null removes. They return their argument.
  Typeface* setTypeface(Typeface* face);
  Typeface* getTypeface() const { return typeface_; }
  Shader* setShader(Shader* shader);
  Shader* getShader() const { return shader_; }
  MaskFilter* setMaskFilter(MaskFilter* filter);
  MaskFilter* getMaskFilter() const { return maskFilter_; }
  ColorFilter* setColorFilter(ColorFilter* filter);
  ColorFilter* getColorFilter() const { return colorFilter_; }

  // Metrics of the paint's typeface (or the default one) at its text size; false when there is
  // no typeface at all (the metrics are then zero).
  bool getFontMetrics(FontMetrics* metrics) const;
  // The glyph of one code point (surrogate pairs already joined by the caller).
  bool getGlyphMetrics(uint32_t codePoint, GlyphMetrics* metrics) const;
  // Sum of the rounded advances of the text in the paint's encoding.
  float measureText(const void* text, size_t byteLength) const;

 private:
  Color color_ = ColorBlack;
  bool antiAlias_ = false;
  Style style_ = FillStyle;
  TextEncoding encoding_ = Utf8Encoding;
  float strokeWidth_ = 0;
  float textSize_ = 12;
  Typeface* typeface_ = nullptr;
  Shader* shader_ = nullptr;
  MaskFilter* maskFilter_ = nullptr;
  ColorFilter* colorFilter_ = nullptr;
};

}  // namespace gfx
