// Fuzzes the records SetInfo takes from its caller: the input as EFI_FILE_INFO, as
// EFI_FILE_SYSTEM_INFO and as a volume label, each parsed with the input's length as the buffer
// size. What parses is written back as GetInfo would and must parse again to the same record.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "platform/storage/FileInfo.h"

namespace info = hosted::storage::info;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // A copy of exactly the input's bytes, so that a read past them is caught.
  std::vector<uint8_t> buffer(data, data + size);
  info::FileInfo file;
  if (info::ParseFileInfo(buffer.data(), buffer.size(), &file) == EFI_SUCCESS) {
    UINTN out = 0;
    if (info::Put(file, nullptr, &out) != EFI_BUFFER_TOO_SMALL) std::abort();
    std::vector<uint8_t> written(out);
    if (info::Put(file, written.data(), &out) != EFI_SUCCESS) std::abort();
    info::FileInfo again;
    if (info::ParseFileInfo(written.data(), written.size(), &again) != EFI_SUCCESS || again.name != file.name ||
        again.fileSize != file.fileSize || again.attribute != file.attribute)
      std::abort();
  }
  std::u16string label;
  if (info::ParseFileSystemInfo(buffer.data(), buffer.size(), &label) == EFI_SUCCESS && label.size() * 2 > size)
    std::abort();
  if (info::ParseLabel(buffer.data(), buffer.size(), &label) == EFI_SUCCESS && label.size() * 2 >= size) std::abort();
  return 0;
}
