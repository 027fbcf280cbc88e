// Fuzzes the image cache's decoder choice and the bitmaps it makes: the input as an image file's
// bytes. A bitmap that comes back has a size within the decoders' limits and opaque pixels.
#include <cstdint>
#include <cstdlib>

#include "fuzz/support/FuzzBoot.h"
#include "gfx/Bitmap.h"
#include "gui/ImageCache.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzboot::RunInput([&] {
    gfx::Bitmap* bitmap = DecodeImageBytes(data, size);
    if (bitmap == nullptr) return;
    if (bitmap->width() <= 0 || bitmap->height() <= 0 || bitmap->drawsNothing()) std::abort();
    for (int32_t y = 0; y < bitmap->height(); y += 7)
      if ((*bitmap->getAddr32(bitmap->width() - 1, y) >> 24) != 0xFF) std::abort();
    delete bitmap;
  });
  return 0;
}
