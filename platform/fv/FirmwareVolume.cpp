// Firmware Volume 2 over PI volume images in memory. The header is checked once at mount time and
// the files are listed then; sections are walked on every read. Every size read from the image is
// checked against what contains it (volume, file, section) before it is used.
#include "platform/fv/FirmwareVolume.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <utility>

#include "platform/Platform.h"
#include "platform/core/EventLog.h"
#include "platform/core/Services.h"
#include "uefi/DevicePath.h"
#include "uefi/Guids.h"
#include "uefi/PiFirmwareVolume.h"
#include "uefi/Protocol/FirmwareVolume2.h"

namespace hosted::fv {
namespace {

// This is a bit of the volume header's own Attributes field; FileAttributes turns it into the
// memory-mapped flag that it reports for each file.
constexpr UINT32 kFvb2MemoryMapped = 0x00000400;
constexpr UINT8 kFfsAttribDataAlignment2 = 0x02;  // FFS3: the alignment field counts from 128 KiB
// The fixed part of the header is 56 bytes, and two 8-byte block map entries are the least it can
// end with: one that describes blocks and the {0, 0} terminator. That makes 72 bytes.
constexpr size_t kMinHeaderLength = offsetof(EFI_FIRMWARE_VOLUME_HEADER, BlockMap) + 2 * sizeof(EFI_FV_BLOCK_MAP_ENTRY);
constexpr size_t kGuidSectionFixed = sizeof(EFI_GUID) + 2 + 2;  // definition GUID, DataOffset, Attributes
constexpr size_t kCompressionFixed = 4 + 1;                     // uncompressed length, type
// Bounds the recursion of WalkSections, so an image cannot nest sections deeply enough to exhaust
// the stack.
constexpr int kMaxSectionDepth = 16;

#pragma pack(push, 1)
// The device path node for a volume without a name. It is copied byte for byte into the path, so
// its layout has to match the 24 bytes of the memory-mapped hardware node.
struct MemoryMappedDevicePath {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT32 MemoryType;
  UINT64 StartingAddress;
  UINT64 EndingAddress;
};
#pragma pack(pop)
static_assert(sizeof(MemoryMappedDevicePath) == 24);

// These readers copy through memcpy because fields in an image need not be aligned for their type.
// The bytes are taken in the host's order, which has to be little-endian like the image.
uint16_t U16(const uint8_t* p) {
  uint16_t v;
  std::memcpy(&v, p, sizeof(v));
  return v;
}
uint32_t U32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, sizeof(v));
  return v;
}
uint64_t U64(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, sizeof(v));
  return v;
}
// Three bytes, the least significant first: 18 01 00 gives 0x000118, or 280. FFS file headers and
// section headers both store their short sizes this way.
uint32_t U24(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16; }
EFI_GUID GuidAt(const uint8_t* p) {
  EFI_GUID g;
  std::memcpy(&g, p, sizeof(g));
  return g;
}
// The alignment has to be a power of two, since the mask clears the low bits: AlignUp(73, 8) is 80
// & ~7 = 80, and AlignUp(72, 8) stays 72. The callers add sizes already checked against the image,
// so the sum does not wrap.
size_t AlignUp(size_t value, size_t alignment) { return (value + alignment - 1) & ~(alignment - 1); }

// A file that ListFiles accepted. The range dataOffset to dataOffset + dataSize lies inside the
// image, and the readers rely on that without checking it again.
struct FileEntry {
  EFI_GUID name{};
  UINT8 type = 0;
  UINT8 ffsAttributes = 0;
  size_t dataOffset = 0;  // in the image
  size_t dataSize = 0;
};

// Decoded LZMA streams by where their packed data lies (in the image or in another decoded
// stream, both of which stay put while the volume is mounted); null for data that does not
// decode. Each section is decoded once however often it is searched.
using DecodeCache = std::map<std::pair<const uint8_t*, size_t>, std::unique_ptr<std::vector<uint8_t>>>;

struct Volume;

// The protocol handed out, with the way back to its volume.
struct Instance {
  EFI_FIRMWARE_VOLUME2_PROTOCOL protocol;
  Volume* volume;
};

// Held through a unique_ptr and not moved once mounted: the installed protocol and device path are
// pointers into this object, so its address has to stay the same while the list of volumes grows.
struct Volume {
  Instance instance{};
  std::unique_ptr<uint8_t[]> image;  // exactly the volume's bytes, so that a stray read is caught
  size_t size = 0;
  UINT32 attributes = 0;
  std::vector<FileEntry> files;
  // Installed by pointer to its bytes, so it must not be changed or resized between Mount and
  // UnmountVolume.
  std::vector<uint8_t> devicePath;
  EFI_HANDLE handle = nullptr;
  // Its keys may point into the image or into streams it holds itself, so entries stay until the
  // volume goes.
  DecodeCache decoded;
};

