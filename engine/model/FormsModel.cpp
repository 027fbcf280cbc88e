// The forms model's tables: look-ups by index, the growable parse buffers, and the unpack and pack
// between them and the joined tables.
#include "engine/model/FormsModel.h"

#include <cstring>

#include "ByteReader.h"
#include "engine/base/BaseLib.h"
#include "engine/hii/HiiStrings.h"
#include "engine/ifr/IfrParser.h"
#include "engine/ifr/ParserVarstores.h"
#include "engine/ifr/ScopeIndex.h"
#include "engine/model/Conditions.h"
#include "engine/model/FormsetPackages.h"
#include "engine/model/PackageNotify.h"
#include "engine/model/QuestionIndex.h"
#include "engine/values/VariableCache.h"

// Control records lie here one after another at 8-aligned offsets. Pages refer to them by offset
// and hold no pointers, so the blob may move when it grows; a SetupControlRecord pointer taken
// from it is good until the next StoreControlRecord.
UINT8* ControlBlob;
UINT32 ControlBlobUsed;
UINT32 ControlBlobCapacity;
// The packed tables that SetupData points at after a pack. The parse works on ParseTables instead,
// so the published tables stay readable until the pack functions replace them.
JoinedFormsTables JoinedTables;
// The SetupData pointers from before the first pack, which FreeParsedTables puts back.
StaticFormsTables StaticTables;
FormsParseBuffers ParseTables;
EFI_HII_HANDLE* PackageListHandles;
UINTN PackageListHandleCount;
EFI_GUID* PrecompiledFormsetGuids;
UINTN PrecompiledFormsetGuidCount;
UINT32 RootLinkCount;
UINT8* GeneratedRootFormset;
EFI_HANDLE FormPackageNotifyHandles[kFormPackageNotifyCount];
// While TRUE, StoreControlRecord and AppendPageRecord look for a slot left by a removed package
// list before they append.
BOOLEAN PackageRemovalPending;

