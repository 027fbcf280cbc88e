// fwload.efi: hands firmware volumes from the boot disk to the firmware's dispatcher, so that the
// drivers in them start as they would from the board's flash.
//
//   fwload.efi VOLUME...
//
// Each volume file (a path on the disk the loader was started from) is read into memory aligned
// as its header's alignment bits ask, which stays allocated for the rest of the boot (the volume's
// protocols read from it), and is given to the DXE services' ProcessFirmwareVolume, then Dispatch
// starts its drivers. Every driver image that stays resident from the volume is reported and
// unloaded again, which runs its own Unload. Every step is a line of the serial report.
#include <cstring>

#include "firmware/support/Report.h"
#include "uefi/DevicePath.h"
#include "uefi/DxeServices.h"
#include "uefi/Guids.h"
#include "uefi/PiFirmwareVolume.h"
#include "uefi/Protocol/HiiPackageList.h"
#include "uefi/Protocol/LoadedImage.h"
#include "uefi/Protocol/SimpleFileSystem.h"

namespace {

constexpr UINTN kPageSize = 4096;
constexpr UINT32 kFvbAlignmentMask = 0x001F0000;  // EFI_FVB2_ALIGNMENT: log2 of the alignment
constexpr UINTN kMaxVolumes = 8;
constexpr UINTN kMaxNameLength = 64;

EFI_BOOT_SERVICES* gBS = nullptr;

EFI_DXE_SERVICES* FindDxeServices(EFI_SYSTEM_TABLE* SystemTable) {
  for (UINTN i = 0; i < SystemTable->NumberOfTableEntries; i++) {
    const EFI_CONFIGURATION_TABLE& entry = SystemTable->ConfigurationTable[i];
    if (GuidEqual(entry.VendorGuid, gEfiDxeServicesTableGuid)) return static_cast<EFI_DXE_SERVICES*>(entry.VendorTable);
  }
  return nullptr;
}

// The words of the command line after the program's own name, at most kMaxVolumes of them.
UINTN SplitArguments(const EFI_LOADED_IMAGE_PROTOCOL* Image, CHAR16 (*Names)[kMaxNameLength]) {
  const CHAR16* text = static_cast<const CHAR16*>(Image->LoadOptions);
  if (text == nullptr) return 0;
  UINTN length = Image->LoadOptionsSize / sizeof(CHAR16);
  UINTN count = 0;
  UINTN word = 0;
  UINTN i = 0;
  while (i < length && text[i] != 0) {
    while (i < length && text[i] == u' ') i++;
    UINTN start = i;
    while (i < length && text[i] != 0 && text[i] != u' ') i++;
    if (i == start) break;
    if (word++ == 0) continue;  // the program's name
    if (count == kMaxVolumes || i - start >= kMaxNameLength) continue;
    std::memcpy(Names[count], text + start, (i - start) * sizeof(CHAR16));
    Names[count][i - start] = 0;
    count++;
  }
  return count;
}

EFI_STATUS ReadExactly(EFI_FILE_PROTOCOL* File, VOID* Buffer, UINTN Size) {
  UINTN read = Size;
  EFI_STATUS status = File->Read(File, &read, Buffer);
  if (EFI_ERROR(status)) return status;
  return read == Size ? EFI_SUCCESS : EFI_END_OF_FILE;
}

// Reads the whole volume file into pages aligned as the volume's header says; the pages are kept.
EFI_STATUS ReadVolume(EFI_FILE_PROTOCOL* Root, const CHAR16* Name, VOID** Volume, UINT64* Size) {
  EFI_FILE_PROTOCOL* file = nullptr;
  EFI_STATUS status = Root->Open(Root, &file, Name, EFI_FILE_MODE_READ, 0);
  if (EFI_ERROR(status)) return status;

  EFI_FIRMWARE_VOLUME_HEADER header;
  status = ReadExactly(file, &header, sizeof header);
  if (!EFI_ERROR(status) && header.Signature != EFI_FVH_SIGNATURE) status = EFI_VOLUME_CORRUPTED;
  UINT64 alignment = 1ULL << ((header.Attributes & kFvbAlignmentMask) >> 16);
  if (alignment < kPageSize) alignment = kPageSize;
  UINT64 length = header.FvLength;
  UINTN pages = 0;
  EFI_PHYSICAL_ADDRESS memory = 0;
  if (!EFI_ERROR(status)) {
    // Room for the volume and for moving its start up to the alignment.
    pages = static_cast<UINTN>((length + alignment - kPageSize + kPageSize - 1) / kPageSize);
    status = gBS->AllocatePages(AllocateAnyPages, EfiBootServicesData, pages, &memory);
  }
  if (!EFI_ERROR(status)) {
    EFI_PHYSICAL_ADDRESS start = (memory + alignment - 1) & ~(alignment - 1);
    status = file->SetPosition(file, 0);
    if (!EFI_ERROR(status)) status = ReadExactly(file, reinterpret_cast<VOID*>(start), static_cast<UINTN>(length));
    if (EFI_ERROR(status)) {
      gBS->FreePages(memory, pages);
    } else {
      *Volume = reinterpret_cast<VOID*>(start);
      *Size = length;
    }
  }
  file->Close(file);
  return status;
}

// The file name of an image's file path when it names a firmware file, else null.
const EFI_GUID* FirmwareFileOf(const EFI_LOADED_IMAGE_PROTOCOL* Image) {
  const UINT8* node = reinterpret_cast<const UINT8*>(Image->FilePath);
  if (node == nullptr || node[0] != MEDIA_DEVICE_PATH || node[1] != MEDIA_PIWG_FW_FILE_DP) return nullptr;
  return reinterpret_cast<const EFI_GUID*>(node + sizeof(EFI_DEVICE_PATH_PROTOCOL));
}

// Reports and unloads every image started from the volume that is still resident.
VOID UnloadImagesOf(EFI_HANDLE Volume) {
  UINTN count = 0;
  EFI_HANDLE* handles = nullptr;
  if (EFI_ERROR(gBS->LocateHandleBuffer(ByProtocol, &gEfiLoadedImageProtocolGuid, nullptr, &count, &handles))) return;
  UINTN resident = 0;
  for (UINTN i = 0; i < count; i++) {
    EFI_LOADED_IMAGE_PROTOCOL* image = nullptr;
    if (EFI_ERROR(gBS->HandleProtocol(handles[i], &gEfiLoadedImageProtocolGuid, reinterpret_cast<VOID**>(&image))) ||
        image->DeviceHandle != Volume) {
      continue;
    }
    resident++;
    const EFI_GUID* file = FirmwareFileOf(image);
    VOID* list = nullptr;
    EFI_STATUS listStatus = gBS->HandleProtocol(handles[i], &gEfiHiiPackageListProtocolGuid, &list);
    report::Line(u"loader: resident %g", file != nullptr ? file : &gEfiLoadedImageProtocolGuid);
    report::Line(u"loader: image size %u, package list %x, unload %a", static_cast<UINT64>(image->ImageSize),
                 static_cast<UINT64>(listStatus), image->Unload != nullptr ? "set" : "none");
    EFI_STATUS status = gBS->UnloadImage(handles[i]);
    report::Line(u"loader: unload %x", static_cast<UINT64>(status));
  }
  report::Line(u"loader: resident images %u", static_cast<UINT64>(resident));
  gBS->FreePool(handles);
}

}  // namespace