const std::vector<uint8_t>* Decoded(DecodeCache& cache, const uint8_t* data, size_t size) {
  // The new entry starts out null, and a failed decode leaves it so. A later walk then finds the
  // entry and gets nullptr at once instead of trying the same data again.
  auto [it, added] = cache.try_emplace({data, size});
  if (added) {
    auto out = std::make_unique<std::vector<uint8_t>>();
    if (LzmaDecodeSectionData(data, size, *out)) it->second = std::move(out);
  }
  // The vector belongs to the cache. The pointer stays good when more streams are added, because
  // the map holds each vector through a unique_ptr.
  return it->second.get();
}

struct State {
  std::vector<std::unique_ptr<Volume>> volumes;
  // What Deliver returns when the caller's buffer is too small; SetShortBufferStatus changes it
  // and Reset restores it.
  EFI_STATUS shortBufferStatus = EFI_BUFFER_TOO_SMALL;
};

State& S() {
  static State state;
  return state;
}

Volume* VolumeOf(const EFI_FIRMWARE_VOLUME2_PROTOCOL* This) {
  // The pointer is compared with the mounted volumes and not followed, so a protocol pointer kept
  // after its volume was unmounted gives nullptr here rather than a read of freed memory.
  if (This == nullptr) return nullptr;
  for (const auto& v : S().volumes)
    if (&v->instance.protocol == This) return v.get();
  return nullptr;
}

const FileEntry* FindFile(const Volume& volume, const EFI_GUID& name) {
  // The files are in image order, so when a name occurs twice the first one is found.
  for (const FileEntry& f : volume.files)
    if (f.name == name) return &f;
  return nullptr;
}

// ---- the volume header -------------------------------------------------------------------------

struct HeaderInfo {
  bool erasePolarity = false;
  UINT32 attributes = 0;
  bool named = false;
  EFI_GUID name{};
  // Offset of the first file header from the start of the volume, a multiple of 8.
  size_t filesStart = 0;
};

EFI_STATUS CheckHeader(const uint8_t* fv, size_t size, HeaderInfo& info) {
  // Has to come first: the fixed fields read below all lie within these 72 bytes.
  if (size < kMinHeaderLength) return EFI_VOLUME_CORRUPTED;
  if (U32(fv + offsetof(EFI_FIRMWARE_VOLUME_HEADER, Signature)) != EFI_FVH_SIGNATURE) return EFI_VOLUME_CORRUPTED;
  // The length has to match exactly, so an image with bytes left over after the volume is refused
  // just as a truncated one is.
  if (U64(fv + offsetof(EFI_FIRMWARE_VOLUME_HEADER, FvLength)) != size) return EFI_VOLUME_CORRUPTED;
  const size_t headerLength = U16(fv + offsetof(EFI_FIRMWARE_VOLUME_HEADER, HeaderLength));
  // The length has to be even because the checksum below runs over 16-bit words; an odd length
  // would make the last word reach one byte past the header.
  if (headerLength < kMinHeaderLength || headerLength > size || headerLength % 2 != 0) return EFI_VOLUME_CORRUPTED;

  // The header's own checksum field is part of the sum and is chosen so that all the words
  // together give zero modulo 2^16.
  uint16_t sum = 0;
  for (size_t i = 0; i < headerLength; i += 2) sum = static_cast<uint16_t>(sum + U16(fv + i));
  if (sum != 0) return EFI_VOLUME_CORRUPTED;

  // The block map ends with {0, 0} inside the header and covers the volume exactly.
  uint64_t covered = 0;
  bool ended = false;
  // The condition asks for a whole entry, so a map that runs to the end of the header without its
  // terminator leaves ended false and is refused. For a 64 KiB volume, {16, 0x1000} followed by
  // {0, 0} gives 16 * 4096 = 65536 and passes.
  for (size_t at = offsetof(EFI_FIRMWARE_VOLUME_HEADER, BlockMap); at + sizeof(EFI_FV_BLOCK_MAP_ENTRY) <= headerLength;
       at += sizeof(EFI_FV_BLOCK_MAP_ENTRY)) {
    const uint64_t blocks = U32(fv + at);
    const uint64_t length = U32(fv + at + 4);
    if (blocks == 0 && length == 0) {
      ended = true;
      break;
    }
    // Both zero was the terminator above; an entry with just one of them zero describes no space
    // and is treated as corrupt.
    if (blocks == 0 || length == 0) return EFI_VOLUME_CORRUPTED;
    covered += blocks * length;  // at most 2^64 / 2^8 entries' worth: cannot wrap within a 64 KiB header
    if (covered > size) return EFI_VOLUME_CORRUPTED;
  }
  if (!ended || covered != size) return EFI_VOLUME_CORRUPTED;

  // Checked after the structure, so EFI_UNSUPPORTED means a well-formed volume with another file
  // system, while a damaged one gives EFI_VOLUME_CORRUPTED.
  const EFI_GUID fileSystem = GuidAt(fv + offsetof(EFI_FIRMWARE_VOLUME_HEADER, FileSystemGuid));
  if (!(fileSystem == gEfiFirmwareFileSystem2Guid) && !(fileSystem == gEfiFirmwareFileSystem3Guid))
    return EFI_UNSUPPORTED;

  info.attributes = U32(fv + offsetof(EFI_FIRMWARE_VOLUME_HEADER, Attributes));
  info.erasePolarity = (info.attributes & EFI_FVB2_ERASE_POLARITY) != 0;
  info.filesStart = AlignUp(headerLength, 8);

  const size_t extOffset = U16(fv + offsetof(EFI_FIRMWARE_VOLUME_HEADER, ExtHeaderOffset));
  if (extOffset != 0) {
    // The order matters: extOffset > size is ruled out before the subtraction, which would
    // otherwise wrap to a huge value and let the check pass.
    if (extOffset < headerLength || extOffset > size || size - extOffset < sizeof(EFI_FIRMWARE_VOLUME_EXT_HEADER))
      return EFI_VOLUME_CORRUPTED;
    const size_t extSize = U32(fv + extOffset + offsetof(EFI_FIRMWARE_VOLUME_EXT_HEADER, ExtHeaderSize));
    if (extSize < sizeof(EFI_FIRMWARE_VOLUME_EXT_HEADER) || extSize > size - extOffset) return EFI_VOLUME_CORRUPTED;
    // With an extended header the volume has a GUID, which VolumeDevicePath uses in place of the
    // memory address. At offset 96 with the smallest size of 20 bytes, the header ends at 116 and
    // the files start at 120.
    info.named = true;
    info.name = GuidAt(fv + extOffset);
    // The extended header normally sits in a pad file at the start; the files follow it.
    info.filesStart = AlignUp(extOffset + extSize, 8);
  }
  return EFI_SUCCESS;
}

