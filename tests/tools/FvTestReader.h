// A small volume, file and section reader for the builder's tests, written apart from the
// builder so that each checks the other. It checks what it reads and reports through gtest.
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "tools/lib/Bytes.h"
#include "uefi/PiFirmwareVolume.h"

namespace fvtest {

using tools::Bytes;

struct File {
  size_t offset = 0;      // in the volume
  size_t headerSize = 0;  // 24 or 32
  EFI_GUID name{};
  uint8_t type = 0;
  uint8_t attributes = 0;
  uint8_t state = 0;  // as a polarity-0 volume stores it
  Bytes data;
};

struct Section {
  size_t offset = 0;  // in the stream
  size_t headerSize = 0;
  uint8_t type = 0;
  Bytes body;  // after the common header
};

inline EFI_GUID GuidAt(const Bytes& b, size_t at) {
  EFI_GUID g;
  g.Data1 = tools::ReadU32(b, at);
  g.Data2 = tools::ReadU16(b, at + 4);
  g.Data3 = tools::ReadU16(b, at + 6);
  for (int i = 0; i < 8; ++i) g.Data4[i] = b.at(at + 8 + i);
  return g;
}

inline size_t Size24(const Bytes& b, size_t at) { return b.at(at) | b.at(at + 1) << 8 | b.at(at + 2) << 16; }

// The files of a volume, walking from the end of the extended header when there is one (else
// from HeaderLength) to the first erased header.
inline std::vector<File> Files(const Bytes& fv) {
  std::vector<File> files;
  const bool polarity = (tools::ReadU32(fv, 44) & EFI_FVB2_ERASE_POLARITY) != 0;
  const uint8_t erased = polarity ? 0xFF : 0x00;
  size_t at = tools::ReadU16(fv, 48);
  if (const uint16_t ext = tools::ReadU16(fv, 52)) at = tools::AlignUp(ext + tools::ReadU32(fv, ext + 16), 8);
  while (at + 24 <= fv.size()) {
    bool free = true;
    for (size_t i = 0; i < 24; ++i) free = free && fv[at + i] == erased;
    if (free) break;
    File f;
    f.offset = at;
    f.name = GuidAt(fv, at);
    f.type = fv[at + 18];
    f.attributes = fv[at + 19];
    f.state = polarity ? static_cast<uint8_t>(~fv[at + 23]) : fv[at + 23];
    const bool large = (f.attributes & FFS_ATTRIB_LARGE_FILE) != 0;
    f.headerSize = large ? 32 : 24;
    const size_t size = large ? static_cast<size_t>(tools::ReadU64(fv, at + 24)) : Size24(fv, at + 20);
    if (size < f.headerSize || at + size > fv.size()) {
      ADD_FAILURE() << "file at " << at << " has size " << size;
      break;
    }
    // Header checksum with State and the file checksum taken as 0.
    uint8_t sum = 0;
    for (size_t i = 0; i < f.headerSize; ++i)
      if (i != 17 && i != 23) sum = static_cast<uint8_t>(sum + fv[at + i]);
    EXPECT_EQ(sum, 0) << "header checksum of the file at " << at;
    f.data.assign(fv.begin() + at + f.headerSize, fv.begin() + at + size);
    if (f.attributes & FFS_ATTRIB_CHECKSUM)
      EXPECT_EQ(static_cast<uint8_t>(tools::Sum8(f.data.data(), f.data.size()) + fv[at + 17]), 0)
          << "data checksum at " << at;
    else
      EXPECT_EQ(fv[at + 17], FFS_FIXED_CHECKSUM) << "fixed file checksum at " << at;
    files.push_back(std::move(f));
    at = tools::AlignUp(at + size, 8);
  }
  return files;
}

inline std::vector<Section> Sections(const Bytes& stream) {
  std::vector<Section> sections;
  size_t at = 0;
  while (at + 4 <= stream.size()) {
    Section s;
    s.offset = at;
    s.type = stream[at + 3];
    size_t size = Size24(stream, at);
    s.headerSize = 4;
    if (size == 0xFFFFFF) {
      size = tools::ReadU32(stream, at + 4);
      s.headerSize = 8;
    }
    if (size < s.headerSize || at + size > stream.size()) {
      ADD_FAILURE() << "section at " << at << " has size " << size;
      break;
    }
    s.body.assign(stream.begin() + at + s.headerSize, stream.begin() + at + size);
    sections.push_back(std::move(s));
    at = tools::AlignUp(at + size, 4);
  }
  return sections;
}

}  // namespace fvtest
