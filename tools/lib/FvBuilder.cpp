/*
 * Serializes PI firmware structures from the inside out: sections, then FFS files, then a volume.
 * The section functions prepare a body and pass it to Section, which adds the header;
 * SectionStream joins sections into the data of a file. FvBuilder collects files and raw bytes in
 * order, and Build lays them out behind a volume header. Sizes, offsets and checksums depend on
 * what follows them, so they are written as zero first and patched later, checksums after the
 * fields they cover.
 */
#include "tools/lib/FvBuilder.h"

#include <stdexcept>

#include "tools/lib/EfiCompress.h"
#include "tools/lib/Lzma.h"
#include "uefi/Guids.h"

namespace tools {

// ---- sections ----------------------------------------------------------------------------------

static bool SectionNeedsLarge(size_t bodySize, bool large) {
  // A total equal to kMaxSize24 already takes the long header, because FF FF FF in the size field
  // is the mark for an extended size.
  return large || bodySize + sizeof(EFI_COMMON_SECTION_HEADER) >= kMaxSize24;
}

static void PutSectionHeader(Bytes& out, UINT8 type, size_t bodySize, bool large) {
  // The stored size includes the header itself. A body of 100 bytes gives 104, stored as 68 00 00;
  // with the long header it is 108, in the 32-bit field behind the FF FF FF mark.
  if (SectionNeedsLarge(bodySize, large)) {
    const size_t total = bodySize + sizeof(EFI_COMMON_SECTION_HEADER2);
    if (total > 0xFFFFFFFFu) throw std::length_error("section longer than 32 bits");
    out.insert(out.end(), {0xFF, 0xFF, 0xFF, type});
    PutU32(out, static_cast<uint32_t>(total));
  } else {
    const size_t total = bodySize + sizeof(EFI_COMMON_SECTION_HEADER);
    out.insert(out.end(), {static_cast<uint8_t>(total), static_cast<uint8_t>(total >> 8),
                           static_cast<uint8_t>(total >> 16), type});
  }
}

Bytes Section(UINT8 type, const Bytes& body, bool large) {
  Bytes out;
  // Reserves for the longer header, so that the body is appended without another allocation
  // whichever header is used.
  out.reserve(body.size() + sizeof(EFI_COMMON_SECTION_HEADER2));
  PutSectionHeader(out, type, body.size(), large);
  PutBytes(out, body);
  return out;
}

Bytes Pe32Section(const Bytes& image, bool large) { return Section(EFI_SECTION_PE32, image, large); }
Bytes RawSection(const Bytes& data, bool large) { return Section(EFI_SECTION_RAW, data, large); }

Bytes FreeformSubtypeGuidSection(const EFI_GUID& subtype, const Bytes& data) {
  Bytes body = GuidBytes(subtype);
  PutBytes(body, data);
  return Section(EFI_SECTION_FREEFORM_SUBTYPE_GUID, body);
}

Bytes UserInterfaceSection(std::u16string_view name) {
  Bytes body;
  PutUtf16(body, name);
  return Section(EFI_SECTION_USER_INTERFACE, body);
}

Bytes VersionSection(uint16_t buildNumber, std::u16string_view version) {
  Bytes body;
  PutU16(body, buildNumber);
  PutUtf16(body, version);
  return Section(EFI_SECTION_VERSION, body);
}

Bytes FvImageSection(const Bytes& volume, bool large) {
  return Section(EFI_SECTION_FIRMWARE_VOLUME_IMAGE, volume, large);
}

Bytes CompressionSection(const Bytes& sections) {
  if (sections.size() > 0xFFFFFFFFu) throw std::length_error("compression section longer than 32 bits");
  Bytes body;
  // Nothing is packed here, so the unpacked length is simply the length of the bytes that follow
  // the type.
  PutU32(body, static_cast<uint32_t>(sections.size()));
  PutU8(body, EFI_NOT_COMPRESSED);
  PutBytes(body, sections);
  return Section(EFI_SECTION_COMPRESSION, body);
}

Bytes CompressionSection(const Bytes& sections, UINT8 compressionType) {
  if (compressionType == EFI_NOT_COMPRESSED) return CompressionSection(sections);
  if (sections.size() > 0xFFFFFFFFu) throw std::length_error("compression section longer than 32 bits");
  Bytes body;
  // The length before packing, by which a reader can size its output buffer.
  PutU32(body, static_cast<uint32_t>(sections.size()));
  PutU8(body, compressionType);
  // Types other than the standard one end up as LZMA; the type byte is written as the caller gave
  // it.
  PutBytes(body, compressionType == EFI_STANDARD_COMPRESSION ? EfiCompress(sections) : LzmaCompress(sections));
  return Section(EFI_SECTION_COMPRESSION, body);
}

Bytes GuidDefinedSection(const EFI_GUID& guid, uint16_t attributes, const Bytes& data, const Bytes& guidHeader,
                         std::optional<uint16_t> dataOffset, bool large) {
  const size_t fixed = sizeof(EFI_GUID) + 2 + 2;
  const size_t bodySize = fixed + guidHeader.size() + data.size();
  // DataOffset counts from the start of the section, so the header's length must be settled before
  // the body is written. Without a guidHeader it is 4 + 16 + 2 + 2 = 24, or 28 with the long
  // header.
  const bool isLarge = SectionNeedsLarge(bodySize, large);
  const size_t headerSize = isLarge ? sizeof(EFI_COMMON_SECTION_HEADER2) : sizeof(EFI_COMMON_SECTION_HEADER);
  const size_t offset = headerSize + fixed + guidHeader.size();
  if (!dataOffset && offset > 0xFFFF) throw std::length_error("GUID-defined section header longer than 16 bits");
  Bytes body = GuidBytes(guid);
  // A dataOffset from the caller is written unchecked, so a section with a deliberately wrong
  // offset can be made.
  PutU16(body, dataOffset ? *dataOffset : static_cast<uint16_t>(offset));
  PutU16(body, attributes);
  PutBytes(body, guidHeader);
  PutBytes(body, data);
  // Passing isLarge on makes Section choose the same header that the offset was computed for.
  return Section(EFI_SECTION_GUID_DEFINED, body, isLarge);
}

Bytes LzmaSection(const Bytes& sections) {
  // The attribute tells a reader that the data has to be decoded before the sections inside can be
  // read.
  return GuidDefinedSection(gEfiLzmaCustomDecompressGuid, EFI_GUIDED_SECTION_PROCESSING_REQUIRED,
                            LzmaCompress(sections));
}

Bytes SectionStream(const std::vector<Bytes>& sections) {
  Bytes out;
  for (const Bytes& s : sections) {
    // Sections start at multiples of 4. The padding goes before a section and is not part of a
    // size: after one of 10 bytes the next begins at 12, and the last gets no padding.
    out.resize(AlignUp(out.size(), 4), 0);
    PutBytes(out, s);
  }
  return out;
}

// ---- files -------------------------------------------------------------------------------------

bool FfsFileIsLarge(const FfsFile& file) {
  // Unlike a section, a large file is marked by an attribute and not by a size value, so
  // kMaxSize24 itself still fits the short header. Build uses the same test to choose the file
  // system.
  return file.large || file.data.size() + sizeof(EFI_FFS_FILE_HEADER) > kMaxSize24;
}

Bytes FfsFileImage(const FfsFile& file, bool erasePolarity) {
  const bool large = FfsFileIsLarge(file);
  const size_t headerSize = large ? sizeof(EFI_FFS_FILE_HEADER2) : sizeof(EFI_FFS_FILE_HEADER);
  const uint64_t total = headerSize + file.data.size();

  Bytes out;
  out.reserve(total);
  PutGuid(out, file.name);
  PutU8(out, 0);  // header checksum, below
  PutU8(out, 0);  // file checksum, below
  PutU8(out, file.type);
  // The two bits that describe the layout are set from what is really written, whatever the caller
  // put in attributes.
  UINT8 attributes = static_cast<UINT8>(file.attributes & ~(FFS_ATTRIB_LARGE_FILE | FFS_ATTRIB_CHECKSUM));
  if (large) attributes |= FFS_ATTRIB_LARGE_FILE;
  if (file.dataChecksum) attributes |= FFS_ATTRIB_CHECKSUM;
  PutU8(out, attributes);
  // A large file has 0 here and its size in the 64-bit field at the end of the header.
  const uint32_t size24 = large ? 0 : static_cast<uint32_t>(total);
  out.insert(out.end(),
             {static_cast<uint8_t>(size24), static_cast<uint8_t>(size24 >> 8), static_cast<uint8_t>(size24 >> 16)});
  PutU8(out, 0);  // state, after the checksums
  if (large) PutU64(out, total);

  constexpr size_t kHeaderSum = offsetof(EFI_FFS_FILE_HEADER, IntegrityCheckHeader);
  constexpr size_t kFileSum = offsetof(EFI_FFS_FILE_HEADER, IntegrityCheckFile);
  constexpr size_t kState = offsetof(EFI_FFS_FILE_HEADER, State);
  // Must run while both checksum bytes and the state are still 0, since the header's sum is
  // defined without the file checksum and the state. It makes the header sum to 0: a sum of 0x30
  // gives 0xD0.
  out[kHeaderSum] = static_cast<uint8_t>(0x100 - Sum8(out.data(), headerSize));
  out[kFileSum] =
      file.dataChecksum ? static_cast<uint8_t>(0x100 - Sum8(file.data.data(), file.data.size())) : FFS_FIXED_CHECKSUM;
  // Where erased flash reads as ones, state bits are stored inverted: 0x07 becomes 0xF8.
  out[kState] = erasePolarity ? static_cast<uint8_t>(~file.state) : file.state;
  PutBytes(out, file.data);
  return out;
}

// ---- volumes -----------------------------------------------------------------------------------

FvBuilder& FvBuilder::AddFile(FfsFile file) {
  // An item holds either a file or raw bytes; an item without a file is copied by Build as it is.
  items_.push_back({std::move(file), {}});
  return *this;
}

FvBuilder& FvBuilder::AddPadFile(size_t totalSize) {
  // totalSize counts the header too, so the smallest pad file is a bare header, and anything less
  // would underflow the subtraction below.
  if (totalSize < sizeof(EFI_FFS_FILE_HEADER)) throw std::invalid_argument("pad file smaller than its header");
  FfsFile pad;
  pad.type = EFI_FV_FILETYPE_FFS_PAD;
  pad.dataChecksum = false;
  pad.data.assign(totalSize - sizeof(EFI_FFS_FILE_HEADER), options_.erasePolarity ? 0xFF : 0x00);
  return AddFile(std::move(pad));
}

FvBuilder& FvBuilder::AddRaw(Bytes bytes) {
  items_.push_back({std::nullopt, std::move(bytes)});
  return *this;
}

Bytes FvBuilder::Build() const {
  const uint8_t erased = options_.erasePolarity ? 0xFF : 0x00;
  // The size is divided by blockSize further down.
  if (options_.blockSize == 0) throw std::invalid_argument("volume block size 0");

  bool anyLarge = false;
  // One large file is enough to need the FFS3 GUID, because FFS2 does not know the large header. A
  // file system set in the options wins over this.
  for (const Item& item : items_) anyLarge |= item.file && FfsFileIsLarge(*item.file);

  // Header and a one-entry block map; NumBlocks is patched once the size is known.
  Bytes out;
  out.resize(16, 0);  // zero vector
  PutGuid(out, options_.fileSystem ? *options_.fileSystem
               : anyLarge          ? gEfiFirmwareFileSystem3Guid
                                   : gEfiFirmwareFileSystem2Guid);
  PutU64(out, 0);  // FvLength
  PutU32(out, EFI_FVH_SIGNATURE);
  // The polarity option decides this bit even if attributes has it set otherwise, so that it
  // agrees with the fill bytes and file states.
  UINT32 attributes = options_.attributes & ~EFI_FVB2_ERASE_POLARITY;
  if (options_.erasePolarity) attributes |= EFI_FVB2_ERASE_POLARITY;
  PutU32(out, attributes);
  // The block map has one real entry and the zero entry that ends it: 56 + 2 * 8 = 72 bytes.
  const uint16_t headerLength = offsetof(EFI_FIRMWARE_VOLUME_HEADER, BlockMap) + 2 * sizeof(EFI_FV_BLOCK_MAP_ENTRY);
  PutU16(out, headerLength);
  PutU16(out, 0);  // checksum
  PutU16(out, 0);  // ExtHeaderOffset
  PutU8(out, 0);   // reserved
  PutU8(out, EFI_FVH_REVISION);
  PutU32(out, 0);  // NumBlocks
  PutU32(out, options_.blockSize);
  PutU64(out, 0);  // block map end

  auto place = [&](const Bytes& bytes) {
    // Files start at multiples of 8 from the start of the volume, with the gap filled as erased
    // flash: if one ends at 102, the next begins at 104.
    out.resize(AlignUp(out.size(), 8), erased);
    PutBytes(out, bytes);
  };

  if (options_.name) {
    // The extended header travels as the data of a pad file, so that a file walker that starts
    // at HeaderLength and one that starts after the extended header both find the files.
    Bytes ext = GuidBytes(*options_.name);
    PutU32(ext, sizeof(EFI_FIRMWARE_VOLUME_EXT_HEADER));
    FfsFile pad;
    pad.type = EFI_FV_FILETYPE_FFS_PAD;
    pad.dataChecksum = false;
    pad.data = ext;
    // Has to round as place does, since the offset is recorded before the file is placed. Behind
    // the 72-byte header the pad file starts at 72, so its data, the extended header, is at 96.
    const size_t at = AlignUp(out.size(), 8);
    PatchU16(out, offsetof(EFI_FIRMWARE_VOLUME_HEADER, ExtHeaderOffset),
             static_cast<uint16_t>(at + sizeof(EFI_FFS_FILE_HEADER)));
    place(FfsFileImage(pad, options_.erasePolarity));
  }
  for (const Item& item : items_) place(item.file ? FfsFileImage(*item.file, options_.erasePolarity) : item.raw);

  uint64_t size = options_.size;
  if (size == 0) {
    // Without a set size the volume is rounded up to whole blocks: 0x1234 bytes in blocks of
    // 0x1000 give 0x2000.
    size = AlignUp(out.size(), options_.blockSize);
  } else if (size % options_.blockSize != 0) {
    throw std::invalid_argument("volume size is not a multiple of the block size");
  } else if (size < out.size()) {
    throw std::length_error("volume contents exceed the volume size");
  }
  const uint64_t blocks = size / options_.blockSize;
  if (blocks > 0xFFFFFFFFu) throw std::length_error("volume has more than 2^32 blocks");
  // The checks above ensure that this only grows the volume, and the free space reads as erased.
  out.resize(size, erased);

  for (int i = 0; i < 8; ++i)
    out[offsetof(EFI_FIRMWARE_VOLUME_HEADER, FvLength) + i] = static_cast<uint8_t>(size >> (8 * i));
  PatchU32(out, offsetof(EFI_FIRMWARE_VOLUME_HEADER, BlockMap), static_cast<uint32_t>(blocks));
  // Comes last, when the length, block count and extended header offset are in place and the
  // checksum field is still 0. The header's 16-bit words then sum to 0: a sum of 0x1234 gives
  // 0xEDCC.
  uint16_t sum = 0;
  for (size_t i = 0; i < headerLength; i += 2) sum = static_cast<uint16_t>(sum + ReadU16(out, i));
  PatchU16(out, offsetof(EFI_FIRMWARE_VOLUME_HEADER, Checksum), static_cast<uint16_t>(0x10000 - sum));
  return out;
}

}  // namespace tools