// ---- the file list -----------------------------------------------------------------------------

bool HeaderChecksumOk(const uint8_t* header, size_t headerSize) {
  // An 8-bit sum over the header, the large form included when headerSize says so. The State byte
  // and the file checksum are taken out again because the header checksum does not cover them, so
  // a change of state leaves the result as it was.
  uint8_t sum = 0;
  for (size_t i = 0; i < headerSize; ++i) sum = static_cast<uint8_t>(sum + header[i]);
  sum = static_cast<uint8_t>(sum - header[offsetof(EFI_FFS_FILE_HEADER, State)] -
                             header[offsetof(EFI_FFS_FILE_HEADER, IntegrityCheckFile)]);
  return sum == 0;
}

// From the first file to free space, to the end, or to a header that cannot be trusted. Pad
// files, deleted files and files whose data was never completed are left out.
std::vector<FileEntry> ListFiles(const uint8_t* fv, size_t size, const HeaderInfo& info) {
  std::vector<FileEntry> files;
  // Flash that has been erased reads as all ones or all zeros, depending on the volume's erase
  // polarity; a header made up wholly of that value marks the start of free space.
  const uint8_t erased = info.erasePolarity ? 0xFF : 0x00;
  size_t at = info.filesStart;
  // Rounding up at the end of the loop can carry at past the end of the volume, so it is compared
  // with size before the subtraction, which would wrap.
  while (at <= size && size - at >= sizeof(EFI_FFS_FILE_HEADER)) {
    const uint8_t* h = fv + at;
    bool free = true;
    for (size_t i = 0; i < sizeof(EFI_FFS_FILE_HEADER) && free; ++i) free = h[i] == erased;
    if (free) break;

    const UINT8 attributes = h[offsetof(EFI_FFS_FILE_HEADER, Attributes)];
    size_t headerSize = sizeof(EFI_FFS_FILE_HEADER);
    uint64_t fileSize = U24(h + offsetof(EFI_FFS_FILE_HEADER, Size));
    // A large file has the longer header with a 64-bit size, and its 24-bit size field is not
    // used. The longer header has to fit as well before that size is read.
    if (attributes & FFS_ATTRIB_LARGE_FILE) {
      headerSize = sizeof(EFI_FFS_FILE_HEADER2);
      if (size - at < headerSize) break;
      fileSize = U64(h + offsetof(EFI_FFS_FILE_HEADER2, ExtendedSize));
    }
    // Keeps the data size below from wrapping, keeps the file inside the volume, and makes each
    // round move forward by at least a header.
    if (fileSize < headerSize || fileSize > size - at) break;

    UINT8 state = h[offsetof(EFI_FFS_FILE_HEADER, State)];
    // With erase polarity 1 a state bit is set by clearing it, so the byte is inverted to make a 1
    // mean reached. A stored 0xF8 becomes 0x07: header construction, header valid and data valid.
    if (info.erasePolarity) state = static_cast<UINT8>(~state);
    const bool headerInvalid = (state & EFI_FILE_HEADER_INVALID) != 0;
    // A header marked invalid is not checked further, but its size is still used to step over it
    // to the next file.
    if (!headerInvalid) {
      if (!(state & EFI_FILE_HEADER_VALID)) break;  // still being written: nothing after it is known
      if (!HeaderChecksumOk(h, headerSize)) break;
    }
    const bool usable = !headerInvalid && !(state & EFI_FILE_DELETED) && (state & EFI_FILE_DATA_VALID) &&
                        h[offsetof(EFI_FFS_FILE_HEADER, Type)] != EFI_FV_FILETYPE_FFS_PAD;
    if (usable) {
      FileEntry f;
      f.name = GuidAt(h);
      f.type = h[offsetof(EFI_FFS_FILE_HEADER, Type)];
      f.ffsAttributes = attributes;
      f.dataOffset = at + headerSize;
      f.dataSize = static_cast<size_t>(fileSize) - headerSize;
      files.push_back(f);
    }
    // File headers lie on 8-byte boundaries counted from the start of the volume: a file at 72
    // with a size of 45 ends at 117, and the next header is at 120.
    at = AlignUp(at + static_cast<size_t>(fileSize), 8);
  }
  return files;
}

