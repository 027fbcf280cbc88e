// Condition levels of controls and the link targets of REF ops: what the views ask about a control
// before they show it, and how links into other formsets are bound after the page table is packed.
#pragma once

#include "SetupDataLayout.h"
#include "uefi/UefiBase.h"

// Condition levels.
constexpr UINT8 kConditionActive = 0;
constexpr UINT8 kConditionSuppressed = 1;
constexpr UINT8 kConditionGrayedOut = 3;
constexpr UINT8 kConditionInconsistent = 4;
constexpr UINT8 kConditionNoSubmit = 5;

// The level of an arbitrary condition op for the question op of Control (the suppression of a
// ONE_OF option, for example). The condition layer provides this; until then every condition is
// taken as level 0 (active).
UINT8 EvaluateConditionBytes(const SetupControlRecord* Control, const UINT8* ConditionOp, const UINT8* QuestionOp);

// Binds the destination page of a REF control of Page that points into another formset, at a
// device path or at the question's value. The condition layer provides this; until then every
// control is refused with EFI_INVALID_PARAMETER, as a control that is no REF is.
EFI_STATUS ResolveRefTargets(SetupPageRecord* Page, SetupControlRecord* Control);
