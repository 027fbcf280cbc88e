/*
 * Serves images by file GUID from a small static table that fills as names are first asked for.
 * GetImage and GetImageByGroup check their arguments and pass to Find, which gets the file from
 * FileOf and scans its entries. FileOf reads a RAW section through the firmware volumes and keeps
 * it only if Sound accepts it, so Find can use offsets without checking them again. The pointers
 * handed out lead into the kept section, so callers must not free them.
 */
#include "firmware/loader/ImageResourceStandIn.h"

#include <cstring>

#include "BoardProtocols.h"
#include "uefi/Guids.h"
#include "uefi/PiFirmwareVolume.h"
#include "uefi/Protocol/FirmwareVolume2.h"

namespace imageresourcestandin {
namespace {

// A resources file read from a volume: its RAW section, checked whole.
struct File {
  EFI_GUID Name;
  // Pool buffer owned by the table; null marks a name that was looked up without success.
  UINT8* Bytes;
  UINTN Size;
  UINT32 Count;
};

constexpr UINTN kMaxFiles = 4;

struct StandIn {
  IMAGE_RESOURCE_PROTOCOL Protocol;
  EFI_BOOT_SERVICES* Services;
  File Files[kMaxFiles];
  // Counts claimed slots, failed look-ups included.
  UINTN FileCount;
};

StandIn gStandIn = {};

// Assembles a little-endian value byte by byte, so p needs no alignment: bytes 01 02 00 00 give
// 513.
UINT32 Read32(const UINT8* p) {
  return p[0] | static_cast<UINT32>(p[1]) << 8 | static_cast<UINT32>(p[2]) << 16 | static_cast<UINT32>(p[3]) << 24;
}

// A section whose header, entries and every image lie inside it.
BOOLEAN Sound(const UINT8* Bytes, UINTN Size, UINT32* Count) {
  // The size test comes before both header reads and keeps Size - 8 below from wrapping.
  if (Bytes == nullptr || Size < 8 || Read32(Bytes) != kImageResourceSignature) return FALSE;
  const UINT32 count = Read32(Bytes + 4);
  // Dividing the space left, rather than multiplying count, keeps a huge count from overflowing
  // the test.
  if (count == 0 || count > (Size - 8) / sizeof(IMAGE_RESOURCE_ENTRY)) return FALSE;
  for (UINT32 i = 0; i < count; ++i) {
    IMAGE_RESOURCE_ENTRY entry;
    std::memcpy(&entry, Bytes + 8 + i * sizeof entry, sizeof entry);
    // Offsets run from the start of the section. Subtracting avoids a wrapping sum: with Size 100
    // and Offset 90, an entry of 10 bytes passes and one of 11 fails.
    if (entry.Size == 0 || entry.Offset > Size || entry.Size > Size - entry.Offset) return FALSE;
  }
  *Count = count;
  return TRUE;
}

// The file from the first volume that holds a sound one, read on first use; null when none does.
const File* FileOf(const EFI_GUID* Name) {
  for (UINTN i = 0; i < gStandIn.FileCount; ++i)
    if (std::memcmp(&gStandIn.Files[i].Name, Name, sizeof(EFI_GUID)) == 0)
      return gStandIn.Files[i].Bytes != nullptr ? &gStandIn.Files[i] : nullptr;
  // A fifth distinct name is refused, as slots are not reused.
  if (gStandIn.FileCount == kMaxFiles) return nullptr;
  // The slot is claimed before the search, so a failure is remembered too and later calls skip the
  // volumes.
  File* file = &gStandIn.Files[gStandIn.FileCount++];
  *file = {};
  file->Name = *Name;
  EFI_BOOT_SERVICES* bs = gStandIn.Services;
  EFI_GUID* fvGuid = const_cast<EFI_GUID*>(&gEfiFirmwareVolume2ProtocolGuid);
  UINTN count = 0;
  EFI_HANDLE* handles = nullptr;
  if (EFI_ERROR(bs->LocateHandleBuffer(ByProtocol, fvGuid, nullptr, &count, &handles))) return nullptr;
  for (UINTN i = 0; i < count && file->Bytes == nullptr; ++i) {
    VOID* found = nullptr;
    if (EFI_ERROR(bs->HandleProtocol(handles[i], fvGuid, &found))) continue;
    auto* fv = static_cast<EFI_FIRMWARE_VOLUME2_PROTOCOL*>(found);
    // A null buffer asks ReadSection to allocate one from pool, which this code then owns.
    VOID* buffer = nullptr;
    UINTN size = 0;
    UINT32 authentication = 0;
    if (EFI_ERROR(fv->ReadSection(fv, Name, EFI_SECTION_RAW, 0, &buffer, &size, &authentication))) continue;
    UINT32 entries = 0;
    if (Sound(static_cast<const UINT8*>(buffer), size, &entries)) {
      file->Bytes = static_cast<UINT8*>(buffer);
      file->Size = size;
      file->Count = entries;
    } else {
      // A rejected copy is released and the next volume gets its turn.
      bs->FreePool(buffer);
    }
  }
  bs->FreePool(handles);
  return file->Bytes != nullptr ? file : nullptr;
}

// The first entry with the index (Group 0) or at the group's position.
EFI_STATUS Find(const EFI_GUID* Name, UINT16 Index, UINT32 Group, UINT32 Position, UINT8** Image, UINTN* ImageSize) {
  const File* file = FileOf(Name);
  if (file == nullptr) return EFI_NOT_FOUND;
  for (UINT32 i = 0; i < file->Count; ++i) {
    IMAGE_RESOURCE_ENTRY entry;
    std::memcpy(&entry, file->Bytes + 8 + i * sizeof entry, sizeof entry);
    // Index counts only for ungrouped entries: one with Group 2 and Position 1 is found by that
    // pair alone, whatever its Index.
    const BOOLEAN match =
        Group == 0 ? entry.Group == 0 && entry.Index == Index : entry.Group == Group && entry.Position == Position;
    if (!match) continue;
    *Image = file->Bytes + entry.Offset;
    *ImageSize = entry.Size;
    return EFI_SUCCESS;
  }
  return EFI_NOT_FOUND;
}

EFI_STATUS EFIAPI Reserved(IMAGE_RESOURCE_PROTOCOL*) { return EFI_UNSUPPORTED; }

// The images stay at hand for the whole boot: holding a file open asks nothing more.
EFI_STATUS EFIAPI FileInUse(IMAGE_RESOURCE_PROTOCOL* This, const EFI_GUID* Name) {
  return This == &gStandIn.Protocol && Name != nullptr ? EFI_SUCCESS : EFI_INVALID_PARAMETER;
}

EFI_STATUS EFIAPI GetImage(IMAGE_RESOURCE_PROTOCOL* This, const EFI_GUID* Name, UINT16 Index, UINT8** Image,
                           UINTN* ImageSize) {
  if (This != &gStandIn.Protocol || Name == nullptr || Image == nullptr || ImageSize == nullptr)
    return EFI_INVALID_PARAMETER;
  return Find(Name, Index, 0, 0, Image, ImageSize);
}

EFI_STATUS EFIAPI GetImageByGroup(IMAGE_RESOURCE_PROTOCOL* This, const EFI_GUID* Name, UINT16 Index, UINT32 Group,
                                  UINT32 Position, UINT8** Image, UINTN* ImageSize) {
  if (This != &gStandIn.Protocol || Name == nullptr || Image == nullptr || ImageSize == nullptr)
    return EFI_INVALID_PARAMETER;
  // Group 0 would make Find search by index instead.
  if (Group == 0) return EFI_NOT_FOUND;
  return Find(Name, Index, Group, Position, Image, ImageSize);
}

}  // namespace

EFI_STATUS Install(EFI_BOOT_SERVICES* BootServices) {
  gStandIn = {};
  gStandIn.Services = BootServices;
  // Filling the reserved members gives their callers a status instead of a jump through null.
  for (IMAGE_RESOURCE_RESERVED& member : gStandIn.Protocol.Reserved0) member = Reserved;
  gStandIn.Protocol.OpenFile = FileInUse;
  gStandIn.Protocol.CloseFile = FileInUse;
  gStandIn.Protocol.GetImage = GetImage;
  gStandIn.Protocol.GetImageByGroup = GetImageByGroup;
  // A null handle makes the boot service create a new one.
  EFI_HANDLE handle = nullptr;
  return BootServices->InstallProtocolInterface(&handle, const_cast<EFI_GUID*>(&gImageResourceProtocolGuid),
                                                EFI_NATIVE_INTERFACE, &gStandIn.Protocol);
}

}  // namespace imageresourcestandin