EFI_FV_FILE_ATTRIBUTES FileAttributes(const Volume& volume, const FileEntry& file) {
  // The low bits of the result hold the alignment as a power of two, while FFS stores a 3-bit
  // index. Index 3 gives 9, which is 512 bytes; with kFfsAttribDataAlignment2 set the same index
  // gives 17 + 3 = 20, which is 1 MiB.
  static constexpr UINT8 kLog2Alignment[8] = {0, 4, 7, 9, 10, 12, 15, 16};
  const unsigned field = (file.ffsAttributes & FFS_ATTRIB_DATA_ALIGNMENT) >> 3;
  EFI_FV_FILE_ATTRIBUTES a = (file.ffsAttributes & kFfsAttribDataAlignment2) ? 17 + field : kLog2Alignment[field];
  if (file.ffsAttributes & FFS_ATTRIB_FIXED) a |= EFI_FV_FILE_ATTRIB_FIXED;
  if (volume.attributes & kFvb2MemoryMapped) a |= EFI_FV_FILE_ATTRIB_MEMORY_MAPPED;
  return a;
}

// ---- sections ----------------------------------------------------------------------------------

// Calls visit(type, body, bodySize) for every section of the stream in order, an encapsulation
// section before the sections it holds; visit returns true to stop. EFI_VOLUME_CORRUPTED when a
// section does not fit what holds it (the sections before it have been visited).
template <typename Visit>
EFI_STATUS WalkSections(const uint8_t* stream, size_t size, Visit& visit, bool& stopped, DecodeCache& cache,
                        int depth) {
  // WalkFileSections starts at depth 0, and every encapsulation that is entered adds one.
  if (depth > kMaxSectionDepth) return EFI_VOLUME_CORRUPTED;
  size_t at = 0;
  // The stopped flag is shared by all levels of the recursion, so a visit that ends the search
  // deep inside also ends the loops around it. A tail shorter than a section header is passed over
  // without an error.
  while (!stopped && at < size && size - at >= sizeof(EFI_COMMON_SECTION_HEADER)) {
    const uint8_t* s = stream + at;
    const UINT8 type = s[offsetof(EFI_COMMON_SECTION_HEADER, Type)];
    size_t headerSize = sizeof(EFI_COMMON_SECTION_HEADER);
    size_t sectionSize = U24(s);
    // All ones in the 24-bit size means that the real size is in the 32-bit field of the longer
    // header.
    if (sectionSize == 0xFFFFFF) {
      headerSize = sizeof(EFI_COMMON_SECTION_HEADER2);
      if (size - at < headerSize) return EFI_VOLUME_CORRUPTED;
      sectionSize = U32(s + offsetof(EFI_COMMON_SECTION_HEADER2, ExtendedSize));
    }
    // A size smaller than its own header would make bodySize wrap, and a size of zero would keep
    // the loop in place.
    if (sectionSize < headerSize || sectionSize > size - at) return EFI_VOLUME_CORRUPTED;
    const uint8_t* body = s + headerSize;
    const size_t bodySize = sectionSize - headerSize;

    // The visit comes before any unpacking, so a search for an encapsulation section itself gets
    // its body as stored.
    if (visit(type, body, bodySize)) {
      stopped = true;
      break;
    }

    if (type == EFI_SECTION_COMPRESSION) {
      if (bodySize < kCompressionFixed) return EFI_VOLUME_CORRUPTED;
      const size_t length = U32(body);
      // Only stored (type 0) streams can be searched; other compressions are skipped.
      if (body[4] == EFI_NOT_COMPRESSED) {
        // The stored length may be shorter than what is left of the section; the bytes after it
        // are not searched.
        if (length > bodySize - kCompressionFixed) return EFI_VOLUME_CORRUPTED;
        EFI_STATUS status = WalkSections(body + kCompressionFixed, length, visit, stopped, cache, depth + 1);
        if (EFI_ERROR(status)) return status;
      }
    } else if (type == EFI_SECTION_GUID_DEFINED) {
      if (bodySize < kGuidSectionFixed) return EFI_VOLUME_CORRUPTED;
      const EFI_GUID guid = GuidAt(body);
      const size_t dataOffset = U16(body + sizeof(EFI_GUID));  // from the start of the section
      const uint16_t attributes = U16(body + sizeof(EFI_GUID) + 2);
      // The offset counts the section header too, so with the 4-byte header it is at least 4 + 20
      // = 24. A larger value leaves room for data specific to the GUID, which is skipped.
      if (dataOffset < headerSize + kGuidSectionFixed || dataOffset > sectionSize) return EFI_VOLUME_CORRUPTED;
      const uint8_t* data = s + dataOffset;
      const size_t dataSize = sectionSize - dataOffset;
      EFI_STATUS status = EFI_SUCCESS;
      // Without this attribute the contents can be read as they lie, so they are walked directly
      // whatever the GUID is.
      if (!(attributes & EFI_GUIDED_SECTION_PROCESSING_REQUIRED)) {
        status = WalkSections(data, dataSize, visit, stopped, cache, depth + 1);
      } else if (guid == gEfiLzmaCustomDecompressGuid) {
        const std::vector<uint8_t>* decoded = Decoded(cache, data, dataSize);
        // Data that does not decode ends the whole walk, so sections that come later in the file
        // are not reached either.
        if (decoded == nullptr) return EFI_VOLUME_CORRUPTED;
        status = WalkSections(decoded->data(), decoded->size(), visit, stopped, cache, depth + 1);
      }  // other processing: nothing here can undo it, so its sections stay unseen
      if (EFI_ERROR(status)) return status;
    }
    // Sections are aligned to 4 bytes from the start of their own stream, not of the volume: one
    // at 0 with a size of 29 is followed by one at 32. The last one may carry at past size, which
    // the loop condition allows for.
    at = AlignUp(at + sectionSize, 4);
  }
  return EFI_SUCCESS;
}

