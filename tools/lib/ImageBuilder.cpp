/*
 * Draws pictures from formulas and a seed and turns them into BMP and JPEG bytes in memory. The
 * same size and seed give the same pixels, because the noise is a hash of the coordinates and not
 * a running generator. The BMP encoders pack their rows first, since the headers record the size
 * of the pixel data, and then append them. The JPEG functions drive libjpeg and leave it by a long
 * jump on errors, so their clean-up sits at the jump point. The remaining functions edit finished
 * JPEG bytes, finding their way by a walk over the header segments.
 */
#include "tools/lib/ImageBuilder.h"

#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

// The UEFI headers define INT32 already; libjpeg's API no longer uses its own.
#define XMD_H
#include <jpeglib.h>
#undef XMD_H

namespace tools {

Picture TestPicture(uint32_t width, uint32_t height, uint32_t seed) {
  Picture p(width, height);
  // The centre sits at 35, 45 or 55 percent of the width, depending on the seed, so a mirrored
  // picture differs from the original.
  const double cx = width * (0.35 + 0.1 * (seed % 3));
  const double cy = height * 0.5;
  // The added 1 keeps the radius above zero for the smallest pictures.
  const double ring = (width < height ? width : height) * 0.3 + 1;
  // For 100 x 100 and seed 0 the box starts at (20, 25) and covers x 20 to 36 and y 25 to 45. The
  // + 1 in the size test below keeps its sides at least one pixel long.
  const uint32_t boxLeft = width / 5 + seed % 7, boxTop = height / 4;
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width; ++x) {
      uint8_t* px = p.At(x, y);
      const double d = std::hypot(x - cx, y - cy);
      // The gradient runs from 0 in the first column to 255 in the last. A picture one pixel wide
      // takes a constant, as width - 1 would divide by zero; the green line does the same for the
      // height.
      px[0] = static_cast<uint8_t>(width > 1 ? 255.0 * x / (width - 1) : 128);
      px[1] = static_cast<uint8_t>(height > 1 ? 255.0 * y / (height - 1) : 64);
      // The ring is the band within a quarter of the radius on either side of it. Elsewhere the
      // blue depends on the seed alone: seed 1 gives 40 + 37 = 77.
      px[2] = static_cast<uint8_t>(std::fabs(d - ring) < ring * 0.25 ? 220 : 40 + (seed * 37) % 60);
      // A solid box with hard edges.
      if (x >= boxLeft && x < boxLeft + width / 6 + 1 && y >= boxTop && y < boxTop + height / 5 + 1) {
        px[0] = 250;
        px[1] = static_cast<uint8_t>(30 + seed % 50);
        px[2] = 20;
      }
    }
  }
  return p;
}

