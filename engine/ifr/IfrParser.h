// The IFR form parser: turns the FORMS package of one package list into page records and control
// records of the forms model, one page per FORM or FORM_MAP and one control per question,
// statement and check, with the condition scope each control sits in, the form-id map that gives
// pages their parents and links their destinations, the root links on page 0 and the event groups
// of REFRESH_ID questions.
//
// Every op of the package is checked before the walk: its length byte against the end of the
// package and the fields the parser reads against the op's length. A malformed op anywhere, a
// FORM_SET without its scope, or an op after the END that closes the FORM_SET rejects the package
// with EFI_VOLUME_CORRUPTED before anything is added; nothing reads past the package.
#pragma once

#include "SetupDataLayout.h"
#include "SetupRecords.h"
#include "uefi/HiiPackages.h"
#include "uefi/UefiSpec.h"

// The accepted first class GUIDs of a FORM_SET, and the formsets that never become external.
inline constexpr EFI_GUID gUserCredentialFormsetGuid = {
    0x337F4407, 0x5AEE, 0x4B83, {0xB2, 0xA7, 0x4E, 0xAD, 0xCA, 0x30, 0x88, 0xCD}};
// The standard FORM_MAP method and the GUID op that marks a checkbox of its own kind.
inline constexpr EFI_GUID gStandardFormMapMethodGuid = {
    0x3BD2F4EC, 0xE524, 0x46E4, {0xA9, 0xD8, 0x51, 0x01, 0x17, 0x42, 0x55, 0x62}};
inline constexpr EFI_GUID gMarkedCheckboxGuid = {
    0x7FDE1BF0, 0xD936, 0x4E50, {0xAE, 0xF6, 0x56, 0xA1, 0x6D, 0x46, 0x1C, 0xB6}};

// ---- inputs from the Form Browser2 layer -------------------------------------------------------

// While SendForm runs: the handles it was given (non-null = a handle list is active) and the
// formset GUID it asked for (null when none). The Form Browser2 layer sets and clears these.
extern EFI_HII_HANDLE* SendFormHandles;
extern UINTN SendFormHandleCount;
extern const EFI_GUID* SendFormFormsetGuid;

// ---- parsing -----------------------------------------------------------------------------------

// Parses the FORMS package copy of Entry into the parse buffers and marks the entry parsed.
// EFI_UNSUPPORTED for a package that is no FORMS package; EFI_ABORTED for an unaccepted class GUID
// (nothing added) or a Driver Health top page (its pages stay); EFI_INVALID_PARAMETER for a FORM_MAP
// shorter than 22 bytes (the parse stops there); EFI_VOLUME_CORRUPTED for a malformed op (nothing
// added); EFI_OUT_OF_RESOURCES.
EFI_STATUS ParseFormPackage(FormsetPackageEntry* Entry);

// Walks one FORM or FORM_MAP at Ops (Length bytes up to the package's end) and appends a control
// offset to the page buffer for each control; returns the bytes walked (just past the form's END).
UINTN ParseFormBody(EFI_HII_HANDLE HiiHandle, const UINT8* Ops, UINTN Length, UINT8** PageBuffer, UINTN* Capacity,
                    UINTN* Used);

// ---- form-id map -------------------------------------------------------------------------------

// Builds the map of the formset at FormsetOps (Length bytes) whose forms get page ids from
// FirstPageId on, with the parents that REF ops give and parent cycles broken at the first form.
EFI_STATUS BuildFormIdMap(const UINT8* FormsetOps, UINTN Length, UINT16 FirstPageId);
// The page id of the form in the current map; 0 when it is not there.
UINT16 FindPageIdByFormId(UINT16 FormId);
// The parent page id the map gives the entry of that page id; 0 when none.
UINT16 FindParentByPageId(UINT16 PageId);
VOID FreeFormIdMap();
// A page of the formset being parsed took the slot SlotPageId of its removed page instead of
// PageId, which it would have been appended as: its form's entry takes the slot, entries whose
// parent was PageId get the slot as parent, and every page id above PageId (page ids and parents)
// is lowered by one, since the pages after it are appended one place earlier.
VOID MoveFormIdMapPage(UINT16 FormId, UINT16 PageId, UINT16 SlotPageId);

// ---- ops ---------------------------------------------------------------------------------------

// A CHECKBOX control is type 31 when its scope holds a GUID op with gMarkedCheckboxGuid, else 10.
UINT16 ClassifyGuidOpcodeScope(const SetupControlRecord* Control);
// Byte length of a SUPPRESS_IF, NO_SUBMIT_IF, INCONSISTENT_IF, GRAY_OUT_IF or DISABLE_IF op with
// its whole scope; 0 for any other op or a scope that does not close inside its package.
UINTN GetConditionScopeLength(const UINT8* Op);
// Whether the op at Op is whole and long enough for the fields the parser reads (End: the end of
// the bytes that hold it).
BOOLEAN IsIfrOpWellFormed(const UINT8* Op, const UINT8* End);

// The scope stack of a parse: every op whose scope bit is set pushes its opcode.
EFI_STATUS PushScopeOpcode(UINT8 OpCode);
// EFI_ACCESS_DENIED and opcode 0 on an empty stack.
EFI_STATUS PopScopeOpcode(UINT8* OpCode);
VOID FreeScopeStack();

// ---- refresh events ----------------------------------------------------------------------------

struct RefreshEventEntry {
  EFI_EVENT Event;
  SetupControlRecord* Control;  // a copy of the control's 64-byte head, the event's context
};
extern RefreshEventEntry* RefreshEvents;
extern UINTN RefreshEventCount;

// The event group of a REFRESH_ID question (the GUID of the question being parsed).
EFI_STATUS CreateRefreshEventGroup(const SetupControlRecord* Control, const EFI_GUID* Group);
// Re-reads the control from storage; a callback question then keeps that value as its old one and
// gets its change callback.
VOID EFIAPI OnRefreshEvent(EFI_EVENT Event, VOID* Context);
// Closes the refresh events of a package list (every one for a null handle) and frees their copies.
VOID CloseRefreshEvents(EFI_HII_HANDLE HiiHandle);
// Closes every refresh event and frees the parser's stacks and maps (the driver's teardown).
VOID ResetIfrParserState();
