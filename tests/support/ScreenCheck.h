// Checks that a frame-buffer screenshot and a text-screen dump (screen.txt) show the same screen:
// every blank cell of the grid is one flat colour in the picture and every printed cell is not.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace screencheck {

struct Result {
  bool ok = false;
  std::string problem;   // the first disagreement, or why the files could not be read
  unsigned printed = 0;  // cells with a visible character that were compared
};

// The grid lies centred on the picture in 8 x 19 cells; a wide glyph stands once for its two cells
// in the dump.
// A PNG's pixels, RGBA bytes in memory order (red in the low byte), rows top first.
bool ReadPng(const std::string& path, unsigned* width, unsigned* height, std::vector<uint32_t>* pixels);

Result Compare(const std::string& pngPath, const std::string& screenTxtPath);

}  // namespace screencheck
