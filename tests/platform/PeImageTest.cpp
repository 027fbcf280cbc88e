// The image loader's PE32+ reader: headers and the "HII" resource of images made with the PE
// builder, and every field that points somewhere broken on its own.
#include "platform/image/PeImage.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "tools/lib/PeBuilder.h"

namespace {

using hosted::pe::FindResource;
using hosted::pe::ReadHeaders;

// The lookup must give back exactly these bytes, with no padding from the section after them.
const tools::Bytes kList = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 0x18, 0, 0, 0, 4, 0, 0, 0xDF};

// The builder adds the resources as a third section, so .rsrc has index 2 below. ICON comes before
// HII on purpose of the offsets in the broken-field test, which expect HII as the second root
// entry; keep the order.
tools::PeImage Driver() {
  tools::PeImage image;
  image.sections.push_back({".text", tools::Bytes(40, 0xC3)});
  image.sections.push_back({".data", tools::Bytes(12, 0x5A), 0xC0000040});
  image.resources.push_back({u"ICON", tools::Bytes(6, 0xEE), 3, 0x407});
  image.resources.push_back({u"HII", kList});
  return image;
}

tools::Bytes Find(const tools::Bytes& file, std::u16string_view type, EFI_STATUS* status) {
  std::span<const uint8_t> data;
  *status = FindResource(file, type, &data);
  // The span points into the file's bytes, so they are copied before returning. One caller passes
  // a temporary file, which is gone once its statement ends.
  return EFI_ERROR(*status) ? tools::Bytes{} : tools::Bytes(data.begin(), data.end());
}

TEST(PeImage, ReadsTheHeadersAndSectionsOfAnImage) {
  tools::PeLayout layout;
  tools::Bytes file = tools::BuildPeImage(Driver(), &layout);
  hosted::pe::ImageHeaders headers;
  ASSERT_EQ(ReadHeaders(file, &headers), EFI_SUCCESS);
  EXPECT_EQ(headers.machine, hosted::pe::kMachineX64);
  EXPECT_EQ(headers.magic, hosted::pe::kMagicPe32Plus);
  EXPECT_EQ(headers.subsystem, hosted::pe::kSubsystemEfiBootServiceDriver);
  EXPECT_EQ(headers.directories.size(), 16u);
  ASSERT_EQ(headers.sections.size(), 3u);
  EXPECT_EQ(headers.sections[0].name, ".text");
  EXPECT_EQ(headers.sections[2].name, ".rsrc");
  EXPECT_EQ(headers.sections[2].virtualAddress, layout.resourceRva);
  EXPECT_EQ(headers.directories[hosted::pe::kDirectoryResource].rva, layout.resourceRva);

  size_t offset = 0;
  // Bytes 2 to 5 lie within the 12 bytes of .data, all 0x5A, so the byte at the mapped offset
  // shows that the right section was chosen.
  ASSERT_TRUE(hosted::pe::MapRva(file, headers, headers.sections[1].virtualAddress + 2, 4, &offset));
  EXPECT_EQ(file[offset], 0x5A);
  // The start is valid and only the length, one byte over 512, is too much: the whole range must
  // be backed by the file, not just its first byte.
  EXPECT_FALSE(hosted::pe::MapRva(file, headers, headers.sections[1].virtualAddress, 0x201, &offset))
      << "past the section's raw data";
  EXPECT_FALSE(hosted::pe::MapRva(file, headers, 0x10, 4, &offset)) << "in the headers, which no section holds";
}

