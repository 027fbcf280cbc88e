// Fuzzes the parser that writes a driver's configuration blocks into the browser's copy of a
// variable. Input: a 16-bit variable size (at most 1024), then the response as UTF-16 units (a NUL
// is added). The copy is a heap block of exactly the variable's size, so a block written outside
// it is caught; a failure must leave the size 0 and a success the variable's size.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "engine/session/FormBrowser.h"
#include "tests/engine/FakeBootServices.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  fake::PoolServices pool;
  const size_t variableSize = (data[0] | data[1] << 8) % 1025;
  data += 2;
  size -= 2;
  std::vector<CHAR16> response(size / 2 + 1, 0);
  if (size >= 2) std::memcpy(response.data(), data, (size / 2) * sizeof(CHAR16));

  UINT8* copy = static_cast<UINT8*>(std::malloc(variableSize == 0 ? 1 : variableSize));
  if (copy == nullptr) return 0;
  std::memset(copy, 0xCD, variableSize);
  UINT8* buffer = copy;
  UINTN bytes = variableSize;
  EFI_STATUS status = ConfigResponseToBlock(&buffer, &bytes, response.data());
  if (buffer != copy) __builtin_trap();
  if (EFI_ERROR(status) ? bytes != 0 : bytes != variableSize) __builtin_trap();
  std::free(copy);
  return 0;
}
