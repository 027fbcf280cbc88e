// Fuzzes the read of a stored "BiosEventLog" for the "Last modified" popup with any bytes as the
// variable (the operating system can write it): the popup's list is filled from it. Nothing may be
// read outside the variable; the list holds at most 255 lines, each ended and at most 99
// characters, each the start of one of the variable's non-empty zero-separated pieces.
#include <cstdint>
#include <cstring>

#include "EngineServices.h"
#include "engine/base/BaseLib.h"
#include "fuzz/support/FuzzBoot.h"
#include "platform/variables/VariableStore.h"
#include "setupapp/ElementTree.h"
#include "setupapp/SaveResetDialog.h"

namespace {

// Whether Line (Length characters) starts a piece of the stored units.
bool StartsAPiece(const uint8_t* Data, size_t Units, const CHAR16* Line, size_t Length) {
  size_t start = 0;
  for (size_t i = 0; i <= Units; ++i) {
    CHAR16 c = 0;
    if (i < Units) std::memcpy(&c, Data + 2 * i, 2);
    if (i < Units && c != 0) continue;
    if (i - start >= Length && std::memcmp(Data + 2 * start, Line, 2 * Length) == 0) return true;
    start = i + 1;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 0x10000) return 0;
  fuzzboot::RunInput([&] {
    if (size != 0)
      hosted::variables::Seed(gBiosEventLogVariableGuid, u"BiosEventLog", kBiosEventLogAttributes, data, size);
    auto* record = static_cast<UiDataRecord*>(AllocateZeroedBuffer(sizeof(UiDataRecord)));
    auto* payload = static_cast<ItemPayload*>(AllocateZeroedBuffer(sizeof(ItemPayload)));
    if (record == nullptr || payload == nullptr) __builtin_trap();
    record->Kind = kRecordItem;
    record->SubKind = kRoleList;
    record->Payload = payload;
    FillStoredLogCallback(record, kListFill);
    if (payload->Count == 0 || payload->Count > kListLinesMax || payload->Texts == nullptr) __builtin_trap();
    for (UINT16 i = 0; i < payload->Count; ++i) {
      const CHAR16* line = payload->Texts[i];
      size_t n = 0;
      while (n <= kChangeLineChars && line[n] != 0) ++n;
      if (n == 0 || n > kChangeLineChars) __builtin_trap();
      const bool noChange = payload->Count == 1 && n == sizeof kNoChangesLine / 2 - 1 &&
                            std::memcmp(line, kNoChangesLine, sizeof kNoChangesLine) == 0;
      if (!noChange && !StartsAPiece(data, size / 2, line, n)) __builtin_trap();
    }
    FreePoolAndClear(&payload);
    FreePoolAndClear(&record);
  });
  return 0;
}
