#include "gfx/codecs/PngDecoder.h"

#include <png.h>
#include <setjmp.h>

#include <cstring>

#include "gfx/Pixels.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace gfx {
namespace {

constexpr uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
// The ancillary chunks read besides tRNS; every other one is passed over unread, whatever the
// libpng build would understand, so that the hosted and the firmware decoder see the same file.
constexpr png_byte kReadAncillary[] = {'g', 'A', 'M', 'A', 0, 'p', 'H', 'Y', 's', 0, 's', 'B', 'I', 'T', 0};
// The PNG format's own bound on a side; the kit's bounds are checked on the header after libpng's.
constexpr png_uint_32 kFormatMaxSide = 0x7FFFFFFF;

// One decode. On an error the callback jumps back to `jump`; everything that must be freed then
// lives here, not in a local of the frame that jumped.
struct PngRead {
  const uint8_t* data;
  size_t size;
  size_t offset;
  jmp_buf jump;
  png_structp png;
  png_infop info;
  png_bytep* rows;
  bool truncated;
  bool outOfMemory;
};

void OnPngError(png_structp png, png_const_charp) {
  auto* read = static_cast<PngRead*>(png_get_error_ptr(png));
  longjmp(read->jump, 1);
}

void OnPngWarning(png_structp, png_const_charp) {}

png_voidp OnPngAllocate(png_structp png, png_alloc_size_t size) {
  void* memory = Allocate(size);
  if (memory == nullptr) static_cast<PngRead*>(png_get_mem_ptr(png))->outOfMemory = true;
  return memory;
}

void OnPngFree(png_structp, png_voidp memory) { Release(memory); }

void OnPngRead(png_structp png, png_bytep out, size_t length) {
  auto* read = static_cast<PngRead*>(png_get_io_ptr(png));
  if (length > read->size - read->offset) {
    read->truncated = true;
    png_error(png, "the file ends early");
  }
  memcpy(out, read->data + read->offset, length);
  read->offset += length;
}

PngResult Failure(const PngRead* read) {
  if (read->truncated) return PngResult::Truncated;
  if (read->outOfMemory) return PngResult::OutOfMemory;
  return PngResult::Corrupt;
}

// Four RGBA pixels into premultiplied 0xAARRGGBB, as PremultiplyRows does one: every channel
// times alpha / 255 rounded as Mul255 rounds it ((t * 257) >> 16 is (t + (t >> 8)) >> 8 for
// t = c * a + 128 below 2^16), alpha times 255 / 255 (itself), then red and blue swapped.
#if defined(__SSE2__)
inline __m128i PremultiplyFour(__m128i rgba) {
  const __m128i zero = _mm_setzero_si128();
  // 16-bit lanes: each pixel's alpha for its colours and 255 for its alpha.
  const __m128i colours = _mm_set_epi16(0, -1, -1, -1, 0, -1, -1, -1);
  const __m128i alphaLane = _mm_set_epi16(255, 0, 0, 0, 255, 0, 0, 0);
  const __m128i half = _mm_set1_epi16(128);
  const __m128i m257 = _mm_set1_epi16(257);
  __m128i lanes[2] = {_mm_unpacklo_epi8(rgba, zero), _mm_unpackhi_epi8(rgba, zero)};
  for (__m128i& v : lanes) {
    const __m128i alpha = _mm_shufflehi_epi16(_mm_shufflelo_epi16(v, 0xFF), 0xFF);
    const __m128i by = _mm_or_si128(_mm_and_si128(alpha, colours), alphaLane);
    v = _mm_mulhi_epu16(_mm_add_epi16(_mm_mullo_epi16(v, by), half), m257);
    v = _mm_shufflehi_epi16(_mm_shufflelo_epi16(v, _MM_SHUFFLE(3, 0, 1, 2)), _MM_SHUFFLE(3, 0, 1, 2));
  }
  return _mm_packus_epi16(lanes[0], lanes[1]);
}

// Red and blue swapped in four opaque pixels.
inline __m128i SwapFour(__m128i rgba) {
  const __m128i redBlue = _mm_set1_epi32(0x00FF00FF);
  const __m128i swapped = _mm_or_si128(_mm_srli_epi32(_mm_and_si128(rgba, redBlue), 16),
                                       _mm_slli_epi32(_mm_and_si128(rgba, _mm_set1_epi32(0xFF)), 16));
  return _mm_or_si128(_mm_andnot_si128(redBlue, rgba), swapped);
}
#endif

// RGBA bytes in place into premultiplied 0xAARRGGBB; true when every pixel is opaque. Runs of
// opaque pixels only change byte order.
bool PremultiplyRows(Bitmap* bitmap) {
  bool opaque = true;
  for (int32_t y = 0; y < bitmap->height(); ++y) {
    uint32_t* row = bitmap->getAddr32(0, y);
    int32_t x = 0;
#if defined(__SSE2__)
    const __m128i alphaMask = _mm_set1_epi32(static_cast<int32_t>(0xFF000000u));
    for (; x + 4 <= bitmap->width(); x += 4) {
      __m128i* at = reinterpret_cast<__m128i*>(row + x);
      const __m128i rgba = _mm_loadu_si128(at);
      if (_mm_movemask_epi8(_mm_cmpeq_epi32(_mm_and_si128(rgba, alphaMask), alphaMask)) == 0xFFFF) {
        _mm_storeu_si128(at, SwapFour(rgba));
      } else {
        opaque = false;
        _mm_storeu_si128(at, PremultiplyFour(rgba));
      }
    }
#endif
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(row + x);
    for (; x < bitmap->width(); ++x, bytes += 4) {
      const uint32_t a = bytes[3];
      uint32_t r = bytes[0], g = bytes[1], b = bytes[2];
      if (a != 0xFF) {
        opaque = false;
        r = Mul255(r, a), g = Mul255(g, a), b = Mul255(b, a);
      }
      row[x] = ColorSetARGB(a, r, g, b);
    }
  }
  return opaque;
}

// The decode proper; every exit that is not Decoded leaves the cleanup to the caller.
PngResult ReadPicture(PngRead* read, Bitmap* bitmap) {
  if (setjmp(read->jump) != 0) return Failure(read);
  read->png =
      png_create_read_struct_2(PNG_LIBPNG_VER_STRING, read, OnPngError, OnPngWarning, read, OnPngAllocate, OnPngFree);
  if (read->png == nullptr) return PngResult::OutOfMemory;
  read->info = png_create_info_struct(read->png);
  if (read->info == nullptr) return PngResult::OutOfMemory;
  png_set_read_fn(read->png, read, OnPngRead);
  png_set_user_limits(read->png, kFormatMaxSide, kFormatMaxSide);
  png_set_keep_unknown_chunks(read->png, PNG_HANDLE_CHUNK_NEVER, nullptr, -1);
  png_set_keep_unknown_chunks(read->png, PNG_HANDLE_CHUNK_AS_DEFAULT, kReadAncillary, sizeof kReadAncillary / 5);
  png_read_info(read->png, read->info);

  png_uint_32 width = 0, height = 0;
  int depth = 0, colour = 0;
  png_get_IHDR(read->png, read->info, &width, &height, &depth, &colour, nullptr, nullptr, nullptr);
  if (!ImageSizeAllowed(width, height)) return PngResult::TooLarge;
  png_set_expand(read->png);
  if (depth == 16) png_set_strip_16(read->png);
  if ((colour & PNG_COLOR_MASK_COLOR) == 0) png_set_gray_to_rgb(read->png);
  if ((colour & PNG_COLOR_MASK_ALPHA) == 0 && png_get_valid(read->png, read->info, PNG_INFO_tRNS) == 0) {
    png_set_filler(read->png, 0xFF, PNG_FILLER_AFTER);
  }
  png_set_interlace_handling(read->png);
  png_read_update_info(read->png, read->info);
  // What the transforms made must be what the rows below hold: four 8-bit samples a pixel.
  if (png_get_channels(read->png, read->info) != 4 || png_get_bit_depth(read->png, read->info) != 8 ||
      png_get_rowbytes(read->png, read->info) != size_t{width} * 4) {
    return PngResult::Corrupt;
  }

  bitmap->setConfig(Bitmap::ARGB8888Config, static_cast<int32_t>(width), static_cast<int32_t>(height));
  read->rows = static_cast<png_bytep*>(Allocate(size_t{height} * sizeof(png_bytep)));
  if (read->rows == nullptr || !bitmap->allocPixels()) return PngResult::OutOfMemory;
  for (png_uint_32 y = 0; y < height; ++y) {
    read->rows[y] = reinterpret_cast<png_bytep>(bitmap->getAddr32(0, static_cast<int32_t>(y)));
  }
  png_read_image(read->png, read->rows);
  png_read_end(read->png, nullptr);
  bitmap->setIsOpaque(PremultiplyRows(bitmap));
  return PngResult::Decoded;
}

}  // namespace

PngResult DecodePng(const void* bytes, size_t size, Bitmap* bitmap) {
  bitmap->reset();
  if (bytes == nullptr || size < sizeof kSignature || memcmp(bytes, kSignature, sizeof kSignature) != 0) {
    return PngResult::NotPng;
  }
  PngRead read = {};
  read.data = static_cast<const uint8_t*>(bytes);
  read.size = size;
  const PngResult result = ReadPicture(&read, bitmap);
  if (read.png != nullptr) png_destroy_read_struct(&read.png, read.info != nullptr ? &read.info : nullptr, nullptr);
  Release(read.rows);
  if (result != PngResult::Decoded) bitmap->reset();
  return result;
}

}  // namespace gfx
