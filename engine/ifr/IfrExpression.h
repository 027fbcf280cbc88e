// The IFR expression engine: the conditions and VALUE expressions of the forms, evaluated over a
// stack of typed values, and the look-ups of question values by id that both evaluators share.
//
// Every op is checked before it is read: its length byte against the end of the bytes that hold
// the expression (the form package of the model that holds it), and every field against the op's
// length. A malformed op ends the evaluation with EFI_VOLUME_CORRUPTED. Ops that lie in none of the
// model's form packages are bounded by their own length bytes only, unless the caller gives a limit.
#pragma once

#include "SetupDataLayout.h"
#include "uefi/HiiPackages.h"
#include "uefi/UefiBase.h"

// ---- values ------------------------------------------------------------------------------------

// An IFR value: a type (EFI_IFR_TYPE_*) and 22 value bytes. Numbers are little-endian in the first
// bytes; a STRING holds a 16-bit string id of the package list of the control being evaluated.
#pragma pack(push, 1)
struct ExprValue {
  UINT8 Type;
  UINT8 Value[22];
};
#pragma pack(pop)
static_assert(offsetof(ExprValue, Value) == 1);
static_assert(sizeof(ExprValue) == 23);

// The undefined result of this evaluator (the question evaluator uses EFI_IFR_TYPE_UNDEFINED).
constexpr UINT8 kExprUndefined = EFI_IFR_TYPE_OTHER;

// The first 8 value bytes as a number, and a value made of a type and a number.
UINT64 ExprValueNumber(const ExprValue* Value);
VOID SetExprValue(ExprValue* Value, UINT8 Type, UINT64 Number);

// BITWISE_AND, BITWISE_OR, SHIFT_LEFT, SHIFT_RIGHT, ADD, SUBTRACT, MULTIPLY, DIVIDE and MODULO of
// Left and Right, for both evaluators: a UINT64 in *Result; shift counts masked to 6 bits;
// MULTIPLY, DIVIDE and MODULO take the low 32 bits of Right, unsigned. A zero divisor gives
// *DivideByZero, or EFI_INVALID_PARAMETER when DivideByZero is null (each evaluator has its own
// outcome). EFI_INVALID_PARAMETER for an operand type above DATE, EFI_UNSUPPORTED for another op.
EFI_STATUS ApplyIfrArithmetic(UINT8 OpCode, const ExprValue* Left, const ExprValue* Right,
                              const ExprValue* DivideByZero, ExprValue* Result);

// ---- the value stack ---------------------------------------------------------------------------

// One stack for every evaluation. A nested evaluation (a rule, the question evaluator inside a
// condition) works above the floor that was the top when it began, and pops never go below it.
struct ExprValueStack {
  ExprValue* Base;
  ExprValue* Top;
  ExprValue* End;
};
extern ExprValueStack ExprStack;
// Entries below this index belong to an outer evaluation.
extern UINTN ExprStackFloor;

// Room for 100 more entries (the entries and the top's position are kept).
EFI_STATUS GrowExprStack();
EFI_STATUS PushExprValue(const ExprValue* Value);
// EFI_ACCESS_DENIED when nothing lies above the floor.
EFI_STATUS PopExprValue(ExprValue* Value);
// Entries above the floor.
UINTN ExprStackDepth();

// One evaluation's part of the stack: the outermost evaluation starts from an empty stack, a
// nested one above what the outer evaluation holds. Leaving drops what the frame left behind.
struct ExprFrame {
  UINTN SavedFloor;
  UINTN Top;
};
VOID EnterExprFrame(ExprFrame* Frame);
VOID LeaveExprFrame(const ExprFrame* Frame);

// ---- bounds ------------------------------------------------------------------------------------

// The end of the model's form package that holds Op, or null when none holds it.
const UINT8* GetIfrBytesEnd(const UINT8* Op);
// Whether a whole op (its header, then its length) lies at Op before End (null: no end known).
BOOLEAN IfrOpFits(const UINT8* Op, const UINT8* End);
// Whether the control's condition op lies whole in the form package of the control: the package
// of its question op when that lies in one, else the package of the condition itself. *End: that
// package's end, or null for ops copied outside the packages (bounded by their op headers alone).
BOOLEAN GetConditionBounds(const SetupControlRecord* Control, const UINT8** End);

