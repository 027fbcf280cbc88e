// Fuzzes both front ends of the JPEG decoder with any bytes as a file, read from a block of
// exactly its size: the graphics-output one into a buffer it allocates and into a caller's buffer
// of a fixed size, and the kit's one. A decoded picture has the size it reports, and nothing may be
// read or written outside the file and the buffers.
#include <cstdint>
#include <cstring>
#include <memory>

#include "engine/base/BaseLib.h"
#include "fuzz/support/FuzzBoot.h"
#include "gfx/codecs/JpegDecoder.h"

namespace {

volatile uint8_t gSink;

constexpr UINTN kCallerPixels = 16384;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::unique_ptr<uint8_t[]> bytes(new uint8_t[size > 0 ? size : 1]);
  if (size > 0) std::memcpy(bytes.get(), data, size);
  fuzzboot::RunInput([&] {
    EFI_GRAPHICS_OUTPUT_BLT_PIXEL* blt = nullptr;
    UINTN bltSize = 0, width = 0, height = 0, rowLength = 0;
    EFI_STATUS status = DecodeJpegToBlt(bytes.get(), size, &blt, &bltSize, &height, &width, &rowLength);
    if (!EFI_ERROR(status)) {
      if (blt == nullptr || width == 0 || height == 0 || rowLength != width || bltSize < width * height * sizeof(*blt))
        __builtin_trap();
      uint8_t sum = 0;
      for (UINTN i = 0; i < width * height; ++i) sum = static_cast<uint8_t>(sum + blt[i].Green + blt[i].Reserved);
      gSink = sum;
    } else if (status != EFI_UNSUPPORTED || blt != nullptr) {
      __builtin_trap();
    }
    FreePoolAndClear(&blt);

    std::unique_ptr<EFI_GRAPHICS_OUTPUT_BLT_PIXEL[]> own(new EFI_GRAPHICS_OUTPUT_BLT_PIXEL[kCallerPixels]);
    EFI_GRAPHICS_OUTPUT_BLT_PIXEL* caller = own.get();
    bltSize = kCallerPixels * sizeof(*caller);
    status = DecodeJpegToBlt(bytes.get(), size, &caller, &bltSize, &height, &width, &rowLength);
    if (caller != own.get()) __builtin_trap();
    if (status == EFI_BUFFER_TOO_SMALL && bltSize <= kCallerPixels * sizeof(*caller)) __builtin_trap();

    UINT8* rgb = nullptr;
    UINTN paddedHeight = 0;
    status = DecodeJpegToRgb(bytes.get(), size, &rgb, &height, &width, &rowLength, &paddedHeight);
    if (!EFI_ERROR(status)) {
      if (rgb == nullptr || rowLength < width || paddedHeight < height) __builtin_trap();
      gSink = rgb[(rowLength * paddedHeight - 1) * 3];
    } else if (rgb != nullptr) {
      __builtin_trap();
    }
    FreePoolAndClear(&rgb);
  });
  return 0;
}
