/*
 * Draws small test pictures and encodes them with one setting changed at a time, so each seed
 * leads a decoder down a different path. Sizes are chosen for their edges: rows that need padding,
 * blocks that are only partly filled, and dimensions just over a limit. File names carry the
 * format's extension and say what is special about the seed.
 */
#include "fuzz/support/ImageSeeds.h"

#include "tools/lib/ImageBuilder.h"
#include "tools/lib/PngBuilder.h"

namespace fuzzseeds {

std::vector<std::pair<std::string, tools::Bytes>> BmpSeeds() {
  std::vector<std::pair<std::string, tools::Bytes>> seeds;
  // Nine pixels take 2, 5 or 9 bytes a row at these depths, so every row needs padding to a
  // multiple of four.
  for (unsigned bits : {1u, 4u, 8u}) {
    const tools::IndexedPicture picture = tools::TestIndexedPicture(9, 5, bits, bits);
    seeds.push_back({"indexed" + std::to_string(bits) + ".bmp", tools::EncodeIndexedBmp(picture, bits)});
  }
  // The picture is made for 2 bits but written with 8-bit indices, which could address 256
  // colours.
  tools::IndexedPicture shortPalette = tools::TestIndexedPicture(6, 3, 2);
  seeds.push_back({"short-palette.bmp", tools::EncodeIndexedBmp(shortPalette, 8)});
  for (unsigned bits : {24u, 32u}) {
    seeds.push_back({"rgb" + std::to_string(bits) + ".bmp", tools::EncodeBmp(tools::TestPicture(7, 4, bits), bits)});
  }
  tools::BmpOptions unpadded;
  // A row is 5 * 3 = 15 bytes plus one of padding; the last row goes without, so the pixel data is
  // 47 bytes and not 48.
  unpadded.padLastRow = false;
  seeds.push_back({"unpadded.bmp", tools::EncodeBmp(tools::TestPicture(5, 3), 24, unpadded)});
  // Past the size bound, with all their rows in the file.
  seeds.push_back({"over-wide.bmp", tools::BlankBmp(16385, 1)});
  seeds.push_back({"over-high.bmp", tools::BlankBmp(1, 16385)});
  return seeds;
}

std::vector<std::pair<std::string, tools::Bytes>> JpegSeeds() {
  std::vector<std::pair<std::string, tools::Bytes>> seeds;
  // Options start fresh on each call, so a change made for one seed does not carry over to the
  // next.
  auto add = [&](const std::string& name, uint32_t width, uint32_t height, auto change) {
    tools::JpegOptions options;
    options.quality = 75;
    change(options);
    seeds.push_back({name + ".jpg", tools::EncodeJpeg(tools::TestPicture(width, height, width), options)});
  };
  add("420", 32, 16, [](tools::JpegOptions&) {});
  add("420-odd", 19, 9, [](tools::JpegOptions&) {});
  add("444", 16, 16, [](tools::JpegOptions& o) { o.sampling = tools::JpegSampling::k444; });
  // Three 16-pixel blocks across with an interval of 1 put a restart marker after the first and
  // the second.
  add("restart", 48, 16, [](tools::JpegOptions& o) { o.restartInterval = 1; });
  add("exif", 16, 8, [](tools::JpegOptions& o) {
    o.jfif = false;
    o.exif = true;
  });
  add("optimized", 24, 24, [](tools::JpegOptions& o) { o.optimize = true; });
  add("progressive", 16, 16, [](tools::JpegOptions& o) { o.progressive = true; });
  add("422", 16, 16, [](tools::JpegOptions& o) { o.sampling = tools::JpegSampling::k422; });
  // Reuses the first seed added, so "420" has to stay at the front.
  seeds.push_back({"joined.jpg", tools::JoinTableSegments(seeds.front().second)});
  // Past the size bound, with as much scan data as their blocks need.
  seeds.push_back({"over-wide.jpg", tools::SizedJpeg(16385, 8)});
  seeds.push_back({"over-high.jpg", tools::SizedJpeg(8, 16385)});
  // Each side is well below 16385, but the area is 16,781,312 pixels, 4096 more than 4096 * 4096,
  // so only a check on the product catches it.
  seeds.push_back({"over-pixels.jpg", tools::SizedJpeg(4096, 4097, tools::JpegSampling::k420)});
  return seeds;
}

std::vector<std::pair<std::string, tools::Bytes>> PngSeeds() {
  using tools::PngColour;
  std::vector<std::pair<std::string, tools::Bytes>> seeds;
  struct Kind {
    const char* name;
    PngColour colour;
    unsigned depth;
  } kinds[] = {{"grey1", PngColour::Grey, 1},       {"grey4", PngColour::Grey, 4},
               {"grey16", PngColour::Grey, 16},     {"palette2", PngColour::Palette, 2},
               {"palette8", PngColour::Palette, 8}, {"rgb8", PngColour::Rgb, 8},
               {"rgb16", PngColour::Rgb, 16},       {"greyalpha8", PngColour::GreyAlpha, 8},
               {"rgba8", PngColour::Rgba, 8},       {"rgba16", PngColour::Rgba, 16}};
  // At five pixels a row, depths below 8 end inside a byte: grey1 uses 5 bits of one, grey4 20
  // bits of three.
  for (const Kind& k : kinds) {
    const tools::PngPicture picture = tools::TestPngPicture(5, 3, k.colour, k.depth);
    seeds.push_back({std::string(k.name) + ".png", tools::EncodePng(picture)});
  }
  tools::PngOptions interlaced;
  // Nine by nine leaves none of the seven interlace passes empty; the first holds 2 * 2 pixels.
  interlaced.interlaced = true;
  interlaced.filter = 2;
  seeds.push_back({"interlaced.png", tools::EncodePng(tools::TestPngPicture(9, 9, PngColour::Rgba, 8), interlaced)});
  tools::PngOptions paletteAlpha;
  // One alpha byte per palette entry, for the first three; PNG treats later entries as opaque.
  paletteAlpha.trns = {0x00, 0x80, 0xFF};
  seeds.push_back(
      {"palette-trns.png", tools::EncodePng(tools::TestPngPicture(4, 4, PngColour::Palette, 4), paletteAlpha)});
  tools::PngOptions greyKey;
  // For grey, tRNS is instead one 16-bit sample, here 7, within the 0 to 15 of depth 4.
  greyKey.trns = {0x00, 0x07};
  greyKey.more = {{"gAMA", {0x00, 0x00, 0xB1, 0x8F}}, {"sBIT", {3}}, {"pHYs", {0, 0, 0x0B, 0x13, 0, 0, 0x0B, 0x13, 1}}};
  // The compressed stream is cut in two, so a decoder must join the chunks before inflating.
  greyKey.idatChunks = 2;
  seeds.push_back(
      {"grey-trns-ancillary.png", tools::EncodePng(tools::TestPngPicture(6, 2, PngColour::Grey, 4), greyKey)});
  return seeds;
}

}  // namespace fuzzseeds