extern "C" EFI_STATUS EFIAPI LoaderEntryPoint(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable) {
  gBS = SystemTable->BootServices;
  report::Begin(SystemTable);
  report::Line(u"loader: start");

  EFI_LOADED_IMAGE_PROTOCOL* self = nullptr;
  EFI_SIMPLE_FILE_SYSTEM_PROTOCOL* disk = nullptr;
  EFI_FILE_PROTOCOL* root = nullptr;
  EFI_STATUS status = gBS->HandleProtocol(ImageHandle, &gEfiLoadedImageProtocolGuid, reinterpret_cast<VOID**>(&self));
  if (!EFI_ERROR(status))
    status =
        gBS->HandleProtocol(self->DeviceHandle, &gEfiSimpleFileSystemProtocolGuid, reinterpret_cast<VOID**>(&disk));
  if (!EFI_ERROR(status)) status = disk->OpenVolume(disk, &root);
  EFI_DXE_SERVICES* dxe = FindDxeServices(SystemTable);
  if (!EFI_ERROR(status) && dxe == nullptr) status = EFI_NOT_FOUND;
  if (EFI_ERROR(status)) {
    report::Line(u"loader: no boot disk or DXE services: %x", static_cast<UINT64>(status));
    return status;
  }

  CHAR16 names[kMaxVolumes][kMaxNameLength];
  UINTN count = SplitArguments(self, names);
  report::Line(u"loader: volumes %u", static_cast<UINT64>(count));
  for (UINTN i = 0; i < count; i++) {
    report::Line(u"loader: volume %s", names[i]);
    VOID* volume = nullptr;
    UINT64 size = 0;
    status = ReadVolume(root, names[i], &volume, &size);
    report::Line(u"loader: read %x, %u bytes at %x", static_cast<UINT64>(status), size,
                 static_cast<UINT64>(reinterpret_cast<UINTN>(volume)));
    if (EFI_ERROR(status)) continue;
    EFI_HANDLE handle = nullptr;
    status = dxe->ProcessFirmwareVolume(volume, static_cast<UINTN>(size), &handle);
    report::Line(u"loader: process %x", static_cast<UINT64>(status));
    if (EFI_ERROR(status)) continue;
    status = dxe->Dispatch();
    report::Line(u"loader: dispatch %x", static_cast<UINT64>(status));
    UnloadImagesOf(handle);
  }
  root->Close(root);
  report::Line(u"loader: done");
  return EFI_SUCCESS;
}
