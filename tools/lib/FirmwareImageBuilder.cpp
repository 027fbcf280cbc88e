/*
 * Assembles a flat ROM image from three volumes, can put it behind a capsule header, and makes
 * damaged variants of it. Build does the assembly for both FlatFirmwareImage and
 * MalformedFirmwareImage. The latter first builds an intact image with the placement its damage
 * needs, then finds the field by searching for a GUID or signature and overwrites it in place.
 * Those patches rely on the exact header layouts that FvBuilder writes, and they leave the
 * checksums as they were. The driver put into the image can come from FlashDriverImage, which
 * wraps one script line.
 */
#include "tools/lib/FirmwareImageBuilder.h"

#include <algorithm>
#include <stdexcept>

#include "FlashProtocol.h"
#include "tools/lib/FvBuilder.h"
#include "tools/lib/ScriptedImageBuilder.h"
#include "uefi/Guids.h"

namespace tools {
namespace {

// Size of the first and the boot volume, and so also the offset of the main volume.
constexpr size_t kSmallVolume = 0x10000;

// The names in each group differ in their last byte alone. They are fixed so that builds repeat,
// and kNestedFile is also searched for in the finished image.
constexpr EFI_GUID kFirstVolume = {0x6C2F4E1A, 0x9B3D, 0x4E57, {0x8A, 0x10, 0x3C, 0x5D, 0x7E, 0x9F, 0x01, 0x01}};
constexpr EFI_GUID kMainVolume = {0x6C2F4E1A, 0x9B3D, 0x4E57, {0x8A, 0x10, 0x3C, 0x5D, 0x7E, 0x9F, 0x01, 0x02}};
constexpr EFI_GUID kBootVolume = {0x6C2F4E1A, 0x9B3D, 0x4E57, {0x8A, 0x10, 0x3C, 0x5D, 0x7E, 0x9F, 0x01, 0x03}};
constexpr EFI_GUID kNestedVolume = {0x6C2F4E1A, 0x9B3D, 0x4E57, {0x8A, 0x10, 0x3C, 0x5D, 0x7E, 0x9F, 0x01, 0x04}};
constexpr EFI_GUID kMicrocodeFile = {0x3A7D52C4, 0x18E6, 0x4B0F, {0x9D, 0x21, 0x44, 0x6A, 0x0B, 0x7C, 0x02, 0x01}};
constexpr EFI_GUID kCoreFile = {0x3A7D52C4, 0x18E6, 0x4B0F, {0x9D, 0x21, 0x44, 0x6A, 0x0B, 0x7C, 0x02, 0x02}};
constexpr EFI_GUID kPlatformFile = {0x3A7D52C4, 0x18E6, 0x4B0F, {0x9D, 0x21, 0x44, 0x6A, 0x0B, 0x7C, 0x02, 0x03}};
constexpr EFI_GUID kNestedFile = {0x3A7D52C4, 0x18E6, 0x4B0F, {0x9D, 0x21, 0x44, 0x6A, 0x0B, 0x7C, 0x02, 0x04}};
constexpr EFI_GUID kResetFile = {0x3A7D52C4, 0x18E6, 0x4B0F, {0x9D, 0x21, 0x44, 0x6A, 0x0B, 0x7C, 0x02, 0x05}};

// Bytes that look like code and tables, the same for every build.
Bytes Filler(size_t size, uint32_t seed) {
  // In each run of 64 bytes the first 40 are pseudo-random values from 0x40 to 0x5F and the other
  // 24 are the low byte of their index, so index 40 gives 0x28. The seed alone decides the random
  // part.
  Bytes out(size);
  uint32_t state = seed * 2654435761u + 1;
  for (size_t i = 0; i < size; ++i) {
    state = state * 1103515245u + 12345u;
    out[i] = (i & 63) < 40 ? static_cast<uint8_t>(0x40 + ((state >> 16) & 0x1F)) : static_cast<uint8_t>(i);
  }
  return out;
}

// Puts a backslash before quotes and backslashes, so that a value cannot end its own quoted string
// early: a"b becomes "a\"b".
std::string Quoted(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

FfsFile DriverFile(const EFI_GUID& name, const Bytes& pe, std::u16string_view ui, bool large = false) {
  FfsFile f;
  f.name = name;
  f.type = EFI_FV_FILETYPE_DRIVER;
  f.large = large;
  // The PE32 section must stay first: MalformedFirmwareImage expects it right behind the file
  // header.
  f.data = SectionStream({Pe32Section(pe), UserInterfaceSection(ui)});
  return f;
}

Bytes Build(const Bytes& pe, const FirmwareImageOptions& options, bool largeDriverFile) {
  // Three units of 64 KiB are the least that holds the first volume, the boot volume and something
  // between them.
  if (options.size % kSmallVolume != 0 || options.size < 3 * kSmallVolume)
    throw std::invalid_argument("a firmware image is a multiple of 64 KiB, at least 192 KiB");

  FfsFile microcode;
  microcode.name = kMicrocodeFile;
  microcode.type = EFI_FV_FILETYPE_RAW;
  // Forces the 32-byte header, which 0x6000 bytes of data would not need by themselves.
  microcode.large = true;
  microcode.data = Filler(0x6000, 1);
  const Bytes first = FvBuilder({.name = kFirstVolume, .size = kSmallVolume}).AddFile(microcode).Build();

  const FfsFile driver = DriverFile(gFlashDriverFileGuid, pe, u"FlashDriver", largeDriverFile);
  // No size is given, so this volume grows to the whole number of blocks its files need.
  FvBuilder main({.name = kMainVolume});
  main.AddFile(
      DriverFile(kCoreFile, BuildScriptedImage("return EFI_SUCCESS\n", kSubsystemBootServiceDriver), u"CoreServices"));
  main.AddFile({.name = kPlatformFile, .type = EFI_FV_FILETYPE_FREEFORM, .data = RawSection(Filler(0x2400, 2))});
  if (options.placement == FlashDriverPlacement::MainVolume) {
    main.AddFile(driver);
  } else {
    const Bytes inner = FvBuilder({.name = kNestedVolume}).AddFile(driver).Build();
    const Bytes image = FvImageSection(inner);
    Bytes sections;
    switch (options.placement) {
      case FlashDriverPlacement::NestedVolume: sections = image; break;
      case FlashDriverPlacement::NestedLzma: sections = LzmaSection(image); break;
      case FlashDriverPlacement::NestedCompressed:
        sections = CompressionSection(image, EFI_STANDARD_COMPRESSION);
        break;
      // CompressionSection packs types other than the uncompressed and the standard one with LZMA.
      case FlashDriverPlacement::NestedLzmaCompressed: sections = CompressionSection(image, 2); break;
      case FlashDriverPlacement::MainVolume: break;
    }
    main.AddFile({.name = kNestedFile, .type = EFI_FV_FILETYPE_FIRMWARE_VOLUME_IMAGE, .data = sections});
  }
  const Bytes mainVolume = main.Build();

  FfsFile reset;
  reset.name = kResetFile;
  reset.type = EFI_FV_FILETYPE_RAW;
  reset.data = Filler(0x800, 3);
  const Bytes boot = FvBuilder({.name = kBootVolume, .size = kSmallVolume}).AddFile(reset).Build();

  // The boot volume is copied in from the end, so without this check it could overwrite the tail
  // of the main volume. In a 1 MiB image it starts at 0xF0000, which leaves 0x10000 to 0xEFFFF for
  // the main volume.
  if (first.size() + mainVolume.size() + boot.size() > options.size)
    throw std::length_error("the firmware image's volumes do not fit its size");
  Bytes out(options.size, 0xFF);
  std::copy(first.begin(), first.end(), out.begin());
  std::copy(mainVolume.begin(), mainVolume.end(), out.begin() + static_cast<std::ptrdiff_t>(first.size()));
  std::copy(boot.begin(), boot.end(), out.end() - static_cast<std::ptrdiff_t>(boot.size()));
  return out;
}

// Returns the first match at or after from. A missing needle throws, so a change of layout shows
// up here and not as a patch in the wrong place.
size_t FindBytes(const Bytes& haystack, const Bytes& needle, size_t from = 0) {
  auto it =
      std::search(haystack.begin() + static_cast<std::ptrdiff_t>(from), haystack.end(), needle.begin(), needle.end());
  if (it == haystack.end()) throw std::logic_error("a part of the firmware image is not where it was put");
  return static_cast<size_t>(it - haystack.begin());
}

// Writes the little-endian 24-bit size of file and section headers; higher bits are dropped.
// 0xFFF000 becomes 00 F0 FF.
void Patch24(Bytes& b, size_t at, uint32_t value) {
  b[at] = static_cast<uint8_t>(value);
  b[at + 1] = static_cast<uint8_t>(value >> 8);
  b[at + 2] = static_cast<uint8_t>(value >> 16);
}

void Patch64(Bytes& b, size_t at, uint64_t value) {
  for (int i = 0; i < 8; ++i) b[at + i] = static_cast<uint8_t>(value >> (8 * i));
}

}  // namespace

// The order of the fields is the script's syntax, and the error is left out when empty. The
// defaults give: flash-driver 0 10 20000 model "Demo Board" version "16" "07" date "06/17/2019".
std::string FlashDriverLine(const FlashDriverOptions& options) {
  std::string line = "flash-driver " + std::to_string(options.verify) + " " + std::to_string(options.steps) + " " +
                     std::to_string(options.stallMicroseconds);
  if (!options.error.empty()) line += " " + Quoted(options.error);
  line += " model " + Quoted(options.model) + " version " + Quoted(options.versionMajor) + " " +
          Quoted(options.versionMinor) + " date " + Quoted(options.date);
  return line;
}

Bytes FlashDriverImage(const FlashDriverOptions& options) {
  return BuildScriptedImage(FlashDriverLine(options) + "\n", kSubsystemBootServiceDriver);
}

Bytes FlatFirmwareImage(const Bytes& flashDriverPe, const FirmwareImageOptions& options) {
  return Build(flashDriverPe, options, false);
}

Bytes FirmwareCapsule(const Bytes& image, uint16_t romOffset) {
  // The fields below take 30 bytes, 32 with the padding of the structure, so the resize to
  // romOffset can only grow the buffer.
  if (romOffset < 32) throw std::invalid_argument("the capsule header takes 32 bytes");
  if (image.size() + romOffset > 0xFFFFFFFFu) throw std::length_error("a capsule holds less than 4 GiB");
  Bytes out;
  PutGuid(out, gFirmwareCapsuleHeaderGuid);
  PutU32(out, romOffset);  // the header's size
  PutU32(out, 0);          // flags
  // The whole file's size, header included: a 1 MiB image at offset 0x1000 gives 0x101000. The
  // check above keeps it within 32 bits.
  PutU32(out, static_cast<uint32_t>(romOffset + image.size()));
  PutU16(out, romOffset);
  out.resize(romOffset, 0);
  PutBytes(out, image);
  return out;
}

// A damage inside a container needs that container to exist. The default leaves the driver's file
// bare in the main volume, where its GUID and headers can be found uncompressed.
FlashDriverPlacement MalformedPlacement(MalformedSize kind) {
  switch (kind) {
    case MalformedSize::NestedVolumeLengthBeyond: return FlashDriverPlacement::NestedVolume;
    case MalformedSize::GuidedDataOffsetBeyond:
    case MalformedSize::LzmaSizeBeyondLimit: return FlashDriverPlacement::NestedLzma;
    case MalformedSize::CompressedSizeBeyondSection: return FlashDriverPlacement::NestedCompressed;
    default: return FlashDriverPlacement::MainVolume;
  }
}

Bytes MalformedFirmwareImage(MalformedSize kind, const Bytes& flashDriverPe) {
  // The extended size field exists only in the large header, so this kind has to be built with it.
  const bool large = kind == MalformedSize::LargeFileSizeBeyondVolume;
  Bytes image = Build(flashDriverPe, {.placement = MalformedPlacement(kind)}, large);
  const size_t main = kSmallVolume;  // the main volume follows the first
  const size_t mainLength = ReadU64(image, main + offsetof(EFI_FIRMWARE_VOLUME_HEADER, FvLength));
  // The name is the first field of a file header, so the match is the start of the file. The
  // 24-bit size is at +20; at +24 comes the first section, or the extended size in a large file.
  auto driverFile = [&] { return FindBytes(image, GuidBytes(gFlashDriverFileGuid), main); };
  switch (kind) {
    case MalformedSize::FileSizeZero: Patch24(image, driverFile() + 20, 0); break;
    case MalformedSize::FileSizeBelowHeader: Patch24(image, driverFile() + 20, 10); break;
    // The file starts behind the volume's header, so a size equal to the whole volume already
    // reaches past its end.
    case MalformedSize::FileBeyondVolume: Patch24(image, driverFile() + 20, static_cast<uint32_t>(mainLength)); break;
    case MalformedSize::LargeFileSizeBeyondVolume: Patch64(image, driverFile() + 24, mainLength); break;
    case MalformedSize::SectionSizeZero: Patch24(image, driverFile() + 24, 0); break;
    // Large, but not 0xFFFFFF, which would mark an extended size and test another path.
    case MalformedSize::SectionBeyondFile: Patch24(image, driverFile() + 24, 0xFFF000); break;
    case MalformedSize::ExtendedSectionSizeBeyond: {
      const size_t section = driverFile() + 24;
      Patch24(image, section, 0xFFFFFF);
      // The section was built with a short header, so this overwrites the first four bytes of the
      // PE image, which now read as the extended size. Added to an offset in 32 bits it wraps:
      // 0xFFFFFFF0 + 0x20 is 0x10.
      PatchU32(image, section + 4, 0xFFFFFFF0u);
      break;
    }
    case MalformedSize::VolumeLengthZero:
      Patch64(image, main + offsetof(EFI_FIRMWARE_VOLUME_HEADER, FvLength), 0);
      break;
    case MalformedSize::VolumeLengthBeyondImage:
      Patch64(image, main + offsetof(EFI_FIRMWARE_VOLUME_HEADER, FvLength), uint64_t{1} << 40);
      break;
    case MalformedSize::ExtHeaderBeyondVolume:
      // The field has 16 bits. In a main volume of 64 KiB, a 20-byte extended header at 0xFFF0
      // would end at 0x10004, past the end.
      PatchU16(image, main + offsetof(EFI_FIRMWARE_VOLUME_HEADER, ExtHeaderOffset), 0xFFF0);
      break;
    case MalformedSize::NestedVolumeLengthBeyond: {
      // The signature is at offset 40 of a volume header. Starting at main + 48 skips the main
      // volume's own signature, and going back 40 gives the start of the nested volume.
      const size_t inner = FindBytes(image, {'_', 'F', 'V', 'H'}, main + 48) - 40;
      Patch64(image, inner + offsetof(EFI_FIRMWARE_VOLUME_HEADER, FvLength), uint64_t{1} << 32);
      break;
    }
    case MalformedSize::GuidedDataOffsetBeyond: {
      const size_t guid = FindBytes(image, GuidBytes(gEfiLzmaCustomDecompressGuid), main);
      // DataOffset follows directly after the section's 16-byte GUID.
      PatchU16(image, guid + 16, 0xFFFF);
      break;
    }
    case MalformedSize::LzmaSizeBeyondLimit: {
      const size_t guid = FindBytes(image, GuidBytes(gEfiLzmaCustomDecompressGuid), main);
      // The GUID comes after a 4-byte section header, and DataOffset counts from the start of the
      // section. The LZMA header has one properties byte and a 4-byte dictionary size, so its
      // 64-bit unpacked size is at +5.
      const size_t data = guid - 4 + ReadU16(image, guid + 16);
      Patch64(image, data + 5, uint64_t{1} << 40);
      break;
    }
    case MalformedSize::CompressedSizeBeyondSection: {
      const size_t file = FindBytes(image, GuidBytes(kNestedFile), main);
      const size_t section = file + 24;
      const size_t sectionSize = image[section] | image[section + 1] << 8 | image[section + 2] << 16;
      // Nine bytes precede the packed data: the 4-byte header, the unpacked length and the type.
      // The packed size comes first in that data, and the whole section's size is more than what
      // remains: of 0x5000 bytes, 0x4FF7.
      PatchU32(image, section + 9, static_cast<uint32_t>(sectionSize));
      break;
    }
  }
  return image;
}

}  // namespace tools
