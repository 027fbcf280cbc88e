/*
 * Turns a JPEG stream into an opaque ARGB8888 bitmap. The bytes are used in place when the stream
 * exposes its memory, else gathered into a scratch copy first; DecodeJpegToRgb then gives padded
 * RGB rows, which are repacked into the bitmap's own pixels. Once decoding has been tried, success
 * and failure share one exit that frees the buffers.
 */
#include "gfx/codecs/JpegImageDecoder.h"

#include "gfx/Pool.h"
#include "gfx/codecs/JpegDecoder.h"

namespace gfx {

bool CJpegImageDecoder::decode(Stream* stream, Bitmap* bitmap, Mode mode) {
  (void)mode;
  if (bitmap == nullptr) return false;
  bitmap->reset();
  if (stream == nullptr) return false;
  const size_t length = stream->getLength();
  const auto* bytes = static_cast<const UINT8*>(stream->getMemoryBase());
  UINT8* copy = nullptr;
  if (bytes == nullptr) {
    if (length == 0 || !stream->rewind()) return false;
    copy = static_cast<UINT8*>(Allocate(length));
    size_t got = 0;
    // A stream may give its bytes a piece at a time; one that stops short is refused.
    for (size_t n = 1; copy != nullptr && got < length && n != 0; got += n) n = stream->read(copy + got, length - got);
    if (copy == nullptr || got != length) {
      Release(copy);
      return false;
    }
    bytes = copy;
  }
  UINT8* rgb = nullptr;
  UINTN height = 0, width = 0, rowLength = 0, paddedHeight = 0;
  bool decoded = !EFI_ERROR(DecodeJpegToRgb(bytes, length, &rgb, &height, &width, &rowLength, &paddedHeight));
  Release(copy);
  if (decoded) {
    // Within the kit's bound (ImageSize.h): the sides fit the bitmap's.
    bitmap->setConfig(Bitmap::ARGB8888Config, static_cast<int32_t>(width), static_cast<int32_t>(height));
    decoded = bitmap->allocPixels();
  }
  if (decoded) {
    for (UINTN y = 0; y < height; ++y) {
      uint32_t* row = bitmap->getAddr32(0, static_cast<int32_t>(y));
      // Rows lie rowLength pixels apart, not width: a picture 100 wide has rows of 112 pixels, 336
      // bytes, and the last 12 pixels are skipped.
      const UINT8* from = rgb + y * rowLength * 3;
      for (UINTN x = 0; x < width; ++x, from += 3) {
        row[x] = 0xFF000000u | static_cast<uint32_t>(from[0]) << 16 | static_cast<uint32_t>(from[1]) << 8 | from[2];
      }
    }
    bitmap->setIsOpaque(true);
  } else {
    // Also reached when allocPixels fails, after setConfig has already given the bitmap a size.
    bitmap->reset();
  }
  PoolFree(rgb);
  return decoded;
}

}  // namespace gfx