// The visit is taken by value and then shared by reference through all levels. A caller that wants
// a result back has its lambda capture variables by reference.
template <typename Visit>
EFI_STATUS WalkFileSections(Volume& volume, const FileEntry& file, Visit visit) {
  bool stopped = false;
  return WalkSections(volume.image.get() + file.dataOffset, file.dataSize, visit, stopped, volume.decoded, 0);
}

// Files whose data is not a section stream.
bool HasSections(const FileEntry& file) { return file.type != EFI_FV_FILETYPE_RAW; }

// ---- handing data to the caller ----------------------------------------------------------------

EFI_STATUS Deliver(const uint8_t* data, size_t size, VOID** Buffer, UINTN* BufferSize) {
  // A null *Buffer asks for the memory to be allocated here from boot services pool; the caller
  // then owns it. If the allocation fails, *BufferSize is left alone.
  if (*Buffer == nullptr) {
    EFI_BOOT_SERVICES* bs = BootServices();
    if (bs->AllocatePool == nullptr) return EFI_NOT_READY;
    EFI_STATUS status = bs->AllocatePool(EfiBootServicesData, size, Buffer);
    if (EFI_ERROR(status)) return EFI_OUT_OF_RESOURCES;
    if (size != 0) std::memcpy(*Buffer, data, size);
    *BufferSize = size;
    return EFI_SUCCESS;
  }
  // A short buffer gets as much as fits, and *BufferSize becomes the full size so that the caller
  // can try again. With 16 bytes offered for 40, the first 16 are copied, 40 is stored and the
  // short-buffer status is returned.
  if (*BufferSize < size) {
    if (*BufferSize != 0) std::memcpy(*Buffer, data, *BufferSize);
    *BufferSize = size;
    return S().shortBufferStatus;
  }
  if (size != 0) std::memcpy(*Buffer, data, size);
  *BufferSize = size;
  return EFI_SUCCESS;
}

// ---- the protocol members ----------------------------------------------------------------------

EFI_STATUS EFIAPI GetVolumeAttributes(const EFI_FIRMWARE_VOLUME2_PROTOCOL* This, EFI_FV_ATTRIBUTES* FvAttributes) {
  ServiceEntry entry("Fv.GetVolumeAttributes", Query(This));
  Volume* volume = VolumeOf(This);
  if (volume == nullptr || FvAttributes == nullptr) return EFI_INVALID_PARAMETER;
  // The FV2 bits share their places with the volume header's; sticky write, memory mapped and
  // erase polarity have none, and this volume cannot be written.
  constexpr EFI_FV_ATTRIBUTES kKept = 0x001FF1FFULL & ~(EFI_FV2_WRITE_ENABLE_CAP | EFI_FV2_WRITE_STATUS);
  *FvAttributes = (volume->attributes & kKept) | EFI_FV2_WRITE_DISABLE_CAP;
  return EFI_SUCCESS;
}

// A valid call is refused too, and the caller's attributes are left as they were.
EFI_STATUS EFIAPI SetVolumeAttributes(const EFI_FIRMWARE_VOLUME2_PROTOCOL* This, EFI_FV_ATTRIBUTES* FvAttributes) {
  ServiceEntry entry("Fv.SetVolumeAttributes", kActs);
  if (VolumeOf(This) == nullptr || FvAttributes == nullptr) return EFI_INVALID_PARAMETER;
  return EFI_ACCESS_DENIED;
}

