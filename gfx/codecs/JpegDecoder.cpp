#include "gfx/codecs/JpegDecoder.h"

#include <cstring>

#include "ByteReader.h"
#include "gfx/Pool.h"
#include "gfx/Types.h"
#include "gfx/codecs/ImageSize.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

// A dequantised coefficient of 8-bit samples stays within 1024 plus half its quantiser (1152 at
// most); corrupt data is held to this limit. With it every value of the transform below stays
// within 2^24 and every sample it gives within 16 bits (28716 at most), so the transform runs on
// 32-bit values and the colour conversion on 16-bit samples.
constexpr INT32 kCoefficientLimit = 1 << 12;

// The transform runs on values carrying this many fraction bits, rounded away once at its end: at
// whole units its truncations add up to several levels.
constexpr UINT32 kFractionBits = 8;

// Codes of at most this many bits are decoded by one look-up.
constexpr UINT32 kFastBits = 9;

// A canonical Huffman table: the codes of length L are maxCode[L] - count + 1 .. maxCode[L] and
// name symbols[valueOffset[L] + code].
struct HuffmanTable {
  BOOLEAN present;
  UINT8 counts[16];  // codes of each length 1..16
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
  std::memcpy(table->counts, counts, sizeof table->counts);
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

// The entropy-coded bytes as one stream of bits: FF 00 is the data byte FF; FF and any other byte is
// a marker, passed over where the bits after it are needed (a lone FF at the end is data); past the
// end of the file the bits are zeros. The buffer holds the next bits from its top; a refill stops
// in front of a marker, so that a restart marker is still in place when the MCUs before it are done.
struct BitReader {
  const UINT8* next;  // the first byte not in the buffer
  const UINT8* end;
  UINT64 buffer;
  INT32 bits;  // how many bits from the buffer's top are the stream's; zeros follow them
  bool atMarker;
};

// Byte by byte, for FF bytes, the file's last bytes and its end.
void RefillBytes(BitReader* r) {
  while (r->bits <= 56 && !r->atMarker) {
    const UINTN left = static_cast<UINTN>(r->end - r->next);
    if (left == 0) {
      r->bits = 64;  // zeros from here on
      return;
    }
    const UINT32 byte = *r->next;
    if (byte == 0xFF && left >= 2) {
      if (r->next[1] != 0) {
        r->atMarker = true;
        return;
      }
      r->next += 2;
    } else {
      r->next += 1;
    }
    r->buffer |= static_cast<UINT64>(byte) << (56 - r->bits);
    r->bits += 8;
  }
}

// Fills the buffer to more than 56 bits, or up to a marker: as many whole bytes as fit at once when
// the next eight hold no FF.
inline void Refill(BitReader* r) {
  if (r->atMarker) return;
  if (r->end - r->next >= 8) {
    UINT64 word;
    std::memcpy(&word, r->next, sizeof word);
    if ((((~word) - 0x0101010101010101ULL) & word & 0x8080808080808080ULL) == 0) {
      word = __builtin_bswap64(word);
      const INT32 count = (64 - r->bits) >> 3;
      r->buffer |= (count == 8 ? word : word >> (64 - 8 * count)) << (64 - r->bits - 8 * count);
      r->bits += 8 * count;
      r->next += count;
      return;
    }
  }
  RefillBytes(r);
}

// At least count (at most 57) bits in the buffer, passing over markers where the refill stops at one.
void Ensure(BitReader* r, INT32 count) {
  Refill(r);
  while (r->bits < count && r->atMarker) {
    r->next += 2;
    r->atMarker = false;
    Refill(r);
  }
}

inline void Consume(BitReader* r, INT32 count) {
  r->buffer <<= count;
  r->bits -= count;
}

// Look-up tables of one Huffman table for its codes of at most kFastBits bits, by the next
// kFastBits bits: `symbol` holds length << 8 | symbol (0: a longer code, or none); for an AC table
// `coefficient` holds, where the code and the value bits of its symbol fit in kFastBits together
// and the symbol has value bits, value << 16 | run << 8 | both lengths (0: none).
struct FastTable {
  UINT16 symbol[1 << kFastBits];
  INT32 coefficient[1 << kFastBits];
};

// The JPEG EXTEND rule: count bits whose top bit is 0 stand for a negative value.
inline INT32 Extend(INT32 bits, UINT32 count) { return bits < (1 << (count - 1)) ? bits - (1 << count) + 1 : bits; }

void BuildFastTable(const HuffmanTable& table, bool ac, FastTable* fast) {
  std::memset(fast, 0, sizeof *fast);
  INT32 code = 0;
  INT32 index = 0;
  // The codes are prefix-free: no two of them claim one entry.
  for (UINT32 length = 1; length <= kFastBits; ++length) {
    for (INT32 i = 0; i < table.counts[length - 1]; ++i, ++code, ++index) {
      const UINT32 symbol = table.symbols[index];
      const UINT32 first = static_cast<UINT32>(code) << (kFastBits - length);
      for (UINT32 fill = 0; fill < (1u << (kFastBits - length)); ++fill) {
        const UINT32 at = first + fill;
        fast->symbol[at] = static_cast<UINT16>(length << 8 | symbol);
        const UINT32 size = symbol & 0x0F;
        if (ac && size != 0 && length + size <= kFastBits) {
          const INT32 bits = static_cast<INT32>(at >> (kFastBits - length - size)) & ((1 << size) - 1);
          fast->coefficient[at] =
              static_cast<INT32>(static_cast<UINT32>(Extend(bits, size)) << 16 | (symbol >> 4) << 8 | (length + size));
        }
      }
    }
    code <<= 1;
  }
}

// Codes longer than kFastBits, and short ones whose bits lie past a marker. A code that matches no
// entry within 16 bits decodes as symbol 0.
UINT32 DecodeSymbolSlow(BitReader* r, const HuffmanTable& table) {
  for (INT32 length = 1; length <= 16; ++length) {
    if (r->bits < length) Ensure(r, length);
    const INT32 code = static_cast<INT32>(r->buffer >> (64 - length));
    if (code <= table.maxCode[length]) {
      Consume(r, length);
      return table.symbols[table.valueOffset[length] + code];
    }
  }
  Consume(r, 16);
  return 0;
}

inline UINT32 DecodeSymbol(BitReader* r, const HuffmanTable& table, const FastTable& fast) {
  if (r->bits < 16) Refill(r);
  const UINT32 entry = fast.symbol[r->buffer >> (64 - kFastBits)];
  const INT32 length = static_cast<INT32>(entry >> 8);
  if (length != 0 && length <= r->bits) {
    Consume(r, length);
    return entry & 0xFF;
  }
  return DecodeSymbolSlow(r, table);
}

// count (at most 15) value bits, extended.
inline INT32 ReceiveExtend(BitReader* r, UINT32 count) {
  if (count == 0) return 0;
  if (r->bits < static_cast<INT32>(count)) Ensure(r, static_cast<INT32>(count));
  const INT32 bits = static_cast<INT32>(r->buffer >> (64 - count));
  Consume(r, static_cast<INT32>(count));
  return Extend(bits, count);
}

INT32 ClampCoefficient(INT64 value) {
  return value > kCoefficientLimit    ? kCoefficientLimit
         : value < -kCoefficientLimit ? -kCoefficientLimit
                                      : static_cast<INT32>(value);
}

// Where each zig-zag position lands in a block stored column by column (the transform's first pass
// reads the columns as vectors), and the row of the picture block it belongs to.
constexpr UINT8 Transposed(UINT8 natural) { return static_cast<UINT8>((natural & 7) * 8 + (natural >> 3)); }
struct BlockOrder {
  UINT8 at[64];
  UINT8 rowBit[64];
};
constexpr BlockOrder MakeBlockOrder() {
  BlockOrder order = {};
  for (UINT32 k = 0; k < 64; ++k) {
    order.at[k] = Transposed(kNaturalOrder[k]);
    order.rowBit[k] = static_cast<UINT8>(1u << (kNaturalOrder[k] >> 3));
  }
  return order;
}
constexpr BlockOrder kBlockOrder = MakeBlockOrder();

// What a block holds besides its coefficients.
struct BlockShape {
  UINT32 rows;  // bit r: row r of the block has a coefficient (row 0 always counts)
  bool acZero;  // no coefficient past the first
};

// One block's entropy decoding, prediction and dequantisation into block (column by column; its
// coefficients are zero on entry and the transform clears them again).
BlockShape DecodeBlock(BitReader* r, const HuffmanTable& dc, const FastTable& dcFast, const HuffmanTable& ac,
                       const FastTable& acFast, const UINT8* quant, INT32* predictor, INT16* block) {
  const INT32 difference = ReceiveExtend(r, DecodeSymbol(r, dc, dcFast) & 0x0F);
  BlockShape shape = {1, true};
  for (UINT32 k = 1; k < 64; ++k) {
    if (r->bits < 16) Refill(r);
    const INT32 entry = acFast.coefficient[r->buffer >> (64 - kFastBits)];
    const INT32 length = entry & 0xFF;
    const UINT32 run = static_cast<UINT32>(entry >> 8) & 0xFF;
    INT32 value;
    if (entry != 0 && length <= r->bits && k + run <= 63) {
      Consume(r, length);
      k += run;
      value = entry >> 16;
    } else {
      const UINT32 symbol = DecodeSymbol(r, ac, acFast);
      if (symbol == 0) break;
      k += symbol >> 4;
      if (k > 63) break;  // a run past the block's end ends the block
      value = ReceiveExtend(r, symbol & 0x0F);
    }
    // At most 2^15 - 1 times 255: inside 32 bits.
    block[kBlockOrder.at[k]] = static_cast<INT16>(ClampCoefficient(value * static_cast<INT32>(quant[k])));
    shape.rows |= kBlockOrder.rowBit[k];
    shape.acZero = false;
  }
  // Corrupt data may drive the predictor anywhere; it wraps rather than overflows.
  *predictor = static_cast<INT32>(static_cast<UINT32>(*predictor) + static_cast<UINT32>(difference));
  block[0] = static_cast<INT16>(ClampCoefficient(static_cast<INT64>(*predictor) * quant[0]));
  return shape;
}

// ---- inverse transform ----------------------------------------------------------------------------
//
// The 8-point transform below runs over the rows of the block, then over its columns, on values
// carrying kFractionBits fraction bits; every product is shifted right by 14 (constants in units of
// 2^-14) and every sum of a pass halved at its end. The values stay within 2^24 (kCoefficientLimit),
// their products do not: each product is taken whole before its shift. The last step adds half a
// unit, drops the fraction bits and adds the level shift. The column pass's halving and that step
// are one shift: (floor(a / 2) + 2^7) >> 8 is (a + 2^8) >> 9.

constexpr INT32 kRound = 1 << kFractionBits;  // half a unit, before the column pass's halving

// v * c >> 14 (c a constant below 2^16).
inline INT32 Scale(INT32 v, INT32 c) { return static_cast<INT32>(static_cast<INT64>(v) * c >> 14); }

#if !defined(__SSE2__)
// The transform of x[0..7] into the eight sums y[0..7], not yet halved.
inline void TransformSums(const INT32* x, INT32* y) {
  const INT32 x0 = x[0], x1 = x[1], x2 = x[2], x3 = x[3], x4 = x[4], x5 = x[5], x6 = x[6], x7 = x[7];
  const INT32 e = Scale(x7 + x5 + x3 + x1, 11585);
  const INT32 f = Scale(x1 + x3 + e, 8867);
  const INT32 g = Scale(x3 + x5, 11585);
  const INT32 i4 = Scale(x4, 11585);
  const INT32 h = Scale(x0, 11585);
  const INT32 l = h + i4;
  const INT32 h2 = h - i4;
  const INT32 m = Scale(x6 + x2, 11585);
  const INT32 o = Scale(x2 + m, 8867);
  const INT32 b = Scale(x2 - m, 21407);
  const INT32 r = Scale(x1 + g + f, 8352);
  const INT32 e2 = Scale(x1 + x3 - e, 21407);
  const INT32 t = Scale(x1 + e2 - g, 9852);
  const INT32 e3 = Scale(x1 - g - e2, 14745);
  const INT32 d = Scale(x1 + g - f, 41990);
  y[0] = l + o + r;
  y[7] = l + o - r;
  y[1] = h2 + b + t;
  y[6] = h2 + b - t;
  y[2] = h2 + e3 - b;
  y[5] = h2 - b - e3;
  y[3] = l + d - o;
  y[4] = l - o - d;
}
#endif

#if defined(__SSE2__)

// Four lanes of v * c >> 14, exactly, for |v| < 2^28 and c < 2^15: v = hi * 2^14 + lo with lo in
// [0, 2^14), so v * c >> 14 is hi * c + (lo * c >> 14), two 16-bit products.
inline __m128i ScaleLanes(__m128i v, INT32 c) {
  const __m128i pair =
      _mm_or_si128(_mm_and_si128(v, _mm_set1_epi32(0x3FFF)), _mm_slli_epi32(_mm_srai_epi32(v, 14), 16));
  return _mm_add_epi32(_mm_madd_epi16(pair, _mm_set1_epi32(c << 16)),
                       _mm_srai_epi32(_mm_madd_epi16(pair, _mm_set1_epi32(c)), 14));
}
// The same for 41990, above 2^15: v * 20995 >> 13.
inline __m128i ScaleLanes41990(__m128i v) {
  const __m128i pair =
      _mm_or_si128(_mm_and_si128(v, _mm_set1_epi32(0x1FFF)), _mm_slli_epi32(_mm_srai_epi32(v, 13), 16));
  return _mm_add_epi32(_mm_madd_epi16(pair, _mm_set1_epi32(20995 << 16)),
                       _mm_srai_epi32(_mm_madd_epi16(pair, _mm_set1_epi32(20995)), 13));
}

struct Lanes8 {
  __m128i x[8];
};

// The transform's sums over four lanes; for the first pass `whole` holds the eight inputs in
// 16-bit halves of 32-bit lanes ([x, 0] pairs, whole units), where the products of inputs alone
// are one 16-bit product each: (x << 8) * c >> 14 is x * c >> 6.
template <bool kFirstPass>
inline void TransformLanes(const Lanes8& in, const Lanes8* whole, Lanes8* out) {
  const __m128i x1 = in.x[1], x2 = in.x[2], x3 = in.x[3];
  __m128i e, g, i4, h, m;
  if constexpr (kFirstPass) {
    const __m128i k = _mm_set1_epi32(11585);
    const Lanes8& w = *whole;
    e = _mm_srai_epi32(_mm_madd_epi16(_mm_add_epi16(_mm_add_epi16(w.x[7], w.x[5]), _mm_add_epi16(w.x[3], w.x[1])), k),
                       6);
    g = _mm_srai_epi32(_mm_madd_epi16(_mm_add_epi16(w.x[3], w.x[5]), k), 6);
    i4 = _mm_srai_epi32(_mm_madd_epi16(w.x[4], k), 6);
    h = _mm_srai_epi32(_mm_madd_epi16(w.x[0], k), 6);
    m = _mm_srai_epi32(_mm_madd_epi16(_mm_add_epi16(w.x[6], w.x[2]), k), 6);
  } else {
    e = ScaleLanes(_mm_add_epi32(_mm_add_epi32(in.x[7], in.x[5]), _mm_add_epi32(x3, x1)), 11585);
    g = ScaleLanes(_mm_add_epi32(x3, in.x[5]), 11585);
    i4 = ScaleLanes(in.x[4], 11585);
    h = ScaleLanes(in.x[0], 11585);
    m = ScaleLanes(_mm_add_epi32(in.x[6], x2), 11585);
  }
  const __m128i f = ScaleLanes(_mm_add_epi32(_mm_add_epi32(x1, x3), e), 8867);
  const __m128i l = _mm_add_epi32(h, i4);
  const __m128i h2 = _mm_sub_epi32(h, i4);
  const __m128i o = ScaleLanes(_mm_add_epi32(x2, m), 8867);
  const __m128i b = ScaleLanes(_mm_sub_epi32(x2, m), 21407);
  const __m128i r = ScaleLanes(_mm_add_epi32(_mm_add_epi32(x1, g), f), 8352);
  const __m128i e2 = ScaleLanes(_mm_sub_epi32(_mm_add_epi32(x1, x3), e), 21407);
  const __m128i t = ScaleLanes(_mm_sub_epi32(_mm_add_epi32(x1, e2), g), 9852);
  const __m128i e3 = ScaleLanes(_mm_sub_epi32(_mm_sub_epi32(x1, g), e2), 14745);
  const __m128i d = ScaleLanes41990(_mm_sub_epi32(_mm_add_epi32(x1, g), f));
  const __m128i lo = _mm_add_epi32(l, o);
  const __m128i h2b = _mm_add_epi32(h2, b);
  out->x[0] = _mm_add_epi32(lo, r);
  out->x[7] = _mm_sub_epi32(lo, r);
  out->x[1] = _mm_add_epi32(h2b, t);
  out->x[6] = _mm_sub_epi32(h2b, t);
  out->x[2] = _mm_sub_epi32(_mm_add_epi32(h2, e3), b);
  out->x[5] = _mm_sub_epi32(_mm_sub_epi32(h2, b), e3);
  out->x[3] = _mm_sub_epi32(_mm_add_epi32(l, d), o);
  out->x[4] = _mm_sub_epi32(_mm_sub_epi32(l, o), d);
}

inline void Transpose4(__m128i* a, __m128i* b, __m128i* c, __m128i* d) {
  const __m128i ab0 = _mm_unpacklo_epi32(*a, *b), ab1 = _mm_unpackhi_epi32(*a, *b);
  const __m128i cd0 = _mm_unpacklo_epi32(*c, *d), cd1 = _mm_unpackhi_epi32(*c, *d);
  *a = _mm_unpacklo_epi64(ab0, cd0);
  *b = _mm_unpackhi_epi64(ab0, cd0);
  *c = _mm_unpacklo_epi64(ab1, cd1);
  *d = _mm_unpackhi_epi64(ab1, cd1);
}

// The whole block: its columns (stored as rows) are the first pass's inputs, four picture rows a
// vector; the sums, halved and transposed, are the second pass's, four picture columns a vector.
void TransformBlockLanes(const INT16* block, bool upperZero, INT32 shift, INT16* out, UINTN stride) {
  const __m128i zero = _mm_setzero_si128();
  Lanes8 pass[2][2];  // [rows 0-3, 4-7][columns 0-3, 4-7] after the transpose
  for (UINTN half = 0; half < (upperZero ? 1u : 2u); ++half) {
    Lanes8 in, whole, sums;
    for (UINTN i = 0; i < 8; ++i) {
      const __m128i column = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + i * 8));
      const __m128i pairs = half == 0 ? _mm_unpacklo_epi16(column, zero) : _mm_unpackhi_epi16(column, zero);
      whole.x[i] = pairs;
      // x << 8, sign extended: the sample in the top half, shifted down by 8.
      in.x[i] = _mm_srai_epi32(_mm_slli_epi32(pairs, 16), 16 - kFractionBits);
    }
    TransformLanes<true>(in, &whole, &sums);
    for (UINTN j = 0; j < 8; ++j) sums.x[j] = _mm_srai_epi32(sums.x[j], 1);
    // sums.x[j] holds column j of four rows: rows of four columns after the transposes.
    Transpose4(&sums.x[0], &sums.x[1], &sums.x[2], &sums.x[3]);
    Transpose4(&sums.x[4], &sums.x[5], &sums.x[6], &sums.x[7]);
    for (UINTN j = 0; j < 4; ++j) {
      pass[half][0].x[j] = sums.x[j];
      pass[half][1].x[j] = sums.x[4 + j];
    }
  }
  if (upperZero) {
    for (UINTN j = 0; j < 4; ++j) pass[1][0].x[j] = pass[1][1].x[j] = zero;
  }
  const __m128i bias = _mm_set1_epi32(kRound + shift * (2 << kFractionBits));
  Lanes8 columns[2];
  for (UINTN side = 0; side < 2; ++side) {
    Lanes8 in;
    for (UINTN row = 0; row < 8; ++row) in.x[row] = pass[row / 4][side].x[row % 4];
    TransformLanes<false>(in, nullptr, &columns[side]);
  }
  for (UINTN row = 0; row < 8; ++row) {
    const __m128i left = _mm_srai_epi32(_mm_add_epi32(columns[0].x[row], bias), kFractionBits + 1);
    const __m128i right = _mm_srai_epi32(_mm_add_epi32(columns[1].x[row], bias), kFractionBits + 1);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + row * stride), _mm_packs_epi32(left, right));
  }
}

