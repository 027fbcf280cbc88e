// Code points out of the paint's text encodings, and the typeface a paint draws with (internal).
#pragma once

#include "gfx/Typeface.h"

namespace gfx {

class TextReader {
 public:
  TextReader(const void* text, size_t byteLength, bool utf16)
      : bytes_(static_cast<const uint8_t*>(text)), length_(text != nullptr ? byteLength : 0), utf16_(utf16) {}

  // The next code point; malformed input gives U+FFFD and moves on.
  bool next(uint32_t* cp) {
    if (utf16_) return next16(cp);
    if (offset_ >= length_) return false;
    uint32_t b = bytes_[offset_++];
    if (b < 0x80) return *cp = b, true;
    int extra = b >= 0xF0 ? 3 : b >= 0xE0 ? 2 : b >= 0xC0 ? 1 : -1;
    if (extra < 0 || b > 0xF4) return *cp = 0xFFFD, true;
    uint32_t v = b & (0x3F >> extra);
    for (int i = 0; i < extra; ++i) {
      if (offset_ >= length_ || (bytes_[offset_] & 0xC0) != 0x80) return *cp = 0xFFFD, true;
      v = (v << 6) | (bytes_[offset_++] & 0x3F);
    }
    *cp = v;
    return true;
  }

 private:
  uint32_t unit(size_t i) const { return uint32_t(bytes_[2 * i]) | (uint32_t(bytes_[2 * i + 1]) << 8); }
  bool next16(uint32_t* cp) {
    size_t units = length_ / 2;
    if (offset_ >= units) return false;
    uint32_t u = unit(offset_++);
    if (u >= 0xD800 && u < 0xDC00 && offset_ < units) {
      uint32_t low = unit(offset_);
      if (low >= 0xDC00 && low < 0xE000) {
        ++offset_;
        return *cp = 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00), true;
      }
    }
    *cp = u;
    return true;
  }

  const uint8_t* bytes_;
  size_t length_;
  size_t offset_ = 0;
  bool utf16_;
};

// The paint's typeface, or the default one while it is held.
class TypefaceRef {
 public:
  explicit TypefaceRef(Typeface* face) : face_(face != nullptr ? SafeRef(face) : Typeface::RefDefault()) {}
  ~TypefaceRef() { SafeUnref(face_); }
  TypefaceRef(const TypefaceRef&) = delete;
  TypefaceRef& operator=(const TypefaceRef&) = delete;
  Typeface* get() const { return face_; }

 private:
  Typeface* face_;
};

}  // namespace gfx
