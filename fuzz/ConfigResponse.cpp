// Fuzzes the configuration-response parser. Input: a 16-bit record size, a flags byte (bit 0: a
// name/value varstore), a name length (at most 39) and that many UTF-16 units of the variable's
// name, then the response as UTF-16 units (a NUL is added, as drivers end their strings). The
// value handed out must hold at least the record's size, and the value strip must stay inside
// an unterminated buffer.
#include <cstdint>
#include <cstring>
#include <vector>

#include "engine/base/BaseLib.h"
#include "engine/hii/ConfigAccess.h"
#include "tests/engine/FakeBootServices.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  fake::PoolServices pool;
  SetupVariableRecord record{};
  record.Size = static_cast<UINT16>(data[0] | data[1] << 8);
  if (data[2] & 1) record.Flags = kVariableFlagNameValueVarstore;
  size_t nameLength = data[3] % kVariableNameChars;
  data += 4;
  size -= 4;
  for (size_t i = 0; i < nameLength && size >= 2; i++) {
    record.Name[i] = static_cast<CHAR16>(data[0] | data[1] << 8);
    data += 2;
    size -= 2;
  }

  std::vector<CHAR16> response(size / 2);
  if (!response.empty()) memcpy(response.data(), data, response.size() * sizeof(CHAR16));

  // The strip over the bytes as they are, with no NUL behind them.
  std::vector<CHAR16> stripped(response);
  if (!stripped.empty()) StripValueElements(stripped.data(), stripped.size() * sizeof(CHAR16));

  response.push_back(0);
  UINT8* value = nullptr;
  EFI_STATUS status = ParseConfigResponseValue(&record, response.data(), &value);
  if (!EFI_ERROR(status)) {
    if (value == nullptr) __builtin_trap();
    volatile UINT8 sum = 0;
    for (UINTN i = 0; i < record.Size; i++) sum = sum + value[i];
    FreePoolAndClear(&value);
  } else if (value != nullptr) {
    __builtin_trap();
  }
  return 0;
}
