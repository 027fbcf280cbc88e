#include "sim/DriverImage.h"

#include <cstring>

#include "platform/Platform.h"
#include "uefi/Guids.h"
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

}  // namespace

EFI_STATUS CreateDriverImageHandle(EFI_HANDLE device, EFI_HANDLE* imageHandle) {
  gFilePath = {};
  gFilePath.File.Header = {MEDIA_DEVICE_PATH, MEDIA_PIWG_FW_FILE_DP, {sizeof(gFilePath.File), 0}};
  gFilePath.File.FvFileName = kDriverFileGuid;
  gFilePath.End = {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, {4, 0}};

  gLoadedImage = {};
  gLoadedImage.Revision = EFI_LOADED_IMAGE_PROTOCOL_REVISION;
  gLoadedImage.SystemTable = hosted::SystemTable();
  gLoadedImage.DeviceHandle = device;
  gLoadedImage.FilePath = &gFilePath.File.Header;
  gLoadedImage.ImageCodeType = EfiBootServicesCode;
  gLoadedImage.ImageDataType = EfiBootServicesData;

  *imageHandle = nullptr;
  return hosted::BootServices()->InstallMultipleProtocolInterfaces(imageHandle, &gEfiLoadedImageProtocolGuid,
                                                                   &gLoadedImage, nullptr);
}

}  // namespace sim
