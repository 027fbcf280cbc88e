// The setup variables: routing to UEFI variables or configuration routing, the value cache and
// its sets, the conversions of the language and the orders, and the password helpers.
#include "engine/values/VariableCache.h"

#include <cstring>

#include "ByteReader.h"
#include "EngineServices.h"
#include "engine/base/BaseLib.h"
#include "engine/hii/ConfigAccess.h"
#include "engine/hii/LanguageTable.h"
#include "engine/hooks/HookList.h"
#include "engine/ifr/InitialParse.h"
#include "engine/model/FormsModel.h"
#include "engine/model/QuestionAccess.h"
#include "engine/session/Callbacks.h"
#include "engine/session/FormsUi.h"
#include "engine/values/DefaultOrders.h"
#include "engine/values/OrderVariables.h"

// Holds the setup variables as arrays of buffers indexed by variable number and moves their bytes
// between storage, the edited cache and the two defaults sets. A rebuild runs from storage into
// the stored images, from there into a fresh set, then fills the gaps from an initial set and
// marks the orders. UI edits go through SetCachedValue, which converts language rows and order
// choices before AccessCachedBytes stores the bytes. WriteVariableByIndex carries a value to
// storage and then reloads its cache entry. The sets have to follow the size of the variable
// table, so a table of another count calls for ResizeVariableCaches.
VariableCacheEntry* VariableCache = nullptr;
VariableCacheEntry* StoredVariableImages = nullptr;
UINT32 StoredVariableImageCount = 0;
VariableCacheEntry* ManufacturingDefaults = nullptr;
VariableCacheEntry* StandardDefaults = nullptr;
UINT8 ModifiedFlag = 0;
UINT8 ResetPendingFlag = 0;

