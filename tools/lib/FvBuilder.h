// Firmware volumes, FFS files and sections, as a PI volume image stores them.
//
//   tools::FvBuilder fv({.name = kFvName});
//   fv.AddFile({.name = kDriverFile, .type = EFI_FV_FILETYPE_DRIVER,
//               .data = tools::SectionStream({tools::Pe32Section(image), tools::UserInterfaceSection(u"Setup")})});
//   tools::Bytes volume = fv.Build();
//
// Independent of any volume reader in the platform or the driver, so that each checks the other.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "tools/lib/Bytes.h"
#include "uefi/Guids.h"
#include "uefi/PiFirmwareVolume.h"

namespace tools {

// GUID-defined sections whose data is an LZMA stream (see LzmaCompress).

// Volume attribute bits that PiFirmwareVolume.h does not list.
constexpr UINT32 kFvb2ReadEnabledCap = 0x00000002;
constexpr UINT32 kFvb2ReadStatus = 0x00000004;
constexpr UINT32 kFvb2MemoryMapped = 0x00000400;
constexpr UINT32 kFvDefaultAttributes = kFvb2ReadEnabledCap | kFvb2ReadStatus | kFvb2MemoryMapped;

// Largest size the 24-bit size fields hold; 0xFFFFFF itself marks a section's 32-bit size.
constexpr size_t kMaxSize24 = 0xFFFFFF;

// ---- sections ----------------------------------------------------------------------------------
// Each returns one whole section. `large` asks for EFI_COMMON_SECTION_HEADER2 (Size 0xFFFFFF and
// the 32-bit ExtendedSize); it is used anyway when the section does not fit 24 bits.

Bytes Section(UINT8 type, const Bytes& body, bool large = false);
Bytes Pe32Section(const Bytes& image, bool large = false);
Bytes RawSection(const Bytes& data, bool large = false);
Bytes FreeformSubtypeGuidSection(const EFI_GUID& subtype, const Bytes& data);
Bytes UserInterfaceSection(std::u16string_view name);
Bytes VersionSection(uint16_t buildNumber, std::u16string_view version);
Bytes FvImageSection(const Bytes& volume, bool large = false);
// COMPRESSION with EFI_NOT_COMPRESSED: the uncompressed length, the type, the section stream.
Bytes CompressionSection(const Bytes& sections);
// COMPRESSION of another type: EFI_STANDARD_COMPRESSION packs the stream with EfiCompress (type
// 1); any other type with LzmaCompress (5 property bytes, the 64-bit size, the LZMA stream), as
// some firmware images carry LZMA in a compression section.
Bytes CompressionSection(const Bytes& sections, UINT8 compressionType);
// GUID_DEFINED: definition GUID, DataOffset, Attributes, then `guidHeader` (bytes of the GUID's
// own header), then the data. DataOffset points at the data unless given.
Bytes GuidDefinedSection(const EFI_GUID& guid, uint16_t attributes, const Bytes& data, const Bytes& guidHeader = {},
                         std::optional<uint16_t> dataOffset = {}, bool large = false);
// GUID_DEFINED of gEfiLzmaCustomDecompressGuid (processing required) around an LZMA-compressed
// section stream.
Bytes LzmaSection(const Bytes& sections);

// Sections one after another, each starting 4-byte aligned (zero bytes between).
Bytes SectionStream(const std::vector<Bytes>& sections);

// ---- files -------------------------------------------------------------------------------------

struct FfsFile {
  EFI_GUID name{};
  UINT8 type = EFI_FV_FILETYPE_FREEFORM;
  UINT8 attributes = 0;      // FFS_ATTRIB_FIXED, alignment bits; LARGE_FILE and CHECKSUM come from below
  bool dataChecksum = true;  // FFS_ATTRIB_CHECKSUM with the data's checksum, else 0xAA
  bool large = false;        // EFI_FFS_FILE_HEADER2 even when the size fits 24 bits
  UINT8 state = EFI_FILE_HEADER_CONSTRUCTION | EFI_FILE_HEADER_VALID | EFI_FILE_DATA_VALID;
  Bytes data = {};  // what follows the header: usually a section stream
};

// Header + data. Large files (data over 16 MiB - 1 with the header, or `large`) get
// EFI_FFS_FILE_HEADER2 with FFS_ATTRIB_LARGE_FILE, Size 0 and ExtendedSize. The header checksum
// covers the whole header with State and IntegrityCheckFile taken as 0. With erase polarity 1
// the state bits are stored inverted.
Bytes FfsFileImage(const FfsFile& file, bool erasePolarity);
bool FfsFileIsLarge(const FfsFile& file);

// ---- volumes -----------------------------------------------------------------------------------

struct FvOptions {
  std::optional<EFI_GUID> name = std::nullopt;  // adds the extended header (in a pad file ahead of the files)
  bool erasePolarity = true;
  UINT32 attributes = kFvDefaultAttributes;  // EFI_FVB2_ERASE_POLARITY follows erasePolarity
  UINT32 blockSize = 0x1000;
  UINT64 size = 0;  // 0: the contents rounded up to whole blocks; else a multiple of blockSize
  std::optional<EFI_GUID> fileSystem = std::nullopt;  // default: FFS2, or FFS3 when a file is large
};

class FvBuilder {
 public:
  explicit FvBuilder(FvOptions options = {}) : options_(std::move(options)) {}

  FvBuilder& AddFile(FfsFile file);
  // A pad file of this total size, header included; its data is erased bytes.
  FvBuilder& AddPadFile(size_t totalSize);
  // Bytes placed as they stand at the next 8-byte boundary, for broken volumes.
  FvBuilder& AddRaw(Bytes bytes);

  // The header (block map, checksum), the files 8-byte aligned, the rest erased.
  Bytes Build() const;

 private:
  struct Item {
    std::optional<FfsFile> file;
    Bytes raw;
  };
  FvOptions options_;
  std::vector<Item> items_;
};

}  // namespace tools