EFI_STATUS EFIAPI ReadFile(const EFI_FIRMWARE_VOLUME2_PROTOCOL* This, const EFI_GUID* NameGuid, VOID** Buffer,
                           UINTN* BufferSize, EFI_FV_FILETYPE* FoundType, EFI_FV_FILE_ATTRIBUTES* FileAttributesOut,
                           UINT32* AuthenticationStatus) {
  ServiceEntry entry("Fv.ReadFile", kActs);
  Volume* volume = VolumeOf(This);
  if (volume == nullptr || NameGuid == nullptr || BufferSize == nullptr) return EFI_INVALID_PARAMETER;
  const FileEntry* file = FindFile(*volume, *NameGuid);
  if (file == nullptr) return EFI_NOT_FOUND;
  // The outputs are set before the data is delivered, so a caller whose buffer turns out too small
  // still learns the type and attributes.
  if (FoundType != nullptr) *FoundType = file->type;
  if (FileAttributesOut != nullptr) *FileAttributesOut = FileAttributes(*volume, *file);
  if (AuthenticationStatus != nullptr) *AuthenticationStatus = 0;
  // A null Buffer asks for information alone; a non-null Buffer that points to null goes on to
  // Deliver, which allocates.
  if (Buffer == nullptr) {  // the size, type and attributes only
    *BufferSize = file->dataSize;
    return EFI_SUCCESS;
  }
  return Deliver(volume->image.get() + file->dataOffset, file->dataSize, Buffer, BufferSize);
}

EFI_STATUS EFIAPI ReadSection(const EFI_FIRMWARE_VOLUME2_PROTOCOL* This, const EFI_GUID* NameGuid,
                              EFI_SECTION_TYPE SectionType, UINTN SectionInstance, VOID** Buffer, UINTN* BufferSize,
                              UINT32* AuthenticationStatus) {
  ServiceEntry entry("Fv.ReadSection", kActs);
  Volume* volume = VolumeOf(This);
  if (volume == nullptr || NameGuid == nullptr || Buffer == nullptr || BufferSize == nullptr)
    return EFI_INVALID_PARAMETER;
  const FileEntry* file = FindFile(*volume, *NameGuid);
  if (file == nullptr) return EFI_NOT_FOUND;
  if (AuthenticationStatus != nullptr) *AuthenticationStatus = 0;
  // The whole file data, headers of its sections included; SectionInstance plays no part. This
  // comes before the HasSections test, so it works for raw files too.
  if (SectionType == EFI_SECTION_ALL)
    return Deliver(volume->image.get() + file->dataOffset, file->dataSize, Buffer, BufferSize);
  if (!HasSections(*file)) return EFI_NOT_FOUND;

  UINTN seen = 0;
  bool found = false;
  EFI_STATUS delivered = EFI_SUCCESS;
  EFI_STATUS status = WalkFileSections(*volume, *file, [&](UINT8 type, const uint8_t* body, size_t bodySize) {
    // Returning false lets the walk go on, into encapsulated sections as well, so instances are
    // numbered across all nesting levels in the order of the walk.
    if (type != SectionType) return false;
    // Counts from zero: for instance 1 the first match compares 0 and moves on, and the second
    // compares 1 and is delivered.
    if (seen++ != SectionInstance) return false;
    found = true;
    delivered = Deliver(body, bodySize, Buffer, BufferSize);
    return true;
  });
  // Once the section was found, the outcome of Deliver is the answer, including the short-buffer
  // status. Otherwise damage met on the way is reported in preference to EFI_NOT_FOUND, since the
  // section might lie behind it.
  if (found) return delivered;
  return EFI_ERROR(status) ? status : EFI_NOT_FOUND;
}

EFI_STATUS EFIAPI WriteFile(const EFI_FIRMWARE_VOLUME2_PROTOCOL* This, UINT32 NumberOfFiles,
                            EFI_FV_WRITE_POLICY WritePolicy, EFI_FV_WRITE_FILE_DATA* FileData) {
  ServiceEntry entry("Fv.WriteFile", kActs);
  return EFI_WRITE_PROTECTED;
}

