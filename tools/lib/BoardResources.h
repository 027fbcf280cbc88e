// The graphical setup's resources of the demo board, drawn here at build time. The resources file:
// the arrow and hand cursors, the icons and button faces the setup's pages name by number, and the
// images of group 28, each a PNG file with alpha, laid out in the file format of
// include/BoardProtocols.h. Beside it the images the setup names by their firmware file's GUID
// (the backdrop, and the pages' pictures of tools/lib/SetupPageImages), each a firmware file of its
// own with a PNG file as its one RAW section.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/lib/Bytes.h"
#include "uefi/UefiBase.h"

namespace tools {

struct ResourceImage {
  uint16_t index;
  uint16_t group;  // 0: none
  uint16_t position;
  uint32_t width;
  uint32_t height;
  std::vector<uint8_t> rgba;  // straight (not premultiplied) red, green, blue, alpha, top row first
};

// An image of its own firmware file.
struct GuidImage {
  EFI_GUID file;
  std::string name;  // what it is, for messages and tests
  uint32_t width;
  uint32_t height;
  std::vector<uint8_t> rgba;  // straight red, green, blue, alpha, top row first
};

// The images named by file GUID, each its own file and its own picture; the backdrop first.
std::vector<GuidImage> BoardGuidImages();

// Every image of the file, cursors first.
std::vector<ResourceImage> BoardResourceImages();
// A PNG file (8-bit RGBA, no gamma chunk) of the image.
Bytes EncodePngRgba(uint32_t width, uint32_t height, const std::vector<uint8_t>& rgba);
// The resources file of the images.
Bytes ResourcesFile(const std::vector<ResourceImage>& images);

}  // namespace tools
