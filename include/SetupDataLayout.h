// The setup data: the read-only block of built-in pages, controls and variables that the build
// stores in the driver's own firmware file, and the forms-model records it holds. The setup-data
// builder writes these layouts and the engine reads them, so both take them from here.
//
// All offsets are 32-bit little-endian byte offsets. Records are read in place only where the
// builder aligned them (8 bytes); single fields of untrusted bytes are read with memcpy.
#pragma once

#include "SetupGuids.h"  // the section's subtype GUID, gSetupDataSectionGuid
#include "uefi/UefiBase.h"

// ---- header ------------------------------------------------------------------------------------
// Offsets within the header; each table offset counts from the start of the setup data.

constexpr UINT32 kSetupHeaderFormsetGuid = 0x14;  // GUID of the built-in form set
constexpr UINT32 kSetupHeaderScreenStrings = 0x28;
constexpr UINT32 kSetupHeaderPageTable = 0x2C;
constexpr UINT32 kSetupHeaderControlArea = 0x30;
constexpr UINT32 kSetupHeaderVariableTable = 0x34;
constexpr UINT32 kSetupHeaderPackageLengths = 0x38;   // RecordedPackageLengths
constexpr UINT32 kSetupHeaderSpecialControls = 0x3C;  // also the end of RecordedPackageLengths
constexpr UINT32 kSetupHeaderFormsetGuidList = 0x40;

struct SetupDataHeader {
  UINT8 Unused0[20];
  EFI_GUID FormsetGuid;
  UINT32 Unused1;
  UINT32 ScreenStringsOffset;
  UINT32 PageTableOffset;
  UINT32 ControlAreaOffset;
  UINT32 VariableTableOffset;
  UINT32 PackageLengthsOffset;
  UINT32 SpecialControlListOffset;
  UINT32 FormsetGuidListOffset;
};
static_assert(offsetof(SetupDataHeader, FormsetGuid) == kSetupHeaderFormsetGuid);
static_assert(offsetof(SetupDataHeader, ScreenStringsOffset) == kSetupHeaderScreenStrings);
static_assert(offsetof(SetupDataHeader, PageTableOffset) == kSetupHeaderPageTable);
static_assert(offsetof(SetupDataHeader, ControlAreaOffset) == kSetupHeaderControlArea);
static_assert(offsetof(SetupDataHeader, VariableTableOffset) == kSetupHeaderVariableTable);
static_assert(offsetof(SetupDataHeader, PackageLengthsOffset) == kSetupHeaderPackageLengths);
static_assert(offsetof(SetupDataHeader, SpecialControlListOffset) == kSetupHeaderSpecialControls);
static_assert(offsetof(SetupDataHeader, FormsetGuidListOffset) == kSetupHeaderFormsetGuidList);
static_assert(sizeof(SetupDataHeader) == 0x44);

// Title and version line of the text screen, as ids of the driver's own strings.
struct ScreenStringsRecord {
  UINT8 Unused0[8];
  UINT16 TitleStringId;
  UINT16 VersionStringId;
  UINT8 Unused1[4];
};
static_assert(offsetof(ScreenStringsRecord, TitleStringId) == 8);
static_assert(offsetof(ScreenStringsRecord, VersionStringId) == 10);
static_assert(sizeof(ScreenStringsRecord) == 16);

// ---- tables ------------------------------------------------------------------------------------
// PageTable, VariableTable, SpecialControlList and FormsetGuidList: a count, then that many
// offsets. The static page table's offsets count from the setup-data start, the others' from the
// start of their own table.
struct OffsetTable {
  UINT32 Count;
  UINT32 Offsets[];
};
static_assert(offsetof(OffsetTable, Offsets) == 4);

// One row of RecordedPackageLengths per FormsetGuidList entry from index 1 on (row k-1 for
// entry k): the form package's length when the setup data was made.
struct RecordedPackageLength {
  UINT32 PackageLength;
  UINT32 Unused;
};
static_assert(sizeof(RecordedPackageLength) == 8);

// ---- pages -------------------------------------------------------------------------------------

constexpr UINT32 kPageFlagNewFormsetTop = 0x01;  // top page of a formset not among the precompiled ones
constexpr UINT32 kPageFlagModal = 0x10;          // the form holds a MODAL_TAG op
constexpr UINT32 kPageFlagExternalFormset = 0x20;
constexpr UINT32 kPageFlagStandardFormMap = 0x40;

// Handle values of a page record besides a live package list's.
constexpr UINT64 kPageHandleNone = 0;          // skipped by every view
constexpr UINT64 kPageHandleRemoved = 0xFFFF;  // its package list was removed; the slot is kept

