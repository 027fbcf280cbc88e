// Small PE32+ image files, for tests and seeds of the image readers:
//
//   tools::PeImage image;
//   image.sections.push_back({".text", tools::Bytes(16, 0xC3)});
//   image.resources.push_back({u"HII", packageList});
//   tools::Bytes file = tools::BuildPeImage(image);
//
// The DOS header, the PE signature, the COFF header, a PE32+ optional header with 16 data
// directories and the section table, then each section's data at a 0x200 boundary of the file and
// a 0x1000 boundary of the image. Resources become a last ".rsrc" section with the usual three
// directory levels (type by name, name by id, language by id) and the resource directory entry.
// Independent of the platform's reader, so that each checks the other.
#pragma once

#include <string>
#include <vector>

#include "tools/lib/Bytes.h"

namespace tools {

struct PeSection {
  std::string name;  // up to 8 characters
  Bytes data;
  uint32_t characteristics = 0x60000020;  // code, readable, executable
};

struct PeResource {
  std::u16string type;
  Bytes data;
  uint16_t id = 1;
  uint16_t language = 0x409;
};

struct PeImage {
  uint16_t machine = 0x8664;
  uint16_t subsystem = 11;  // boot-service driver
  std::vector<PeSection> sections;
  std::vector<PeResource> resources;
};

// Offsets in the file that BuildPeImage used, for tests that break one field.
struct PeLayout {
  size_t peHeader = 0;  // the "PE\0\0" signature
  size_t optionalHeader = 0;
  size_t sectionTable = 0;
  size_t resourceSection = 0;  // file offset of the ".rsrc" data; 0 without resources
  uint32_t resourceRva = 0;
};

Bytes BuildPeImage(const PeImage& image, PeLayout* layout = nullptr);

}  // namespace tools
