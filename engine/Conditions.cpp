// Stand-ins of the condition layer.
#include "engine/Conditions.h"

// The condition layer provides this.
UINT8 EvaluateConditionBytes(const SetupControlRecord* Control, const UINT8* ConditionOp, const UINT8* QuestionOp) {
  return kConditionActive;
}

// The condition layer provides this.
EFI_STATUS ResolveRefTargets(SetupPageRecord* Page, SetupControlRecord* Control) {
  return EFI_INVALID_PARAMETER;
}