#endif

// The block into 8 x 8 samples at out (stride samples a row), and its coefficients cleared. A block
// with only its first coefficient is one value; rows without a coefficient transform to zeros.
void TransformBlock(INT16* block, BlockShape shape, bool levelShift, INT16* out, UINTN stride) {
  const INT32 shift = levelShift ? 128 : 0;
  if (shape.acZero) {
    // Every row pass gives h >> 1 in its first row's columns, every column pass that again.
    const INT32 row = Scale(block[0] * kRound, 11585) >> 1;
    const INT16 value = static_cast<INT16>(((Scale(row, 11585) + kRound) >> (kFractionBits + 1)) + shift);
    for (UINTN y = 0; y < 8; ++y) {
      for (UINTN x = 0; x < 8; ++x) out[y * stride + x] = value;
    }
    block[0] = 0;
    return;
  }
#if defined(__SSE2__)
  TransformBlockLanes(block, (shape.rows & 0xF0) == 0, shift, out, stride);
  for (UINTN i = 0; i < 64; i += 8) _mm_storeu_si128(reinterpret_cast<__m128i*>(block + i), _mm_setzero_si128());
#else
  INT32 pass[64];
  for (UINTN row = 0; row < 8; ++row) {
    INT32* p = pass + row * 8;
    if ((shape.rows >> row & 1) == 0) {
      for (UINTN i = 0; i < 8; ++i) p[i] = 0;
      continue;
    }
    INT32 x[8];
    for (UINTN i = 0; i < 8; ++i) x[i] = block[i * 8 + row] * kRound;
    TransformSums(x, p);
    for (UINTN i = 0; i < 8; ++i) p[i] >>= 1;
  }
  for (UINTN column = 0; column < 8; ++column) {
    INT32 x[8], y[8];
    for (UINTN row = 0; row < 8; ++row) x[row] = pass[row * 8 + column];
    TransformSums(x, y);
    for (UINTN row = 0; row < 8; ++row) {
      out[row * stride + column] = static_cast<INT16>(((y[row] + kRound) >> (kFractionBits + 1)) + shift);
    }
  }
  std::memset(block, 0, 64 * sizeof(INT16));
#endif
}

