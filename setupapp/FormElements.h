// The elements of a form's controls: how a one-of's option list is held in its record. The rest of
// the form control elements (their element kinds, rows and repeated controls) comes with the
// advanced page.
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
