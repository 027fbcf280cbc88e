// The user-defaults record of variable 3: saving the cached values and restoring them.
#include "engine/values/UserDefaults.h"

#include <cstring>

#include "ByteReader.h"
#include "engine/base/BaseLib.h"
#include "engine/hooks/HookList.h"
#include "engine/model/FormsModel.h"
#include "engine/values/VariableCache.h"

namespace {

constexpr UINTN kMaxSavedValue = 0xFFFF;
// Variable 6 ("IDESecDev"): status words, then the disk-security form's password fields.
constexpr UINTN kDiskPasswordFieldsStart = 18;
constexpr UINTN kDiskSecurityStateSize = 146;

// The byte range of a variable's password fields, which the record never carries.
struct SecretRange {
  UINTN Start;
  UINTN End;
};

SecretRange SecretBytes(UINT32 Index) {
  if (Index == kVarPasswords) return {0, 2 * kPasswordFieldSize};
  if (Index == kVarDiskSecurity) return {kDiskPasswordFieldsStart, kDiskSecurityStateSize};
  return {0, 0};
}

// Units of a name field up to its NUL; kUserDefaultsNameChars when it has none.
UINTN NameUnits(const CHAR16* Name) {
  UINTN units = 0;
  while (units < kUserDefaultsNameChars && Name[units] != 0) units++;
  return units;
}

// Whether the value of variable Index goes into the record.
BOOLEAN IsSaved(UINT32 Index, UINTN CachedSize) {
  return IsUserDefaultsVariable(Index) && CachedSize <= kMaxSavedValue;
}

// Whether variable Index has this GUID and name (a terminated name of at most 39 units).
BOOLEAN VariableIs(UINT32 Index, const EFI_GUID& Guid, const CHAR16* Name, UINTN Units) {
  SetupVariableRecord* record = GetVariableRecord(Index);
  if (record == nullptr || memcmp(&record->Guid, &Guid, sizeof Guid) != 0) return FALSE;
  CHAR16 own[kUserDefaultsNameChars];
  memcpy(own, record->Name, sizeof own);
  return NameUnits(own) == Units && memcmp(own, Name, Units * sizeof(CHAR16)) == 0;
}

VOID WriteCached(UINT32 Index, const UINT8* Data, UINTN Offset, UINTN Width) {
  if (Width > 0) AccessCachedBytes(kCacheWrite, VariableCache, Index, Offset, Width, const_cast<UINT8*>(Data + Offset));
}

// Copies the value over the cached one, leaving the cache's bytes of the password fields.
VOID CopyIntoCache(UINT32 Index, const UINT8* Data, UINTN Size) {
  SecretRange secret = SecretBytes(Index);
  if (secret.End == 0) {
    WriteCached(Index, Data, 0, Size);
    return;
  }
  WriteCached(Index, Data, 0, Size < secret.Start ? Size : secret.Start);
  if (Size > secret.End) WriteCached(Index, Data, secret.End, Size - secret.End);
}

// One record of Size data bytes after its head.
VOID RestoreRecord(const UINT8* Head, UINTN Size, UINT32 VariableCount) {
  CHAR16 name[kUserDefaultsNameChars];
  memcpy(name, Head + kUserDefaultsHeadName, sizeof name);
  UINTN units = NameUnits(name);
  if (units == kUserDefaultsNameChars) return;
  EFI_GUID guid;
  memcpy(&guid, Head + kUserDefaultsHeadGuid, sizeof guid);
  UINT32 index = ReadU32(Head + kUserDefaultsHeadIndex);

  UINT32 target = VariableCount;
  if (index < VariableCount && IsUserDefaultsVariable(index) && VariableCache[index].Size == Size &&
      VariableIs(index, guid, name, units)) {
    target = index;
  } else {
    for (UINT32 i = 0; i < VariableCount; i++) {
      SetupVariableRecord* record = GetVariableRecord(i);
      if (record != nullptr && record->Size == Size && IsUserDefaultsVariable(i) && VariableIs(i, guid, name, units)) {
        target = i;
        break;
      }
    }
  }
  if (target < VariableCount) CopyIntoCache(target, Head + kUserDefaultsHeadSize, Size);
}

}  // namespace