namespace {

// Scrambles 32 bits. Each step can be undone (a shift folded in, or a product with an odd number
// modulo 2^32), so different inputs give different outputs; 0 stays 0.
uint32_t Mix(uint32_t x) {
  x ^= x >> 16;
  x *= 0x7FEB352Du;
  x ^= x >> 15;
  x *= 0x846CA68Bu;
  x ^= x >> 16;
  return x;
}

// A lattice value in [0, 1) of cell (i, j) of layer `layer`.
double Lattice(int32_t i, int32_t j, uint32_t layer) {
  // The inner Mix makes the two coordinates count differently, so (i, j) and (j, i) are not tied
  // to one value. Negative cells wrap to large unsigned numbers, which is well defined. Dividing
  // by 2^32 keeps the largest hash just below 1.
  return Mix(static_cast<uint32_t>(i) * 0x9E3779B9u ^ Mix(static_cast<uint32_t>(j) + layer * 0x85EBCA6Bu)) /
         4294967296.0;
}

// Smoothly interpolated lattice noise in [0, 1) with cells of `cell` pixels.
double ValueNoise(double x, double y, double cell, uint32_t layer) {
  const double fx = x / cell, fy = y / cell;
  // floor rather than a plain cast, so that the fractions u and v stay in [0, 1) for negative
  // coordinates too.
  const int32_t i = static_cast<int32_t>(std::floor(fx)), j = static_cast<int32_t>(std::floor(fy));
  double u = fx - i, v = fy - j;
  // The curve 3u^2 - 2u^3 has slope 0 at both ends, so neighbouring cells meet without a crease.
  // For example, 0.25 becomes 0.15625 and 0.5 stays 0.5.
  u = u * u * (3 - 2 * u);
  v = v * v * (3 - 2 * v);
  const double top = Lattice(i, j, layer) * (1 - u) + Lattice(i + 1, j, layer) * u;
  const double bottom = Lattice(i, j + 1, layer) * (1 - u) + Lattice(i + 1, j + 1, layer) * u;
  return top * (1 - v) + bottom * v;
}

// Octaves of value noise from `cell` pixels down to 4, each half the last in size and weight:
// about [0, 1).
double Fractal(double x, double y, double cell, uint32_t layer) {
  double sum = 0, weight = 0, amplitude = 1;
  // Each octave takes the next layer, so its lattice is unrelated to the last one's. A cell of 48
  // gives octaves of 48, 24, 12 and 6 with weights 1, 0.55, 0.3025 and 0.166; callers must leave
  // that many layer numbers free. The cell must start at 4 or more for the weights to have a sum.
  for (; cell >= 4; cell /= 2, amplitude *= 0.55, ++layer) {
    sum += ValueNoise(x, y, cell, layer) * amplitude;
    weight += amplitude;
  }
  return sum / weight;
}

// Roughly normal noise of deviation 1 for pixel (x, y) and channel.
double PixelNoise(uint32_t x, uint32_t y, uint32_t channel, uint32_t seed) {
  const uint32_t h = Mix(x * 0x27D4EB2Du ^ Mix(y * 0x165667B1u ^ Mix(channel + seed * 0x9E3779B9u)));
  // Adding four independent bytes approximates the bell curve cheaply. The sum lies in 0 to 1020,
  // so the result cannot leave about -3.45 to 3.45.
  const double sum = (h & 0xFF) + (h >> 8 & 0xFF) + (h >> 16 & 0xFF) + (h >> 24);
  return (sum - 510) / 147.8;  // four uniform bytes: mean 510, deviation 147.8
}

// Clamps before narrowing, because a byte cast alone would wrap: 260 would turn into 4.
uint8_t Channel(double value) { return static_cast<uint8_t>(value < 0 ? 0 : value > 255 ? 255 : std::lround(value)); }

}  // namespace

