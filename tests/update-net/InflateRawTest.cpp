// The stack's raw-deflate decoder against zlib over every block type and level, and hand-made
// streams for each of its results.
#include <zlib.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "tests/support/DriverBoot.h"
#include "update/net/InflateRaw.h"

namespace {

// Checks the raw-deflate decoder in two ways. Mixed sample data is packed by zlib at its levels
// and strategies and must come back unchanged, and short streams written bit by bit must each give
// their own result code. One helper wraps the decoder call, whose two lengths go in as room and
// input size and come back as bytes written and consumed. The last test follows the decoder's
// fixed tables, which outlive a call and are gone after the driver's teardown.
std::vector<uint8_t> Deflate(const std::vector<uint8_t>& data, int level, int strategy) {
  z_stream z{};
  // Negative window bits make zlib write raw deflate, with no zlib header or checksum, over a 32
  // KB window.
  EXPECT_EQ(deflateInit2(&z, level, Z_DEFLATED, -15, 8, strategy), Z_OK);
  // The bound leaves enough room for a single call with Z_FINISH to complete the stream.
  std::vector<uint8_t> out(deflateBound(&z, data.size()) + 64);
  z.next_in = const_cast<Bytef*>(data.data());
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// Text, noise and long runs: literals, matches near and far, overlapping copies.
std::vector<uint8_t> Sample(size_t size) {
  std::vector<uint8_t> data;
  // The fixed seed gives the same data on each run, so a failure can be repeated.
  std::mt19937 random(7);
  const std::string words = "firmware volume section capsule header image flash update ";
  while (data.size() < size) {
    switch (random() % 4) {
      case 0:
        for (int i = 0; i < 200; ++i) data.push_back(static_cast<uint8_t>(words[random() % words.size()]));
        break;
      case 1:
        for (int i = 0; i < 100; ++i) data.push_back(static_cast<uint8_t>(random()));
        break;
      case 2: data.insert(data.end(), 300 + random() % 700, static_cast<uint8_t>(random())); break;
      default:
        // Until more than 5000 bytes exist this case adds nothing and the loop draws again;
        // otherwise the start below could fall before the data.
        if (data.size() > 5000) {
          // The copy reads from 1 to 5000 bytes back. As the data grows by one byte per step, the
          // distance stays the same, and below 250 the copy reads bytes it has just written.
          size_t from = data.size() - 1 - random() % 5000;
          for (int i = 0; i < 250; ++i) data.push_back(data[from + i]);
        }
    }
  }
  data.resize(size);
  return data;
}

// Bits least significant first; Huffman codes most significant first.
struct BitWriter {
  std::vector<uint8_t> bytes;
  unsigned count = 0;
  void Bits(uint32_t value, unsigned n) {
    for (unsigned i = 0; i < n; ++i) {
      // A new byte is opened at each multiple of eight bits, and unused high bits stay zero.
      // Writing 1 in one bit and then 1 in two bits gives 0x03.
      if (count % 8 == 0) bytes.push_back(0);
      if ((value >> i) & 1) bytes.back() |= static_cast<uint8_t>(1u << (count % 8));
      ++count;
    }
  }
  void Code(uint32_t code, unsigned n) {
    for (unsigned i = n; i-- > 0;) Bits((code >> i) & 1, 1);
  }
};

class InflateRawTest : public driverboot::DriverTest {};

INTN Inflate(const std::vector<uint8_t>& in, std::vector<uint8_t>* out, UINTN capacity, UINTN* consumed) {
  out->assign(capacity, 0);
  // Both lengths are passed by address and changed by the call, so they need variables of their
  // own. On a positive result the output keeps its full capacity and is not trimmed.
  UINTN outLength = capacity;
  UINTN inLength = in.size();
  INTN result = InflateRaw(out->data(), &outLength, in.data(), &inLength);
  if (result <= 0) out->resize(outLength);
  if (consumed != nullptr) *consumed = inLength;
  return result;
}

TEST_F(InflateRawTest, EveryLevelAndStrategyOfZlibDecodesToTheSameBytes) {
  std::vector<uint8_t> data = Sample(300000);
  const int strategies[] = {Z_DEFAULT_STRATEGY, Z_FILTERED, Z_HUFFMAN_ONLY, Z_RLE, Z_FIXED};
  for (int strategy : strategies) {
    // Level 0 yields stored blocks, which hold at most 65535 bytes, so the sample needs several.
    // Z_FIXED keeps to the fixed codes, while the other strategies can write dynamic ones.
    for (int level = 0; level <= 9; ++level) {
      std::vector<uint8_t> packed = Deflate(data, level, strategy);
      std::vector<uint8_t> out;
      UINTN consumed = 0;
      // The capacity is exactly the data's size, so the decoder must finish without a spare byte
      // of room.
      ASSERT_EQ(Inflate(packed, &out, data.size(), &consumed), kInflateDone) << level << "/" << strategy;
      EXPECT_EQ(out, data) << level << "/" << strategy;
      // The consumed length must not count bytes that were read ahead but not used.
      EXPECT_EQ(consumed, packed.size()) << level << "/" << strategy;
    }
  }
}

TEST_F(InflateRawTest, CountingModeRoomAndTruncationKeepTheirResults) {
  std::vector<uint8_t> data = Sample(20000);
  std::vector<uint8_t> packed = Deflate(data, 6, Z_DEFAULT_STRATEGY);
  // Without an output buffer this 5 is no limit: the call comes back with the full 20000.
  UINTN outLength = 5;
  UINTN inLength = packed.size();
  EXPECT_EQ(InflateRaw(nullptr, &outLength, packed.data(), &inLength), kInflateDone);
  EXPECT_EQ(outLength, data.size()) << "no output buffer: only counted";

  std::vector<uint8_t> small(100);
  // The counting call has overwritten both lengths, so they are set again.
  outLength = small.size();
  inLength = packed.size();
  EXPECT_EQ(InflateRaw(small.data(), &outLength, packed.data(), &inLength), kInflateOutputFull);
  EXPECT_EQ(outLength, 100u) << "lengths stay as they were";
  EXPECT_EQ(inLength, packed.size());

  std::vector<uint8_t> cut(packed.begin(), packed.begin() + static_cast<long>(packed.size() / 2));
  std::vector<uint8_t> out;
  EXPECT_EQ(Inflate(cut, &out, data.size(), nullptr), kInflateInputEnded);
}

TEST_F(InflateRawTest, HandMadeStreamsGiveEachResult) {
  struct Case {
    const char* name;
    std::vector<uint8_t> stream;
    INTN expected;
    std::string output;
  };
  std::vector<Case> cases;
  // 0x07 has its three low bits set: the final block, and type 3, which deflate reserves.
  cases.push_back({"block type 3", {0x07}, kInflateBlockType3, ""});
  // NLEN must be the complement of LEN, so a LEN of 0 needs FF FF. The next row has that and goes
  // on to a second block; the one after it announces 5 bytes and brings 2.
  cases.push_back({"stored LEN against NLEN", {0x01, 0x00, 0x00, 0x00, 0x00}, kInflateStoredLength, ""});
  cases.push_back({"stored LEN 0 then a fixed end", {0x00, 0x00, 0x00, 0xFF, 0xFF, 0x03, 0x00}, kInflateDone, ""});
  cases.push_back({"stored block cut short", {0x01, 0x05, 0x00, 0xFA, 0xFF, 'a', 'b'}, kInflateInputEnded, ""});
  {
    BitWriter w;  // fixed: 'a', then length 10 at distance 1, end
    w.Bits(1, 1), w.Bits(1, 2);
    // Fixed codes for literals 0 to 143 have 8 bits and start at 0x30, so "a", 97, is sent as
    // 0x91.
    w.Code(0x30 + 'a', 8);
    // Symbols from 256 have 7-bit codes starting at 0, so 8 stands for 264. One literal and a copy
    // of 10 make the 11 letters expected.
    w.Code(0x08, 7);  // 264: length 10
    w.Code(0, 5);     // distance 1
    w.Code(0, 7);     // end of block
    cases.push_back({"overlapping copy", w.bytes, kInflateDone, std::string(11, 'a')});
  }
  {
    BitWriter w;
    w.Bits(1, 1), w.Bits(1, 2);
    // The 8-bit codes from 0xC0 start at symbol 280, so 0xC6 is 286. The fixed code has a place
    // for it, but it stands for no length.
    w.Code(0xC6, 8);  // 286
    cases.push_back({"literal/length symbol 286", w.bytes, kInflateInvalidCode, ""});
  }
  {
    BitWriter w;
    w.Bits(1, 1), w.Bits(1, 2);
    w.Code(0x01, 7);  // 257: length 3
    w.Code(0, 5);     // distance 1, nothing written yet
    cases.push_back({"distance beyond the output", w.bytes, kInflateDistanceTooFar, ""});
  }
  // The counts are stored less their minimum: 257 for literals and lengths, 1 for distances and 4
  // for code lengths. An hlit of 30 thus means 287.
  auto dynamicHeader = [](BitWriter* w, unsigned hlit, unsigned hdist, unsigned hclen) {
    w->Bits(1, 1), w->Bits(2, 2), w->Bits(hlit, 5), w->Bits(hdist, 5), w->Bits(hclen, 4);
  };
  {
    BitWriter w;
    dynamicHeader(&w, 30, 0, 0);
    cases.push_back({"HLIT above 286", w.bytes, kInflateCountsTooMany, ""});
  }
  // Code-length code lengths in their order 16 17 18 0 8 7 9 6 10 5 11 4 12 3 13 2 14 1 15.
  {
    BitWriter w;
    dynamicHeader(&w, 0, 0, 0);  // four lengths: 16, 17, 18, 0 all of one bit
    // Two codes of one bit already use up the code space, so four cannot be told apart.
    for (int i = 0; i < 4; ++i) w.Bits(1, 3);
    cases.push_back({"code-length code over-subscribed", w.bytes, kInflateCodeLengthCode, ""});
  }
  {
    BitWriter w;
    dynamicHeader(&w, 0, 0, 0);
    w.Bits(1, 3), w.Bits(0, 3), w.Bits(0, 3), w.Bits(1, 3);  // 16 and 0 of one bit: 0 is '0', 16 is '1'
    // Symbol 16 repeats the previous length, and here it is the first symbol, with nothing before
    // it.
    w.Code(1, 1);
    cases.push_back({"repeat without a previous length", w.bytes, kInflateRepeatFirst, ""});
  }
  {
    BitWriter w;
    dynamicHeader(&w, 0, 0, 0);
    w.Bits(0, 3), w.Bits(0, 3), w.Bits(1, 3), w.Bits(1, 3);  // 0 is '0', 18 is '1'
    // Symbol 18 stands for 11 zeros plus the value of 7 extra bits, here 11 + 127 = 138. Two of
    // them make 276, while the header announces 257 + 1 = 258 lengths.
    w.Code(1, 1), w.Bits(127, 7);                            // 138 zeros
    w.Code(1, 1), w.Bits(127, 7);                            // 138 more: past 258
    cases.push_back({"repeat past the lengths", w.bytes, kInflateRepeatPast, ""});
  }
  // Lengths written with a code-length code of 1 (one bit), 0 and 18 (two bits each).
  auto lengths = [&](const std::vector<int>& list, unsigned hlit, unsigned hdist) {
    BitWriter w;
    dynamicHeader(&w, hlit, hdist, 14);  // up to symbol 1's place
    const int order[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
    // An hclen of 14 announces 18 entries, so the last in the order, 15, is left out. Shorter
    // codes come first and equal ones go by symbol, which gives 1 the code 0, 0 the code 10 and 18
    // the code 11.
    for (int i = 0; i < 18; ++i) {
      int symbol = order[i];
      w.Bits(symbol == 1 ? 1 : (symbol == 0 || symbol == 18) ? 2 : 0, 3);
    }
    for (size_t i = 0; i < list.size();) {
      if (list[i] == 0) {
        size_t run = 0;
        while (i + run < list.size() && list[i + run] == 0 && run < 138) ++run;
        // Symbol 18 cannot express fewer than 11 zeros, so shorter runs are written zero by zero.
        // The limit of 138 is the most it can hold.
        if (run >= 11) {
          w.Code(3, 2), w.Bits(static_cast<uint32_t>(run - 11), 7);
          i += run;
          continue;
        }
        w.Code(2, 2);
      } else {
        w.Code(0, 1);
      }
      ++i;
    }
    return w.bytes;
  };
  {
    // The list is the 257 literal and length entries followed by one distance. Symbols 0, 1 and
    // 256 all get one bit, one more than fits.
    std::vector<int> list(258, 0);
    list[0] = list[1] = list[256] = 1;
    list[257] = 1;
    cases.push_back({"literal/length code over-subscribed", lengths(list, 0, 0), kInflateLengthCode, ""});
  }
  {
    // Here the literal code is complete with two one-bit codes, so decoding gets as far as the
    // three distances of one bit, where the third is too many.
    std::vector<int> list(260, 0);
    list[0] = list[256] = 1;
    list[257] = list[258] = list[259] = 1;
    cases.push_back({"distance code over-subscribed", lengths(list, 0, 2), kInflateDistanceCode, ""});
  }
  for (const Case& c : cases) {
    std::vector<uint8_t> out;
    EXPECT_EQ(Inflate(c.stream, &out, 64, nullptr), c.expected) << c.name;
    if (c.expected == kInflateDone) { EXPECT_EQ(std::string(out.begin(), out.end()), c.output) << c.name; }
  }
}

TEST_F(InflateRawTest, TheFixedTablesAreBuiltOnceAndAgainAfterTheTeardown) {
  // The tables must not exist yet, so a test that ran earlier in the process may not leave them
  // behind.
  EXPECT_FALSE(InflateFixedTablesBuilt());
  std::vector<uint8_t> data(5000, 'x');
  // Z_FIXED makes the stream use fixed codes, so the first decode has to build the tables. The
  // second finds them there, and its output is compared to show that they still serve.
  std::vector<uint8_t> packed = Deflate(data, 6, Z_FIXED);
  std::vector<uint8_t> out;
  ASSERT_EQ(Inflate(packed, &out, data.size(), nullptr), kInflateDone);
  EXPECT_TRUE(InflateFixedTablesBuilt());
  ASSERT_EQ(Inflate(packed, &out, data.size(), nullptr), kInflateDone);
  EXPECT_EQ(out, data);
  driverboot::Teardown();
  EXPECT_FALSE(InflateFixedTablesBuilt());
}

}  // namespace
