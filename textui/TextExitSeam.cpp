// The plain exit actions of the text pages.
#include "textui/TextExitSeam.h"

#include <cstring>

#include "EngineServices.h"
#include "engine/BaseLib.h"
#include "engine/VariableCache.h"

namespace {

// The orders hold the disabled markers of the cache; only the setup's own save turns them back
// into load-option attributes, so the plain save leaves them alone.
BOOLEAN IsOrderVariable(UINT32 Index) { return Index == 7 || Index == 8 || Index == 23; }

}  // namespace

TextExitActionTable TextExitActions = {WriteAllCachedVariables, ReloadAllCachedVariables};

VOID ResetTextExitActions() { TextExitActions = {WriteAllCachedVariables, ReloadAllCachedVariables}; }

EFI_STATUS WriteAllCachedVariables() {
  if (VariableCache == nullptr) return EFI_NOT_READY;
  const UINTN count = VariableSetCount(VariableCache);
  EFI_STATUS result = EFI_SUCCESS;
  for (UINT32 i = 0; i < count; i++) {
    const VariableCacheEntry& entry = VariableCache[i];
    if (entry.Buffer == nullptr || entry.Size == 0 || IsOrderVariable(i)) continue;
    UINTN storedSize = 0;
    UINT8* stored = ReadVariableByIndex(i, &storedSize);
    const BOOLEAN same = stored != nullptr && storedSize == entry.Size && memcmp(stored, entry.Buffer, entry.Size) == 0;
    FreePoolAndClear(&stored);
    if (same) continue;
    // A copy: a successful write reloads the cache entry.
    UINT8* copy = static_cast<UINT8*>(AllocateBuffer(entry.Size));
    if (copy == nullptr) return EFI_OUT_OF_RESOURCES;
    const UINTN size = entry.Size;
    memcpy(copy, entry.Buffer, size);
    const EFI_STATUS status = WriteVariableByIndex(i, copy, size);
    FreePoolAndClear(&copy);
    if (EFI_ERROR(status)) result = status;
  }
  return result;
}

EFI_STATUS ReloadAllCachedVariables() {
  if (VariableCache == nullptr) return EFI_NOT_READY;
  const UINTN count = VariableSetCount(VariableCache);
  for (UINT32 i = 0; i < count; i++) ReloadCachedVariable(i);
  return EFI_SUCCESS;
}