EFI_STATUS EFIAPI GetNextFile(const EFI_FIRMWARE_VOLUME2_PROTOCOL* This, VOID* Key, EFI_FV_FILETYPE* FileType,
                              EFI_GUID* NameGuid, EFI_FV_FILE_ATTRIBUTES* Attributes, UINTN* Size) {
  ServiceEntry entry("Fv.GetNextFile", kActs);
  Volume* volume = VolumeOf(This);
  if (volume == nullptr || Key == nullptr || FileType == nullptr || NameGuid == nullptr || Attributes == nullptr ||
      Size == nullptr)
    return EFI_INVALID_PARAMETER;
  // The key holds the index of the next file to look at; all zero starts from the first.
  UINT64 next;
  // Copied rather than cast, because the caller's key is a plain block of KeySize bytes with no
  // promise of alignment.
  std::memcpy(&next, Key, sizeof(next));
  for (UINT64 i = next; i < volume->files.size(); ++i) {
    const FileEntry& f = volume->files[i];
    // FileType is both the filter and the result: after a hit it holds the type found, so a caller
    // listing all types has to set it back to EFI_FV_FILETYPE_ALL before the next call.
    if (*FileType != EFI_FV_FILETYPE_ALL && f.type != *FileType) continue;
    *FileType = f.type;
    *NameGuid = f.name;
    *Attributes = FileAttributes(*volume, f);
    *Size = f.dataSize;
    // A match at index 2 stores 3, so the next call goes on behind it.
    next = i + 1;
    std::memcpy(Key, &next, sizeof(next));
    return EFI_SUCCESS;
  }
  // Neither the key nor the other outputs have been touched, so calling again at the end gives the
  // same answer.
  return EFI_NOT_FOUND;
}

EFI_STATUS EFIAPI GetInfo(const EFI_FIRMWARE_VOLUME2_PROTOCOL* This, const EFI_GUID* InformationType, UINTN* BufferSize,
                          VOID* Buffer) {
  ServiceEntry entry("Fv.GetInfo", Query(This, InformationType));
  return EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI SetInfo(const EFI_FIRMWARE_VOLUME2_PROTOCOL* This, const EFI_GUID* InformationType, UINTN BufferSize,
                          const VOID* Buffer) {
  ServiceEntry entry("Fv.SetInfo", kActs);
  return EFI_UNSUPPORTED;
}

// ---- mounting ----------------------------------------------------------------------------------

std::vector<uint8_t> VolumeDevicePath(const Volume& volume, const HeaderInfo& info) {
  // Needs the image and its size to be in place in the volume already, because an unnamed volume
  // is identified by the address range of its bytes.
  std::vector<uint8_t> path;
  if (info.named) {
    MEDIA_FW_VOL_DEVICE_PATH node{};
    node.Header.Type = MEDIA_DEVICE_PATH;
    node.Header.SubType = MEDIA_PIWG_FW_VOL_DP;
    SetDevicePathNodeLength(&node.Header, sizeof(node));
    node.FvName = info.name;
    const auto* p = reinterpret_cast<const uint8_t*>(&node);
    path.assign(p, p + sizeof(node));
  } else {
    MemoryMappedDevicePath node{};
    node.Header.Type = HARDWARE_DEVICE_PATH;
    node.Header.SubType = HW_MEMMAP_DP;
    SetDevicePathNodeLength(&node.Header, sizeof(node));
    node.MemoryType = EfiMemoryMappedIO;
    node.StartingAddress = reinterpret_cast<uintptr_t>(volume.image.get());
    // The end address is inclusive: a start of 0x1000 and a size of 0x200 give 0x11FF. The size is
    // not zero here, since CheckHeader has passed.
    node.EndingAddress = node.StartingAddress + volume.size - 1;
    const auto* p = reinterpret_cast<const uint8_t*>(&node);
    path.assign(p, p + sizeof(node));
  }
  EFI_DEVICE_PATH_PROTOCOL end{END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, {4, 0}};
  const auto* e = reinterpret_cast<const uint8_t*>(&end);
  path.insert(path.end(), e, e + sizeof(end));
  return path;
}

EFI_STATUS Mount(std::vector<uint8_t> image, EFI_HANDLE parent, EFI_HANDLE* handle, const MountOptions& options) {
  if (handle == nullptr) return EFI_INVALID_PARAMETER;
  EFI_BOOT_SERVICES* bs = BootServices();
  if (bs->InstallProtocolInterface == nullptr || bs->AllocatePool == nullptr) return EFI_NOT_READY;

  auto volume = std::make_unique<Volume>();
  volume->size = image.size();
  // The volume works on its own copy of exactly the given size, and all offsets and cached
  // pointers refer to this array.
  volume->image = std::make_unique<uint8_t[]>(volume->size);
  if (volume->size != 0) std::memcpy(volume->image.get(), image.data(), volume->size);
  image = {};

  HeaderInfo info;
  // Nothing is installed up to this point, so a refused image just frees the volume on return.
  EFI_STATUS status = CheckHeader(volume->image.get(), volume->size, info);
  if (EFI_ERROR(status)) return status;
  volume->attributes = info.attributes;
  volume->files = ListFiles(volume->image.get(), volume->size, info);
  volume->devicePath = VolumeDevicePath(*volume, info);

  // Refers into the heap object, so the address stays right when the unique_ptr is moved into the
  // list below.
  EFI_FIRMWARE_VOLUME2_PROTOCOL& p = volume->instance.protocol;
  p.GetVolumeAttributes = GetVolumeAttributes;
  p.SetVolumeAttributes = SetVolumeAttributes;
  p.ReadFile = ReadFile;
  p.ReadSection = ReadSection;
  p.WriteFile = WriteFile;
  p.GetNextFile = GetNextFile;
  // Has to match the number of bytes that GetNextFile copies from and to the key.
  p.KeySize = sizeof(UINT64);
  p.ParentHandle = parent;
  p.GetInfo = GetInfo;
  p.SetInfo = SetInfo;
  volume->instance.volume = volume.get();

  // A null handle makes the first installation create a new one; the device path then goes onto
  // that same handle.
  EFI_HANDLE h = nullptr;
  status = bs->InstallProtocolInterface(&h, &gEfiFirmwareVolume2ProtocolGuid, EFI_NATIVE_INTERFACE, &p);
  if (EFI_ERROR(status)) return status;
  status =
      bs->InstallProtocolInterface(&h, &gEfiDevicePathProtocolGuid, EFI_NATIVE_INTERFACE, volume->devicePath.data());
  if (EFI_ERROR(status)) {
    // The volume is freed on return, so its protocol must not stay behind in the handle database.
    bs->UninstallProtocolInterface(h, &gEfiFirmwareVolume2ProtocolGuid, &p);
    return status;
  }
  volume->handle = h;
  *handle = h;
  // Reports nested volumes alone; the outermost handle goes back through the handle parameter.
  if (parent != nullptr && options.nestedHandles != nullptr) options.nestedHandles->push_back(h);

  {
    LogEvent event("fv.mount");
    if (info.named) event.Guid("name", info.name);
    event.Num("size", static_cast<int64_t>(volume->size)).Num("files", static_cast<int64_t>(volume->files.size()));
    event.Bool("nested", parent != nullptr);
  }

  // The reference outlives the move of the pointer and any growth of the list by nested mounts,
  // because the Volume itself stays where it is.
  Volume& mounted = *volume;
  S().volumes.push_back(std::move(volume));

  if (options.mountNested) {
    // The inner images are copied out first and mounted after the walks are done, so each nested
    // volume owns its bytes and does not depend on this one's memory.
    std::vector<std::vector<uint8_t>> inner;
    for (const FileEntry& f : mounted.files) {
      if (f.type != EFI_FV_FILETYPE_FIRMWARE_VOLUME_IMAGE) continue;
      // The status is not used: volume images found before a damaged section are still mounted.
      WalkFileSections(mounted, f, [&](UINT8 type, const uint8_t* body, size_t bodySize) {
        if (type == EFI_SECTION_FIRMWARE_VOLUME_IMAGE) inner.emplace_back(body, body + bodySize);
        // Going on after a hit collects every volume image in the file, not just the first.
        return false;
      });
    }
    for (std::vector<uint8_t>& bytes : inner) {
      EFI_HANDLE child = nullptr;
      // Each child is mounted with this handle as its parent and the same options, so volumes
      // inside it are mounted in turn. A child that fails does not change the result for this
      // volume.
      Mount(std::move(bytes), h, &child, options);
    }
  }
  return EFI_SUCCESS;
}

}  // namespace

