/*
 * Encodes pictures as PNG files, makes sample pictures and damages finished files. EncodePng sends
 * the rows, pass by pass when interlaced, through PutRow, which packs and filters them into one
 * buffer; zlib compresses that buffer as a whole, and only then is it cut into IDAT chunks.
 * PngChunkBytes frames the chunks with length and CRC. FindPngChunk walks the same framing, and
 * WithBadCrc uses it to reach the checksum it spoils.
 */
#include "tools/lib/PngBuilder.h"

#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "tools/lib/Crc32.h"

namespace tools {
namespace {

constexpr uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};

struct Pass {
  uint32_t x0, y0, dx, dy;
};
// The seven passes share out each 8 x 8 tile so that a pixel belongs to exactly one of them: 1, 1,
// 2, 4, 8, 16 and 32 pixels, 64 in all.
constexpr Pass kAdam7[7] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                            {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};
constexpr Pass kWhole = {0, 0, 1, 1};

void PutBigEndian32(Bytes& out, uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(value >> shift));
}

// One row of the pass: its samples packed at the depth (most significant bits first, 16-bit
// samples big-endian), after the filter byte. Previous holds the pass's row above (empty for the
// pass's first row) and becomes this one.
void PutRow(Bytes& out, const PngPicture& picture, const Pass& pass, uint32_t y, uint8_t filter, Bytes& previous) {
  const unsigned channels = PngChannels(picture.colour);
  Bytes row;
  uint32_t bits = 0, pending = 0;
  for (uint32_t x = pass.x0; x < picture.width; x += pass.dx) {
    for (unsigned c = 0; c < channels; ++c) {
      // The bounds check of at() turns a picture with too few samples into std::out_of_range.
      const uint16_t sample = picture.samples.at((static_cast<size_t>(y) * picture.width + x) * channels + c);
      if (picture.depth == 16) {
        row.push_back(static_cast<uint8_t>(sample >> 8));
        row.push_back(static_cast<uint8_t>(sample));
      } else if (picture.depth == 8) {
        row.push_back(static_cast<uint8_t>(sample));
      } else {
        // Depths 1, 2 and 4 divide 8, so the count meets 8 exactly. At depth 4 the samples 0xA and
        // 0x3 become 0xA3. A sample of 2^depth or more would spill into its neighbour's bits.
        pending = pending << picture.depth | sample;
        bits += picture.depth;
        if (bits == 8) {
          row.push_back(static_cast<uint8_t>(pending));
          bits = pending = 0;
        }
      }
    }
  }
  // A row ends on a byte boundary, with the unused low bits zero: three 1-bit samples 1, 0, 1
  // leave pending at 5, which is written as 0xA0.
  if (bits != 0) row.push_back(static_cast<uint8_t>(pending << (8 - bits)));
  // Sub and up work on bytes: the pixel's size in bytes (at least 1) to the left, the row above.
  if (previous.size() != row.size()) previous.assign(row.size(), 0);
  // 16-bit RGB looks back 6 bytes; 1-bit grey would give 0, so it looks back one whole byte.
  const size_t left = std::max<size_t>(1, channels * picture.depth / 8);
  Bytes filtered = row;
  for (size_t i = 0; i < row.size(); ++i) {
    // The difference is taken from the unfiltered row and wraps modulo 256, so 5 after 250 is
    // stored as 11. Filtering in place would subtract values that were already changed.
    if (filter == 1) filtered[i] = static_cast<uint8_t>(row[i] - (i >= left ? row[i - left] : 0));
    if (filter == 2) filtered[i] = static_cast<uint8_t>(row[i] - previous[i]);
  }
  // The row is kept unfiltered, because a decoder undoes the up filter against the restored row
  // above.
  previous = row;
  out.push_back(filter);
  out.insert(out.end(), filtered.begin(), filtered.end());
}

}  // namespace

unsigned PngChannels(PngColour colour) {
  switch (colour) {
    case PngColour::Grey:
    case PngColour::Palette: return 1;
    case PngColour::GreyAlpha: return 2;
    case PngColour::Rgb: return 3;
    case PngColour::Rgba: return 4;
  }
  return 1;
}