// Each pixel is computed on its own in painting order: sky or ground, then the balls, then the
// house, then the noise. A later object overwrites r, g and b, so the house covers the part of a
// ball that reaches behind it.
Picture PhotoPicture(uint32_t width, uint32_t height, uint32_t seed) {
  Picture p(width, height);
  const double w = width, h = height;
  // Each seed gets 64 layers. The noise fields below start 8 layers apart, which leaves room for
  // eight octaves each before one field would reuse the lattice of the next.
  const uint32_t layer = seed * 64;
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width; ++x) {
      const double fx = x, fy = y;
      // Hills: a horizon that wanders with the noise; sky above, grass and earth below.
      const double horizon = h * (0.42 + 0.12 * (Fractal(fx, 0, w / 4, layer) - 0.5));
      // With y fixed at 0 the noise above depends on the column alone, so the horizon is one line
      // across the picture, between 0.36 and 0.48 of the height.
      double r, g, b;
      if (fy < horizon) {
        const double t = fy / horizon;
        // Scaling y by 2.2 squeezes the noise vertically, which makes the clouds wider than they
        // are tall.
        const double cloud = Fractal(fx, fy * 2.2, w / 6, layer + 8);
        // Noise up to 0.52 is clear sky. A value of 0.62 gives c = 0.4, which adds 60 to red, 48
        // to green and 24 to blue.
        const double c = cloud > 0.52 ? (cloud - 0.52) * 4 : 0;
        r = 70 + 80 * t + c * 150;
        g = 120 + 70 * t + c * 120;
        b = 200 + 40 * t + c * 60;
      } else {
        // Depth into the ground, from 0 at the horizon; the + 1 keeps it below 1 on the last row.
        const double t = (fy - horizon) / (h - horizon + 1);
        const double grass = Fractal(fx, fy, 48, layer + 16);
        const double earth = Fractal(fx, fy, 160, layer + 24);
        r = 60 + 90 * earth + 50 * grass * t;
        g = 90 + 80 * grass - 30 * t;
        b = 30 + 40 * earth;
      }
      // A few shaded balls and a house with windows, for hard edges.
      for (uint32_t k = 0; k < 4; ++k) {
        const double cx = w * (0.15 + 0.22 * k), cy = h * (0.62 + 0.08 * (k % 2)), radius = h * (0.05 + 0.02 * k);
        const double dx = fx - cx, dy = fy - cy, d = std::sqrt(dx * dx + dy * dy);
        if (d < radius) {
          // Light falls from the upper left: the factor is 1 at the centre, about 1.32 at the
          // upper left rim and 0.68 at the lower right.
          const double light = 0.55 + 0.45 * (1 - (dx + dy) / (2 * radius));
          r = (k * 90 % 256) * light + 40;
          g = (120 + k * 40) % 256 * light;
          b = (200 - k * 30) * light;
        }
      }
      if (fx > w * 0.58 && fx < w * 0.80 && fy > h * 0.30 && fy < h * 0.58) {
        // The wall repeats every 72 x 90 pixels, and the middle 24 x 30 of each repeat is a
        // window, at offsets 24 to 47 across and 30 to 59 down.
        const bool window = (static_cast<uint32_t>(fx - w * 0.58) / 24 % 3 == 1) &&
                            (static_cast<uint32_t>(fy - h * 0.30) / 30 % 3 == 1);
        const double brick = Fractal(fx, fy, 8, layer + 32);
        r = window ? 230 : 150 + 60 * brick;
        g = window ? 210 : 70 + 30 * brick;
        b = window ? 120 : 50 + 20 * brick;
      }
      // The sensor: grain common to the three channels and a little of each channel's own.
      const double grain = 7 * PixelNoise(x, y, 0, seed);
      uint8_t* px = p.At(x, y);
      // The channel numbers 1 to 3 pick noise separate from the common grain's 0. Noise is added
      // before clamping, so bright and dark areas saturate.
      px[0] = Channel(r + grain + 3 * PixelNoise(x, y, 1, seed));
      px[1] = Channel(g + grain + 3 * PixelNoise(x, y, 2, seed));
      px[2] = Channel(b + grain + 3 * PixelNoise(x, y, 3, seed));
    }
  }
  return p;
}

// ---- BMP ------------------------------------------------------------------------------------------

IndexedPicture TestIndexedPicture(uint32_t width, uint32_t height, unsigned bits, uint32_t seed) {
  IndexedPicture p;
  p.width = width;
  p.height = height;
  // Indices are stored as bytes, so bits may be at most 8.
  const uint32_t colours = 1u << bits;
  for (uint32_t i = 0; i < colours; ++i) {
    // The products wrap modulo 256. As 97 is odd, up to 256 entries have different reds, so no two
    // colours are equal. Entry 1 with seed 0 is 97, 143, 226, or 0x618FE2.
    const uint32_t r = (i * 97 + seed * 13) & 0xFF, g = (i * 53 + 90) & 0xFF, b = (255 - i * 29) & 0xFF;
    p.palette.push_back(r << 16 | g << 8 | b);
  }
  p.indices.resize(static_cast<size_t>(width) * height);
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width; ++x) {
      // Bands three pixels wide step on by one entry every two rows. The diagonal through the top
      // left corner takes the last entry, so a flipped or shifted row can be told apart.
      const uint32_t band = (x / 3 + y / 2 + seed) % colours;
      p.indices[static_cast<size_t>(y) * width + x] = static_cast<uint8_t>(x == y ? colours - 1 : band);
    }
  }
  return p;
}

