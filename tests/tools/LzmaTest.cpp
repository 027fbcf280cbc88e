// LZMA sections decoded by the SDK decoder, built into this test under names of its own so that
// it never meets a decoder linked into the driver.
#include "tools/lib/Lzma.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "FvTestReader.h"
#include "tools/lib/FvBuilder.h"
#include "uefi/Guids.h"

// These renames must come before LzmaDec.c is included, because the preprocessor changes only the
// text that follows them. Without them the external functions defined here could clash at link
// time with another copy of the decoder.
#define LzmaDec_InitDicAndState TestLzmaDec_InitDicAndState
#define LzmaDec_Init TestLzmaDec_Init
#define LzmaDec_DecodeToDic TestLzmaDec_DecodeToDic
#define LzmaDec_DecodeToBuf TestLzmaDec_DecodeToBuf
#define LzmaDec_FreeProbs TestLzmaDec_FreeProbs
#define LzmaDec_Free TestLzmaDec_Free
#define LzmaProps_Decode TestLzmaProps_Decode
#define LzmaDec_AllocateProbs TestLzmaDec_AllocateProbs
#define LzmaDec_Allocate TestLzmaDec_Allocate
#define LzmaDecode TestLzmaDecode
extern "C" {
#include <lzma/LzmaDec.c>
}

namespace {

using tools::Bytes;

// The decoder passes its allocator's context first, which is not needed here. A request for zero
// bytes gives null, and free accepts null.
void* Alloc(void*, size_t size) { return size ? std::malloc(size) : nullptr; }
void Free(void*, void* address) { std::free(address); }
ISzAlloc gAlloc = {Alloc, Free};

// 5 bytes of properties, 8 bytes of size, the stream.
Bytes Decode(const Bytes& packed) {
  EXPECT_GE(packed.size(), 13u);
  const uint64_t size = tools::ReadU64(packed, 5);
  Bytes out(size);
  // Both sizes are in-out: they go in as the room and the bytes available, and come back as the
  // bytes written and consumed.
  SizeT outSize = out.size();
  SizeT inSize = packed.size() - 13;
  ELzmaStatus status;
  // LZMA_FINISH_END asks the decoder to finish the stream exactly where the output is full, so a
  // stream that goes on past the recorded size is not accepted.
  const SRes result = LzmaDecode(out.data(), &outSize, packed.data() + 13, &inSize, packed.data(), 5, LZMA_FINISH_END,
                                 &status, &gAlloc);
  EXPECT_EQ(result, SZ_OK);
  EXPECT_EQ(outSize, size);
  // The whole input must be used up, so stray bytes after the stream would show here.
  EXPECT_EQ(inSize, packed.size() - 13);
  return out;
}

TEST(Lzma, PropertiesAreLc3Lp0Pb2) {
  const Bytes packed = tools::LzmaCompress(Bytes(100, 'a'));
  // With lc 3, lp 0 and pb 2 this is 10 * 9 + 3 = 93, or 0x5D.
  EXPECT_EQ(packed[0], (2 * 5 + 0) * 9 + 3);  // (pb * 5 + lp) * 9 + lc
  EXPECT_EQ(tools::ReadU64(packed, 5), 100u);
}

TEST(Lzma, RoundTrips) {
  Bytes mixed;
  uint32_t seed = 12345;
  for (int i = 0; i < 200000; ++i) {
    seed = seed * 1103515245 + 12345;
    // Every third byte follows the counter and the others come from the generator's bits 16 to 23,
    // which mixes regular and irregular data. The fixed seed makes the input the same on each run.
    mixed.push_back(i % 3 ? static_cast<uint8_t>(seed >> 16) : static_cast<uint8_t>(i));
  }
  const Bytes inputs[] = {{}, {0x42}, Bytes(70000, 0), mixed};
  for (const Bytes& input : inputs) EXPECT_EQ(Decode(tools::LzmaCompress(input)), input);
  // A round trip alone would also pass if the data were merely stored, so this checks that a long
  // run really shrinks.
  EXPECT_LT(tools::LzmaCompress(Bytes(70000, 0)).size(), 1000u);
}

TEST(Lzma, SectionRoundTripsThroughTheDecoder) {
  const Bytes inner =
      tools::SectionStream({tools::Pe32Section(Bytes(5000, 0x90)), tools::UserInterfaceSection(u"Setup")});
  const Bytes section = tools::LzmaSection(inner);
  const auto sections = fvtest::Sections(section);
  ASSERT_EQ(sections.size(), 1u);
  ASSERT_EQ(sections[0].type, EFI_SECTION_GUID_DEFINED);
  EXPECT_EQ(fvtest::GuidAt(sections[0].body, 0), gEfiLzmaCustomDecompressGuid);
  // The data offset counts from the start of the section, header included: 4 bytes of header, 16
  // of GUID and two 16-bit fields make 24. That is why the slice below is taken from the section
  // and not from its body.
  const uint16_t dataOffset = tools::ReadU16(sections[0].body, 16);
  EXPECT_EQ(dataOffset, 24);
  EXPECT_EQ(tools::ReadU16(sections[0].body, 18), EFI_GUIDED_SECTION_PROCESSING_REQUIRED);
  const Bytes decoded = Decode(Bytes(section.begin() + dataOffset, section.end()));
  EXPECT_EQ(decoded, inner);
  EXPECT_EQ(fvtest::Sections(decoded).at(1).type, EFI_SECTION_USER_INTERFACE);
}

}  // namespace