Bytes PngChunkBytes(const std::string& type, const Bytes& data) {
  if (type.size() != 4) throw std::invalid_argument("a PNG chunk type has four letters");
  // Length, type, data and CRC, sized at once.
  Bytes out(8 + data.size() + 4);
  for (int i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>(data.size() >> (24 - 8 * i));
  std::copy(type.begin(), type.end(), out.begin() + 4);
  std::copy(data.begin(), data.end(), out.begin() + 8);
  // The CRC covers the type and the data but not the length field.
  const uint32_t crc = Crc32(out.data() + 4, 4 + data.size());
  for (int i = 0; i < 4; ++i) out[8 + data.size() + i] = static_cast<uint8_t>(crc >> (24 - 8 * i));
  return out;
}

Bytes EncodePng(const PngPicture& picture, const PngOptions& options) {
  Bytes out(kSignature, kSignature + sizeof kSignature);
  auto chunk = [&](const std::string& type, const Bytes& data) {
    const Bytes bytes = PngChunkBytes(type, data);
    out.insert(out.end(), bytes.begin(), bytes.end());
  };
  Bytes header;
  PutBigEndian32(header, picture.width);
  PutBigEndian32(header, picture.height);
  header.push_back(static_cast<uint8_t>(picture.depth));
  header.push_back(static_cast<uint8_t>(picture.colour));
  header.push_back(0);  // deflate
  header.push_back(0);  // adaptive filtering
  header.push_back(options.interlaced ? 1 : 0);
  chunk("IHDR", header);
  if (!picture.palette.empty()) chunk("PLTE", picture.palette);
  if (!options.trns.empty()) chunk("tRNS", options.trns);
  for (const PngChunk& more : options.more) chunk(more.type, more.data);

  Bytes rows;
  if (options.interlaced) {
    for (const Pass& pass : kAdam7) {
      // Without this check PutRow would still write a filter byte for each row. A picture 4 pixels
      // wide has nothing in the second pass, which starts at x = 4. A pass that starts below the
      // picture ends in its row loop.
      if (pass.x0 >= picture.width) continue;  // an empty pass has no rows at all
      // Each pass starts afresh, since its first row has no row above it, not even the last one of
      // the pass before.
      Bytes previous;
      for (uint32_t y = pass.y0; y < picture.height; y += pass.dy) {
        PutRow(rows, picture, pass, y, options.filter, previous);
      }
    }
  } else {
    Bytes previous;
    for (uint32_t y = 0; y < picture.height; ++y) PutRow(rows, picture, kWhole, y, options.filter, previous);
  }
  // compressBound gives the worst case; compress2 then sets size to the length really used, and
  // the buffer is cut to it.
  uLongf size = compressBound(static_cast<uLong>(rows.size()));
  Bytes compressed(size);
  if (compress2(compressed.data(), &size, rows.data(), static_cast<uLong>(rows.size()), 9) != Z_OK) {
    throw std::runtime_error("zlib refused the PNG rows");
  }
  compressed.resize(size);
  const size_t parts = std::max<size_t>(1, options.idatChunks);
  // Rounded up, so the last chunk takes what is left: 10 bytes over 4 chunks go out as 3, 3, 3 and
  // 1. A zlib stream is never empty, so the step is at least 1 and the loop moves on.
  const size_t step = (compressed.size() + parts - 1) / parts;
  for (size_t at = 0; at < compressed.size(); at += step) {
    chunk("IDAT", Bytes(compressed.begin() + static_cast<ptrdiff_t>(at),
                        compressed.begin() + static_cast<ptrdiff_t>(std::min(compressed.size(), at + step))));
  }
  chunk("IEND", {});
  return out;
}

PngPicture TestPngPicture(uint32_t width, uint32_t height, PngColour colour, unsigned depth) {
  PngPicture picture;
  picture.width = width;
  picture.height = height;
  picture.colour = colour;
  picture.depth = depth;
  const unsigned channels = PngChannels(colour);
  const uint32_t top = (1u << depth) - 1;
  // The remainder keeps each sample below 2^depth. All the factors are odd, so at depth 1 a sample
  // is the parity of x + y + c, which makes a grey picture a checkerboard.
  for (uint32_t y = 0; y < height; ++y)
    for (uint32_t x = 0; x < width; ++x)
      for (unsigned c = 0; c < channels; ++c)
        picture.samples.push_back(static_cast<uint16_t>((x * 37u + y * 101u + c * 59u) * 0x9E37u % (top + 1)));
  if (colour == PngColour::Palette) {
    for (uint32_t i = 0; i <= top; ++i) {
      // The index is spread over the full byte range: at depth 2, entry 1 is 85, 170, 77.
      picture.palette.push_back(static_cast<uint8_t>(i * 255 / top));
      picture.palette.push_back(static_cast<uint8_t>(255 - i * 255 / top));
      picture.palette.push_back(static_cast<uint8_t>(i * 77 % 256));
    }
  }
  return picture;
}

PngPicture IconPngPicture(uint32_t width, uint32_t height) {
  PngPicture picture;
  picture.width = width;
  picture.height = height;
  picture.colour = PngColour::Rgba;
  picture.depth = 8;
  const double w = width, h = height, inset = w / 32, radius = w / 6;
  const double cx = w / 2, cy = h / 2;
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width; ++x) {
      // Distances are measured from the pixel's centre, which keeps the shapes symmetric.
      const double px = x + 0.5, py = y + 0.5;
      // Signed distance to the badge, a rounded square inset from the edges (negative inside).
      const double qx = std::fabs(px - cx) - (w / 2 - inset - radius);
      const double qy = std::fabs(py - cy) - (h / 2 - inset - radius);
      const double outside =
          std::hypot(std::max(qx, 0.0), std::max(qy, 0.0)) + std::min(std::max(qx, qy), 0.0) - radius;
      // The edge is smoothed over one pixel: a centre right on the outline is half covered, and
      // one half a pixel further in is fully covered.
      const double cover = std::clamp(0.5 - outside, 0.0, 1.0);
      // The badge: a diagonal gradient with a light ring.
      double r = 40 + 150 * px / w, g = 90 + 100 * py / h, b = 220 - 80 * px / w, a = 255;
      const double ring = std::fabs(std::hypot(px - cx, py - cy) - w * 0.28);
      const double ringCover = std::clamp(w / 40 - ring, 0.0, 1.0);
      r += (250 - r) * ringCover, g += (250 - g) * ringCover, b += (250 - b) * ringCover;
      // A glass disc: translucent through the badge.
      const double disc = std::hypot(px - cx * 1.1, py - cy * 0.9) - w * 0.16;
      if (disc < 0.5) a = 255 - 110 * std::clamp(0.5 - disc, 0.0, 1.0);
      // Outside the badge a glow that fades and never quite ends.
      const double glow = 70 * std::exp(-std::max(outside, 0.0) / (w / 40)) + 6;
      a = a * cover + glow * (1 - cover);
      // Colour moves towards the glow's by the same share as alpha, so a pixel wholly outside is
      // 30, 60, 140.
      if (cover < 1) r += (30 - r) * (1 - cover), g += (60 - g) * (1 - cover), b += (140 - b) * (1 - cover);
      for (double v : {r, g, b, a})
        picture.samples.push_back(static_cast<uint16_t>(std::lround(std::clamp(v, 0.0, 255.0))));
    }
  }
  return picture;
}