// ---- colour conversion ----------------------------------------------------------------------------

UINT8 ClampChannel(INT32 value) { return static_cast<UINT8>(value < 0 ? 0 : value > 255 ? 255 : value); }

// One pixel's red, green, blue. ((Y << 14) + k) >> 14 is Y + (k >> 14): the products alone need the
// shift, and with 16-bit samples they stay inside 32 bits.
struct Rgb {
  UINT8 red, green, blue;
};
inline Rgb ConvertPixel(INT32 luma, INT32 cb, INT32 cr) {
  return {ClampChannel(luma + ((23400 * cr) >> 14)), ClampChannel(luma + ((-5638 * cb - 11700 * cr) >> 14)),
          ClampChannel(luma + ((28190 * cb + ((5638 * cb) >> 3)) >> 14))};
}

#if defined(__SSE2__)
// The chroma terms of four pixels (Cb, Cr pairs in 16-bit lanes) in 32-bit lanes.
struct ChromaTerms {
  __m128i red, green, blue;
};
inline ChromaTerms ConvertChroma(__m128i pairs) {
  const __m128i toRed = _mm_set1_epi32(23400 << 16);
  const __m128i toGreen = _mm_set1_epi32(static_cast<INT32>(static_cast<UINT32>(-11700) << 16 | (-5638 & 0xFFFF)));
  const __m128i toBlue = _mm_set1_epi32(28190);
  const __m128i toBlueEighths = _mm_set1_epi32(5638);
  const __m128i blue =
      _mm_add_epi32(_mm_madd_epi16(pairs, toBlue), _mm_srai_epi32(_mm_madd_epi16(pairs, toBlueEighths), 3));
  return {_mm_srai_epi32(_mm_madd_epi16(pairs, toRed), 14), _mm_srai_epi32(_mm_madd_epi16(pairs, toGreen), 14),
          _mm_srai_epi32(blue, 14)};
}

