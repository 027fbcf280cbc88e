/*
 * Writes the image in two passes: BuildPeImage first fixes each section's RVA and file offset,
 * then emits headers and data front to back. ResourceSection runs between the two, because its
 * data entries hold RVAs and need the address of their own section. The lists rvas and offsets run
 * parallel to sections, and the padding of the write pass has to repeat the rounding of the layout
 * pass.
 */
#include "tools/lib/PeBuilder.h"

#include <algorithm>
#include <stdexcept>

namespace tools {
namespace {

constexpr uint32_t kFileAlignment = 0x200;
constexpr uint32_t kSectionAlignment = 0x1000;
constexpr size_t kPeOffset = 0x40;
// The fixed fields come to 112 bytes and the 16 directories to 128. This size goes into the COFF
// header and into headerEnd, so a field added to the optional header must be counted here.
constexpr size_t kOptionalHeaderSize = 112 + 16 * 8;
constexpr size_t kSectionHeaderSize = 40;

// The three levels, then the type names, then the data entries, then the data (8-aligned); every
// offset counts from the section's start, the data entries hold RVAs.
Bytes ResourceSection(const std::vector<PeResource>& resources, uint32_t rva) {
  const size_t count = resources.size();
  // The sizes are worked out first because each level points ahead to the next. One resource of
  // type HII gives root 24, names 72, entries 80 and data 96.
  const size_t root = 16 + 8 * count;
  const size_t levelSize = 16 + 8;  // a directory with one entry
  const size_t names = root + 2 * levelSize * count;
  size_t namesSize = 0;
  for (const PeResource& r : resources) namesSize += 2 + 2 * r.type.size();
  const size_t entries = AlignUp(names + namesSize, 8);
  const size_t data = entries + 16 * count;

  Bytes out;
  auto directory = [&](uint16_t named, uint16_t ids) {
    PutU32(out, 0);
    PutU32(out, 0);
    PutU16(out, 0);
    PutU16(out, 0);
    PutU16(out, named);
    PutU16(out, ids);
  };
  directory(static_cast<uint16_t>(count), 0);
  size_t nameAt = names;
  for (size_t i = 0; i < count; i++) {
    // The high bit marks the first word as the offset of a name and the second as the offset of a
    // subdirectory. The language entry further down leaves it clear, since it leads to a data
    // entry.
    PutU32(out, 0x80000000u | static_cast<uint32_t>(nameAt));
    PutU32(out, 0x80000000u | static_cast<uint32_t>(root + 2 * levelSize * i));
    nameAt += 2 + 2 * resources[i].type.size();
  }
  size_t dataAt = data;
  for (size_t i = 0; i < count; i++) {
    directory(0, 1);
    PutU32(out, resources[i].id);
    PutU32(out, 0x80000000u | static_cast<uint32_t>(root + 2 * levelSize * i + levelSize));
    directory(0, 1);
    PutU32(out, resources[i].language);
    PutU32(out, static_cast<uint32_t>(entries + 16 * i));
  }
  for (const PeResource& r : resources) {
    PutU16(out, static_cast<uint16_t>(r.type.size()));
    for (char16_t c : r.type) PutU16(out, c);
  }
  out.resize(entries, 0);
  for (const PeResource& r : resources) {
    // This rounding must match the padding before each resource in the last loop, or the RVAs miss
    // their bytes.
    dataAt = AlignUp(dataAt, 8);
    PutU32(out, rva + static_cast<uint32_t>(dataAt));
    PutU32(out, static_cast<uint32_t>(r.data.size()));
    PutU32(out, 0);
    PutU32(out, 0);
    dataAt += r.data.size();
  }
  for (const PeResource& r : resources) {
    out.resize(AlignUp(out.size(), 8), 0);
    PutBytes(out, r.data);
  }
  return out;
}

}  // namespace

Bytes BuildPeImage(const PeImage& image, PeLayout* layout) {
  std::vector<PeSection> sections = image.sections;
  // One extra section header is reserved for .rsrc, even without resources. Three sections from
  // the caller end the headers at 488 bytes, inside one 0x200 block; a fourth moves the data to
  // 0x400.
  const size_t headerEnd = kPeOffset + 4 + 20 + kOptionalHeaderSize + kSectionHeaderSize * (sections.size() + 1);
  const uint32_t headersSize = static_cast<uint32_t>(AlignUp(headerEnd, kFileAlignment));

  // Where each section goes; the resource section is made last, once its RVA is known.
  std::vector<uint32_t> rvas, offsets;
  uint32_t rva = kSectionAlignment;
  uint32_t offset = headersSize;
  for (const PeSection& s : sections) {
    rvas.push_back(rva);
    offsets.push_back(offset);
    // An empty section still takes a whole page of the image, so that no two sections share an
    // RVA, but it takes no space in the file.
    rva += static_cast<uint32_t>(AlignUp(s.data.size() ? s.data.size() : 1, kSectionAlignment));
    offset += static_cast<uint32_t>(AlignUp(s.data.size(), kFileAlignment));
  }
  uint32_t resourceRva = 0, resourceSize = 0;
  if (!image.resources.empty()) {
    resourceRva = rva;
    PeSection rsrc{".rsrc", ResourceSection(image.resources, rva), 0x40000040};
    resourceSize = static_cast<uint32_t>(rsrc.data.size());
    rvas.push_back(rva);
    offsets.push_back(offset);
    rva += static_cast<uint32_t>(AlignUp(rsrc.data.size(), kSectionAlignment));
    sections.push_back(std::move(rsrc));
  }

  Bytes out(kPeOffset, 0);
  out[0] = 'M';
  out[1] = 'Z';
  PatchU32(out, 0x3C, kPeOffset);
  out.insert(out.end(), {'P', 'E', 0, 0});
  PutU16(out, image.machine);
  PutU16(out, static_cast<uint16_t>(sections.size()));
  PutU32(out, 0);  // time stamp
  PutU32(out, 0);  // symbol table
  PutU32(out, 0);
  PutU16(out, kOptionalHeaderSize);
  PutU16(out, 0x0022);  // executable, large addresses

  const size_t optional = out.size();
  PutU16(out, 0x20B);
  PutU16(out, 0);  // linker version
  PutU32(out, 0);  // size of code, initialised and uninitialised data
  PutU32(out, 0);
  PutU32(out, 0);
  PutU32(out, sections.empty() ? 0 : rvas[0]);  // entry point
  PutU32(out, sections.empty() ? 0 : rvas[0]);  // base of code
  PutU64(out, 0x140000000ULL);
  PutU32(out, kSectionAlignment);
  PutU32(out, kFileAlignment);
  for (int i = 0; i < 6; i++) PutU16(out, 0);  // OS, image and subsystem versions
  PutU32(out, 0);
  // By now rva lies past the last section, rounded up to a page.
  PutU32(out, rva);  // size of image
  PutU32(out, headersSize);
  PutU32(out, 0);  // checksum
  PutU16(out, image.subsystem);
  PutU16(out, 0x0160);                                // dynamic base, NX, high-entropy addresses
  for (int i = 0; i < 4; i++) PutU64(out, 0x100000);  // stack and heap
  PutU32(out, 0);                                     // loader flags
  PutU32(out, 16);
  for (int i = 0; i < 16; i++) {
    PutU32(out, i == 2 ? resourceRva : 0);
    PutU32(out, i == 2 ? resourceSize : 0);
  }

  const size_t table = out.size();
  for (size_t i = 0; i < sections.size(); i++) {
    const PeSection& s = sections[i];
    if (s.name.size() > 8) throw std::invalid_argument("section name longer than 8 characters");
    Bytes name(8, 0);
    std::copy(s.name.begin(), s.name.end(), name.begin());
    PutBytes(out, name);
    // The exact size is the one in memory, the rounded one below is the size in the file: 16 bytes
    // of code give 0x10 and 0x200.
    PutU32(out, static_cast<uint32_t>(s.data.size()));
    PutU32(out, rvas[i]);
    PutU32(out, static_cast<uint32_t>(AlignUp(s.data.size(), kFileAlignment)));
    PutU32(out, offsets[i]);
    PutU32(out, 0);
    PutU32(out, 0);
    PutU32(out, 0);
    PutU32(out, s.characteristics);
  }
  out.resize(headersSize, 0);
  for (const PeSection& s : sections) {
    PutBytes(out, s.data);
    out.resize(AlignUp(out.size(), kFileAlignment), 0);
  }
  if (layout) {
    layout->peHeader = kPeOffset;
    layout->optionalHeader = optional;
    layout->sectionTable = table;
    // The resource section was pushed last, so the last offset is its own.
    layout->resourceSection = image.resources.empty() ? 0 : offsets.back();
    layout->resourceRva = resourceRva;
  }
  return out;
}

}  // namespace tools
