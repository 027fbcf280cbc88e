// EFI Decompress, the platform's decoder of the standard's compression, through its protocol:
// our encoder's streams over a corpus come back byte for byte, hand-made streams show each form
// the compression chapter allows (and the malformed ones it does not), and truncated, oversized
// and short-buffered calls are refused without a write outside the destination.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "platform/Platform.h"
#include "platform/fv/EfiDecompress.h"
#include "tools/lib/EfiCompress.h"
#include "tools/lib/ScriptedImageBuilder.h"
#include "uefi/Protocol/Decompress.h"

namespace {

using tools::Bytes;

class EfiDecompressTest : public ::testing::Test {
 protected:
  void SetUp() override {
    hosted::PlatformStart({});
    VOID* found = nullptr;
    ASSERT_EQ(hosted::BootServices()->LocateProtocol(&gEfiDecompressProtocolGuid, nullptr, &found), EFI_SUCCESS);
    protocol_ = static_cast<EFI_DECOMPRESS_PROTOCOL*>(found);
  }
  void TearDown() override { hosted::PlatformStop(); }

  // GetInfo, buffers of the sizes it asks for, Decompress.
  EFI_STATUS Decode(Bytes stream, Bytes* out) {
    UINT32 destination = 0, scratch = 0;
    EFI_STATUS status =
        protocol_->GetInfo(protocol_, stream.data(), static_cast<UINT32>(stream.size()), &destination, &scratch);
    if (EFI_ERROR(status)) return status;
    out->assign(destination, 0);
    std::vector<uint8_t> work(scratch);
    return protocol_->Decompress(protocol_, stream.data(), static_cast<UINT32>(stream.size()), out->data(), destination,
                                 work.data(), scratch);
  }

  EFI_DECOMPRESS_PROTOCOL* protocol_ = nullptr;
};

Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }

Bytes Random(size_t size, uint32_t seed) {
  std::mt19937 random(seed);
  Bytes out(size);
  for (uint8_t& b : out) b = static_cast<uint8_t>(random());
  return out;
}

// What firmware images are made of: code-like bytes, text, tables and erased padding.
Bytes RomLike(size_t size) {
  Bytes out;
  std::mt19937 random(7);
  const std::string words[] = {"Setup", "Boot", "Device", "Enable", "Disabled", "Auto", "PCIe", "SATA", "USB "};
  while (out.size() < size) {
    switch (random() % 4) {
      case 0:
        for (int i = 0; i < 40; ++i) out.push_back(static_cast<uint8_t>(0x48 + random() % 8));
        break;
      case 1:
        for (int i = 0; i < 12; ++i) {
          const std::string& w = words[random() % 9];
          out.insert(out.end(), w.begin(), w.end());
        }
        break;
      case 2:
        for (uint32_t i = 0; i < 64; ++i) out.push_back(static_cast<uint8_t>(i * 4));
        break;
      default: out.insert(out.end(), 256 + random() % 3000, 0xFF); break;
    }
  }
  out.resize(size);
  return out;
}

// The first `most` bytes of a file.
Bytes FileBytes(const std::string& path, size_t most) {
  std::ifstream in(path, std::ios::binary);
  Bytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (bytes.size() > most) bytes.resize(most);
  return bytes;
}

// ---- round trips ---------------------------------------------------------------------------------

