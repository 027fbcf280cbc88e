// The forms model: every page, control and variable of the setup in three flat tables (plus the
// formset GUID list), first the precompiled copies of the setup data, then the joined tables of
// the last parse. Everything else reads pages, controls and variables by index through here.
//
// The current tables are SetupData's pointers (PageTable, PageBase, ControlArea, VariableTable,
// FormsetGuidList, FirstFormsetGuidEntry): the setup data's own tables until the first parse,
// then the joined tables. A parse works in growable parse buffers (UnpackTablesForParse or empty
// ones on a full parse, the Append/Store operations), and the three pack operations join them
// into new tables, so that a reader sees either the old or the new tables, never a half-built one.
//
// Joined layout (page table, variable table, formset GUID list): a 32-bit count, the offsets
// (each from the start of the table), zero padding to 8 bytes, then the records. Page records
// and variable records start 8-aligned; formset entries follow one another as an array.
// Controls live in ControlBlob, 8-aligned, addressed by the control offsets of the pages.
#pragma once

#include "SetupDataLayout.h"
#include "SetupRecords.h"
#include "engine/model/SetupData.h"
#include "uefi/HiiPackages.h"
#include "uefi/UefiSpec.h"

// ---- variables ---------------------------------------------------------------------------------

// Records in the current variable table (its first word); 0 without a table.
UINT32 GetVariableCount();
// The 128-byte record of variable Index in the current table, or null when out of range.
SetupVariableRecord* GetVariableRecord(UINT32 Index);

// From this count on, every appended variable shows the limit box (the record stays).
constexpr UINT32 kMaxSupportedVariables = 300;

// ---- pages and controls ------------------------------------------------------------------------

UINT32 GetPageCount();
// NOT_READY without a page table, NOT_FOUND for a page without handle, INVALID_PARAMETER for an
// index not below the page's control count.
EFI_STATUS GetPageControl(UINTN PageId, UINTN Index, SetupControlRecord** Control);
EFI_STATUS GetPageControlCount(UINTN PageId, UINT32* Count);

// A page above this many controls shows the limit box when it is appended (the page stays).
constexpr UINT32 kMaxSupportedControls = 65533;

// ---- tables of the model -----------------------------------------------------------------------

// The control records of the parsed model. Used is a multiple of 8; records never move relative
// to the blob's start, but the blob itself moves when it grows.
extern UINT8* ControlBlob;
extern UINT32 ControlBlobUsed;
extern UINT32 ControlBlobCapacity;

// The joined tables of the last parse and their sizes; null before the first parse.
struct JoinedFormsTables {
  UINT8* PageTable;
  UINTN PageTableSize;
  UINT8* VariableTable;
  UINTN VariableTableSize;
  UINT8* FormsetGuidList;  // null also when the last parse had no formset
  UINTN FormsetGuidListSize;
};
extern JoinedFormsTables JoinedTables;

// Frees the tables of a copy of JoinedTables taken before a parse, except those still current
// (a pack that failed left the old table in place), and clears the copy.
VOID FreeJoinedTables(JoinedFormsTables* Previous);

// The setup data's tables, kept when the first pack replaces SetupData's pointers, so that
// FreeParsedTables can point them back.
struct StaticFormsTables {
  BOOLEAN Kept;
  UINT8* PageBase;
  UINT8* PageTable;
  UINT8* ControlArea;
  UINT8* VariableTable;
  UINT8* FormsetGuidList;
  FormsetGuidEntry* FirstFormsetGuidEntry;
};
extern StaticFormsTables StaticTables;

// The growable buffers of a parse. Each offsets buffer holds a 32-bit count, then the offsets of
// the records in its data buffer; the page offsets' slot 0 stands for page 0, which has its own
// buffer (Page0) and is not in the pages blob.
struct FormsParseBuffers {
  UINT8* PageOffsets;
  UINTN PageOffsetsCapacity;
  UINT8* Page0;
  UINTN Page0Capacity;
  UINTN Page0Used;
  UINT8* Pages;
  UINTN PagesCapacity;
  UINTN PagesUsed;
  UINT8* FormsetOffsets;
  UINTN FormsetOffsetsCapacity;
  UINT8* FormsetData;
  UINTN FormsetDataCapacity;
  UINTN FormsetDataUsed;
  UINT8* VariableOffsets;
  UINTN VariableOffsetsCapacity;
  UINT8* VariableData;
  UINTN VariableDataCapacity;
  UINTN VariableDataUsed;
};
extern FormsParseBuffers ParseTables;

