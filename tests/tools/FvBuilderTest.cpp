// Volumes, files and sections read back by the tests' own reader.
#include "tools/lib/FvBuilder.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "FvTestReader.h"

namespace {

using tools::Bytes;
using tools::FfsFile;
using tools::FvBuilder;

// Builds firmware volumes and section streams with FvBuilder and the section helpers, then checks
// the resulting bytes. Header fields are read at fixed offsets, while files and sections come back
// through the separate walkers fvtest::Files and fvtest::Sections, whose own size and checksum
// checks can also fail a test. The sums in the expectations use 72 for the volume header, 24 or 32
// for a file header and 4 or 8 for a section header. Files start on 8-byte boundaries and sections
// on 4-byte ones. The GUIDs differ from one another, so a mixed-up field shows as a wrong name.
const EFI_GUID kFvName = {0xA1B2C3D4, 0x0102, 0x0304, {0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B, 0x0C}};
const EFI_GUID kFileA = {0x11111111, 0x2222, 0x3333, {0x44, 0x44, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55}};
const EFI_GUID kFileB = {0x66666666, 0x7777, 0x8888, {0x99, 0x99, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA}};
const EFI_GUID kSubtype = {0xDEADBEEF, 0x0000, 0x1111, {0x22, 0x22, 0x33, 0x33, 0x33, 0x33, 0x33, 0x33}};

// Adds the header as little-endian 16-bit words, wrapping at 65536. The length comes from the
// header itself at offset 48, so the extended header and the files stay out of the sum. A correct
// checksum word brings the total to 0.
uint16_t HeaderWordSum(const Bytes& fv) {
  uint16_t sum = 0;
  for (size_t i = 0; i < tools::ReadU16(fv, 48); i += 2) sum = static_cast<uint16_t>(sum + tools::ReadU16(fv, i));
  return sum;
}

TEST(FvBuilder, HeaderLayoutAndChecksum) {
  struct Case {
    bool polarity;
    uint32_t blockSize;
    // 0 leaves the size to the builder.
    uint64_t size;
  } cases[] = {{true, 0x1000, 0}, {false, 0x1000, 0x4000}, {true, 0x200, 0x10000}};
  for (const Case& c : cases) {
    FvBuilder fv({.erasePolarity = c.polarity, .blockSize = c.blockSize, .size = c.size});
    fv.AddFile({.name = kFileA, .data = tools::RawSection({1, 2, 3})});
    const Bytes image = fv.Build();
    // With no size given, the 103 bytes of header and file fit in one block, so the image is
    // exactly one block long.
    const uint64_t size = c.size ? c.size : c.blockSize;
    ASSERT_EQ(image.size(), size);
    EXPECT_EQ(Bytes(image.begin(), image.begin() + 16), Bytes(16, 0));
    EXPECT_EQ(fvtest::GuidAt(image, 16), gEfiFirmwareFileSystem2Guid);
    EXPECT_EQ(tools::ReadU64(image, 32), size);
    EXPECT_EQ(tools::ReadU32(image, 40), EFI_FVH_SIGNATURE);
    EXPECT_EQ((tools::ReadU32(image, 44) & EFI_FVB2_ERASE_POLARITY) != 0, c.polarity);
    EXPECT_EQ(tools::ReadU16(image, 48), 72);  // header, one block-map entry, the terminator
    // No volume name was given, so there is no extended header and its offset stays 0.
    EXPECT_EQ(tools::ReadU16(image, 52), 0);
    EXPECT_EQ(image[55], EFI_FVH_REVISION);
    // The block map covers the whole image: 0x4000 bytes in 0x1000 blocks gives 4, and 0x10000 in
    // 0x200 blocks gives 128.
    EXPECT_EQ(tools::ReadU32(image, 56), size / c.blockSize);
    EXPECT_EQ(tools::ReadU32(image, 60), c.blockSize);
    // The terminator is a count and a length, both zero, read here as one 64-bit value.
    EXPECT_EQ(tools::ReadU64(image, 64), 0u);
    EXPECT_EQ(HeaderWordSum(image), 0);
    // The file follows the header; after it, erased bytes to the end.
    const auto files = fvtest::Files(image);
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].offset, 72u);
    // Volume header, file header, then a 4-byte section header with 3 data bytes: the file ends at
    // 103.
    const size_t end = 72 + 24 + 7;
    // ASSERT stops at the first wrong byte instead of reporting thousands of them.
    for (size_t i = end; i < image.size(); ++i) ASSERT_EQ(image[i], c.polarity ? 0xFF : 0x00) << i;
  }
}

