#include "gfx/codecs/BmpDecoder.h"

#include <cstring>

#include "ByteReader.h"
#include "gfx/Pool.h"
#include "gfx/codecs/ImageSize.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

constexpr UINTN kHeaderSize = 54;  // file header (14) and information header (40)
constexpr UINTN kPaletteOffset = 54;

// What the headers say, checked against the file.
struct BmpLayout {
  UINT32 width;
  UINT32 height;
  UINT32 bits;
  UINTN pixelOffset;
  UINTN rowBytes;        // data bytes of one row
  UINTN stride;          // rowBytes rounded up to 4
  UINTN paletteColours;  // entries that lie between the headers and the pixel data (palette formats)
};

// The palette index of pixel x of a row (1, 4 and 8 bits per pixel).
UINT32 PaletteIndex(const UINT8* row, UINT32 x, UINT32 bits) {
  switch (bits) {
    case 1: return (row[x >> 3] >> (7 - (x & 7))) & 1;
    case 4: return (x & 1) == 0 ? row[x >> 1] >> 4 : row[x >> 1] & 0x0F;
    default: return row[x];
  }
}

// Pixel x of a row as blue | green << 8 | red << 16, from the palette or the data.
inline UINT32 RowPixel(const UINT8* row, UINT32 x, UINT32 bits, const UINT32* palette) {
  if (bits <= 8) return palette[PaletteIndex(row, x, bits)];
  const UINT8* p = row + static_cast<UINTN>(x) * (bits / 8);
  return static_cast<UINT32>(p[0]) | static_cast<UINT32>(p[1]) << 8 | static_cast<UINT32>(p[2]) << 16;
}

inline void StorePixel(UINT8* at, UINT32 pixel) { std::memcpy(at, &pixel, sizeof pixel); }

// The pixels of a 24- or 32-bit row from its start, four at a time from sixteen bytes of the row
// (never past its data), as many as that reaches; returns how many. In a caller's buffer each
// pixel keeps its reserved byte.
UINT32 ConvertDirectRun(const UINT8* row, const BmpLayout& layout, bool keepReserved, UINT8* out) {
  UINT32 x = 0;
#if defined(__SSE2__)
  const UINTN step = layout.bits / 8;
  const __m128i colour = _mm_set1_epi32(0x00FFFFFF);
  for (; static_cast<UINTN>(x) * step + 16 <= layout.rowBytes; x += 4) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + x * step));
    __m128i pixels = v;
    if (step == 3) {
      // Pixels 0..3 start at bytes 0, 3, 6 and 9.
      const __m128i even = _mm_unpacklo_epi32(v, _mm_srli_si128(v, 3));
      const __m128i odd = _mm_unpacklo_epi32(_mm_srli_si128(v, 6), _mm_srli_si128(v, 9));
      pixels = _mm_unpacklo_epi64(even, odd);
    }
    pixels = _mm_and_si128(pixels, colour);
    __m128i* to = reinterpret_cast<__m128i*>(out + x * 4);
    if (keepReserved) pixels = _mm_or_si128(pixels, _mm_andnot_si128(colour, _mm_loadu_si128(to)));
    _mm_storeu_si128(to, pixels);
  }
#else
  (void)row, (void)layout, (void)keepReserved, (void)out;
#endif
  return x;
}

