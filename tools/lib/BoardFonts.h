// The demo board's interface fonts: free faces from Debian's font packages, read at build time
// into the board's firmware volume under the graphical setup's font file GUIDs.
#pragma once

#include <string>
#include <vector>

#include "tools/lib/Bytes.h"

namespace tools {

struct BoardFontFile {
  EFI_GUID file;     // the firmware file; its one section is RAW
  std::string path;  // the face as the Debian package installs it
};

// In the setup's load order: the default face, its bold face, the face for Chinese, Japanese and
// Korean text.
std::vector<BoardFontFile> BoardFontFiles();
// The file's bytes; throws std::runtime_error when it cannot be read.
Bytes ReadBoardFont(const BoardFontFile& font);

}  // namespace tools
