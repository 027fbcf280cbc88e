#include "gfx/codecs/PngDecoder.h"

#include <png.h>
#include <setjmp.h>

#include <cstring>

#include "gfx/Pixels.h"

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

// RGBA bytes in place into premultiplied 0xAARRGGBB; true when every pixel is opaque.
bool PremultiplyRows(Bitmap* bitmap) {
  bool opaque = true;
  for (int32_t y = 0; y < bitmap->height(); ++y) {
    uint32_t* row = bitmap->getAddr32(0, y);
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(row);
    for (int32_t x = 0; x < bitmap->width(); ++x, bytes += 4) {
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
