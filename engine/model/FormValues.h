// Apply and discard of a form's values, as a driver's callback asks for them: apply writes each
// question's cached bytes into its stored variable, discard reloads them from storage into the
// value cache. Both follow the page's REF and sub-page links to every page reachable from it; the
// visited-page list keeps link cycles from looping and is emptied after every browser action
// request.
#pragma once

#include "SetupDataLayout.h"
#include "uefi/UefiBase.h"

// Bytes of a question's value in its variable: an ordered list holds MaxContainers elements of its
// options' width; every other question its storage width (0 for questions without storage).
UINTN GetQuestionValueWidth(const SetupControlRecord* Control);
// Where the question's value starts in its variable (0 for a name/value question, whose value
// starts its own record).
UINTN GetQuestionValueOffset(const SetupControlRecord* Control);

// ---- visited pages -----------------------------------------------------------------------------

BOOLEAN IsPageVisited(UINT32 PageId);
// Appends the page; the list grows by 50 entries when full. EFI_OUT_OF_RESOURCES leaves the page
// unlisted.
EFI_STATUS MarkPageVisited(UINT32 PageId);
// Empties the list; its buffer and capacity stay.
VOID ClearVisitedPages();

// ---- apply and discard -------------------------------------------------------------------------

// Writes every question of the page, and first of each linked page not yet visited, into storage:
// the variable is read, the question's cached bytes put at its offset and the whole variable
// written back (SetVariable for the engine's variables, RouteConfig for other drivers'); variables
// never written (flag 0x02) are left alone. The status of the last step.
EFI_STATUS ApplyFormValues(UINT32 PageId);
// Reloads every question of the page, and of each linked page not yet visited, from storage into
// the value cache; nothing is written to storage, the modified flag and the defaults stay. The
// status of the last step.
EFI_STATUS DiscardFormValues(UINT32 PageId);

// Frees the visited-page list (the driver's teardown).
VOID ResetFormValuesState();
