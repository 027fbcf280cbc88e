#include "tools/lib/BoardResources.h"

#include <png.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <utility>

#include "BoardProtocols.h"
#include "SetupGuids.h"
#include "tools/lib/SetupPageImages.h"

namespace tools {

namespace {

struct Canvas {
  uint32_t width;
  uint32_t height;
  std::vector<uint8_t> rgba;
  Canvas(uint32_t w, uint32_t h) : width(w), height(h), rgba(static_cast<size_t>(w) * h * 4, 0) {}
  void Put(uint32_t x, uint32_t y, uint32_t argb) {
    if (x >= width || y >= height) return;
    uint8_t* p = rgba.data() + (static_cast<size_t>(y) * width + x) * 4;
    p[0] = static_cast<uint8_t>(argb >> 16);
    p[1] = static_cast<uint8_t>(argb >> 8);
    p[2] = static_cast<uint8_t>(argb);
    p[3] = static_cast<uint8_t>(argb >> 24);
  }
  uint8_t Alpha(uint32_t x, uint32_t y) const {
    return x < width && y < height ? rgba[(static_cast<size_t>(y) * width + x) * 4 + 3] : 0;
  }
};

bool InPolygon(const std::vector<std::pair<float, float>>& poly, float x, float y) {
  bool inside = false;
  for (size_t i = 0, j = poly.size() - 1; i < poly.size(); j = i++) {
    const auto [xi, yi] = poly[i];
    const auto [xj, yj] = poly[j];
    if ((yi > y) != (yj > y) && x < (xj - xi) * (y - yi) / (yj - yi) + xi) inside = !inside;
  }
  return inside;
}

// Fills the shape white and rings it with a one-pixel black outline, the rest transparent.
Canvas Cursor(const std::vector<std::vector<std::pair<float, float>>>& shapes) {
  Canvas c(32, 32);
  Canvas fill(32, 32);
  for (uint32_t y = 0; y < 32; ++y)
    for (uint32_t x = 0; x < 32; ++x)
      for (const auto& shape : shapes)
        if (InPolygon(shape, x + 0.5f, y + 0.5f)) fill.Put(x, y, 0xFFFFFFFF);
  for (uint32_t y = 0; y < 32; ++y) {
    for (uint32_t x = 0; x < 32; ++x) {
      if (fill.Alpha(x, y) == 0) continue;
      const bool edge = x == 0 || y == 0 || fill.Alpha(x - 1, y) == 0 || fill.Alpha(x + 1, y) == 0 ||
                        fill.Alpha(x, y - 1) == 0 || fill.Alpha(x, y + 1) == 0;
      c.Put(x, y, edge ? 0xFF000000 : 0xFFFFFFFF);
    }
  }
  return c;
}

// A round icon with a lighter centre: hue from the index, so that every number looks different.
Canvas Icon(uint32_t size, uint16_t index) {
  Canvas c(size, size);
  const uint32_t r = 64 + (index * 53) % 192, g = 64 + (index * 97) % 192, b = 64 + (index * 29) % 192;
  const float centre = size / 2.0f;
  for (uint32_t y = 0; y < size; ++y) {
    for (uint32_t x = 0; x < size; ++x) {
      const float dx = x + 0.5f - centre, dy = y + 0.5f - centre;
      const float d2 = dx * dx + dy * dy;
      if (d2 > centre * centre) continue;
      const bool core = d2 < centre * centre / 4;
      const uint32_t k = core ? 255 : 0;
      c.Put(x, y,
            0xFF000000 | ((r + k) / (core ? 2 : 1)) << 16 | ((g + k) / (core ? 2 : 1)) << 8 | (b + k) / (core ? 2 : 1));
    }
  }
  return c;
}

// The graph's fill: opaque, from a warm orange at the top to a dark red at the bottom, so that the
// area under a history shows where it is filled.
Canvas Gradient(uint32_t width, uint32_t height) {
  Canvas c(width, height);
  for (uint32_t y = 0; y < height; ++y) {
    const uint32_t r = 0xF0 - 0x80 * y / height, g = 0x90 - 0x70 * y / height, b = 0x30 - 0x20 * y / height;
    for (uint32_t x = 0; x < width; ++x) c.Put(x, y, 0xFF000000 | r << 16 | g << 8 | b);
  }
  return c;
}

// A dial gauge's face (a light disc with a dark rim) and its needle (pointing up from the centre
// of the 200 x 200 face, transparent elsewhere), so that a turned needle shows its angle.
Canvas GaugeFace() {
  Canvas c(200, 200);
  for (uint32_t y = 0; y < 200; ++y) {
    for (uint32_t x = 0; x < 200; ++x) {
      const float dx = x + 0.5f - 100, dy = y + 0.5f - 100, d2 = dx * dx + dy * dy;
      if (d2 > 99.0f * 99.0f) continue;
      c.Put(x, y, d2 > 95.0f * 95.0f ? 0xFF303840 : 0xFFE8ECF0);
    }
  }
  return c;
}
Canvas GaugeNeedle() {
  Canvas c(200, 200);
  for (uint32_t y = 24; y <= 104; ++y) {
    const uint32_t half = y < 40 ? 1 : 2;
    for (uint32_t x = 100 - half; x < 100 + half; ++x) c.Put(x, y, 0xFFD02020);
  }
  return c;
}

ResourceImage Make(uint16_t index, uint16_t group, uint16_t position, const Canvas& c) {
  return ResourceImage{index, group, position, c.width, c.height, c.rgba};
}

void WriteToVector(png_structp png, png_bytep data, png_size_t length) {
  auto* out = static_cast<Bytes*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + length);
}

void Put16(Bytes& b, size_t at, uint16_t v) {
  b[at] = static_cast<uint8_t>(v);
  b[at + 1] = static_cast<uint8_t>(v >> 8);
}
void Put32(Bytes& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

}  // namespace

namespace {

// The setup's backdrop at the design's size (1024 x 786: the page reaches below a 768-line
// screen): a night-blue ground that lightens toward the bottom, a soft light from the upper right,
// two wide arcs and a faint line grid toward the lower left, opaque.
GuidImage Backdrop() {
  constexpr uint32_t kW = 1024, kH = 786;
  GuidImage image{gSetupBackdropImageFileGuid, "setup backdrop", kW, kH, std::vector<uint8_t>(size_t(kW) * kH * 4)};
  for (uint32_t y = 0; y < kH; ++y) {
    for (uint32_t x = 0; x < kW; ++x) {
      const float v = float(y) / (kH - 1);
      float r = 10 + 18 * v, g = 22 + 34 * v, b = 42 + 52 * v;
      // The light: strongest at (860, 90), gone 700 pixels away.
      const float lx = float(x) - 860, ly = float(y) - 90;
      const float light = std::max(0.0f, 1.0f - std::sqrt(lx * lx + ly * ly) / 700.0f);
      r += 30 * light * light, g += 46 * light * light, b += 60 * light * light;
      // Two arcs around a centre below the screen, each a band that fades at its edges.
      const float ax = float(x) - 300, ay = float(y) - 1500;
      const float d = std::sqrt(ax * ax + ay * ay);
      for (float radius : {1020.0f, 1110.0f}) {
        const float t = std::max(0.0f, 1.0f - std::fabs(d - radius) / 36.0f);
        r += 14 * t, g += 26 * t, b += 36 * t;
      }
      // The grid: every 32 pixels, only in the lower left, fading out toward the centre.
      const float gx = float(x), gy = float(kH - y);
      const float fade = std::max(0.0f, 1.0f - std::sqrt(gx * gx + gy * gy) / 620.0f);
      if ((x % 32 == 0 || y % 32 == 0) && fade > 0) r += 18 * fade, g += 28 * fade, b += 34 * fade;
      uint8_t* p = image.rgba.data() + (size_t(y) * kW + x) * 4;
      p[0] = uint8_t(std::min(255.0f, r));
      p[1] = uint8_t(std::min(255.0f, g));
      p[2] = uint8_t(std::min(255.0f, b));
      p[3] = 255;
    }
  }
  return image;
}

}  // namespace

std::vector<GuidImage> BoardGuidImages() {
  std::vector<GuidImage> images = {Backdrop()};
  for (GuidImage& image : SetupPageImages()) images.push_back(std::move(image));
  return images;
}

std::vector<ResourceImage> BoardResourceImages() {
  std::vector<ResourceImage> images;
  // The arrow: its tip at (0, 0), the hot spot of the pointer.
  images.push_back(Make(2560, 0, 0, Cursor({{{0, 0}, {0, 22}, {6, 17}, {10, 26}, {14, 24}, {10, 16}, {17, 16}}})));
  // The hand: a raised index finger over the palm, the fingertip at (8, 0).
  images.push_back(Make(2561, 0, 0,
                        Cursor({{{6, 0}, {11, 0}, {11, 12}, {6, 12}},
                                {{2, 12}, {22, 12}, {22, 24}, {18, 30}, {6, 30}, {2, 22}},
                                {{0, 14}, {4, 14}, {4, 22}, {0, 20}}})));
  for (uint16_t index : {512, 513, 514, 522, 523, 524, 525, 526, 527, 540, 541, 1796, 1800, 2585})
    images.push_back(Make(index, 0, 0, Icon(24, index)));
  for (uint16_t index = 1837; index <= 1854; ++index)
    images.push_back(Make(index, 0, 0, index == 1838 ? Gradient(48, 48) : Icon(48, index)));
  images.push_back(Make(1855, 0, 0, GaugeNeedle()));
  images.push_back(Make(1856, 0, 0, GaugeFace()));
  for (uint16_t position = 0; position < 30; ++position)
    images.push_back(Make(static_cast<uint16_t>(2385 + position), 28, position, Icon(32, 2385 + position)));
  return images;
}

Bytes EncodePngRgba(uint32_t width, uint32_t height, const std::vector<uint8_t>& rgba) {
  if (rgba.size() != static_cast<size_t>(width) * height * 4) throw std::invalid_argument("image size");
  Bytes out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  volatile bool ok = png != nullptr && info != nullptr;
  if (ok) {
    if (setjmp(png_jmpbuf(png))) {
      ok = false;
    } else {
      png_set_write_fn(png, &out, WriteToVector, nullptr);
      png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                   PNG_FILTER_TYPE_DEFAULT);
      png_write_info(png, info);
      for (uint32_t y = 0; y < height; ++y)
        png_write_row(png, const_cast<png_bytep>(rgba.data() + static_cast<size_t>(y) * width * 4));
      png_write_end(png, nullptr);
    }
  }
  png_destroy_write_struct(&png, &info);
  if (!ok) throw std::runtime_error("PNG encoding failed");
  return out;
}

Bytes ResourcesFile(const std::vector<ResourceImage>& images) {
  const size_t headerSize = 8 + images.size() * sizeof(IMAGE_RESOURCE_ENTRY);
  Bytes file(headerSize, 0);
  Put32(file, 0, kImageResourceSignature);
  Put32(file, 4, static_cast<uint32_t>(images.size()));
  for (size_t i = 0; i < images.size(); ++i) {
    const ResourceImage& image = images[i];
    const Bytes png = EncodePngRgba(image.width, image.height, image.rgba);
    const size_t at = 8 + i * sizeof(IMAGE_RESOURCE_ENTRY);
    Put16(file, at, image.index);
    Put16(file, at + 2, image.group);
    Put16(file, at + 4, image.position);
    Put32(file, at + 8, static_cast<uint32_t>(file.size()));
    Put32(file, at + 12, static_cast<uint32_t>(png.size()));
    file.insert(file.end(), png.begin(), png.end());
  }
  return file;
}

}  // namespace tools
