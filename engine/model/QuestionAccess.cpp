// Question accessors and control values.
#include "engine/model/QuestionAccess.h"

#include <cstring>

#include "EngineServices.h"
#include "engine/base/BaseLib.h"
#include "engine/base/StringUtil.h"
#include "engine/hii/ConfigAccess.h"
#include "engine/hii/HiiStrings.h"
#include "engine/model/Conditions.h"
#include "engine/model/FormsModel.h"
#include "engine/model/FormsetPackages.h"
#include "engine/model/SetupData.h"
#include "engine/session/Callbacks.h"
#include "engine/session/FormsUi.h"
#include "engine/values/VariableCache.h"
#include "uefi/Guids.h"
#include "uefi/Protocol/HiiConfigAccess.h"

namespace {

// Driver strings of the checkbox options.
constexpr EFI_STRING_ID kEnabledStringId = 5;
constexpr EFI_STRING_ID kDisabledStringId = 6;
// Serves both as the first capacity of the option arrays and as the step by which they grow.
constexpr UINTN kOptionGrowth = 10;

// Question header fields.
constexpr UINTN kQuestionPrompt = 2;
constexpr UINTN kQuestionHelp = 4;
constexpr UINTN kQuestionId = 6;
constexpr UINTN kQuestionVarStoreId = 8;
// For a buffer varstore this field is an offset; for a name/value varstore it is a string id,
// which is why GetQuestionVarOffsetForHandle checks the varstore first.
constexpr UINTN kQuestionVarStoreInfo = 10;
constexpr UINTN kQuestionFlags = 12;
constexpr UINTN kQuestionOpFlags = 13;  // the byte behind the header
// Minimum, maximum and step stand here one after the other, each as wide as the question: a 16-bit
// numeric has them at 14, 16 and 18.
constexpr UINTN kNumericLimits = 14;
// The same position as kQuestionOpFlags; the opcode decides which reading applies.
constexpr UINTN kRefFormId = 13;
constexpr UINTN kRefOpLength = 15;
constexpr UINTN kOptionString = 2;
constexpr UINTN kOptionType = 5;
constexpr UINTN kOptionValue = 6;

UINT8 OpCode(const UINT8* Op) { return Op[0]; }

// The form package that holds Op (its end), or null when Op lies in none of the model's packages
// (an op of the setup data or of a clone): such walks are bounded by their scopes alone.
const UINT8* PackageEndOf(const UINT8* Op) {
  // Addresses are compared as integers, because Op may lie in a different buffer from the package
  // it is tested against.
  UINTN at = reinterpret_cast<UINTN>(Op);
  for (UINTN i = 0; FormsetPackageEntries != nullptr && i < FormsetPackageCount; i++) {
    const UINT8* package = FormsetPackageEntries[i].FormPackage;
    if (package == nullptr) continue;
    UINT32 header = 0;
    memcpy(&header, package, sizeof(header));
    UINTN start = reinterpret_cast<UINTN>(package);
    // The low 24 bits of a package header are its length, header included; the top 8 bits are the
    // type.
    UINTN length = header & 0xFFFFFF;
    if (at >= start && at < start + length) return package + length;
  }
  return nullptr;
}

// Little-endian value of Width (1, 2, 4 or 8) bytes at Offset of the op; 0 past the op.
UINT64 ReadIfrValue(const UINT8* Op, UINTN Offset, UINTN Width) {
  // A field that is not wholly inside the op reads as 0, so a shortened op looks like one with no
  // flags, string or limit. A 2-byte field at offset 13 needs an op of at least 15 bytes.
  if (Op == nullptr || Width == 0 || Width > 8 || Offset + Width > IfrOpLength(Op)) return 0;
  UINT64 value = 0;
  // Op fields need not be aligned, hence the copy. The upper bytes stay 0, so signed values are
  // not sign-extended: an 8-bit -1 comes back as 255.
  memcpy(&value, Op + Offset, Width);
  return value;
}

// Widths of the numeric option and constant types.
UINTN NumericTypeWidth(UINT8 Type) {
  // A type not listed here has width 0, and ReadIfrValue turns that width into the value 0.
  switch (Type) {
    case EFI_IFR_TYPE_NUM_SIZE_8:
    case EFI_IFR_TYPE_BOOLEAN: return 1;
    case EFI_IFR_TYPE_NUM_SIZE_16: return 2;
    case EFI_IFR_TYPE_NUM_SIZE_32: return 4;
    case EFI_IFR_TYPE_NUM_SIZE_64: return 8;
    default: return 0;
  }
}

UINTN NumericSizeWidth(const UINT8* Op) {
  // The two size bits are an exponent: 0, 1, 2 and 3 give 1, 2, 4 and 8 bytes.
  return static_cast<UINTN>(1) << (ReadIfrU8(Op, kQuestionOpFlags) & EFI_IFR_NUMERIC_SIZE);
}

BOOLEAN IsConditionOp(const UINT8* Op) {
  return Op != nullptr && (OpCode(Op) == EFI_IFR_SUPPRESS_IF_OP || OpCode(Op) == EFI_IFR_GRAY_OUT_IF_OP);
}

// Walks the ops of a question's scope (the question op itself first) and calls Visit(op, depth
// before the op, open suppression) for each op up to the END that closes it; Visit returns false
// to stop. The suppression is the SUPPRESS_IF met while none was open, until its END.
template <typename Visitor>
VOID WalkOptionScope(const UINT8* Question, Visitor Visit) {
  // Without a scope no option can belong to the question, and the walk would run on into the
  // statements that follow it.
  if (Question == nullptr || !IfrOpHasScope(Question)) return;
  const UINT8* suppression = nullptr;
  UINTN suppressionDepth = 0;
  UINTN depth = 0;
  for (const UINT8* op = Question; op != nullptr; op = NextIfrOp(op)) {
    if (OpCode(op) == EFI_IFR_END_OP) {
      // Both depths fall at an END. For ONE_OF, SUPPRESS_IF, option, END, END the first END brings
      // suppressionDepth from 1 to 0 and depth from 2 to 1, so options after it count as
      // unsuppressed; the second END brings depth to 0 and stops the walk.
      if (suppression != nullptr && --suppressionDepth == 0) suppression = nullptr;
      if (depth == 0 || --depth == 0) return;
      continue;
    }
    // Only the outermost suppression is tracked. A SUPPRESS_IF nested in it goes to Visit like an
    // ordinary op, and options inside are still reported with the outer one.
    if (OpCode(op) == EFI_IFR_SUPPRESS_IF_OP && suppression == nullptr) {
      suppression = op;
      suppressionDepth = 0;
    } else if (!Visit(op, suppression)) {
      return;
    }
    // Counted after the visit, so the question's own scope makes the depth 1 and its matching END
    // is the one that returns.
    if (IfrOpHasScope(op)) {
      depth++;
      if (suppression != nullptr) suppressionDepth++;
    }
  }
}

BOOLEAN OptionShown(const SetupControlRecord* Control, const UINT8* Suppression) {
  // An option outside a suppression is shown without evaluating anything. Otherwise only
  // kConditionSuppressed hides it; other results leave it in the list.
  return Suppression == nullptr ||
         EvaluateConditionBytes(Control, Suppression, Control->QuestionOp) != kConditionSuppressed;
}

// The record of variable Index, or null.
SetupVariableRecord* VariableOf(UINT32 Index) {
  // The range check comes first, so an index from a control record can be passed in unchecked.
  return Index < GetVariableCount() ? GetVariableRecord(Index) : nullptr;
}

// The special-control record that begins with Guid, or null.
const SpecialControlRecord* FindSpecialControl(const EFI_GUID* Guid) {
  const UINT8* list = SetupData.SpecialControlList;
  if (list == nullptr || Guid == nullptr) return nullptr;
  // Records of the loaded setup data stay inside it; a list from elsewhere is trusted as built.
  const UINT8* start = SetupData.Start;
  const UINT8* end = start != nullptr ? start + SetupData.Size : nullptr;
  // The limits apply only when the list begins inside the loaded setup data; for a list elsewhere
  // the checks below are skipped.
  BOOLEAN bounded = end != nullptr && list >= start && list + sizeof(UINT32) <= end;
  UINT32 count = 0;
  memcpy(&count, list, sizeof(count));
  for (UINT32 i = 0; i < count; i++) {
    // The list is a 32-bit count followed by that many 32-bit offsets, each measured from the
    // start of the list. The offset of entry 0 is at byte 4, that of entry 1 at byte 8.
    const UINT8* slot = list + sizeof(UINT32) * (1 + static_cast<UINTN>(i));
    // Once one slot lies past the end, so do all later ones, and the search stops. A bad record
    // offset concerns only its own entry, so that one is skipped instead.
    if (bounded && slot + sizeof(UINT32) > end) return nullptr;
    UINT32 offset = 0;
    memcpy(&offset, slot, sizeof(offset));
    const UINT8* record = list + offset;
    if (bounded && (record < list || record + sizeof(SpecialControlRecord) > end)) continue;
    if (memcmp(record, Guid, sizeof(EFI_GUID)) == 0) return reinterpret_cast<const SpecialControlRecord*>(record);
  }
  return nullptr;
}

// The first EQ_ID_VAL or EQ_ID_VAL_LIST inside the condition's scope, or null.
const UINT8* FindComparison(const UINT8* Condition) {
  UINTN depth = 0;
  // The whole scope is searched, not just the condition's own expression, so a comparison
  // belonging to a nested condition is returned when none comes before it.
  for (const UINT8* op = Condition; op != nullptr; op = NextIfrOp(op)) {
    if (OpCode(op) == EFI_IFR_EQ_ID_VAL_OP || OpCode(op) == EFI_IFR_EQ_ID_VAL_LIST_OP) return op;
    if (OpCode(op) == EFI_IFR_END_OP) {
      if (depth == 0 || --depth == 0) return nullptr;
    } else if (IfrOpHasScope(op)) {
      depth++;
    }
  }
  return nullptr;
}

// The variable index of the first control with that question id on the page, or 0.
BOOLEAN FindVariableOnPage(UINT32 PageId, EFI_QUESTION_ID QuestionId, UINT32* Index) {
  UINT32 count = 0;
  // On FALSE *Index is left as it was. Callers need the return value to tell a missing question
  // from one stored in variable 0.
  if (EFI_ERROR(GetPageControlCount(PageId, &count))) return FALSE;
  for (UINT32 i = 0; i < count; i++) {
    SetupControlRecord* control = nullptr;
    if (EFI_ERROR(GetPageControl(PageId, i, &control))) return FALSE;
    // Statements that are not questions have no question id at that offset, so the opcode is
    // checked before the id is compared.
    if (control->QuestionOp != nullptr && IsIfrQuestionOp(control->QuestionOp) &&
        ReadIfrU16(control->QuestionOp, kQuestionId) == QuestionId) {
      *Index = control->VariableIndex;
      return TRUE;
    }
  }
  return FALSE;
}

UINT64 PageHandle(UINT32 PageId) {
  SetupPageRecord* page = nullptr;
  // A page without a record gives 0, which FindConditionVariableIndex takes to mean that there is
  // no package list to search.
  if (EFI_ERROR(GetPageRecord(PageId, &page))) return 0;
  return page->HiiHandle;
}

BOOLEAN IsClockStorage(const UINT8* Op) {
  // TRUE means that the value does not live in a variable. A control without an op counts as such,
  // in line with ReadDateTimeValue, which falls back to the clock then.
  return Op == nullptr || (ReadIfrU8(Op, kQuestionOpFlags) & EFI_QF_DATE_STORAGE) != QF_DATE_STORAGE_NORMAL;
}

// The field carries other bits beside the type, so comparisons with the kControl constants go
// through this mask.
UINT16 ControlType(const SetupControlRecord* Control) { return Control->ControlType & kControlTypeMask; }

// The bytes of the value from storage: FALSE when nothing could be read.
BOOLEAN ReadStoredBytes(UINT32 Index, UINTN Offset, UINTN Width, UINT8* Bytes) {
  SetupVariableRecord* record = VariableOf(Index);
  if (record == nullptr) return FALSE;
  // Zeroed before either source is tried, which gives a missing engine variable its zeros without
  // a further step.
  memset(Bytes, 0, Width);
  if (IsEngineVariable(Index, record)) {
    // One element longer than kVariableNameChars and zeroed, so a name of that full length still
    // ends in a zero.
    CHAR16 name[kVariableNameChars + 1] = {};
    memcpy(name, record->Name, sizeof(record->Name));
    UINT32 attributes = record->Attributes != 0 ? record->Attributes : 7;
    UINTN size = 0;
    UINT8* value = static_cast<UINT8*>(GetVariableAllocated(name, &record->Guid, &attributes, &size));
    BOOLEAN read = TRUE;
    if (value != nullptr && size != 0) {
      // A variable that exists but is too short for the field is a failed read, unlike a missing
      // one: with 8 bytes stored, offset 6 and width 4 give FALSE.
      if (Offset + Width <= size) {
        memcpy(Bytes, value + Offset, Width);
      } else {
        read = FALSE;
      }
    }
    // A missing or empty variable reads as zeros.
    FreePoolAndClear(&value);
    return read;
  }
  // Variables that are not the engine's own are read through ReadVariableViaConfig, so the range
  // is checked against the recorded size before the call.
  if (Offset + Width > record->Size) return FALSE;
  UINT8* value = nullptr;
  EFI_STATUS status = ReadVariableViaConfig(record, &value, Offset, Width);
  if (EFI_ERROR(status) || value == nullptr) {
    FreePoolAndClear(&value);
    return FALSE;
  }
  memcpy(Bytes, value, Width);
  FreePoolAndClear(&value);
  return TRUE;
}

}  // namespace