// Looks up each index without a bounds check, so the palette must hold an entry for every index
// used.
Picture Expand(const IndexedPicture& picture) {
  Picture out(picture.width, picture.height);
  for (uint32_t y = 0; y < picture.height; ++y) {
    for (uint32_t x = 0; x < picture.width; ++x) {
      const uint32_t colour = picture.palette[picture.indices[static_cast<size_t>(y) * picture.width + x]];
      uint8_t* px = out.At(x, y);
      px[0] = static_cast<uint8_t>(colour >> 16);
      px[1] = static_cast<uint8_t>(colour >> 8);
      px[2] = static_cast<uint8_t>(colour);
    }
  }
  return out;
}

namespace {

// The headers; rows follow at 54 + palette bytes.
Bytes BmpHeaders(uint32_t width, uint32_t height, unsigned bits, size_t paletteEntries, size_t pixelBytes,
                 const BmpOptions& options) {
  Bytes out;
  // 14 bytes of file header and 40 of info header, then four bytes per palette entry. Two entries
  // put the pixels at 62. This value lands at byte 10, the width at 18 and the height at 22, and
  // BlankBmp relies on those places.
  const uint32_t offset = static_cast<uint32_t>(54 + paletteEntries * 4);
  PutU8(out, 'B');
  PutU8(out, 'M');
  PutU32(out, static_cast<uint32_t>(offset + pixelBytes));
  PutU32(out, 0);
  PutU32(out, offset);
  PutU32(out, 40);
  PutU32(out, width);
  // A top-down file stores the height negated in two's complement: 600 becomes 0xFFFFFDA8.
  PutU32(out, options.topDown ? static_cast<uint32_t>(-static_cast<int32_t>(height)) : height);
  PutU16(out, 1);
  PutU16(out, static_cast<uint16_t>(bits));
  PutU32(out, options.compression);
  PutU32(out, static_cast<uint32_t>(pixelBytes));
  PutU32(out, 2835);  // 72 dots per inch
  PutU32(out, 2835);
  PutU32(out, static_cast<uint32_t>(paletteEntries));
  PutU32(out, 0);
  return out;
}

// Rows in file order (bottom-up unless top-down), each padded to 4 bytes but maybe the last.
template <typename RowWriter>
Bytes BmpRows(uint32_t width, uint32_t height, unsigned bits, const BmpOptions& options, RowWriter writeRow) {
  // Rounds up to whole bytes first, then to 4: ten 1-bit pixels need 2 bytes and take up 4.
  const size_t rowBytes = (static_cast<size_t>(width) * bits + 7) / 8;
  const size_t stride = AlignUp(rowBytes, 4);
  // The zero fill supplies the padding, and the indexed writer needs it because it ORs its pixels
  // in.
  Bytes rows(stride * height, 0);
  for (uint32_t i = 0; i < height; ++i) {
    const uint32_t y = options.topDown ? i : height - 1 - i;
    writeRow(y, rows.data() + i * stride);
  }
  // With 5 pixels at 24 bits a row has 15 data bytes in a stride of 16, so this drops one byte
  // from the end.
  if (!options.padLastRow) rows.resize(stride * (height - 1) + rowBytes);
  return rows;
}

}  // namespace

Bytes EncodeBmp(const Picture& picture, unsigned bits, const BmpOptions& options) {
  if (bits != 24 && bits != 32) throw std::invalid_argument("EncodeBmp: 24 or 32 bits");
  Bytes rows = BmpRows(picture.width, picture.height, bits, options, [&](uint32_t y, uint8_t* out) {
    for (uint32_t x = 0; x < picture.width; ++x, out += bits / 8) {
      const uint8_t* px = picture.At(x, y);
      // BMP stores blue first, while Picture stores red first.
      out[0] = px[2];
      out[1] = px[1];
      out[2] = px[0];
      if (bits == 32) out[3] = options.fourthByte;
    }
  });
  Bytes file = BmpHeaders(picture.width, picture.height, bits, 0, rows.size(), options);
  PutBytes(file, rows);
  return file;
}

