// The NVRAM record reader: record layout and validity, the record walk, the name and GUID match,
// the version chain and the GetVariable-style read.
#include "engine/values/NvarStore.h"

#include <cstring>

#include "ByteReader.h"

namespace {

constexpr UINTN kGuidSize = sizeof(EFI_GUID);
constexpr UINTN kSizeField = 4;
constexpr UINTN kNextField = 6;
constexpr UINTN kFlagsField = 9;
constexpr UINT16 kErasedSize = 0xFFFF;
constexpr UINT8 kErasedFlags = 0xFF;
// An extended trailer holds at least its flags byte and its 16-bit size.
constexpr UINTN kMinimumTrailerSize = 3;

UINT32 ReadU24(const UINT8* Bytes) {
  return static_cast<UINT32>(Bytes[0]) | static_cast<UINT32>(Bytes[1]) << 8 | static_cast<UINT32>(Bytes[2]) << 16;
}

// Where every part of one record lies, as offsets from the store's base.
struct RecordLayout {
  UINTN Offset;
  UINTN Size;
  UINT32 Next;
  UINT8 Flags;
  UINTN GuidOffset;  // records with a name
  UINTN NameOffset;
  UINTN NameBytes;  // with the terminator
  UINTN DataOffset;
  UINTN DataSize;
};

// Reads the record at Offset; FALSE unless it is valid and all of its parts fit.
BOOLEAN ReadRecordLayout(const NvarStore* Store, UINTN Offset, RecordLayout* Layout) {
  if (Store == nullptr || Store->Base == nullptr || Store->StoreEnd > Store->Size) return FALSE;
  if (Offset > Store->StoreEnd || Store->StoreEnd - Offset < kNvarHeaderSize) return FALSE;
  const UINT8* record = Store->Base + Offset;
  UINTN room = Store->StoreEnd - Offset;

  if (ReadU32(record) != kNvarSignature) return FALSE;
  UINTN size = ReadU16(record + kSizeField);
  if (size == kErasedSize || size <= kNvarHeaderSize || size > room) return FALSE;
  UINT32 next = ReadU24(record + kNextField);
  if (next != kNvarNoNextVersion && (next < size || next > room)) return FALSE;
  UINT8 flags = record[kFlagsField];
  if (flags == kErasedFlags) return FALSE;

  // The trailer closes the record; what lies before it holds the GUID, the name and the data.
  UINTN trailer = 0;
  if ((flags & kNvarFlagExtendedTrailer) != 0) {
    trailer = ReadU16(record + size - sizeof(UINT16));
    if (trailer < kMinimumTrailerSize || trailer > size - kNvarHeaderSize) return FALSE;
  }
  UINTN limit = size - trailer;

  Layout->Offset = Offset;
  Layout->Size = size;
  Layout->Next = next;
  Layout->Flags = flags;
  Layout->GuidOffset = Layout->NameOffset = Layout->NameBytes = 0;
  UINTN position = kNvarHeaderSize;
  if ((flags & kNvarFlagDataOnly) == 0) {
    if ((flags & kNvarFlagGuidInline) != 0) {
      if (limit - position < kGuidSize) return FALSE;
      Layout->GuidOffset = Offset + position;
      position += kGuidSize;
    } else {
      if (limit - position < 1) return FALSE;
      UINTN index = record[position];
      // Index k lies 16 x (k + 1) bytes below the store's end, never below its base.
      if (kGuidSize * (index + 1) > Store->Size) return FALSE;
      Layout->GuidOffset = Store->Size - kGuidSize * (index + 1);
      position += 1;
    }
    UINTN unit = (flags & kNvarFlagAsciiName) != 0 ? 1 : sizeof(CHAR16);
    UINTN end = position;
    for (;; end += unit) {
      if (limit - end < unit) return FALSE;
      if (record[end] == 0 && (unit == 1 || record[end + 1] == 0)) break;
    }
    Layout->NameOffset = Offset + position;
    Layout->NameBytes = end + unit - position;
    position = end + unit;
  }
  Layout->DataOffset = Offset + position;
  Layout->DataSize = limit - position;

  if ((flags & kNvarFlagExtendedTrailer) != 0 && (flags & kNvarFlagValid) != 0 &&
      (record[size - trailer] & kNvarExtendedFlagChecksum) != 0) {
    UINT8 sum = static_cast<UINT8>(record[kSizeField] + record[kSizeField + 1] + flags);
    for (UINTN k = kNvarHeaderSize; k < size; k++) sum = static_cast<UINT8>(sum + record[k]);
    if (sum != 0) return FALSE;
  }
  return TRUE;
}

// The record's offset, or FALSE for a pointer outside the store.
BOOLEAN OffsetOf(const UINT8* Record, const NvarStore* Store, UINTN* Offset) {
  if (Record == nullptr || Store == nullptr || Store->Base == nullptr) return FALSE;
  UINTN address = reinterpret_cast<UINTN>(Record);
  UINTN base = reinterpret_cast<UINTN>(Store->Base);
  if (address < base || address - base > Store->Size) return FALSE;
  *Offset = address - base;
  return TRUE;
}

BOOLEAN IsWalkStop(const RecordLayout& Layout) {
  return (Layout.Flags & kNvarFlagValid) != 0 && (Layout.Flags & kNvarFlagDataOnly) == 0;
}

// From Offset on (the record there included), the first valid record flagged valid and not data
// only, stepping over invalid records by their size.
const UINT8* WalkFrom(UINTN Offset, const NvarStore* Store) {
  while (Offset < Store->StoreEnd && Store->StoreEnd - Offset >= kNvarHeaderSize) {
    RecordLayout layout;
    if (ReadRecordLayout(Store, Offset, &layout)) {
      if (IsWalkStop(layout)) return Store->Base + Offset;
      Offset += layout.Size;
      continue;
    }
    UINTN size = ReadU16(Store->Base + Offset + kSizeField);
    if (size == kErasedSize || size <= kNvarHeaderSize || size > Store->StoreEnd - Offset) return nullptr;
    Offset += size;
  }
  return nullptr;
}

}  // namespace

