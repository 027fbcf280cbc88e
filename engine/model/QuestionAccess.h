// Question accessors: the fields of the IFR ops that controls point at (string ids, limits,
// storage offset and width), the options of a one-of question, what a control's condition tests,
// and the reading, writing and refreshing of a control's value in the value cache.
//
// Every field is read at its fixed offset only when it lies inside the op (its length byte);
// a field past the op reads as 0. Op walks end at the END that closes the walked scope, at an op
// shorter than its header, or at the end of the form package the op belongs to.
#pragma once

#include "SetupDataLayout.h"
#include "uefi/HiiPackages.h"
#include "uefi/UefiSpec.h"

// ---- ops ---------------------------------------------------------------------------------------

inline UINTN IfrOpLength(const UINT8* Op) { return Op == nullptr ? 0 : (Op[1] & 0x7F); }
inline BOOLEAN IfrOpHasScope(const UINT8* Op) { return Op != nullptr && (Op[1] & 0x80) != 0; }
// The 8- or 16-bit field at Offset of the op; 0 when it does not lie inside the op.
UINT8 ReadIfrU8(const UINT8* Op, UINTN Offset);
UINT16 ReadIfrU16(const UINT8* Op, UINTN Offset);
// The op after Op, or null when Op is shorter than its header or the next op would start past
// the end of the form package that holds Op.
const UINT8* NextIfrOp(const UINT8* Op);
// Whether Op is one of the question ops (ONE_OF, CHECKBOX, NUMERIC, PASSWORD, ACTION,
// RESET_BUTTON, REF, DATE, TIME, STRING, ORDERED_LIST).
BOOLEAN IsIfrQuestionOp(const UINT8* Op);

// ---- field readers -----------------------------------------------------------------------------

// Help id of TEXT and of the question ops; 0 for other ops.
EFI_STRING_ID GetIfrHelpStringId(const UINT8* Op);
// Prompt id of the question ops (not TEXT); 0 otherwise.
EFI_STRING_ID GetIfrPromptStringId(const UINT8* Op);
// FORM title, SUBTITLE prompt or FORM_SET title; 0 otherwise.
EFI_STRING_ID GetIfrTitleStringId(const UINT8* Op);
// NUMERIC limits by the op's size, PASSWORD and STRING MinSize/MaxSize; 0 for other ops.
UINT64 GetIfrMinimum(const UINT8* Op);
UINT64 GetIfrMaximum(const UINT8* Op);
// NUMERIC step; 0 otherwise.
UINT64 GetIfrStep(const UINT8* Op);
// Bytes of storage: ONE_OF and NUMERIC 1 << (size & 3), CHECKBOX 1, PASSWORD and STRING
// 2 x MaxSize, DATE 4, TIME 3; 0 otherwise.
UINTN GetQuestionStorageWidth(const UINT8* Op);

// The varstore offset (field at 10) of a question op; 0 for other ops and for a question of a
// name/value varstore of the current page's package list (its value starts its own record). The
// current page is CurrentPageId (FormsUi.h), which the forms walks and the UI set.
UINT16 GetQuestionVarOffset(const UINT8* Op);
// The same with the package list given rather than the current page's.
UINT16 GetQuestionVarOffsetForHandle(const UINT8* Op, UINT64 HiiHandle);

// By control type: TEXT 2, DATE 4, TIME 3, ONE_OF, CHECKBOX, NUMERIC, PASSWORD and STRING the
// storage width, ORDERED_LIST MaxContainers; 0 for the others.
UINTN GetControlValueWidth(const SetupControlRecord* Control);

// ---- options -----------------------------------------------------------------------------------

// The options of a question: a CHECKBOX has "Disabled" (string 6) = 0 and "Enabled" (string 5) = 1
// of the driver's own package; other questions their ONE_OF_OPTIONs that are not suppressed. The
// arrays the caller passes in are freed and new ones handed out (16-bit ids, 64-bit values). With
// the question's callback flag, *Callback is set and *QuestionId receives its question id.
EFI_STATUS GetControlOptions(const SetupControlRecord* Control, EFI_HII_HANDLE* PackageList, UINT16** StringIds,
                             UINT64** Values, UINTN* Count, BOOLEAN* Callback, EFI_QUESTION_ID* QuestionId);