// Eight pixels of 16-bit luma (lanes) plus their chroma terms (two vectors of four each) as blue,
// green, red, fourth bytes at out.
inline void StoreEight(__m128i luma, const ChromaTerms& low, const ChromaTerms& high, __m128i fourth, UINT8* out) {
  const __m128i lumaLow = _mm_srai_epi32(_mm_unpacklo_epi16(luma, luma), 16);
  const __m128i lumaHigh = _mm_srai_epi32(_mm_unpackhi_epi16(luma, luma), 16);
  const __m128i red = _mm_packs_epi32(_mm_add_epi32(lumaLow, low.red), _mm_add_epi32(lumaHigh, high.red));
  const __m128i green = _mm_packs_epi32(_mm_add_epi32(lumaLow, low.green), _mm_add_epi32(lumaHigh, high.green));
  const __m128i blue = _mm_packs_epi32(_mm_add_epi32(lumaLow, low.blue), _mm_add_epi32(lumaHigh, high.blue));
  const __m128i blueGreen = _mm_unpacklo_epi8(_mm_packus_epi16(blue, blue), _mm_packus_epi16(green, green));
  const __m128i redFourth = _mm_unpacklo_epi8(_mm_packus_epi16(red, red), fourth);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_unpacklo_epi16(blueGreen, redFourth));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16), _mm_unpackhi_epi16(blueGreen, redFourth));
}

