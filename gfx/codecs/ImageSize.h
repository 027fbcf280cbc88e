// The largest picture the kit's image decoders take, and the image cache keeps: at most 16384
// pixels a side and 2^24 pixels (64 MiB of 32-bit pixels) in all. Each decoder checks it on the
// file's header, before anything is allocated for the pixels.
#pragma once

#include <cstdint>

namespace gfx {

constexpr uint32_t kMaxImageSide = 16384;
constexpr uint64_t kMaxImagePixels = uint64_t{1} << 24;

constexpr bool ImageSizeAllowed(uint64_t width, uint64_t height) {
  return width <= kMaxImageSide && height <= kMaxImageSide && width * height <= kMaxImagePixels;
}

}  // namespace gfx