// ---- ops ---------------------------------------------------------------------------------------

UINT8 ReadIfrU8(const UINT8* Op, UINTN Offset) { return static_cast<UINT8>(ReadIfrValue(Op, Offset, 1)); }

// Returns 0 when the op is null or ends before the field, so callers can treat a missing field
// like an empty one.
UINT16 ReadIfrU16(const UINT8* Op, UINTN Offset) { return static_cast<UINT16>(ReadIfrValue(Op, Offset, 2)); }

const UINT8* NextIfrOp(const UINT8* Op) {
  UINTN length = IfrOpLength(Op);
  // An op is at least 2 bytes long. A smaller length would leave the walk standing on the same
  // spot or stepping into a header, so it ends here.
  if (length < 2) return nullptr;
  const UINT8* next = Op + length;
  const UINT8* end = PackageEndOf(Op);
  // Another op needs at least its 2-byte header before the package end. Ops outside the known
  // packages have no such bound and depend on their END ops.
  if (end != nullptr && (next >= end || end - next < 2)) return nullptr;
  return next;
}

BOOLEAN IsIfrQuestionOp(const UINT8* Op) {
  // Null is simply not a question, so callers may pass a control's QuestionOp without testing it.
  if (Op == nullptr) return FALSE;
  switch (OpCode(Op)) {
    case EFI_IFR_ONE_OF_OP:
    case EFI_IFR_CHECKBOX_OP:
    case EFI_IFR_NUMERIC_OP:
    case EFI_IFR_PASSWORD_OP:
    case EFI_IFR_ACTION_OP:
    case EFI_IFR_RESET_BUTTON_OP:
    case EFI_IFR_REF_OP:
    case EFI_IFR_DATE_OP:
    case EFI_IFR_TIME_OP:
    case EFI_IFR_STRING_OP:
    case EFI_IFR_ORDERED_LIST_OP: return TRUE;
    default: return FALSE;
  }
}

