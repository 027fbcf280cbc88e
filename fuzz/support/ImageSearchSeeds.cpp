/*
 * Wraps one small driver file in ever more layers, so that a search has to unpack each kind to
 * reach it. The plain volume from DriverFile is the core; MainVolume puts it, inside an FV-image
 * section, behind an unrelated raw file, either bare or within an LZMA or compression section. Two
 * seeds leave that pattern: a bare section list with no volume around it, and a volume that does
 * not start at offset 0.
 */
#include "fuzz/support/ImageSearchSeeds.h"

#include "FlashProtocol.h"
#include "tools/lib/FvBuilder.h"

namespace fuzzseeds {
namespace {

using tools::Bytes;

constexpr EFI_GUID kOtherFile = {0x3C9A55E1, 0x0B7D, 0x4E21, {0x9F, 0x12, 0x6A, 0x3B, 0xC4, 0x5D, 0x7E, 0x08}};

// 64 bytes that only begin like a PE image: the two letters, then 62 filler bytes that wrap past
// 255 (i = 37 gives 259, stored as 3).
Bytes Pe() {
  Bytes pe = {'M', 'Z'};
  for (int i = 0; i < 62; ++i) pe.push_back(static_cast<uint8_t>(i * 7));
  return pe;
}

Bytes DriverFile(bool large = false) {
  tools::FvBuilder fv;
  fv.AddFile({.name = gFlashDriverFileGuid,
              .type = EFI_FV_FILETYPE_DRIVER,
              .large = large,
              .data = tools::SectionStream({tools::Pe32Section(Pe()), tools::UserInterfaceSection(u"Flash")})});
  return fv.Build();
}

// The main volume: a raw file, then an FV-image file whose section stream is Sections.
Bytes MainVolume(const Bytes& sections) {
  tools::FvBuilder fv;
  fv.AddFile({.name = kOtherFile, .type = EFI_FV_FILETYPE_RAW, .data = Bytes(40, 0x11)});
  fv.AddFile({.name = {0x7E1D20A4, 0x61C3, 0x4B55, {0x8E, 0x40, 0x2A, 0x9C, 0x13, 0xF7, 0x6B, 0x05}},
              .type = EFI_FV_FILETYPE_FIRMWARE_VOLUME_IMAGE,
              .data = sections});
  return fv.Build();
}

}  // namespace

std::vector<std::pair<std::string, Bytes>> ImageSearchSeeds() {
  const Bytes inner = DriverFile();
  // The wrapped seeds share this stream, so they differ only in the layer around it.
  const Bytes fvImage = tools::SectionStream({tools::FvImageSection(inner)});
  std::vector<std::pair<std::string, Bytes>> seeds;
  seeds.emplace_back("main-volume", inner);
  seeds.emplace_back("large-file", DriverFile(true));
  seeds.emplace_back("nested", MainVolume(fvImage));
  seeds.emplace_back("lzma-guided", MainVolume(tools::SectionStream({tools::LzmaSection(fvImage)})));
  seeds.emplace_back("compressed", MainVolume(tools::SectionStream({tools::CompressionSection(fvImage, 1)})));
  seeds.emplace_back("lzma-compressed", MainVolume(tools::SectionStream({tools::CompressionSection(fvImage, 2)})));
  seeds.emplace_back("stored", MainVolume(tools::SectionStream({tools::CompressionSection(fvImage)})));
  // A section list of its own: the second search's road into the LZMA section path.
  seeds.emplace_back(
      "lzma-section-list",
      tools::SectionStream({tools::CompressionSection(tools::SectionStream({tools::Pe32Section(Pe())}), 2),
                            tools::LzmaSection(tools::SectionStream({tools::Pe32Section(Pe())}))}));
  // The filler moves the volume to offset 0x1000, so a search that looks only at the start misses
  // it.
  Bytes after(0x1000, 0xFF);
  after.insert(after.end(), inner.begin(), inner.end());
  seeds.emplace_back("second-step", after);
  return seeds;
}

}  // namespace fuzzseeds