size_t FindPngChunk(const Bytes& png, const std::string& type) {
  // The 12 bytes are the length, type and CRC of an empty chunk, so the header reads stay inside
  // the file. A length that runs past the end stops the walk with nothing found.
  for (size_t at = sizeof kSignature; at + 12 <= png.size();) {
    const uint32_t length = static_cast<uint32_t>(png[at]) << 24 | static_cast<uint32_t>(png[at + 1]) << 16 |
                            static_cast<uint32_t>(png[at + 2]) << 8 | png[at + 3];
    if (std::string(png.begin() + static_cast<ptrdiff_t>(at + 4), png.begin() + static_cast<ptrdiff_t>(at + 8)) ==
        type) {
      return at;
    }
    at += 12 + static_cast<size_t>(length);
  }
  return SIZE_MAX;
}

Bytes WithBadCrc(const Bytes& png, const std::string& type) {
  const size_t at = FindPngChunk(png, type);
  if (at == SIZE_MAX) throw std::invalid_argument("no such chunk: " + type);
  const uint32_t length = static_cast<uint32_t>(png[at]) << 24 | static_cast<uint32_t>(png[at + 1]) << 16 |
                          static_cast<uint32_t>(png[at + 2]) << 8 | png[at + 3];
  Bytes damaged = png;
  // This is the first CRC byte, right after the data, so the chunk must be whole. XOR with a
  // nonzero value is sure to change it.
  damaged[at + 8 + length] ^= 0x5A;
  return damaged;
}

}  // namespace tools
