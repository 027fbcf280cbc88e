// Fuzzes the download's unzip: the input is the downloaded body. Whatever the header claims, the
// decoder reads only the body; an image it keeps has the header's size.
#include <cstdint>
#include <cstdlib>

#include "EngineServices.h"
#include "engine/base/BaseLib.h"
#include "fuzz/support/FuzzBoot.h"
#include "update/net/Download.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzboot::RunInput([&] {
    auto* connection = static_cast<HttpConnection*>(AllocateZeroedBuffer(sizeof(HttpConnection)));
    connection->ZipBuffer = static_cast<UINT8*>(AllocateBuffer(size == 0 ? 1 : size));
    for (size_t i = 0; i < size; ++i) connection->ZipBuffer[i] = data[i];
    connection->ZipSize = size;
    EFI_STATUS status = UnzipDownloadedRom(connection);
    ZipLocalEntry entry{};
    if (!EFI_ERROR(status) &&
        (EFI_ERROR(ReadZipLocalHeader(data, size, &entry)) || connection->RomSize != entry.UncompressedSize))
      std::abort();
    FreeHttpConnection(&connection);
  });
  return 0;
}
