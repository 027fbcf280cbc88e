// The look-ups of questions by id without scanning pages: one sorted index over every live page's
// controls by (HII handle, question id), giving the candidates in page order, and one per page by
// question id and by position, all rebuilt together after each pack of the page table.
#pragma once

#include "SetupDataLayout.h"
#include "uefi/HiiPackages.h"
#include "uefi/UefiBase.h"

struct QuestionIndexEntry {
  UINT64 HiiHandle;
  UINT16 QuestionId;
  UINT16 PageId;
  UINT32 ControlIndex;  // position in the page's control list
};

// A control of one page: Key is its question id (a RULE's is its rule id) or its offset in the
// control area, by index.
struct PageIndexEntry {
  UINT32 Key;
  UINT32 PageId;
  UINT32 ControlIndex;
};

// Rebuilds the index over the current page table; EFI_OUT_OF_RESOURCES leaves it empty.
EFI_STATUS RebuildQuestionIndex();
// The controls with a question op, that handle and that id, in page order and then control order:
// *First points at *Count entries (valid until the next rebuild). The index is rebuilt first when
// the current page table is not the one it was built over. EFI_NOT_FOUND when there are none.
EFI_STATUS FindQuestionCandidates(EFI_HII_HANDLE HiiHandle, EFI_QUESTION_ID QuestionId,
                                  const QuestionIndexEntry** First, UINTN* Count);
// The controls of page PageId whose question id is QuestionId, of any kind, in control order (the
// same validity). EFI_NOT_FOUND when there are none.
EFI_STATUS FindPageQuestionCandidates(UINT32 PageId, EFI_QUESTION_ID QuestionId, const PageIndexEntry** First,
                                      UINTN* Count);
// The position of Control in the control list of page PageId (the first, when the page lists it
// twice). EFI_NOT_FOUND when the page does not list it.
EFI_STATUS FindControlPosition(UINT32 PageId, const SetupControlRecord* Control, UINT32* Index);
// Forgets the index; the next look-up builds it again (a new page table, the driver's teardown).
VOID FreeQuestionIndex();