namespace {

constexpr UINT32 kDefaultVariableAttributes = 7;  // non-volatile, boot-service and runtime access

// ---- sets and entry buffers --------------------------------------------------------------------

BOOLEAN IsSecretIndex(UINTN Index) { return Index == kVarPasswords || Index == kVarDiskSecurity; }

// Frees an entry's buffer; secrets are wiped first.
VOID ReleaseEntryBuffer(VariableCacheEntry* Entry, UINTN Index) {
  if (Entry->Buffer != nullptr && IsSecretIndex(Index)) SecureZeroMem(Entry->Buffer, static_cast<UINTN>(Entry->Size));
  FreePoolAndClear(&Entry->Buffer);
  Entry->Size = 0;
}

// Takes ownership of Buffer. It must not be the entry's present buffer, because that one is freed
// before the new pointer is stored.
VOID ReplaceEntry(VariableCacheEntry* Entry, UINTN Index, UINT8* Buffer, UINTN Size) {
  ReleaseEntryBuffer(Entry, Index);
  Entry->Buffer = Buffer;
  Entry->Size = Size;
}

// A copy in a new buffer of at least MinimumSize bytes, zero-filled behind the copied ones.
UINT8* CopyBytes(const UINT8* Source, UINTN Size, UINTN MinimumSize) {
  UINTN allocated = Size > MinimumSize ? Size : MinimumSize;
  // A zero-byte request still allocates one byte, so a null result means that memory ran out and
  // not that the value was empty.
  UINT8* copy = static_cast<UINT8*>(AllocateZeroedBuffer(allocated > 0 ? allocated : 1));
  if (copy != nullptr && Size > 0) memcpy(copy, Source, Size);
  return copy;
}

// The pool block begins one entry before the set, at the slot that holds the count, and the free
// has to be given that address.
VariableCacheEntry* SetBlock(VariableCacheEntry* Set) { return Set - 1; }

// ---- records -----------------------------------------------------------------------------------

// The record's name, cut at its field so that an unterminated name stays in bounds.
VOID CopyRecordName(const SetupVariableRecord* Record, CHAR16 (&Name)[kVariableNameChars + 1]) {
  memcpy(Name, Record->Name, sizeof(Record->Name));
  Name[kVariableNameChars] = 0;
}

BOOLEAN IsExemptFromModified(UINT32 Index) {
  return Index == 4 || (Index >= 9 && Index <= 15) || (Index >= 17 && Index <= 20) || Index == 22 ||
         (Index >= 24 && Index <= 30);
}

// The first 16 bits of a UI value (a single byte is widened).
UINT16 ValueAsU16(const VOID* Value, UINTN Width) {
  UINT8 bytes[2] = {0, 0};
  memcpy(bytes, Value, Width < 2 ? Width : 2);
  return ReadU16(bytes);
}

// ---- order edits -------------------------------------------------------------------------------

UINTN FindEntry(const UINT16* Order, UINTN Count, UINTN From, UINT16 Value) {
  // The result Count means "not found", so a caller must compare before using it as an index
  // unless a match is certain.
  for (UINTN k = From; k < Count; k++) {
    if (Order[k] == Value) return k;
  }
  return Count;
}

// The edit on Order (Count entries); undefined cases leave it as it is.
VOID EditOrder(UINT16* Order, UINTN Count, UINTN Position, UINT16 Value, UINT16 Marker) {
  if (Position >= Count) return;
  UINT16 previous = Order[Position];
  // This also covers a marker written onto a marker, so the marker branch below deals with enabled
  // entries.
  if (Value == previous) return;

  // With M as the marker, disabling position 0 of {1, 2, 3, M} gives {2, 3, M, M}.
  if (Value == Marker) {
    // The position is disabled: the entries behind it close up and the marker goes last.
    memmove(&Order[Position], &Order[Position + 1], (Count - 1 - Position) * sizeof(UINT16));
    Order[Count - 1] = Marker;
    return;
  }

  if (previous == Marker) {
    UINTN found = FindEntry(Order, Count, 0, Value);
    // The marker search below cannot fail, since Order[Position] itself holds one. Picking option
    // 5 at position 3 of {1, 2, M, M} gives {1, 2, 5, M}: it lands at position 2, so no marker is
    // left in front of it.
    if (found == Count) {
      // An option that was not in the order takes the first disabled place.
      Order[FindEntry(Order, Count, 0, Marker)] = Value;
      return;
    }
    // The option becomes the last enabled entry: the entries behind it move up to the first
    // marker behind it. Without a marker behind it the edit has no defined result.
    UINTN marker = FindEntry(Order, Count, found + 1, Marker);
    if (marker == Count) return;
    // Picking option 1 at position 3 of {1, 2, 3, M}: found is 0 and marker is 3, two entries move
    // down, and the result is {2, 3, 1, M}.
    memmove(&Order[found], &Order[found + 1], (marker - 1 - found) * sizeof(UINT16));
    Order[marker - 1] = Value;
    return;
  }

  // The two options swap.
  Order[Position] = Value;
  // Position now holds Value too, so it has to be skipped in the search for the other copy.
  // Writing 3 at position 0 of {1, 2, 3} gives {3, 2, 1}. If Value was not in the order, the
  // previous option simply drops out.
  for (UINTN k = 0; k < Count; k++) {
    if (k != Position && Order[k] == Value) {
      Order[k] = previous;
      break;
    }
  }
}

// ---- cache writes ------------------------------------------------------------------------------

EFI_STATUS StoreCachedValue(UINT32 Index, UINTN Offset, UINTN Width, const VOID* Buffer, BOOLEAN Quiet) {
  if (Buffer == nullptr) return EFI_INVALID_PARAMETER;
  UINTN offset = Offset;
  UINTN width = Width;
  UINT8* converted = nullptr;
  const VOID* bytes = Buffer;
  // The conversion works on copies of the offset and width. Ordinary variables have no conversion
  // and come back with an error, which here means that the caller's bytes are stored unchanged.
  EFI_STATUS status = ConvertSpecialValue(Index, &offset, &width, Buffer, &converted);
  if (EFI_ERROR(status) || converted == nullptr) {
    FreePoolAndClear(&converted);
    // A language row outside the table is refused: nothing is written.
    if (Index == kVarPlatformLang) return EFI_ERROR(status) ? status : EFI_INVALID_PARAMETER;
    offset = Offset;
    width = Width;
  } else {
    bytes = converted;
  }

  // In write mode the buffer is read and not changed, so casting away const has no effect on the
  // caller's data.
  status = AccessCachedBytes(kCacheWrite, VariableCache, Index, offset, width, const_cast<VOID*>(bytes));
  if (EFI_ERROR(status)) {
    FreePoolAndClear(&converted);
    return status;
  }
  // The language takes effect at once, so it is stored at once. (No text application exists in
  // this configuration whose page would be marked changed.)
  if (!Quiet && Index == kVarPlatformLang) status = WriteVariableByIndex(kVarPlatformLang, converted, width);
  // The buffer has to live until here because the language write above reads from it. That write
  // could not take the cached bytes instead: the reload that follows a successful write frees
  // them.
  FreePoolAndClear(&converted);

  if (!Quiet && !IsExemptFromModified(Index)) {
    CallHookChain(HOOK_AFTER_VALUE_CHANGE, nullptr);
    ModifiedFlag = 1;
  }
  return status;
}

}  // namespace

// ---- variable sets -----------------------------------------------------------------------------

VariableCacheEntry* AllocateVariableSet(UINTN Count) {
  // Keeps both the extra slot and the multiplication below from wrapping around.
  if (Count >= MAX_UINTN / sizeof(VariableCacheEntry) - 1) return nullptr;
  VariableCacheEntry* block =
      static_cast<VariableCacheEntry*>(AllocateZeroedBuffer((Count + 1) * sizeof(VariableCacheEntry)));
  if (block == nullptr) return nullptr;
  // The slot in front of the set stores the count. For Count 3 the block has four entries of 16
  // bytes, 64 in all, and the caller receives the address of the second.
  block[0].Size = Count;
  return block + 1;
}

UINTN VariableSetCount(const VariableCacheEntry* Set) { return Set == nullptr ? 0 : static_cast<UINTN>(Set[-1].Size); }