void Reset() {
  // Destroys the volumes along with their images and decoded streams; unlike UnmountVolume, it
  // makes no calls to the boot services.
  S().volumes.clear();
  S().shortBufferStatus = EFI_BUFFER_TOO_SMALL;
}

EFI_STATUS UnmountVolume(EFI_HANDLE handle) {
  auto& volumes = S().volumes;
  auto it = std::find_if(volumes.begin(), volumes.end(), [&](const auto& v) { return v->handle == handle; });
  if (handle == nullptr || it == volumes.end()) return EFI_NOT_FOUND;
  // The nested ones first: they name this one as their parent.
  std::vector<EFI_HANDLE> children;
  for (const auto& v : volumes)
    if (v->instance.protocol.ParentHandle == handle) children.push_back(v->handle);
  // The handles were gathered beforehand because each of these calls erases from the list that the
  // loop above went through. Children of children go the same way.
  for (EFI_HANDLE child : children) UnmountVolume(child);
  // Erasing the children may have shifted or invalidated the iterator, so this volume is looked up
  // again.
  it = std::find_if(volumes.begin(), volumes.end(), [&](const auto& v) { return v->handle == handle; });
  Volume& volume = **it;
  EFI_BOOT_SERVICES* bs = BootServices();
  // Both interfaces point into the volume, so they are taken off the handle before it is
  // destroyed.
  bs->UninstallProtocolInterface(handle, &gEfiDevicePathProtocolGuid, volume.devicePath.data());
  bs->UninstallProtocolInterface(handle, &gEfiFirmwareVolume2ProtocolGuid, &volume.instance.protocol);
  volumes.erase(it);
  return EFI_SUCCESS;
}

void SetShortBufferStatus(EFI_STATUS status) { S().shortBufferStatus = status; }

EFI_STATUS MountVolume(std::vector<uint8_t> image, EFI_HANDLE* handle, const MountOptions& options) {
  // The null parent marks an outermost volume: its handle is not added to nestedHandles, and the
  // mount is logged as not nested.
  return Mount(std::move(image), nullptr, handle, options);
}

}  // namespace hosted::fv