namespace {

// Initial capacities and growth steps of the parse buffers. Buffers grow by at least their step
// and at least double, so that a large parse copies each byte a bounded number of times.
constexpr UINTN kPageOffsetsInitial = 512;
constexpr UINTN kPageOffsetsStep = 128;
constexpr UINTN kPage0Step = 128;
constexpr UINTN kPagesStep = 4096;
constexpr UINTN kFormsetOffsetsInitial = 128;
constexpr UINTN kFormsetOffsetsStep = 128;
constexpr UINTN kFormsetDataInitial = 256;
constexpr UINTN kFormsetDataStep = 256;
constexpr UINTN kVariableOffsetsInitial = 128;
constexpr UINTN kVariableOffsetsStep = 128;
constexpr UINTN kVariableDataInitial = 256;
constexpr UINTN kVariableDataStep = 256;
constexpr UINTN kControlBlobStep = 4096;
// Offsets are stored as 32-bit numbers, so no buffer or joined table may grow past what one can
// address.
constexpr UINTN kMaxOffset = 0xFFFFFFFFu;

// Rounds up to a multiple of 8: 13 gives 20 with its low three bits cleared, 16, while 16 stays
// 16.
constexpr UINTN AlignUp8(UINTN Value) { return (Value + 7) & ~static_cast<UINTN>(7); }

// Count of an offsets buffer or table, 0 for none.
UINT32 CountOf(const UINT8* Offsets) { return Offsets == nullptr ? 0 : ReadU32(Offsets); }
// Word 0 is the count, so entry 0 lies at byte 4 and entry 2 at byte 12. Index is not checked
// here; callers compare it with the count first.
UINT32 OffsetAt(const UINT8* Offsets, UINTN Index) { return ReadU32(Offsets + sizeof(UINT32) * (1 + Index)); }
VOID SetOffsetAt(UINT8* Offsets, UINTN Index, UINT32 Value) { WriteU32(Offsets + sizeof(UINT32) * (1 + Index), Value); }

// Bytes of the count and offsets of a joined table, padded so that its records start 8-aligned.
constexpr UINTN OffsetsPartSize(UINTN Count) { return AlignUp8(sizeof(UINT32) * (1 + Count)); }

// Grows *Buffer of *Capacity bytes so that Needed bytes fit; new bytes are zero.
EFI_STATUS Reserve(UINT8** Buffer, UINTN* Capacity, UINTN Needed, UINTN Step) {
  // A null buffer goes on to the allocation even when the capacity would seem to suffice.
  if (Needed <= *Capacity && *Buffer != nullptr) return EFI_SUCCESS;
  if (Needed > kMaxOffset) return EFI_OUT_OF_RESOURCES;
  // Capacity 10000 with step 4096 doubles to 20000, while capacity 100 with step 128 grows to 228.
  // If Needed is still larger, the size becomes Needed plus one step. The cap below cannot cut
  // into Needed, which was checked against the same limit.
  UINTN grown = *Capacity + (*Capacity > Step ? *Capacity : Step);
  if (grown < Needed) grown = Needed + Step;
  if (grown > kMaxOffset) grown = kMaxOffset;
  auto* buffer = static_cast<UINT8*>(ReallocateBuffer(*Buffer, *Capacity, grown));
  if (buffer == nullptr) return EFI_OUT_OF_RESOURCES;
  *Buffer = buffer;
  *Capacity = grown;
  return EFI_SUCCESS;
}

// An offsets buffer with count 0 (or FirstCount) of at least Initial bytes.
EFI_STATUS EnsureOffsets(UINT8** Offsets, UINTN* Capacity, UINTN Initial, UINT32 FirstCount) {
  // An existing buffer is kept with its count, whatever Initial and FirstCount say; they matter
  // for the first call alone.
  if (*Offsets != nullptr) return EFI_SUCCESS;
  *Offsets = static_cast<UINT8*>(AllocateZeroedBuffer(Initial));
  if (*Offsets == nullptr) return EFI_OUT_OF_RESOURCES;
  *Capacity = Initial;
  WriteU32(*Offsets, FirstCount);
  return EFI_SUCCESS;
}

// Appends Length bytes at the 8-aligned end of a record buffer and their offset to its offsets
// buffer; nothing changes on failure.
EFI_STATUS AppendRecord(UINT8** Offsets, UINTN* OffsetsCapacity, UINTN OffsetsInitial, UINTN OffsetsStep, UINT8** Data,
                        UINTN* DataCapacity, UINTN* DataUsed, UINTN DataInitial, UINTN DataStep, const VOID* Record,
                        UINTN Length, BOOLEAN Align) {
  EFI_STATUS status = EnsureOffsets(Offsets, OffsetsCapacity, OffsetsInitial, 0);
  if (EFI_ERROR(status)) return status;
  UINT32 count = CountOf(*Offsets);
  // Room for the count word, the present offsets and the new one. A 512-byte buffer holds the
  // count and 127 offsets; the append at count 127 needs 516 bytes and makes it grow.
  status = Reserve(Offsets, OffsetsCapacity, sizeof(UINT32) * (2 + static_cast<UINTN>(count)), OffsetsStep);
  if (EFI_ERROR(status)) return status;
  // With 20 bytes used, an aligned record starts at 24. The four skipped bytes stay zero, since
  // the buffers are allocated and grown zero-filled.
  UINTN start = Align ? AlignUp8(*DataUsed) : *DataUsed;
  // The initial size is used for the first allocation when the record fits it. A larger record, or
  // an initial size of 0, leaves the allocation to Reserve.
  if (*Data == nullptr && DataInitial >= start + Length) {
    *Data = static_cast<UINT8*>(AllocateZeroedBuffer(DataInitial));
    if (*Data == nullptr) return EFI_OUT_OF_RESOURCES;
    *DataCapacity = DataInitial;
  }
  status = Reserve(Data, DataCapacity, start + Length, DataStep);
  if (EFI_ERROR(status)) return status;
  std::memcpy(*Data + start, Record, Length);
  *DataUsed = start + Length;
  // The offset is written before the count is raised, and both after the last step that can fail,
  // so the count covers finished records only.
  SetOffsetAt(*Offsets, count, static_cast<UINT32>(start));
  WriteU32(*Offsets, count + 1);
  return EFI_SUCCESS;
}

// Bytes of a stored control record, from its slot width and default count.
UINTN ControlRecordSize(const SetupControlRecord* Record) {
  // The record describes its own length, which is what lets StoreControlRecord walk the blob
  // without an index.
  return SetupControlRecordSize(Record->SlotWidth, Record->DefaultCount);
}

// Bytes of a page record from its control count.
UINTN PageRecordSize(const UINT8* Record) {
  // The fixed part is followed by one 32-bit offset per control, so three controls add 12 bytes.
  // The count must be right before this is called, as the result sizes copies and allocations.
  return sizeof(SetupPageRecord) +
         sizeof(UINT32) * static_cast<UINTN>(ReadU32(Record + offsetof(SetupPageRecord, ControlCount)));
}

// Where the control offsets of the current pages count from.
UINT8* CurrentControlArea() { return JoinedTables.PageTable != nullptr ? ControlBlob : SetupData.ControlArea; }

// Every pack function calls this before it changes SetupData. Only the first call copies; a later
// one would save pointers to joined tables, and FreeParsedTables would then restore memory it has
// just freed.
VOID KeepStaticTables() {
  if (StaticTables.Kept) return;
  StaticTables.Kept = TRUE;
  StaticTables.PageBase = SetupData.PageBase;
  StaticTables.PageTable = SetupData.PageTable;
  StaticTables.ControlArea = SetupData.ControlArea;
  StaticTables.VariableTable = SetupData.VariableTable;
  StaticTables.FormsetGuidList = SetupData.FormsetGuidList;
  StaticTables.FirstFormsetGuidEntry = SetupData.FirstFormsetGuidEntry;
}

// The capacities must go to zero with the pointers: a Page0Capacity of 0 is how AppendToBuffer
// knows that the next bytes start a new page record.
VOID FreePageBuffers() {
  FreePoolAndClear(&ParseTables.PageOffsets);
  FreePoolAndClear(&ParseTables.Page0);
  FreePoolAndClear(&ParseTables.Pages);
  ParseTables.PageOffsetsCapacity = ParseTables.Page0Capacity = ParseTables.Page0Used = 0;
  ParseTables.PagesCapacity = ParseTables.PagesUsed = 0;
}

VOID FreeFormsetBuffers() {
  FreePoolAndClear(&ParseTables.FormsetOffsets);
  FreePoolAndClear(&ParseTables.FormsetData);
  ParseTables.FormsetOffsetsCapacity = ParseTables.FormsetDataCapacity = ParseTables.FormsetDataUsed = 0;
}

VOID FreeVariableBuffers() {
  FreePoolAndClear(&ParseTables.VariableOffsets);
  FreePoolAndClear(&ParseTables.VariableData);
  ParseTables.VariableOffsetsCapacity = ParseTables.VariableDataCapacity = ParseTables.VariableDataUsed = 0;
}

VOID FreeParseBuffers() {
  FreePageBuffers();
  FreeFormsetBuffers();
  FreeVariableBuffers();
}

// Splits a joined table of records (count, offsets, padding, records) into an offsets buffer with
// offsets from the data buffer's start and the data buffer itself.
EFI_STATUS SplitTable(const UINT8* Table, UINTN TableSize, UINT8** Offsets, UINTN* OffsetsCapacity,
                      UINTN OffsetsInitial, UINT8** Data, UINTN* DataCapacity, UINTN* DataUsed, UINTN DataInitial) {
  if (Table == nullptr) return EFI_SUCCESS;  // an empty table: the first append makes the buffers
  UINT32 count = CountOf(Table);
  // Offsets in a joined table count from the table's start, those in a parse buffer from the first
  // record. Two records have an offsets part of 12 bytes padded to 16, so a record at table offset
  // 16 gets buffer offset 0.
  UINTN offsetsPart = OffsetsPartSize(count);
  UINTN offsetsSize = sizeof(UINT32) * (1 + static_cast<UINTN>(count));
  UINTN dataSize = TableSize - offsetsPart;
  *OffsetsCapacity = offsetsSize > OffsetsInitial ? offsetsSize : OffsetsInitial;
  *Offsets = static_cast<UINT8*>(AllocateZeroedBuffer(*OffsetsCapacity));
  *DataCapacity = dataSize > DataInitial ? dataSize : DataInitial;
  *Data = static_cast<UINT8*>(AllocateZeroedBuffer(*DataCapacity));
  // One of the two buffers may exist here. It stays in ParseTables, and UnpackTablesForParse frees
  // it with the others on its error path.
  if (*Offsets == nullptr || *Data == nullptr) return EFI_OUT_OF_RESOURCES;
  WriteU32(*Offsets, count);
  for (UINT32 i = 0; i < count; i++) SetOffsetAt(*Offsets, i, static_cast<UINT32>(OffsetAt(Table, i) - offsetsPart));
  std::memcpy(*Data, Table + offsetsPart, dataSize);
  *DataUsed = dataSize;
  return EFI_SUCCESS;
}

// Joins an offsets buffer and its data into a new table; null (and size 0) when both are empty.
EFI_STATUS JoinTable(const UINT8* Offsets, const UINT8* Data, UINTN DataUsed, UINT8** Table, UINTN* TableSize) {
  UINT32 count = CountOf(Offsets);
  *Table = nullptr;
  *TableSize = 0;
  // Success with a null table is a valid result: the pack functions publish the null, and CountOf
  // reads it as zero records.
  if (count == 0 && DataUsed == 0) return EFI_SUCCESS;
  UINTN offsetsPart = OffsetsPartSize(count);
  UINTN size = offsetsPart + AlignUp8(DataUsed);
  if (size > kMaxOffset) return EFI_OUT_OF_RESOURCES;
  auto* table = static_cast<UINT8*>(AllocateZeroedBuffer(size));
  if (table == nullptr) return EFI_OUT_OF_RESOURCES;
  WriteU32(table, count);
  // The reverse of SplitTable's shift: with an offsets part of 16, buffer offset 0 becomes table
  // offset 16. The parse buffers are left as they are, so a caller that fails later still has
  // them.
  for (UINT32 i = 0; i < count; i++) SetOffsetAt(table, i, static_cast<UINT32>(OffsetAt(Offsets, i) + offsetsPart));
  if (DataUsed != 0) std::memcpy(table + offsetsPart, Data, DataUsed);
  *Table = table;
  *TableSize = size;
  return EFI_SUCCESS;
}

VOID ShowLimitBox(const CHAR16* Message) {
  // The parse goes on whatever the box does.
  ShowFatalParseError(Message);
}

}  // namespace