VOID FreeVariableSet(VariableCacheEntry** Set) {
  if (Set == nullptr || *Set == nullptr) return;
  UINTN count = VariableSetCount(*Set);
  // The position in the set is the variable index, which is how ReleaseEntryBuffer recognizes the
  // entries it has to wipe.
  for (UINTN i = 0; i < count; i++) ReleaseEntryBuffer(&(*Set)[i], i);
  VariableCacheEntry* block = SetBlock(*Set);
  FreePoolAndClear(&block);
  *Set = nullptr;
}

EFI_STATUS ResizeVariableSet(VariableCacheEntry** Set, UINTN Count) {
  if (Set == nullptr) return EFI_INVALID_PARAMETER;
  if (*Set == nullptr) return EFI_SUCCESS;
  UINTN old = VariableSetCount(*Set);
  if (old == Count) return EFI_SUCCESS;
  VariableCacheEntry* grown = AllocateVariableSet(Count);
  if (grown == nullptr) return EFI_OUT_OF_RESOURCES;
  UINTN kept = old < Count ? old : Count;
  // This copies the pointers and not the bytes, so the kept buffers now belong to the new set. The
  // old block is therefore freed below without releasing them.
  memcpy(grown, *Set, kept * sizeof(VariableCacheEntry));
  // Runs only when the set shrinks: from 10 entries to 8 it releases entries 8 and 9.
  for (UINTN i = kept; i < old; i++) ReleaseEntryBuffer(&(*Set)[i], i);
  VariableCacheEntry* block = SetBlock(*Set);
  FreePoolAndClear(&block);
  *Set = grown;
  return EFI_SUCCESS;
}

EFI_STATUS ResizeVariableCaches(UINTN Count) {
  VariableCacheEntry** sets[] = {&VariableCache, &ManufacturingDefaults, &StandardDefaults, &EntrySnapshot};
  EFI_STATUS result = EFI_SUCCESS;
  // A failure does not stop the loop, and the last error is returned. After an error the sets can
  // differ in length, so an index has to be checked against the set it is used on.
  for (VariableCacheEntry** set : sets) {
    EFI_STATUS status = ResizeVariableSet(set, Count);
    if (EFI_ERROR(status)) result = status;
  }
  return result;
}

VOID FreeVariableCaches() {
  FreeStoredVariableImages();
  FreeVariableSet(&VariableCache);
  FreeVariableSet(&ManufacturingDefaults);
  FreeVariableSet(&StandardDefaults);
  FreeVariableSet(&EntrySnapshot);
}

VOID ResetVariableCacheState() {
  FreeVariableCaches();
  ModifiedFlag = 0;
  ResetPendingFlag = 0;
}

// ---- storage -----------------------------------------------------------------------------------

BOOLEAN IsEngineVariable(UINT32 Index, const SetupVariableRecord* Record) {
  // The flag is tested first, so a record outside the fixed ranges can still be an engine
  // variable. Without a record the index alone decides.
  if (Record != nullptr && (Record->Flags & kVariableFlagEfiVarstore) != 0) return TRUE;
  return (Index >= 1 && Index <= 15) || (Index >= 22 && Index <= 25) || (Index >= 47 && Index <= 54);
}

UINT8* ReadVariableByIndex(UINT32 Index, UINTN* Size) {
  UINTN ignored = 0;
  if (Size == nullptr) Size = &ignored;
  *Size = 0;
  if (Index >= GetVariableCount()) return nullptr;
  SetupVariableRecord* record = GetVariableRecord(Index);
  if (record == nullptr) return nullptr;

  // The caller gets a copy that it may free without harming the cache. While no cache exists, such
  // a variable reads as missing.
  if ((record->Flags & kVariableFlagCacheOnly) != 0) {
    if (VariableCache == nullptr || Index >= VariableSetCount(VariableCache)) return nullptr;
    const VariableCacheEntry* entry = &VariableCache[Index];
    if (entry->Buffer == nullptr || entry->Size == 0) return nullptr;
    UINT8* copy = CopyBytes(entry->Buffer, static_cast<UINTN>(entry->Size), 0);
    if (copy != nullptr) *Size = static_cast<UINTN>(entry->Size);
    return copy;
  }

  if (IsEngineVariable(Index, record)) {
    CHAR16 name[kVariableNameChars + 1];
    CopyRecordName(record, name);
    if (record->Attributes == 0) record->Attributes = kDefaultVariableAttributes;
    UINT32 attributes = record->Attributes;
    UINTN size = 0;
    UINT8* value = static_cast<UINT8*>(GetVariableAllocated(name, &record->Guid, &attributes, &size));
    if (value == nullptr) return nullptr;
    // The record keeps the attributes that storage reported, and WriteVariableByIndex uses them
    // for the next write. UEFI refuses a SetVariable whose attributes differ from those of the
    // existing variable.
    record->Attributes = attributes;
    *Size = size;
    return value;
  }

  UINT8* value = nullptr;
  EFI_STATUS status = ReadVariableViaConfig(record, &value, 0, record->Size);
  // The length comes from the record and not from the read, so a record of size 0 counts as
  // missing even if a buffer came back.
  if (EFI_ERROR(status) || value == nullptr || record->Size == 0) {
    FreePoolAndClear(&value);
    return nullptr;
  }
  *Size = record->Size;
  return value;
}

