// The question index.
#include "engine/model/QuestionIndex.h"

#include <cstdlib>

#include "engine/base/BaseLib.h"
#include "engine/base/NearSearch.h"
#include "engine/model/FormsModel.h"
#include "engine/model/SetupData.h"

namespace {

// Answers question and control look-ups from three sorted arrays, so that pages need not be
// walked. A rebuild fills the arrays in one pass over the page records and then sorts them; a
// look-up finds the run of equal keys and returns a pointer into an array, or a position. The
// three look-ups first compare the remembered tables and page count with the present ones and
// rebuild when they differ. A look-up can therefore invalidate the pointers an earlier one gave
// out.
QuestionIndexEntry* Entries = nullptr;
UINTN EntryCount = 0;
PageIndexEntry* ById = nullptr;      // by page, question id, position
PageIndexEntry* ByOffset = nullptr;  // by page, control offset, position
// ById and ByOffset share this count because a control adds one entry to both; Entries takes only
// some of the controls and keeps its own count.
UINTN PageEntryCount = 0;
UINTN ByIdHint = 0;  // where the last search of each ended
UINTN ByOffsetHint = 0;
// Only addresses and the page count are remembered, so a change made inside the same table goes
// unnoticed until RebuildQuestionIndex or FreeQuestionIndex is called.
const UINT8* IndexedTable = nullptr;
const UINT8* IndexedControls = nullptr;
UINT32 IndexedPageCount = 0;

// Page and control index belong to the key because qsort keeps no order among equals, and callers
// expect candidates in page order. The fields are compared, not subtracted, as a 64-bit handle
// difference would not fit an int.
int CompareEntries(const void* A, const void* B) {
  auto* a = static_cast<const QuestionIndexEntry*>(A);
  auto* b = static_cast<const QuestionIndexEntry*>(B);
  if (a->HiiHandle != b->HiiHandle) return a->HiiHandle < b->HiiHandle ? -1 : 1;
  if (a->QuestionId != b->QuestionId) return a->QuestionId < b->QuestionId ? -1 : 1;
  if (a->PageId != b->PageId) return a->PageId < b->PageId ? -1 : 1;
  if (a->ControlIndex != b->ControlIndex) return a->ControlIndex < b->ControlIndex ? -1 : 1;
  return 0;
}

// The page comes first, so a page's entries lie together; the control index comes last, so a run
// starts with the lowest position, which FindControlPosition returns for a control listed twice.
int ComparePageEntries(const void* A, const void* B) {
  auto* a = static_cast<const PageIndexEntry*>(A);
  auto* b = static_cast<const PageIndexEntry*>(B);
  if (a->PageId != b->PageId) return a->PageId < b->PageId ? -1 : 1;
  if (a->Key != b->Key) return a->Key < b->Key ? -1 : 1;
  if (a->ControlIndex != b->ControlIndex) return a->ControlIndex < b->ControlIndex ? -1 : 1;
  return 0;
}

BOOLEAN IsStale() {
  return IndexedTable != SetupData.PageTable || IndexedControls != SetupData.ControlArea ||
         IndexedPageCount != GetPageCount();
}

EFI_STATUS EnsureIndex() { return IsStale() ? RebuildQuestionIndex() : EFI_SUCCESS; }

// The run of entries of Page with Key, in position order: [*Low, *High), searched from *Hint.
VOID FindRun(const PageIndexEntry* Table, UINT32 Page, UINT32 Key, UINTN* Hint, UINTN* Low, UINTN* High) {
  // Position 0 puts the probe at or before any real entry of this page and key, so the first entry
  // not below it starts the run. If there is none, the run is empty and low equals end.
  PageIndexEntry probe = {Key, Page, 0};
  UINTN low = LowerBoundNear(PageEntryCount, *Hint, [&](UINTN i) { return ComparePageEntries(&Table[i], &probe) < 0; });
  UINTN end = low;
  while (end < PageEntryCount && Table[end].PageId == Page && Table[end].Key == Key) end++;
  *Hint = low;
  *Low = low;
  *High = end;
}

// The start of the control area the page's offsets count from.
const UINT8* ControlAreaOf(UINT32 PageId) {
  SetupPageRecord* page = nullptr;
  SetupControlRecord* first = nullptr;
  // A page without controls offers nothing to work back from; FindControlPosition turns the null
  // into EFI_NOT_FOUND.
  if (EFI_ERROR(GetPageRecord(PageId, &page)) || page->ControlCount == 0 ||
      EFI_ERROR(GetPageControl(PageId, 0, &first))) {
    return nullptr;
  }
  // The first control's address minus its own offset gives the base: a control at base + 0x120 has
  // offset 0x120.
  return reinterpret_cast<const UINT8*>(first) - page->ControlOffsets[0];
}

}  // namespace

// The remembered tables are cleared along with the arrays, which makes the index stale for any
// loaded page table and forces the next look-up to rebuild.
VOID FreeQuestionIndex() {
  FreePoolAndClear(&Entries);
  EntryCount = 0;
  FreePoolAndClear(&ById);
  FreePoolAndClear(&ByOffset);
  PageEntryCount = 0;
  ByIdHint = 0;
  ByOffsetHint = 0;
  IndexedTable = nullptr;
  IndexedControls = nullptr;
  IndexedPageCount = 0;
}