// ---- look-ups ----------------------------------------------------------------------------------

UINT32 GetVariableCount() { return CountOf(SetupData.VariableTable); }

// The pointer leads into the published table, so it must not be kept across a pack and the release
// of the old table.
SetupVariableRecord* GetVariableRecord(UINT32 Index) {
  if (Index >= GetVariableCount()) return nullptr;
  return reinterpret_cast<SetupVariableRecord*>(SetupData.VariableTable + OffsetAt(SetupData.VariableTable, Index));
}

UINT32 GetPageCount() { return CountOf(SetupData.PageTable); }

// Control offsets count from ControlBlob once a joined page table exists and from
// SetupData.ControlArea before that. The returned pointer leads into that area and does not
// survive a growth of the blob.
EFI_STATUS GetPageControl(UINTN PageId, UINTN Index, SetupControlRecord** Control) {
  if (Control == nullptr) return EFI_INVALID_PARAMETER;
  SetupPageRecord* page = nullptr;
  EFI_STATUS status = GetPageRecord(PageId, &page);
  if (EFI_ERROR(status)) return status;
  // A page without handle is refused although its record and its control count can be read.
  if (page->HiiHandle == kPageHandleNone) return EFI_NOT_FOUND;
  if (Index >= page->ControlCount) return EFI_INVALID_PARAMETER;
  *Control = reinterpret_cast<SetupControlRecord*>(CurrentControlArea() + page->ControlOffsets[Index]);
  return EFI_SUCCESS;
}

// Unlike GetPageControl this does not look at the handle, so a page can report controls that
// GetPageControl then refuses with EFI_NOT_FOUND.
EFI_STATUS GetPageControlCount(UINTN PageId, UINT32* Count) {
  if (Count == nullptr) return EFI_INVALID_PARAMETER;
  SetupPageRecord* page = nullptr;
  EFI_STATUS status = GetPageRecord(PageId, &page);
  if (EFI_ERROR(status)) return status;
  *Count = page->ControlCount;
  return EFI_SUCCESS;
}

UINT32 GetParsePageCount() {
  // The offsets buffer starts with count 1 for page 0, so its count already includes that page.
  // Before any other page is appended there may be no offsets buffer, and page 0 alone decides
  // between 1 and 0.
  if (ParseTables.PageOffsets != nullptr) return CountOf(ParseTables.PageOffsets);
  return ParseTables.Page0 != nullptr ? 1 : 0;
}