EFI_STATUS ReadLayout(const UINT8* file, UINTN size, BmpLayout* layout) {
  if (size < kHeaderSize || file[0] != 'B' || file[1] != 'M') return EFI_UNSUPPORTED;
  if (ReadU32(file + 30) != 0) return EFI_UNSUPPORTED;  // compressed
  layout->width = ReadU32(file + 18);
  layout->height = ReadU32(file + 22);
  layout->bits = ReadU16(file + 28);
  layout->pixelOffset = ReadU32(file + 10);
  const UINT32 bits = layout->bits;
  if (bits != 1 && bits != 4 && bits != 8 && bits != 24 && bits != 32) return EFI_UNSUPPORTED;
  // A top-down file (negative height) reads as a huge unsigned height and is refused here too.
  if (layout->width == 0 || layout->height == 0) return EFI_UNSUPPORTED;
  if (!gfx::ImageSizeAllowed(layout->width, layout->height)) return EFI_UNSUPPORTED;
  if (layout->pixelOffset < kHeaderSize || layout->pixelOffset > size) return EFI_UNSUPPORTED;
  // At most 2^24 pixels of at most 32 bits: these fit in 64 bits with room to spare.
  const UINT64 rowBytes = (static_cast<UINT64>(layout->width) * bits + 7) / 8;
  const UINT64 stride = (rowBytes + 3) & ~static_cast<UINT64>(3);
  // Every row's data lies inside the file; the last row's padding may be missing.
  const UINT64 needed = stride * (layout->height - 1) + rowBytes;
  if (needed > size - layout->pixelOffset) return EFI_UNSUPPORTED;
  layout->rowBytes = static_cast<UINTN>(rowBytes);
  layout->stride = static_cast<UINTN>(stride);
  layout->paletteColours = 0;
  if (bits <= 8) {
    const UINTN room = (layout->pixelOffset - kPaletteOffset) / 4;
    const UINTN full = static_cast<UINTN>(1) << bits;
    layout->paletteColours = room < full ? room : full;
  }
  return EFI_SUCCESS;
}

// Every palette index of every row names an entry of the palette.
bool PaletteIndicesValid(const UINT8* file, const BmpLayout& layout) {
  for (UINT32 y = 0; y < layout.height; ++y) {
    const UINT8* row = file + layout.pixelOffset + static_cast<UINTN>(y) * layout.stride;
    for (UINT32 x = 0; x < layout.width; ++x) {
      if (PaletteIndex(row, x, layout.bits) >= layout.paletteColours) return false;
    }
  }
  return true;
}

}  // namespace

EFI_STATUS ConvertBmpToBlt(const VOID* Bmp, UINTN BmpSize, EFI_GRAPHICS_OUTPUT_BLT_PIXEL** Blt, UINTN* BltSize,
                           UINTN* PixelHeight, UINTN* PixelWidth) {
  if (Bmp == nullptr || Blt == nullptr || BltSize == nullptr || PixelHeight == nullptr || PixelWidth == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  const UINT8* file = static_cast<const UINT8*>(Bmp);
  BmpLayout layout;
  EFI_STATUS status = ReadLayout(file, BmpSize, &layout);
  if (EFI_ERROR(status)) return status;
  if (layout.bits <= 8 && !PaletteIndicesValid(file, layout)) return EFI_UNSUPPORTED;

  const UINTN needed = static_cast<UINTN>(layout.width) * layout.height * sizeof(EFI_GRAPHICS_OUTPUT_BLT_PIXEL);
  // Every pixel is written whole: a buffer of our own needs no clearing first and gets reserved
  // bytes of 0; a caller's keeps its reserved bytes.
  const bool keepReserved = *Blt != nullptr;
  if (*Blt == nullptr) {
    *Blt = static_cast<EFI_GRAPHICS_OUTPUT_BLT_PIXEL*>(gfx::PoolAllocate(needed));
    if (*Blt == nullptr) return EFI_OUT_OF_RESOURCES;
    *BltSize = needed;
  } else if (*BltSize < needed) {
    *BltSize = needed;
    return EFI_BUFFER_TOO_SMALL;
  }
  *PixelWidth = layout.width;
  *PixelHeight = layout.height;

  // The palette as pixels: blue, green, red and a reserved 0.
  UINT32 palette[256];
  for (UINTN i = 0; i < layout.paletteColours; ++i) palette[i] = ReadU32(file + kPaletteOffset + i * 4) & 0x00FFFFFF;
  for (UINT32 i = 0; i < layout.height; ++i) {
    const UINT8* row = file + layout.pixelOffset + static_cast<UINTN>(i) * layout.stride;
    UINT8* out = reinterpret_cast<UINT8*>(*Blt + static_cast<UINTN>(layout.height - 1 - i) * layout.width);
    UINT32 x = 0;
    if (layout.bits == 24 || layout.bits == 32) x = ConvertDirectRun(row, layout, keepReserved, out);
    for (; x < layout.width; ++x) {
      UINT32 pixel = RowPixel(row, x, layout.bits, palette);
      if (keepReserved) {
        UINT32 old;
        std::memcpy(&old, out + x * 4, sizeof old);
        pixel |= old & 0xFF000000;
      }
      StorePixel(out + x * 4, pixel);
    }
  }
  return EFI_SUCCESS;
}