inline ChromaTerms Duplicate(const ChromaTerms& t, bool high) {
  if (high)
    return {_mm_unpackhi_epi32(t.red, t.red), _mm_unpackhi_epi32(t.green, t.green), _mm_unpackhi_epi32(t.blue, t.blue)};
  return {_mm_unpacklo_epi32(t.red, t.red), _mm_unpacklo_epi32(t.green, t.green), _mm_unpacklo_epi32(t.blue, t.blue)};
}
#endif

// count pixels of one row as blue, green, red and the fourth byte; chroma at half the luma's width
// when subsampled.
void ConvertRowBgrx(const INT16* luma, const INT16* cb, const INT16* cr, UINTN count, bool subsampled, UINT8 fourth,
                    UINT8* out) {
  UINTN x = 0;
#if defined(__SSE2__)
  const __m128i fourthLanes = _mm_set1_epi8(static_cast<char>(fourth));
  for (; x + 8 <= count; x += 8) {
    const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(luma + x));
    if (subsampled) {
      const __m128i b = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(cb + x / 2));
      const __m128i r = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(cr + x / 2));
      const ChromaTerms terms = ConvertChroma(_mm_unpacklo_epi16(b, r));
      StoreEight(y, Duplicate(terms, false), Duplicate(terms, true), fourthLanes, out + x * 4);
    } else {
      const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(cb + x));
      const __m128i r = _mm_loadu_si128(reinterpret_cast<const __m128i*>(cr + x));
      StoreEight(y, ConvertChroma(_mm_unpacklo_epi16(b, r)), ConvertChroma(_mm_unpackhi_epi16(b, r)), fourthLanes,
                 out + x * 4);
    }
  }
