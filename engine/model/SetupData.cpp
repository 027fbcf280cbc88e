// The setup data section, its header and the page-record look-up; raw sections from volumes.
#include "engine/model/SetupData.h"

#include <cstring>

#include "ByteReader.h"
#include "EngineServices.h"
#include "engine/base/BaseLib.h"
#include "uefi/DevicePath.h"
#include "uefi/Guids.h"
#include "uefi/Protocol/FirmwareVolume2.h"
#include "uefi/Protocol/LoadedImage.h"

// Loads the driver's setup data from its own firmware file, checks the header and turns its
// offsets into pointers, through which page records are then found. LoadSetupData has to come
// before ParseSetupDataHeader, and page look-ups fail until a page table is set. The pointers set
// here lead into one section buffer, which lives until ResetSetupDataState. The raw-section reader
// at the end stands apart and uses none of this state.
SetupDataTables SetupData;
UINT8* PostProgressBarState;

namespace {

// Whether Length bytes from Offset lie inside the setup data.
bool Inside(UINT64 Offset, UINT64 Length) { return Offset <= SetupData.Size && Length <= SetupData.Size - Offset; }

// Whether a count-and-offsets table at Offset lies inside the setup data.
bool OffsetTableInside(UINT32 Offset) {
  // The count may be read only once its own four bytes are known to be inside.
  if (!Inside(Offset, sizeof(UINT32))) return false;
  UINT32 count = ReadU32(SetupData.Start + Offset);
  // The product is taken in 64 bits: a count of 0x40000000 needs 0x100000000 bytes, which 32 bits
  // would turn into 0 and let through.
  return Inside(Offset, sizeof(UINT32) + static_cast<UINT64>(count) * sizeof(UINT32));
}

}  // namespace

EFI_STATUS LoadSetupData(EFI_HANDLE ImageHandle) {
  EFI_BOOT_SERVICES* bs = PlatformServices.BootServices;
  EFI_LOADED_IMAGE_PROTOCOL* image = nullptr;
  EFI_STATUS status = bs->HandleProtocol(ImageHandle, &gEfiLoadedImageProtocolGuid, reinterpret_cast<VOID**>(&image));
  if (EFI_ERROR(status)) return status;
  EFI_FIRMWARE_VOLUME2_PROTOCOL* volume = nullptr;
  status = bs->HandleProtocol(image->DeviceHandle, &gEfiFirmwareVolume2ProtocolGuid, reinterpret_cast<VOID**>(&volume));
  if (EFI_ERROR(status)) return status;

  // The driver's file name is the GUID of the first node of its file path, a firmware-file node.
  const UINT8* node = reinterpret_cast<const UINT8*>(image->FilePath);
  if (node == nullptr) return EFI_NOT_FOUND;
  EFI_DEVICE_PATH_PROTOCOL header;
  std::memcpy(&header, node, sizeof(header));
  // The length is two bytes, low byte first: 0x14, 0x00 give 20, a 4-byte node header plus a
  // 16-byte GUID, the least accepted below.
  UINT16 nodeLength = static_cast<UINT16>(header.Length[0] | (header.Length[1] << 8));
  if (header.Type != MEDIA_DEVICE_PATH || header.SubType != MEDIA_PIWG_FW_FILE_DP ||
      nodeLength < sizeof(MEDIA_FW_VOL_FILEPATH_DEVICE_PATH)) {
    return EFI_NOT_FOUND;
  }
  EFI_GUID fileName;
  std::memcpy(&fileName, node + sizeof(EFI_DEVICE_PATH_PROTOCOL), sizeof(fileName));

  // The loop has no count to go by; it ends when ReadSection fails, normally past the last
  // section. The buffer starts as null in each round, which asks ReadSection to allocate one.
  for (UINTN instance = 0;; instance++) {
    VOID* buffer = nullptr;
    UINTN size = 0;
    UINT32 authentication = 0;
    status = volume->ReadSection(volume, &fileName, EFI_SECTION_FREEFORM_SUBTYPE_GUID, instance, &buffer, &size,
                                 &authentication);
    if (EFI_ERROR(status)) {
      FreePoolAndClear(&buffer);
      return status;
    }
    // The size is tested first, so a section shorter than a GUID is never compared.
    if (buffer != nullptr && size >= sizeof(EFI_GUID) &&
        CompareBytes(buffer, &gSetupDataSectionGuid, sizeof(EFI_GUID)) == 0) {
      // SetupData now owns the buffer, but Start lies 16 bytes into the allocation and must not be
      // freed as it stands.
      SetupData.Start = static_cast<UINT8*>(buffer) + sizeof(EFI_GUID);
      SetupData.Size = size - sizeof(EFI_GUID);
      return EFI_SUCCESS;
    }
    // A section of another subtype is released before the next one is read.
    FreePoolAndClear(&buffer);
  }
}

