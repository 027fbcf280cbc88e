// The question READ/WRITE evaluator: the reduced evaluator of form-map READ and WRITE expressions
// and of DEFAULT values given by a VALUE expression. It moves values between a question and other
// varstores (GET, SET), maps values (MAP) and computes constants, comparisons, arithmetic,
// CONDITIONAL, UNDEFINED and THIS; every other op is passed over. It shares the value stack and
// ExprValue of the expression engine, working above what an outer evaluation holds.
#pragma once

#include "SetupDataLayout.h"
#include "engine/ifr/IfrExpression.h"
#include "uefi/UefiBase.h"

// The undefined result of this evaluator.
constexpr UINT8 kQuestionUndefined = EFI_IFR_TYPE_UNDEFINED;

// Evaluates First and, when it opens a scope, everything up to the END that closes it; the
// control gives the HII handle, the page and the question id (THIS). No status: a failure shows
// as an undefined result (type 9), including a malformed op, a division by zero and an empty
// stack at the end.
VOID EvaluateQuestionExpression(const UINT8* First, const SetupControlRecord* Control, ExprValue* Result);

// Computes one constant, comparison or arithmetic op into *Working (cleared first); Order is the
// outcome of the comparison for comparison ops. Arithmetic pops its operands from the stack.
VOID ApplyQuestionOperator(const UINT8* Op, ExprValue* Working, INTN Order);
