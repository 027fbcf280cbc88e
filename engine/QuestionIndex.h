// The look-up of questions by (HII handle, question id): one sorted index over every live page's
// controls, rebuilt after each pack of the page table, giving the candidates in page order.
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

// Rebuilds the index over the current page table; EFI_OUT_OF_RESOURCES leaves it empty.
EFI_STATUS RebuildQuestionIndex();
// The controls with a question op, that handle and that id, in page order and then control order:
// *First points at *Count entries (valid until the next rebuild). The index is rebuilt first when
// the current page table is not the one it was built over. EFI_NOT_FOUND when there are none.
EFI_STATUS FindQuestionCandidates(EFI_HII_HANDLE HiiHandle, EFI_QUESTION_ID QuestionId,
                                  const QuestionIndexEntry** First, UINTN* Count);
VOID FreeQuestionIndex();
