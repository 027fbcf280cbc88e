// Fuzzes the NVRAM record reader with any bytes as a store: every record of the walk is matched and
// its newest data read, and a few variables are looked up as the defaults sets look them up. Nothing may be read outside the
// store, which lies in a block of exactly its size.
#include <cstdint>
#include <cstring>
#include <memory>

#include "SetupGuids.h"
#include "engine/values/NvarStore.h"

namespace {

volatile uint8_t gSink;

void Touch(const UINT8* data, UINTN size) {
  uint8_t sum = 0;
  for (UINTN i = 0; i < size; i++) sum = static_cast<uint8_t>(sum + data[i]);
  gSink = sum;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::unique_ptr<uint8_t[]> bytes(new uint8_t[size > 0 ? size : 1]);
  if (size > 0) std::memcpy(bytes.get(), data, size);

  NvarStore store = {};
  store.Base = bytes.get();
  store.Size = size;
  InitVarStore(&store, 0);
  if (store.StoreEnd > store.Size || store.FirstRecord > store.Size) __builtin_trap();

  const CHAR16 empty[] = {0};
  unsigned walked = 0;
  for (const UINT8* record = FirstVarRecord(&store); record != nullptr; record = NextVarRecord(record, &store)) {
    if (++walked > store.Size) __builtin_trap();  // every step moves forward
    if (!IsValidVarRecord(record, &store)) __builtin_trap();
    UINTN nameLength = 0;
    VarRecordMatches(record, u"Setup", &gSetupVariableGuid, &nameLength, &store);
    VarRecordMatches(record, empty, &gSetupVariableGuid, &nameLength, &store);
    UINTN dataSize = 0;
    const UINT8* value = FindNewestVarRecord(record, &dataSize, &store);
    if (value != nullptr) Touch(value, dataSize);
  }

  const struct {
    const CHAR16* name;
    const EFI_GUID* guid;
  } lookups[] = {
      {u"Setup", &gSetupVariableGuid}, {u"QAVKROSetup", &gPasswordVariableGuid}, {u"S", &gSetupVariableGuid}};
  for (const auto& lookup : lookups) {
    UINTN needed = 0;
    if (GetVarFromStore(lookup.name, lookup.guid, &needed, nullptr, &store) != EFI_BUFFER_TOO_SMALL) continue;
    std::unique_ptr<uint8_t[]> value(new uint8_t[needed]);
    UINTN got = needed;
    if (GetVarFromStore(lookup.name, lookup.guid, &got, value.get(), &store) != EFI_SUCCESS || got != needed)
      __builtin_trap();
    Touch(value.get(), got);
  }
  return 0;
}
