#include "gfx/codecs/JpegDecoder.h"

#include <cstring>

#include "ByteReader.h"
#include "gfx/Pool.h"
#include "gfx/codecs/ImageSize.h"

namespace {

// ---- tables and state ----------------------------------------------------------------------------

// Natural (row-major) position of each zig-zag position.
constexpr UINT8 kNaturalOrder[64] = {0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,
                                     12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28,
                                     35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
                                     58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

// Most symbols a table may hold: DC categories 0..11, AC run/size pairs.
constexpr UINTN kMaxDcSymbols = 12;
constexpr UINTN kMaxAcSymbols = 162;

// Dequantised coefficients of real 8-bit data stay far inside this; corrupt data is held to it so
// that the transforms cannot overflow.
constexpr INT64 kCoefficientLimit = 1 << 20;

// The transform runs on values carrying this many fraction bits, rounded away once at its end: at
// whole units its truncations add up to several levels.
constexpr UINT32 kFractionBits = 8;

// A canonical Huffman table: the codes of length L are maxCode[L] - count + 1 .. maxCode[L] and
// name symbols[valueOffset[L] + code].
struct HuffmanTable {
  BOOLEAN present;
  UINT8 symbols[256];
  INT32 maxCode[17];  // -1: no code of that length
  INT32 valueOffset[17];
};

struct JpegFile {
  const UINT8* bytes;
  UINTN size;
  UINTN sof;      // offset of SOF0's length field (0: none)
  UINTN entropy;  // offset of the entropy-coded data (0: no scan)
  UINT32 dhtSegments;
  UINT32 dqtSegments;
  UINT32 restartInterval;
  BOOLEAN jfif;
  BOOLEAN quantPresent[2];
  UINT8 quant[2][64];  // zig-zag order
  HuffmanTable dc[2];
  HuffmanTable ac[2];
  // From SOF0, once the scan is complete.
  UINT32 width;
  UINT32 height;
  BOOLEAN subsampled;  // 4:2:0, else 4:4:4
};

// ---- tables ---------------------------------------------------------------------------------------

// Builds the table from its 16 counts and the symbols after them; false for a table with more
// symbols than its class allows or with more codes of some length than that length has.
bool BuildHuffmanTable(const UINT8* counts, const UINT8* symbols, UINTN total, UINTN limit, HuffmanTable* table) {
  if (total > limit) return false;
  std::memcpy(table->symbols, symbols, total);
  INT32 code = 0;
  INT32 index = 0;
  for (UINT32 length = 1; length <= 16; ++length) {
    const INT32 count = counts[length - 1];
    table->valueOffset[length] = index - code;
    code += count;
    index += count;
    if (code > (1 << length)) return false;
    table->maxCode[length] = count > 0 ? code - 1 : -1;
    code <<= 1;
  }
  table->present = TRUE;
  return true;
}

// The tables of one DHT segment's data.
bool ReadHuffmanTables(JpegFile* f, UINTN start, UINTN end) {
  while (start < end) {
    if (end - start < 17) return false;
    const UINT8 classAndId = f->bytes[start];
    const UINT8* counts = f->bytes + start + 1;
    UINTN total = 0;
    for (UINTN i = 0; i < 16; ++i) total += counts[i];
    if (total > end - start - 17) return false;
    const UINT8* symbols = counts + 16;
    const UINT8 tableClass = classAndId >> 4;
    const UINT8 id = classAndId & 0x0F;
    if (tableClass > 1) return false;
    if (id <= 1) {
      HuffmanTable* table = tableClass == 0 ? &f->dc[id] : &f->ac[id];
      if (!BuildHuffmanTable(counts, symbols, total, tableClass == 0 ? kMaxDcSymbols : kMaxAcSymbols, table)) {
        return false;
      }
    }
    start += 17 + total;
  }
  return true;
}

// The tables of one DQT segment's data; 16-bit tables and ids above 1 are passed over.
bool ReadQuantTables(JpegFile* f, UINTN start, UINTN end) {
  while (start < end) {
    const UINT8 precisionAndId = f->bytes[start];
    const UINT8 precision = precisionAndId >> 4;
    const UINT8 id = precisionAndId & 0x0F;
    if (precision > 1) return false;
    const UINTN length = precision == 0 ? 64 : 128;
    if (end - start - 1 < length) return false;
    if (precision == 0 && id <= 1) {
      std::memcpy(f->quant[id], f->bytes + start + 1, 64);
      f->quantPresent[id] = TRUE;
    }
    start += 1 + length;
  }
  return true;
}

// ---- marker scans ---------------------------------------------------------------------------------

// The segment at offset (its FF): true when its length field and body lie inside the file; *end
// receives the offset after it.
bool SegmentBounds(const JpegFile* f, UINTN offset, UINTN* end) {
  if (f->size < 4 || offset > f->size - 4) return false;
  const UINTN length = ReadBe16(f->bytes + offset + 2);
  if (length < 2 || length > f->size - offset - 2) return false;
  *end = offset + 2 + length;
  return true;
}

// Records the segment at offset by its marker (SOF0, DHT, DQT, SOS); false refuses the file.
bool RecordSegment(JpegFile* f, UINTN offset, UINT8 marker, UINTN* end) {
  if (!SegmentBounds(f, offset, end)) return false;
  const UINTN body = offset + 4;
  switch (marker) {
    case 0xC0: f->sof = offset + 2; return true;
    case 0xC4:
      if (++f->dhtSegments > 4) return false;
      return ReadHuffmanTables(f, body, *end);
    case 0xDB:
      if (++f->dqtSegments > 2) return false;
      return ReadQuantTables(f, body, *end);
    case 0xDD:
      if (*end - body != 2) return false;
      f->restartInterval = ReadBe16(f->bytes + body);
      return true;
    case 0xDA: {
      // One interleaved scan of the three components: count, three selector pairs, three bytes.
      if (*end - body != 10 || f->bytes[body] != 3) return false;
      f->entropy = *end;
      return true;
    }
    default: return true;
  }
}

// The first front end's scan: segment by segment from SOI to SOS.
bool ScanSegments(JpegFile* f) {
  UINTN pos = 0;
  for (;;) {
    if (f->size < 2 || pos > f->size - 2 || f->bytes[pos] != 0xFF) return false;
    const UINT8 marker = f->bytes[pos + 1];
    UINTN end = 0;
    if (marker == 0xD8 || (marker >= 0xD0 && marker <= 0xD7)) {
      pos += 2;
    } else if (marker == 0xD9) {
      return true;
    } else if (marker == 0xC0 || marker == 0xC4 || marker == 0xDB || marker == 0xDD || marker == 0xDA) {
      if (!RecordSegment(f, pos, marker, &end)) return false;
      if (marker == 0xDA) return true;
      pos = end;
    } else if (marker >= 0xE0 && marker <= 0xFE) {
      if (!SegmentBounds(f, pos, &end)) return false;
      pos = end;
    } else {
      return false;  // other frame types, DAC, DNL, DHP, EXP, fill bytes, reserved markers
    }
  }
}

// The kit's scan: byte by byte through the whole file up to EOI, recording segments as it meets
// their markers (a recorded segment's body is passed over whole).
bool ScanBytes(JpegFile* f) {
  UINTN pos = 0;
  while (f->size >= 2 && pos < f->size - 1) {
    if (f->bytes[pos] != 0xFF) {
      ++pos;
      continue;
    }
    const UINT8 marker = f->bytes[pos + 1];
    UINTN end = 0;
    if (marker == 0xD9) break;
    if (marker == 0xDD) return false;
    if (marker == 0xE0) {
      static constexpr UINT8 kJfif[5] = {'J', 'F', 'I', 'F', 0};
      if (f->size - pos >= 9 && std::memcmp(f->bytes + pos + 4, kJfif, sizeof kJfif) == 0) f->jfif = TRUE;
      ++pos;
    } else if (marker == 0xC0 || marker == 0xC4 || marker == 0xDB || marker == 0xDA) {
      if (!RecordSegment(f, pos, marker, &end)) return false;
      pos = end;
    } else {
      ++pos;
    }
  }
  return true;
}

// After a scan: every table, the frame and the scan are there and the frame is one we decode.
bool ScanComplete(JpegFile* f) {
  if (f->sof == 0 || f->entropy == 0) return false;
  if (!f->quantPresent[0] || !f->quantPresent[1]) return false;
  if (!f->dc[0].present || !f->dc[1].present || !f->ac[0].present || !f->ac[1].present) return false;
  const UINT8* sof = f->bytes + f->sof;
  // Length, precision, height, width, three components of three bytes.
  if (ReadBe16(sof) != 17 || sof[2] != 8 || sof[7] != 3) return false;
  f->height = ReadBe16(sof + 3);
  f->width = ReadBe16(sof + 5);
  if (f->width == 0 || f->height == 0 || !gfx::ImageSizeAllowed(f->width, f->height)) return false;
  if (sof[12] != 0x11 || sof[15] != 0x11) return false;
  if (sof[9] != 0x11 && sof[9] != 0x22) return false;
  f->subsampled = sof[9] == 0x22;
  // Every block takes two bits at least (a DC code and an end-of-block code).
  const UINT64 mcuSize = f->subsampled ? 16 : 8;
  const UINT64 mcus = ((f->width + mcuSize - 1) / mcuSize) * ((f->height + mcuSize - 1) / mcuSize);
  const UINT64 blocks = mcus * (f->subsampled ? 6 : 3);
  return static_cast<UINT64>(f->size - f->entropy) * 8 >= blocks * 2;
}

// ---- entropy decoding -----------------------------------------------------------------------------

struct BitReader {
  const UINT8* next;
  const UINT8* end;
  UINT32 current;
  UINT32 bitsLeft;  // unread bits of current
};

// The next data byte: FF 00 is FF; FF and any other byte is a marker, passed over. Past the end of
// the file the data reads as zeros.
UINT32 NextDataByte(BitReader* r) {
  while (r->next < r->end) {
    const UINT32 byte = *r->next++;
    if (byte != 0xFF || r->next == r->end) return byte;
    const UINT32 following = *r->next++;
    if (following == 0) return 0xFF;
  }
  return 0;
}

UINT32 ReadBits(BitReader* r, UINT32 count) {
  UINT32 value = 0;
  while (count > 0) {
    if (r->bitsLeft == 0) {
      r->current = NextDataByte(r);
      r->bitsLeft = 8;
    }
    const UINT32 take = count < r->bitsLeft ? count : r->bitsLeft;
    r->bitsLeft -= take;
    value = value << take | ((r->current >> r->bitsLeft) & ((1u << take) - 1));
    count -= take;
  }
  return value;
}

// A code that matches no entry within 16 bits decodes as symbol 0.
UINT32 DecodeSymbol(BitReader* r, const HuffmanTable& table) {
  INT32 code = 0;
  for (UINT32 length = 1; length <= 16; ++length) {
    code = code << 1 | static_cast<INT32>(ReadBits(r, 1));
    if (code <= table.maxCode[length]) return table.symbols[table.valueOffset[length] + code];
  }
  return 0;
}

// The JPEG EXTEND rule: count bits whose top bit is 0 stand for a negative value.
INT32 ReadValue(BitReader* r, UINT32 count) {
  if (count == 0) return 0;
  const INT32 bits = static_cast<INT32>(ReadBits(r, count));
  return bits < (1 << (count - 1)) ? bits - (1 << count) + 1 : bits;
}

// The 8-point inverse transform, in place over x[0], x[step] ... x[7 * step].
void InverseTransform(INT64* x, UINTN step) {
  const INT64 x0 = x[0], x1 = x[step], x2 = x[2 * step], x3 = x[3 * step];
  const INT64 x4 = x[4 * step], x5 = x[5 * step], x6 = x[6 * step], x7 = x[7 * step];
  const INT64 e = (x7 + x5 + x3 + x1) * 11585 >> 14;
  const INT64 f = (x1 + x3 + e) * 8867 >> 14;
  const INT64 g = (x3 + x5) * 11585 >> 14;
  const INT64 i4 = x4 * 11585 >> 14;
  const INT64 h = x0 * 11585 >> 14;
  const INT64 l = h + i4;
  const INT64 h2 = h - i4;
  const INT64 m = (x6 + x2) * 11585 >> 14;
  const INT64 o = (x2 + m) * 8867 >> 14;
  const INT64 b = (x2 - m) * 21407 >> 14;
  const INT64 r = (x1 + g + f) * 8352 >> 14;
  const INT64 e2 = (x1 + x3 - e) * 21407 >> 14;
  const INT64 t = (x1 + e2 - g) * 9852 >> 14;
  const INT64 e3 = (x1 - g - e2) * 14745 >> 14;
  const INT64 d = (x1 + g - f) * 41990 >> 14;
  x[0] = (l + o + r) >> 1;
  x[7 * step] = (l + o - r) >> 1;
  x[step] = (h2 + b + t) >> 1;
  x[6 * step] = (h2 + b - t) >> 1;
  x[2 * step] = (h2 + e3 - b) >> 1;
  x[5 * step] = (h2 - b - e3) >> 1;
  x[3 * step] = (l + d - o) >> 1;
  x[4 * step] = (l - o - d) >> 1;
}

// One block: entropy decoding, prediction, dequantisation, inverse transform, level shift.
void DecodeBlock(BitReader* r, const HuffmanTable& dc, const HuffmanTable& ac, const UINT8* quant, INT32* predictor,
                 bool levelShift, INT32* out) {
  INT32 coefficients[64] = {};
  coefficients[0] = ReadValue(r, DecodeSymbol(r, dc) & 0x0F);
  for (UINT32 k = 1; k < 64; ++k) {
    const UINT32 symbol = DecodeSymbol(r, ac);
    if (symbol == 0) break;
    k += symbol >> 4;
    if (k > 63) break;  // a run past the block's end ends the block
    coefficients[k] = ReadValue(r, symbol & 0x0F);
  }
  // Corrupt data may drive the predictor anywhere; it wraps rather than overflows.
  *predictor = static_cast<INT32>(static_cast<UINT32>(*predictor) + static_cast<UINT32>(coefficients[0]));
  coefficients[0] = *predictor;

  INT64 block[64];
  for (UINTN k = 0; k < 64; ++k) {
    INT64 value = static_cast<INT64>(coefficients[k]) * quant[k];
    if (value > kCoefficientLimit) value = kCoefficientLimit;
    if (value < -kCoefficientLimit) value = -kCoefficientLimit;
    block[kNaturalOrder[k]] = value * (1 << kFractionBits);
  }
  for (UINTN row = 0; row < 8; ++row) InverseTransform(block + row * 8, 1);
  for (UINTN column = 0; column < 8; ++column) InverseTransform(block + column, 8);
  const INT64 shift = levelShift ? 128 : 0;
  const INT64 half = 1 << (kFractionBits - 1);
  for (UINTN k = 0; k < 64; ++k) out[k] = static_cast<INT32>(((block[k] + half) >> kFractionBits) + shift);
}

UINT32 ClampChannel(INT64 value) { return value < 0 ? 0 : value > 255 ? 255 : static_cast<UINT32>(value); }

// Where decoded pixels go: graphics-output pixels or red, green, blue bytes.
struct PixelSink {
  UINT8* base;
  UINTN bytesPerPixel;  // 4: blue, green, red, 0; 3: red, green, blue
  UINTN stride;         // pixels per row
  UINTN rowLimit;
};

void PutPixel(const PixelSink& sink, UINTN x, UINTN y, INT32 luma, INT32 cb, INT32 cr) {
  if (x >= sink.stride || y >= sink.rowLimit) return;
  const INT64 yy = static_cast<INT64>(luma) * 16384;
  const UINT32 red = ClampChannel((yy + 23400LL * cr) >> 14);
  const UINT32 green = ClampChannel((yy - 5638LL * cb - 11700LL * cr) >> 14);
  const UINT32 blue = ClampChannel((yy + 28190LL * cb + ((5638LL * cb) >> 3)) >> 14);
  UINT8* p = sink.base + (y * sink.stride + x) * sink.bytesPerPixel;
  if (sink.bytesPerPixel == 4) {
    p[0] = static_cast<UINT8>(blue);
    p[1] = static_cast<UINT8>(green);
    p[2] = static_cast<UINT8>(red);
    p[3] = 0;
  } else {
    p[0] = static_cast<UINT8>(red);
    p[1] = static_cast<UINT8>(green);
    p[2] = static_cast<UINT8>(blue);
  }
}

// Every MCU of the scan, row by row, into the sink.
void DecodePixels(const JpegFile& f, const PixelSink& sink, bool restarts) {
  BitReader reader = {f.bytes + f.entropy, f.bytes + f.size, 0, 0};
  INT32 predictors[3] = {};
  const UINT32 mcuSize = f.subsampled ? 16 : 8;
  const UINT32 mcuColumns = (f.width + mcuSize - 1) / mcuSize;
  const UINT32 mcuRows = (f.height + mcuSize - 1) / mcuSize;
  const UINT32 interval = restarts ? f.restartInterval : 0;
  INT32 luma[4][64];
  INT32 cb[64];
  INT32 cr[64];
  UINT64 decoded = 0;
  for (UINT32 my = 0; my < mcuRows; ++my) {
    for (UINT32 mx = 0; mx < mcuColumns; ++mx) {
      const UINT32 lumaBlocks = f.subsampled ? 4 : 1;
      for (UINT32 i = 0; i < lumaBlocks; ++i) {
        DecodeBlock(&reader, f.dc[0], f.ac[0], f.quant[0], &predictors[0], true, luma[i]);
      }
      DecodeBlock(&reader, f.dc[1], f.ac[1], f.quant[1], &predictors[1], false, cb);
      DecodeBlock(&reader, f.dc[1], f.ac[1], f.quant[1], &predictors[2], false, cr);

      const UINTN left = static_cast<UINTN>(mx) * mcuSize;
      const UINTN top = static_cast<UINTN>(my) * mcuSize;
      for (UINT32 row = 0; row < mcuSize; ++row) {
        for (UINT32 column = 0; column < mcuSize; ++column) {
          const UINT32 block = f.subsampled ? (row / 8) * 2 + column / 8 : 0;
          const UINT32 chroma = f.subsampled ? (row / 2) * 8 + column / 2 : row * 8 + column;
          PutPixel(sink, left + column, top + row, luma[block][(row % 8) * 8 + column % 8], cb[chroma], cr[chroma]);
        }
      }

      ++decoded;
      if (interval != 0 && decoded % interval == 0 && reader.end - reader.next >= 2 && reader.next[0] == 0xFF &&
          reader.next[1] >= 0xD0 && reader.next[1] <= 0xD7) {
        predictors[0] = predictors[1] = predictors[2] = 0;
        reader.next += 2;
        reader.bitsLeft = 0;
      }
    }
  }
}

UINT32 PadTo16(UINT32 value) { return (value % 16 == 0) ? value : (value + 15) / 16 * 16; }

}  // namespace

EFI_STATUS DecodeJpegToBlt(const VOID* Jpeg, UINTN JpegSize, EFI_GRAPHICS_OUTPUT_BLT_PIXEL** Blt, UINTN* BltSize,
                           UINTN* PixelHeight, UINTN* PixelWidth, UINTN* RowLength) {
  if (Jpeg == nullptr || Blt == nullptr || BltSize == nullptr || PixelHeight == nullptr || PixelWidth == nullptr ||
      RowLength == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  JpegFile f = {};
  f.bytes = static_cast<const UINT8*>(Jpeg);
  f.size = JpegSize;
  if (!ScanSegments(&f) || !ScanComplete(&f)) return EFI_UNSUPPORTED;

  // The frame's size is within the kit's bound (ScanComplete), its padding within 15 pixels a side.
  const UINT32 stride = PadTo16(f.width);
  const UINT32 paddedHeight = PadTo16(f.height);
  const UINTN needed = static_cast<UINTN>(stride) * paddedHeight * sizeof(EFI_GRAPHICS_OUTPUT_BLT_PIXEL);
  if (*Blt == nullptr) {
    *Blt = static_cast<EFI_GRAPHICS_OUTPUT_BLT_PIXEL*>(gfx::PoolAllocate(needed));
    if (*Blt == nullptr) return EFI_OUT_OF_RESOURCES;
    *BltSize = needed;
  } else if (*BltSize < needed) {
    *BltSize = needed;
    return EFI_BUFFER_TOO_SMALL;
  }
  std::memset(*Blt, 0, needed);
  const PixelSink sink = {reinterpret_cast<UINT8*>(*Blt), 4, stride, paddedHeight};
  DecodePixels(f, sink, true);

  // Rows move down to their compact place, each no later than where it was, so a forward copy
  // in the same buffer is safe: the caller's buffer stays the caller's.
  if (stride != f.width) {
    for (UINTN y = 1; y < f.height; ++y) {
      std::memmove(*Blt + y * f.width, *Blt + y * stride, static_cast<UINTN>(f.width) * sizeof(**Blt));
    }
    *BltSize = static_cast<UINTN>(f.width) * f.height * sizeof(**Blt);
  }
  *PixelWidth = f.width;
  *PixelHeight = f.height;
  *RowLength = f.width;
  return EFI_SUCCESS;
}

EFI_STATUS DecodeJpegToRgb(const VOID* Jpeg, UINTN JpegSize, UINT8** Rgb, UINTN* PixelHeight, UINTN* PixelWidth,
                           UINTN* RowLength, UINTN* PaddedHeight) {
  if (Jpeg == nullptr || Rgb == nullptr || PixelHeight == nullptr || PixelWidth == nullptr || RowLength == nullptr ||
      PaddedHeight == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  JpegFile f = {};
  f.bytes = static_cast<const UINT8*>(Jpeg);
  f.size = JpegSize;
  if (!ScanBytes(&f) || !f.jfif || !ScanComplete(&f)) return EFI_UNSUPPORTED;

  const UINT32 stride = PadTo16(f.width);
  const UINT32 paddedHeight = PadTo16(f.height);
  UINT8* pixels = static_cast<UINT8*>(gfx::PoolAllocateZeroed(static_cast<UINTN>(stride) * paddedHeight * 3));
  if (pixels == nullptr) return EFI_OUT_OF_RESOURCES;
  const PixelSink sink = {pixels, 3, stride, paddedHeight};
  DecodePixels(f, sink, false);
  *Rgb = pixels;
  *PixelWidth = f.width;
  *PixelHeight = f.height;
  *RowLength = stride;
  *PaddedHeight = paddedHeight;
  return EFI_SUCCESS;
}
