// The full parse of every form package: the package lists that hold a formset, the precompiled
// pages of the setup data where a driver's form package still has its recorded length, a live
// parse of everything else, and the generated root page 0 that links the top-level pages.
//
// Static page slots stay where the setup data put them: a precompiled formset whose package
// changed keeps its slots as handle-0 placeholders (so later static page ids, parents and
// destinations stay valid), and every live formset is appended after all static pages.
#pragma once

#include "SetupRecords.h"
#include "uefi/HiiPackages.h"
#include "uefi/UefiSpec.h"

// Layout of the generated root formset: a FORMS package whose FORM_SET op carries the built-in
// formset GUID at offset 6, then one 15-byte REF op per top-level static page.
constexpr UINTN kGeneratedRootHeaderSize = 27;
constexpr UINTN kRootRefOpSize = 15;
// The root-link op buffer: room for nine REF ops, and never more links.
constexpr UINTN kMaxRootLinkOps = 9;

// Registers the package notifications, collects the package lists and builds the whole forms
// model. EFI_OUT_OF_RESOURCES leaves the tables as they were before the call (the static ones on
// a first parse); otherwise the status of the page table's pack.
EFI_STATUS ParseAllFormPackages();

// Fills PackageListHandles (the SendForm handles while a SendForm list is active, else every
// package list) with those that hold a formset, plus the slot of the generated entry.
EFI_STATUS CollectHiiHandles();
// Every package list of the HII database in a new array (*Count handles); null when none.
EFI_HII_HANDLE* ListPackageListHandles(UINTN* Count);
// A new copy of the list's first FORMS package when it starts with a FORM_SET; null otherwise.
// *ExportSize (optional, 0 = unknown) is the export buffer to start with, and becomes the size
// the list exported with.
UINT8* ExportFormPackage(EFI_HII_HANDLE HiiHandle, UINTN* ExportSize);
// Class and subclass of the entry's formset from its GUID ops (extended codes 3 and 4).
VOID GetFormsetClassSubclass(FormsetPackageEntry* Entry);
// The index of the first real entry with that formset GUID, class and subclass whose formset
// holds a FORM or FORM_MAP with FormId; the index of the last (generated) entry when none.
UINTN FindFormsetEntryByForm(const EFI_GUID* FormsetGuid, UINT16 Class, UINT16 Subclass, UINT16 FormId);

// Frees what only the full parse keeps (the root-link op buffer); for driver cleanup, after
// FreeParsedTables.
VOID FreeInitialParseState();
