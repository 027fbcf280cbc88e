/*
 * Generates plain data, packs it with the encoders and pairs each result with a seed name. Text
 * and Mixed supply the data from fixed rules, without a clock or random source, so the plain bytes
 * are the same in each run. EfiDecompressSeeds returns bare compressed streams, while
 * GuidedSectionSeeds wraps one small section stream in different kinds and depths of section.
 */
#include "fuzz/support/DecompressSeeds.h"

#include <string>

#include "tools/lib/EfiCompress.h"
#include "tools/lib/FvBuilder.h"
#include "tools/lib/Lzma.h"
#include "uefi/Guids.h"

namespace fuzzseeds {
namespace {

using Seeds = std::vector<std::pair<std::string, tools::Bytes>>;

// The lines differ only in their number, so the text is full of long repeats for an encoder to
// refer back to.
tools::Bytes Text(size_t lines) {
  tools::Bytes text;
  for (size_t i = 0; i < lines; ++i) {
    const std::string line = "Setup item " + std::to_string(i) + ": Enabled, Disabled, Auto\n";
    text.insert(text.end(), line.begin(), line.end());
  }
  return text;
}

// Cycles through three kinds of 512-byte block: 0xFF fill, generator output, and the low byte of
// the position. Bytes 0 to 511 are 0xFF, 512 to 1023 look random, and 1024 to 1535 count 0 to 255
// twice. The state advances on each byte, whichever kind is written, and wraps as unsigned
// arithmetic.
tools::Bytes Mixed(size_t size) {
  tools::Bytes out(size);
  uint32_t state = 12345;
  for (size_t i = 0; i < size; ++i) {
    state = state * 1103515245u + 12345u;
    out[i] = (i / 512) % 3 == 0   ? 0xFF
             : (i / 512) % 3 == 1 ? static_cast<uint8_t>(state >> 24)
                                  : static_cast<uint8_t>(i);
  }
  return out;
}

}  // namespace

Seeds EfiDecompressSeeds() {
  Seeds seeds;
  seeds.emplace_back("empty", tools::EfiCompress({}));
  seeds.emplace_back("one-byte", tools::EfiCompress({0x5A}));
  seeds.emplace_back("text", tools::EfiCompress(Text(60)));
  seeds.emplace_back("run", tools::EfiCompress(tools::Bytes(3000, 0)));
  seeds.emplace_back("mixed", tools::EfiCompress(Mixed(6000)));
  seeds.emplace_back("blocks", tools::EfiCompress(Text(40), {.blockCodes = 64}));
  return seeds;
}

Seeds GuidedSectionSeeds() {
  Seeds seeds;
  const tools::Bytes inner = tools::SectionStream({tools::RawSection(Text(20)), tools::UserInterfaceSection(u"Inner")});
  seeds.emplace_back("lzma", tools::LzmaSection(inner));
  seeds.emplace_back("lzma-nested", tools::LzmaSection(tools::SectionStream({tools::LzmaSection(inner)})));
  seeds.emplace_back("lzma-large-header",
                     tools::GuidDefinedSection(gEfiLzmaCustomDecompressGuid, EFI_GUIDED_SECTION_PROCESSING_REQUIRED,
                                               tools::LzmaCompress(inner), {}, {}, true));
  seeds.emplace_back("compressed", tools::CompressionSection(inner, EFI_STANDARD_COMPRESSION));
  seeds.emplace_back(
      "lzma-then-compressed",
      tools::SectionStream({tools::LzmaSection(tools::CompressionSection(inner, EFI_STANDARD_COMPRESSION)),
                            tools::RawSection({1, 2, 3})}));
  // Differs from the LZMA GUID used above, and inner is stored as it is, although the attribute
  // says that processing is required.
  const EFI_GUID other = tools::GuidFromText("7A1B2C3D-4E5F-4061-8293-A4B5C6D7E8F9");
  seeds.emplace_back("unknown-guid", tools::GuidDefinedSection(other, EFI_GUIDED_SECTION_PROCESSING_REQUIRED, inner));
  return seeds;
}

}  // namespace fuzzseeds