Bytes EncodeIndexedBmp(const IndexedPicture& picture, unsigned bits, const BmpOptions& options) {
  if (bits != 1 && bits != 4 && bits != 8) throw std::invalid_argument("EncodeIndexedBmp: 1, 4 or 8 bits");
  Bytes rows = BmpRows(picture.width, picture.height, bits, options, [&](uint32_t y, uint8_t* out) {
    for (uint32_t x = 0; x < picture.width; ++x) {
      const uint8_t index = picture.indices[static_cast<size_t>(y) * picture.width + x];
      const size_t bit = static_cast<size_t>(x) * bits;
      // The leftmost pixel takes the highest bits of a byte. At 4 bits, x = 2 starts at bit 8 and
      // is shifted left by 4 in byte 1, and x = 3 is shifted by 0. An index too large for the
      // depth would spill into its neighbour's bits.
      out[bit / 8] |= static_cast<uint8_t>(index << (8 - bits - bit % 8));
    }
  });
  // The count may differ from the real palette: a smaller one cuts it short, a larger one is
  // filled up with black. The indices stay as they are, and the pixel offset follows the count
  // written.
  const size_t entries =
      options.paletteEntries < 0 ? picture.palette.size() : static_cast<size_t>(options.paletteEntries);
  Bytes file = BmpHeaders(picture.width, picture.height, bits, entries, rows.size(), options);
  for (size_t i = 0; i < entries; ++i) {
    const uint32_t colour = i < picture.palette.size() ? picture.palette[i] : 0;
    PutU8(file, static_cast<uint8_t>(colour));
    PutU8(file, static_cast<uint8_t>(colour >> 8));
    PutU8(file, static_cast<uint8_t>(colour >> 16));
    PutU8(file, 0);
  }
  PutBytes(file, rows);
  return file;
}

Bytes BlankBmp(uint32_t width, uint32_t height) {
  // An 8 x 1 picture serves as the template for the headers and the two palette entries.
  Bytes file = EncodeIndexedBmp(TestIndexedPicture(8, 1, 1), 1);
  const size_t pixels = ReadU32(file, 10);
  const size_t stride = ((width + 7) / 8 + 3) / 4 * 4;
  // Cuts off the template's own row, which has set bits, so that the next resize fills all pixels
  // with zeros.
  file.resize(pixels);
  file.resize(pixels + stride * height, 0);
  PatchU32(file, 18, width);
  PatchU32(file, 22, height);
  return file;
}

// ---- JPEG -----------------------------------------------------------------------------------------

namespace {

// The libjpeg part must stay the first member: libjpeg hands back a pointer to it, and
// EscapeOnError casts that to the whole struct.
struct ErrorManager {
  jpeg_error_mgr base;
  std::jmp_buf escape;
};

// libjpeg requires that error_exit does not return. The jump needs a setjmp on the same object in
// a function that is still running.
void EscapeOnError(j_common_ptr info) { std::longjmp(reinterpret_cast<ErrorManager*>(info->err)->escape, 1); }
// Swallows warnings and trace messages; libjpeg carries on decoding after a warning.
void Quiet(j_common_ptr, int) {}

}  // namespace