TEST(FvBuilder, FileHeadersChecksumsAndStates) {
  for (bool polarity : {true, false}) {
    FvBuilder fv({.erasePolarity = polarity});
    fv.AddFile({.name = kFileA, .type = EFI_FV_FILETYPE_DRIVER, .data = tools::Pe32Section({0x4D, 0x5A, 0x90})});
    // Without a data checksum the attribute bit stays clear, and the reader then expects
    // FFS_FIXED_CHECKSUM in byte 17 of the file header.
    fv.AddFile({.name = kFileB, .type = EFI_FV_FILETYPE_RAW, .dataChecksum = false, .data = {9, 8, 7, 6, 5}});
    fv.AddFile(
        {.name = kFileA,
         .state = EFI_FILE_HEADER_CONSTRUCTION | EFI_FILE_HEADER_VALID | EFI_FILE_DATA_VALID | EFI_FILE_DELETED});
    const Bytes image = fv.Build();
    const auto files = fvtest::Files(image);
    ASSERT_EQ(files.size(), 3u);
    EXPECT_EQ(files[0].name, kFileA);
    EXPECT_EQ(files[0].type, EFI_FV_FILETYPE_DRIVER);
    EXPECT_EQ(files[0].attributes, FFS_ATTRIB_CHECKSUM);
    EXPECT_EQ(files[0].state, 0x07);
    EXPECT_EQ(image[files[0].offset + 23], polarity ? 0xF8 : 0x07);  // stored inverted on polarity 1
    // The section's 24-bit size counts its own 4-byte header, so 3 data bytes give 7.
    EXPECT_EQ(files[0].data, (Bytes{7, 0, 0, EFI_SECTION_PE32, 0x4D, 0x5A, 0x90}));
    // The first file ends at 103, so the second starts at 104 and byte 103 is the gap checked
    // below.
    EXPECT_EQ(files[1].offset, tools::AlignUp(72 + 24 + 7, 8));
    EXPECT_EQ(files[1].attributes, 0);
    EXPECT_EQ(files[1].data, (Bytes{9, 8, 7, 6, 5}));
    EXPECT_EQ(files[2].offset % 8, 0u);
    // The reader undoes the inversion and does not filter on state, so the deleted file is still
    // listed. 0x17 is the usual 0x07 plus the deleted bit 0x10.
    EXPECT_EQ(files[2].state, 0x17);
    // Gaps between files are erased bytes.
    EXPECT_EQ(image[72 + 31], polarity ? 0xFF : 0x00);
  }
}

TEST(FvBuilder, ExtendedHeaderNamesTheVolumeInsideAPadFile) {
  FvBuilder fv({.name = kFvName});
  fv.AddFile({.name = kFileA, .data = tools::RawSection({1})});
  const Bytes image = fv.Build();
  EXPECT_EQ(HeaderWordSum(image), 0);
  const uint16_t ext = tools::ReadU16(image, 52);
  // The offset points past the pad file's 24-byte header, at the start of its data.
  EXPECT_EQ(ext, 72 + 24);
  EXPECT_EQ(fvtest::GuidAt(image, ext), kFvName);
  // 16 bytes of GUID and the 4-byte size field itself.
  EXPECT_EQ(tools::ReadU32(image, ext + 16), 20u);
  // The pad file at HeaderLength holds exactly the extended header.
  EXPECT_EQ(image[72 + 18], EFI_FV_FILETYPE_FFS_PAD);
  EXPECT_EQ(fvtest::Size24(image, 72 + 20), 24u + 20);
  // A walker that starts after the extended header finds the first real file.
  const auto files = fvtest::Files(image);
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0].name, kFileA);
  // The pad file ends at 72 + 44 = 116, which rounds up to 120.
  EXPECT_EQ(files[0].offset, 120u);
}

TEST(FvBuilder, PadFilesAndFreeSpace) {
  FvBuilder fv({.size = 0x2000});
  fv.AddPadFile(100).AddFile({.name = kFileA, .data = tools::RawSection({1})});
  const Bytes image = fv.Build();
  const auto files = fvtest::Files(image);
  ASSERT_EQ(files.size(), 2u);
  EXPECT_EQ(files[0].type, EFI_FV_FILETYPE_FFS_PAD);
  // The argument of AddPadFile is the whole file size, header included, so 100 leaves 76 bytes of
  // data.
  EXPECT_EQ(files[0].data, Bytes(76, 0xFF));
  EXPECT_EQ(files[1].offset, tools::AlignUp(72 + 100, 8));
  EXPECT_EQ(image.back(), 0xFF);
  // The data alone fills the requested 0x1000 bytes, leaving no room for the two headers. A fixed
  // size is not grown to fit.
  EXPECT_THROW(FvBuilder({.size = 0x1000}).AddFile({.data = Bytes(0x1000)}).Build(), std::length_error);
  EXPECT_THROW(FvBuilder({.size = 0x1800}).Build(), std::invalid_argument);
  // One byte less than a file header, refused by AddPadFile before any Build.
  EXPECT_THROW(FvBuilder().AddPadFile(23), std::invalid_argument);
}