// A 32-byte head, then ControlCount offsets into the control area, in form order.
struct SetupPageRecord {
  UINT64 HiiHandle;
  UINT16 FormsetIndex;  // into FormsetGuidList
  UINT16 FormId;
  UINT16 Reserved0;
  UINT16 TitleStringId;
  UINT16 PageId;        // its index in PageTable
  UINT16 ParentPageId;  // 0 = none
  UINT32 Flags;
  UINT32 Reserved1;
  UINT32 ControlCount;
  UINT32 ControlOffsets[];
};
static_assert(offsetof(SetupPageRecord, FormsetIndex) == 8);
static_assert(offsetof(SetupPageRecord, FormId) == 10);
static_assert(offsetof(SetupPageRecord, TitleStringId) == 14);
static_assert(offsetof(SetupPageRecord, PageId) == 16);
static_assert(offsetof(SetupPageRecord, ParentPageId) == 18);
static_assert(offsetof(SetupPageRecord, Flags) == 20);
static_assert(offsetof(SetupPageRecord, ControlCount) == 28);
static_assert(offsetof(SetupPageRecord, ControlOffsets) == 32);
static_assert(sizeof(SetupPageRecord) == 32);

// ---- controls ----------------------------------------------------------------------------------

// Control types.
constexpr UINT16 kControlRootEntry = 0;
constexpr UINT16 kControlRef = 1;
constexpr UINT16 kControlText = 3;
constexpr UINT16 kControlDate = 4;
constexpr UINT16 kControlTime = 5;
constexpr UINT16 kControlOneOf = 6;
constexpr UINT16 kControlSubtitle = 8;
constexpr UINT16 kControlInconsistentIf = 9;
constexpr UINT16 kControlCheckbox = 10;
constexpr UINT16 kControlNumeric = 11;
constexpr UINT16 kControlPassword = 13;
constexpr UINT16 kControlOrderedList = 15;
constexpr UINT16 kControlString = 19;
constexpr UINT16 kControlNoSubmitIf = 22;
constexpr UINT16 kControlAction = 27;
constexpr UINT16 kControlResetButton = 28;
constexpr UINT16 kControlRule = 29;
constexpr UINT16 kControlSubPageLink = 30;
constexpr UINT16 kControlMarkedCheckbox = 31;
constexpr UINT16 kControlTypeMask = 0x0FFF;

// Control flags.
constexpr UINT32 kControlFlagParsed = 0x1;
constexpr UINT32 kControlFlagAccessMask = 0x6;
constexpr UINT32 kControlFlagResetRequired = 0x8;
constexpr UINT32 kControlFlagReadOnly = 0x10;
constexpr UINT32 kControlFlagCallback = 0x20;
constexpr UINT32 kControlFlagComputedDefault = 0x40;
constexpr UINT32 kControlFlagRefreshMask = 0xFF00;
constexpr UINT32 kControlFlagRefreshEvent = 0x10000;
constexpr UINT32 kControlFlagFormMapExpression = 0x20000;

constexpr UINT16 kNoDestinationPage = 0xFFFF;

