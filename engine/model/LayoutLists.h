// The two list shapes of the layout data: the singly linked list of layout attribute values and
// the zero-row-terminated table of page rows.
#pragma once

#include "SetupRecords.h"
#include "uefi/UefiBase.h"

// Appends a node {Id, Length, Length bytes of Data} at the tail of the list.
EFI_STATUS AppendValueRecord(LayoutAttribute** Head, UINT32 Id, UINT16 Length, const VOID* Data);
// Removes every row (among the first *Count) whose item number is in Ids; the rows behind move
// up. *Count becomes the number of rows before the first zero row plus one.
EFI_STATUS RemoveListItemsById(PageTableRow* Rows, UINTN* Count, const UINT32* Ids, UINTN IdCount);
