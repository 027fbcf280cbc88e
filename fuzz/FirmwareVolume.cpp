// Fuzzes the firmware-volume reader: the input is mounted as a volume (with its nested volumes),
// then every file is read whole and through a short buffer, and every section of every type is
// read by instance until the reader says there is no more; then the volume is taken down again.
#include <cstdint>
#include <vector>

#include "fuzz/support/FuzzBoot.h"
#include "platform/Platform.h"
#include "platform/fv/FirmwareVolume.h"
#include "uefi/Guids.h"
#include "uefi/Protocol/FirmwareVolume2.h"

namespace {

constexpr UINTN kMaxInstances = 64;

void ReadEverything(EFI_BOOT_SERVICES* bs, EFI_FIRMWARE_VOLUME2_PROTOCOL* fv) {
  EFI_FV_ATTRIBUTES volumeAttributes;
  fv->GetVolumeAttributes(fv, &volumeAttributes);
  UINT64 key = 0;
  for (;;) {
    EFI_FV_FILETYPE type = EFI_FV_FILETYPE_ALL;
    EFI_GUID name;
    EFI_FV_FILE_ATTRIBUTES attributes;
    UINTN size;
    if (fv->GetNextFile(fv, &key, &type, &name, &attributes, &size) != EFI_SUCCESS) break;

    UINT32 auth;
    VOID* buffer = nullptr;
    UINTN bufferSize = 0;
    if (fv->ReadFile(fv, &name, &buffer, &bufferSize, &type, &attributes, &auth) == EFI_SUCCESS) bs->FreePool(buffer);
    uint8_t small[3];
    buffer = small;
    bufferSize = sizeof(small);
    fv->ReadFile(fv, &name, &buffer, &bufferSize, &type, &attributes, &auth);

    for (unsigned sectionType = EFI_SECTION_ALL; sectionType <= EFI_SECTION_PEI_DEPEX; ++sectionType) {
      for (UINTN instance = 0; instance < kMaxInstances; ++instance) {
        buffer = nullptr;
        bufferSize = 0;
        const EFI_STATUS status = fv->ReadSection(fv, &name, static_cast<EFI_SECTION_TYPE>(sectionType), instance,
                                                  &buffer, &bufferSize, &auth);
        if (status != EFI_SUCCESS) break;
        bs->FreePool(buffer);
      }
      buffer = small;
      bufferSize = sizeof(small);
      fv->ReadSection(fv, &name, static_cast<EFI_SECTION_TYPE>(sectionType), 0, &buffer, &bufferSize, &auth);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzboot::RunInput([&] {
    EFI_BOOT_SERVICES* bs = hosted::BootServices();
    EFI_HANDLE volume = nullptr;
    std::vector<EFI_HANDLE> nested;
    if (hosted::fv::MountVolume(std::vector<uint8_t>(data, data + size), &volume,
                                {.mountNested = true, .nestedHandles = &nested}) != EFI_SUCCESS)
      return;
    std::vector<EFI_HANDLE> handles = {volume};
    handles.insert(handles.end(), nested.begin(), nested.end());
    for (EFI_HANDLE handle : handles) {
      VOID* fv = nullptr;
      if (bs->HandleProtocol(handle, &gEfiFirmwareVolume2ProtocolGuid, &fv) == EFI_SUCCESS)
        ReadEverything(bs, static_cast<EFI_FIRMWARE_VOLUME2_PROTOCOL*>(fv));
    }
    if (hosted::fv::UnmountVolume(volume) != EFI_SUCCESS) __builtin_trap();
  });
  return 0;
}