#endif
  for (; x < count; ++x) {
    const UINTN c = subsampled ? x / 2 : x;
    const Rgb p = ConvertPixel(luma[x], cb[c], cr[c]);
    UINT8* o = out + x * 4;
    o[0] = p.blue;
    o[1] = p.green;
    o[2] = p.red;
    o[3] = fourth;
  }
}

void ConvertRowRgb(const INT16* luma, const INT16* cb, const INT16* cr, UINTN count, bool subsampled, UINT8* out) {
  for (UINTN x = 0; x < count; ++x) {
    const UINTN c = subsampled ? x / 2 : x;
    const Rgb p = ConvertPixel(luma[x], cb[c], cr[c]);
    out[x * 3] = p.red;
    out[x * 3 + 1] = p.green;
    out[x * 3 + 2] = p.blue;
  }
}

// ---- the picture ----------------------------------------------------------------------------------

// Where decoded pixels go: rows of graphics-output pixels (blue, green, red, 0) or of red, green,
// blue bytes; the first `columns` pixels of the first `rows` rows are written.
struct PixelSink {
  UINT8* base;
  UINTN bytesPerPixel;  // 4 or 3
  UINTN stride;         // pixels per row
  UINTN columns;
  UINTN rows;
};

// The decoder's working memory (gfx::Allocate: the kit's scratch memory): the look-up tables and
// one row of MCUs as samples, luma of mcuSize rows and each chroma component of 8, all as wide as
// the MCUs.
struct Scratch {
  FastTable dc[2];
  FastTable ac[2];
  INT16 block[64];
  INT16* luma;
  INT16* cb;
  INT16* cr;
  UINTN lumaStride;
  UINTN chromaStride;
};