VOID ResetSetupDataState() {
  // Without this test, stepping back from a null Start would give a bogus address to free.
  if (SetupData.Start != nullptr) {
    VOID* section = SetupData.Start - sizeof(EFI_GUID);  // the buffer ReadSection gave
    FreePoolAndClear(&section);
  }
  SetupData = {};
  FreePoolAndClear(&PostProgressBarState);
}

EFI_STATUS ParseSetupDataHeader() {
  if (SetupData.Start == nullptr) return EFI_NOT_READY;
  if (!Inside(0, sizeof(SetupDataHeader))) return EFI_VOLUME_CORRUPTED;
  // Working on a copy lets all offsets be checked before any table pointer in SetupData changes.
  SetupDataHeader header;
  std::memcpy(&header, SetupData.Start, sizeof(header));

  // The build lays the header out, but checking it against the section costs nothing, and a bad
  // offset would otherwise send every later reader outside the buffer.
  if (!Inside(header.ScreenStringsOffset, offsetof(ScreenStringsRecord, VersionStringId) + sizeof(UINT16)) ||
      !OffsetTableInside(header.PageTableOffset) || !Inside(header.ControlAreaOffset, 0) ||
      !OffsetTableInside(header.VariableTableOffset) || header.PackageLengthsOffset > header.SpecialControlListOffset ||
      !OffsetTableInside(header.SpecialControlListOffset) || !OffsetTableInside(header.FormsetGuidListOffset)) {
    return EFI_VOLUME_CORRUPTED;
  }
  UINT8* guidList = SetupData.Start + header.FormsetGuidListOffset;
  UINT32 formsetCount = ReadU32(guidList);
  // An empty list has no first offset to read, so 0 stands in and the range check below is
  // skipped.
  UINT32 firstEntry = formsetCount != 0 ? ReadU32(guidList + sizeof(UINT32)) : 0;
  if (formsetCount != 0 && !Inside(static_cast<UINT64>(header.FormsetGuidListOffset) + firstEntry,
                                   static_cast<UINT64>(formsetCount) * sizeof(FormsetGuidEntry))) {
    return EFI_VOLUME_CORRUPTED;
  }

  // A repeated parse keeps the existing block and its contents. Allocating before the pointers are
  // set means that running out of memory leaves them untouched.
  if (PostProgressBarState == nullptr) {
    PostProgressBarState = static_cast<UINT8*>(AllocateZeroedBuffer(kPostProgressBarStateSize));
    if (PostProgressBarState == nullptr) return EFI_OUT_OF_RESOURCES;
  }

  UINT8* start = SetupData.Start;
  SetupData.PageBase = start;
  SetupData.ScreenStrings = reinterpret_cast<ScreenStringsRecord*>(start + header.ScreenStringsOffset);
  SetupData.PageTable = start + header.PageTableOffset;
  SetupData.ControlArea = start + header.ControlAreaOffset;
  SetupData.VariableTable = start + header.VariableTableOffset;
  SetupData.PackageLengths = start + header.PackageLengthsOffset;
  // The rows carry no count; they fill the gap up to the special control list, so offsets 0x500
  // and 0x560 give 96 bytes. The order check above keeps the subtraction from wrapping.
  SetupData.PackageLengthsSize = header.SpecialControlListOffset - header.PackageLengthsOffset;
  SetupData.SpecialControlList = start + header.SpecialControlListOffset;
  SetupData.FormsetGuidList = guidList;
  // The entries are used as one array from the first offset on, which is why the check above
  // covered formsetCount entries in a row.
  SetupData.FirstFormsetGuidEntry =
      formsetCount != 0 ? reinterpret_cast<FormsetGuidEntry*>(guidList + firstEntry) : nullptr;
  return EFI_SUCCESS;
}

