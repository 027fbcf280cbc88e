// Fuzzes EFI Decompress through the platform's protocol: the input is the source. GetInfo, then
// Decompress into a pool buffer of exactly the size asked (so that a write past it is seen), and
// once more into one byte less, which must be refused. A destination over 1 MiB is not tried, so
// that inputs stay fast; the decoder allocates nothing, so a refused stream leaves nothing behind.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "fuzz/support/FuzzBoot.h"
#include "platform/Platform.h"
#include "uefi/Protocol/Decompress.h"

namespace {

constexpr UINT32 kMostTried = 1 << 20;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 0xFFFFFFFFu) return 0;
  fuzzboot::RunPlatformInput([&] {
    EFI_BOOT_SERVICES* bs = hosted::BootServices();
    VOID* found = nullptr;
    if (EFI_ERROR(bs->LocateProtocol(&gEfiDecompressProtocolGuid, nullptr, &found))) std::abort();
    auto* decompress = static_cast<EFI_DECOMPRESS_PROTOCOL*>(found);
    // The source in a block of its own: a read past it is seen.
    VOID* source = nullptr;
    if (EFI_ERROR(bs->AllocatePool(EfiBootServicesData, size, &source))) return;
    if (size != 0) std::memcpy(source, data, size);
    const auto sourceSize = static_cast<UINT32>(size);
    UINT32 destinationSize = 0, scratchSize = 0;
    if (!EFI_ERROR(decompress->GetInfo(decompress, source, sourceSize, &destinationSize, &scratchSize)) &&
        destinationSize <= kMostTried) {
      VOID* destination = nullptr;
      VOID* scratch = nullptr;
      bs->AllocatePool(EfiBootServicesData, destinationSize, &destination);
      bs->AllocatePool(EfiBootServicesData, scratchSize, &scratch);
      decompress->Decompress(decompress, source, sourceSize, destination, destinationSize, scratch, scratchSize);
      if (destinationSize != 0 && decompress->Decompress(decompress, source, sourceSize, destination,
                                                         destinationSize - 1, scratch, scratchSize) == EFI_SUCCESS)
        std::abort();  // a destination short of the original size is never written
      bs->FreePool(scratch);
      bs->FreePool(destination);
    }
    bs->FreePool(source);
  });
  return 0;
}
