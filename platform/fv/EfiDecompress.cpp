// The decoder of the standard's compression (see EfiDecompress.h). Everything it keeps lies in
// the caller's scratch buffer: it allocates nothing, so a failed stream leaves nothing behind.
#include "platform/fv/EfiDecompress.h"

#include <cstring>
#include <new>

#include "platform/core/Services.h"
#include "uefi/Protocol/Decompress.h"

namespace hosted::fv {
namespace {

constexpr unsigned kLiteralSymbols = 510;  // 256 literals and the lengths 3..256
constexpr unsigned kLiteralCountBits = 9;
constexpr unsigned kLengthSymbols = 19;  // the code-length code: zero runs and lengths 1..16
constexpr unsigned kLengthCountBits = 5;
constexpr unsigned kDistanceSymbols = 14;  // distances up to 8 KiB
constexpr unsigned kDistanceCountBits = 4;
constexpr unsigned kZeroCountAfter = 3;  // the code-length code's 2-bit zero count follows its third length
constexpr unsigned kNoZeroCount = 0xFFFF;
constexpr unsigned kMaxCodeLength = 16;
constexpr unsigned kCopyBase = 253;  // a symbol c >= 256 copies c - 253 bytes

// ---- bits, most significant first ----------------------------------------------------------------

class BitReader {
 public:
  BitReader(const uint8_t* data, size_t size) : data_(data), size_(size), total_(static_cast<uint64_t>(size) * 8) {}

  // The next n bits (n <= 16); beyond the data they read as zeros, and Overrun tells.
  uint32_t Peek(unsigned n) {
    if (count_ < n) Refill();
    return n == 0 ? 0 : static_cast<uint32_t>(buffer_ >> (64 - n));
  }
  void Skip(unsigned n) {
    buffer_ <<= n;
    count_ -= n;
    consumed_ += n;
  }
  uint32_t Get(unsigned n) {
    uint32_t value = Peek(n);
    Skip(n);
    return value;
  }
  bool Overrun() const { return consumed_ > total_; }

 private:
  void Refill() {
    if (next_ + 8 <= size_) {
      // As many whole bytes as fit, from one read of eight.
      uint64_t word = 0;
      for (int i = 0; i < 8; ++i) word = word << 8 | data_[next_ + i];
      const unsigned take = (64 - count_) / 8;
      buffer_ |= (word >> (64 - 8 * take)) << (64 - count_ - 8 * take);
      next_ += take;
      count_ += 8 * take;
      return;
    }
    while (count_ <= 56) {
      if (next_ < size_) buffer_ |= static_cast<uint64_t>(data_[next_++]) << (56 - count_);
      count_ += 8;
    }
  }

  const uint8_t* data_;
  size_t size_;
  size_t next_ = 0;
  uint64_t buffer_ = 0;  // the next bits, left-aligned
  unsigned count_ = 0;   // how many of them are loaded
  uint64_t consumed_ = 0;
  uint64_t total_;
};

// ---- canonical prefix codes --------------------------------------------------------------------

template <unsigned Symbols, unsigned FastBits>
class PrefixCode {
 public:
  // A code made of one symbol: it takes no bits.
  void SetSingle(uint16_t symbol) {
    single_ = true;
    symbol_ = symbol;
  }

  // From each symbol's length (0: not in the code). False for a length over 16 or lengths that
  // are not a complete code; all zero is an empty code, which no symbol can be read from.
  bool Build(const uint8_t* lengths) {
    single_ = false;
    uint16_t count[kMaxCodeLength + 1] = {};
    for (unsigned s = 0; s < Symbols; ++s) {
      if (lengths[s] > kMaxCodeLength) return false;
      ++count[lengths[s]];
    }
    count[0] = 0;
    uint32_t space = 0;
    for (unsigned len = 1; len <= kMaxCodeLength; ++len) space += static_cast<uint32_t>(count[len]) << (16 - len);
    if (space != 0 && space != (1u << 16)) return false;

    uint16_t code = 0;
    uint16_t index = 0;
    uint16_t next[kMaxCodeLength + 1];
    for (unsigned len = 1; len <= kMaxCodeLength; ++len) {
      code = static_cast<uint16_t>((code + count[len - 1]) << 1);
      first_[len] = code;
      count_[len] = count[len];
      offset_[len] = index;
      next[len] = index;
      index = static_cast<uint16_t>(index + count[len]);
    }
    for (unsigned s = 0; s < Symbols; ++s)
      if (lengths[s] != 0) sorted_[next[lengths[s]]++] = static_cast<uint16_t>(s);

    std::memset(fast_, 0, sizeof fast_);
    for (unsigned len = 1; len <= FastBits; ++len) {
      for (unsigned i = 0; i < count_[len]; ++i) {
        const unsigned value = (first_[len] + i) << (FastBits - len);
        const uint16_t entry = static_cast<uint16_t>(len << 11 | sorted_[offset_[len] + i]);
        for (unsigned k = 0; k < (1u << (FastBits - len)); ++k) fast_[value + k] = entry;
      }
    }
    return true;
  }

