// GUIDed section extraction through the protocol located under the section's own GUID: LZMA
// sections come back as the section stream they hold, in pool memory the caller frees; other
// GUIDs have no protocol, and sections that are not the instance's or do not decode are refused
// with nothing left allocated.
#include <gtest/gtest.h>

#include <string>

#include "platform/Platform.h"
#include "platform/core/Services.h"
#include "tools/lib/FvBuilder.h"
#include "tools/lib/Lzma.h"
#include "uefi/Guids.h"
#include "uefi/Protocol/GuidedSectionExtraction.h"

namespace {

using tools::Bytes;

// No protocol is installed under this GUID. It serves both for a lookup that must find nothing and
// for a section handed to the wrong instance.
constexpr EFI_GUID kOtherGuid = {0x7A1B2C3D, 0x4E5F, 0x4061, {0x82, 0x93, 0xA4, 0xB5, 0xC6, 0xD7, 0xE8, 0xF9}};

class SectionExtractionTest : public ::testing::Test {
 protected:
  void SetUp() override { hosted::PlatformStart({}); }
  void TearDown() override { hosted::PlatformStop(); }

  // The section's GUID is also the protocol's GUID, so looking up the one finds the code that can
  // extract the other. Null when there is none.
  static EFI_GUIDED_SECTION_EXTRACTION_PROTOCOL* Locate(const EFI_GUID& guid) {
    VOID* found = nullptr;
    if (EFI_ERROR(hosted::BootServices()->LocateProtocol(&guid, nullptr, &found))) return nullptr;
    return static_cast<EFI_GUIDED_SECTION_EXTRACTION_PROTOCOL*>(found);
  }

  // ExtractSection of the LZMA instance; the output copied and its pool block freed.
  static EFI_STATUS Extract(const Bytes& section, Bytes* out) {
    EFI_GUIDED_SECTION_EXTRACTION_PROTOCOL* lzma = Locate(gEfiLzmaCustomDecompressGuid);
    if (lzma == nullptr) return EFI_NOT_FOUND;
    VOID* buffer = nullptr;
    UINTN size = 0;
    // Starts as a value extraction must not leave, so the 0 checked below proves that it was
    // written.
    UINT32 authentication = 0xFFFFFFFF;
    EFI_STATUS status = lzma->ExtractSection(lzma, section.data(), &buffer, &size, &authentication);
    // Nothing is freed here: after a failure the caller owns no buffer, and the tests hold the
    // instance to that by counting live blocks.
    if (EFI_ERROR(status)) return status;
    EXPECT_EQ(authentication, 0u) << "nothing authenticates an LZMA section";
    const auto* bytes = static_cast<const uint8_t*>(buffer);
    // Copied before the block is freed. For an empty stream the size is 0, but the buffer must
    // still be a pool block that FreePool accepts.
    out->assign(bytes, bytes + size);
    EXPECT_EQ(hosted::BootServices()->FreePool(buffer), EFI_SUCCESS) << "the output is a pool block";
    return EFI_SUCCESS;
  }
};

// Three hundred nearly equal lines, 9490 bytes of text, so the data compresses well. The second
// section makes the result a stream of sections and not just one.
Bytes Stream() {
  Bytes text;
  for (int i = 0; i < 300; ++i) {
    std::string line = "section " + std::to_string(i) + " of a firmware image\n";
    text.insert(text.end(), line.begin(), line.end());
  }
  return tools::SectionStream({tools::RawSection(text), tools::UserInterfaceSection(u"Inner")});
}

TEST_F(SectionExtractionTest, AnLzmaSectionGivesTheStreamItHolds) {
  const Bytes stream = Stream();
  // The cases move the start of the compressed data: 24 bytes in after the plain header, 28 with
  // the extended size, and 36 with 12 bytes of GUID header. Extraction has to follow the section's
  // own data offset.
  struct Case {
    const char* name;
    Bytes section;
  } cases[] = {
      {"the 4-byte header", tools::LzmaSection(stream)},
      {"the extended size",
       tools::GuidDefinedSection(gEfiLzmaCustomDecompressGuid, EFI_GUIDED_SECTION_PROCESSING_REQUIRED,
                                 tools::LzmaCompress(stream), {}, {}, true)},
      {"a GUID header of its own before the data",
       tools::GuidDefinedSection(gEfiLzmaCustomDecompressGuid, EFI_GUIDED_SECTION_PROCESSING_REQUIRED,
                                 tools::LzmaCompress(stream), Bytes(12, 0xA5))},
      {"an empty stream", tools::LzmaSection({})},
  };
  // Counted once the sections are built and before the first extraction, so that only blocks
  // extraction leaves behind make a difference at the end.
  const size_t blocks = hosted::pool::LiveBlocks();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes out;
    ASSERT_EQ(Extract(c.section, &out), EFI_SUCCESS);
    // The last case is told apart by its name, so renaming it in the table means changing this
    // line too.
    EXPECT_TRUE(out == (std::string(c.name) == "an empty stream" ? Bytes() : stream));
  }
  EXPECT_EQ(hosted::pool::LiveBlocks(), blocks);
}