TEST(PeImage, FindsAResourceByTypeNameAmongOthers) {
  tools::Bytes file = tools::BuildPeImage(Driver());
  EFI_STATUS status;
  EXPECT_EQ(Find(file, u"HII", &status), kList);
  EXPECT_EQ(status, EFI_SUCCESS);
  EXPECT_EQ(Find(file, u"ICON", &status), tools::Bytes(6, 0xEE));
  Find(file, u"HI", &status);
  EXPECT_EQ(status, EFI_NOT_FOUND) << "a prefix of a name is another name";
  Find(file, u"hii", &status);
  EXPECT_EQ(status, EFI_NOT_FOUND) << "names compare exactly";

  tools::PeImage bare = Driver();
  // An image without resources is a good image that lacks the thing asked for, so the answer is
  // not found and not a load error.
  bare.resources.clear();
  Find(tools::BuildPeImage(bare), u"HII", &status);
  EXPECT_EQ(status, EFI_NOT_FOUND) << "no resource section";
}

TEST(PeImage, FilesThatAreNoPe32PlusImageAreUnsupported) {
  // The value at 0x3C points to the PE signature at 0x40. All that follows is zero, so the size
  // given for the optional header is zero too.
  tools::Bytes standIn(0x80, 0);  // the hosted build's stand-in: a signature, no optional header
  standIn[0] = 'M';
  standIn[1] = 'Z';
  standIn[0x3C] = 0x40;
  standIn[0x40] = 'P';
  standIn[0x41] = 'E';
  tools::PeLayout layout;
  tools::Bytes pe32 = tools::BuildPeImage(Driver(), &layout);
  // 0x10B is the magic of a 32-bit PE32 image, where PE32+ has 0x20B. Everything else in the file
  // stays as built.
  tools::PatchU16(pe32, layout.optionalHeader, 0x10B);
  tools::Bytes noSignature = tools::BuildPeImage(Driver());
  // The layout of the earlier build fits here as well, since both files are built from the same
  // description.
  noSignature[layout.peHeader + 1] = 'X';
  // These files are of another kind, which is unsupported, in contrast to the load error for a
  // damaged PE32+ image. The last case keeps 0x42 bytes: the letters P and E are there, but the
  // four-byte signature is cut off.
  struct Case {
    const char* name;
    tools::Bytes file;
  } cases[] = {
      {"empty", {}},
      {"MZ alone", {'M', 'Z'}},
      {"stand-in", standIn},
      {"PE32", pe32},
      {"no PE signature", noSignature},
      {"PE header offset past the end", tools::Bytes(standIn.begin(), standIn.begin() + 0x42)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    hosted::pe::ImageHeaders headers;
    EXPECT_EQ(ReadHeaders(c.file, &headers), EFI_UNSUPPORTED);
    EFI_STATUS status;
    Find(c.file, u"HII", &status);
    EXPECT_EQ(status, EFI_UNSUPPORTED);
  }
}

// Each case breaks one field of a good image; the reader must refuse it without reading outside
// the file (the sanitizers watch).
TEST(PeImage, EveryBrokenOffsetOrSizeIsALoadError) {
  tools::PeLayout layout;
  const tools::Bytes good = tools::BuildPeImage(Driver(), &layout);
  // In a PE32+ optional header the data directories start at byte 112 and take 8 bytes each. The
  // resource directory has index 2, so its entry is at 112 + 16 = 128.
  const size_t directory = layout.optionalHeader + 112 + 2 * 8;  // the resource directory entry
  // Section headers are 40 bytes each, and .rsrc is the third.
  const size_t rsrcHeader = layout.sectionTable + 2 * 40;
  const size_t root = layout.resourceSection;
  // The HII type is the second root entry; its name and level offsets, then its data entry.
  const size_t hiiEntry = root + 16 + 8;
  // The top bit of an entry's second field says that it leads to another directory; the other bits
  // are an offset from the resource root, not from the file's start.
  const uint32_t hiiLevel2 = tools::ReadU32(good, hiiEntry + 4) & 0x7FFFFFFF;
  const size_t level2Entry = root + hiiLevel2 + 16;
  const uint32_t hiiLevel3 = tools::ReadU32(good, level2Entry + 4) & 0x7FFFFFFF;
  const size_t level3Entry = root + hiiLevel3 + 16;
  // No mask here: the language level leads to a data entry, so the top bit is clear. The cases
  // that swap data and directory work by clearing or setting just this bit.
  const uint32_t dataEntry = tools::ReadU32(good, level3Entry + 4);

  struct Case {
    const char* name;
    std::function<void(tools::Bytes&)> breakIt;
  } cases[] = {
      {"file cut inside the COFF header", [&](tools::Bytes& f) { f.resize(layout.peHeader + 10); }},
      {"file cut inside the optional header", [&](tools::Bytes& f) { f.resize(layout.optionalHeader + 40); }},
      {"optional header too small", [&](tools::Bytes& f) { tools::PatchU16(f, layout.peHeader + 4 + 16, 100); }},
      {"more directories than the header holds",
       [&](tools::Bytes& f) { tools::PatchU32(f, layout.optionalHeader + 108, 17); }},
      {"section table past the end", [&](tools::Bytes& f) { tools::PatchU16(f, layout.peHeader + 6, 0xFFFF); }},
      {"resource directory outside every section", [&](tools::Bytes& f) { tools::PatchU32(f, directory, 0x7FFFF000); }},
      {"resource directory longer than its section",
       [&](tools::Bytes& f) { tools::PatchU32(f, directory + 4, 0x10000); }},
      {"resource section's raw data past the end",
       [&](tools::Bytes& f) { tools::PatchU32(f, rsrcHeader + 20, 0xFFFFFE00); }},
      {"root entry count past the directory", [&](tools::Bytes& f) { tools::PatchU16(f, root + 14, 0x4000); }},
      {"type name outside the directory", [&](tools::Bytes& f) { tools::PatchU32(f, root + 16, 0x80FFFFF0); }},
      {"type name length past the directory",
       [&](tools::Bytes& f) { tools::PatchU16(f, root + (tools::ReadU32(f, root + 16) & 0x7FFFFFFF), 0xFFFF); }},
      {"type leads to data, not a directory", [&](tools::Bytes& f) { tools::PatchU32(f, hiiEntry + 4, hiiLevel2); }},
      {"name level outside the directory", [&](tools::Bytes& f) { tools::PatchU32(f, hiiEntry + 4, 0x8000FFF8); }},
      {"language level leads to data", [&](tools::Bytes& f) { tools::PatchU32(f, level2Entry + 4, hiiLevel3); }},
      {"language leads to a directory", [&](tools::Bytes& f) { tools::PatchU32(f, level3Entry + 4, 0x80000000); }},
      {"data entry outside the directory", [&](tools::Bytes& f) { tools::PatchU32(f, level3Entry + 4, 0xFFF0); }},
      {"data outside every section", [&](tools::Bytes& f) { tools::PatchU32(f, root + dataEntry, 0x100); }},
      {"data size past the section", [&](tools::Bytes& f) { tools::PatchU32(f, root + dataEntry + 4, 0xFFFFFFFF); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The damage is done to a copy, so each case starts from the good image and the offsets worked
    // out above stay right.
    tools::Bytes file = good;
    c.breakIt(file);
    EFI_STATUS status;
    Find(file, u"HII", &status);
    EXPECT_EQ(status, EFI_LOAD_ERROR);
  }
}

TEST(PeImage, EmptyLevelsBelowTheTypeFindNothing) {
  tools::PeLayout layout;
  tools::Bytes file = tools::BuildPeImage(Driver(), &layout);
  const size_t root = layout.resourceSection;
  const uint32_t level2 = tools::ReadU32(file, root + 16 + 8 + 4) & 0x7FFFFFFF;
  // Byte 14 of a directory header is its count of entries with numeric ids. With zero there the
  // level is well formed but empty, so the result is not found, where a broken offset would give a
  // load error.
  tools::PatchU16(file, root + level2 + 14, 0);  // the HII type has no names
  EFI_STATUS status;
  Find(file, u"HII", &status);
  EXPECT_EQ(status, EFI_NOT_FOUND);
  EXPECT_EQ(Find(file, u"ICON", &status), tools::Bytes(6, 0xEE)) << "the other type is untouched";
}

}  // namespace