TEST(FvBuilder, LargeFileUsesTheSecondHeader) {
  // Asked for on a small file, and needed past 16 MiB - 1.
  struct Case {
    // The second case totals 0x1000000 with a 24-byte header, one more than a 24-bit size can
    // hold.
    size_t dataSize;
    bool ask;
  } cases[] = {{16, true}, {0xFFFFFF - 24 + 1, false}};
  for (const Case& c : cases) {
    FfsFile file{.name = kFileA, .type = EFI_FV_FILETYPE_RAW, .large = c.ask, .data = Bytes(c.dataSize, 0x5A)};
    // The second file shows that a walker using the 64-bit size lands on the next header.
    const Bytes image = FvBuilder().AddFile(file).AddFile({.name = kFileB}).Build();
    EXPECT_EQ(fvtest::GuidAt(image, 16), gEfiFirmwareFileSystem3Guid);
    EXPECT_EQ(image[72 + 19] & FFS_ATTRIB_LARGE_FILE, FFS_ATTRIB_LARGE_FILE);
    EXPECT_EQ(fvtest::Size24(image, 72 + 20), 0u);
    // The 64-bit size counts the longer 32-byte header: 16 data bytes give 48.
    EXPECT_EQ(tools::ReadU64(image, 72 + 24), 32 + c.dataSize);
    const auto files = fvtest::Files(image);
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(files[0].headerSize, 32u);
    EXPECT_EQ(files[0].data.size(), c.dataSize);
    EXPECT_EQ(files[1].name, kFileB);
  }
  // One byte less fits the first header.
  const Bytes small = FvBuilder().AddFile({.data = Bytes(0xFFFFFF - 24)}).Build();
  EXPECT_EQ(fvtest::GuidAt(small, 16), gEfiFirmwareFileSystem2Guid);
  // For a file, 0xFFFFFF is a plain size; in a section header the same value announces a 32-bit
  // size field.
  EXPECT_EQ(fvtest::Size24(small, 72 + 20), 0xFFFFFFu);
}

TEST(FvBuilder, LeafSectionsLayout) {
  const Bytes stream = tools::SectionStream({
      tools::Pe32Section({1, 2, 3, 4, 5}),
      tools::FreeformSubtypeGuidSection(kSubtype, {0xAB}),
      tools::UserInterfaceSection(u"Setup"),
      tools::VersionSection(0x0102, u"1.0"),
      tools::RawSection({7}, true),
  });
  // Offsets come out as 0, 12, 36, 52 and 68, each section's end rounded up to 4.
  const auto sections = fvtest::Sections(stream);
  ASSERT_EQ(sections.size(), 5u);
  for (const auto& s : sections) EXPECT_EQ(s.offset % 4, 0u);
  EXPECT_EQ(sections[0].type, EFI_SECTION_PE32);
  EXPECT_EQ(sections[0].body, (Bytes{1, 2, 3, 4, 5}));
  EXPECT_EQ(stream[9], 0);  // alignment filler
  EXPECT_EQ(sections[1].type, EFI_SECTION_FREEFORM_SUBTYPE_GUID);
  EXPECT_EQ(fvtest::GuidAt(sections[1].body, 0), kSubtype);
  EXPECT_EQ(sections[1].body.size(), 17u);
  EXPECT_EQ(sections[2].type, EFI_SECTION_USER_INTERFACE);
  EXPECT_EQ(sections[2].body, (Bytes{'S', 0, 'e', 0, 't', 0, 'u', 0, 'p', 0, 0, 0}));
  EXPECT_EQ(sections[3].type, EFI_SECTION_VERSION);
  EXPECT_EQ(sections[3].body, (Bytes{0x02, 0x01, '1', 0, '.', 0, '0', 0, 0, 0}));
  EXPECT_EQ(sections[4].headerSize, 8u);
  // Comparing up to the end of the stream also shows that no filler follows the last section. The
  // 32-bit size 9 is the 8-byte header plus one data byte.
  EXPECT_EQ(Bytes(stream.begin() + sections[4].offset, stream.end()),
            (Bytes{0xFF, 0xFF, 0xFF, EFI_SECTION_RAW, 9, 0, 0, 0, 7}));
}

