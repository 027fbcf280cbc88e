// Firmware images as the file flash utility reads them: a flat ROM image of PI volumes carrying
// the flash driver's FFS file, optionally behind the capsule header, and the simulator's stand-in
// for that driver (a scripted driver whose one line is `flash-driver`, docs/scripted-images.md).
//
//   tools::Bytes driver = tools::SignPeImage(tools::FlashDriverImage({.steps = 4}), key, cert);
//   tools::Bytes rom = tools::FlatFirmwareImage(driver);
//   tools::Bytes capsule = tools::FirmwareCapsule(rom);
//
// The flat image: a 64 KiB volume with a large raw file (32-byte header), the main volume right
// after it with a few driver files and the flash driver's file (where `placement` says), erased
// bytes, and a 64 KiB boot volume at the end. Every volume starts at a 4 KiB boundary and is a
// whole number of 4 KiB blocks long, so a scan in 4 KiB steps finds each after the one before.
#pragma once

#include <string>

#include "tools/lib/Bytes.h"

namespace tools {

// What the stand-in's `flash-driver` line says: Verify's answer, the progress steps of Flash and
// the stall of each, the error text with which Flash fails (none: it writes), and the identity
// its info record gives.
struct FlashDriverOptions {
  uint32_t verify = 0;
  unsigned steps = 10;
  unsigned stallMicroseconds = 20000;
  std::string error = {};
  std::string model = "Demo Board";
  std::string versionMajor = "16";
  std::string versionMinor = "07";
  std::string date = "06/17/2019";
};
std::string FlashDriverLine(const FlashDriverOptions& options);
// The stand-in as an unsigned PE32+ boot-service driver.
Bytes FlashDriverImage(const FlashDriverOptions& options = {});

enum class FlashDriverPlacement {
  MainVolume,           // a file of the main volume
  NestedVolume,         // in a volume inside an FV-image file of the main volume
  NestedLzma,           // the same, the FV-image section inside an LZMA GUID-defined section
  NestedCompressed,     // the same, inside a compression section of the standard's compression
  NestedLzmaCompressed  // the same, inside a compression section of type 2 holding LZMA
};

struct FirmwareImageOptions {
  FlashDriverPlacement placement = FlashDriverPlacement::NestedLzma;
  size_t size = 1 << 20;  // a multiple of 64 KiB, at least 192 KiB
};

// The flat image with the driver's PE32 in the flash driver's file.
Bytes FlatFirmwareImage(const Bytes& flashDriverPe, const FirmwareImageOptions& options = {});

constexpr uint16_t kFirmwareCapsuleRomOffset = 0x1000;
// The capsule header (GUID, header size = the ROM offset, flags 0, the whole file's size, the ROM
// offset), zeros up to the offset, then the image.
Bytes FirmwareCapsule(const Bytes& image, uint16_t romOffset = kFirmwareCapsuleRomOffset);

// Images whose sizes do not fit what holds them, for the search's robustness: a flat image of the
// kind `placement` gives, with one field along the way to the flash driver's PE32 broken.
enum class MalformedSize {
  FileSizeZero,                // the flash driver's file: 24-bit size 0
  FileSizeBelowHeader,         // 10
  FileBeyondVolume,            // past the end of its volume
  LargeFileSizeBeyondVolume,   // the large-file attribute with an extended size past the volume
  SectionSizeZero,             // the PE32 section: size 0
  SectionBeyondFile,           // past the end of the file
  ExtendedSectionSizeBeyond,   // size 0xFFFFFF and an extended size past the file
  VolumeLengthZero,            // the main volume's FvLength: 0
  VolumeLengthBeyondImage,     // past the end of the image
  ExtHeaderBeyondVolume,       // the main volume's extended header offset past its end
  NestedVolumeLengthBeyond,    // the nested volume's FvLength past its section (NestedVolume)
  GuidedDataOffsetBeyond,      // the LZMA section's DataOffset past its end (NestedLzma)
  LzmaSizeBeyondLimit,         // the LZMA data's size field: 2^40 (NestedLzma)
  CompressedSizeBeyondSection  // the standard compression's packed size past its section (NestedCompressed)
};
Bytes MalformedFirmwareImage(MalformedSize kind, const Bytes& flashDriverPe);
// The placement a kind of malformed image is built with.
FlashDriverPlacement MalformedPlacement(MalformedSize kind);

}  // namespace tools