EFI_STATUS RebuildQuestionIndex() {
  FreeQuestionIndex();
  UINT32 pages = GetPageCount();
  UINTN total = 0;
  // The first pass only sizes the arrays; a page whose first control cannot be fetched adds
  // nothing.
  for (UINT32 p = 0; p < pages; p++) {
    UINT32 count = 0;
    SetupControlRecord* first = nullptr;
    if (!EFI_ERROR(GetPageControlCount(p, &count)) && !EFI_ERROR(GetPageControl(p, 0, &first))) total += count;
  }
  // Recorded before the early return, so a table without controls counts as indexed and is not
  // scanned again at the next look-up.
  IndexedTable = SetupData.PageTable;
  IndexedControls = SetupData.ControlArea;
  IndexedPageCount = pages;
  if (total == 0) return EFI_SUCCESS;
  Entries = static_cast<QuestionIndexEntry*>(AllocateZeroedBuffer(total * sizeof(QuestionIndexEntry)));
  ById = static_cast<PageIndexEntry*>(AllocateZeroedBuffer(total * sizeof(PageIndexEntry)));
  ByOffset = static_cast<PageIndexEntry*>(AllocateZeroedBuffer(total * sizeof(PageIndexEntry)));
  if (Entries == nullptr || ById == nullptr || ByOffset == nullptr) {
    // All three arrays or none: this also forgets the tables just recorded, so the next look-up
    // tries again.
    FreeQuestionIndex();
    return EFI_OUT_OF_RESOURCES;
  }
  for (UINT32 p = 0; p < pages; p++) {
    SetupPageRecord* page = nullptr;
    UINT32 count = 0;
    if (EFI_ERROR(GetPageRecord(p, &page)) || EFI_ERROR(GetPageControlCount(p, &count))) continue;
    // The bound on total matters because this pass does not skip the pages the first pass left
    // out, and so could meet more controls than were counted.
    for (UINT32 c = 0; c < count && PageEntryCount < total; c++) {
      SetupControlRecord* control = nullptr;
      if (EFI_ERROR(GetPageControl(p, c, &control))) continue;
      ById[PageEntryCount] = {control->QuestionId, p, c};
      ByOffset[PageEntryCount] = {page->ControlOffsets[c], p, c};
      PageEntryCount++;
      // Questions of other pages are only looked up in live lists.
      if (page->HiiHandle == kPageHandleRemoved || control->HiiHandle == 0 || control->QuestionOp == nullptr) continue;
      Entries[EntryCount++] = {control->HiiHandle, control->QuestionId, static_cast<UINT16>(p), c};
    }
  }
  // Only the filled part is sorted; the zeroed tail left by skipped controls stays outside the
  // counts.
  qsort(Entries, EntryCount, sizeof(QuestionIndexEntry), CompareEntries);
  qsort(ById, PageEntryCount, sizeof(PageIndexEntry), ComparePageEntries);
  qsort(ByOffset, PageEntryCount, sizeof(PageIndexEntry), ComparePageEntries);
  return EFI_SUCCESS;
}

EFI_STATUS FindQuestionCandidates(EFI_HII_HANDLE HiiHandle, EFI_QUESTION_ID QuestionId,
                                  const QuestionIndexEntry** First, UINTN* Count) {
  if (First == nullptr || Count == nullptr) return EFI_INVALID_PARAMETER;
  *First = nullptr;
  *Count = 0;
  EFI_STATUS status = EnsureIndex();
  if (EFI_ERROR(status)) return status;
  QuestionIndexEntry key = {reinterpret_cast<UINT64>(HiiHandle), QuestionId, 0, 0};
  // With ids 5, 7, 7, 9 under one handle and 7 wanted, high drops to 2 and then 1, low rises to 1,
  // and the run ends at 3: two candidates.
  UINTN low = 0;
  UINTN high = EntryCount;
  while (low < high) {  // the first entry not below {handle, id, page 0, index 0}
    UINTN mid = low + (high - low) / 2;
    if (CompareEntries(&Entries[mid], &key) < 0)
      low = mid + 1;
    else
      high = mid;
  }
  UINTN end = low;
  while (end < EntryCount && Entries[end].HiiHandle == key.HiiHandle && Entries[end].QuestionId == QuestionId) end++;
  if (end == low) return EFI_NOT_FOUND;
  *First = &Entries[low];
  *Count = end - low;
  return EFI_SUCCESS;
}

EFI_STATUS FindPageQuestionCandidates(UINT32 PageId, EFI_QUESTION_ID QuestionId, const PageIndexEntry** First,
                                      UINTN* Count) {
  if (First == nullptr || Count == nullptr) return EFI_INVALID_PARAMETER;
  *First = nullptr;
  *Count = 0;
  EFI_STATUS status = EnsureIndex();
  if (EFI_ERROR(status)) return status;
  UINTN low = 0;
  UINTN high = 0;
  FindRun(ById, PageId, QuestionId, &ByIdHint, &low, &high);
  if (high == low) return EFI_NOT_FOUND;
  *First = &ById[low];
  *Count = high - low;
  return EFI_SUCCESS;
}

EFI_STATUS FindControlPosition(UINT32 PageId, const SetupControlRecord* Control, UINT32* Index) {
  if (Control == nullptr || Index == nullptr) return EFI_INVALID_PARAMETER;
  EFI_STATUS status = EnsureIndex();
  if (EFI_ERROR(status)) return status;
  const UINT8* area = ControlAreaOf(PageId);
  const UINT8* at = reinterpret_cast<const UINT8*>(Control);
  // An offset above 32 bits would be cut by the cast below and could match another control. A
  // pointer between two listed controls passes here but finds no run, as offsets must match
  // exactly.
  if (area == nullptr || at < area || static_cast<UINTN>(at - area) > 0xFFFFFFFFu) return EFI_NOT_FOUND;
  UINTN low = 0;
  UINTN high = 0;
  FindRun(ByOffset, PageId, static_cast<UINT32>(at - area), &ByOffsetHint, &low, &high);
  if (high == low) return EFI_NOT_FOUND;
  *Index = ByOffset[low].ControlIndex;
  return EFI_SUCCESS;
}