EFI_STATUS WriteVariableByIndex(UINT32 Index, const VOID* Buffer, UINTN Size) {
  if (Buffer == nullptr || Index >= GetVariableCount()) return EFI_INVALID_PARAMETER;
  SetupVariableRecord* record = GetVariableRecord(Index);
  if (record == nullptr) return EFI_INVALID_PARAMETER;

  EFI_STATUS status = EFI_SUCCESS;
  // The success reported here still leads to the reload below, so an edited cache entry goes back
  // to the stored value when that can be read.
  if ((record->Flags & kVariableFlagNeverWritten) != 0) {
    status = EFI_SUCCESS;
  } else if (IsEngineVariable(Index, record)) {
    CHAR16 name[kVariableNameChars + 1];
    CopyRecordName(record, name);
    UINT32 attributes = record->Attributes != 0 ? record->Attributes : kDefaultVariableAttributes;
    status =
        PlatformServices.RuntimeServices->SetVariable(name, &record->Guid, attributes, Size, const_cast<VOID*>(Buffer));
  } else {
    status = WriteVariableViaConfig(record, static_cast<const UINT8*>(Buffer), Size);
  }
  // The reload takes over what storage now holds, and its own status is dropped because the write
  // has already succeeded. It frees the old entry buffer, so a caller that passed the cached bytes
  // must not use that pointer afterwards.
  if (!EFI_ERROR(status)) ReloadCachedVariable(Index);
  return status;
}

VOID FreeStoredVariableImages() {
  FreeVariableSet(&StoredVariableImages);
  StoredVariableImageCount = 0;
}

EFI_STATUS ReadAllVariables(VariableCacheEntry** Array) {
  if (Array == nullptr) return EFI_INVALID_PARAMETER;
  UINT32 count = GetVariableCount();

  if (StoredVariableImages == nullptr || StoredVariableImageCount != count || BootPhase <= kBootPhaseSetupRequested) {
    FreeStoredVariableImages();
    VariableCacheEntry* images = AllocateVariableSet(count);
    if (images == nullptr) return EFI_OUT_OF_RESOURCES;
    for (UINT32 i = 0; i < count; i++) {
      UINTN size = 0;
      UINT8* value = ReadVariableByIndex(i, &size);
      if (value == nullptr && size != 0) value = static_cast<UINT8*>(AllocateZeroedBuffer(size));
      images[i].Buffer = value;
      images[i].Size = value != nullptr ? size : 0;
    }
    // The images are published after the loop has filled them, together with the count that the
    // check above compares.
    StoredVariableImages = images;
    StoredVariableImageCount = count;
  }

  VariableCacheEntry* array = AllocateVariableSet(count);
  if (array == nullptr) return EFI_OUT_OF_RESOURCES;
  for (UINT32 i = 0; i < count; i++) {
    VariableCacheEntry* image = &StoredVariableImages[i];
    // A variable without a stored value leaves an empty entry, which BuildVariableCache can fill
    // from its initial set.
    if (image->Buffer == nullptr || image->Size == 0) continue;
    if (i == kVarFormsetPageCount) {
      // The page count is the engine's own: the current value wins over the stored one.
      const VariableCacheEntry* source = VariableCache != nullptr ? VariableCache : StandardDefaults;
      if (source != nullptr && i < VariableSetCount(source) && source[i].Buffer != nullptr && source[i].Size > 0) {
        // At most the first two bytes are replaced, and fewer if either buffer is shorter. With a
        // 2-byte source and an 8-byte image, the last six bytes stay as stored. The image itself
        // is changed, so later copies made from it carry the count too.
        UINTN patch = static_cast<UINTN>(source[i].Size < image->Size ? source[i].Size : image->Size);
        if (patch > sizeof(UINT16)) patch = sizeof(UINT16);
        memcpy(image->Buffer, source[i].Buffer, patch);
      }
    }
    UINT8* copy = CopyBytes(image->Buffer, static_cast<UINTN>(image->Size), 0);
    if (copy == nullptr) {
      // Releases the copies made so far. The caller's pointer is not touched on this path.
      FreeVariableSet(&array);
      return EFI_OUT_OF_RESOURCES;
    }
    array[i].Buffer = copy;
    array[i].Size = image->Size;
  }
  *Array = array;
  return EFI_SUCCESS;
}