// The rest of the model's state, kept here for FreeParsedTables; the full parse fills it.
extern EFI_HII_HANDLE* PackageListHandles;  // package lists holding a formset, then the generated slot
extern UINTN PackageListHandleCount;
extern EFI_GUID* PrecompiledFormsetGuids;  // one per static page, grows on every full parse
extern UINTN PrecompiledFormsetGuidCount;
extern UINT32 RootLinkCount;                  // links on page 0
extern UINT8* GeneratedRootFormset;           // the package of the generated (last) formset entry
constexpr UINTN kFormPackageNotifyCount = 3;  // NEW_PACK, REMOVE_PACK, ADD_PACK
extern EFI_HANDLE FormPackageNotifyHandles[kFormPackageNotifyCount];

// Set while a package removal is pending (the package-notification layer sets and clears it):
// StoreControlRecord reuses freed control slots and AppendPageRecord freed page slots.
extern BOOLEAN PackageRemovalPending;

// ---- building a parse --------------------------------------------------------------------------

// Copies Size bytes of a control record into ControlBlob and gives its offset. While a removal is
// pending, the first free record (handle 0) of the same size takes it, never the one at offset 0;
// otherwise it goes at the end. EFI_OUT_OF_RESOURCES leaves the blob as it was.
EFI_STATUS StoreControlRecord(const SetupControlRecord* Record, UINTN Size, UINT32* Offset);

// Appends a page record of Size bytes (32 + 4 x its control count) to the pages blob and its
// offset to the page offsets; while a removal is pending a freed page of the same form may take
// it instead (RenumberPagesForInsert), and the record is then not appended.
EFI_STATUS AppendPageRecord(SetupPageRecord* Record, UINTN Size);

// Appends a copy of the 128-byte record; its index is the count before the call.
EFI_STATUS AppendVariableRecord(const SetupVariableRecord* Record);

// Appends a 20-byte entry to the formset GUID list of the parse.
EFI_STATUS AddFormsetGuid(const FormsetGuidEntry* Entry);
// The index of the first entry of the parse with the same GUID, class and subclass, appended when
// there is none.
EFI_STATUS FindOrAddFormsetGuid(const EFI_GUID* Guid, UINT16 Class, UINT16 Subclass, UINT16* Index);

// Appends to a growable page-record buffer. The first call (*Capacity 0) takes the whole record
// of Length bytes, and *Used becomes the end of its control offsets (32 + 4n). Each later call
// appends Length bytes (one 32-bit control offset) at *Used and adds 1 to the control count.
EFI_STATUS AppendToBuffer(UINT8** Buffer, UINTN* Capacity, UINTN* Used, const VOID* Bytes, UINTN Length);

// What a parse in progress has built so far (page 0 is index 0).
UINT32 GetParsePageCount();
SetupPageRecord* GetParsePageRecord(UINT32 Index);
UINT32 GetParseVariableCount();
SetupVariableRecord* GetParseVariableRecord(UINT32 Index);
UINT32 GetParseFormsetCount();
FormsetGuidEntry* GetParseFormsetEntry(UINT32 Index);

// ---- unpacking and packing ---------------------------------------------------------------------

// Splits the joined tables into parse buffers before one package is parsed; the joined tables
// stay current (and allocated) until the packs replace them. EFI_NOT_READY before the first
// parse; EFI_OUT_OF_RESOURCES with no buffer left.
EFI_STATUS UnpackTablesForParse();

// Join the parse buffers into new current tables, in this order, and free the buffers joined.
// The tables they replace stay allocated (FreeJoinedTables); a failure leaves the previous table
// current and the buffers in place.
EFI_STATUS PackFormsetGuidList();
// Resizes the value cache and both defaults sets first when the variable count changed.
EFI_STATUS PackVariableTable();
// Resolves the link targets of every control of every live page afterwards.
EFI_STATUS PackPageTable();

// Whether a parse left tables or buffers behind.
BOOLEAN HaveParsedTables();

// Frees everything the parses built (handles, package copies, entries, ControlBlob, the generated
// formset, the joined tables and parse buffers), points the current tables back at the setup
// data, unregisters the form-package notifications and drops the queued ones.
VOID FreeParsedTables();
// FreeParsedTables, then forgets the kept static tables and the precompiled formsets (the driver's teardown).
VOID ResetFormsModelState();

// ---- freed page slots --------------------------------------------------------------------------

// Lets a page of a package list parsed again while its removal is pending take the slot of its
// removed page (handle 0xFFFF, same form of the same formset), so that page ids stay: with the
// same control count the slot takes the page (EFI_SUCCESS, the page is then not appended) and the
// page ids the parse gave this page and the pages after it move down to where they are now
// appended, in the form-id map, the pages' parents and the destinations of the list's controls;
// with another control count EFI_UNSUPPORTED and the page is appended. EFI_NOT_FOUND when there is
// no such slot or no package is being parsed.
EFI_STATUS RenumberPagesForInsert(SetupPageRecord* Record, UINTN Size);
