// Fuzzes the firmware image search: the input is a ROM image searched for the flash driver's PE32
// (volumes at 4 KiB steps, files, nested volumes, compression and LZMA GUID-defined sections), and
// then taken as a section list, which goes straight into the compression and LZMA section paths.
// What is found must lie inside the input or a buffer the search kept; decoding stops at 1 MiB
// an input, so that inputs stay fast; the search's buffers are given back after each, and what
// is left in pool memory is a finding.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "FlashProtocol.h"
#include "fuzz/support/FuzzBoot.h"
#include "uefi/PiFirmwareVolume.h"
#include "update/ImageSearch.h"

namespace {

constexpr UINT64 kMostDecoded = 1 << 20;

void Search(const uint8_t* data, size_t size, const EFI_GUID* file) {
  const VOID* section = nullptr;
  UINTN sectionSize = 0;
  const EFI_STATUS status =
      FindSectionInImageWithin(data, size, file, EFI_SECTION_PE32, kMostDecoded, &section, &sectionSize);
  if (!EFI_ERROR(status)) {
    const auto* s = static_cast<const uint8_t*>(section);
    if (sectionSize < 4) std::abort();
    const bool inInput = s >= data && s + sectionSize <= data + size;
    if (!inInput && ImageSearchBufferCount() == 0) std::abort();  // found in a buffer nobody keeps
    if (s[3] != EFI_SECTION_PE32) std::abort();
  } else if (ImageSearchBufferCount() != 0) {
    std::abort();  // a search that found nothing keeps nothing
  }
  FreeImageSearchBuffers();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1 << 20)) return 0;
  // The input in a buffer of exactly its bytes, so that a read past it is seen.
  std::vector<uint8_t> image(data, data + size);
  fuzzboot::RunInput([&] {
    Search(image.data(), image.size(), &gFlashDriverFileGuid);
    Search(image.data(), image.size(), nullptr);
  });
  return 0;
}