Scratch* AllocateScratch(const JpegFile& f) {
  const UINTN mcuSize = f.subsampled ? 16 : 8;
  const UINTN mcuColumns = (f.width + mcuSize - 1) / mcuSize;
  const UINTN lumaStride = mcuColumns * mcuSize;
  const UINTN chromaStride = mcuColumns * 8;
  const UINTN header = (sizeof(Scratch) + 15) / 16 * 16;
  auto* s =
      static_cast<Scratch*>(gfx::Allocate(header + (lumaStride * mcuSize + 2 * chromaStride * 8) * sizeof(INT16)));
  if (s == nullptr) return nullptr;
  for (UINTN i = 0; i < 2; ++i) {
    BuildFastTable(f.dc[i], false, &s->dc[i]);
    BuildFastTable(f.ac[i], true, &s->ac[i]);
  }
  s->lumaStride = lumaStride;
  s->chromaStride = chromaStride;
  s->luma = reinterpret_cast<INT16*>(reinterpret_cast<UINT8*>(s) + header);
  s->cb = s->luma + lumaStride * mcuSize;
  s->cr = s->cb + chromaStride * 8;
  return s;
}

// Every MCU of the scan, a row of MCUs at a time, into the sink.
void DecodePixels(const JpegFile& f, Scratch* s, const PixelSink& sink, bool restarts) {
  BitReader reader = {f.bytes + f.entropy, f.bytes + f.size, 0, 0, false};
  INT32 predictors[3] = {};
  const UINT32 mcuSize = f.subsampled ? 16 : 8;
  const UINT32 mcuColumns = (f.width + mcuSize - 1) / mcuSize;
  const UINT32 mcuRows = (f.height + mcuSize - 1) / mcuSize;
  const UINT32 interval = restarts ? f.restartInterval : 0;
  const UINT32 lumaBlocks = f.subsampled ? 4 : 1;
  INT16* block = s->block;
  UINT64 decoded = 0;
  for (UINT32 my = 0; my < mcuRows; ++my) {
    for (UINT32 mx = 0; mx < mcuColumns; ++mx) {
      for (UINT32 i = 0; i < lumaBlocks; ++i) {
        const BlockShape shape =
            DecodeBlock(&reader, f.dc[0], s->dc[0], f.ac[0], s->ac[0], f.quant[0], &predictors[0], block);
        INT16* at = s->luma + (i >> 1) * 8 * s->lumaStride + static_cast<UINTN>(mx) * mcuSize + (i & 1) * 8;
        TransformBlock(block, shape, true, at, s->lumaStride);
      }
      BlockShape shape = DecodeBlock(&reader, f.dc[1], s->dc[1], f.ac[1], s->ac[1], f.quant[1], &predictors[1], block);
      TransformBlock(block, shape, false, s->cb + static_cast<UINTN>(mx) * 8, s->chromaStride);
      shape = DecodeBlock(&reader, f.dc[1], s->dc[1], f.ac[1], s->ac[1], f.quant[1], &predictors[2], block);
      TransformBlock(block, shape, false, s->cr + static_cast<UINTN>(mx) * 8, s->chromaStride);

      ++decoded;
      // The restart marker must follow the byte of the last bit read: nothing but that byte's rest
      // may be left in the buffer.
      if (interval != 0 && decoded % interval == 0 && reader.bits < 8 && reader.end - reader.next >= 2 &&
          reader.next[0] == 0xFF && reader.next[1] >= 0xD0 && reader.next[1] <= 0xD7) {
        predictors[0] = predictors[1] = predictors[2] = 0;
        reader.next += 2;
        reader.buffer = 0;
        reader.bits = 0;
        reader.atMarker = false;
      }
    }

    const UINTN top = static_cast<UINTN>(my) * mcuSize;
    for (UINTN row = 0; row < mcuSize && top + row < sink.rows; ++row) {
      const INT16* luma = s->luma + row * s->lumaStride;
      const UINTN chromaRow = f.subsampled ? row / 2 : row;
      const INT16* cb = s->cb + chromaRow * s->chromaStride;
      const INT16* cr = s->cr + chromaRow * s->chromaStride;
      UINT8* out = sink.base + (top + row) * sink.stride * sink.bytesPerPixel;
      if (sink.bytesPerPixel == 4) {
        ConvertRowBgrx(luma, cb, cr, sink.columns, f.subsampled, 0, out);
      } else {
        ConvertRowRgb(luma, cb, cr, sink.columns, f.subsampled, out);
      }
    }
  }
}

