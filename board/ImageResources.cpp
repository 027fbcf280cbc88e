/*
 * Serves encoded images out of the resource files in the firmware volumes, through a protocol
 * installed once per boot. GetImage and GetImageByGroup both go through FileOf, which reads a
 * file's RAW section, has ParseResourcesFile check it and caches the outcome under the file's
 * GUID; Hand then gives out a pointer into the cached bytes. The protocol and the cache share one
 * static state, which starts empty again when the boot generation changes, so image pointers from
 * one boot must not be used in the next.
 */
#include "board/ImageResources.h"

#include <cstring>
#include <map>

#include "platform/Platform.h"
#include "platform/core/EventLog.h"
#include "platform/core/Services.h"
#include "uefi/Guids.h"
#include "uefi/Protocol/FirmwareVolume2.h"

namespace board::imageresources {
namespace {

// Entry offsets count from the start of bytes, so the two members belong together and must be
// replaced together.
struct ResourceFile {
  std::vector<uint8_t> bytes;
  std::vector<Entry> entries;
};

// The installed interface points at the protocol member in here, so this object must keep its
// address; it lives in a function-local static for that.
struct State {
  uint64_t boot = 0;
  IMAGE_RESOURCE_PROTOCOL protocol{};
  bool installed = false;
  std::map<std::vector<uint8_t>, ResourceFile> files;  // by file GUID bytes; empty: not there
};

State& TheState() {
  static State state;
  if (state.boot != hosted::BootGeneration()) {
    state = State();
    // Stored after the reset, because State() puts boot back to 0; without it the next call would
    // wipe the state again.
    state.boot = hosted::BootGeneration();
  }
  return state;
}

// Little-endian, byte by byte, so p needs no alignment: 78 56 34 12 gives 0x12345678. The top byte
// is made unsigned before the shift, since a value of 0x80 or more would reach the sign bit of an
// int.
uint32_t Read32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }
uint16_t Read16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

// The file's RAW section from the first volume that has it, parsed; null when none has a good one.
const ResourceFile* FileOf(const EFI_GUID& guid) {
  State& s = TheState();
  std::vector<uint8_t> key(reinterpret_cast<const uint8_t*>(&guid), reinterpret_cast<const uint8_t*>(&guid) + 16);
  auto found = s.files.find(key);
  if (found == s.files.end()) {
    // Stored even when nothing usable is found: the empty entries then answer later calls in this
    // boot without another search of the volumes.
    ResourceFile file;
    EFI_BOOT_SERVICES* bs = hosted::BootServices();
    UINTN count = 0;
    EFI_HANDLE* handles = nullptr;
    if (!EFI_ERROR(bs->LocateHandleBuffer(ByProtocol, &gEfiFirmwareVolume2ProtocolGuid, nullptr, &count, &handles))) {
      // Ends at the first volume with a usable copy; a copy that fails the parse or lists no
      // images is passed over for the next volume's.
      for (UINTN i = 0; i < count && file.entries.empty(); ++i) {
        EFI_FIRMWARE_VOLUME2_PROTOCOL* fv = nullptr;
        if (EFI_ERROR(bs->HandleProtocol(handles[i], &gEfiFirmwareVolume2ProtocolGuid, reinterpret_cast<VOID**>(&fv))))
          continue;
        // A null buffer makes ReadSection allocate one from pool, so it is freed below whether or
        // not the parse succeeds, after the bytes worth keeping have been copied.
        VOID* buffer = nullptr;
        UINTN size = 0;
        UINT32 authentication = 0;
        if (EFI_ERROR(fv->ReadSection(fv, &guid, EFI_SECTION_RAW, 0, &buffer, &size, &authentication))) continue;
        const auto* bytes = static_cast<const uint8_t*>(buffer);
        std::vector<Entry> entries;
        if (ParseResourcesFile(bytes, size, &entries) && !entries.empty()) {
          file.bytes.assign(bytes, bytes + size);
          file.entries = std::move(entries);
        }
        bs->FreePool(buffer);
      }
      bs->FreePool(handles);
    }
    found = s.files.emplace(key, std::move(file)).first;
  }
  // A map node stays in place when other files are added, so this pointer and the image pointers
  // made from it survive later lookups.
  return found->second.entries.empty() ? nullptr : &found->second;
}

// The image is not copied: the cache owns the memory, and the caller must not free it.
EFI_STATUS Hand(const ResourceFile& file, const Entry& entry, UINT8** Image, UINTN* ImageSize) {
  *Image = const_cast<UINT8*>(file.bytes.data() + entry.offset);
  *ImageSize = entry.size;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI Reserved(IMAGE_RESOURCE_PROTOCOL* This) {
  hosted::ServiceEntry entry("ImageResource.Reserved", hosted::kActs);
  return EFI_UNSUPPORTED;
}

// The file in use by a setup session: logged, nothing else (the board's images are always at hand).
EFI_STATUS EFIAPI OpenFile(IMAGE_RESOURCE_PROTOCOL* This, const EFI_GUID* File) {
  hosted::ServiceEntry entry("ImageResource.OpenFile", hosted::kActs);
  if (This == nullptr || File == nullptr) return EFI_INVALID_PARAMETER;
  hosted::LogEvent("imageresource.open").Guid("file", *File);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI CloseFile(IMAGE_RESOURCE_PROTOCOL* This, const EFI_GUID* File) {
  hosted::ServiceEntry entry("ImageResource.CloseFile", hosted::kActs);
  if (This == nullptr || File == nullptr) return EFI_INVALID_PARAMETER;
  hosted::LogEvent("imageresource.close").Guid("file", *File);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI GetImage(IMAGE_RESOURCE_PROTOCOL* This, const EFI_GUID* File, UINT16 Index, UINT8** Image,
                           UINTN* ImageSize) {
  hosted::ServiceEntry entry("ImageResource.GetImage", hosted::Query(File, Index));
  if (This != &TheState().protocol || File == nullptr || Image == nullptr || ImageSize == nullptr)
    return EFI_INVALID_PARAMETER;
  hosted::LogEvent("board.call").Str("member", "ImageResource.GetImage").Guid("file", *File).Num("index", Index);
  const ResourceFile* file = FileOf(*File);
  if (file == nullptr) return EFI_NOT_FOUND;
  // Images that belong to a group are skipped, so an index carried only by grouped entries gives
  // EFI_NOT_FOUND.
  for (const Entry& e : file->entries)
    if (e.index == Index && e.group == 0) return Hand(*file, e, Image, ImageSize);
  return EFI_NOT_FOUND;
}

EFI_STATUS EFIAPI GetImageByGroup(IMAGE_RESOURCE_PROTOCOL* This, const EFI_GUID* File, UINT16 Index, UINT32 Group,
                                  UINT32 Position, UINT8** Image, UINTN* ImageSize) {
  hosted::ServiceEntry entry("ImageResource.GetImageByGroup", hosted::Query(File, Index, Group, Position));
  if (This != &TheState().protocol || File == nullptr || Image == nullptr || ImageSize == nullptr)
    return EFI_INVALID_PARAMETER;
  hosted::LogEvent("board.call")
      .Str("member", "ImageResource.GetImageByGroup")
      .Guid("file", *File)
      .Num("index", Index)
      .Num("group", Group)
      .Num("position", Position);
  const ResourceFile* file = FileOf(*File);
  // Group 0 marks images outside the groups, which GetImage serves.
  if (file == nullptr || Group == 0) return EFI_NOT_FOUND;
  for (const Entry& e : file->entries)
    if (e.group == Group && e.position == Position) return Hand(*file, e, Image, ImageSize);
  return EFI_NOT_FOUND;
}

}  // namespace

bool ParseResourcesFile(const uint8_t* data, size_t size, std::vector<Entry>* entries) {
  entries->clear();
  if (data == nullptr || size < 8 || Read32(data) != kImageResourceSignature) return false;
  const uint64_t count = Read32(data + 4);
  // The whole entry table must fit behind the 8-byte header before any of it is read. The size is
  // at least 8 here, so the subtraction cannot wrap.
  if (count > (size - 8) / sizeof(IMAGE_RESOURCE_ENTRY)) return false;
  std::vector<Entry> out;
  for (uint64_t i = 0; i < count; ++i) {
    const uint8_t* p = data + 8 + i * sizeof(IMAGE_RESOURCE_ENTRY);
    Entry e{Read16(p), Read16(p + 2), Read16(p + 4), Read32(p + 8), Read32(p + 12)};
    // The offset is tested first so that size - e.offset cannot wrap: in a 100-byte file an image
    // at offset 90 may have 10 bytes, and one of 11 is refused. A single bad or empty entry
    // refuses the whole file.
    if (e.size == 0 || e.offset > size || e.size > size - e.offset) return false;
    out.push_back(e);
  }
  *entries = std::move(out);
  return true;
}

void Install() {
  State& s = TheState();
  if (s.installed) return;
  // Set before the attempt, so a failed installation is logged once and not tried again in this
  // boot.
  s.installed = true;
  // Gives the reserved slots a function that answers EFI_UNSUPPORTED, so that a call through one
  // does not jump to null.
  for (auto& member : s.protocol.Reserved0) member = Reserved;
  s.protocol.OpenFile = OpenFile;
  s.protocol.CloseFile = CloseFile;
  s.protocol.GetImage = GetImage;
  s.protocol.GetImageByGroup = GetImageByGroup;
  EFI_HANDLE handle = nullptr;
  EFI_STATUS status = hosted::BootServices()->InstallProtocolInterface(&handle, &gImageResourceProtocolGuid,
                                                                       EFI_NATIVE_INTERFACE, &s.protocol);
  if (EFI_ERROR(status))
    hosted::LogEvent("board.protocols").Guid("guid", gImageResourceProtocolGuid).Hex("status", status);
}

}  // namespace board::imageresources