EFI_STATUS BuildVariableCache(VariableCacheEntry** Cache, const VariableCacheEntry* InitialSet) {
  if (Cache == nullptr) return EFI_INVALID_PARAMETER;
  // Dropping the images along with the cache forces a fresh read in any boot phase. When
  // VariableCache itself is rebuilt, its cache-only variables are lost here and can come back only
  // from InitialSet.
  if (*Cache != nullptr) {
    FreeStoredVariableImages();
    FreeVariableSet(Cache);
  }
  UINT32 count = GetVariableCount();
  if (count == 0) return EFI_NOT_FOUND;

  EFI_STATUS status = ReadAllVariables(Cache);
  if (EFI_ERROR(status)) return status;

  EFI_STATUS result = EFI_SUCCESS;
  UINTN initialCount = VariableSetCount(InitialSet);
  for (UINT32 i = 0; i < count; i++) {
    VariableCacheEntry* entry = &(*Cache)[i];
    if (entry->Buffer == nullptr && i < initialCount && InitialSet[i].Buffer != nullptr && InitialSet[i].Size > 0) {
      UINT8* copy = CopyBytes(InitialSet[i].Buffer, static_cast<UINTN>(InitialSet[i].Size), 0);
      if (copy == nullptr) {
        result = EFI_OUT_OF_RESOURCES;
      } else {
        entry->Buffer = copy;
        entry->Size = InitialSet[i].Size;
      }
    }
    // Comes after the fill from the initial set, so that an order taken from the defaults gets its
    // markers as well.
    if (IsOrderVariable(i)) OrderVariables.MarkDisabledEntries(i, entry);
  }
  return result;
}

// ---- cached bytes ------------------------------------------------------------------------------

EFI_STATUS AccessCachedBytes(UINTN Mode, VariableCacheEntry* Array, UINT32 Index, UINTN Offset, UINTN Width,
                             VOID* Buffer) {
  if (Array == nullptr || Buffer == nullptr || Width == 0) return EFI_INVALID_PARAMETER;
  if (Index >= GetVariableCount() || Index >= VariableSetCount(Array)) return EFI_INVALID_PARAMETER;
  // Keeps Offset + Width from wrapping to a small end that would pass the size checks below.
  if (Offset > MAX_UINTN - Width) return EFI_INVALID_PARAMETER;
  UINTN end = Offset + Width;
  BOOLEAN write = Mode == kCacheWrite;
  VariableCacheEntry* entry = &Array[Index];

  // A write to an entry without a buffer starts from zeros and does not read storage first. Two
  // bytes written at offset 4 make a 6-byte value whose first four bytes are zero.
  if (write && entry->Buffer == nullptr) {
    entry->Buffer = static_cast<UINT8*>(AllocateZeroedBuffer(end));
    if (entry->Buffer == nullptr) return EFI_OUT_OF_RESOURCES;
    entry->Size = end;
  }
  // A read can change the set: the loaded value stays in the entry, also when Array is one of the
  // defaults sets.
  if (entry->Size == 0) {
    UINTN size = 0;
    UINT8* value = ReadVariableByIndex(Index, &size);
    if (value == nullptr || size == 0) {
      FreePoolAndClear(&value);
      return EFI_INVALID_PARAMETER;
    }
    ReplaceEntry(entry, Index, value, size);
  }
  // The old bytes are copied before ReplaceEntry frees them, and a failed allocation leaves the
  // entry as it was.
  if (write && end > entry->Size) {
    UINT8* grown = CopyBytes(entry->Buffer, static_cast<UINTN>(entry->Size), end);
    if (grown == nullptr) return EFI_OUT_OF_RESOURCES;
    ReplaceEntry(entry, Index, grown, end);
  }

  if (write) {
    memmove(entry->Buffer + Offset, Buffer, Width);
    return EFI_SUCCESS;
  }
  UINTN size = static_cast<UINTN>(entry->Size);
  // For a 3-byte value, reading 4 bytes at offset 2 copies one byte and clears the other three. An
  // offset at or past the end copies nothing and gives zeros.
  UINTN copied = Offset < size ? size - Offset : 0;
  if (copied > Width) copied = Width;
  if (copied > 0) memmove(Buffer, entry->Buffer + Offset, copied);
  memset(static_cast<UINT8*>(Buffer) + copied, 0, Width - copied);
  return EFI_SUCCESS;
}

EFI_STATUS LanguageIndexFromCache(const VariableCacheEntry* Array, UINT32 Index, UINTN Width, VOID* Buffer) {
  if (Index != kVarPlatformLang || Array == nullptr || Buffer == nullptr) return EFI_SUCCESS;
  if (Index >= VariableSetCount(Array) || Array[Index].Buffer == nullptr) return EFI_SUCCESS;
  const CHAR8* code = reinterpret_cast<const CHAR8*>(Array[Index].Buffer);
  // The stored code may lack its NUL, so the search for it is bounded by the entry's size.
  UINTN length = strnlen(code, static_cast<UINTN>(Array[Index].Size));
  for (UINTN row = 0; row < LanguageTable.Count; row++) {
    const CHAR8* candidate = LanguageTable.Rows[row].AsciiCode;
    // The lengths must match too, so a cached "en" is not taken for a row with "en-US".
    if (candidate == nullptr || strlen(candidate) != length || memcmp(candidate, code, length) != 0) continue;
    UINT16 value = static_cast<UINT16>(row);
    // Replaces the code bytes that the plain read left in the buffer. A Width of 4 gives the row
    // extended with zeros, and a Width of 1 its first byte.
    memset(Buffer, 0, Width);
    memcpy(Buffer, &value, Width < sizeof value ? Width : sizeof value);
    break;
  }
  return EFI_SUCCESS;
}