SetupPageRecord* GetParsePageRecord(UINT32 Index) {
  // Page 0 has its own buffer and its offsets entry is a placeholder, so the entry is not read.
  // The result is null while no page 0 exists.
  if (Index == 0) return reinterpret_cast<SetupPageRecord*>(ParseTables.Page0);
  if (Index >= GetParsePageCount()) return nullptr;
  return reinterpret_cast<SetupPageRecord*>(ParseTables.Pages + OffsetAt(ParseTables.PageOffsets, Index));
}

UINT32 GetParseVariableCount() { return CountOf(ParseTables.VariableOffsets); }

// The pointer leads into a growable buffer and may go stale with the next AppendVariableRecord.
SetupVariableRecord* GetParseVariableRecord(UINT32 Index) {
  if (Index >= GetParseVariableCount()) return nullptr;
  return reinterpret_cast<SetupVariableRecord*>(ParseTables.VariableData +
                                                OffsetAt(ParseTables.VariableOffsets, Index));
}

UINT32 GetParseFormsetCount() { return CountOf(ParseTables.FormsetOffsets); }

FormsetGuidEntry* GetParseFormsetEntry(UINT32 Index) {
  if (Index >= GetParseFormsetCount()) return nullptr;
  return reinterpret_cast<FormsetGuidEntry*>(ParseTables.FormsetData + OffsetAt(ParseTables.FormsetOffsets, Index));
}

// ---- building ----------------------------------------------------------------------------------

EFI_STATUS StoreControlRecord(const SetupControlRecord* Record, UINTN Size, UINT32* Offset) {
  // Size must be the record's full length as its slot width and default count give it, because
  // later walks over the blob step by that length. Record must not lie in the blob itself, which
  // can move before the copy.
  if (Record == nullptr || Offset == nullptr || Size < sizeof(SetupControlRecord)) return EFI_INVALID_PARAMETER;

  if (PackageRemovalPending && ControlBlob != nullptr) {
    // Offset 0 is skipped: the root page's unreferenced placeholder records point there.
    for (UINTN at = 0; at + sizeof(SetupControlRecord) <= ControlBlobUsed;) {
      auto* slot = reinterpret_cast<SetupControlRecord*>(ControlBlob + at);
      UINTN slotSize = ControlRecordSize(slot);
      // A length that runs past the used bytes ends the search, and the record is appended
      // instead.
      if (at + slotSize > ControlBlobUsed) break;
      // Handle 0 marks a free slot. The length must match exactly: the walk steps by the length
      // the record in the slot states, so a shorter record would send the next step into the
      // leftover bytes.
      if (at != 0 && slot->HiiHandle == 0 && slotSize == Size) {
        std::memcpy(slot, Record, Size);
        *Offset = static_cast<UINT32>(at);
        return EFI_SUCCESS;
      }
      // The same rounding as in the append below, so the walk lands on the next record's start: a
      // 61-byte record at 0 is followed by one at 64.
      at += AlignUp8(slotSize);
    }
  }

  UINTN start = AlignUp8(ControlBlobUsed);
  // The padded end becomes the new used size: with 64 bytes used and a 90-byte record, start is 64
  // and end is 160.
  UINTN end = start + AlignUp8(Size);
  if (end > ControlBlobCapacity || ControlBlob == nullptr) {
    UINT8* old = ControlBlob;
    // Reserve works on a UINTN, hence the local copy. It caps the capacity at 32 bits, so storing
    // it back into the UINT32 loses nothing.
    UINTN capacity = ControlBlobCapacity;
    EFI_STATUS status = Reserve(&ControlBlob, &capacity, end, kControlBlobStep);
    if (EFI_ERROR(status)) return status;
    ControlBlobCapacity = static_cast<UINT32>(capacity);
    // If the published control area was this blob, it has to follow the move; otherwise look-ups
    // through SetupData would read the released buffer. A static control area is left alone.
    if (SetupData.ControlArea == old && old != nullptr) SetupData.ControlArea = ControlBlob;
  }
  std::memcpy(ControlBlob + start, Record, Size);
  ControlBlobUsed = static_cast<UINT32>(end);
  *Offset = static_cast<UINT32>(start);
  return EFI_SUCCESS;
}

EFI_STATUS AppendToBuffer(UINT8** Buffer, UINTN* Capacity, UINTN* Used, const VOID* Bytes, UINTN Length) {
  if (Buffer == nullptr || Capacity == nullptr || Used == nullptr || Bytes == nullptr) return EFI_INVALID_PARAMETER;
  // Capacity 0 means that Bytes is the start of a new page record; otherwise Bytes is appended to
  // the record already there.
  if (*Capacity == 0) {
    if (Length < sizeof(SetupPageRecord)) return EFI_INVALID_PARAMETER;
    UINTN recordSize = PageRecordSize(static_cast<const UINT8*>(Bytes));
    // The buffer covers the control offsets the record announces even if Bytes stops short of
    // them. A bare record with a ControlCount of 2 gets 8 zero bytes behind it, and the next
    // append lands after those.
    UINTN capacity = recordSize > Length ? recordSize : Length;
    auto* buffer = static_cast<UINT8*>(AllocateZeroedBuffer(capacity));
    if (buffer == nullptr) return EFI_OUT_OF_RESOURCES;
    std::memcpy(buffer, Bytes, Length);
    FreePoolAndClear(Buffer);
    *Buffer = buffer;
    *Capacity = capacity;
    *Used = recordSize;
    return EFI_SUCCESS;
  }
  // Each append counts as one control, whatever Length is. Length therefore has to be one 32-bit
  // offset for the count and the used size to agree.
  EFI_STATUS status = Reserve(Buffer, Capacity, *Used + Length, kPage0Step);
  if (EFI_ERROR(status)) return status;
  std::memcpy(*Buffer + *Used, Bytes, Length);
  *Used += Length;
  // Taken after Reserve, because the record may have moved with its buffer.
  auto* record = reinterpret_cast<SetupPageRecord*>(*Buffer);
  record->ControlCount++;
  return EFI_SUCCESS;
}