// Appends the ONE_OF_OPTIONs of the question's scope that no SUPPRESS_IF hides to the arrays of
// Capacity entries (allocated when null; both grow by 10 entries when full).
EFI_STATUS CollectOneOfOptions(const SetupControlRecord* Control, UINT16** StringIds, UINT64** Values, UINTN* Count,
                               UINTN Capacity);
// The type and width (1, 2, 4, 8) of the first option that is not suppressed; EFI_NOT_FOUND
// when there is none.
EFI_STATUS GetOptionValueType(const SetupControlRecord* Control, UINT8* Type, UINTN* Width);

// ---- conditions --------------------------------------------------------------------------------

constexpr UINT16 kNoCompareValue = 0xFFFF;
constexpr UINT16 kNoConditionValue = 0xFFFE;

// The value that the innermost SUPPRESS_IF passed on the way from Condition (a SUPPRESS_IF) to
// Question compares with (its first EQ_ID_VAL); 0xFFFF when there is none.
UINT16 GetSuppressIfCompareValue(const UINT8* Condition, const UINT8* Question);
// The variable index of the question that the control's condition (SUPPRESS_IF or GRAY_OUT_IF,
// an optional NOT, then EQ_ID_VAL or EQ_ID_VAL_LIST) tests, found on the control's page and then
// on the other pages of its package list; 0 when there is none.
UINT32 FindConditionVariableIndex(const SetupControlRecord* Control);
// The comparison op of the first condition around the control whose tested variable (*VariableIndex
// for the outermost one) is named by a special-control record; *Special receives that record.
// Null when none qualifies.
const UINT8* ResolveConditionTarget(const SetupControlRecord* Control, UINT32* VariableIndex,
                                    const SpecialControlRecord** Special);
// The value that condition compares with; 0xFFFE when there is none.
UINT16 GetConditionCompareValue(const SetupControlRecord* Control, const SpecialControlRecord** Special);
// The position in the page's control list of the first control whose question op has that id.
EFI_STATUS FindControlIndexByQuestionId(UINT32 PageId, EFI_QUESTION_ID QuestionId, UINT32* Index);

// ---- copies, values and callbacks --------------------------------------------------------------

// Copies the control's condition ops and question op into a new buffer with room behind the
// question op for OptionCount option ops, points the control at the copies and returns the copied
// question op; null (the control unchanged) when the allocation fails.
UINT8* CloneControlIfr(UINTN OptionCount, SetupControlRecord* Control);

// A date or time from the real-time clock, the wake-up time or the value cache, by the op's
// storage flags; EFI_UNSUPPORTED for another storage.
EFI_STATUS ReadDateTimeValue(const SetupControlRecord* Control, EFI_TIME* Time);
// The same for writing; fields out of range are repaired from the stored value before a write
// into the value cache.
EFI_STATUS WriteDateTimeValue(const SetupControlRecord* Control, const EFI_TIME* Time);

// Reads the control's bytes from storage and puts them into the value cache when they differ;
// when they are equal, a callback question gets its retrieve callback.
EFI_STATUS RefreshControlFromStorage(SetupControlRecord* Control);

// A 15-byte question op whose field at 13 names a configuration string of the control's package:
// that string goes to Configuration Routing RouteConfig. Other controls: success, nothing done.
EFI_STATUS SendRefConfigRequest(const SetupControlRecord* Control);

// The driver of the package list gets a CHANGED callback with the 64-bit value; then the forms
// update is finished, whose status is returned.
EFI_STATUS InvokeChangedCallback(EFI_HII_HANDLE HiiHandle, EFI_QUESTION_ID QuestionId, UINT64 Value);

// Whether the control's value is stored encoded (the two password variables).
BOOLEAN IsEncodedPasswordControl(const SetupControlRecord* Control);
// Whether the cached text of a STRING or PASSWORD control is not empty.
BOOLEAN ControlValueIsSet(const SetupControlRecord* Control);