EFI_STATUS GetCachedValue(UINT32 Index, UINTN Offset, UINTN Width, VOID* Buffer, BOOLEAN UseStandardDefaults) {
  VariableCacheEntry* array = UseStandardDefaults || VariableCache == nullptr ? StandardDefaults : VariableCache;
  EFI_STATUS status = AccessCachedBytes(kCacheRead, array, Index, Offset, Width, Buffer);
  // Only this path turns the language into a row. A direct AccessCachedBytes on variable 1 returns
  // the bytes of the code.
  if (!EFI_ERROR(status)) LanguageIndexFromCache(array, Index, Width, Buffer);
  return status;
}

EFI_STATUS SetCachedValue(UINT32 Index, UINTN Offset, UINTN Width, const VOID* Buffer) {
  return StoreCachedValue(Index, Offset, Width, Buffer, FALSE);
}

EFI_STATUS SetCachedValueQuiet(UINT32 Index, UINTN Offset, UINTN Width, const VOID* Buffer) {
  return StoreCachedValue(Index, Offset, Width, Buffer, TRUE);
}

EFI_STATUS ConvertSpecialValue(UINT32 Index, UINTN* Offset, UINTN* Width, const VOID* Value, UINT8** Converted) {
  if (Offset == nullptr || Width == nullptr || Value == nullptr || Converted == nullptr) return EFI_INVALID_PARAMETER;
  *Converted = nullptr;
  UINT16 value = ValueAsU16(Value, *Width);
  switch (Index) {
    case kVarSetupRecord: return EFI_UNSUPPORTED;
    case kVarPlatformLang: {
      if (value >= LanguageTable.Count || LanguageTable.Rows[value].AsciiCode == nullptr) return EFI_INVALID_PARAMETER;
      const CHAR8* code = LanguageTable.Rows[value].AsciiCode;
      // The NUL belongs to the stored value, so "en-US" takes 6 bytes.
      UINTN size = strlen(code) + 1;
      *Converted = CopyBytes(reinterpret_cast<const UINT8*>(code), size, 0);
      if (*Converted == nullptr) return EFI_OUT_OF_RESOURCES;
      *Width = size;
      return EFI_SUCCESS;
    }
    case kVarBootOrder:
    case kVarDriverOrder:
    case kVarLegacyDevOrder: return OrderVariables.ConvertChoice(Index, value, Offset, Width, Converted);
    default: return EFI_INVALID_PARAMETER;
  }
}

// ---- the cached orders -------------------------------------------------------------------------

EFI_STATUS EditCachedOrder(UINT32 Index, UINT16 Marker, UINT16 Value, UINTN* Offset, UINTN* Width, UINT8** NewOrder) {
  if (Offset == nullptr || Width == nullptr || NewOrder == nullptr) return EFI_INVALID_PARAMETER;
  *NewOrder = nullptr;
  if (VariableCache == nullptr || Index >= VariableSetCount(VariableCache)) return EFI_NOT_FOUND;
  const VariableCacheEntry* cached = &VariableCache[Index];
  if (cached->Buffer == nullptr) return EFI_NOT_FOUND;
  // The option count, bounded by what the cached order holds.
  UINTN count = *Width / sizeof(UINT16);
  UINTN cachedCount = static_cast<UINTN>(cached->Size) / sizeof(UINT16);
  // On entry *Width is the size of the whole order and not of the one value written. A *Width of 8
  // with 6 cached bytes gives 3 options.
  if (count > cachedCount) count = cachedCount;
  if (count == 0) return EFI_NOT_FOUND;

  UINT16* order = static_cast<UINT16*>(AllocateZeroedBuffer(count * sizeof(UINT16)));
  if (order == nullptr) return EFI_OUT_OF_RESOURCES;
  memcpy(order, cached->Buffer, count * sizeof(UINT16));
  // The edit is made on the copy, and the cache changes when the caller stores it. A byte offset
  // of 4 means position 2; a position past the count returns the order unchanged.
  EditOrder(order, count, *Offset / sizeof(UINT16), Value, Marker);
  *NewOrder = reinterpret_cast<UINT8*>(order);
  *Offset = 0;
  *Width = count * sizeof(UINT16);
  return EFI_SUCCESS;
}

// ---- reloads and copies ------------------------------------------------------------------------

EFI_STATUS ReloadCacheEntry(VariableCacheEntry* Entry, UINT32 Index) {
  if (Entry == nullptr) return EFI_INVALID_PARAMETER;
  UINTN size = 0;
  UINT8* value = ReadVariableByIndex(Index, &size);
  if (value == nullptr) return EFI_NOT_FOUND;
  // For a cache-only variable the value just read is a copy of this same entry, so freeing the old
  // buffer does not affect it.
  ReplaceEntry(Entry, Index, value, size);
  return EFI_SUCCESS;
}