// ---- evaluation --------------------------------------------------------------------------------

// Evaluates the control's condition op (SUPPRESS_IF, NO_SUBMIT_IF, INCONSISTENT_IF, GRAY_OUT_IF,
// DISABLE_IF or VALUE); the control gives the HII handle, the page (question look-ups) and the
// question id (THIS). *Consumed: the bytes from the condition op to the end of its expression,
// with the END only when an END stands there. Any other op: success, an undefined result and 0.
// Errors: EFI_INVALID_PARAMETER when values are left over or for type errors, EFI_ACCESS_DENIED
// when no value is left, EFI_UNSUPPORTED, EFI_NOT_FOUND, EFI_VOLUME_CORRUPTED (malformed op),
// EFI_ABORTED (rules nested too deep), EFI_OUT_OF_RESOURCES; the result is then undefined.
EFI_STATUS EvaluateIfrExpression(const SetupControlRecord* Control, ExprValue* Result, UINTN* Consumed);
// The same with the end of the expression's bytes given (a copy of ops outside the packages).
EFI_STATUS EvaluateIfrExpressionWithin(const SetupControlRecord* Control, const UINT8* End, ExprValue* Result,
                                       UINTN* Consumed);

// Rules may refer to rules this deep; deeper references end the evaluation with EFI_ABORTED.
constexpr UINTN kMaxRuleDepth = 16;

// The check (INCONSISTENT_IF or NO_SUBMIT_IF op) being evaluated, or null.
extern const UINT8* CurrentCheckOp;

// ---- questions ---------------------------------------------------------------------------------

// The control that answers question QuestionId asked from page PageId: the first control of the
// page with that id when it is no check and no check is being evaluated, or when its condition op
// is the current check; otherwise the first control with that id on any page of the same package
// list. EFI_NOT_FOUND for a page without handle or when no control has the id.
EFI_STATUS FindQuestionControl(UINT32 PageId, EFI_QUESTION_ID QuestionId, SetupControlRecord** Control);

// The question's value as a UINT64 (its storage bytes, at most 8, from the value cache); inside a
// check, the value of the question that owns the check (a STRING question's text as a string).
// EFI_UNSUPPORTED for a check without THIS, EFI_NOT_STARTED for an empty text.
EFI_STATUS GetQuestionValueById(EFI_QUESTION_ID QuestionId, UINT32 PageId, ExprValue* Value);
// Writes the value's first bytes (the storage width, at most 8) into the question's cached value.
EFI_STATUS StoreQuestionValueById(EFI_QUESTION_ID QuestionId, UINT32 PageId, const ExprValue* Value);

// The first page in table order whose formset GUID is Guid; EFI_INVALID_PARAMETER when none.
EFI_STATUS FindPageByFormsetGuid(const EFI_GUID* Guid, UINT32* PageId);

// The sign of A - B (*Order): numbers (and BOOLEAN, TIME, DATE) as signed 64-bit values; two STRINGs
// by their texts in the current language (the difference of the first differing characters).
// EFI_INVALID_PARAMETER for a type of 8 or more, a STRING with a non-string, a string id 0, or a
// text that cannot be read (always without a package list).
EFI_STATUS CompareExprValues(const ExprValue* A, const ExprValue* B, EFI_HII_HANDLE Handle, INTN* Order);

// ---- result strings ----------------------------------------------------------------------------

// The string id that holds the text made by the op at Op while evaluating for Control: one id per
// (control, op), made in every language the first time and updated afterwards, so that evaluating
// a page again does not add strings. INVALID_STRING_ID when none could be made.
EFI_STRING_ID SetExpressionString(const SetupControlRecord* Control, const UINT8* Op, const CHAR16* Text);
// Ids held for expression results.
UINTN ExpressionStringCount();

// Frees the stack and the result-string table and forgets the collation protocol (driver cleanup).
VOID FreeExpressionEngine();