EFI_STATUS AppendPageRecord(SetupPageRecord* Record, UINTN Size) {
  if (Record == nullptr || Size < sizeof(SetupPageRecord)) return EFI_INVALID_PARAMETER;
  // The box only informs; the page is still stored.
  if (Record->ControlCount > kMaxSupportedControls) ShowLimitBox(u"Reached KRO Maximum supported Controls");
  // On success the page sits in a removed page's slot and Record->PageId has been changed to that
  // slot, so a caller must read the id from the record afterwards. Any error from the attempt
  // leads to the plain append below.
  if (PackageRemovalPending && !EFI_ERROR(RenumberPagesForInsert(Record, Size))) return EFI_SUCCESS;

  // Slot 0 of the offsets stands for page 0, which lives in its own buffer.
  EFI_STATUS status = EnsureOffsets(&ParseTables.PageOffsets, &ParseTables.PageOffsetsCapacity, kPageOffsetsInitial, 1);
  if (EFI_ERROR(status)) return status;
  UINTN initial = ParseTables.Pages == nullptr ? Size : 0;  // the first page sizes the blob
  return AppendRecord(&ParseTables.PageOffsets, &ParseTables.PageOffsetsCapacity, kPageOffsetsInitial, kPageOffsetsStep,
                      &ParseTables.Pages, &ParseTables.PagesCapacity, &ParseTables.PagesUsed, initial, kPagesStep,
                      Record, Size, TRUE);
}

EFI_STATUS AppendVariableRecord(const SetupVariableRecord* Record) {
  if (Record == nullptr) return EFI_INVALID_PARAMETER;
  EFI_STATUS status = AppendRecord(&ParseTables.VariableOffsets, &ParseTables.VariableOffsetsCapacity,
                                   kVariableOffsetsInitial, kVariableOffsetsStep, &ParseTables.VariableData,
                                   &ParseTables.VariableDataCapacity, &ParseTables.VariableDataUsed,
                                   kVariableDataInitial, kVariableDataStep, Record, sizeof(*Record), TRUE);
  if (EFI_ERROR(status)) return status;
  // Tested after the append, so the record that reaches the limit is already stored and the call
  // still succeeds.
  if (GetParseVariableCount() >= kMaxSupportedVariables) ShowLimitBox(u"Reached KRO Maximum supported variables");
  return EFI_SUCCESS;
}

EFI_STATUS AddFormsetGuid(const FormsetGuidEntry* Entry) {
  if (Entry == nullptr) return EFI_INVALID_PARAMETER;
  // Entries stay one after another, so that the list's first entry starts an array.
  return AppendRecord(&ParseTables.FormsetOffsets, &ParseTables.FormsetOffsetsCapacity, kFormsetOffsetsInitial,
                      kFormsetOffsetsStep, &ParseTables.FormsetData, &ParseTables.FormsetDataCapacity,
                      &ParseTables.FormsetDataUsed, kFormsetDataInitial, kFormsetDataStep, Entry, sizeof(*Entry),
                      FALSE);
}

EFI_STATUS FindOrAddFormsetGuid(const EFI_GUID* Guid, UINT16 Class, UINT16 Subclass, UINT16* Index) {
  if (Guid == nullptr || Index == nullptr) return EFI_INVALID_PARAMETER;
  UINT32 count = GetParseFormsetCount();
  for (UINT32 i = 0; i < count; i++) {
    FormsetGuidEntry entry;
    std::memcpy(&entry, GetParseFormsetEntry(i), sizeof(entry));
    // GUID, class and subclass must all match; the same GUID with another class gets an entry of
    // its own.
    if (entry.Class == Class && entry.Subclass == Subclass && CompareBytes(&entry.Guid, Guid, sizeof(EFI_GUID)) == 0) {
      *Index = static_cast<UINT16>(i);
      return EFI_SUCCESS;
    }
  }
  // The new entry's index is the present count: 65535 still fits into 16 bits, 65536 is refused.
  if (count > 0xFFFF) return EFI_OUT_OF_RESOURCES;  // page records hold a 16-bit index
  FormsetGuidEntry entry = {*Guid, Class, Subclass};
  EFI_STATUS status = AddFormsetGuid(&entry);
  if (EFI_ERROR(status)) return status;
  *Index = static_cast<UINT16>(count);
  return EFI_SUCCESS;
}

// ---- unpacking and packing ---------------------------------------------------------------------

