// The demo board's images, drawn here at build time: the POST screen's logos (quiet-boot JPEG,
// text-mode BMP, the press-key prompt for large screens), the badging driver's badges and the
// board-image driver's picture. Together they use every BMP depth the boot screen decodes (1, 4,
// 8, 24 and 32 bits) and a baseline JPEG.
#pragma once

#include <string>
#include <vector>

#include "tools/lib/Bytes.h"

namespace tools {

struct BoardImageFile {
  EFI_GUID file;     // the firmware file; its one section is RAW
  std::string name;  // what it is, for messages and tests
  Bytes data;        // the encoded image
};

std::vector<BoardImageFile> BoardImageFiles();

}  // namespace tools
