// Raw deflate (RFC 1951). Codes are decoded through a table of the first kFastBits bits, with a
// walk over the canonical code's counts for longer codes and near the end of the input, so the
// results are those of a bit-by-bit decoder: every read past the input ends with 2.
#include "update/net/InflateRaw.h"

#include "engine/base/BaseLib.h"

namespace {

constexpr UINTN kMaxBits = 15;
constexpr UINTN kMaxLengthCodes = 286;
constexpr UINTN kMaxDistanceCodes = 30;
constexpr UINTN kFixedLengthCodes = 288;
constexpr UINTN kFastBits = 10;
constexpr UINTN kFastSize = 1u << kFastBits;
// Lies above every symbol a table can hold (287 at most), so a caller can tell it from a symbol.
// It is positive, so callers test for it apart from the negative errors; InflateRaw turns it into
// kInflateInputEnded.
constexpr INTN kEndOfInput = 1000;  // internal: a read went past the input

// A canonical Huffman code: the number of codes of each length, the symbols in code order and a
// table of the first kFastBits bits (symbol << 4 | length, 0 where the code is longer or absent).
struct HuffmanTable {
  UINT16 Count[kMaxBits + 1];
  UINT16 Symbol[kFixedLengthCodes];
  // The largest entry, 287 << 4 | 10 = 4602, fits 16 bits. A used entry has a length of at least
  // 1, so 0 is free to mean no entry.
  UINT16 Fast[kFastSize];
};

struct InflateState {
  UINT8* Output;
  UINTN Capacity;
  UINTN Count;
  const UINT8* Input;
  UINTN InputLength;
  UINTN Position;
  // The next bit of the stream is bit 0, and the bits from BitCount upwards are zero. Position is
  // already past the bytes held here, so the true place in the input is Position - BitCount / 8.
  UINT64 BitBuffer;
  UINTN BitCount;
};

struct DynamicTables {
  HuffmanTable Length;
  HuffmanTable Distance;
  HuffmanTable CodeLength;
  // Holds the 19 code-length lengths first, then the literal/length and distance lengths in one
  // run. The reuse works because BuildTable has taken what it needs before the run overwrites
  // them.
  UINT16 Lengths[kMaxLengthCodes + kMaxDistanceCodes];
};

HuffmanTable FixedLength;
HuffmanTable FixedDistance;
BOOLEAN FixedBuilt;

constexpr UINT16 kLengthBase[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                    31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr UINT8 kLengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                    2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr UINT16 kDistanceBase[30] = {1,    2,    3,    4,    5,    7,    9,    13,    17,    25,
                                      33,   49,   65,   97,   129,  193,  257,  385,   513,   769,
                                      1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr UINT8 kDistanceExtra[30] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                      6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
constexpr UINT8 kCodeLengthOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

inline VOID Refill(InflateState* s) {
  // At 56 bits or fewer a whole byte still fits in the 64-bit buffer; one more bit would push the
  // byte's top off the end.
  while (s->BitCount <= 56 && s->Position < s->InputLength) {
    s->BitBuffer |= static_cast<UINT64>(s->Input[s->Position++]) << s->BitCount;
    s->BitCount += 8;
  }
}

// The low Need bits, or kEndOfInput in *Result when the input has fewer.
inline UINT32 Bits(InflateState* s, UINTN Need, INTN* Result) {
  if (s->BitCount < Need) {
    Refill(s);
    // A short read takes nothing and leaves its mark in *Result. A good read never clears that
    // mark, so a caller may make several reads and test once. A Need of 0 gives 0 and cannot fail.
    if (s->BitCount < Need) {
      *Result = kEndOfInput;
      return 0;
    }
  }
  UINT32 value = static_cast<UINT32>(s->BitBuffer & ((1ull << Need) - 1));
  s->BitBuffer >>= Need;
  s->BitCount -= Need;
  return value;
}

// Counts and sorts the lengths; 0 for a complete code, positive for the codes left over, negative
// when over-subscribed.
INTN BuildTable(HuffmanTable* t, const UINT16* Lengths, UINTN n) {
  for (UINTN len = 0; len <= kMaxBits; ++len) t->Count[len] = 0;
  for (UINTN i = 0; i < n; ++i) t->Count[Lengths[i]]++;
  for (UINTN i = 0; i < kFastSize; ++i) t->Fast[i] = 0;
  // No code in use counts as complete, as in a block of literals without distances. Decode then
  // finds no match in the zeroed counts.
  if (t->Count[0] == n) return 0;
  INTN left = 1;
  for (UINTN len = 1; len <= kMaxBits; ++len) {
    // left is the number of unused codes at this length. For the fixed distances, 30 codes of 5
    // bits leave 32 - 30 = 2, doubled ten times to 2048 by length 15, which reports an incomplete
    // code.
    left <<= 1;
    left -= t->Count[len];
    if (left < 0) return left;
  }
  UINT16 offsets[kMaxBits + 1];
  offsets[1] = 0;
  // offsets[len] is where the symbols of that length start in Symbol. Filling in rising symbol
  // order gives the canonical order within each length, on which both decoding paths depend.
  for (UINTN len = 1; len < kMaxBits; ++len) offsets[len + 1] = static_cast<UINT16>(offsets[len] + t->Count[len]);
  for (UINTN symbol = 0; symbol < n; ++symbol)
    if (Lengths[symbol] != 0) t->Symbol[offsets[Lengths[symbol]]++] = static_cast<UINT16>(symbol);
  // The fast table: the canonical codes, bit-reversed as they arrive least significant first.
  UINT32 code = 0;
  UINTN index = 0;
  for (UINTN len = 1; len <= kFastBits; ++len) {
    for (UINTN k = 0; k < t->Count[len]; ++k, ++index, ++code) {
      UINT32 reversed = 0;
      for (UINTN b = 0; b < len; ++b) reversed |= ((code >> b) & 1u) << (len - 1 - b);
      UINT16 entry = static_cast<UINT16>(t->Symbol[index] << 4 | len);
      // Every index whose low len bits are the reversed code gets the entry, whatever bits follow.
      // The code 011 reverses to 110, so it fills 6, 14, 22 and so on in steps of 8.
      for (UINT32 fill = reversed; fill < kFastSize; fill += 1u << len) t->Fast[fill] = entry;
    }
    code <<= 1;
  }
  return left;
}

// One symbol; negative for an invalid code, kEndOfInput past the input.
inline INTN Decode(InflateState* s, const HuffmanTable* t) {
  if (s->BitCount < kMaxBits) Refill(s);
  UINT16 entry = t->Fast[s->BitBuffer & (kFastSize - 1)];
  UINTN len = entry & 15u;
  // Near the end of the input the absent bits read as zero and may seem to match. An entry longer
  // than the bits held is therefore left to the walk, which starts from the same bit and reports
  // the end.
  if (entry != 0 && len <= s->BitCount) {
    s->BitBuffer >>= len;
    s->BitCount -= len;
    return entry >> 4;
  }
  // The walk over the counts, one bit at a time.
  INTN code = 0, first = 0, index = 0;
  for (len = 1; len <= kMaxBits; ++len) {
    INTN result = 0;
    code |= static_cast<INTN>(Bits(s, 1, &result));
    if (result != 0) return result;
    INTN count = t->Count[len];
    // first is the first code of this length and index its place in Symbol. With codes 0, 10 and
    // 11, the bits 1 1 give code 3, first 2 and index 1 at length 2, hence Symbol[2].
    if (code - count < first) return t->Symbol[index + (code - first)];
    index += count;
    first += count;
    first <<= 1;
    code <<= 1;
  }
  return kInflateInvalidCode;
}

INTN Codes(InflateState* s, const HuffmanTable* lengths, const HuffmanTable* distances) {
  for (;;) {
    INTN symbol = Decode(s, lengths);
    if (symbol < 0 || symbol == kEndOfInput) return symbol;
    if (symbol < 256) {
      // Without an output buffer only Count moves, so a counting run follows the same path through
      // the input and never reports a full output.
      if (s->Output != nullptr) {
        if (s->Count == s->Capacity) return kInflateOutputFull;
        s->Output[s->Count] = static_cast<UINT8>(symbol);
      }
      s->Count++;
      continue;
    }
    if (symbol == 256) return kInflateDone;
    symbol -= 257;
    // Symbols 286 and 287 have codes in the fixed table but no length, and would read past the 29
    // entries.
    if (symbol >= 29) return kInflateInvalidCode;
    INTN result = 0;
    // Symbol 266 becomes index 9: base 13 and one extra bit, so a length of 13 or 14.
    UINTN length = kLengthBase[symbol] + Bits(s, kLengthExtra[symbol], &result);
    if (result != 0) return result;
    INTN distanceSymbol = Decode(s, distances);
    if (distanceSymbol < 0 || distanceSymbol == kEndOfInput) return distanceSymbol;
    if (distanceSymbol >= static_cast<INTN>(kMaxDistanceCodes)) return kInflateInvalidCode;
    UINTN distance = kDistanceBase[distanceSymbol] + Bits(s, kDistanceExtra[distanceSymbol], &result);
    if (result != 0) return result;
    // Count is also how far back the output reaches, so this keeps the copy from starting before
    // Output. It holds for a counting run too.
    if (distance > s->Count) return kInflateDistanceTooFar;
    if (s->Output != nullptr) {
      if (length > s->Capacity - s->Count) return kInflateOutputFull;
      UINT8* to = s->Output + s->Count;
      const UINT8* from = to - distance;
      // The block copy may write up to 7 bytes beyond length: a length of 10 writes 16. The spare
      // 8 bytes keep that inside Capacity, and later output overwrites the surplus.
      if (distance >= 8 && length + 8 <= s->Capacity - s->Count) {
        // Eight bytes at a time: each block reads only bytes written before it.
        for (UINTN done = 0; done < length; done += 8) __builtin_memcpy(to + done, from + done, 8);
      } else {
        // Must go upwards one byte at a time: with a distance of 1 each byte read is the one just
        // written, which repeats the last byte length times.
        for (UINTN i = 0; i < length; ++i) to[i] = from[i];
      }
    }
    s->Count += length;
  }
}

INTN Stored(InflateState* s) {
  // Back to a byte boundary: the whole bytes still in the bit buffer go back to the input.
  s->Position -= s->BitCount / 8;
  s->BitBuffer = 0;
  s->BitCount = 0;
  if (s->InputLength - s->Position < 4) return kInflateInputEnded;
  const UINT8* p = s->Input + s->Position;
  UINTN length = static_cast<UINTN>(p[0]) | static_cast<UINTN>(p[1]) << 8;
  UINTN complement = static_cast<UINTN>(p[2]) | static_cast<UINTN>(p[3]) << 8;
  if (length != (~complement & 0xFFFF)) return kInflateStoredLength;
  s->Position += 4;
  if (s->InputLength - s->Position < length) return kInflateInputEnded;
  if (s->Output != nullptr) {
    if (length > s->Capacity - s->Count) return kInflateOutputFull;
    for (UINTN i = 0; i < length; ++i) s->Output[s->Count + i] = s->Input[s->Position + i];
  }
  s->Count += length;
  s->Position += length;
  return kInflateDone;
}

VOID BuildFixedTables() {
  UINT16 lengths[kFixedLengthCodes];
  UINTN symbol = 0;
  for (; symbol < 144; ++symbol) lengths[symbol] = 8;
  for (; symbol < 256; ++symbol) lengths[symbol] = 9;
  for (; symbol < 280; ++symbol) lengths[symbol] = 7;
  // Symbols 286 and 287 are never valid in data, but their codes are needed to make the lengths a
  // complete code.
  for (; symbol < kFixedLengthCodes; ++symbol) lengths[symbol] = 8;
  BuildTable(&FixedLength, lengths, kFixedLengthCodes);
  for (symbol = 0; symbol < kMaxDistanceCodes; ++symbol) lengths[symbol] = 5;
  BuildTable(&FixedDistance, lengths, kMaxDistanceCodes);
  FixedBuilt = TRUE;
}

INTN Dynamic(InflateState* s, DynamicTables* d) {
  INTN result = 0;
  UINTN nlen = Bits(s, 5, &result) + 257;
  UINTN ndist = Bits(s, 5, &result) + 1;
  UINTN ncode = Bits(s, 4, &result) + 4;
  if (result != 0) return result;
  // Tested before any length is stored, since the fields can reach 288 and 32 while Lengths has
  // room for 286 + 30.
  if (nlen > kMaxLengthCodes || ndist > kMaxDistanceCodes) return kInflateCountsTooMany;
  UINTN index = 0;
  for (; index < ncode; ++index) {
    d->Lengths[kCodeLengthOrder[index]] = static_cast<UINT16>(Bits(s, 3, &result));
    if (result != 0) return result;
  }
  for (; index < 19; ++index) d->Lengths[kCodeLengthOrder[index]] = 0;
  // A set of nothing but zeros also gives 0 and passes here; the first Decode below then fails.
  if (BuildTable(&d->CodeLength, d->Lengths, 19) != 0) return kInflateCodeLengthCode;
  index = 0;
  // Both sets of lengths are read as one sequence, so a repeat may run from the literal/length
  // codes into the distance codes.
  while (index < nlen + ndist) {
    INTN symbol = Decode(s, &d->CodeLength);
    if (symbol < 0 || symbol == kEndOfInput) return symbol;
    if (symbol < 16) {
      d->Lengths[index++] = static_cast<UINT16>(symbol);
      continue;
    }
    UINT16 length = 0;
    UINTN repeat = 0;
    if (symbol == 16) {
      if (index == 0) return kInflateRepeatFirst;
      length = d->Lengths[index - 1];
      repeat = 3 + Bits(s, 2, &result);
    } else if (symbol == 17) {
      repeat = 3 + Bits(s, 3, &result);
    } else {
      repeat = 11 + Bits(s, 7, &result);
    }
    if (result != 0) return result;
    if (index + repeat > nlen + ndist) return kInflateRepeatPast;
    while (repeat-- != 0) d->Lengths[index++] = length;
  }
  if (d->Lengths[256] == 0) return kInflateLengthCode;  // no end-of-block code
  result = BuildTable(&d->Length, d->Lengths, nlen);
  // nlen - Count[0] is the number of codes in use: an incomplete code is accepted only when it has
  // a single symbol. The distance code follows the same rule.
  if (result < 0 || (result > 0 && nlen - d->Length.Count[0] != 1)) return kInflateLengthCode;
  result = BuildTable(&d->Distance, d->Lengths + nlen, ndist);
  if (result < 0 || (result > 0 && ndist - d->Distance.Count[0] != 1)) return kInflateDistanceCode;
  return Codes(s, &d->Length, &d->Distance);
}

}  // namespace

INTN InflateRaw(UINT8* Output, UINTN* OutputLength, const UINT8* Input, UINTN* InputLength) {
  InflateState s{Output, *OutputLength, 0, Input, *InputLength, 0, 0, 0};
  DynamicTables* tables = nullptr;
  INTN result = kInflateDone;
  INTN last = 0;
  do {
    last = static_cast<INTN>(Bits(&s, 1, &result));
    UINTN type = Bits(&s, 2, &result);
    if (result != 0) break;
    if (type == 0) {
      result = Stored(&s);
    } else if (type == 1) {
      if (!FixedBuilt) BuildFixedTables();
      result = Codes(&s, &FixedLength, &FixedDistance);
    } else if (type == 2) {
      // Allocated at the first dynamic block and reused by later ones, so a stream without such
      // blocks needs no pool memory.
      if (tables == nullptr) tables = static_cast<DynamicTables*>(AllocateBuffer(sizeof(DynamicTables)));
      result = tables == nullptr ? kInflateOutputFull : Dynamic(&s, tables);
    } else {
      result = kInflateBlockType3;
    }
  } while (last == 0 && result == kInflateDone);
  FreePoolAndClear(&tables);
  if (result == kEndOfInput) result = kInflateInputEnded;
  // Whole bytes still in the bit buffer were not consumed, while a partly used byte counts as
  // consumed. Position 20 with 13 bits held gives 19.
  if (result <= 0) {
    *OutputLength = s.Count;
    *InputLength = s.Position - s.BitCount / 8;
  }
  return result;
}

// Clearing the flag is enough, because BuildFixedTables rewrites both tables before they are used
// again.
VOID ResetInflateTables() { FixedBuilt = FALSE; }

BOOLEAN InflateFixedTablesBuilt() { return FixedBuilt; }