// A 64-byte head, then the manufacturing and standard default slots (SlotWidth bytes each) and
// DefaultCount entries {16-bit default id, SlotWidth-byte value}. Records start 8-aligned.
struct SetupControlRecord {
  UINT64 HiiHandle;  // 0 marks a free slot
  UINT32 VariableIndex;
  UINT16 QuestionId;  // RULE: the rule id
  UINT16 DevicePathStringId;
  UINT8 DefaultCount;
  UINT8 Reserved0;
  UINT16 RefQuestionId;
  UINT16 ControlType;  // low 12 bits
  UINT16 PageId;
  UINT16 DestinationPageId;
  UINT16 Reserved1;
  UINT32 Flags;
  UINT16 HelpStringId;
  UINT16 StaticKey;  // 0 in parsed controls; with ScopeOrdinal it names the control in its page
  UINT16 ScopeOrdinal;
  UINT16 Reserved2;
  union {
    UINT8* QuestionOp;
    UINT64 QuestionOpOffset;  // in the setup data: from the start of the form package
  };
  union {
    UINT8* ConditionOp;
    UINT64 ConditionOpOffset;  // in the setup data: from the question op (the package without one)
  };
  UINT16 ValueWidth;
  UINT16 SlotWidth;
  UINT16 PromptStringId;
  UINT16 Reserved3;
  // Zero-length rather than flexible, so that the text controls can keep the 64-byte head as a
  // member of their own records.
  UINT8 Slots[0];
};
static_assert(offsetof(SetupControlRecord, VariableIndex) == 8);
static_assert(offsetof(SetupControlRecord, QuestionId) == 12);
static_assert(offsetof(SetupControlRecord, DevicePathStringId) == 14);
static_assert(offsetof(SetupControlRecord, DefaultCount) == 16);
static_assert(offsetof(SetupControlRecord, RefQuestionId) == 18);
static_assert(offsetof(SetupControlRecord, ControlType) == 20);
static_assert(offsetof(SetupControlRecord, PageId) == 22);
static_assert(offsetof(SetupControlRecord, DestinationPageId) == 24);
static_assert(offsetof(SetupControlRecord, Flags) == 28);
static_assert(offsetof(SetupControlRecord, HelpStringId) == 32);
static_assert(offsetof(SetupControlRecord, StaticKey) == 34);
static_assert(offsetof(SetupControlRecord, ScopeOrdinal) == 36);
static_assert(offsetof(SetupControlRecord, QuestionOp) == 40);
static_assert(offsetof(SetupControlRecord, ConditionOp) == 48);
static_assert(offsetof(SetupControlRecord, ValueWidth) == 56);
static_assert(offsetof(SetupControlRecord, SlotWidth) == 58);
static_assert(offsetof(SetupControlRecord, PromptStringId) == 60);
static_assert(offsetof(SetupControlRecord, Slots) == 64);
static_assert(sizeof(SetupControlRecord) == 64);

// Bytes of a control record with slot width w and n default entries (before 8-alignment).
constexpr UINTN SetupControlRecordSize(UINTN SlotWidth, UINTN DefaultCount) {
  return sizeof(SetupControlRecord) + 2 * SlotWidth + DefaultCount * (SlotWidth + 2);
}

// ---- variables ---------------------------------------------------------------------------------

constexpr UINT32 kVariableFlagEfiVarstore = 0x1000;
constexpr UINT32 kVariableFlagNameValueVarstore = 0x2000;
constexpr UINTN kVariableNameChars = 40;  // 39 characters and the NUL

struct SetupVariableRecord {
  EFI_GUID Guid;
  CHAR16 Name[kVariableNameChars];
  UINT32 Attributes;  // 0 means 7 when written
  UINT32 VarStoreId;  // a 16-bit value
  UINT32 Flags;
  UINT16 NameStringId;
  UINT16 Reserved0;
  UINT64 HiiHandle;  // 0 = not yet bound
  UINT16 Size;
  UINT8 Reserved1[6];
};
static_assert(offsetof(SetupVariableRecord, Name) == 16);
static_assert(offsetof(SetupVariableRecord, Attributes) == 96);
static_assert(offsetof(SetupVariableRecord, VarStoreId) == 100);
static_assert(offsetof(SetupVariableRecord, Flags) == 104);
static_assert(offsetof(SetupVariableRecord, NameStringId) == 108);
static_assert(offsetof(SetupVariableRecord, HiiHandle) == 112);
static_assert(offsetof(SetupVariableRecord, Size) == 120);
static_assert(sizeof(SetupVariableRecord) == 128);

// ---- formsets ----------------------------------------------------------------------------------

struct FormsetGuidEntry {
  EFI_GUID Guid;
  UINT16 Class;
  UINT16 Subclass;
};
static_assert(offsetof(FormsetGuidEntry, Class) == 16);
static_assert(offsetof(FormsetGuidEntry, Subclass) == 18);
static_assert(sizeof(FormsetGuidEntry) == 20);

// ---- special controls --------------------------------------------------------------------------

constexpr UINT8 kSpecialControlByKind = 0x01;
constexpr UINT8 kSpecialControlBootFile = 0x02;   // the firmware file named by the GUID
constexpr UINT8 kSpecialControlBootPaths = 0x04;  // the first path of the list that boots
constexpr UINTN kSpecialControlPathChars = 40;

// A control whose condition tests the variable with this GUID acts instead of storing a value.
struct SpecialControlRecord {
  EFI_GUID VariableGuid;
  CHAR16 Paths[kSpecialControlPathChars];  // '|'-separated, NUL-terminated
  UINT8 Flags;
  UINT8 Reserved[3];
  UINT32 Kind;  // with kSpecialControlByKind
};
static_assert(offsetof(SpecialControlRecord, Paths) == 16);
static_assert(offsetof(SpecialControlRecord, Flags) == 96);
static_assert(offsetof(SpecialControlRecord, Kind) == 100);
static_assert(sizeof(SpecialControlRecord) == 104);
