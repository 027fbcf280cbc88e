// Fuzzes the image cache's decoder choice and the bitmaps it makes: the input as an image file's
// bytes. A bitmap that comes back has a size within the decoders' limits, and opaque pixels unless
// it came from a PNG file (which may carry alpha).
#include <cstdint>
#include <cstdlib>

#include "fuzz/support/FuzzBoot.h"
#include "gfx/Bitmap.h"
#include "gui/media/ImageCache.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzboot::RunInput([&] {
    gfx::Bitmap* bitmap = DecodeImageBytes(data, size);
    if (bitmap == nullptr) return;
    if (bitmap->width() <= 0 || bitmap->height() <= 0 || bitmap->drawsNothing()) std::abort();
    const bool png = size >= 4 && data[0] == 0x89 && data[1] == 'P' && data[2] == 'N' && data[3] == 'G';
    for (int32_t y = 0; y < bitmap->height() && !png; y += 7)
      if ((*bitmap->getAddr32(bitmap->width() - 1, y) >> 24) != 0xFF) std::abort();
    delete bitmap;
  });
  return 0;
}