EFI_STATUS UnpackTablesForParse() {
  // Copies the joined tables back into growable buffers so that a parse can add to them. The
  // joined tables stay published meanwhile. Control records are not copied: old and new pages
  // share ControlBlob, where the parse appends. Any unfinished parse buffers are dropped first.
  if (JoinedTables.PageTable == nullptr) return EFI_NOT_READY;
  FreeParseBuffers();

  EFI_STATUS status =
      SplitTable(JoinedTables.FormsetGuidList, JoinedTables.FormsetGuidListSize, &ParseTables.FormsetOffsets,
                 &ParseTables.FormsetOffsetsCapacity, kFormsetOffsetsInitial, &ParseTables.FormsetData,
                 &ParseTables.FormsetDataCapacity, &ParseTables.FormsetDataUsed, kFormsetDataInitial);
  if (!EFI_ERROR(status)) {
    status = SplitTable(JoinedTables.VariableTable, JoinedTables.VariableTableSize, &ParseTables.VariableOffsets,
                        &ParseTables.VariableOffsetsCapacity, kVariableOffsetsInitial, &ParseTables.VariableData,
                        &ParseTables.VariableDataCapacity, &ParseTables.VariableDataUsed, kVariableDataInitial);
  }
  if (!EFI_ERROR(status)) {
    // Page table: offsets, page 0, then the pages blob.
    const UINT8* table = JoinedTables.PageTable;
    UINT32 count = CountOf(table);
    UINTN offsetsPart = OffsetsPartSize(count);
    UINTN offsetsSize = sizeof(UINT32) * (1 + static_cast<UINTN>(count));
    const UINT8* page0 = table + OffsetAt(table, 0);
    UINTN page0Size = PageRecordSize(page0);
    // With three pages the offsets part is 16 bytes; a page 0 of 52 bytes is padded to 56, so the
    // blob starts at 72. A page at table offset 72 then gets blob offset 0, and one at 136 gets
    // 64.
    UINTN blobStart = offsetsPart + AlignUp8(page0Size);
    UINTN blobSize = JoinedTables.PageTableSize - blobStart;

    ParseTables.PageOffsetsCapacity = offsetsSize > kPageOffsetsInitial ? offsetsSize : kPageOffsetsInitial;
    ParseTables.PageOffsets = static_cast<UINT8*>(AllocateZeroedBuffer(ParseTables.PageOffsetsCapacity));
    // The exact size without padding. Being non-zero, it also makes AppendToBuffer add to this
    // page 0 instead of starting a new one.
    ParseTables.Page0Capacity = page0Size;
    ParseTables.Page0 = static_cast<UINT8*>(AllocateZeroedBuffer(page0Size));
    // With page 0 alone the blob is empty, but a buffer is made all the same, so that null below
    // means a failed allocation.
    ParseTables.PagesCapacity = blobSize > 0 ? blobSize : kPagesStep;
    ParseTables.Pages = static_cast<UINT8*>(AllocateZeroedBuffer(ParseTables.PagesCapacity));
    if (ParseTables.PageOffsets == nullptr || ParseTables.Page0 == nullptr || ParseTables.Pages == nullptr) {
      status = EFI_OUT_OF_RESOURCES;
    } else {
      WriteU32(ParseTables.PageOffsets, count);
      SetOffsetAt(ParseTables.PageOffsets, 0, 0);
      for (UINT32 i = 1; i < count; i++) {
        SetOffsetAt(ParseTables.PageOffsets, i, static_cast<UINT32>(OffsetAt(table, i) - blobStart));
      }
      std::memcpy(ParseTables.Page0, page0, page0Size);
      // The padding behind page 0 is left out, so that the next control offset appended follows
      // the last one directly.
      ParseTables.Page0Used = page0Size;
      if (blobSize != 0) std::memcpy(ParseTables.Pages, table + blobStart, blobSize);
      ParseTables.PagesUsed = blobSize;
    }
  }
  // A table split in part would look like a shorter one to the parse, so after any failure all
  // parse buffers go.
  if (EFI_ERROR(status)) FreeParseBuffers();
  return status;
}

EFI_STATUS PackFormsetGuidList() {
  UINT8* table = nullptr;
  UINTN size = 0;
  EFI_STATUS status =
      JoinTable(ParseTables.FormsetOffsets, ParseTables.FormsetData, ParseTables.FormsetDataUsed, &table, &size);
  // Until here nothing has been published: on failure SetupData keeps the old list and the parse
  // buffers keep the new one.
  if (EFI_ERROR(status)) return status;
  KeepStaticTables();
  // The previous joined list is not freed here. The caller keeps a copy of JoinedTables from
  // before the pack and gives it to FreeJoinedTables.
  JoinedTables.FormsetGuidList = table;
  JoinedTables.FormsetGuidListSize = size;
  SetupData.FormsetGuidList = table;
  SetupData.FirstFormsetGuidEntry =
      CountOf(table) != 0 ? reinterpret_cast<FormsetGuidEntry*>(table + OffsetAt(table, 0)) : nullptr;
  FreeFormsetBuffers();
  return EFI_SUCCESS;
}

EFI_STATUS PackVariableTable() {
  UINT8* table = nullptr;
  UINTN size = 0;
  EFI_STATUS status =
      JoinTable(ParseTables.VariableOffsets, ParseTables.VariableData, ParseTables.VariableDataUsed, &table, &size);
  if (EFI_ERROR(status)) return status;
  UINT32 oldCount = GetVariableCount();
  UINT32 newCount = CountOf(table);
  // The caches are indexed by variable number, so they are resized before the new table is
  // published. If that fails, the new table is freed and the old table stays in use; the parse
  // buffers are kept too.
  if (oldCount != newCount) {
    status = ResizeVariableCaches(newCount);
    if (EFI_ERROR(status)) {
      FreePoolAndClear(&table);
      return status;
    }
  }
  KeepStaticTables();
  JoinedTables.VariableTable = table;
  JoinedTables.VariableTableSize = size;
  SetupData.VariableTable = table;
  FreeVariableBuffers();
  return EFI_SUCCESS;
}