// ---- field readers -----------------------------------------------------------------------------

EFI_STRING_ID GetIfrHelpStringId(const UINT8* Op) {
  // A TEXT op begins with the same prompt and help fields as a question, so its help id is at
  // offset 4 as well. GetIfrPromptStringId does not accept TEXT and gives 0 for it.
  if (Op == nullptr || (OpCode(Op) != EFI_IFR_TEXT_OP && !IsIfrQuestionOp(Op))) return 0;
  return ReadIfrU16(Op, kQuestionHelp);
}

EFI_STRING_ID GetIfrPromptStringId(const UINT8* Op) {
  return IsIfrQuestionOp(Op) ? ReadIfrU16(Op, kQuestionPrompt) : 0;
}

EFI_STRING_ID GetIfrTitleStringId(const UINT8* Op) {
  if (Op == nullptr) return 0;
  // The title follows whatever id the op starts with: the 2-byte header and a 2-byte form id put
  // it at 4, the header and a 16-byte GUID at 18, and a subtitle has it right behind the header.
  switch (OpCode(Op)) {
    case EFI_IFR_FORM_OP: return ReadIfrU16(Op, 4);
    case EFI_IFR_SUBTITLE_OP: return ReadIfrU16(Op, 2);
    case EFI_IFR_FORM_SET_OP: return ReadIfrU16(Op, 18);
    default: return 0;
  }
}

UINT64 GetIfrMinimum(const UINT8* Op) {
  if (Op == nullptr) return 0;
  // For passwords and strings the limit is a count of characters, 2 bytes wide in a password op
  // and 1 byte in a string op. Numeric limits come back as raw bits, zero-extended, so a signed
  // question's minimum must be reinterpreted by its width.
  switch (OpCode(Op)) {
    case EFI_IFR_NUMERIC_OP: return ReadIfrValue(Op, kNumericLimits, NumericSizeWidth(Op));
    case EFI_IFR_PASSWORD_OP: return ReadIfrU16(Op, 13);
    case EFI_IFR_STRING_OP: return ReadIfrU8(Op, 13);
    default: return 0;
  }
}

UINT64 GetIfrMaximum(const UINT8* Op) {
  if (Op == nullptr) return 0;
  switch (OpCode(Op)) {
    case EFI_IFR_NUMERIC_OP: {
      UINTN width = NumericSizeWidth(Op);
      // The maximum stands one width behind the minimum: at offset 18 for a 32-bit numeric.
      return ReadIfrValue(Op, kNumericLimits + width, width);
    }
    case EFI_IFR_PASSWORD_OP: return ReadIfrU16(Op, 15);
    case EFI_IFR_STRING_OP: return ReadIfrU8(Op, 14);
    default: return 0;
  }
}

UINT64 GetIfrStep(const UINT8* Op) {
  if (Op == nullptr || OpCode(Op) != EFI_IFR_NUMERIC_OP) return 0;
  UINTN width = NumericSizeWidth(Op);
  // Two widths behind the minimum: at offset 22 for a 32-bit numeric. A step of 0 may also mean
  // that the op ended early.
  return ReadIfrValue(Op, kNumericLimits + 2 * width, width);
}

