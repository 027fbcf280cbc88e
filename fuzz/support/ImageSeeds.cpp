#include "fuzz/support/ImageSeeds.h"

#include "tools/lib/ImageBuilder.h"

namespace fuzzseeds {

std::vector<std::pair<std::string, tools::Bytes>> BmpSeeds() {
  std::vector<std::pair<std::string, tools::Bytes>> seeds;
  for (unsigned bits : {1u, 4u, 8u}) {
    const tools::IndexedPicture picture = tools::TestIndexedPicture(9, 5, bits, bits);
    seeds.push_back({"indexed" + std::to_string(bits) + ".bmp", tools::EncodeIndexedBmp(picture, bits)});
  }
  tools::IndexedPicture shortPalette = tools::TestIndexedPicture(6, 3, 2);
  seeds.push_back({"short-palette.bmp", tools::EncodeIndexedBmp(shortPalette, 8)});
  for (unsigned bits : {24u, 32u}) {
    seeds.push_back({"rgb" + std::to_string(bits) + ".bmp", tools::EncodeBmp(tools::TestPicture(7, 4, bits), bits)});
  }
  tools::BmpOptions unpadded;
  unpadded.padLastRow = false;
  seeds.push_back({"unpadded.bmp", tools::EncodeBmp(tools::TestPicture(5, 3), 24, unpadded)});
  return seeds;
}

std::vector<std::pair<std::string, tools::Bytes>> JpegSeeds() {
  std::vector<std::pair<std::string, tools::Bytes>> seeds;
  auto add = [&](const std::string& name, uint32_t width, uint32_t height, auto change) {
    tools::JpegOptions options;
    options.quality = 75;
    change(options);
    seeds.push_back({name + ".jpg", tools::EncodeJpeg(tools::TestPicture(width, height, width), options)});
  };
  add("420", 32, 16, [](tools::JpegOptions&) {});
  add("420-odd", 19, 9, [](tools::JpegOptions&) {});
  add("444", 16, 16, [](tools::JpegOptions& o) { o.sampling = tools::JpegSampling::k444; });
  add("restart", 48, 16, [](tools::JpegOptions& o) { o.restartInterval = 1; });
  add("exif", 16, 8, [](tools::JpegOptions& o) {
    o.jfif = false;
    o.exif = true;
  });
  add("optimized", 24, 24, [](tools::JpegOptions& o) { o.optimize = true; });
  add("progressive", 16, 16, [](tools::JpegOptions& o) { o.progressive = true; });
  add("422", 16, 16, [](tools::JpegOptions& o) { o.sampling = tools::JpegSampling::k422; });
  seeds.push_back({"joined.jpg", tools::JoinTableSegments(seeds.front().second)});
  return seeds;
}

}  // namespace fuzzseeds