EFI_STATUS PackPageTable() {
  // Page 0 is required, as the table's first offset points at it; without an offsets buffer it is
  // the only page.
  if (ParseTables.Page0 == nullptr) return EFI_NOT_READY;
  UINT32 count = ParseTables.PageOffsets != nullptr ? CountOf(ParseTables.PageOffsets) : 1;
  UINTN offsetsPart = OffsetsPartSize(count);
  UINTN page0Part = AlignUp8(ParseTables.Page0Used);
  UINTN size = offsetsPart + page0Part + AlignUp8(ParseTables.PagesUsed);
  if (size > kMaxOffset) return EFI_OUT_OF_RESOURCES;
  auto* table = static_cast<UINT8*>(AllocateZeroedBuffer(size));
  if (table == nullptr) return EFI_OUT_OF_RESOURCES;

  WriteU32(table, count);
  SetOffsetAt(table, 0, static_cast<UINT32>(offsetsPart));
  for (UINT32 i = 1; i < count; i++) {
    // Blob offsets are moved behind the offsets part and the padded page 0: with 16 and 56 bytes
    // for these, blob offset 64 becomes table offset 136.
    SetOffsetAt(table, i, static_cast<UINT32>(offsetsPart + page0Part + OffsetAt(ParseTables.PageOffsets, i)));
  }
  std::memcpy(table + offsetsPart, ParseTables.Page0, ParseTables.Page0Used);
  if (ParseTables.PagesUsed != 0)
    std::memcpy(table + offsetsPart + page0Part, ParseTables.Pages, ParseTables.PagesUsed);

  // The new table has to be in SetupData before the loop at the end, because binding a link
  // searches the live pages for its destination.
  KeepStaticTables();
  JoinedTables.PageTable = table;
  JoinedTables.PageTableSize = size;
  SetupData.PageTable = table;
  SetupData.PageBase = table;
  SetupData.ControlArea = ControlBlob;
  FreePageBuffers();
  // A new table may lie where a freed one was: the look-ups are built again over this one.
  FreeQuestionIndex();

  // Only live pages: the ops of a page without handle are still offsets, and those of a removed
  // list point into its freed package copy.
  for (UINT32 i = 0; i < count; i++) {
    auto* page = reinterpret_cast<SetupPageRecord*>(table + OffsetAt(table, i));
    if (page->HiiHandle == kPageHandleNone || page->HiiHandle == kPageHandleRemoved) continue;
    for (UINT32 c = 0; c < page->ControlCount; c++) {
      auto* control = reinterpret_cast<SetupControlRecord*>(ControlBlob + page->ControlOffsets[c]);
      // A record with handle 0 belongs to no package list, so there is no link to bind.
      if (control->HiiHandle == 0) continue;
      // The status is dropped on purpose of the loop: one link that cannot be bound does not fail
      // the pack, whose table is already published.
      ResolveRefTargets(page, control);  // controls that are no links are refused; nothing to do
    }
  }
  return EFI_SUCCESS;
}

// Previous must be a copy taken before the packs. Tables that were not replaced are still the same
// pointers in JoinedTables and are spared. Given JoinedTables itself, nothing would be freed and
// the clearing at the end would lose the live pointers.
VOID FreeJoinedTables(JoinedFormsTables* Previous) {
  if (Previous == nullptr) return;
  if (Previous->PageTable != JoinedTables.PageTable) FreePoolAndClear(&Previous->PageTable);
  if (Previous->VariableTable != JoinedTables.VariableTable) FreePoolAndClear(&Previous->VariableTable);
  if (Previous->FormsetGuidList != JoinedTables.FormsetGuidList) FreePoolAndClear(&Previous->FormsetGuidList);
  *Previous = {};
}

// Also TRUE for a parse that has not been packed. The record buffers need no test of their own, as
// their offsets buffers are made before them.
BOOLEAN HaveParsedTables() {
  return JoinedTables.PageTable != nullptr || JoinedTables.VariableTable != nullptr ||
                 JoinedTables.FormsetGuidList != nullptr || ControlBlob != nullptr || ParseTables.Page0 != nullptr ||
                 ParseTables.PageOffsets != nullptr || ParseTables.VariableOffsets != nullptr ||
                 ParseTables.FormsetOffsets != nullptr
             ? TRUE
             : FALSE;
}

VOID FreeParsedTables() {
  FreePoolAndClear(&PackageListHandles);
  PackageListHandleCount = 0;
  // Every package copy goes, parsed or not; the generated formset is freed once, below.
  for (UINTN i = 0; i < FormsetPackageCount && FormsetPackageEntries != nullptr; i++) {
    // The generated formset can also be listed as a package entry; freeing it here as well would
    // release it twice.
    if (FormsetPackageEntries[i].FormPackage != GeneratedRootFormset) {
      FreePoolAndClear(&FormsetPackageEntries[i].FormPackage);
    }
  }
  FreePoolAndClear(&FormsetPackageEntries);
  FormsetPackageCount = 0;
  FreePoolAndClear(&ControlBlob);
  ControlBlobUsed = ControlBlobCapacity = 0;
  FreePoolAndClear(&GeneratedRootFormset);

  FreePoolAndClear(&JoinedTables.PageTable);
  FreePoolAndClear(&JoinedTables.VariableTable);
  FreePoolAndClear(&JoinedTables.FormsetGuidList);
  JoinedTables = {};
  // Without this SetupData would go on pointing at the tables just freed. If nothing was ever
  // kept, no pack has changed these pointers.
  if (StaticTables.Kept) {
    SetupData.PageBase = StaticTables.PageBase;
    SetupData.PageTable = StaticTables.PageTable;
    SetupData.ControlArea = StaticTables.ControlArea;
    SetupData.VariableTable = StaticTables.VariableTable;
    SetupData.FormsetGuidList = StaticTables.FormsetGuidList;
    SetupData.FirstFormsetGuidEntry = StaticTables.FirstFormsetGuidEntry;
  }
  FreeParseBuffers();
  // What was derived from the tables goes with them.
  FreeQuestionIndex();
  FreeScopeIndex();
  FreeDevicePathTextCache();
  RootLinkCount = 0;
  // The freed slots a pending removal left went with the tables, and what was queued for them is
  // of no use: the next full parse reads every package list as it is.
  PackageRemovalPending = FALSE;
  DropPackageNotifications();
  PackageNotifyBusy = FALSE;

  // The handle is cleared even when the database protocol is not there to unregister it, so a
  // second call finds nothing to do.
  for (UINTN i = 0; i < kFormPackageNotifyCount; i++) {
    if (FormPackageNotifyHandles[i] == nullptr) continue;
    if (HiiDatabaseProtocol != nullptr) {
      HiiDatabaseProtocol->UnregisterPackageNotify(HiiDatabaseProtocol, FormPackageNotifyHandles[i]);
    }
    FormPackageNotifyHandles[i] = nullptr;
  }
}

