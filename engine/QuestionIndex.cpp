// The question index.
#include "engine/QuestionIndex.h"

#include <cstdlib>

#include "engine/BaseLib.h"
#include "engine/FormsModel.h"
#include "engine/SetupData.h"

namespace {

// These variables change together: Entries is a pool array with EntryCount slots in use, sorted at
// the end of a rebuild, and the Indexed values record the page table it was built from.
QuestionIndexEntry* Entries = nullptr;
UINTN EntryCount = 0;
const UINT8* IndexedTable = nullptr;
const UINT8* IndexedControls = nullptr;
UINT32 IndexedPageCount = 0;

// Orders by handle, question id, page, then control index. No two entries share both page and
// index, so the result is fixed even though qsort is not stable.
int CompareEntries(const void* A, const void* B) {
  auto* a = static_cast<const QuestionIndexEntry*>(A);
  auto* b = static_cast<const QuestionIndexEntry*>(B);
  if (a->HiiHandle != b->HiiHandle) return a->HiiHandle < b->HiiHandle ? -1 : 1;
  if (a->QuestionId != b->QuestionId) return a->QuestionId < b->QuestionId ? -1 : 1;
  if (a->PageId != b->PageId) return a->PageId < b->PageId ? -1 : 1;
  if (a->ControlIndex != b->ControlIndex) return a->ControlIndex < b->ControlIndex ? -1 : 1;
  return 0;
}

// Compares two addresses and the page count only; a change made inside the same table goes
// unnoticed here and needs a direct RebuildQuestionIndex call.
BOOLEAN IsStale() {
  return IndexedTable != SetupData.PageTable || IndexedControls != SetupData.ControlArea ||
         IndexedPageCount != GetPageCount();
}

}  // namespace

VOID FreeQuestionIndex() {
  FreePoolAndClear(&Entries);
  EntryCount = 0;
  IndexedTable = nullptr;
  IndexedControls = nullptr;
  IndexedPageCount = 0;
}

EFI_STATUS RebuildQuestionIndex() {
  FreeQuestionIndex();
  UINT32 pages = GetPageCount();
  // An upper bound: controls that the second pass skips are counted too, so slots at the end may
  // stay unused.
  UINTN total = 0;
  for (UINT32 p = 0; p < pages; p++) {
    UINT32 count = 0;
    SetupControlRecord* first = nullptr;
    if (!EFI_ERROR(GetPageControlCount(p, &count)) && !EFI_ERROR(GetPageControl(p, 0, &first))) total += count;
  }
  // Recorded before the return for an empty table, so a table without controls is not scanned
  // again on each look-up.
  IndexedTable = SetupData.PageTable;
  IndexedControls = SetupData.ControlArea;
  IndexedPageCount = pages;
  if (total == 0) return EFI_SUCCESS;
  Entries = static_cast<QuestionIndexEntry*>(AllocateZeroedBuffer(total * sizeof(QuestionIndexEntry)));
  if (Entries == nullptr) return EFI_OUT_OF_RESOURCES;
  for (UINT32 p = 0; p < pages; p++) {
    SetupPageRecord* page = nullptr;
    if (EFI_ERROR(GetPageRecord(p, &page)) || page->HiiHandle == kPageHandleRemoved) continue;
    UINT32 count = 0;
    if (EFI_ERROR(GetPageControlCount(p, &count))) continue;
    for (UINT32 c = 0; c < count && EntryCount < total; c++) {
      SetupControlRecord* control = nullptr;
      if (EFI_ERROR(GetPageControl(p, c, &control)) || control->HiiHandle == 0 || control->QuestionOp == nullptr) {
        continue;
      }
      Entries[EntryCount++] = {control->HiiHandle, control->QuestionId, static_cast<UINT16>(p), c};
    }
  }
  qsort(Entries, EntryCount, sizeof(QuestionIndexEntry), CompareEntries);
  return EFI_SUCCESS;
}

EFI_STATUS FindQuestionCandidates(EFI_HII_HANDLE HiiHandle, EFI_QUESTION_ID QuestionId,
                                  const QuestionIndexEntry** First, UINTN* Count) {
  if (First == nullptr || Count == nullptr) return EFI_INVALID_PARAMETER;
  *First = nullptr;
  *Count = 0;
  if (IsStale()) {
    EFI_STATUS status = RebuildQuestionIndex();
    if (EFI_ERROR(status)) return status;
  }
  // Page 0 and index 0 make the key sort no later than any real match. With ids 1, 3, 3, 7 under
  // one handle and id 3 wanted, mid goes 2, 1, 0 and low ends at 1; the scan below then stops at
  // 3, giving two candidates.
  QuestionIndexEntry key = {reinterpret_cast<UINT64>(HiiHandle), QuestionId, 0, 0};
  UINTN low = 0;
  UINTN high = EntryCount;
  while (low < high) {  // the first entry not below {handle, id, page 0, index 0}
    UINTN mid = low + (high - low) / 2;
    if (CompareEntries(&Entries[mid], &key) < 0) low = mid + 1;
    else high = mid;
  }
  UINTN end = low;
  while (end < EntryCount && Entries[end].HiiHandle == key.HiiHandle && Entries[end].QuestionId == QuestionId) end++;
  if (end == low) return EFI_NOT_FOUND;
  *First = &Entries[low];
  *Count = end - low;
  return EFI_SUCCESS;
}