Bytes EncodeJpeg(const Picture& picture, const JpegOptions& options) {
  jpeg_compress_struct info{};
  ErrorManager errors{};
  info.err = jpeg_std_error(&errors.base);
  errors.base.error_exit = EscapeOnError;
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  // Copies made before the jump point, so that nothing with a destructor lives across it.
  std::vector<uint8_t> gray;
  // The weights 77, 150 and 29 add up to 256, so the shift by 8 maps white to exactly 255, and
  // pure red to 76.
  if (options.grayscale) {
    gray.resize(static_cast<size_t>(picture.width) * picture.height);
    for (size_t i = 0; i < gray.size(); ++i) {
      gray[i] = static_cast<uint8_t>(
          (picture.rgb[i * 3] * 77 + picture.rgb[i * 3 + 1] * 150 + picture.rgb[i * 3 + 2] * 29) >> 8);
    }
  }
  // setjmp returns 0 on the first pass and 1 when EscapeOnError jumps here. As info starts zeroed,
  // destroying it also works if creating it was what failed.
  if (setjmp(errors.escape)) {
    jpeg_destroy_compress(&info);
    std::free(buffer);
    throw std::runtime_error("EncodeJpeg: libjpeg refused the picture");
  }
  jpeg_create_compress(&info);
  jpeg_mem_dest(&info, &buffer, &size);
  info.image_width = picture.width;
  info.image_height = picture.height;
  info.input_components = options.grayscale ? 1 : 3;
  info.in_color_space = options.grayscale ? JCS_GRAYSCALE : JCS_RGB;
  // Needs the input colour space set above, and resets the fields set below, so the options have
  // to come after it.
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, options.quality, TRUE);
  if (!options.grayscale) {
    // Luma gets the full factors and chroma 1 x 1: k420 makes 2 x 2, k422 makes 2 x 1 and k444
    // leaves all components equal.
    const int h = options.sampling == JpegSampling::k444 ? 1 : 2;
    const int v = options.sampling == JpegSampling::k420 ? 2 : 1;
    info.comp_info[0].h_samp_factor = h;
    info.comp_info[0].v_samp_factor = v;
    for (int c = 1; c < 3; ++c) info.comp_info[c].h_samp_factor = info.comp_info[c].v_samp_factor = 1;
  }
  info.restart_interval = options.restartInterval;
  info.write_JFIF_header = options.jfif ? TRUE : FALSE;
  info.optimize_coding = options.optimize ? TRUE : FALSE;
  info.arith_code = options.arithmetic ? TRUE : FALSE;
  info.dct_method = JDCT_ISLOW;
  if (options.progressive) jpeg_simple_progression(&info);
  jpeg_start_compress(&info, TRUE);
  // Extra markers must go between starting the compressor and the first row. The JFIF header is
  // already out by then, as it has to come first.
  if (options.exif) {
    // "Exif", two zero bytes, a little-endian TIFF header and an empty first directory.
    static const uint8_t kExif[] = {'E', 'x', 'i', 'f', 0, 0, 'I', 'I', 42, 0, 8, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    jpeg_write_marker(&info, JPEG_APP0 + 1, kExif, sizeof kExif);
  }
  while (info.next_scanline < info.image_height) {
    const uint8_t* row = options.grayscale ? gray.data() + static_cast<size_t>(info.next_scanline) * picture.width
                                           : picture.At(0, info.next_scanline);
    // libjpeg's row type is not const, but the compressor only reads the samples.
    JSAMPROW rows[] = {const_cast<JSAMPLE*>(row)};
    jpeg_write_scanlines(&info, rows, 1);
  }
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  // libjpeg settles the buffer pointer and size when it finishes, so the copy comes after that.
  // The buffer belongs to the caller and is released with free.
  Bytes out(buffer, buffer + size);
  std::free(buffer);
  return out;
}

Picture DecodeJpegReference(const Bytes& jpeg) {
  jpeg_decompress_struct info{};
  ErrorManager errors{};
  info.err = jpeg_std_error(&errors.base);
  errors.base.error_exit = EscapeOnError;
  errors.base.emit_message = Quiet;
  // The result lives outside the jump's reach: rows are written into it through a raw pointer.
  Picture* out = new Picture();
  if (setjmp(errors.escape)) {
    jpeg_destroy_decompress(&info);
    delete out;
    return Picture();
  }
  jpeg_create_decompress(&info);
  jpeg_mem_src(&info, jpeg.data(), static_cast<unsigned long>(jpeg.size()));
  jpeg_read_header(&info, TRUE);
  // Set after the header is read, since reading it chooses defaults for these fields. Grayscale
  // files also come out as three channels.
  info.out_color_space = JCS_RGB;
  info.dct_method = JDCT_ISLOW;
  // Chroma samples are simply repeated, so the output does not depend on an interpolation filter.
  info.do_fancy_upsampling = FALSE;
  info.do_block_smoothing = FALSE;
  jpeg_start_decompress(&info);
  *out = Picture(info.output_width, info.output_height);
  while (info.output_scanline < info.output_height) {
    JSAMPROW rows[] = {out->At(0, info.output_scanline)};
    jpeg_read_scanlines(&info, rows, 1);
  }
  jpeg_finish_decompress(&info);
  jpeg_destroy_decompress(&info);
  // No libjpeg call follows, so no jump can pass over the destructor of this local.
  Picture result = std::move(*out);
  delete out;
  return result;
}