TEST(FvBuilder, EncapsulationSections) {
  const Bytes inner = tools::SectionStream({tools::RawSection({1, 2, 3}), tools::UserInterfaceSection(u"x")});
  const Bytes compressed = tools::CompressionSection(inner);
  const auto c = fvtest::Sections(compressed);
  ASSERT_EQ(c.size(), 1u);
  EXPECT_EQ(c[0].type, EFI_SECTION_COMPRESSION);
  EXPECT_EQ(tools::ReadU32(c[0].body, 0), inner.size());
  EXPECT_EQ(c[0].body[4], EFI_NOT_COMPRESSED);
  EXPECT_EQ(Bytes(c[0].body.begin() + 5, c[0].body.end()), inner);

  const Bytes guided =
      tools::GuidDefinedSection(kSubtype, EFI_GUIDED_SECTION_AUTH_STATUS_VALID, inner, {0xEE, 0xEE, 0xEE, 0xEE});
  const auto g = fvtest::Sections(guided);
  ASSERT_EQ(g.size(), 1u);
  EXPECT_EQ(g[0].type, EFI_SECTION_GUID_DEFINED);
  EXPECT_EQ(fvtest::GuidAt(g[0].body, 0), kSubtype);
  EXPECT_EQ(tools::ReadU16(g[0].body, 16), 4 + 20 + 4);  // data offset from the section start
  EXPECT_EQ(tools::ReadU16(g[0].body, 18), EFI_GUIDED_SECTION_AUTH_STATUS_VALID);
  // The four extra bytes sit between the fixed fields and the inner stream, which moves the data
  // from 24 to 28.
  EXPECT_EQ(Bytes(guided.begin() + 28, guided.end()), inner);

  const Bytes large = tools::GuidDefinedSection(kSubtype, 0, inner, {}, std::nullopt, true);
  // The long header adds 4 bytes, so the offset is 8 + 20 = 28 even without extra data.
  EXPECT_EQ(tools::ReadU16(large, 8 + 16), 28);
  // An explicit offset is written as given, even though 200 lies beyond the end of this 40-byte
  // section.
  const Bytes odd = tools::GuidDefinedSection(kSubtype, 0, inner, {}, uint16_t{200});
  EXPECT_EQ(tools::ReadU16(odd, 4 + 16), 200);
}

TEST(FvBuilder, NestedVolumeInAFile) {
  const Bytes innerFv =
      FvBuilder({.name = kFvName, .blockSize = 0x200})
          .AddFile({.name = kFileB, .type = EFI_FV_FILETYPE_DRIVER, .data = tools::Pe32Section({1, 2})})
          .Build();
  const Bytes outer =
      FvBuilder()
          .AddFile(
              {.name = kFileA, .type = EFI_FV_FILETYPE_FIRMWARE_VOLUME_IMAGE, .data = tools::FvImageSection(innerFv)})
          .Build();
  const auto files = fvtest::Files(outer);
  ASSERT_EQ(files.size(), 1u);
  const auto sections = fvtest::Sections(files[0].data);
  ASSERT_EQ(sections.size(), 1u);
  EXPECT_EQ(sections[0].type, EFI_SECTION_FIRMWARE_VOLUME_IMAGE);
  const Bytes& nested = sections[0].body;
  // The inner volume must survive byte for byte, since its header checksum and file offsets are
  // relative to its own start.
  ASSERT_EQ(nested, innerFv);
  EXPECT_EQ(HeaderWordSum(nested), 0);
  const auto innerFiles = fvtest::Files(nested);
  ASSERT_EQ(innerFiles.size(), 1u);
  EXPECT_EQ(innerFiles[0].name, kFileB);
  EXPECT_EQ(fvtest::Sections(innerFiles[0].data).at(0).body, (Bytes{1, 2}));
}

TEST(FvBuilder, RawBytesAreKeptAsTheyStand) {
  // Raw bytes get no file header and land right after the volume header. The fourth byte read is
  // free space, 0 at this polarity.
  const Bytes image = FvBuilder({.erasePolarity = false}).AddRaw({1, 2, 3}).Build();
  EXPECT_EQ(Bytes(image.begin() + 72, image.begin() + 76), (Bytes{1, 2, 3, 0}));
}

}  // namespace
