// Fuzzes the GUID-defined section path as the firmware-image search takes it: the input is a
// section stream; each section that fits what is left of it is handed, when GUID-defined, to the
// LZMA extraction protocol, whose output is walked the same way two levels deep and then freed;
// a compression section of the standard's type goes through EFI Decompress. Sizes are checked as a caller checks them, and decoded sizes over 1 MiB
// are not asked for, so that inputs stay fast. Every buffer is freed: a leak stops the run.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "fuzz/support/FuzzBoot.h"
#include "platform/Platform.h"
#include "uefi/Guids.h"
#include "uefi/PiFirmwareVolume.h"
#include "uefi/Protocol/Decompress.h"
#include "uefi/Protocol/GuidedSectionExtraction.h"

namespace {

constexpr uint64_t kMostDecoded = 1 << 20;
constexpr int kMostDepth = 2;

uint32_t U32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

void Walk(const uint8_t* stream, size_t size, int depth);

// A GUID-defined section goes to the extraction protocol only under a GUID known to be one (the
// LZMA one): a protocol located under any GUID an image names could be anything, and its first
// member is no ExtractSection. A section of another GUID is handed to the LZMA instance, which
// must refuse it.
void Extract(const uint8_t* section, size_t sectionSize, size_t header, int depth) {
  if (sectionSize < header + sizeof(EFI_GUID) + 4) return;
  EFI_GUID guid;
  std::memcpy(&guid, section + header, sizeof guid);
  EFI_BOOT_SERVICES* bs = hosted::BootServices();
  VOID* found = nullptr;
  if (EFI_ERROR(bs->LocateProtocol(&gEfiLzmaCustomDecompressGuid, nullptr, &found))) std::abort();
  auto* lzma = static_cast<EFI_GUIDED_SECTION_EXTRACTION_PROTOCOL*>(found);
  VOID* out = nullptr;
  UINTN outSize = 0;
  UINT32 authentication = 0;
  if (!(guid == gEfiLzmaCustomDecompressGuid)) {
    if (lzma->ExtractSection(lzma, section, &out, &outSize, &authentication) != EFI_INVALID_PARAMETER) std::abort();
    return;
  }
  // The LZMA data's own size, read as the extraction reads it, before asking for the decode.
  const size_t dataOffset = section[header + 16] | section[header + 17] << 8;
  if (dataOffset <= sectionSize && sectionSize - dataOffset >= 13) {
    uint64_t decoded = 0;
    std::memcpy(&decoded, section + dataOffset + 5, sizeof decoded);
    if (decoded > kMostDecoded) return;
  }
  if (EFI_ERROR(lzma->ExtractSection(lzma, section, &out, &outSize, &authentication))) return;
  Walk(static_cast<const uint8_t*>(out), outSize, depth + 1);
  if (EFI_ERROR(bs->FreePool(out))) std::abort();  // the output is the caller's pool block
}

void Decompress(const uint8_t* body, size_t bodySize) {
  if (bodySize < 5 || body[4] != EFI_STANDARD_COMPRESSION || bodySize - 5 > 0xFFFFFFFFu) return;
  EFI_BOOT_SERVICES* bs = hosted::BootServices();
  VOID* found = nullptr;
  if (EFI_ERROR(bs->LocateProtocol(&gEfiDecompressProtocolGuid, nullptr, &found))) std::abort();
  auto* decompress = static_cast<EFI_DECOMPRESS_PROTOCOL*>(found);
  VOID* source = const_cast<uint8_t*>(body + 5);
  const auto sourceSize = static_cast<UINT32>(bodySize - 5);
  UINT32 destinationSize = 0, scratchSize = 0;
  if (EFI_ERROR(decompress->GetInfo(decompress, source, sourceSize, &destinationSize, &scratchSize)) ||
      destinationSize > kMostDecoded)
    return;
  VOID* destination = nullptr;
  VOID* scratch = nullptr;
  bs->AllocatePool(EfiBootServicesData, destinationSize, &destination);
  bs->AllocatePool(EfiBootServicesData, scratchSize, &scratch);
  decompress->Decompress(decompress, source, sourceSize, destination, destinationSize, scratch, scratchSize);
  bs->FreePool(scratch);
  bs->FreePool(destination);
}

void Walk(const uint8_t* stream, size_t size, int depth) {
  if (depth > kMostDepth) return;
  size_t at = 0;
  while (at < size && size - at >= sizeof(EFI_COMMON_SECTION_HEADER)) {
    const uint8_t* s = stream + at;
    size_t header = sizeof(EFI_COMMON_SECTION_HEADER);
    size_t sectionSize = s[0] | s[1] << 8 | s[2] << 16;
    if (sectionSize == 0xFFFFFF) {
      header = sizeof(EFI_COMMON_SECTION_HEADER2);
      if (size - at < header) return;
      sectionSize = U32(s + 4);
    }
    if (sectionSize < header || sectionSize > size - at) return;
    if (s[3] == EFI_SECTION_GUID_DEFINED) Extract(s, sectionSize, header, depth);
    if (s[3] == EFI_SECTION_COMPRESSION) Decompress(s + header, sectionSize - header);
    at += (sectionSize + 3) & ~size_t{3};
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1 << 20)) return 0;
  fuzzboot::RunPlatformInput([&] {
    // The stream in a block of exactly its size: a read past it is seen.
    EFI_BOOT_SERVICES* bs = hosted::BootServices();
    VOID* stream = nullptr;
    if (EFI_ERROR(bs->AllocatePool(EfiBootServicesData, size, &stream))) return;
    if (size != 0) std::memcpy(stream, data, size);
    Walk(static_cast<const uint8_t*>(stream), size, 0);
    bs->FreePool(stream);
  });
  return 0;
}