JpegCoefficients ReadJpegCoefficients(const Bytes& jpeg) {
  jpeg_decompress_struct info{};
  ErrorManager errors{};
  info.err = jpeg_std_error(&errors.base);
  errors.base.error_exit = EscapeOnError;
  errors.base.emit_message = Quiet;
  auto* out = new JpegCoefficients();
  if (setjmp(errors.escape)) {
    jpeg_destroy_decompress(&info);
    delete out;
    return JpegCoefficients();
  }
  jpeg_create_decompress(&info);
  jpeg_mem_src(&info, jpeg.data(), static_cast<unsigned long>(jpeg.size()));
  jpeg_read_header(&info, TRUE);
  // Reads all scans and undoes the entropy coding but applies no inverse transform. libjpeg owns
  // the arrays, so they must be copied before the decompressor is finished.
  jvirt_barray_ptr* arrays = jpeg_read_coefficients(&info);
  out->width = info.image_width;
  out->height = info.image_height;
  for (int c = 0; c < info.num_components; ++c) {
    const jpeg_component_info& component = info.comp_info[c];
    JpegComponent result;
    result.horizontal = component.h_samp_factor;
    result.vertical = component.v_samp_factor;
    for (int k = 0; k < 64; ++k) result.quant[k] = component.quant_table->quantval[k];
    // Counts the blocks that cover the component, without those added to fill the last MCU. A
    // 4:2:0 picture 20 pixels wide has 3 luma blocks across and 2 chroma blocks.
    result.blocksWide = component.width_in_blocks;
    result.blocksHigh = component.height_in_blocks;
    for (JDIMENSION row = 0; row < component.height_in_blocks; ++row) {
      JBLOCKARRAY blocks =
          (*info.mem->access_virt_barray)(reinterpret_cast<j_common_ptr>(&info), arrays[c], row, 1, FALSE);
      for (JDIMENSION column = 0; column < component.width_in_blocks; ++column) {
        // Coefficient k of a block ends up at (row * blocksWide + column) * 64 + k.
        result.coefficients.insert(result.coefficients.end(), blocks[0][column], blocks[0][column] + 64);
      }
    }
    out->components.push_back(std::move(result));
  }
  jpeg_finish_decompress(&info);
  jpeg_destroy_decompress(&info);
  JpegCoefficients result = std::move(*out);
  delete out;
  return result;
}

namespace {

struct Segment {
  size_t offset;  // its FF
  size_t size;    // marker and length field included
  uint8_t marker;
};

// The segments from SOI (excluded) up to SOS (excluded); *scan receives the SOS offset.
std::vector<Segment> HeaderSegments(const Bytes& jpeg, size_t* scan) {
  std::vector<Segment> segments;
  // Skips the two bytes of SOI. The walk ends at SOS, at a byte that is not FF, or when fewer than
  // four bytes remain; *scan stays SIZE_MAX unless SOS was met.
  size_t pos = 2;
  *scan = SIZE_MAX;
  while (pos + 4 <= jpeg.size() && jpeg[pos] == 0xFF) {
    const uint8_t marker = jpeg[pos + 1];
    if (marker == 0xDA) {
      *scan = pos;
      break;
    }
    // The big-endian length counts its own two bytes but not the marker, hence the 2 added. A
    // length of 16 at offset 2 puts the next segment at 20.
    const size_t length = static_cast<size_t>(jpeg[pos + 2]) << 8 | jpeg[pos + 3];
    segments.push_back({pos, 2 + length, marker});
    pos += 2 + length;
  }
  return segments;
}

}  // namespace

