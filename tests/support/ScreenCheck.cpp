/*
 * Decides whether a picture and a text dump agree by counting the distinct colours inside each
 * character cell. The dump's header gives the grid size, its following lines give the rows, and
 * the grid is laid centred over the decoded pixels. Compare returns at the first cell that
 * disagrees, so on such a failure the printed count covers just the cells before it, and ok is set
 * after the last cell has passed.
 */
#include "tests/support/ScreenCheck.h"

#include <png.h>

#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>
#include <vector>

namespace screencheck {
namespace {

constexpr unsigned kCellWidth = 8, kCellHeight = 19;

}  // namespace

// A failure in the second libpng call leaves the vector resized but width and height untouched, so
// the return value must be looked at before the outputs.
bool ReadPng(const std::string& path, unsigned* width, unsigned* height, std::vector<uint32_t>* pixels) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) return false;
  image.format = PNG_FORMAT_RGBA;
  pixels->assign(image.width * image.height, 0);
  // A row stride of 0 tells libpng that the rows are packed without padding, which the index y *
  // width + x in Compare relies on.
  if (!png_image_finish_read(&image, nullptr, pixels->data(), 0, nullptr)) return false;
  *width = image.width;
  *height = image.height;
  return true;
}

Result Compare(const std::string& pngPath, const std::string& screenTxtPath) {
  Result result;
  unsigned width = 0, height = 0;
  std::vector<uint32_t> pixels;
  if (!ReadPng(pngPath, &width, &height, &pixels)) {
    result.problem = "cannot read " + pngPath;
    return result;
  }
  std::ifstream in(screenTxtPath);
  std::string line;
  unsigned columns = 0, rows = 0;
  if (!std::getline(in, line) ||
      std::sscanf(line.c_str(), "# fwsetup text screen: %u columns x %u rows", &columns, &rows) != 2) {
    result.problem = "cannot read the header of " + screenTxtPath;
    return result;
  }
  std::vector<std::string> grid;
  while (std::getline(in, line) && grid.size() < rows) {
    if (!line.empty() && line[0] == '#') continue;
    grid.push_back(line);
  }
  // The size test also guards the unsigned subtractions below, which would wrap if the grid were
  // larger than the picture.
  if (grid.size() != rows || columns * kCellWidth > width || rows * kCellHeight > height) {
    result.problem = "the grid does not fit the picture";
    return result;
  }
  // For example, 100 x 31 cells take 800 x 589 pixels, so in a 1024 x 768 picture left is 112 and
  // top is 89 (179 / 2, rounded down).
  unsigned left = (width - columns * kCellWidth) / 2, top = (height - rows * kCellHeight) / 2;
  for (unsigned row = 0; row < rows; row++) {
    // The row's characters by cell: UTF-8 decoded, a wide (CJK) glyph standing for two cells.
    std::vector<uint32_t> cells;
    const std::string& text = grid[row];
    for (size_t i = 0; i < text.size();) {
      unsigned char b = static_cast<unsigned char>(text[i]);
      // The lead byte gives the sequence length and its low bits start the code: E2 96 BA has n =
      // 3 and starts as 2, then becomes 0x96 and at last 0x25BA.
      size_t n = b < 0x80 ? 1 : (b & 0xE0) == 0xC0 ? 2 : (b & 0xF0) == 0xE0 ? 3 : 4;
      uint32_t c = n == 1 ? b : n == 2 ? (b & 0x1F) : n == 3 ? (b & 0x0F) : (b & 0x07);
      for (size_t k = 1; k < n && i + k < text.size(); k++) c = c << 6 | (text[i + k] & 0x3F);
      i += n;
      cells.push_back(c);
      if (c >= 0x2E80 && c <= 0xFFEF) cells.push_back(c);
    }
    for (unsigned column = 0; column < columns && column < cells.size(); column++) {
      std::set<uint32_t> colours;
      for (unsigned y = 0; y < kCellHeight; y++)
        for (unsigned x = 0; x < kCellWidth; x++)
          colours.insert(pixels[(top + row * kCellHeight + y) * width + left + column * kCellWidth + x]);
      bool blank = cells[column] == ' ';
      // A glyph drawn in its own background colour fails here just as a space with stray pixels
      // does.
      if (blank != (colours.size() == 1)) {
        // The cursor underline may mark one blank cell.
        if (blank && colours.size() == 2) continue;
        result.problem = "cell " + std::to_string(column) + "," + std::to_string(row) + " shows " +
                         std::to_string(colours.size()) + " colours";
        return result;
      }
      if (!blank) result.printed++;
    }
  }
  result.ok = true;
  return result;
}

}  // namespace screencheck