TEST_F(EfiDecompressTest, EveryStreamOfTheEncoderDecodesToItsInput) {
  Bytes text;
  for (int i = 0; i < 400; ++i) {
    std::string line = "Line " + std::to_string(i) + ": the quick brown fox jumps over the lazy dog.\n";
    text.insert(text.end(), line.begin(), line.end());
  }
  Bytes pattern;  // a copy at the largest distance: 8192 bytes apart, nothing nearer alike
  Bytes unique = Random(8192, 3);
  pattern = unique;
  pattern.insert(pattern.end(), unique.begin(), unique.begin() + 1000);
  Bytes mixed = Random(20000, 4);
  Bytes zeros(300000, 0);
  mixed.insert(mixed.end(), zeros.begin(), zeros.end());
  struct Case {
    const char* name;
    Bytes data;
    tools::EfiCompressOptions options;
  } cases[] = {
      {"empty", {}, {}},
      {"one byte", {0x42}, {}},
      {"three bytes", Text("abc"), {}},
      {"a run of one byte", Bytes(100000, 0xAA), {}},
      {"random bytes", Random(65536, 1), {}},
      {"text", text, {}},
      {"a copy 8 KiB back", pattern, {}},
      {"8191 bytes", RomLike(8191), {}},
      {"8192 bytes", RomLike(8192), {}},
      {"8193 bytes", RomLike(8193), {}},
      {"random then zeros", mixed, {}},
      {"a ROM-like megabyte", RomLike(1 << 20), {}},
      {"a scripted image", tools::BuildScriptedImage("print \"x\"\n"), {}},
      {"the board's volume", FileBytes(std::string(FWSETUP_BINARY_DIR) + "/DemoBoard.fv", 2 << 20), {}},
      {"one code a block", RomLike(3000), {.blockCodes = 1}},
      {"the largest block", RomLike(300000), {.blockCodes = 65535}},
      {"the nearest candidate only", RomLike(100000), {.searchDepth = 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes stream = tools::EfiCompress(c.data, c.options);
    ASSERT_GE(stream.size(), 8u);
    EXPECT_EQ(tools::ReadU32(stream, 0), stream.size() - 8) << "the packed size counts what follows the header";
    EXPECT_EQ(tools::ReadU32(stream, 4), c.data.size());
    Bytes out;
    ASSERT_EQ(Decode(stream, &out), EFI_SUCCESS);
    EXPECT_TRUE(out == c.data);
  }
  // It packs what repeats.
  EXPECT_LT(tools::EfiCompress(text).size(), text.size() / 8);
  EXPECT_LT(tools::EfiCompress(Bytes(100000, 0xAA)).size(), 1000u);
}

// ---- hand-made streams ---------------------------------------------------------------------------

// Bits as the chapter lays them out, most significant first, with the header in front.
class Stream {
 public:
  Stream& Put(unsigned count, uint32_t value) {
    for (unsigned i = count; i-- > 0;) bits_.push_back(((value >> i) & 1) != 0);
    return *this;
  }
  // A length of the code-length or the distance code: 3 bits, 7 and up in unary beyond.
  Stream& ShortLength(unsigned length) {
    if (length < 7) return Put(3, length);
    Put(3, 7);
    for (unsigned k = 7; k < length; ++k) Put(1, 1);
    return Put(1, 0);
  }
  // A block whose three codes are each one symbol: no bits per code.
  Stream& SingleBlock(unsigned codes, unsigned literal, unsigned distance = 0) {
    return Put(16, codes).Put(5, 0).Put(5, 0).Put(9, 0).Put(9, literal).Put(4, 0).Put(4, distance);
  }
  Bytes Build(uint32_t originalSize, int packedSizeChange = 0) const {
    Bytes packed((bits_.size() + 7) / 8, 0);
    for (size_t i = 0; i < bits_.size(); ++i)
      if (bits_[i]) packed[i / 8] |= static_cast<uint8_t>(0x80 >> (i % 8));
    Bytes out;
    tools::PutU32(out, static_cast<uint32_t>(static_cast<int64_t>(packed.size()) + packedSizeChange));
    tools::PutU32(out, originalSize);
    out.insert(out.end(), packed.begin(), packed.end());
    return out;
  }

 private:
  std::vector<bool> bits_;
};

// A block with real prefix codes: the code-length code has the lengths 0 0 1 2 2 (its zero count
// after the third length is 0), the literal code 'a' = 0, 'b' = 10 and the copy of 3 bytes = 11,
// written as a run of 97 zeros (form 2), two lengths, 157 zeros (form 2) and a length; the
// distance code has the lengths 0 1 1 (distance 2 = 0, distances 3 and 4 = 1 and a bit).
Stream CodedBlock() {
  Stream s;
  s.Put(16, 5);
  s.Put(5, 5).ShortLength(0).ShortLength(0).ShortLength(1).Put(2, 0).ShortLength(2).ShortLength(2);
  // code-length codes: 2 -> 0, 3 -> 10, 4 -> 11
  s.Put(9, 257);
  s.Put(1, 0).Put(9, 97 - 20);   // 97 zeros
  s.Put(2, 0b10);                // 'a': length 1
  s.Put(2, 0b11);                // 'b': length 2
  s.Put(1, 0).Put(9, 157 - 20);  // 157 zeros
  s.Put(2, 0b11);                // the copy of 3: length 2
  s.Put(4, 3).ShortLength(0).ShortLength(1).ShortLength(1);
  // a, b, a, a copy of 3 from 2 back, a copy of 3 from 3 back (symbol 2 and the bit 0)
  s.Put(1, 0).Put(2, 0b10).Put(1, 0).Put(2, 0b11).Put(1, 0).Put(2, 0b11).Put(1, 1).Put(1, 0);
  return s;
}

// Code lengths of 7 to 16, written in unary: the code-length code has symbol 2 at length 1 and
// symbol s (3 .. 17) at length s - 1, symbol 18 at 16; the literal code 'x' at 1, the next symbols
// at 2 .. 15 and 135, 136 at 16.
Stream UnaryBlock() {
  Stream s;
  s.Put(16, 2);
  s.Put(5, 19).ShortLength(0).ShortLength(0).ShortLength(1).Put(2, 0);
  for (unsigned len = 2; len <= 16; ++len) s.ShortLength(len);
  s.ShortLength(16);
  // Canonical: symbol s (2 .. 17) is the s - 1 bits of 2^(s-1) - 2, symbol 18 is 16 ones.
  auto lengthSymbol = [&s](unsigned symbol) -> Stream& {
    if (symbol == 18) return s.Put(16, 0xFFFF);
    return s.Put(symbol - 1, (1u << (symbol - 1)) - 2);
  };
  s.Put(9, 137);
  lengthSymbol(2);
  s.Put(9, 120 - 20);  // 120 zeros
  for (unsigned len = 1; len <= 16; ++len) lengthSymbol(len + 2);
  lengthSymbol(18);
  s.Put(4, 0).Put(4, 0);
  return s.Put(1, 0).Put(16, 0xFFFF);  // 'x', then symbol 136
}

// Literal lengths through the short zero run (form 1) and single zeros (form 0): the code-length
// code 0 = 10, 1 = 11, 3 = 0; 18 + 3 + 1 zeros, then symbols 22 and 23 at length 1.
Stream ZeroRunBlock() {
  Stream s;
  s.Put(16, 3);
  s.Put(5, 4).ShortLength(2).ShortLength(2).ShortLength(0).Put(2, 0).ShortLength(1);
  s.Put(9, 24);
  s.Put(2, 0b11).Put(4, 18 - 3).Put(2, 0b11).Put(4, 0).Put(2, 0b10);
  s.Put(1, 0).Put(1, 0);
  s.Put(4, 0).Put(4, 0);
  return s.Put(1, 0).Put(1, 1).Put(1, 0);
}

// A code-length code of three lengths whose zero count (3) runs past them, as an encoder writes
// it when nothing follows; the literal code is one symbol, so it is never read.
Stream ZeroCountPastTheLengths() {
  Stream s;
  s.Put(16, 2).Put(5, 3).ShortLength(1).ShortLength(0).ShortLength(1).Put(2, 3);
  return s.Put(9, 0).Put(9, 'Q').Put(4, 0).Put(4, 0);
}

TEST_F(EfiDecompressTest, HandMadeStreamsDecodeAsTheChapterReadsThem) {
  struct Case {
    const char* name;
    Bytes stream;
    Bytes expected;
  } cases[] = {
      {"single-symbol codes", Stream().SingleBlock(5, 'A').Build(5), Text("AAAAA")},
      {"a copy of the byte before", Stream().SingleBlock(1, 'Z').SingleBlock(1, 256 + 47).Build(51), Bytes(51, 'Z')},
      {"the longest copy", Stream().SingleBlock(1, 'q').SingleBlock(1, 509).Build(257), Bytes(257, 'q')},
      {"a copy cut at the original size", Stream().SingleBlock(1, 'Z').SingleBlock(1, 509).Build(10), Bytes(10, 'Z')},
      {"codes left in the block at the end", Stream().SingleBlock(9, 'k').Build(4), Text("kkkk")},
      {"prefix codes and the long zero run", CodedBlock().Build(9), Text("abababbab")},
      {"code lengths 7 to 16 in unary", UnaryBlock().Build(2), Bytes{'x', 136}},
      {"the short zero run and single zeros", ZeroRunBlock().Build(3), Bytes{22, 23, 22}},
      {"a zero count past the lengths", ZeroCountPastTheLengths().Build(2), Text("QQ")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes out;
    ASSERT_EQ(Decode(c.stream, &out), EFI_SUCCESS);
    EXPECT_EQ(out, c.expected);
  }
}

TEST_F(EfiDecompressTest, MalformedStreamsAreRefused) {
  auto lengthCode = [](Stream s) {  // the code-length code 2 = 0, 3 = 1
    return s.Put(5, 4).ShortLength(0).ShortLength(0).ShortLength(1).Put(2, 0).ShortLength(1);
  };
  struct Case {
    const char* name;
    Bytes stream;
  } cases[] = {
      {"a block of no codes",
       Stream().Put(16, 0).Put(5, 0).Put(5, 0).Put(9, 0).Put(9, 'a').Put(4, 0).Put(4, 0).Build(1)},
      {"a copy before the first byte", Stream().SingleBlock(1, 256).Build(3)},
      {"a copy from before the start", Stream().SingleBlock(1, 'a').SingleBlock(1, 256, 2).Build(4)},
      {"a literal symbol past the set", Stream().SingleBlock(1, 510).Build(1)},
      {"a code-length symbol past the set", Stream().Put(16, 1).Put(5, 0).Put(5, 19).Put(9, 0).Put(9, 1).Build(1)},
      {"a distance symbol past the set", Stream().SingleBlock(1, 'a', 14).Build(1)},
      {"more code lengths than symbols", Stream().Put(16, 1).Put(5, 20).Build(1)},
      {"more literal lengths than symbols", lengthCode(Stream().Put(16, 1)).Put(9, 511).Build(1)},
      {"more distance lengths than symbols",
       Stream().Put(16, 1).Put(5, 0).Put(5, 0).Put(9, 0).Put(9, 'a').Put(4, 15).Build(1)},
      {"a code length of 17", Stream().Put(16, 1).Put(5, 3).ShortLength(17).Build(1)},
      {"an incomplete code", Stream().Put(16, 1).Put(5, 1).ShortLength(1).Put(9, 1).Put(1, 0).Build(1)},
      {"an oversubscribed code",
       Stream().Put(16, 1).Put(5, 3).ShortLength(1).ShortLength(1).ShortLength(1).Put(2, 0).Build(1)},
      {"a zero run past the literal set", lengthCode(Stream().Put(16, 1)).Put(9, 510).Put(1, 0).Put(9, 511).Build(1)},
      {"a symbol of an empty code", Stream()
                                        .Put(16, 1)
                                        .Put(5, 4)
                                        .ShortLength(1)
                                        .ShortLength(0)
                                        .ShortLength(0)
                                        .Put(2, 0)
                                        .ShortLength(1)
                                        .Put(9, 3)
                                        .Put(1, 0)
                                        .Put(1, 0)
                                        .Put(1, 0)
                                        .Put(4, 0)
                                        .Put(4, 0)
                                        .Build(1)},
      {"a stream that ends before the original size", Stream().SingleBlock(5, 'A').Build(6)},
      {"bits past the packed size", CodedBlock().Build(9, -2)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes out;
    EXPECT_EQ(Decode(c.stream, &out), EFI_INVALID_PARAMETER);
  }
}

// ---- sizes and buffers ---------------------------------------------------------------------------

TEST_F(EfiDecompressTest, TruncatedOversizedAndShortBufferedCallsAreRefused) {
  const Bytes data = RomLike(200000);
  const Bytes stream = tools::EfiCompress(data);
  UINT32 destinationSize = 0, scratchSize = 0;
  ASSERT_EQ(protocol_->GetInfo(protocol_, const_cast<uint8_t*>(stream.data()), static_cast<UINT32>(stream.size()),
                               &destinationSize, &scratchSize),
            EFI_SUCCESS);
  EXPECT_EQ(destinationSize, data.size());
  EXPECT_GT(scratchSize, 0u);
  EXPECT_EQ(protocol_->GetInfo(protocol_, const_cast<uint8_t*>(stream.data()), 7, &destinationSize, &scratchSize),
            EFI_INVALID_PARAMETER)
      << "no whole header";
  EXPECT_EQ(protocol_->GetInfo(protocol_, const_cast<uint8_t*>(stream.data()), static_cast<UINT32>(stream.size()),
                               nullptr, &scratchSize),
            EFI_INVALID_PARAMETER);

  // What Decompress is given, and the guard bytes around the destination it must leave alone.
  struct Call {
    const char* name;
    Bytes source;
    UINT32 sourceSize;
    UINT32 destinationSize;
    UINT32 scratchSize;
    size_t scratchOffset;
    EFI_STATUS expected;
    size_t written;              // the original size the header names, on success
    bool refusedAtOnce = false;  // refused before decoding: the destination stays as it was
  };
  auto patched = [&](size_t cut) {  // the stream cut short, its header saying so
    Bytes cutStream(stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(cut));
    tools::PatchU32(cutStream, 0, static_cast<uint32_t>(cut - 8));
    return cutStream;
  };
  Bytes trailing = stream;
  trailing.insert(trailing.end(), 100, 0x5A);
  Bytes smaller = stream;
  tools::PatchU32(smaller, 4, 150000);
  Bytes larger = stream;
  tools::PatchU32(larger, 4, 200001);
  const auto n = static_cast<UINT32>(stream.size());
  const auto size = static_cast<UINT32>(data.size());
  Call calls[] = {
      {"the whole stream", stream, n, size, scratchSize, 0, EFI_SUCCESS, data.size()},
      {"a scratch buffer at an odd address", stream, n, size, scratchSize, 3, EFI_SUCCESS, data.size()},
      {"bytes after the packed data", trailing, n + 100, size, scratchSize, 0, EFI_SUCCESS, data.size()},
      {"an original size below what the stream holds", smaller, n, 150000, scratchSize, 0, EFI_SUCCESS, 150000},
      {"a destination larger than needed", stream, n, size + 64, scratchSize, 0, EFI_SUCCESS, data.size()},
      {"an original size beyond what the stream holds", larger, n, 200001, scratchSize, 0, EFI_INVALID_PARAMETER, 0},
      {"a source shorter than the packed size", stream, n - 1, size, scratchSize, 0, EFI_INVALID_PARAMETER, 0, true},
      {"cut at a quarter", patched(stream.size() / 4), static_cast<UINT32>(stream.size() / 4), size, scratchSize, 0,
       EFI_INVALID_PARAMETER, 0},
      {"cut at the last byte", patched(stream.size() - 1), n - 1, size, scratchSize, 0, EFI_INVALID_PARAMETER, 0},
      {"a destination one byte short", stream, n, size - 1, scratchSize, 0, EFI_INVALID_PARAMETER, 0, true},
      {"a scratch buffer one byte short", stream, n, size, scratchSize - 1, 0, EFI_INVALID_PARAMETER, 0, true},
  };
  constexpr size_t kGuard = 64;
  for (const Call& c : calls) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> destination(c.destinationSize + 2 * kGuard, 0xEE);
    std::vector<uint8_t> scratch(c.scratchSize + c.scratchOffset);
    EXPECT_EQ(protocol_->Decompress(protocol_, const_cast<uint8_t*>(c.source.data()), c.sourceSize,
                                    destination.data() + kGuard, c.destinationSize, scratch.data() + c.scratchOffset,
                                    c.scratchSize),
              c.expected);
    if (c.expected == EFI_SUCCESS) {
      EXPECT_TRUE(std::equal(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(c.written),
                             destination.begin() + kGuard));
    }
    // Nothing before the destination nor past it (past the original size on success), and
    // nothing at all on a refusal made before the decoding starts.
    const size_t end = kGuard + (c.expected == EFI_SUCCESS ? c.written : c.refusedAtOnce ? 0 : c.destinationSize);
    for (size_t i = 0; i < kGuard; ++i) ASSERT_EQ(destination[i], 0xEE) << "before, at " << i;
    for (size_t i = end; i < destination.size(); ++i) ASSERT_EQ(destination[i], 0xEE) << "at " << i;
  }
}

}  // namespace
