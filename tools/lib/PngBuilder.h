// PNG files written chunk by chunk, for the kit's decoder tests, fuzz seeds and benchmarks: every
// colour type and depth, Adam7 interlacing, tRNS and other chunks as given, the compressed stream
// over several IDAT chunks, and helpers that damage a file on purpose. zlib compresses; the rows,
// passes, chunks and CRCs are ours, so that the decoder is checked against the format, not against
// another PNG library.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "tools/lib/Bytes.h"

namespace tools {

enum class PngColour : uint8_t { Grey = 0, Rgb = 2, Palette = 3, GreyAlpha = 4, Rgba = 6 };

// Samples as the file holds them: the colour type's channels per pixel (1 for a palette index),
// top row first, each below 2^depth.
struct PngPicture {
  uint32_t width = 0;
  uint32_t height = 0;
  PngColour colour = PngColour::Rgba;
  unsigned depth = 8;
  std::vector<uint16_t> samples;
  std::vector<uint8_t> palette;  // red, green, blue per entry (Palette only)
};

struct PngChunk {
  std::string type;  // four letters
  Bytes data;
};

struct PngOptions {
  bool interlaced = false;     // Adam7
  Bytes trns;                  // a tRNS chunk with these bytes, when not empty
  std::vector<PngChunk> more;  // written after PLTE and tRNS, before the image data
  size_t idatChunks = 1;       // the compressed rows split over this many IDAT chunks
  uint8_t filter = 0;          // the filter type of every row: 0 none, 1 sub, 2 up
};

unsigned PngChannels(PngColour colour);
Bytes EncodePng(const PngPicture& picture, const PngOptions& options = {});
// A picture of the colour type and depth whose samples vary from pixel to pixel over the whole
// range of the depth (a palette of 2^depth entries for Palette).
PngPicture TestPngPicture(uint32_t width, uint32_t height, PngColour colour, unsigned depth);
// An 8-bit RGBA icon: a rounded badge with a gradient, a ring and a glass disc over a soft glow,
// so that every row holds opaque runs, edges and translucent pixels, as a real icon does.
PngPicture IconPngPicture(uint32_t width, uint32_t height);

// The offset of the first chunk of that type (its length field), or SIZE_MAX.
size_t FindPngChunk(const Bytes& png, const std::string& type);
// The file with the CRC of the first chunk of that type changed.
Bytes WithBadCrc(const Bytes& png, const std::string& type);
// A chunk's bytes with its length, type and CRC, for writing raw files.
Bytes PngChunkBytes(const std::string& type, const Bytes& data);

}  // namespace tools
