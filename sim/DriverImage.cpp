#include "sim/DriverImage.h"

#include <cstring>
#include <span>

#include "board/BoardImage.h"
#include "platform/Platform.h"
#include "platform/core/EventLog.h"
#include "platform/image/PeImage.h"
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

// A pool buffer holding `bytes` of `buffer` at its start, as a package list that stays for the life
// of the image; the buffer is freed when the bytes hold no whole list.
EFI_HII_PACKAGE_LIST_HEADER* KeepPackageList(VOID* buffer, const UINT8* bytes, UINTN size) {
  if (size >= sizeof(EFI_HII_PACKAGE_LIST_HEADER)) {
    std::memmove(buffer, bytes, size);
    auto* list = static_cast<EFI_HII_PACKAGE_LIST_HEADER*>(buffer);
    if (list->PackageLength >= sizeof(EFI_HII_PACKAGE_LIST_HEADER) && list->PackageLength <= size) return list;
  }
  hosted::BootServices()->FreePool(buffer);
  return nullptr;
}

// The image's HII resource. A linked image carries it in its resource section (type "HII"), where
// the firmware's image loader reads it; the stand-in image of the hosted build is no PE32+ image,
// and then the driver's file carries the list in a freeform section with the resource subtype.
// Returns a pool buffer that stays for the life of the image, or null with *problem set.
EFI_HII_PACKAGE_LIST_HEADER* ReadHiiResource(EFI_HANDLE volume, const char** problem) {
  EFI_BOOT_SERVICES* bs = hosted::BootServices();
  EFI_FIRMWARE_VOLUME2_PROTOCOL* fv = nullptr;
  *problem = "no HII package list in the image";
  if (!volume || EFI_ERROR(bs->HandleProtocol(volume, &gEfiFirmwareVolume2ProtocolGuid, reinterpret_cast<VOID**>(&fv))))
    return nullptr;
  VOID* image = nullptr;
  UINTN imageSize = 0;
  UINT32 authentication = 0;
  if (!EFI_ERROR(
          fv->ReadSection(fv, &board::kDriverFileGuid, EFI_SECTION_PE32, 0, &image, &imageSize, &authentication))) {
    std::span<const uint8_t> file(static_cast<const uint8_t*>(image), imageSize);
    std::span<const uint8_t> resource;
    EFI_STATUS status = hosted::pe::FindResource(file, u"HII", &resource);
    if (status != EFI_UNSUPPORTED) {
      if (EFI_ERROR(status)) {
        *problem = status == EFI_NOT_FOUND ? "no HII resource in the image" : "the image's resources are corrupt";
        bs->FreePool(image);
        return nullptr;
      }
      EFI_HII_PACKAGE_LIST_HEADER* list = KeepPackageList(image, resource.data(), resource.size());
      if (list == nullptr) *problem = "the image's HII resource is no package list";
      return list;
    }
    bs->FreePool(image);
  }
  for (UINTN instance = 0;; ++instance) {
    VOID* data = nullptr;
    UINTN size = 0;
    EFI_STATUS status = fv->ReadSection(fv, &board::kDriverFileGuid, EFI_SECTION_FREEFORM_SUBTYPE_GUID, instance, &data,
                                        &size, &authentication);
    if (EFI_ERROR(status)) return nullptr;
    if (size >= sizeof(EFI_GUID) && std::memcmp(data, &board::kDriverHiiResourceSubtype, sizeof(EFI_GUID)) == 0) {
      // The list starts right behind the subtype GUID.
      const UINT8* bytes = static_cast<const UINT8*>(data);
      return KeepPackageList(data, bytes + sizeof(EFI_GUID), size - sizeof(EFI_GUID));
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

  const char* problem = nullptr;
  if (EFI_HII_PACKAGE_LIST_HEADER* list = ReadHiiResource(volume, &problem)) {
    status = hosted::BootServices()->InstallProtocolInterface(imageHandle, &gEfiHiiPackageListProtocolGuid,
                                                              EFI_NATIVE_INTERFACE, list);
  } else {
    hosted::LogEvent("image.resource").Str("path", "fwsetup").Str("problem", problem);
  }
  return status;
}

}  // namespace sim
