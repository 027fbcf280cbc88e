#include "sim/DriverImage.h"

#include <cstring>

#include "board/BoardImage.h"
#include "platform/Platform.h"
#include "platform/core/EventLog.h"
#include "uefi/Guids.h"
#include "uefi/Protocol/FirmwareVolume2.h"
#include "uefi/Protocol/HiiPackageList.h"
#include "uefi/Protocol/LoadedImage.h"

namespace sim {
namespace {

#pragma pack(push, 1)
struct DriverFilePath {
  MEDIA_FW_VOL_FILEPATH_DEVICE_PATH File;
  EFI_DEVICE_PATH_PROTOCOL End;
};
#pragma pack(pop)

DriverFilePath gFilePath;
EFI_LOADED_IMAGE_PROTOCOL gLoadedImage;

// The image's HII resource: the freeform section of the driver's file with the resource subtype.
// Returns a pool buffer that stays for the life of the image, or null.
EFI_HII_PACKAGE_LIST_HEADER* ReadHiiResource(EFI_HANDLE volume) {
  EFI_BOOT_SERVICES* bs = hosted::BootServices();
  EFI_FIRMWARE_VOLUME2_PROTOCOL* fv = nullptr;
  if (!volume || EFI_ERROR(bs->HandleProtocol(volume, &gEfiFirmwareVolume2ProtocolGuid, reinterpret_cast<VOID**>(&fv))))
    return nullptr;
  for (UINTN instance = 0;; ++instance) {
    VOID* data = nullptr;
    UINTN size = 0;
    UINT32 authentication = 0;
    EFI_STATUS status = fv->ReadSection(fv, &board::kDriverFileGuid, EFI_SECTION_FREEFORM_SUBTYPE_GUID, instance, &data,
                                        &size, &authentication);
    if (EFI_ERROR(status)) return nullptr;
    if (size >= sizeof(EFI_GUID) + sizeof(EFI_HII_PACKAGE_LIST_HEADER) &&
        std::memcmp(data, &board::kDriverHiiResourceSubtype, sizeof(EFI_GUID)) == 0) {
      // The list starts right behind the subtype GUID; move it to the start of the buffer.
      UINT8* bytes = static_cast<UINT8*>(data);
      std::memmove(bytes, bytes + sizeof(EFI_GUID), size - sizeof(EFI_GUID));
      auto* list = reinterpret_cast<EFI_HII_PACKAGE_LIST_HEADER*>(bytes);
      if (list->PackageLength <= size - sizeof(EFI_GUID)) return list;
    }
    bs->FreePool(data);
  }
}

}  // namespace

EFI_STATUS CreateDriverImageHandle(EFI_HANDLE volume, EFI_HANDLE* imageHandle) {
  gFilePath = {};
  gFilePath.File.Header = {MEDIA_DEVICE_PATH, MEDIA_PIWG_FW_FILE_DP, {sizeof(gFilePath.File), 0}};
  gFilePath.File.FvFileName = board::kDriverFileGuid;
  gFilePath.End = {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, {4, 0}};

  gLoadedImage = {};
  gLoadedImage.Revision = EFI_LOADED_IMAGE_PROTOCOL_REVISION;
  gLoadedImage.SystemTable = hosted::SystemTable();
  gLoadedImage.DeviceHandle = volume;
  gLoadedImage.FilePath = &gFilePath.File.Header;
  gLoadedImage.ImageCodeType = EfiBootServicesCode;
  gLoadedImage.ImageDataType = EfiBootServicesData;

  *imageHandle = nullptr;
  EFI_STATUS status = hosted::BootServices()->InstallMultipleProtocolInterfaces(
      imageHandle, &gEfiLoadedImageProtocolGuid, &gLoadedImage, nullptr);
  if (EFI_ERROR(status)) return status;

  if (EFI_HII_PACKAGE_LIST_HEADER* list = ReadHiiResource(volume)) {
    status = hosted::BootServices()->InstallProtocolInterface(imageHandle, &gEfiHiiPackageListProtocolGuid,
                                                              EFI_NATIVE_INTERFACE, list);
  } else {
    hosted::LogEvent("image.resource").Str("path", "fwsetup").Str("problem", "no HII package list in the image");
  }
  return status;
}

}  // namespace sim
