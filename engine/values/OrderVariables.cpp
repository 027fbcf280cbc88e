// The order variables' table and its neutral members.
#include "engine/values/OrderVariables.h"

#include "engine/values/VariableCache.h"

namespace {

VOID NoMarks(UINT32, VariableCacheEntry*) {}
// The offset, width and buffer outputs stay unwritten, so a caller must check the status before
// reading them.
EFI_STATUS NoConversion(UINT32, UINT16, UINTN*, UINTN*, UINT8**) { return EFI_UNSUPPORTED; }
EFI_STATUS NoSave(UINT32, VariableCacheEntry*) { return EFI_UNSUPPORTED; }
VOID NoLegacyDefault(VariableCacheEntry*, const VariableCacheEntry*) {}
UINT16 NoGroup() { return 0xFFFF; }
VOID IgnoreGroup(UINT16) {}
BOOLEAN GroupGone() { return FALSE; }
EFI_STATUS NoMove(UINT32, const SetupControlRecord*, BOOLEAN, UINT16*) { return EFI_UNSUPPORTED; }

// Initialised by position, so the functions must keep the member order of OrderVariableOperations;
// none is null, which lets callers skip a null check.
constexpr OrderVariableOperations kNeutral = {NoMarks, NoConversion, NoSave,    NoLegacyDefault,
                                              NoGroup, IgnoreGroup,  GroupGone, NoMove};

}  // namespace

OrderVariableOperations OrderVariables = kNeutral;

BOOLEAN IsOrderVariable(UINT32 Index) {
  return Index == kVarBootOrder || Index == kVarDriverOrder || Index == kVarLegacyDevOrder;
}

// Overwrites the whole table at once, so no pointer into the layer that filled it remains.
VOID ResetOrderVariables() { OrderVariables = kNeutral; }
