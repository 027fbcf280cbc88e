/*
 * Edits two in-memory lists in place: one function appends a value node at the tail of a linked
 * list, the other squeezes unwanted rows out of a table that ends at a row with item number 0.
 */
#include "engine/model/LayoutLists.h"

#include <cstring>

#include "engine/base/BaseLib.h"

EFI_STATUS AppendValueRecord(LayoutAttribute** Head, UINT32 Id, UINT16 Length, const VOID* Data) {
  if (Head == nullptr || (Data == nullptr && Length != 0)) return EFI_INVALID_PARAMETER;
  // The value bytes sit behind the node in one allocation, so there is no second buffer to free.
  auto* node = static_cast<LayoutAttribute*>(AllocateZeroedBuffer(sizeof(LayoutAttribute) + Length));
  if (node == nullptr) return EFI_OUT_OF_RESOURCES;
  node->Id = Id;
  node->Length = Length;
  node->Next = nullptr;
  if (Length != 0) memcpy(node->Value, Data, Length);
  LayoutAttribute** tail = Head;
  while (*tail != nullptr) tail = &(*tail)->Next;
  *tail = node;
  return EFI_SUCCESS;
}

EFI_STATUS RemoveListItemsById(PageTableRow* Rows, UINTN* Count, const UINT32* Ids, UINTN IdCount) {
  if (Rows == nullptr || Count == nullptr || *Count == 0) return EFI_UNSUPPORTED;
  UINTN count = *Count;
  UINTN kept = 0;
  UINTN i = 0;
  for (; i < count && Rows[i].ItemNumber != 0; i++) {
    bool remove = false;
    for (UINTN k = 0; k < IdCount && Ids != nullptr; k++) {
      if (Rows[i].ItemNumber == Ids[k]) {
        remove = true;
        break;
      }
    }
    if (remove) continue;
    if (kept != i) Rows[kept] = Rows[i];
    kept++;
  }
  // The zero row and whatever follows it move up as well; the slots freed at the end are zeroed.
  UINTN removed = i - kept;
  // With items 4, 7, 9, 0 and Ids holding 7, kept is 2 and i is 3: the zero row moves to slot 2,
  // slot 3 is cleared and *Count becomes 3.
  if (removed != 0) {
    memmove(&Rows[kept], &Rows[i], (count - i) * sizeof(PageTableRow));
    memset(&Rows[count - removed], 0, removed * sizeof(PageTableRow));
  }
  UINTN first = 0;
  while (first < count && Rows[first].ItemNumber != 0) first++;
  *Count = first < count ? first + 1 : count;
  return EFI_SUCCESS;
}
