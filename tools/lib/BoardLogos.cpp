#include "tools/lib/BoardLogos.h"

#include <algorithm>
#include <cmath>

#include "SetupGuids.h"
#include "board/BoardImage.h"
#include "tools/lib/ImageBuilder.h"

namespace tools {
namespace {

struct Rgb {
  double r, g, b;
};

// The board's emblem on black: a ring with a gradient, a bar through it and a row of whole
// blocks, coloured around the hue of the accent.
Picture Emblem(uint32_t width, uint32_t height, Rgb accent) {
  Picture p(width, height);
  const double cx = height * 0.5, cy = height * 0.5;
  const double outer = height * 0.42, inner = height * 0.28;
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width; ++x) {
      uint8_t* px = p.At(x, y);
      const double d = std::hypot(x + 0.5 - cx, y + 0.5 - cy);
      double shade = 0;
      if (d <= outer && d >= inner) shade = 0.55 + 0.45 * (1.0 - (y + 0.5) / height);
      // The bar leaves the ring to the right, where the blocks stand.
      if (y >= height * 0.44 && y < height * 0.56 && x >= cx && x < width * 0.96) shade = 0.9;
      // Up to eight blocks, as many as the picture holds whole: a narrow picture ends the row early
      // rather than cutting its last block.
      const double blockLeft = height * 1.05, blockWidth = height * 0.18, blockFill = 0.72;
      const double fitting = std::floor((width - blockLeft - blockFill * blockWidth) / blockWidth) + 1;
      if (x >= blockLeft && y >= height * 0.2 && y < height * 0.38) {
        const double column = (x - blockLeft) / blockWidth;
        if (column - std::floor(column) < blockFill && column < std::min(8.0, fitting))
          shade = 0.4 + 0.07 * std::floor(column);
      }
      px[0] = static_cast<uint8_t>(std::lround(accent.r * shade));
      px[1] = static_cast<uint8_t>(std::lround(accent.g * shade));
      px[2] = static_cast<uint8_t>(std::lround(accent.b * shade));
    }
  }
  return p;
}

// The nearest colour of the palette for every pixel.
IndexedPicture Quantise(const Picture& picture, const std::vector<uint32_t>& palette) {
  IndexedPicture out;
  out.width = picture.width;
  out.height = picture.height;
  out.palette = palette;
  out.indices.resize(static_cast<size_t>(picture.width) * picture.height);
  for (uint32_t y = 0; y < picture.height; ++y) {
    for (uint32_t x = 0; x < picture.width; ++x) {
      const uint8_t* px = picture.At(x, y);
      long best = -1;
      size_t bestIndex = 0;
      for (size_t i = 0; i < palette.size(); ++i) {
        const long dr = px[0] - static_cast<long>(palette[i] >> 16 & 0xFF);
        const long dg = px[1] - static_cast<long>(palette[i] >> 8 & 0xFF);
        const long db = px[2] - static_cast<long>(palette[i] & 0xFF);
        const long distance = dr * dr + dg * dg + db * db;
        if (best < 0 || distance < best) {
          best = distance;
          bestIndex = i;
        }
      }
      out.indices[static_cast<size_t>(y) * picture.width + x] = static_cast<uint8_t>(bestIndex);
    }
  }
  return out;
}

// Shades of the accent from black, count entries.
std::vector<uint32_t> Ramp(Rgb accent, unsigned count) {
  std::vector<uint32_t> palette;
  for (unsigned i = 0; i < count; ++i) {
    const double t = count > 1 ? static_cast<double>(i) / (count - 1) : 1;
    palette.push_back(static_cast<uint32_t>(std::lround(accent.r * t)) << 16 |
                      static_cast<uint32_t>(std::lround(accent.g * t)) << 8 |
                      static_cast<uint32_t>(std::lround(accent.b * t)));
  }
  return palette;
}

// The prompt strip: a framed bar with a key cap at each end, grey on black.
Picture PromptStrip(uint32_t width, uint32_t height) {
  Picture p(width, height);
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width; ++x) {
      const bool frame = y < 2 || y >= height - 2 || x < 2 || x >= width - 2;
      const bool cap = (x >= 8 && x < 8 + height && y >= 8 && y < height - 8) ||
                       (x + 8 + height >= width && x + 8 < width && y >= 8 && y < height - 8);
      const uint8_t grey = frame ? 0x98 : cap ? 0xC0 : ((x / 6 + y / 6) % 2 ? 0x30 : 0x20);
      uint8_t* px = p.At(x, y);
      px[0] = px[1] = px[2] = grey;
    }
  }
  return p;
}

}  // namespace

std::vector<BoardImageFile> BoardImageFiles() {
  const Rgb teal = {40, 200, 190}, amber = {240, 170, 40}, white = {255, 255, 255}, violet = {150, 90, 230};
  std::vector<BoardImageFile> files;

  JpegOptions quiet;
  quiet.quality = 92;
  files.push_back({gQuietBootLogoFileGuid, "quiet-boot logo (JPEG 4:2:0)", EncodeJpeg(Emblem(400, 240, teal), quiet)});

  // 76 pixels: four rows of the text screen's 19-pixel cells.
  const Picture postLogo = Emblem(200, 76, amber);
  files.push_back({gPostLogoFileGuid, "text-mode POST logo (BMP, 8 bits)",
                   EncodeIndexedBmp(Quantise(postLogo, Ramp(amber, 256)), 8)});

  files.push_back(
      {gPressKeyPromptImageFileGuid, "press-key prompt (BMP, 24 bits)", EncodeBmp(PromptStrip(640, 48), 24)});

  files.push_back({board::kBadgeImageFiles[0], "badge (BMP, 1 bit)",
                   EncodeIndexedBmp(Quantise(Emblem(97, 40, white), {0x000000, 0xFFFFFF}), 1)});
  files.push_back({board::kBadgeImageFiles[1], "badge (BMP, 4 bits)",
                   EncodeIndexedBmp(Quantise(Emblem(121, 48, violet), Ramp(violet, 16)), 4)});

  BmpOptions board;
  board.fourthByte = 0xFF;
  files.push_back(
      {board::kBoardPictureFile, "board picture (BMP, 32 bits)", EncodeBmp(Emblem(180, 90, amber), 32, board)});
  return files;
}

}  // namespace tools