VOID InitVarStore(NvarStore* Store, UINTN Start) {
  if (Store == nullptr) return;
  if (Store->Base == nullptr) Store->Size = 0;
  if (Start > Store->Size) Start = Store->Size;
  Store->GuidTableEnd = Store->Size >= kGuidSize ? Store->Size - kGuidSize : 0;
  Store->StoreEnd = Store->Size;
  Store->FirstRecord = Start;
  const UINT8* first = FirstVarRecord(Store);
  UINTN offset = 0;
  if (first != nullptr && OffsetOf(first, Store, &offset)) {
    Store->FirstRecord = offset;
  } else if (!IsValidVarRecord(Store->Base + Start, Store)) {
    Store->StoreEnd = Start;
  }
}

BOOLEAN IsValidVarRecord(const UINT8* Record, const NvarStore* Store) {
  UINTN offset = 0;
  RecordLayout layout;
  return OffsetOf(Record, Store, &offset) && ReadRecordLayout(Store, offset, &layout);
}

const UINT8* FirstVarRecord(const NvarStore* Store) {
  if (Store == nullptr || Store->Base == nullptr || Store->StoreEnd > Store->Size) return nullptr;
  return WalkFrom(Store->FirstRecord, Store);
}

const UINT8* NextVarRecord(const UINT8* Record, const NvarStore* Store) {
  UINTN offset = 0;
  if (!OffsetOf(Record, Store, &offset) || Store->StoreEnd > Store->Size) return nullptr;
  RecordLayout layout;
  if (ReadRecordLayout(Store, offset, &layout)) return WalkFrom(offset + layout.Size, Store);
  // An invalid record is stepped over by its size, as the walk does.
  if (offset >= Store->StoreEnd || Store->StoreEnd - offset < kNvarHeaderSize) return nullptr;
  UINTN size = ReadU16(Record + kSizeField);
  if (size == kErasedSize || size <= kNvarHeaderSize || size > Store->StoreEnd - offset) return nullptr;
  return WalkFrom(offset + size, Store);
}

BOOLEAN VarRecordMatches(const UINT8* Record, const CHAR16* Name, const EFI_GUID* Guid, UINTN* NameLength,
                         const NvarStore* Store) {
  if (Name == nullptr || Guid == nullptr) return FALSE;
  UINTN offset = 0;
  RecordLayout layout;
  if (!OffsetOf(Record, Store, &offset) || !ReadRecordLayout(Store, offset, &layout)) return FALSE;
  if ((layout.Flags & kNvarFlagDataOnly) != 0) return FALSE;
  if (memcmp(Store->Base + layout.GuidOffset, Guid, kGuidSize) != 0) return FALSE;

  const UINT8* name = Store->Base + layout.NameOffset;
  BOOLEAN ascii = (layout.Flags & kNvarFlagAsciiName) != 0;
  UINTN units = ascii ? layout.NameBytes : layout.NameBytes / sizeof(CHAR16);
  // The record's name ends with its terminator, so the caller's name is read no further than its own.
  for (UINTN i = 0; i < units; i++) {
    CHAR16 unit = ascii ? static_cast<CHAR16>(name[i]) : static_cast<CHAR16>(ReadU16(name + 2 * i));
    if (unit != Name[i]) return FALSE;
    if (unit == 0) break;
  }
  if (NameLength != nullptr) *NameLength = layout.NameBytes;
  return TRUE;
}

const UINT8* FindVarRecord(const CHAR16* Name, const EFI_GUID* Guid, UINTN* NameLength, const NvarStore* Store) {
  for (const UINT8* record = FirstVarRecord(Store); record != nullptr; record = NextVarRecord(record, Store)) {
    if (VarRecordMatches(record, Name, Guid, NameLength, Store)) return record;
  }
  return nullptr;
}

const UINT8* FindNewestVarRecord(const UINT8* Record, UINTN* DataSize, const NvarStore* Store) {
  UINTN offset = 0;
  RecordLayout current;
  if (!OffsetOf(Record, Store, &offset) || !ReadRecordLayout(Store, offset, &current)) return nullptr;
  // Every next version lies at least one record further on, so the chain ends.
  while (current.Next != kNvarNoNextVersion) {
    RecordLayout next;
    if (!ReadRecordLayout(Store, current.Offset + current.Next, &next)) break;
    current = next;
  }
  if (DataSize != nullptr) *DataSize = current.DataSize;
  return Store->Base + current.DataOffset;
}

EFI_STATUS GetVarFromStore(const CHAR16* Name, const EFI_GUID* Guid, UINTN* Size, VOID* Buffer,
                           const NvarStore* Store) {
  if (Name == nullptr || Guid == nullptr || Size == nullptr || (Buffer == nullptr && *Size != 0))
    return EFI_INVALID_PARAMETER;
  const UINT8* record = FindVarRecord(Name, Guid, nullptr, Store);
  if (record == nullptr) return EFI_NOT_FOUND;
  UINTN dataSize = 0;
  const UINT8* data = FindNewestVarRecord(record, &dataSize, Store);
  if (data == nullptr) return EFI_NOT_FOUND;
  if (*Size < dataSize) {
    *Size = dataSize;
    return EFI_BUFFER_TOO_SMALL;
  }
  if (dataSize > 0) memcpy(Buffer, data, dataSize);
  *Size = dataSize;
  return EFI_SUCCESS;
}
