// The forms model's table of formset package lists, and the formset title look-up over it.
#pragma once

#include "SetupRecords.h"
#include "uefi/HiiPackages.h"

extern FormsetPackageEntry* FormsetPackageEntries;
extern UINTN FormsetPackageCount;

// The FORM_SET title and help string ids of the form package of the entry with that HII handle.
// EFI_INVALID_PARAMETER when no entry has the handle; EFI_NOT_FOUND when its package holds no
// readable FORM_SET op.
EFI_STATUS GetFormsetTitleAndHelp(EFI_HII_HANDLE HiiHandle, EFI_STRING_ID* Title, EFI_STRING_ID* Help);