EFI_STATUS GetPageRecord(UINTN PageIndex, SetupPageRecord** Record) {
  if (Record == nullptr) return EFI_INVALID_PARAMETER;
  if (SetupData.PageTable == nullptr) return EFI_NOT_READY;
  if (PageIndex >= ReadU32(SetupData.PageTable)) return EFI_INVALID_PARAMETER;
  // The offsets follow the 4-byte count, so page 2 has its offset at byte 12. It counts from
  // PageBase, not from the table, so the two pointers must be replaced together.
  UINT32 offset = ReadU32(SetupData.PageTable + sizeof(UINT32) + PageIndex * sizeof(UINT32));
  *Record = reinterpret_cast<SetupPageRecord*>(SetupData.PageBase + offset);
  return EFI_SUCCESS;
}

BOOLEAN PageFlagBit4Set(UINTN PageIndex) {
  SetupPageRecord* record = nullptr;
  if (EFI_ERROR(GetPageRecord(PageIndex, &record))) return FALSE;
  UINT32 flags = ReadU32(reinterpret_cast<const UINT8*>(record) + offsetof(SetupPageRecord, Flags));
  return (flags & kPageFlagModal) != 0 ? TRUE : FALSE;
}

EFI_STATUS ReadSectionFromVolumes(const EFI_GUID* FileGuid, VOID** Buffer, UINTN* Size, UINTN* HandleCount,
                                  EFI_HANDLE** Handles) {
  // Also the answer for missing arguments, which skip the search but still reach the clean-up
  // below.
  EFI_STATUS result = EFI_NOT_FOUND;
  UINTN count = HandleCount != nullptr ? *HandleCount : 0;
  EFI_HANDLE* handles = Handles != nullptr ? *Handles : nullptr;
  if (FileGuid != nullptr && Buffer != nullptr && Size != nullptr && handles != nullptr) {
    EFI_BOOT_SERVICES* bs = PlatformServices.BootServices;
    for (UINTN i = 0; i < count; i++) {
      EFI_FIRMWARE_VOLUME2_PROTOCOL* volume = nullptr;
      if (EFI_ERROR(
              bs->HandleProtocol(handles[i], &gEfiFirmwareVolume2ProtocolGuid, reinterpret_cast<VOID**>(&volume)))) {
        // A handle without the volume protocol is passed over and does not end the search.
        continue;
      }
      UINT32 authentication = 0;
      EFI_STATUS status = volume->ReadSection(volume, FileGuid, EFI_SECTION_RAW, 0, Buffer, Size, &authentication);
      // A buffer that is too small still proves that this volume has the file, so the search
      // stops; going on could pick up another volume's copy. Other failures are dropped and leave
      // EFI_NOT_FOUND.
      if (!EFI_ERROR(status) || status == EFI_BUFFER_TOO_SMALL) {
        result = status;
        break;
      }
    }
  }
  // The array is used up by one call, whatever the result, so a caller reading a second file has
  // to locate the volumes again.
  if (Handles != nullptr) FreePoolAndClear(Handles);
  if (HandleCount != nullptr) *HandleCount = 0;
  return result;
}
