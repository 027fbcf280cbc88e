// Fuzzes the kit's PNG decoder with any bytes as a file, read from a block of exactly its size. A
// decoded picture lies within the kit's bounds and holds premultiplied pixels (no channel above
// its alpha), marked opaque only when every pixel is; a refused one leaves the bitmap empty.
#include <cstdint>
#include <cstring>
#include <memory>

#include "gfx/codecs/PngDecoder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::unique_ptr<uint8_t[]> bytes(new uint8_t[size > 0 ? size : 1]);
  if (size > 0) std::memcpy(bytes.get(), data, size);
  gfx::Bitmap bitmap;
  if (gfx::DecodePng(bytes.get(), size, &bitmap) != gfx::PngResult::Decoded) {
    if (!bitmap.drawsNothing()) __builtin_trap();
    return 0;
  }
  const int32_t width = bitmap.width(), height = bitmap.height();
  if (width <= 0 || height <= 0 || static_cast<uint32_t>(width) > gfx::kMaxPngSide ||
      static_cast<uint32_t>(height) > gfx::kMaxPngSide ||
      static_cast<uint64_t>(width) * static_cast<uint64_t>(height) > gfx::kMaxPngPixels || bitmap.drawsNothing()) {
    __builtin_trap();
  }
  bool opaque = true;
  for (int32_t y = 0; y < height; ++y)
    for (int32_t x = 0; x < width; ++x) {
      const uint32_t p = *bitmap.getAddr32(x, y), a = p >> 24;
      if (((p >> 16) & 0xFF) > a || ((p >> 8) & 0xFF) > a || (p & 0xFF) > a) __builtin_trap();
      opaque = opaque && a == 0xFF;
    }
  if (bitmap.isOpaque() != opaque) __builtin_trap();
  return 0;
}