// Works in two passes: the first gathers the table bodies by kind, the second copies the segments
// and puts each joined body where its kind first appears. Bodies keep their file order, so a later
// definition of the same table still wins.
Bytes JoinTableSegments(const Bytes& jpeg) {
  size_t scan = 0;
  std::vector<Segment> segments = HeaderSegments(jpeg, &scan);
  if (scan == SIZE_MAX) throw std::invalid_argument("JoinTableSegments: no scan");
  Bytes bodies[2];  // DQT, DHT
  for (const Segment& s : segments) {
    if (s.marker == 0xDB || s.marker == 0xC4) {
      Bytes& body = bodies[s.marker == 0xC4];
      body.insert(body.end(), jpeg.begin() + static_cast<long>(s.offset + 4),
                  jpeg.begin() + static_cast<long>(s.offset + s.size));
    }
  }
  Bytes out(jpeg.begin(), jpeg.begin() + 2);
  bool written[2] = {false, false};
  for (const Segment& s : segments) {
    if (s.marker == 0xDB || s.marker == 0xC4) {
      const int kind = s.marker == 0xC4;
      if (written[kind]) continue;
      written[kind] = true;
      PutU8(out, 0xFF);
      PutU8(out, s.marker);
      // Two DQT segments with 65-byte bodies join into 130 bytes and a length of 132. The sum must
      // fit the 16-bit field.
      PutU8(out, static_cast<uint8_t>((bodies[kind].size() + 2) >> 8));
      PutU8(out, static_cast<uint8_t>(bodies[kind].size() + 2));
      PutBytes(out, bodies[kind]);
    } else {
      out.insert(out.end(), jpeg.begin() + static_cast<long>(s.offset),
                 jpeg.begin() + static_cast<long>(s.offset + s.size));
    }
  }
  // Everything from the first SOS on is copied unchanged, so tables between later scans stay where
  // they are.
  out.insert(out.end(), jpeg.begin() + static_cast<long>(scan), jpeg.end());
  return out;
}

// Looks at the header alone, so markers after the first SOS are not found. SOS itself is not in
// the list and is answered from scan.
size_t FindMarker(const Bytes& jpeg, uint8_t marker) {
  size_t scan = 0;
  for (const Segment& s : HeaderSegments(jpeg, &scan)) {
    if (s.marker == marker) return s.offset;
  }
  return marker == 0xDA ? scan : SIZE_MAX;
}

Bytes SizedJpeg(uint32_t width, uint32_t height, JpegSampling sampling) {
  JpegOptions options;
  options.sampling = sampling;
  Bytes file = EncodeJpeg(TestPicture(16, 16, 1), options);
  const size_t sof = FindMarker(file, 0xC0);
  // The frame header holds marker, length and precision in its first five bytes, then height and
  // width, both big-endian and 16 bits wide.
  file.at(sof + 5) = static_cast<uint8_t>(height >> 8);
  file.at(sof + 6) = static_cast<uint8_t>(height);
  file.at(sof + 7) = static_cast<uint8_t>(width >> 8);
  file.at(sof + 8) = static_cast<uint8_t>(width);
  const uint32_t mcu = sampling == JpegSampling::k444 ? 8 : 16;
  const uint64_t blocksPerMcu = sampling == JpegSampling::k444 ? 3 : 6;
  // Partial MCUs count as whole ones, and 64-bit arithmetic holds the product. For 1920 x 1080 at
  // 4:4:4 this is 240 * 135 * 3 = 97200 blocks, so 24301 zero bytes are added.
  const uint64_t blocks = uint64_t{(width + mcu - 1) / mcu} * ((height + mcu - 1) / mcu) * blocksPerMcu;
  file.resize(file.size() + static_cast<size_t>(blocks / 4) + 1, 0);
  return file;
}

}  // namespace tools