BOOLEAN IsUserDefaultsVariable(UINT32 Index) {
  return Index != kVarUserDefaults && Index != kVarPageLinks && Index != kVarBootOrder && Index != kVarLegacyDevOrder &&
         Index != kVarBootOptionCount && Index != kVarBootMenuItemCount;
}

VOID SaveUserDefaults() {
  UINT32 count = GetVariableCount();
  if (VariableCache == nullptr || count > VariableSetCount(VariableCache) || count <= kVarUserDefaults) return;
  VariableCacheEntry* own = &VariableCache[kVarUserDefaults];
  FreePoolAndClear(&own->Buffer);
  own->Size = 0;

  UINTN size = kUserDefaultsCountSize;
  UINT32 saved = 0;
  for (UINT32 i = 0; i < count; i++) {
    UINTN cached = VariableCache[i].Buffer != nullptr ? static_cast<UINTN>(VariableCache[i].Size) : 0;
    if (!IsSaved(i, cached)) continue;
    size += kUserDefaultsHeadSize + cached;
    saved++;
  }
  UINT8* record = static_cast<UINT8*>(AllocateZeroedBuffer(size));
  if (record == nullptr) return;
  own->Buffer = record;
  own->Size = size;

  memcpy(record, &saved, sizeof saved);
  UINTN position = kUserDefaultsCountSize;
  for (UINT32 i = 0; i < count; i++) {
    const VariableCacheEntry* entry = &VariableCache[i];
    UINTN cached = entry->Buffer != nullptr ? static_cast<UINTN>(entry->Size) : 0;
    if (!IsSaved(i, cached)) continue;
    UINT8* head = record + position;
    UINT16 dataSize = static_cast<UINT16>(cached);
    memcpy(head + kUserDefaultsHeadIndex, &i, sizeof i);
    memcpy(head + kUserDefaultsHeadDataSize, &dataSize, sizeof dataSize);
    const SetupVariableRecord* variable = GetVariableRecord(i);
    if (variable != nullptr) {
      memcpy(head + kUserDefaultsHeadGuid, &variable->Guid, sizeof variable->Guid);
      // At most 39 units, so that the name field always holds its NUL.
      UINTN units = NameUnits(variable->Name);
      if (units == kUserDefaultsNameChars) units--;
      memcpy(head + kUserDefaultsHeadName, variable->Name, units * sizeof(CHAR16));
    }
    UINT8* data = head + kUserDefaultsHeadSize;
    if (cached > 0) memcpy(data, entry->Buffer, cached);
    SecretRange secret = SecretBytes(i);
    if (secret.End > secret.Start && secret.Start < cached)
      SecureZeroMem(data + secret.Start, (secret.End < cached ? secret.End : cached) - secret.Start);
    position += kUserDefaultsHeadSize + cached;
  }

  WriteVariableByIndex(kVarUserDefaults, record, size);
}

VOID RestoreUserDefaults() {
  UINT32 count = GetVariableCount();
  if (VariableCache == nullptr || count > VariableSetCount(VariableCache) || count <= kVarUserDefaults) return;
  const VariableCacheEntry* stored = &VariableCache[kVarUserDefaults];
  if (stored->Buffer == nullptr || stored->Size == 0) return;
  // Entry 3 is never a target, so its buffer stays while it is read.
  const UINT8* bytes = stored->Buffer;
  UINTN size = static_cast<UINTN>(stored->Size);

  if (size >= kUserDefaultsCountSize) {
    UINT32 records = ReadU32(bytes);
    UINTN position = kUserDefaultsCountSize;
    for (UINT32 k = 0; k < records; k++) {
      if (size - position < kUserDefaultsHeadSize) break;
      UINTN dataSize = ReadU16(bytes + position + kUserDefaultsHeadDataSize);
      if (size - position - kUserDefaultsHeadSize < dataSize) break;
      RestoreRecord(bytes + position, dataSize, count);
      position += kUserDefaultsHeadSize + dataSize;
    }
  }

  CallHookChain(HOOK_AFTER_RESTORE_USER_DEFAULTS, nullptr);
  ResetPendingFlag = 1;
}
