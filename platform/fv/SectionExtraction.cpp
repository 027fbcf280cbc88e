// LZMA extraction (see SectionExtraction.h). The section is read within the size its own header
// gives, which the caller has checked against what holds it; the decoded size is bounded before
// anything is allocated, and a stream that fails to decode gives its buffer back at once.
#include "platform/fv/SectionExtraction.h"

#include <cstring>

#include "platform/Platform.h"
#include "platform/core/Services.h"
#include "platform/fv/FirmwareVolume.h"
#include "uefi/Guids.h"
#include "uefi/PiFirmwareVolume.h"
#include "uefi/Protocol/GuidedSectionExtraction.h"

namespace hosted::fv {
namespace {

constexpr size_t kGuidFields = sizeof(EFI_GUID) + 2 + 2;  // definition GUID, DataOffset, Attributes

uint16_t U16(const uint8_t* p) {
  uint16_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
uint32_t U32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

EFI_STATUS EFIAPI ExtractLzmaSection(const EFI_GUIDED_SECTION_EXTRACTION_PROTOCOL* This, const VOID* InputSection,
                                     VOID** OutputBuffer, UINTN* OutputSize, UINT32* AuthenticationStatus) {
  ServiceEntry entry("LzmaExtraction.ExtractSection", kActs);
  if (This == nullptr || InputSection == nullptr || OutputBuffer == nullptr || OutputSize == nullptr ||
      AuthenticationStatus == nullptr)
    return EFI_INVALID_PARAMETER;
  const auto* s = static_cast<const uint8_t*>(InputSection);
  if (s[offsetof(EFI_COMMON_SECTION_HEADER, Type)] != EFI_SECTION_GUID_DEFINED) return EFI_INVALID_PARAMETER;
  size_t header = sizeof(EFI_COMMON_SECTION_HEADER);
  size_t size = s[0] | s[1] << 8 | s[2] << 16;
  if (size == 0xFFFFFF) {
    header = sizeof(EFI_COMMON_SECTION_HEADER2);
    size = U32(s + offsetof(EFI_COMMON_SECTION_HEADER2, ExtendedSize));
  }
  if (size < header + kGuidFields) return EFI_INVALID_PARAMETER;
  EFI_GUID guid;
  std::memcpy(&guid, s + header, sizeof guid);
  if (!(guid == gEfiLzmaCustomDecompressGuid)) return EFI_INVALID_PARAMETER;
  const size_t dataOffset = U16(s + header + sizeof(EFI_GUID));
  if (dataOffset < header + kGuidFields || dataOffset > size) return EFI_VOLUME_CORRUPTED;
  const uint8_t* data = s + dataOffset;
  const size_t dataSize = size - dataOffset;

  uint64_t decoded = 0;
  if (!LzmaDecodedSize(data, dataSize, &decoded)) return EFI_VOLUME_CORRUPTED;
  VOID* out = nullptr;
  EFI_BOOT_SERVICES* bs = BootServices();
  if (EFI_ERROR(bs->AllocatePool(EfiBootServicesData, static_cast<UINTN>(decoded), &out))) return EFI_OUT_OF_RESOURCES;
  if (!LzmaDecodeSectionInto(data, dataSize, static_cast<uint8_t*>(out), static_cast<size_t>(decoded))) {
    bs->FreePool(out);
    return EFI_VOLUME_CORRUPTED;
  }
  *OutputBuffer = out;
  *OutputSize = static_cast<UINTN>(decoded);
  *AuthenticationStatus = 0;  // nothing here authenticates the data
  return EFI_SUCCESS;
}

const EFI_GUIDED_SECTION_EXTRACTION_PROTOCOL gLzmaExtraction = {ExtractLzmaSection};

}  // namespace

void InstallSectionExtraction(EFI_BOOT_SERVICES* bs) {
  EFI_HANDLE handle = nullptr;
  bs->InstallProtocolInterface(&handle, &gEfiLzmaCustomDecompressGuid, EFI_NATIVE_INTERFACE,
                               const_cast<EFI_GUIDED_SECTION_EXTRACTION_PROTOCOL*>(&gLzmaExtraction));
}

}  // namespace hosted::fv
