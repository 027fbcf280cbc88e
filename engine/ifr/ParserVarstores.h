// Varstores and defaults while a form package is parsed: every varstore op binds or appends a
// variable record, every question learns its variable index, flags, default width and default
// values, IFR constants are copied by type, the two defaults caches are built from the controls'
// default slots, and the parser's hard limits are reported in an error box.
//
// During a parse the variable records are those of the parse buffers (FormsModel.h); outside one,
// those of the current variable table.
#pragma once

#include "SetupDataLayout.h"
#include "engine/values/VariableCache.h"
#include "uefi/HiiPackages.h"
#include "uefi/UefiBase.h"

// ---- varstores ---------------------------------------------------------------------------------

// Maps a varstore id of the package being parsed to its variable record.
struct VarStoreIdNode {
  UINT32 VarStoreId;
  UINT16 VariableIndex;
  UINT64 HiiHandle;
  VarStoreIdNode* Next;
};
// The package's list; it lives while one form package is parsed.
extern VarStoreIdNode* VarStoreIdNodes;
EFI_STATUS AppendVarStoreIdNode(UINT32 VarStoreId, UINT16 VariableIndex, UINT64 HiiHandle);
VOID FreeVarStoreIdNodes();

// Binds a VARSTORE, VARSTORE_NAME_VALUE or VARSTORE_EFI op of the package list HiiHandle to a
// variable record (taking over a matching one, or appending a new one) and notes its varstore id.
// EFI_INVALID_PARAMETER for any other op; EFI_OUT_OF_RESOURCES when the record or the node could
// not be added (the record work done before stays).
EFI_STATUS AddVarStore(const UINT8* Op, EFI_HII_HANDLE HiiHandle);
// The variable index of a question of varstore VarStoreId; 0 when the package declared no such
// varstore. Every named question of a name/value varstore gets a record of its own.
UINT32 GetQuestionVariableIndex(UINT16 VarStoreId, EFI_HII_HANDLE HiiHandle, const UINT8* QuestionOp);
// The first variable with the formset's GUID named "Setup" or "setup".
BOOLEAN FindSetupVarStore(const EFI_GUID* FormsetGuid, UINT32* Index);
// The variable of the control's package list with that varstore id; EFI_NOT_FOUND when none.
EFI_STATUS FindVariableByVarStoreId(UINT16 VarStoreId, const SetupControlRecord* Control, UINT32* Index);

// ---- typed values ------------------------------------------------------------------------------

// Copies one IFR constant of Type from Value into Buffer and sets *Width to its width: 1, 2, 4, 8
// for the numbers, 1 BOOLEAN, 3 TIME, 4 DATE, 2 STRING; BUFFER and REF keep the caller's *Width;
// OTHER takes the constant of a VALUE op in the scope of Op when it is the VALUE's only op (0
// otherwise: the value is computed); others 0 with byte 0 cleared. Only bytes inside Op (when given) are read; the rest of the width is zero.
// Buffer must hold the width (at least 1 byte).
EFI_STATUS CopyTypedIfrValue(UINT8 Type, const UINT8* Value, UINTN* Width, UINT8* Buffer, const UINT8* Op);

// ---- question defaults -------------------------------------------------------------------------

// One DEFAULT op of a question; a value wider than 8 bytes keeps its first 8 bytes here.
struct QuestionDefaultEntry {
  UINT16 DefaultId;
  UINT8 Value[8];
  QuestionDefaultEntry* Next;
};
VOID FreeQuestionDefaults(QuestionDefaultEntry** List);

// What the scan learned besides the defaults.
struct QuestionScan {
  UINT32 VariableIndex;       // 0 without storage
  UINTN QuestionWidth;        // 0 when the op gives none
  BOOLEAN HasInconsistentIf;  // the parser walks the scope again for its checks
  BOOLEAN HasNoSubmitIf;
  EFI_GUID RefreshEventGroup;  // with kControlFlagRefreshEvent
};

// Default id of the manufacturing slot (0 is the standard slot).
constexpr UINT16 kManufacturingDefaultId = 0x20;

// Scans the question op and its scope: *Width the default width w, *ManufacturingSlot and
// *StandardSlot new zero-filled slots of at least 8 and at least w bytes, *List the DEFAULT ops in
// order, *ControlFlags with the read-only, callback, reset-required, computed-default, refresh
// countdown and refresh-event bits. Returns the number of default entries; 0 and no slots when
// the first slot cannot be allocated.
UINTN CollectQuestionDefaults(EFI_HII_HANDLE HiiHandle, const UINT8* QuestionOp, UINTN* Width,
                              UINT8** ManufacturingSlot, UINT8** StandardSlot, QuestionDefaultEntry** List,
                              UINT32* ControlFlags, const UINT8* ConditionOp, QuestionScan* Scan);

// A new set read from storage with the chosen slot (0x20 the manufacturing slot, anything else the
// standard one) of every control of a routed variable written at the question's offset.
EFI_STATUS BuildDefaultsCache(VariableCacheEntry** Cache, UINT16 WhichSlot);

// ---- limits ------------------------------------------------------------------------------------

// Shows Message in the post manager's information box " Unrecoverable Error" for 20 seconds, or
// on the console output when no box can be shown. The parse goes on.
EFI_STATUS ShowFatalParseError(const CHAR16* Message);
