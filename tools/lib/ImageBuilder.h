// Pictures and the image files made of them: BMP files of every depth the boot screen decodes and
// JPEG files through libjpeg, for the board's logos, test inputs, fuzz seeds and benchmarks. The
// pictures are drawn here; nothing is copied from elsewhere.
#pragma once

#include <cstdint>
#include <vector>

#include "tools/lib/Bytes.h"

namespace tools {

// Red, green, blue bytes, top row first.
struct Picture {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint8_t> rgb;

  Picture() = default;
  Picture(uint32_t w, uint32_t h) : width(w), height(h), rgb(static_cast<size_t>(w) * h * 3) {}
  uint8_t* At(uint32_t x, uint32_t y) { return rgb.data() + (static_cast<size_t>(y) * width + x) * 3; }
  const uint8_t* At(uint32_t x, uint32_t y) const { return rgb.data() + (static_cast<size_t>(y) * width + x) * 3; }
};

// A picture with smooth gradients, a ring and a few hard edges, different for each seed: content
// a JPEG codec meets in a logo, and asymmetric, so that a flipped or shifted row shows.
Picture TestPicture(uint32_t width, uint32_t height, uint32_t seed = 0);
// A picture like a photograph: sky, clouds, hills and a few objects over textures at several
// scales, with the sensor's noise in every pixel (more in luma than in colour), so that a JPEG of
// it holds the detail a camera's does rather than the smooth runs of a drawn picture.
Picture PhotoPicture(uint32_t width, uint32_t height, uint32_t seed = 0);

// ---- BMP ------------------------------------------------------------------------------------------

// A palette picture: one index per pixel, top row first, and its palette (0xRRGGBB).
struct IndexedPicture {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint8_t> indices;
  std::vector<uint32_t> palette;
};
// Indices cycling through the palette in bands and a diagonal, for depths 1, 4 and 8.
IndexedPicture TestIndexedPicture(uint32_t width, uint32_t height, unsigned bits, uint32_t seed = 0);

struct BmpOptions {
  uint32_t compression = 0;
  bool topDown = false;     // a negative height, rows top-down
  uint8_t fourthByte = 0;   // the unused byte of each 32-bit pixel
  int paletteEntries = -1;  // palette entries written (-1: the whole palette)
  bool padLastRow = true;   // false: the file ends right after the last row's data
};

// 24- or 32-bit file of the picture: the 54-byte headers, then rows bottom-up padded to 4 bytes.
Bytes EncodeBmp(const Picture& picture, unsigned bits, const BmpOptions& options = {});
// 1-, 4- or 8-bit file: the headers, the palette (blue, green, red, 0 each), the packed rows.
Bytes EncodeIndexedBmp(const IndexedPicture& picture, unsigned bits, const BmpOptions& options = {});
// The colours of a palette picture.
Picture Expand(const IndexedPicture& picture);
// A 1-bit file of width x height whose every pixel is palette entry 0: the least file of that size.
Bytes BlankBmp(uint32_t width, uint32_t height);

// ---- JPEG -----------------------------------------------------------------------------------------

enum class JpegSampling { k444, k420, k422 };

struct JpegOptions {
  int quality = 90;
  JpegSampling sampling = JpegSampling::k420;
  unsigned restartInterval = 0;  // in MCUs; 0: none
  bool jfif = true;              // the JFIF APP0 header
  bool exif = false;             // a small Exif APP1 header after it
  bool progressive = false;
  bool optimize = false;  // Huffman tables made for the picture
  bool arithmetic = false;
  bool grayscale = false;
};

// The picture through libjpeg's compressor.
Bytes EncodeJpeg(const Picture& picture, const JpegOptions& options = {});
// The reference decoding: libjpeg with the integer transform and without smoothing upsampling.
// Empty when libjpeg refuses the file.
Picture DecodeJpegReference(const Bytes& jpeg);
// What a file's entropy-coded data holds, as libjpeg reads it: per component its sampling and
// quantisation table (natural order) and its blocks of quantised coefficients (natural order), row
// by row, blocksWide x blocksHigh of them. Empty when libjpeg refuses the file.
struct JpegComponent {
  int horizontal = 1, vertical = 1;
  uint16_t quant[64] = {};
  uint32_t blocksWide = 0, blocksHigh = 0;
  std::vector<int16_t> coefficients;  // 64 per block
};
struct JpegCoefficients {
  uint32_t width = 0, height = 0;
  std::vector<JpegComponent> components;
};
JpegCoefficients ReadJpegCoefficients(const Bytes& jpeg);
// The file with every DQT table in one segment and every DHT table in one segment, each where the
// first of its kind was.
Bytes JoinTableSegments(const Bytes& jpeg);
// Offsets of the first marker with that code (its FF), or SIZE_MAX.
size_t FindMarker(const Bytes& jpeg, uint8_t marker);
// A small file sampled 4:4:4 or 4:2:0 whose frame header says width x height, followed by zero
// bytes as many as that many blocks need at the least (two bits a block): a file that only its
// size can refuse.
Bytes SizedJpeg(uint32_t width, uint32_t height, JpegSampling sampling = JpegSampling::k444);

}  // namespace tools