EFI_STATUS ReloadCachedVariable(UINT32 Index) {
  // WriteVariableByIndex comes here after a success, so a first write can build the whole cache.
  // No initial set is given, so variables missing from storage stay empty.
  if (VariableCache == nullptr) {
    EFI_STATUS status = BuildVariableCache(&VariableCache, nullptr);
    if (EFI_ERROR(status)) return status;
  }
  if (Index >= VariableSetCount(VariableCache)) return EFI_INVALID_PARAMETER;
  return ReloadCacheEntry(&VariableCache[Index], Index);
}

UINT8* CopyCachedVariable(UINT32 Index, UINTN* Size) {
  if (Size == nullptr || VariableCache == nullptr || Index >= VariableSetCount(VariableCache)) return nullptr;
  const VariableCacheEntry* entry = &VariableCache[Index];
  UINTN asked = *Size;
  if (entry->Buffer == nullptr) {
    *Size = 0;
    return CopyBytes(nullptr, 0, asked);
  }
  UINTN size = static_cast<UINTN>(entry->Size);
  // Asking for 81 bytes of a 40-byte value gives an 81-byte buffer with 41 zeros at its end and
  // *Size 40. Asking for 10 bytes of an 81-byte value gives 10.
  UINTN copied = asked == 0 || asked > size ? size : asked;
  // The buffer holds what was asked for, so that a caller reading its own size stays inside it.
  UINT8* copy = CopyBytes(entry->Buffer, copied, asked);
  if (copy != nullptr) *Size = copied;
  return copy;
}

UINT8* GetCachedOrStoredVariable(UINT32 Index, UINTN* Size) {
  if (Size == nullptr) return nullptr;
  UINTN asked = *Size;
  if (Index < GetVariableCount()) {
    UINT8* copy = CopyCachedVariable(Index, Size);
    // An empty cached value counts as none, although CopyCachedVariable returns a buffer for it;
    // that buffer is freed before storage is read.
    if (copy != nullptr && *Size != 0) return copy;
    FreePoolAndClear(&copy);
  }
  *Size = asked;
  // The stored value comes back whole whatever size was asked for, so the caller has to go by the
  // new *Size.
  return ReadVariableByIndex(Index, Size);
}

SetupVariableRecord* FindResetFlagVariable(UINT32* Index) {
  UINT32 count = GetVariableCount();
  for (UINT32 i = 0; i < count; i++) {
    SetupVariableRecord* record = GetVariableRecord(i);
    if (record != nullptr && record->VarStoreId == kResetFlagVarStoreId) {
      if (Index != nullptr) *Index = i;
      return record;
    }
  }
  // *Index is left untouched here, so callers must test the returned pointer before using it.
  return nullptr;
}

// ---- passwords ---------------------------------------------------------------------------------

VOID GetQAVKROSetupData(UINT8** Buffer, UINTN* Size) {
  if (Buffer == nullptr || Size == nullptr) return;
  *Buffer = nullptr;
  *Size = 0;
  if (GetVariableCount() > kVarPasswords) {
    UINTN size = 0;
    UINT8* copy = CopyCachedVariable(kVarPasswords, &size);
    // A cached record of another length is wiped and storage is read instead. That result is not
    // checked for its length, so callers compare the size themselves, as GetInstalledPasswords
    // does.
    if (copy != nullptr && size == kPasswordRecordSize) {
      *Buffer = copy;
      *Size = size;
      return;
    }
    if (copy != nullptr) SecureZeroMem(copy, size);
    FreePoolAndClear(&copy);
  }
  *Buffer = ReadVariableByIndex(kVarPasswords, Size);
}

UINT32 GetInstalledPasswords() {
  UINT8* record = nullptr;
  UINTN size = 0;
  GetQAVKROSetupData(&record, &size);
  UINT32 mask = 0;
  if (record != nullptr && size == kPasswordRecordSize) {
    for (UINTN field = 0; field < 2; field++) {
      for (UINTN k = 0; k < kPasswordFieldSize; k++) {
        // One nonzero byte marks a field as set. Field 0 covers bytes 0 to 39 and field 1 bytes 40
        // to 79, so a record with only the second password gives mask 2. Byte 80 is not looked at.
        if (record[field * kPasswordFieldSize + k] != 0) {
          mask |= 1u << field;
          break;
        }
      }
    }
  }
  if (record != nullptr) SecureZeroMem(record, size);
  FreePoolAndClear(&record);
  return mask;
}

CHAR16* EncodePasswordCopy(CHAR16* Text, UINTN ByteSize) {
  // The result can be Text itself, so a caller must compare the two pointers before it frees the
  // result.
  if (Text == nullptr || Text[0] == 0) return Text;
  CHAR16* copy = static_cast<CHAR16*>(AllocateZeroedBuffer(ByteSize > 0 ? ByteSize : 1));
  if (copy == nullptr) return nullptr;
  UINTN length = 0;
  while (Text[length] != 0) length++;
  UINTN bytes = (length + 1) * sizeof(CHAR16);
  // "abc" takes 8 bytes with its terminator, and in an 80-byte copy 72 zeros follow. A text longer
  // than ByteSize is cut there, without a terminator.
  memcpy(copy, Text, bytes < ByteSize ? bytes : ByteSize);
  // The hook receives the address of the copy and its full size and works in place, so Text keeps
  // its plain characters.
  CallHookChainWithTwoArgs(HOOK_ENCODE_PASSWORD, nullptr, reinterpret_cast<UINTN>(copy), ByteSize);
  return copy;
}