  // The next symbol, or -1 when the bits are no code.
  int Decode(BitReader& bits) const {
    if (single_) return symbol_;
    const uint32_t peek = bits.Peek(kMaxCodeLength);
    const uint16_t entry = fast_[peek >> (kMaxCodeLength - FastBits)];
    if (entry != 0) {
      bits.Skip(entry >> 11);
      return entry & 0x7FF;
    }
    for (unsigned len = FastBits + 1; len <= kMaxCodeLength; ++len) {
      const uint32_t code = peek >> (kMaxCodeLength - len);
      const uint32_t at = code - first_[len];
      if (at < count_[len]) {
        bits.Skip(len);
        return sorted_[offset_[len] + at];
      }
    }
    return -1;
  }

 private:
  bool single_ = false;
  uint16_t symbol_ = 0;
  uint16_t fast_[1u << FastBits];  // length << 11 | symbol; 0: a longer code
  uint16_t first_[kMaxCodeLength + 1];
  uint16_t count_[kMaxCodeLength + 1];
  uint16_t offset_[kMaxCodeLength + 1];
  uint16_t sorted_[Symbols];
};

struct Decoder {
  PrefixCode<kLiteralSymbols, 10> literals;
  PrefixCode<kLengthSymbols, 8> lengths;
  PrefixCode<kDistanceSymbols, 8> distances;
  uint8_t literalLengths[kLiteralSymbols];
};

// The lengths of the code-length code or the distance code.
template <unsigned Symbols, unsigned FastBits>
bool ReadShortCode(BitReader& bits, unsigned countBits, unsigned zeroCountAfter, PrefixCode<Symbols, FastBits>& code) {
  const unsigned n = bits.Get(countBits);
  if (n == 0) {
    const unsigned symbol = bits.Get(countBits);
    if (symbol >= Symbols) return false;
    code.SetSingle(static_cast<uint16_t>(symbol));
    return true;
  }
  if (n > Symbols) return false;
  uint8_t lengths[Symbols] = {};
  unsigned i = 0;
  while (i < n) {
    unsigned length = bits.Get(3);
    if (length == 7) {
      while (bits.Get(1) == 1) {
        if (++length > kMaxCodeLength) return false;
      }
    }
    lengths[i++] = static_cast<uint8_t>(length);
    if (i == zeroCountAfter) {
      // Zeros past the count are zeros anyway: the set is only so long.
      i += bits.Get(2);
      if (i > Symbols) return false;
    }
  }
  return code.Build(lengths);
}

bool ReadLiteralCode(BitReader& bits, Decoder& d) {
  const unsigned n = bits.Get(kLiteralCountBits);
  if (n == 0) {
    const unsigned symbol = bits.Get(kLiteralCountBits);
    if (symbol >= kLiteralSymbols) return false;
    d.literals.SetSingle(static_cast<uint16_t>(symbol));
    return true;
  }
  if (n > kLiteralSymbols) return false;
  std::memset(d.literalLengths, 0, sizeof d.literalLengths);
  unsigned i = 0;
  while (i < n) {
    const int c = d.lengths.Decode(bits);
    if (c < 0) return false;
    if (c > 2) {
      d.literalLengths[i++] = static_cast<uint8_t>(c - 2);
      continue;
    }
    const unsigned zeros = c == 0 ? 1 : c == 1 ? bits.Get(4) + 3 : bits.Get(kLiteralCountBits) + 20;
    if (zeros > kLiteralSymbols - i) return false;
    i += zeros;
  }
  return d.literals.Build(d.literalLengths);
}

bool Decode(BitReader& bits, Decoder& d, uint8_t* out, size_t size) {
  size_t at = 0;
  while (at < size) {
    if (bits.Overrun()) return false;
    unsigned codes = bits.Get(16);
    if (codes == 0) return false;  // a block holds at least one code
    if (!ReadShortCode(bits, kLengthCountBits, kZeroCountAfter, d.lengths)) return false;
    if (!ReadLiteralCode(bits, d)) return false;
    if (!ReadShortCode(bits, kDistanceCountBits, kNoZeroCount, d.distances)) return false;
    for (; codes > 0 && at < size; --codes) {
      const int c = d.literals.Decode(bits);
      if (c < 0) return false;
      if (c < 256) {
        out[at++] = static_cast<uint8_t>(c);
        continue;
      }
      size_t length = static_cast<size_t>(c) - kCopyBase;
      const int p = d.distances.Decode(bits);
      if (p < 0) return false;
      const size_t distance = (p == 0 ? 0 : (size_t{1} << (p - 1)) + bits.Get(static_cast<unsigned>(p - 1))) + 1;
      if (distance > at) return false;
      if (length > size - at) length = size - at;
      uint8_t* to = out + at;
      const uint8_t* from = to - distance;
      if (distance >= length) {
        std::memcpy(to, from, length);
      } else {
        for (size_t k = 0; k < length; ++k) to[k] = from[k];  // the copy overlaps what it writes
      }
      at += length;
    }
    if (bits.Overrun()) return false;
  }
  return !bits.Overrun();
}

uint32_t U32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// Where the decoder's state lies in a scratch buffer of any alignment.
constexpr size_t kScratchSize = sizeof(Decoder) + alignof(Decoder) - 1;

bool ReadHeader(const void* source, size_t sourceSize, uint32_t* compressed, uint32_t* original) {
  if (source == nullptr || sourceSize < kEfiCompressHeaderSize) return false;
  const auto* bytes = static_cast<const uint8_t*>(source);
  *compressed = U32(bytes);
  *original = U32(bytes + 4);
  return *compressed <= sourceSize - kEfiCompressHeaderSize;
}

// ---- the protocol ------------------------------------------------------------------------------

EFI_STATUS EFIAPI GetInfo(EFI_DECOMPRESS_PROTOCOL* This, VOID* Source, UINT32 SourceSize, UINT32* DestinationSize,
                          UINT32* ScratchSize) {
  ServiceEntry entry("Decompress.GetInfo", Query(Source, SourceSize));
  if (This == nullptr || DestinationSize == nullptr || ScratchSize == nullptr) return EFI_INVALID_PARAMETER;
  return EfiDecompressGetInfo(Source, SourceSize, DestinationSize, ScratchSize);
}

EFI_STATUS EFIAPI DecompressMember(EFI_DECOMPRESS_PROTOCOL* This, VOID* Source, UINT32 SourceSize, VOID* Destination,
                                   UINT32 DestinationSize, VOID* Scratch, UINT32 ScratchSize) {
  ServiceEntry entry("Decompress.Decompress", kActs);
  if (This == nullptr) return EFI_INVALID_PARAMETER;
  return EfiDecompress(Source, SourceSize, Destination, DestinationSize, Scratch, ScratchSize);
}

EFI_DECOMPRESS_PROTOCOL gProtocol = {GetInfo, DecompressMember};

}  // namespace

EFI_STATUS EfiDecompressGetInfo(const void* source, size_t sourceSize, uint32_t* destinationSize,
                                uint32_t* scratchSize) {
  uint32_t compressed = 0, original = 0;
  if (destinationSize == nullptr || scratchSize == nullptr || !ReadHeader(source, sourceSize, &compressed, &original))
    return EFI_INVALID_PARAMETER;
  *destinationSize = original;
  *scratchSize = static_cast<uint32_t>(kScratchSize);
  return EFI_SUCCESS;
}

EFI_STATUS EfiDecompress(const void* source, size_t sourceSize, void* destination, size_t destinationSize,
                         void* scratch, size_t scratchSize) {
  uint32_t compressed = 0, original = 0;
  if (!ReadHeader(source, sourceSize, &compressed, &original)) return EFI_INVALID_PARAMETER;
  if (destinationSize < original || (destination == nullptr && original != 0)) return EFI_INVALID_PARAMETER;
  if (scratch == nullptr || scratchSize < kScratchSize) return EFI_INVALID_PARAMETER;
  if (original == 0) return EFI_SUCCESS;

  auto at = reinterpret_cast<uintptr_t>(scratch);
  at = (at + alignof(Decoder) - 1) & ~(uintptr_t{alignof(Decoder)} - 1);
  Decoder* decoder = new (reinterpret_cast<void*>(at)) Decoder;
  BitReader bits(static_cast<const uint8_t*>(source) + kEfiCompressHeaderSize, compressed);
  const bool ok = Decode(bits, *decoder, static_cast<uint8_t*>(destination), original);
  decoder->~Decoder();
  return ok ? EFI_SUCCESS : EFI_INVALID_PARAMETER;
}

void InstallDecompress(EFI_BOOT_SERVICES* bs) {
  EFI_HANDLE handle = nullptr;
  bs->InstallProtocolInterface(&handle, &gEfiDecompressProtocolGuid, EFI_NATIVE_INTERFACE, &gProtocol);
}

}  // namespace hosted::fv
