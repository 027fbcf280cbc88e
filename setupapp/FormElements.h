// The elements of a form's controls: which element kind, value type and descriptor kind the value
// node of an engine control gets, how a one-of's option list is held in its record, the row of
// one control, and the repeated controls (one control repeated once per entry of a list held in a
// variable: boot and driver options, legacy groups, disks, driver-health entries, foreign form
// sets), expanded into one row per entry, expanded again when their form is shown again and
// re-bound after the forms model was parsed anew.
#pragma once

#include "SetupDataLayout.h"
#include "UiElementNode.h"
#include "uefi/HiiPackages.h"
#include "uefi/UefiBase.h"

struct OneOfOption {
  UINT16 StringId;
  UINT64 Value;
};

// One pool block, kept in the record's Options: the count, the package of the options' texts and the
// options.
struct OneOfOptionList {
  UINT16 Count;
  EFI_HII_HANDLE Handle;
  OneOfOption Entries[];
};

// Builds the options of the record's engine control into its Options (the caller frees an old list
// first). EFI_NOT_FOUND when the control has no options (Options stays null).
EFI_STATUS BuildOneOfOptionList(UiDataRecord* Record);

// Element ids (role ids) of the value nodes by control type.
constexpr UINT32 kElementIdLinkValue = 0x10002;
constexpr UINT32 kElementIdStatementValue = 0x10001;
constexpr UINT32 kElementIdTextValue = 0x10007;
constexpr UINT32 kElementIdToggleValue = 0x10004;
constexpr UINT32 kElementIdDateValue = 0x1000F;
constexpr UINT32 kElementIdTimeValue = 0x10010;
constexpr UINT32 kElementIdPasswordValue = 0x1000C;
// The first child of a form's item list that is not a row: its back-row pack.
constexpr UINT32 kElementIdBackRowPack = 0x10011;

// The value node's value type, descriptor kind, element kind, element id and handler by the
// control's type; other types leave the node as it was.
VOID SetElementKinds(UiElementNode* Node, const SetupControlRecord* Control);
// The row of one control under Content: a pack (role 0x10012, OnFormRowFocus as its help callback),
// its prompt and, except for links and subtitles, its value node. EFI_OUT_OF_RESOURCES leaves the
// nodes appended so far.
EFI_STATUS BuildControlRowElements(UiElementNode* Content, SetupControlRecord* Control);

// Whether the control is repeated (its condition compares with 0xFFFF).
BOOLEAN IsRepeatedControl(const SetupControlRecord* Control);
// A clone's prompt for the entry it stands for (links of kinds 1, 3, 7, 8, 14, 16, 17).
VOID ResolveRepeatedControlText(UiElementNode* Cursor, SetupControlRecord* Clone, BOOLEAN Rebind);
// One row per entry of the control's list: appended under *Cursor when Create is set, else the
// rows from *Cursor on are re-pointed at fresh clones and *Cursor moves past them. Clones are
// bounded by the control's package and the entry count by the list variable's size.
VOID ExpandRepeatedControl(UiElementNode** Cursor, SetupControlRecord* Control, const SpecialControlRecord* Condition,
                           BOOLEAN Create);
// Before a form is shown: its repeated controls' rows are made anew.
VOID RebuildElementTree(UiElementNode* FormPage, UiDataRecord* PageRecord);
// After a re-parse: the form pages, their item lists and rows point at the new page and control
// records. The page table argument is the seam's; the page table is read from the forms model.
VOID EFIAPI RebindFormElements(UINT8* PageTable);

// Set by the confirm dialog's reading: whether the last control of the form rebuilt last deletes
// boot or driver options.
extern BOOLEAN DeleteListFlag;
// The clones of repeated controls the rows point at (freed with their rows and at teardown).
VOID FreeRepeatedControlClones();
// The driver's teardown.
VOID ResetFormElementsState();
