// fwsetup-benchimages: the photographs the image benchmarks decode, made at build time.
//
//   fwsetup-benchimages OUT_DIR
//
// Writes Photo1080p420.jpg and Photo1080p444.jpg: one 1920x1080 photo-like picture (per-pixel
// noise, ImageBuilder.h) through libjpeg at quality 90 with optimised Huffman tables and a restart
// marker after every row of MCUs, as cameras write them. A file under two bits a pixel would not be
// the photograph the benchmark claims, so the tool fails then.
#include <cstdio>
#include <fstream>
#include <string>

#include "tools/lib/ImageBuilder.h"

namespace {

constexpr uint32_t kWidth = 1920;
constexpr uint32_t kHeight = 1080;
constexpr double kLeastBitsPerPixel = 2.0;

bool Write(const std::string& path, const tools::Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: fwsetup-benchimages OUT_DIR\n");
    return 2;
  }
  const std::string dir = argv[1];
  const tools::Picture picture = tools::PhotoPicture(kWidth, kHeight, 1);
  struct Output {
    const char* name;
    tools::JpegSampling sampling;
    unsigned mcu;
  } outputs[] = {{"Photo1080p420.jpg", tools::JpegSampling::k420, 16},
                 {"Photo1080p444.jpg", tools::JpegSampling::k444, 8}};
  for (const Output& o : outputs) {
    tools::JpegOptions options;
    options.quality = 90;
    options.sampling = o.sampling;
    options.optimize = true;
    options.restartInterval = (kWidth + o.mcu - 1) / o.mcu;
    const tools::Bytes file = tools::EncodeJpeg(picture, options);
    const double bits = file.size() * 8.0 / (double{kWidth} * kHeight);
    if (bits < kLeastBitsPerPixel) {
      std::fprintf(stderr, "fwsetup-benchimages: %s holds %.2f bits a pixel, under %.1f\n", o.name, bits,
                   kLeastBitsPerPixel);
      return 1;
    }
    if (!Write(dir + "/" + o.name, file)) {
      std::fprintf(stderr, "fwsetup-benchimages: cannot write %s/%s\n", dir.c_str(), o.name);
      return 1;
    }
    std::printf("%s: %zu bytes, %.2f bits a pixel\n", o.name, file.size(), bits);
  }
  return 0;
}