// Gives the bytes a question takes in its variable. Text is counted in 2-byte characters, so a
// password of at most 20 characters takes 40 bytes. An ordered list gives 0 here, since its size
// depends on its options; RefreshControlFromStorage works that out itself.
UINTN GetQuestionStorageWidth(const UINT8* Op) {
  if (Op == nullptr) return 0;
  switch (OpCode(Op)) {
    case EFI_IFR_ONE_OF_OP:
    case EFI_IFR_NUMERIC_OP:
      // A size byte past the op leaves nothing to store.
      return IfrOpLength(Op) > kQuestionOpFlags ? NumericSizeWidth(Op) : 0;
    case EFI_IFR_CHECKBOX_OP: return 1;
    case EFI_IFR_PASSWORD_OP: return 2 * static_cast<UINTN>(ReadIfrU16(Op, 15));
    case EFI_IFR_STRING_OP: return 2 * static_cast<UINTN>(ReadIfrU8(Op, 14));
    case EFI_IFR_DATE_OP: return 4;
    case EFI_IFR_TIME_OP: return 3;
    default: return 0;
  }
}

UINT16 GetQuestionVarOffsetForHandle(const UINT8* Op, UINT64 HiiHandle) {
  if (!IsIfrQuestionOp(Op)) return 0;
  UINT16 varStoreId = ReadIfrU16(Op, kQuestionVarStoreId);
  UINT32 count = GetVariableCount();
  for (UINT32 i = 0; i < count; i++) {
    const SetupVariableRecord* record = GetVariableRecord(i);
    // In a name/value varstore the question's field holds a name's string id, which would be a
    // meaningless byte position, so 0 is returned. Varstore ids repeat between package lists, so
    // the handle has to match too.
    if (record != nullptr && (record->Flags & kVariableFlagNameValueVarstore) != 0 && record->HiiHandle == HiiHandle &&
        record->VarStoreId == varStoreId) {
      return 0;
    }
  }
  return ReadIfrU16(Op, kQuestionVarStoreInfo);
}

// Takes the package list from the page at CurrentPageId, not from a control. A question of another
// list needs GetQuestionVarOffsetForHandle with that list's handle.
UINT16 GetQuestionVarOffset(const UINT8* Op) { return GetQuestionVarOffsetForHandle(Op, PageHandle(CurrentPageId)); }

UINTN GetControlValueWidth(const SetupControlRecord* Control) {
  if (Control == nullptr) return 0;
  switch (ControlType(Control)) {
    case kControlText: return 2;
    case kControlDate: return 4;
    case kControlTime: return 3;
    case kControlOneOf:
    case kControlCheckbox:
    case kControlNumeric:
    case kControlPassword:
    case kControlString: return GetQuestionStorageWidth(Control->QuestionOp);
    case kControlOrderedList:
      // This is the op's container count, not a count multiplied by the element width;
      // RefreshControlFromStorage computes that product for ordered lists.
      return Control->QuestionOp != nullptr && OpCode(Control->QuestionOp) == EFI_IFR_ORDERED_LIST_OP
                 ? ReadIfrU8(Control->QuestionOp, 13)
                 : 0;
    default: return 0;
  }
}

// ---- options -----------------------------------------------------------------------------------