// The order matters: FreeParsedTables restores SetupData from StaticTables, so those may be
// forgotten only afterwards.
VOID ResetFormsModelState() {
  FreeParsedTables();
  StaticTables = {};
  PackageRemovalPending = FALSE;
}

// ---- freed page slots --------------------------------------------------------------------------

namespace {

// Calls Visit for every control of the list in the parse's pages: the controls of its pages (index
// 1 on) and its links on page 0, each record once (page 0 lists its placeholder records again).
template <typename Visit>
VOID ForEachControlOfList(UINT64 Handle, Visit visit) {
  const UINT32 count = GetParsePageCount();
  for (UINT32 i = 0; i < count; i++) {
    SetupPageRecord* page = GetParsePageRecord(i);
    // Page 0 is searched for every list, since it holds links of several; other pages count only
    // if they belong to this list.
    if (page == nullptr || (i != 0 && page->HiiHandle != Handle)) continue;
    for (UINT32 c = 0; c < page->ControlCount; c++) {
      UINT32 offset = page->ControlOffsets[c];
      if (ControlBlob == nullptr || offset + sizeof(SetupControlRecord) > ControlBlobUsed) continue;
      BOOLEAN seen = FALSE;
      // For page 0 the earlier offsets are compared: in 0, 64, 64 the third is found at k = 1 and
      // skipped. Without this a visitor that decrements a page number would do so twice on one
      // record.
      for (UINT32 k = 0; i == 0 && k < c && !seen; k++) seen = page->ControlOffsets[k] == offset;
      auto* control = reinterpret_cast<SetupControlRecord*>(ControlBlob + offset);
      if (!seen && control->HiiHandle == Handle) visit(control);
    }
  }
}

}  // namespace

// Puts a newly parsed page into the slot of the removed page with the same form, then corrects the
// page numbers that assumed it would be appended. Parents, links and the form-id map of the list
// being parsed must all agree afterwards, or links would open the wrong page.
EFI_STATUS RenumberPagesForInsert(SetupPageRecord* Record, UINTN Size) {
  // Size must cover all the control offsets the record announces, because the copy into the slot
  // takes its length from that count.
  if (Record == nullptr || Size < sizeof(SetupPageRecord) || Size < PageRecordSize(reinterpret_cast<UINT8*>(Record))) {
    return EFI_INVALID_PARAMETER;
  }
  // Only pages of a package being parsed, whose form-id map is built, take freed slots.
  const UINT16 mapPage = FindPageIdByFormId(Record->FormId);
  if (mapPage == 0) return EFI_NOT_FOUND;
  const UINT16 appendedId = Record->PageId;
  const UINT64 handle = Record->HiiHandle;

  // The removed page of the same form of the same formset.
  SetupPageRecord* slot = nullptr;
  UINT16 slotId = 0;
  const UINT32 count = GetParsePageCount();
  for (UINT32 i = 1; i < count && slot == nullptr; i++) {
    SetupPageRecord* page = GetParsePageRecord(i);
    // The formset index is compared as well, as form ids may repeat between formsets. The search
    // starts at 1, so page 0 is not a candidate.
    if (page != nullptr && page->HiiHandle == kPageHandleRemoved && page->FormId == Record->FormId &&
        page->FormsetIndex == Record->FormsetIndex) {
      slot = page;
      slotId = static_cast<UINT16>(i);
    }
  }
  if (slot == nullptr) return EFI_NOT_FOUND;

  // The slot has room for exactly its old number of control offsets, and a longer record would
  // overwrite the next page. The page is appended instead, and links holding the map's number for
  // this form are pointed at the appended id.
  if (slot->ControlCount != Record->ControlCount) {
    ForEachControlOfList(handle, [&](SetupControlRecord* control) {
      if (control->DestinationPageId == mapPage) control->DestinationPageId = appendedId;
    });
    return EFI_UNSUPPORTED;
  }

  // The page takes the slot: its controls, then the record itself.
  for (UINT32 c = 0; c < Record->ControlCount; c++) {
    UINT32 offset = Record->ControlOffsets[c];
    if (ControlBlob == nullptr || offset + sizeof(SetupControlRecord) > ControlBlobUsed) continue;
    auto* control = reinterpret_cast<SetupControlRecord*>(ControlBlob + offset);
    // A link to its own page is recognised by the old PageId, so this must come before PageId
    // changes. With both at 9 and slot 4, both become 4.
    if (control->DestinationPageId == control->PageId) control->DestinationPageId = slotId;
    control->PageId = slotId;
  }
  Record->PageId = slotId;
  // The copy also gives the slot the new handle, so the walks below include this page's controls.
  std::memcpy(slot, Record, PageRecordSize(reinterpret_cast<UINT8*>(Record)));
  ForEachControlOfList(handle, [&](SetupControlRecord* control) {
    if (control->DestinationPageId == mapPage) control->DestinationPageId = slotId;
  });

  // The pages after it in this parse are appended one place earlier than the map numbered them.
  MoveFormIdMapPage(Record->FormId, appendedId, slotId);
  for (UINT32 i = 1; i < count; i++) {
    SetupPageRecord* page = GetParsePageRecord(i);
    if (page == nullptr || page->HiiHandle != handle) continue;
    // With appended id 9 and slot 4, a parent of 9 becomes 4, 10 becomes 9 and 8 stays.
    if (page->ParentPageId == appendedId) {
      page->ParentPageId = slotId;
    } else if (page->ParentPageId > appendedId) {
      page->ParentPageId--;
    }
  }
  ForEachControlOfList(handle, [&](SetupControlRecord* control) {
    // The same shift for links: destination 10 becomes 9. The no-destination value is a marker,
    // and decrementing it would turn it into a page number.
    if (control->DestinationPageId > appendedId && control->DestinationPageId != kNoDestinationPage) {
      control->DestinationPageId--;
    }
  });
  return EFI_SUCCESS;
}
