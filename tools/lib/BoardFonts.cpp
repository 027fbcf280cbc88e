/*
 * Pairs font file GUIDs with fixed paths on the build host and loads a face whole, throwing rather
 * than returning no bytes.
 */
#include "tools/lib/BoardFonts.h"

#include <fstream>
#include <iterator>
#include <stdexcept>

#include "SetupGuids.h"

namespace tools {

std::vector<BoardFontFile> BoardFontFiles() {
  return {
      {gUiDefaultFontFileGuid, "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"},
      {gUiBoldFontFileGuid, "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf"},
      {gUiCjkFontFileGuid, "/usr/share/fonts/truetype/wqy/wqy-microhei.ttc"},
  };
}

Bytes ReadBoardFont(const BoardFontFile& font) {
  std::ifstream in(font.path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read the font " + font.path);
  // The parentheses around the first iterator keep this from parsing as a function declaration.
  Bytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // An empty file opens without error, so the stream check above does not catch it.
  if (bytes.empty()) throw std::runtime_error("the font " + font.path + " is empty");
  return bytes;
}

}  // namespace tools