TEST_F(SectionExtractionTest, OtherGuidsAndBrokenSectionsAreRefusedAndLeaveNothingAllocated) {
  EXPECT_EQ(Locate(kOtherGuid), nullptr) << "no protocol stands under a GUID nobody extracts";

  const Bytes good = tools::LzmaSection(Stream());
  Bytes notGuided = good;
  // Byte 3 of a section header is its type; the three bytes before it are the size, lowest byte
  // first.
  notGuided[3] = EFI_SECTION_RAW;
  // A sound section with LZMA data in it, so only its GUID can be the reason for the refusal.
  Bytes otherGuid =
      tools::GuidDefinedSection(kOtherGuid, EFI_GUIDED_SECTION_PROCESSING_REQUIRED, tools::LzmaCompress(Stream()));
  Bytes tooShort = good;
  tooShort[0] = 12, tooShort[1] = 0, tooShort[2] = 0;  // a size below the GUID fields
  Bytes offsetPast = good;
  // The data offset follows the 4-byte header and the 16-byte GUID, so it lies at byte 20. 0xFFF0
  // is 65520, far more than the compressed section holds.
  tools::PatchU16(offsetPast, 4 + 16, 0xFFF0);
  Bytes offsetInside = good;
  tools::PatchU16(offsetInside, 4 + 16, 8);  // the data would start inside the header
  Bytes cut = good;
  const size_t half = good.size() / 2;
  // Only the size field shrinks; the bytes behind it stay in the buffer, so a decoder that reads
  // past the stated size would wrongly succeed. The top size byte is 0, which holds while half is
  // below 65536.
  cut[0] = static_cast<uint8_t>(half), cut[1] = static_cast<uint8_t>(half >> 8), cut[2] = 0;  // the stream cut short
  Bytes huge = good;
  // The LZMA data starts at 24 with one byte of properties and four of dictionary size, so the
  // decoded size is the eight bytes from 29, lowest first. For 1 << 40 the byte at i = 5 becomes 1
  // and the others 0.
  for (int i = 0; i < 8; ++i) huge[24 + 5 + i] = static_cast<uint8_t>((uint64_t{1} << 40) >> (8 * i));
  Bytes longer = good;
  longer[24 + 5] = static_cast<uint8_t>(longer[24 + 5] + 1);  // a size the stream does not reach
  struct Case {
    const char* name;
    Bytes section;
    // A section that is not this instance's, or is too small to tell, is a bad argument; one that
    // is its own but cannot be decoded is a corrupted volume.
    EFI_STATUS status;
  } cases[] = {
      {"a section that is not GUID-defined", notGuided, EFI_INVALID_PARAMETER},
      {"another GUID's section", otherGuid, EFI_INVALID_PARAMETER},
      {"a size below the GUID fields", tooShort, EFI_INVALID_PARAMETER},
      {"a data offset past the section", offsetPast, EFI_VOLUME_CORRUPTED},
      {"a data offset inside the header", offsetInside, EFI_VOLUME_CORRUPTED},
      {"a stream cut short", cut, EFI_VOLUME_CORRUPTED},
      {"a decoded size past the limit", huge, EFI_VOLUME_CORRUPTED},
      {"a decoded size the stream does not reach", longer, EFI_VOLUME_CORRUPTED},
  };
  const size_t blocks = hosted::pool::LiveBlocks();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes out;
    EXPECT_EQ(Extract(c.section, &out), c.status);
    // Checked in each case, so a block left behind is reported with the case that left it.
    EXPECT_EQ(hosted::pool::LiveBlocks(), blocks) << "a failed try gives its buffer back";
  }

  EFI_GUIDED_SECTION_EXTRACTION_PROTOCOL* lzma = Locate(gEfiLzmaCustomDecompressGuid);
  ASSERT_NE(lzma, nullptr);
  // Below, each pointer is null in turn while the others are good, so every refusal is down to
  // that one pointer.
  VOID* buffer = nullptr;
  UINTN size = 0;
  UINT32 authentication = 0;
  EXPECT_EQ(lzma->ExtractSection(lzma, nullptr, &buffer, &size, &authentication), EFI_INVALID_PARAMETER);
  EXPECT_EQ(lzma->ExtractSection(lzma, good.data(), nullptr, &size, &authentication), EFI_INVALID_PARAMETER);
  EXPECT_EQ(lzma->ExtractSection(lzma, good.data(), &buffer, nullptr, &authentication), EFI_INVALID_PARAMETER);
  EXPECT_EQ(lzma->ExtractSection(lzma, good.data(), &buffer, &size, nullptr), EFI_INVALID_PARAMETER);
}

}  // namespace
