// The manufacturing and standard defaults sets: storage, the forms' default slots, the platform's
// defaults stores.
#include "engine/values/DefaultsSets.h"

#include <cstring>

#include "engine/base/BaseLib.h"
#include "engine/model/FormsModel.h"
#include "engine/model/SetupData.h"

namespace {

// The bytes of variable 5 that hold the two password fields.
constexpr UINTN kPasswordFieldsSize = 2 * kPasswordFieldSize;

BOOLEAN IsSecretIndex(UINT32 Index) { return Index == kVarPasswords || Index == kVarDiskSecurity; }

VOID ReleaseBuffer(UINT8** Buffer, UINTN Size, UINT32 Index) {
  if (*Buffer != nullptr && IsSecretIndex(Index)) SecureZeroMem(*Buffer, Size);
  FreePoolAndClear(Buffer);
}

// Variable Index's value in storage into both sets' entries, each its own copy.
EFI_STATUS LoadStoredValue(UINT32 Index) {
  UINTN size = 0;
  UINT8* value = ReadVariableByIndex(Index, &size);
  if (value == nullptr && size == 0) return EFI_SUCCESS;
  // A size without data stands for zeros.
  if (value == nullptr) value = static_cast<UINT8*>(AllocateZeroedBuffer(size));
  UINT8* copy = value != nullptr ? static_cast<UINT8*>(AllocateZeroedBuffer(size > 0 ? size : 1)) : nullptr;
  if (copy == nullptr) {
    ReleaseBuffer(&value, size, Index);
    return EFI_OUT_OF_RESOURCES;
  }
  if (size > 0) memcpy(copy, value, size);
  StandardDefaults[Index] = {value, size};
  ManufacturingDefaults[Index] = {copy, size};
  return EFI_SUCCESS;
}

// Overlays one set with the store held in the variable Name, when it exists and is not empty.
VOID ApplyDefaultsStore(const CHAR16* Name, VariableCacheEntry* Set) {
  UINTN size = 0;
  UINT8* content = static_cast<UINT8*>(GetVariableAllocated(Name, &gDefaultsStoreVariableGuid, nullptr, &size));
  if (content != nullptr && size > 0) {
    NvarStore store = {};
    store.Base = content;
    store.Size = size;
    InitVarStore(&store, 0);
    UINT32 count = GetVariableCount();
    UINTN entries = VariableSetCount(Set);
    for (UINT32 i = 0; i < count && i < entries; i++) ApplyStoreDefault(i, &store, &Set[i]);
    // A store may carry password records of its own.
    SecureZeroMem(content, size);
  }
  FreePoolAndClear(&content);
}

}  // namespace

EFI_STATUS LoadDefaultSets() {
  FreeVariableSet(&ManufacturingDefaults);
  FreeVariableSet(&StandardDefaults);
  UINT32 count = GetVariableCount();
  ManufacturingDefaults = AllocateVariableSet(count);
  StandardDefaults = AllocateVariableSet(count);
  if (ManufacturingDefaults == nullptr || StandardDefaults == nullptr) {
    FreeVariableSet(&ManufacturingDefaults);
    FreeVariableSet(&StandardDefaults);
    return EFI_OUT_OF_RESOURCES;
  }

  for (UINT32 i = 0; i < count; i++) {
    if (EFI_ERROR(LoadStoredValue(i))) {
      FreeVariableSet(&ManufacturingDefaults);
      FreeVariableSet(&StandardDefaults);
      return EFI_OUT_OF_RESOURCES;
    }
  }

  // The forms' defaults of every live page; a removed page's controls point into a package that
  // is gone.
  UINT32 pages = GetPageCount();
  for (UINT32 p = 0; p < pages; p++) {
    SetupPageRecord* page = nullptr;
    if (EFI_ERROR(GetPageRecord(p, &page)) || page == nullptr) continue;
    if (page->HiiHandle == kPageHandleNone || page->HiiHandle == kPageHandleRemoved) continue;
    // No variable index lies above the highest one, so the value cache is left alone.
    ApplyPageDefaults(page, ~static_cast<UINT32>(0));
  }

  ApplyDefaultsStore(kStandardDefaultsStoreName, StandardDefaults);
  ApplyDefaultsStore(kManufacturingDefaultsStoreName, ManufacturingDefaults);
  return EFI_SUCCESS;
}

VOID ApplyStoreDefault(UINT32 Index, const NvarStore* Store, VariableCacheEntry* Entry) {
  if (Store == nullptr || Entry == nullptr) return;
  SetupVariableRecord* record = GetVariableRecord(Index);
  if (record == nullptr) return;
  CHAR16 name[kVariableNameChars + 1];
  memcpy(name, record->Name, sizeof record->Name);
  name[kVariableNameChars] = 0;

  UINTN size = 0;
  if (GetVarFromStore(name, &record->Guid, &size, nullptr, Store) != EFI_BUFFER_TOO_SMALL || size == 0) return;
  UINT8* value = static_cast<UINT8*>(AllocateZeroedBuffer(size));
  if (value == nullptr) return;
  if (EFI_ERROR(GetVarFromStore(name, &record->Guid, &size, value, Store))) {
    ReleaseBuffer(&value, size, Index);
    return;
  }

  UINTN entrySize = Entry->Buffer != nullptr ? static_cast<UINTN>(Entry->Size) : 0;
  if (Index == kVarPasswords) {
    // The password fields stay what the set holds; a store never brings one.
    UINTN fields = size < kPasswordFieldsSize ? size : kPasswordFieldsSize;
    for (UINTN k = 0; k < fields; k++) value[k] = k < entrySize ? Entry->Buffer[k] : 0;
  }

  if (entrySize < size) {
    UINT8* old = Entry->Buffer;
    ReleaseBuffer(&old, entrySize, Index);
    Entry->Buffer = value;
    Entry->Size = size;
    return;
  }
  memcpy(Entry->Buffer, value, size);
  ReleaseBuffer(&value, size, Index);
}