UINT32 PadTo16(UINT32 value) { return (value % 16 == 0) ? value : (value + 15) / 16 * 16; }

// The padded picture's pixels that no MCU covers (right of the MCUs in 4:4:4 when the width is
// 8 past a multiple of 16; rows below them likewise) are zero.
void ClearUncovered(const JpegFile& f, UINT8* base, UINTN bytesPerPixel, UINTN stride, UINTN paddedHeight) {
  const UINTN mcuSize = f.subsampled ? 16 : 8;
  const UINTN coveredColumns = (f.width + mcuSize - 1) / mcuSize * mcuSize;
  const UINTN coveredRows = (f.height + mcuSize - 1) / mcuSize * mcuSize;
  if (coveredColumns < stride) {
    for (UINTN y = 0; y < coveredRows; ++y) {
      std::memset(base + (y * stride + coveredColumns) * bytesPerPixel, 0, (stride - coveredColumns) * bytesPerPixel);
    }
  }
  if (coveredRows < paddedHeight) {
    std::memset(base + coveredRows * stride * bytesPerPixel, 0, (paddedHeight - coveredRows) * stride * bytesPerPixel);
  }
}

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
  const bool allocated = *Blt == nullptr;
  if (allocated) {
    *Blt = static_cast<EFI_GRAPHICS_OUTPUT_BLT_PIXEL*>(gfx::PoolAllocate(needed));
    if (*Blt == nullptr) return EFI_OUT_OF_RESOURCES;
    *BltSize = needed;
  } else if (*BltSize < needed) {
    *BltSize = needed;
    return EFI_BUFFER_TOO_SMALL;
  }
  Scratch* scratch = AllocateScratch(f);
  if (scratch == nullptr) {
    if (allocated) {
      gfx::PoolFree(*Blt);
      *Blt = nullptr;
    }
    return EFI_OUT_OF_RESOURCES;
  }

  UINT8* base = reinterpret_cast<UINT8*>(*Blt);
  if (stride == f.width) {
    // Rows of the padded height, as the buffer protocol sized them.
    DecodePixels(f, scratch, {base, 4, stride, stride, paddedHeight}, true);
    ClearUncovered(f, base, 4, stride, paddedHeight);
  } else {
    // Compact rows straight away; the rest of a buffer of our own is cleared, a caller's is left.
    DecodePixels(f, scratch, {base, 4, f.width, f.width, f.height}, true);
    *BltSize = static_cast<UINTN>(f.width) * f.height * sizeof(**Blt);
    if (allocated) std::memset(base + *BltSize, 0, needed - *BltSize);
  }
  gfx::Release(scratch);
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
  UINT8* pixels = static_cast<UINT8*>(gfx::PoolAllocate(static_cast<UINTN>(stride) * paddedHeight * 3));
  if (pixels == nullptr) return EFI_OUT_OF_RESOURCES;
  Scratch* scratch = AllocateScratch(f);
  if (scratch == nullptr) {
    gfx::PoolFree(pixels);
    return EFI_OUT_OF_RESOURCES;
  }
  const UINTN mcuSize = f.subsampled ? 16 : 8;
  const UINTN covered = (f.width + mcuSize - 1) / mcuSize * mcuSize;
  DecodePixels(f, scratch, {pixels, 3, stride, covered, paddedHeight}, false);
  ClearUncovered(f, pixels, 3, stride, paddedHeight);
  gfx::Release(scratch);
  *Rgb = pixels;
  *PixelWidth = f.width;
  *PixelHeight = f.height;
  *RowLength = stride;
  *PaddedHeight = paddedHeight;
  return EFI_SUCCESS;
}