EFI_STATUS CollectOneOfOptions(const SetupControlRecord* Control, UINT16** StringIds, UINT64** Values, UINTN* Count,
                               UINTN Capacity) {
  if (Control == nullptr || StringIds == nullptr || Values == nullptr || Count == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *Count = 0;
  // Buffers passed in are reused only when both exist and Capacity is not 0; Capacity must then be
  // the number of elements each can hold. Otherwise both are released and allocated anew, so they
  // have to be null or pool memory. The caller owns the arrays afterwards, also on failure.
  if (*StringIds == nullptr || *Values == nullptr || Capacity == 0) {
    FreePoolAndClear(StringIds);
    FreePoolAndClear(Values);
    Capacity = Capacity != 0 ? Capacity : kOptionGrowth;
    *StringIds = static_cast<UINT16*>(AllocateZeroedBuffer(Capacity * sizeof(UINT16)));
    *Values = static_cast<UINT64*>(AllocateZeroedBuffer(Capacity * sizeof(UINT64)));
    if (*StringIds == nullptr || *Values == nullptr) {
      FreePoolAndClear(StringIds);
      FreePoolAndClear(Values);
      return EFI_OUT_OF_RESOURCES;
    }
  }
  EFI_STATUS status = EFI_SUCCESS;
  WalkOptionScope(Control->QuestionOp, [&](const UINT8* Op, const UINT8* Suppression) {
    // Suppressed options are left out entirely, so *Count and the array positions describe the
    // visible options, not the order of all options in the op stream.
    if (OpCode(Op) != EFI_IFR_ONE_OF_OPTION_OP || !OptionShown(Control, Suppression)) return true;
    // Both arrays grow together by kOptionGrowth. Starting from 10, 23 visible options cause
    // growth at the 11th and the 21st, ending with room for 30.
    if (*Count == Capacity) {
      UINT16* ids = static_cast<UINT16*>(
          ReallocateBuffer(*StringIds, Capacity * sizeof(UINT16), (Capacity + kOptionGrowth) * sizeof(UINT16)));
      if (ids == nullptr) {
        status = EFI_OUT_OF_RESOURCES;
        return false;
      }
      *StringIds = ids;
      // *StringIds already holds the grown array here, so the caller still has a usable pointer if
      // this second growth fails. Capacity rises only after both have succeeded.
      UINT64* values = static_cast<UINT64*>(
          ReallocateBuffer(*Values, Capacity * sizeof(UINT64), (Capacity + kOptionGrowth) * sizeof(UINT64)));
      if (values == nullptr) {
        status = EFI_OUT_OF_RESOURCES;
        return false;
      }
      *Values = values;
      Capacity += kOptionGrowth;
    }
    (*StringIds)[*Count] = ReadIfrU16(Op, kOptionString);
    (*Values)[*Count] = ReadIfrValue(Op, kOptionValue, NumericTypeWidth(ReadIfrU8(Op, kOptionType)));
    (*Count)++;
    return true;
  });
  return status;
}

EFI_STATUS GetOptionValueType(const SetupControlRecord* Control, UINT8* Type, UINTN* Width) {
  if (Control == nullptr || Type == nullptr || Width == nullptr) return EFI_INVALID_PARAMETER;
  EFI_STATUS status = EFI_NOT_FOUND;
  WalkOptionScope(Control->QuestionOp, [&](const UINT8* Op, const UINT8* Suppression) {
    // The first visible option stands for all of them, and returning false below ends the walk
    // there. When no option is visible, *Type and *Width keep their old values and the result is
    // EFI_NOT_FOUND.
    if (OpCode(Op) != EFI_IFR_ONE_OF_OPTION_OP || !OptionShown(Control, Suppression)) return true;
    *Type = ReadIfrU8(Op, kOptionType);
    *Width = NumericTypeWidth(*Type);
    status = EFI_SUCCESS;
    return false;
  });
  return status;
}

EFI_STATUS GetControlOptions(const SetupControlRecord* Control, EFI_HII_HANDLE* PackageList, UINT16** StringIds,
                             UINT64** Values, UINTN* Count, BOOLEAN* Callback, EFI_QUESTION_ID* QuestionId) {
  if (Control == nullptr || Control->QuestionOp == nullptr || PackageList == nullptr || StringIds == nullptr ||
      Values == nullptr || Count == nullptr || Callback == nullptr || QuestionId == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // Whatever the pointers hold is freed, so they must be null or come from the pool. Being null
  // afterwards, they also make CollectOneOfOptions allocate fresh arrays.
  FreePoolAndClear(StringIds);
  FreePoolAndClear(Values);
  *Count = 0;
  *Callback = FALSE;
  EFI_STATUS status;
  // A checkbox has no option ops, so a two-entry list is made up: value 0 with the disabled
  // string, value 1 with the enabled one. These string ids belong to the driver's own package
  // list, hence the different *PackageList.
  if (OpCode(Control->QuestionOp) == EFI_IFR_CHECKBOX_OP) {
    *PackageList = DriverHiiHandle;
    *StringIds = static_cast<UINT16*>(AllocateZeroedBuffer(2 * sizeof(UINT16)));
    *Values = static_cast<UINT64*>(AllocateZeroedBuffer(2 * sizeof(UINT64)));
    if (*StringIds == nullptr || *Values == nullptr) {
      FreePoolAndClear(StringIds);
      FreePoolAndClear(Values);
      return EFI_OUT_OF_RESOURCES;
    }
    (*StringIds)[0] = kDisabledStringId;
    (*Values)[0] = 0;
    (*StringIds)[1] = kEnabledStringId;
    (*Values)[1] = 1;
    *Count = 2;
    status = EFI_SUCCESS;
  } else {
    *PackageList = reinterpret_cast<EFI_HII_HANDLE>(Control->HiiHandle);
    status = CollectOneOfOptions(Control, StringIds, Values, Count, kOptionGrowth);
  }
  // Done even when collecting the options failed. *QuestionId is written only together with a TRUE
  // *Callback.
  if ((ReadIfrU8(Control->QuestionOp, kQuestionFlags) & EFI_IFR_FLAG_CALLBACK) != 0) {
    *Callback = TRUE;
    *QuestionId = ReadIfrU16(Control->QuestionOp, kQuestionId);
  }
  return status;
}

// ---- conditions --------------------------------------------------------------------------------

UINT16 GetSuppressIfCompareValue(const UINT8* Condition, const UINT8* Question) {
  if (Condition == nullptr || Question == nullptr || OpCode(Condition) != EFI_IFR_SUPPRESS_IF_OP) {
    return kNoCompareValue;
  }
  const UINT8* last = nullptr;
  UINTN depth = 0;
  const UINT8* op = Condition;
  // Follows the ops from the condition to the question and remembers the last SUPPRESS_IF met. If
  // the condition's scope closes before the question is reached, the question is not governed by
  // it and there is no value to report.
  for (; op != nullptr && op != Question; op = NextIfrOp(op)) {
    if (OpCode(op) == EFI_IFR_SUPPRESS_IF_OP) last = op;
    if (OpCode(op) == EFI_IFR_END_OP) {
      if (depth == 0 || --depth == 0) return kNoCompareValue;
    } else if (IfrOpHasScope(op)) {
      depth++;
    }
  }
  if (op == nullptr || last == nullptr) return kNoCompareValue;
  // Takes the first EQ_ID_VAL after that SUPPRESS_IF; its value follows the 2-byte header and the
  // 2-byte question id. EQ_ID_VAL_LIST is passed over here, unlike in GetConditionCompareValue.
  for (op = NextIfrOp(last); op != nullptr && op != Question; op = NextIfrOp(op)) {
    if (OpCode(op) == EFI_IFR_EQ_ID_VAL_OP) return ReadIfrU16(op, 4);
    if (OpCode(op) == EFI_IFR_END_OP) return kNoCompareValue;
  }
  return kNoCompareValue;
}

UINT32 FindConditionVariableIndex(const SetupControlRecord* Control) {
  // The result 0 stands both for variable 0 and for nothing found, so callers cannot tell the two
  // apart.
  if (Control == nullptr || !IsConditionOp(Control->ConditionOp)) return 0;
  const UINT8* test = NextIfrOp(Control->ConditionOp);
  // Only a comparison directly behind the condition op, or behind one NOT, is understood; a longer
  // expression that starts with another op gives 0.
  if (test != nullptr && OpCode(test) == EFI_IFR_NOT_OP) test = NextIfrOp(test);
  if (test == nullptr || (OpCode(test) != EFI_IFR_EQ_ID_VAL_OP && OpCode(test) != EFI_IFR_EQ_ID_VAL_LIST_OP)) {
    return 0;
  }
  EFI_QUESTION_ID questionId = ReadIfrU16(test, 2);
  UINT64 handle = PageHandle(Control->PageId);
  if (handle == 0) return 0;
  UINT32 index = 0;
  // The control's own page is tried first, then the other pages of the same package list. Pages of
  // other lists are left out because their question ids can repeat these.
  if (FindVariableOnPage(Control->PageId, questionId, &index)) return index;
  UINT32 pages = GetPageCount();
  for (UINT32 page = 0; page < pages; page++) {
    if (page == Control->PageId || PageHandle(page) != handle) continue;
    if (FindVariableOnPage(page, questionId, &index)) return index;
  }
  return 0;
}

const UINT8* ResolveConditionTarget(const SetupControlRecord* Control, UINT32* VariableIndex,
                                    const SpecialControlRecord** Special) {
  // *VariableIndex is input and output: it comes in as the variable the outermost condition tests,
  // and changes only when a special control is found. On every null return past this check
  // *Special is null.
  if (Control == nullptr || VariableIndex == nullptr || Special == nullptr) return nullptr;
  *Special = nullptr;
  // A working copy, so that ConditionOp can move inward from condition to condition without
  // altering the caller's record.
  SetupControlRecord copy = *Control;
  UINT32 index = *VariableIndex;
  const UINT8* question = Control->QuestionOp;
  // Each pass handles one condition: if the tested variable's GUID has a special-control record,
  // its comparison is the answer, otherwise the next condition towards the question is tried. The
  // walk only moves forward through the ops, so it comes to an end.
  while (IsConditionOp(copy.ConditionOp)) {
    const UINT8* comparison = FindComparison(copy.ConditionOp);
    if (comparison == nullptr) return nullptr;
    SetupVariableRecord* record = VariableOf(index);
    const SpecialControlRecord* special = record != nullptr ? FindSpecialControl(&record->Guid) : nullptr;
    if (special != nullptr) {
      *VariableIndex = index;
      *Special = special;
      return comparison;
    }
    // The next condition opened on the way to the question op (nested conditions stand inside
    // the outer one's scope, so its whole length would always pass the question).
    const UINT8* next = nullptr;
    for (const UINT8* op = NextIfrOp(copy.ConditionOp); op != nullptr && op != question; op = NextIfrOp(op)) {
      if (IsConditionOp(op)) {
        next = op;
        break;
      }
    }
    // With no question op there is no point at which to stop the inward search, so only the
    // outermost condition is considered.
    if (next == nullptr || question == nullptr) return nullptr;
    copy.ConditionOp = const_cast<UINT8*>(next);
    // The variable has to follow the condition: this index belongs to the new copy.ConditionOp and
    // is looked up on the same page.
    index = FindConditionVariableIndex(&copy);
  }
  return nullptr;
}

UINT16 GetConditionCompareValue(const SetupControlRecord* Control, const SpecialControlRecord** Special) {
  const SpecialControlRecord* found = nullptr;
  UINT32 index = FindConditionVariableIndex(Control);
  const UINT8* comparison = ResolveConditionTarget(Control, &index, &found);
  // Stored before the early returns below, so the caller's pointer is also set, to null, when no
  // special control was found.
  if (Special != nullptr) *Special = found;
  if (comparison == nullptr) return kNoConditionValue;
  if (OpCode(comparison) == EFI_IFR_EQ_ID_VAL_OP) return ReadIfrU16(comparison, 4);
  // EQ_ID_VAL_LIST: its first value, when the list has one.
  if (ReadIfrU16(comparison, 4) == 0 || IfrOpLength(comparison) < 8) return kNoConditionValue;
  // The list op has its element count at offset 4 and its values from 6 on, so the first value
  // needs an op of at least 8 bytes. Later values are ignored.
  return ReadIfrU16(comparison, 6);
}

EFI_STATUS FindControlIndexByQuestionId(UINT32 PageId, EFI_QUESTION_ID QuestionId, UINT32* Index) {
  if (Index == nullptr) return EFI_INVALID_PARAMETER;
  UINT32 count = 0;
  EFI_STATUS status = GetPageControlCount(PageId, &count);
  if (EFI_ERROR(status)) return status;
  for (UINT32 i = 0; i < count; i++) {
    SetupControlRecord* control = nullptr;
    // A control that cannot be fetched ends the search, and the result is then EFI_NOT_FOUND, not
    // the status of that failure.
    if (EFI_ERROR(GetPageControl(PageId, i, &control))) break;
    if (IsIfrQuestionOp(control->QuestionOp) && ReadIfrU16(control->QuestionOp, kQuestionId) == QuestionId) {
      *Index = i;
      return EFI_SUCCESS;
    }
  }
  return EFI_NOT_FOUND;
}

// ---- copies ------------------------------------------------------------------------------------

UINT8* CloneControlIfr(UINTN OptionCount, SetupControlRecord* Control) {
  if (Control == nullptr || Control->QuestionOp == nullptr) return nullptr;
  const UINT8* question = Control->QuestionOp;
  const UINT8* condition = Control->ConditionOp;
  UINTN prefix = 0;
  // The bytes from the condition up to the question are copied too, so a walk from the new
  // ConditionOp still arrives at the new QuestionOp. A condition that does not lie before the
  // question is not copied, and ConditionOp keeps pointing at the original.
  if (condition != nullptr && condition < question) prefix = static_cast<UINTN>(question - condition);
  UINTN questionLength = IfrOpLength(question);
  // Room for the question op even when it is longer than the 40 bytes the callers plan for.
  UINTN questionRoom = questionLength > 40 ? questionLength : 40;
  // The option ops themselves are not copied, only room for them is left. A prefix of 20, a
  // 14-byte question and 2 options give 20 + 40 + 56 = 116 bytes. The room is zeroed, and a zero
  // length makes NextIfrOp stop there until options are written.
  UINT8* copy = static_cast<UINT8*>(AllocateZeroedBuffer(prefix + questionRoom + 28 * OptionCount));
  if (copy == nullptr) return nullptr;
  if (prefix != 0) memcpy(copy, condition, prefix);
  memcpy(copy + prefix, question, questionLength);
  if (prefix != 0) Control->ConditionOp = copy;
  Control->QuestionOp = copy + prefix;
  // With a copied condition this is not the start of the allocation: the block then begins at
  // Control->ConditionOp, and that is the address to free. Without one, the returned pointer is
  // the start.
  return copy + prefix;
}

// ---- dates and times ---------------------------------------------------------------------------

EFI_STATUS ReadDateTimeValue(const SetupControlRecord* Control, EFI_TIME* Time) {
  if (Control == nullptr || Time == nullptr) return EFI_INVALID_PARAMETER;
  EFI_RUNTIME_SERVICES* rt = PlatformServices.RuntimeServices;
  const UINT8* op = Control->QuestionOp;
  // The storage bits choose between the clock, the wakeup alarm and a variable. A control without
  // an op uses the clock.
  UINT8 storage = op != nullptr ? (ReadIfrU8(op, kQuestionOpFlags) & EFI_QF_DATE_STORAGE) : QF_DATE_STORAGE_TIME;
  if (storage == QF_DATE_STORAGE_TIME) return rt->GetTime(Time, nullptr);
  if (storage == QF_DATE_STORAGE_WAKEUP) {
    BOOLEAN enabled = FALSE;
    BOOLEAN pending = FALSE;
    // The enabled and pending states are required by the call but not passed on, so the caller
    // cannot see whether the alarm is active.
    return rt->GetWakeupTime(&enabled, &pending, Time);
  }
  if (storage != QF_DATE_STORAGE_NORMAL) return EFI_UNSUPPORTED;
  UINT8 bytes[4] = {};
  UINTN offset = GetQuestionVarOffset(op);
  // From a variable only the fields of this control are filled in; the rest of *Time keeps what
  // the caller had there. A date is 4 bytes, the year in the first two, then month and day; a time
  // is hour, minute and second.
  if (ControlType(Control) == kControlDate) {
    EFI_STATUS status = GetCachedValue(Control->VariableIndex, offset, 4, bytes, FALSE);
    if (EFI_ERROR(status)) return status;
    memcpy(&Time->Year, bytes, sizeof(UINT16));
    Time->Month = bytes[2];
    Time->Day = bytes[3];
    return EFI_SUCCESS;
  }
  EFI_STATUS status = GetCachedValue(Control->VariableIndex, offset, 3, bytes, FALSE);
  if (EFI_ERROR(status)) return status;
  Time->Hour = bytes[0];
  Time->Minute = bytes[1];
  Time->Second = bytes[2];
  return EFI_SUCCESS;
}

namespace {

// Keeps a value within its upper limit, otherwise falls back to the stored one, and to Fallback
// when that is too large as well. An hour of 31 with 14 stored gives 14; with 40 stored it gives
// 0.
UINT8 Repaired(UINT8 Value, UINT8 Stored, UINT8 Maximum, UINT8 Fallback) {
  if (Value <= Maximum) return Value;
  return Stored <= Maximum ? Stored : Fallback;
}

}  // namespace

EFI_STATUS WriteDateTimeValue(const SetupControlRecord* Control, const EFI_TIME* Time) {
  if (Control == nullptr || Time == nullptr) return EFI_INVALID_PARAMETER;
  EFI_RUNTIME_SERVICES* rt = PlatformServices.RuntimeServices;
  const UINT8* op = Control->QuestionOp;
  UINT8 storage = op != nullptr ? (ReadIfrU8(op, kQuestionOpFlags) & EFI_QF_DATE_STORAGE) : QF_DATE_STORAGE_TIME;
  EFI_TIME time = *Time;
  // The clock takes the whole structure, so for a date control the time fields must already be
  // current, and the reverse. Reading with ReadDateTimeValue first and changing single fields
  // achieves that.
  if (storage == QF_DATE_STORAGE_TIME) return rt->SetTime(&time);
  // Writing the alarm time also switches the alarm on.
  if (storage == QF_DATE_STORAGE_WAKEUP) return rt->SetWakeupTime(TRUE, &time);
  if (storage != QF_DATE_STORAGE_NORMAL) return EFI_UNSUPPORTED;
  UINTN offset = GetQuestionVarOffset(op);
  UINT8 stored[4] = {};
  UINT8 bytes[4] = {};
  if (ControlType(Control) == kControlDate) {
    // The cached value is fetched only to repair fields that are out of range; the year is stored
    // as given.
    GetCachedValue(Control->VariableIndex, offset, 4, stored, FALSE);
    memcpy(bytes, &time.Year, sizeof(UINT16));
    bytes[2] = Repaired(time.Month, stored[2], 12, 1);
    bytes[3] = Repaired(time.Day, stored[3], 31, 1);
    return SetCachedValue(Control->VariableIndex, offset, 4, bytes);
  }
  GetCachedValue(Control->VariableIndex, offset, 3, stored, FALSE);
  bytes[0] = Repaired(time.Hour, stored[0], 23, 0);
  bytes[1] = Repaired(time.Minute, stored[1], 59, 0);
  bytes[2] = Repaired(time.Second, stored[2], 59, 0);
  return SetCachedValue(Control->VariableIndex, offset, 3, bytes);
}

// ---- refresh -----------------------------------------------------------------------------------

EFI_STATUS RefreshControlFromStorage(SetupControlRecord* Control) {
  if (Control == nullptr || Control->QuestionOp == nullptr) return EFI_INVALID_PARAMETER;
  const UINT8* op = Control->QuestionOp;
  UINTN offset = GetQuestionVarOffset(op);
  UINTN storageWidth;
  UINTN width;
  if (ControlType(Control) == kControlOrderedList) {
    UINT16* ids = nullptr;
    UINT64* values = nullptr;
    UINTN count = 0;
    UINT8 type = 0;
    UINTN elementWidth = 0;
    // Only the number of visible options is needed, so both arrays are freed at once. Five options
    // of a 16-bit type make a value of 10 bytes.
    CollectOneOfOptions(Control, &ids, &values, &count, kOptionGrowth);
    FreePoolAndClear(&ids);
    FreePoolAndClear(&values);
    if (EFI_ERROR(GetOptionValueType(Control, &type, &elementWidth))) elementWidth = 0;
    storageWidth = width = count * elementWidth;
  } else {
    storageWidth = GetQuestionStorageWidth(op);
    width = GetControlValueWidth(Control);
  }
  // Controls without a stored value, and ordered lists with no visible option, end here with
  // success.
  if (width == 0) return EFI_SUCCESS;
  UINT8* stored = static_cast<UINT8*>(AllocateZeroedBuffer(width));
  UINT8* cached = static_cast<UINT8*>(AllocateZeroedBuffer(width));
  EFI_STATUS status = EFI_SUCCESS;
  if (stored == nullptr || cached == nullptr) {
    status = EFI_OUT_OF_RESOURCES;
  } else if (!ReadStoredBytes(Control->VariableIndex, offset, width, stored)) {
    status = EFI_SUCCESS;  // nothing read: nothing changes
  } else if (width < storageWidth) {
    status = EFI_UNSUPPORTED;
  } else if ((ControlType(Control) == kControlDate || ControlType(Control) == kControlTime) && IsClockStorage(op)) {
    status = EFI_SUCCESS;
  } else {
    // A text control has a width of 2 and can get this far; it ends as EFI_UNSUPPORTED with the
    // cache left alone.
    switch (ControlType(Control)) {
      case kControlDate:
      case kControlTime:
      case kControlOneOf:
      case kControlCheckbox:
      case kControlNumeric:
      case kControlPassword:
      case kControlOrderedList:
      case kControlString: break;
      default: status = EFI_UNSUPPORTED; break;
    }
    if (!EFI_ERROR(status)) {
      GetCachedValue(Control->VariableIndex, offset, width, cached, FALSE);
      // When storage and cache differ, the cache is corrected and no callback runs. Only when they
      // agree is a question with the callback flag given to its driver to retrieve a value.
      if (memcmp(stored, cached, width) != 0) {
        // Storage wins, quietly: no hook, no modified flag.
        status = AccessCachedBytes(kCacheWrite, VariableCache, Control->VariableIndex, offset, width, stored);
      } else if ((ReadIfrU8(op, kQuestionFlags) & EFI_IFR_FLAG_CALLBACK) != 0) {
        status = RunQuestionCallback(Control, ReadIfrU16(op, kQuestionId), kCallbackSelectRetrieve);
      }
    }
  }
  if (IsEncodedPasswordControl(Control)) {
    SecureZeroMem(stored, width);
    SecureZeroMem(cached, width);
  }
  FreePoolAndClear(&stored);
  FreePoolAndClear(&cached);
  return status;
}

// ---- driver requests ---------------------------------------------------------------------------

EFI_STATUS SendRefConfigRequest(const SetupControlRecord* Control) {
  if (Control == nullptr || Control->QuestionOp == nullptr) return EFI_UNSUPPORTED;
  const UINT8* op = Control->QuestionOp;
  // Other questions and other lengths have no request to send, which counts as success. The length
  // check also makes sure that the two bytes at offset 13 exist.
  if (!IsIfrQuestionOp(op) || IfrOpLength(op) != kRefOpLength) return EFI_SUCCESS;
  EFI_STRING_ID stringId = ReadIfrU16(op, kRefFormId);
  if (stringId == 0 || stringId == INVALID_STRING_ID) return EFI_SUCCESS;
  // The string is looked up in the control's own package list and sent as the configuration
  // request. An absent or empty string means there is nothing to route.
  CHAR16* request = GetStringInCurrentLanguage(reinterpret_cast<EFI_HII_HANDLE>(Control->HiiHandle), stringId, nullptr);
  if (request == nullptr || request[0] == 0) {
    FreePoolAndClear(&request);
    return EFI_SUCCESS;
  }
  EFI_STATUS status = EFI_NOT_FOUND;
  // The protocol is located on first use. If it is still absent afterwards, the prepared
  // EFI_NOT_FOUND is returned and the string is freed all the same.
  if (HiiConfigRoutingProtocol == nullptr) LocateHiiProtocols();
  if (HiiConfigRoutingProtocol != nullptr) {
    BOOLEAN wasSet = EnterExternalCall();
    EFI_STRING progress = nullptr;
    status = HiiConfigRoutingProtocol->RouteConfig(HiiConfigRoutingProtocol, request, &progress);
    // The flag state from before the call is put back, not simply cleared, so a call made from
    // within another one leaves the outer state as it was.
    RestoreInCallbackFlag(wasSet);
  }
  FreePoolAndClear(&request);
  return status;
}

EFI_STATUS InvokeChangedCallback(EFI_HII_HANDLE HiiHandle, EFI_QUESTION_ID QuestionId, UINT64 Value) {
  if (HiiDatabaseProtocol == nullptr) LocateHiiProtocols();
  if (HiiDatabaseProtocol == nullptr) return EFI_NOT_FOUND;
  EFI_HANDLE driver = nullptr;
  // The package list leads to the handle of the driver that installed it, and that handle carries
  // the config access protocol to call.
  EFI_STATUS status = HiiDatabaseProtocol->GetPackageListHandle(HiiDatabaseProtocol, HiiHandle, &driver);
  if (EFI_ERROR(status)) return status;
  EFI_HII_CONFIG_ACCESS_PROTOCOL* access = nullptr;
  status = PlatformServices.BootServices->HandleProtocol(driver, &gEfiHiiConfigAccessProtocolGuid,
                                                         reinterpret_cast<VOID**>(&access));
  if (EFI_ERROR(status)) return status;
  if (access == nullptr || access->Callback == nullptr) return EFI_UNSUPPORTED;
  EFI_IFR_TYPE_VALUE value;
  memset(&value, 0, sizeof(value));
  // The union is cleared first, then its leading 8 bytes take the value, matching the 64-bit type
  // passed to the callback whatever the question's own width is.
  memcpy(&value, &Value, sizeof(Value));
  EFI_BROWSER_ACTION_REQUEST request = EFI_BROWSER_ACTION_REQUEST_NONE;
  BOOLEAN wasSet = EnterExternalCall();
  access->Callback(access, EFI_BROWSER_ACTION_CHANGED, QuestionId, EFI_IFR_TYPE_NUM_SIZE_64, &value, &request);
  RestoreInCallbackFlag(wasSet);
  // The callback's own status and its action request are not reported; the result is that of
  // FinishFormsUpdate, which also ends a pending package removal. EFI_UNSUPPORTED from here
  // therefore does not mean that the callback was not called.
  return FinishFormsUpdate();
}

// ---- passwords and strings ---------------------------------------------------------------------

BOOLEAN IsEncodedPasswordControl(const SetupControlRecord* Control) {
  // A one-row override {formset GUID, question id, flag} is empty in this configuration.
  return Control != nullptr && (Control->VariableIndex == 5 || Control->VariableIndex == 6);
}

BOOLEAN ControlValueIsSet(const SetupControlRecord* Control) {
  if (Control == nullptr || Control->QuestionOp == nullptr) return FALSE;
  const UINT8* op = Control->QuestionOp;
  UINTN maxSize;
  if (OpCode(op) == EFI_IFR_STRING_OP) {
    maxSize = ReadIfrU8(op, 14);
  } else if (OpCode(op) == EFI_IFR_PASSWORD_OP) {
    maxSize = ReadIfrU16(op, 15) & 0xFF;
  } else {
    return FALSE;
  }
  UINTN width = 2 * maxSize;
  if (width == 0) return FALSE;
  CHAR16* text = static_cast<CHAR16*>(AllocateZeroedBuffer(width));
  if (text == nullptr) return FALSE;
  BOOLEAN set = FALSE;
  if (!EFI_ERROR(GetCachedValue(Control->VariableIndex, GetQuestionVarOffset(op), width, text, FALSE))) {
    // Only the first character decides, so the text need not be terminated within the buffer. A
    // cache read that fails counts as not set.
    set = text[0] != 0;
  }
  memset(text, 0, width);
  FreePoolAndClear(&text);
  return set;
}