// ---- defaults of new pages ---------------------------------------------------------------------

BOOLEAN ApplyPageDefaults(const SetupPageRecord* Page, UINT32 HighestOldIndex) {
  if (Page == nullptr) return FALSE;
  BOOLEAN ok = TRUE;
  for (UINT32 k = 0; k < Page->ControlCount; k++) {
    SetupControlRecord* control = nullptr;
    if (EFI_ERROR(GetPageControl(Page->PageId, k, &control)) || control == nullptr) continue;
    UINT32 index = control->VariableIndex;
    UINTN width = control->ValueWidth;
    // The writes below store the slot bytes without any conversion. A language row written this
    // way would overwrite the text of the code, and an option number would overwrite part of an
    // order.
    if (index == kVarPlatformLang || index == kVarBootOrder || index == kVarLegacyDevOrder) continue;
    // A slot narrower than the value would make the writes below read past it.
    if (width == 0 || control->QuestionOp == nullptr || control->SlotWidth < width) continue;
    // A question without a varstore (id 0) has no storage; its default (a REF's target, an RTC
    // date) belongs to no variable, least of all to variable 0.
    if (!IsIfrQuestionOp(control->QuestionOp) || ReadIfrU16(control->QuestionOp, 8) == 0) continue;
    UINTN offset = GetQuestionVarOffsetForHandle(control->QuestionOp, Page->HiiHandle);
    // The two defaults lie one after the other, the manufacturing value first. With a SlotWidth of
    // 8 the standard value starts at byte 8.
    UINT8* manufacturing = control->Slots;
    UINT8* standard = control->Slots + control->SlotWidth;
    if (ManufacturingDefaults != nullptr &&
        EFI_ERROR(AccessCachedBytes(kCacheWrite, ManufacturingDefaults, index, offset, width, manufacturing)))
      ok = FALSE;
    if (StandardDefaults != nullptr &&
        EFI_ERROR(AccessCachedBytes(kCacheWrite, StandardDefaults, index, offset, width, standard)))
      ok = FALSE;
    // Variables that existed before keep their cached values. With HighestOldIndex 30, variable 31
    // gets its standard default in the cache and variable 30 does not.
    if (index > HighestOldIndex && VariableCache != nullptr &&
        EFI_ERROR(AccessCachedBytes(kCacheWrite, VariableCache, index, offset, width, standard)))
      ok = FALSE;
  }
  return ok;
}

// ---- before a boot -----------------------------------------------------------------------------

EFI_STATUS RefreshVariablesBeforeBoot() {
  EFI_STATUS status = ParseAllFormPackages();
  if (!EFI_ERROR(status)) {
    RunCallbacksForAllControls(kCallbackSelectFormOpen);
    status = LoadDefaultOrders();
  }
  // The orders and the standard defaults have to be ready first, because they fill the entries
  // that storage does not give.
  if (!EFI_ERROR(status)) status = BuildVariableCache(&VariableCache, StandardDefaults);
  if (!EFI_ERROR(status)) {
    RunCallbacksForAllControls(kCallbackSelectRetrieve);
    UINTN storedSize = 0;
    UINT8* stored = ReadVariableByIndex(kVarPasswords, &storedSize);
    if (stored != nullptr) {
      // Only the size is needed, so the password bytes are wiped at once. A missing variable
      // leaves the size at 0 and is written below.
      SecureZeroMem(stored, storedSize);
      FreePoolAndClear(&stored);
    }
    if (storedSize < kPasswordRecordSize) {
      UINT8 record[kPasswordRecordSize] = {};
      UINTN cachedSize = 0;
      UINT8* cached = CopyCachedVariable(kVarPasswords, &cachedSize);
      if (cached != nullptr) {
        // Bytes past the cached ones stay zero. A 40-byte cached value keeps the first password
        // field, and the second field and the last byte are written as zeros.
        std::memcpy(record, cached, cachedSize < sizeof record ? cachedSize : sizeof record);
        SecureZeroMem(cached, cachedSize);
        FreePoolAndClear(&cached);
      }
      WriteVariableByIndex(kVarPasswords, record, sizeof record);
      SecureZeroMem(record, sizeof record);
      VariableCacheEntry* sets[] = {ManufacturingDefaults, StandardDefaults};
      // The write above reloads the entry of VariableCache alone, so the defaults sets need their
      // own reload to hold the full-size record.
      for (VariableCacheEntry* set : sets) {
        if (set != nullptr && VariableSetCount(set) > kVarPasswords)
          ReloadCacheEntry(&set[kVarPasswords], kVarPasswords);
      }
    }
    status = EFI_SUCCESS;
  }
  FreeStoredVariableImages();
  return status;
}
