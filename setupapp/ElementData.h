// The element data provider: what a widget shows, with which limits or options, and whether it is
// normal, grayed or hidden, answered from a node's data record; the breadcrumb of a form, the
// form records found by key or form-set GUID, and formatted texts set into HII strings. Widgets
// never read the forms model or the pages' state themselves.
#pragma once

#include "SetupDataLayout.h"
#include "UiElementNode.h"
#include "uefi/HiiPackages.h"
#include "uefi/UefiBase.h"

// The favourites form's key (of the main form set, gSetupFormsetGuid).
constexpr UINT16 kFavoritesFormKey = 10003;

// The value kind that asks for a 16-bit range chosen by the record's role.
constexpr UINT32 kValueKindFieldRange = 111;

// A fresh pool buffer (*Data, the caller owns it) and its length in bytes (texts count their
// terminating zero); EFI_SUCCESS with a buffer, EFI_NOT_FOUND when the record gives nothing.
EFI_STATUS GetElementData(UiDataRecord* Record, VOID** Data, UINT32* Length);
// A fresh descriptor into *Descriptor for the node's value kind, or null.
VOID BuildValueDescriptor(UiElementNode* Node, VOID** Descriptor);
// kRecordNormal, kRecordGrayed or kRecordHidden.
UINT8 GetElementConditionState(UiDataRecord* Record);
// The breadcrumb of a page: its parents' titles and its own, separated by "\"; null for page 0.
CHAR16* BuildPagePathText(UINTN PageIndex);
// The first page record with a handle whose form set is the main one (gSetupFormsetGuid; or Guid)
// and whose form id is Key; null when none.
SetupPageRecord* FindFormSetRecordByKey(UINT64 Key);
SetupPageRecord* FindFormSetRecordByGuid(UINT64 Key, const EFI_GUID* Guid);
// Formats the text (at most 1,024 characters) and sets it under the string id in every language
// of the package list; the first failure is returned, the strings set before it stay.
EFI_STATUS FormatHiiString(EFI_HII_HANDLE PackageList, EFI_STRING_ID StringId, const CHAR16* Format, ...);

// The form-set GUID of a page record; FALSE when its form set is not in the list.
BOOLEAN GetPageFormsetGuid(const SetupPageRecord* Page, EFI_GUID* Guid);

// Forgets the located HII String protocol (the driver's teardown).
VOID ResetElementDataState();
