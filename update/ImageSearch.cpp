// The firmware image search (see ImageSearch.h).
#include "update/ImageSearch.h"

#include <cstring>

#include "EngineServices.h"
#include "engine/base/BaseLib.h"
#include "uefi/Guids.h"
#include "uefi/PiFirmwareVolume.h"
#include "uefi/Protocol/Decompress.h"
#include "uefi/Protocol/GuidedSectionExtraction.h"

namespace {

// Searches a flat firmware image for a file by GUID and for a section by type, through nesting and
// compression. FindFile scans for volumes and WalkVolume steps through the files of one; a file
// that wraps another volume goes through SectionList and back into FindFile. SectionList hands
// encapsulating sections to Extract or Decompress, whose output SearchDecoded feeds to SectionList
// again. One Search record travels down the whole recursion with the decode budget and the
// corruption flag. Decoded buffers sit in a file-wide stack because results may point into them,
// so a result must not be used after FreeImageSearchBuffers.
constexpr UINTN kScanStep = 4096;
// The one HeaderLength that FirstFileOffset accepts; a volume with another length is stepped over
// as if it held no files.
constexpr UINTN kVolumeHeaderLength = 72;
constexpr UINT32 kNoMoreSections = 0xFFFFFFFF;
// A 24-bit size with all bits set says that the real size is in the 32-bit field after the common
// header.
constexpr UINT32 kExtendedSectionSize = 0xFFFFFF;
constexpr UINTN kGuidedFields = sizeof(EFI_GUID) + 2 + 2;  // definition GUID, DataOffset, Attributes
constexpr UINTN kCompressionFields = 4 + 1;                // UncompressedLength, CompressionType

// The decoded buffers results point into, in pool memory of their own.
VOID** Buffers;
// Used as a stack height: a branch notes it as its mark and ReleaseTo(mark) frees what was pushed
// since. Slots at or above it hold no live buffer.
UINTN BufferCount;
UINTN BufferRoom;

// One search: what may still be decoded, and whether a size that did not fit was met.
struct Search {
  // Bytes this search may still decode. It goes down with each decoded buffer and is not raised
  // when one is freed, so it bounds the total work, not the memory held at once.
  UINT64 budget;
  // Stays set once raised, so a search that ends without a result reports EFI_VOLUME_CORRUPTED
  // even when the bad size was met in another branch.
  BOOLEAN corrupted;
};

// Fields in an image can lie at any address, so they are copied out with memcpy instead of being
// read through a cast pointer.
UINT16 U16(const UINT8* p) {
  UINT16 v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
// Put together from single bytes, lowest first: 34 12 01 gives 0x011234. Reading four bytes would
// pull in the neighbouring type or attributes byte.
UINT32 U24(const UINT8* p) { return static_cast<UINT32>(p[0] | p[1] << 8 | p[2] << 16); }
UINT32 U32(const UINT8* p) {
  UINT32 v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
UINT64 U64(const UINT8* p) {
  UINT64 v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
// The alignment must be a power of two, or the mask is wrong. AlignUp(13, 8) is 20 & ~7 = 16, and
// a multiple of 8 stays as it is.
UINTN AlignUp(UINTN value, UINTN alignment) { return (value + alignment - 1) & ~(alignment - 1); }

// Pushes Buffer on the stack, whose room grows 8, 16, 32 and so on. On FALSE the buffer was not
// taken and the caller must still free it.
BOOLEAN Keep(VOID* Buffer) {
  if (BufferCount == BufferRoom) {
    const UINTN room = BufferRoom == 0 ? 8 : BufferRoom * 2;
    VOID* grown = ReallocateBuffer(Buffers, BufferRoom * sizeof(VOID*), room * sizeof(VOID*));
    if (grown == nullptr) return FALSE;
    Buffers = static_cast<VOID**>(grown);
    BufferRoom = room;
  }
  Buffers[BufferCount++] = Buffer;
  return TRUE;
}

// Gives back what was kept after Mark: the buffers of a branch that found nothing.
VOID ReleaseTo(UINTN Mark) {
  while (BufferCount > Mark) FreePoolAndClear(&Buffers[--BufferCount]);
}

// A pool buffer of Size counted against the search's budget; null when over it or out of memory.
VOID* Allocate(Search* S, UINT64 Size) {
  // The budget test also keeps the subtraction below from wrapping.
  if (Size > S->budget || Size > MAX_UINTN / 2) return nullptr;
  // A size of zero still asks for one byte, so that a null result means failure and not an empty
  // output.
  VOID* buffer = AllocateBuffer(Size == 0 ? 1 : static_cast<UINTN>(Size));
  if (buffer != nullptr) S->budget -= Size;
  return buffer;
}

// Declared ahead because the functions below call each other in a circle.
EFI_STATUS SectionList(Search* S, const UINT8* List, UINTN Size, UINT8 Type, UINTN Depth, const VOID** Found,
                       UINTN* FoundSize);
EFI_STATUS FindFile(Search* S, const UINT8* Image, UINTN Size, const EFI_GUID* Guid, UINTN Depth, const UINT8** File,
                    UINTN* Header, UINTN* FileSize);

// A section list decoded into Buffer (already counted): kept when it holds the result.
EFI_STATUS SearchDecoded(Search* S, VOID* Buffer, UINTN Size, UINT8 Type, UINTN Depth, const VOID** Found,
                         UINTN* FoundSize) {
  // Taken before Keep, so that a failure frees this buffer along with the nested ones. With mark 2
  // this buffer is in slot 2 and a nested one in slot 3; ReleaseTo(2) frees 3, then 2.
  const UINTN mark = BufferCount;
  if (!Keep(Buffer)) {
    // The buffer did not get onto the stack, so ReleaseTo would not reach it.
    FreePoolAndClear(&Buffer);
    return EFI_OUT_OF_RESOURCES;
  }
  const EFI_STATUS status = SectionList(S, static_cast<const UINT8*>(Buffer), Size, Type, Depth + 1, Found, FoundSize);
  if (EFI_ERROR(status)) ReleaseTo(mark);
  return status;
}

// The compression section at Section (Header bytes of common header, Size in all).
EFI_STATUS Decompress(Search* S, const UINT8* Section, UINTN Size, UINTN Header, UINT8 Type, UINTN Depth,
                      const VOID** Found, UINTN* FoundSize) {
  EFI_BOOT_SERVICES* bs = PlatformServices.BootServices;
  VOID* iface = nullptr;
  // The lookup comes before the compression type is read, so without this protocol stored and LZMA
  // sections are not searched either.
  EFI_STATUS status = bs->LocateProtocol(const_cast<EFI_GUID*>(&gEfiDecompressProtocolGuid), nullptr, &iface);
  if (EFI_ERROR(status)) return status;
  if (iface == nullptr) return EFI_NOT_FOUND;
  // Both fixed fields must be inside the section before the type byte is read and dataSize is
  // worked out, or that subtraction would wrap.
  if (Size < Header + kCompressionFields) {
    S->corrupted = TRUE;
    return EFI_VOLUME_CORRUPTED;
  }
  // The type follows the 32-bit UncompressedLength. That length is not used: output sizes come
  // from GetInfo or from the LZMA decoder.
  const UINT8 compression = Section[Header + 4];
  const UINT8* data = Section + Header + kCompressionFields;
  const UINTN dataSize = Size - Header - kCompressionFields;
  // Stored contents are searched in place: no buffer and no budget, but one level of depth.
  if (compression == EFI_NOT_COMPRESSED) return SectionList(S, data, dataSize, Type, Depth + 1, Found, FoundSize);

  if (compression == EFI_STANDARD_COMPRESSION) {
    auto* decompress = static_cast<EFI_DECOMPRESS_PROTOCOL*>(iface);
    // The protocol takes its sizes as 32-bit values, so a larger one would be cut by the casts
    // below.
    if (dataSize > 0xFFFFFFFFu) return EFI_INVALID_PARAMETER;
    UINT32 destinationSize = 0;
    UINT32 scratchSize = 0;
    status = decompress->GetInfo(decompress, const_cast<UINT8*>(data), static_cast<UINT32>(dataSize), &destinationSize,
                                 &scratchSize);
    if (EFI_ERROR(status)) {
      S->corrupted = TRUE;
      return status;
    }
    // The output counts against the budget; the scratch buffer below does not, as it is freed
    // right after the call.
    VOID* destination = Allocate(S, destinationSize);
    if (destination == nullptr) return EFI_OUT_OF_RESOURCES;
    VOID* scratch = AllocateBuffer(scratchSize == 0 ? 1 : scratchSize);
    // A missing scratch buffer becomes a status, so that both failures run through the same
    // cleanup of the destination.
    status = scratch == nullptr
                 ? EFI_OUT_OF_RESOURCES
                 : decompress->Decompress(decompress, const_cast<UINT8*>(data), static_cast<UINT32>(dataSize),
                                          destination, destinationSize, scratch, scratchSize);
    FreePoolAndClear(&scratch);
    if (EFI_ERROR(status)) {
      // Running out of memory says nothing about the image, so it does not mark it corrupted.
      if (status != EFI_OUT_OF_RESOURCES) S->corrupted = TRUE;
      FreePoolAndClear(&destination);
      return status;
    }
    return SearchDecoded(S, destination, destinationSize, Type, Depth, Found, FoundSize);
  }

  // Any other type: LZMA with its 13-byte header.
  UINT8* decoded = nullptr;
  UINTN decodedSize = 0;
  // The remaining budget goes in as the limit on the decoded size, which keeps the subtraction
  // after it from wrapping.
  status = DecodeLzmaData(data, dataSize, S->budget, &decoded, &decodedSize);
  if (EFI_ERROR(status)) {
    if (status == EFI_INVALID_PARAMETER) S->corrupted = TRUE;
    return status;
  }
  S->budget -= decodedSize;
  return SearchDecoded(S, decoded, decodedSize, Type, Depth, Found, FoundSize);
}

// The GUID-defined section at Section; EFI_UNSUPPORTED when its GUID is no known kind, and then
// the walk goes on, as it does when extraction fails.
EFI_STATUS Extract(Search* S, const UINT8* Section, UINTN Size, UINTN Header, UINT8 Type, UINTN Depth,
                   const VOID** Found, UINTN* FoundSize, BOOLEAN* Extracted) {
  *Extracted = FALSE;
  if (Size < Header + kGuidedFields) {
    S->corrupted = TRUE;
    return EFI_VOLUME_CORRUPTED;
  }
  EFI_GUID guid;
  std::memcpy(&guid, Section + Header, sizeof guid);
  // The GUID is matched before the protocol lookup, so a GUID taken from the image is not used to
  // choose the code that runs.
  if (CompareBytes(&guid, &gEfiLzmaCustomDecompressGuid, sizeof guid) != 0) return EFI_UNSUPPORTED;
  VOID* iface = nullptr;
  EFI_STATUS status = PlatformServices.BootServices->LocateProtocol(
      const_cast<EFI_GUID*>(&gEfiLzmaCustomDecompressGuid), nullptr, &iface);
  if (EFI_ERROR(status) || iface == nullptr) return EFI_NOT_FOUND;
  auto* extraction = static_cast<EFI_GUIDED_SECTION_EXTRACTION_PROTOCOL*>(iface);
  // Starts as null, which asks the extraction protocol to allocate the output itself; the buffer
  // then belongs to this code.
  VOID* out = nullptr;
  UINTN outSize = 0;
  UINT32 authentication = 0;
  status = extraction->ExtractSection(extraction, Section, &out, &outSize, &authentication);
  if (EFI_ERROR(status) || out == nullptr) {
    if (status == EFI_VOLUME_CORRUPTED) S->corrupted = TRUE;
    FreePoolAndClear(&out);
    return EFI_ERROR(status) ? status : EFI_NOT_FOUND;
  }
  // What the firmware decoded counts against the budget too.
  if (outSize > S->budget) {
    FreePoolAndClear(&out);
    return EFI_OUT_OF_RESOURCES;
  }
  S->budget -= outSize;
  *Extracted = TRUE;
  return SearchDecoded(S, out, outSize, Type, Depth, Found, FoundSize);
}

// Returns the first section of the wanted type in depth-first order: an encapsulating section is
// searched before its later neighbours. The caller must pass a list that is readable for Size
// bytes.
EFI_STATUS SectionList(Search* S, const UINT8* List, UINTN Size, UINT8 Type, UINTN Depth, const VOID** Found,
                       UINTN* FoundSize) {
  if (Depth > kImageSearchMostDepth) return EFI_NOT_FOUND;
  UINTN at = 0;
  // The loop keeps at <= Size, so this subtraction cannot wrap.
  while (Size - at >= sizeof(EFI_COMMON_SECTION_HEADER)) {
    const UINT8* section = List + at;
    // Four 0xFF bytes are erased space. This must come before the size test, because their low 24
    // bits equal the extended-size marker and the bytes after them would be read as a size.
    if (U32(section) == kNoMoreSections) break;
    UINTN header = sizeof(EFI_COMMON_SECTION_HEADER);
    UINTN size = U24(section);
    if (size == kExtendedSectionSize) {
      header = sizeof(EFI_COMMON_SECTION_HEADER2);
      if (Size - at < header) {
        S->corrupted = TRUE;
        break;
      }
      size = U32(section + offsetof(EFI_COMMON_SECTION_HEADER2, ExtendedSize));
    }
    // The lower bound also stops a size of 0, with which the walk would stay in place for good.
    if (size < header || size > Size - at) {
      S->corrupted = TRUE;
      break;
    }
    const UINT8 type = section[offsetof(EFI_COMMON_SECTION_HEADER, Type)];
    // Tested before descending, so asking for an encapsulating type returns that section itself
    // and not its contents.
    if (type == Type) {
      *Found = section;
      *FoundSize = size;
      return EFI_SUCCESS;
    }
    if (type == EFI_SECTION_GUID_DEFINED) {
      BOOLEAN extracted = FALSE;
      const EFI_STATUS status = Extract(S, section, size, header, Type, Depth, Found, FoundSize, &extracted);
      if (extracted) return status;  // the search inside an extracted section is final
    } else if (type == EFI_SECTION_COMPRESSION) {
      // Unlike an extracted section, a compression section without a match does not end the walk;
      // the next one is tried.
      if (!EFI_ERROR(Decompress(S, section, size, header, Type, Depth, Found, FoundSize))) return EFI_SUCCESS;
    }
    at += size;
    // Sections start at multiples of 4 from the start of the list. One that ends at 29 is followed
    // by 3 bytes of padding and the next starts at 32; with fewer than 3 bytes left the list is
    // over.
    if (at % 4 != 0) {
      if (Size - at < 4 - at % 4) break;
      at = AlignUp(at, 4);
    }
  }
  return S->corrupted ? EFI_VOLUME_CORRUPTED : EFI_NOT_FOUND;
}

// The first file offset of the volume at Volume (Length bytes), or 0 when it has none.
UINTN FirstFileOffset(Search* S, const UINT8* Volume, UINTN Length) {
  // This read needs no check of its own: FindFile passes on a volume only when its length covers
  // the fixed header.
  const UINT16 headerLength = U16(Volume + offsetof(EFI_FIRMWARE_VOLUME_HEADER, HeaderLength));
  if (headerLength != kVolumeHeaderLength) return 0;
  const UINT16 extOffset = U16(Volume + offsetof(EFI_FIRMWARE_VOLUME_HEADER, ExtHeaderOffset));
  if (extOffset == 0) return kVolumeHeaderLength;
  // The length is compared first so that the subtraction after it cannot wrap.
  if (extOffset < kVolumeHeaderLength || Length < sizeof(EFI_FIRMWARE_VOLUME_EXT_HEADER) ||
      extOffset > Length - sizeof(EFI_FIRMWARE_VOLUME_EXT_HEADER)) {
    S->corrupted = TRUE;
    return 0;
  }
  const UINT32 extSize = U32(Volume + extOffset + offsetof(EFI_FIRMWARE_VOLUME_EXT_HEADER, ExtHeaderSize));
  if (extSize < sizeof(EFI_FIRMWARE_VOLUME_EXT_HEADER) || extSize > Length - extOffset) {
    S->corrupted = TRUE;
    return 0;
  }
  // Files start at multiples of 8: an extended header at 96 with size 20 ends at 116, so the first
  // file is at 120. The result can lie past Length, which WalkVolume tests for.
  return AlignUp(static_cast<UINTN>(extOffset) + extSize, 8);
}

// Walks the files of one volume (Length bytes, already within the image).
EFI_STATUS WalkVolume(Search* S, const UINT8* Volume, UINTN Length, const EFI_GUID* Guid, UINTN Depth,
                      const UINT8** File, UINTN* Header, UINTN* FileSize) {
  UINTN at = FirstFileOffset(S, Volume, Length);
  if (at == 0) return EFI_NOT_FOUND;
  // at < Length comes first, since rounding up to 8 can carry at past the end and the subtraction
  // would then wrap.
  while (at < Length && Length - at >= sizeof(EFI_FFS_FILE_HEADER)) {
    const UINT8* file = Volume + at;
    // A State byte of 0xFF is erased flash: the free space after the last file.
    if (file[offsetof(EFI_FFS_FILE_HEADER, State)] == 0xFF) break;
    UINTN header = sizeof(EFI_FFS_FILE_HEADER);
    UINT64 size = U24(file + offsetof(EFI_FFS_FILE_HEADER, Size));
    if ((file[offsetof(EFI_FFS_FILE_HEADER, Attributes)] & FFS_ATTRIB_LARGE_FILE) != 0) {
      header = sizeof(EFI_FFS_FILE_HEADER2);
      // The size is the 32-bit field at 24; a file whose 64-bit size goes past 4 GiB is none.
      size = Length - at < header ? 0 : U64(file + offsetof(EFI_FFS_FILE_HEADER2, ExtendedSize));
    }
    if (size < header || size > Length - at) {
      S->corrupted = TRUE;
      break;
    }
    // The name GUID is the first field of the file header, so the file's own address is compared.
    if (CompareBytes(file, Guid, sizeof(EFI_GUID)) == 0) {
      *File = file;
      *Header = header;
      *FileSize = static_cast<UINTN>(size);
      return EFI_SUCCESS;
    }
    if (file[offsetof(EFI_FFS_FILE_HEADER, Type)] == EFI_FV_FILETYPE_FIRMWARE_VOLUME_IMAGE) {
      // The buffers that hold a nested volume must outlive SectionList, since FindFile reads them,
      // and go when the wanted file is not inside.
      const UINTN mark = BufferCount;
      const VOID* found = nullptr;
      UINTN foundSize = 0;
      if (!EFI_ERROR(SectionList(S, file + header, static_cast<UINTN>(size) - header, EFI_SECTION_FIRMWARE_VOLUME_IMAGE,
                                 Depth, &found, &foundSize))) {
        const UINT8* section = static_cast<const UINT8*>(found);
        // SectionList has checked that the section is at least as long as its header, so the
        // subtraction in the next call cannot wrap.
        const UINTN sectionHeader = U24(section) == kExtendedSectionSize ? sizeof(EFI_COMMON_SECTION_HEADER2)
                                                                         : sizeof(EFI_COMMON_SECTION_HEADER);
        if (!EFI_ERROR(FindFile(S, section + sectionHeader, foundSize - sectionHeader, Guid, Depth + 1, File, Header,
                                FileSize)))
          return EFI_SUCCESS;
      }
      ReleaseTo(mark);
    }
    at += static_cast<UINTN>(size);
    at = AlignUp(at, 8);
  }
  // Says nothing of corruption here; FindFile turns the flag into the status once the whole image
  // is scanned.
  return EFI_NOT_FOUND;
}

EFI_STATUS FindFile(Search* S, const UINT8* Image, UINTN Size, const EFI_GUID* Guid, UINTN Depth, const UINT8** File,
                    UINTN* Header, UINTN* FileSize) {
  if (Depth > kImageSearchMostDepth) return EFI_NOT_FOUND;
  UINTN base = 0;  // where the scan of the area after the last volume starts
  UINTN step = 0;
  while (base + step < Size) {
    const UINTN at = base + step;
    // A tail too short for a header is stepped over like any other place without a signature.
    if (Size - at < sizeof(EFI_FIRMWARE_VOLUME_HEADER) ||
        U32(Image + at + offsetof(EFI_FIRMWARE_VOLUME_HEADER, Signature)) != EFI_FVH_SIGNATURE) {
      step += kScanStep;
      continue;
    }
    const UINT64 length = U64(Image + at + offsetof(EFI_FIRMWARE_VOLUME_HEADER, FvLength));
    // The lower bound lets WalkVolume read the header fields; the upper one keeps its reads inside
    // the image.
    if (length < sizeof(EFI_FIRMWARE_VOLUME_HEADER) || length > Size - at) {
      // A volume that does not fit is not walked; the scan goes on at the next step.
      S->corrupted = TRUE;
      step += kScanStep;
      continue;
    }
    if (!EFI_ERROR(WalkVolume(S, Image + at, static_cast<UINTN>(length), Guid, Depth, File, Header, FileSize)))
      return EFI_SUCCESS;
    // Probing starts again right behind the volume: one at 0x10000 with length 0x5000 is followed
    // by probes at 0x15000, 0x16000 and so on.
    base = at + static_cast<UINTN>(length);
    step = 0;
  }
  return S->corrupted ? EFI_VOLUME_CORRUPTED : EFI_NOT_FOUND;
}

EFI_STATUS FindSection(Search* S, const VOID* Buffer, UINTN Size, const EFI_GUID* FileGuid, UINT8 SectionType,
                       const VOID** Section, UINTN* SectionSize) {
  const UINT8* bytes = static_cast<const UINT8*>(Buffer);
  if (FileGuid == nullptr) return SectionList(S, bytes, Size, SectionType, 0, Section, SectionSize);
  // The file may lie in a decoded buffer. When the wanted section is not in it, that buffer is
  // released below.
  const UINTN mark = BufferCount;
  const UINT8* file = nullptr;
  UINTN header = 0;
  UINTN fileSize = 0;
  EFI_STATUS status = FindFile(S, bytes, Size, FileGuid, 0, &file, &header, &fileSize);
  if (EFI_ERROR(status)) return status;
  const UINT8 type = file[offsetof(EFI_FFS_FILE_HEADER, Type)];
  // Raw and pad files hold no section list, so their bytes must not be read as one.
  if (type == EFI_FV_FILETYPE_RAW || type == EFI_FV_FILETYPE_FFS_PAD)
    status = EFI_NOT_FOUND;
  else
    status = SectionList(S, file + header, fileSize - header, SectionType, 0, Section, SectionSize);
  if (EFI_ERROR(status)) ReleaseTo(mark);
  return status;
}

}  // namespace

EFI_STATUS FindFfsFileInImage(const VOID* Buffer, UINTN Size, const EFI_GUID* FileGuid, const VOID** File) {
  if (Buffer == nullptr || FileGuid == nullptr || File == nullptr) return EFI_INVALID_PARAMETER;
  Search search = {kImageSearchDecodeBudget, FALSE};
  const UINT8* file = nullptr;
  UINTN header = 0;
  UINTN size = 0;
  const EFI_STATUS status =
      FindFile(&search, static_cast<const UINT8*>(Buffer), Size, FileGuid, 0, &file, &header, &size);
  // The caller's pointer is written on success alone and keeps its old value otherwise.
  if (!EFI_ERROR(status)) *File = file;
  return status;
}

EFI_STATUS FindSectionInImageWithin(const VOID* Buffer, UINTN Size, const EFI_GUID* FileGuid, UINT8 SectionType,
                                    UINT64 DecodeBudget, const VOID** Section, UINTN* SectionSize) {
  if (Buffer == nullptr || Section == nullptr || SectionSize == nullptr) return EFI_INVALID_PARAMETER;
  // The decoders look up their protocols through boot services, so the search does not start
  // without them.
  if (PlatformServices.BootServices == nullptr) return EFI_NOT_READY;
  Search search = {DecodeBudget, FALSE};
  return FindSection(&search, Buffer, Size, FileGuid, SectionType, Section, SectionSize);
}

EFI_STATUS FindSectionInImage(const VOID* Buffer, UINTN Size, const EFI_GUID* FileGuid, UINT8 SectionType,
                              const VOID** Section, UINTN* SectionSize) {
  return FindSectionInImageWithin(Buffer, Size, FileGuid, SectionType, kImageSearchDecodeBudget, Section, SectionSize);
}

EFI_STATUS DecompressSection(const VOID* Section, UINTN SectionSize, UINT8 SectionType, const VOID** Found,
                             UINTN* FoundSize) {
  if (Section == nullptr || Found == nullptr || FoundSize == nullptr || SectionSize < sizeof(EFI_COMMON_SECTION_HEADER))
    return EFI_INVALID_PARAMETER;
  const UINT8* bytes = static_cast<const UINT8*>(Section);
  UINTN header = sizeof(EFI_COMMON_SECTION_HEADER);
  // The size field only picks the header length here; the extent of the data comes from
  // SectionSize. The section's type is not checked, so the caller must pass a compression section.
  if (U24(bytes) == kExtendedSectionSize) {
    header = sizeof(EFI_COMMON_SECTION_HEADER2);
    if (SectionSize < header) return EFI_INVALID_PARAMETER;
  }
  Search search = {kImageSearchDecodeBudget, FALSE};
  return Decompress(&search, bytes, SectionSize, header, SectionType, 0, Found, FoundSize);
}

VOID FreeImageSearchBuffers() {
  ReleaseTo(0);
  FreePoolAndClear(&Buffers);
  // Goes to zero with the array, so that the next Keep allocates a new one instead of writing
  // through a null pointer.
  BufferRoom = 0;
}

UINTN ImageSearchBufferCount() { return BufferCount; }

VOID ResetImageSearchState() { FreeImageSearchBuffers(); }
