// The IFR expression engine.
#include "engine/ifr/IfrExpression.h"

#include <cstring>

#include "ByteReader.h"
#include "EngineServices.h"
#include "engine/base/BaseLib.h"
#include "engine/base/StringUtil.h"
#include "engine/hii/HiiStrings.h"
#include "engine/model/FormsModel.h"
#include "engine/model/FormsetPackages.h"
#include "engine/model/QuestionAccess.h"
#include "engine/model/QuestionIndex.h"
#include "engine/model/SetupData.h"
#include "engine/values/VariableCache.h"
#include "uefi/Guids.h"
#include "uefi/Protocol/DevicePathToText.h"

// Runs IFR expression bytecode on a value stack and yields one typed value. EvaluateIfrExpression
// finds the end of the package bytes, EvaluateIfrExpressionWithin steps over the condition op, and
// Evaluate feeds the following ops to Apply, which pops operands and pushes a result until a
// foreign op ends the run. Question ops read the variable cache; text ops store their result as an
// HII string and push its id. The stack, its floor, the nesting depth and the current check are
// globals, so evaluations may nest but not overlap, and EnterExprFrame and LeaveExprFrame must be
// paired.
ExprValueStack ExprStack = {};
// Number of values at the bottom of the stack that belong to outer evaluations. It is an index and
// not a pointer because GrowExprStack may move the block.
UINTN ExprStackFloor = 0;
// The inconsistent-if or no-submit-if op being evaluated, else null. While it is set,
// FindQuestionControl chooses differently, so that THIS inside a check can resolve to the check's
// own record.
const UINT8* CurrentCheckOp = nullptr;

namespace {

constexpr UINTN kStackGrowth = 100;
constexpr UINTN kToStringChars = 60;
constexpr UINT16 kExprVersion = 0x231;

// One id per (package list, control, op) for the texts that expressions make.
struct ExpressionString {
  // The keys below can be offsets into a package, and equal offsets can occur in different package
  // lists, so the handle has to be part of the comparison.
  UINT64 Handle;
  UINT16 PageId;
  UINT16 QuestionId;
  UINT16 ControlType;
  UINT64 AnchorKey;  // the control's question (or condition) op
  UINT64 OpKey;      // the op that made the text
  EFI_STRING_ID Id;
};
ExpressionString* ExpressionStrings = nullptr;
UINTN ExpressionStringsUsed = 0;
UINTN ExpressionStringsCapacity = 0;

EFI_UNICODE_COLLATION_PROTOCOL* Collation = nullptr;
// Number of frames open now. Zero tells EnterExprFrame that an outermost run begins, and tells
// EvaluateIfrExpressionWithin that no outer check is left to restore.
UINTN EvaluationDepth = 0;

// What one evaluation works with.
struct EvalContext {
  const SetupControlRecord* Control;
  const UINT8* End;  // null: no end known
  // Starts at 0 for a condition and grows by one with each rule entered.
  UINTN RuleDepth;
};

BOOLEAN IsNumberType(UINT8 Type) { return Type <= EFI_IFR_TYPE_NUM_SIZE_64; }

VOID SetUndefined(ExprValue* Value) { SetExprValue(Value, kExprUndefined, 0); }
VOID SetBoolean(ExprValue* Value, BOOLEAN Truth) { SetExprValue(Value, EFI_IFR_TYPE_BOOLEAN, Truth ? 1 : 0); }
VOID SetString(ExprValue* Value, EFI_STRING_ID Id) { SetExprValue(Value, EFI_IFR_TYPE_STRING, Id); }
// A STRING value carries an id in its first two bytes and no text, so changing that string also
// changes what the value reads as.
EFI_STRING_ID StringIdOf(const ExprValue* Value) { return ReadU16(Value->Value); }

EFI_HII_HANDLE HandleOf(const SetupControlRecord* Control) {
  return reinterpret_cast<EFI_HII_HANDLE>(static_cast<UINTN>(Control->HiiHandle));
}

// The key of an op: its offset in the package that holds it (stable across re-parses of the same
// package), else its address.
UINT64 OpKey(const UINT8* Op) {
  for (UINTN i = 0; FormsetPackageEntries != nullptr && i < FormsetPackageCount; i++) {
    const UINT8* package = FormsetPackageEntries[i].FormPackage;
    if (package == nullptr || Op == nullptr) continue;
    UINTN length = HiiPackageLength(package);
    if (Op >= package && Op < package + length) return static_cast<UINT64>(Op - package);
  }
  return reinterpret_cast<UINTN>(Op);
}

// The text of a string id of the control's package list (a pool copy), or null.
CHAR16* TextOf(const SetupControlRecord* Control, EFI_STRING_ID Id) {
  if (Id == 0) return nullptr;
  return GetStringInCurrentLanguage(HandleOf(Control), Id, nullptr);
}

// Looks the protocol up once and keeps it until FreeExpressionEngine clears it. Test the status
// before using Collation, which can still be null after a failure.
EFI_STATUS LocateCollation() {
  if (Collation != nullptr) return EFI_SUCCESS;
  return LocateUnicodeCollation(&Collation);
}

// Changes a to z in place and leaves other characters alone. The length stays the same, so
// positions found in the changed text also hold for the original.
VOID UpperAscii(CHAR16* Text) {
  for (; Text != nullptr && *Text != 0; Text++) {
    if (*Text >= u'a' && *Text <= u'z') *Text = static_cast<CHAR16>(*Text - u'a' + u'A');
  }
}

// A STRING value's text: EFI_UNSUPPORTED for another type, NOT_FOUND without text.
EFI_STATUS StringText(const EvalContext& Ctx, const ExprValue* Value, CHAR16** Text) {
  *Text = nullptr;
  // *Text was cleared above, so after either failure a caller that frees its texts at one common
  // exit holds null and no stale pointer.
  if (Value->Type != EFI_IFR_TYPE_STRING) return EFI_UNSUPPORTED;
  *Text = TextOf(Ctx.Control, StringIdOf(Value));
  return *Text != nullptr ? EFI_SUCCESS : EFI_NOT_FOUND;
}

// Pushes a STRING holding Text, made for the op at Op.
EFI_STATUS PushText(const EvalContext& Ctx, const UINT8* Op, const CHAR16* Text) {
  EFI_STRING_ID id = SetExpressionString(Ctx.Control, Op, Text);
  if (id == INVALID_STRING_ID) return EFI_OUT_OF_RESOURCES;
  ExprValue value;
  SetString(&value, id);
  return PushExprValue(&value);
}

// The right operand was pushed last and so comes off first. With 5 and then 3 pushed, Left is 5
// and Right is 3, which subtraction, division and shifts depend on.
EFI_STATUS PopTwo(ExprValue* Left, ExprValue* Right) {
  EFI_STATUS status = PopExprValue(Right);
  if (EFI_ERROR(status)) return status;
  return PopExprValue(Left);
}

// The number an index operand gives; EFI_UNSUPPORTED for a type other than a number.
EFI_STATUS PopIndex(UINT64* Index) {
  ExprValue value;
  EFI_STATUS status = PopExprValue(&value);
  if (EFI_ERROR(status)) return status;
  if (!IsNumberType(value.Type)) return EFI_UNSUPPORTED;
  *Index = ExprValueNumber(&value);
  return EFI_SUCCESS;
}

// A question id operand: a number up to 0xFFFF, else EFI_NOT_FOUND.
EFI_STATUS PopQuestionId(EFI_QUESTION_ID* QuestionId) {
  ExprValue value;
  EFI_STATUS status = PopExprValue(&value);
  if (EFI_ERROR(status)) return status;
  UINT64 number = ExprValueNumber(&value);
  // The limit is tested before the cast; otherwise 0x10005 would silently become id 5.
  if (!IsNumberType(value.Type) || number > 0xFFFF) return EFI_NOT_FOUND;
  *QuestionId = static_cast<EFI_QUESTION_ID>(number);
  return EFI_SUCCESS;
}

// ---- device paths of package lists ------------------------------------------------------------

// The device path, as text, of the driver that published the package list; null when it has none.
CHAR16* PackageListDevicePathText(UINT64 Handle) {
  // Goes from the package list to its driver handle, to the device path installed there, to the
  // protocol that turns it into text. If a link is missing the answer is null, which
  // FindTopPageByDevicePath treats as no match.
  if (HiiDatabaseProtocol == nullptr || EngineServices.BootServices == nullptr) return nullptr;
  EFI_HANDLE driver = nullptr;
  EFI_HII_HANDLE hii = reinterpret_cast<EFI_HII_HANDLE>(static_cast<UINTN>(Handle));
  if (EFI_ERROR(HiiDatabaseProtocol->GetPackageListHandle(HiiDatabaseProtocol, hii, &driver))) return nullptr;
  VOID* path = nullptr;
  if (EFI_ERROR(EngineServices.BootServices->HandleProtocol(driver, const_cast<EFI_GUID*>(&gEfiDevicePathProtocolGuid),
                                                            &path)) ||
      path == nullptr) {
    return nullptr;
  }
  VOID* toText = nullptr;
  if (EFI_ERROR(EngineServices.BootServices->LocateProtocol(const_cast<EFI_GUID*>(&gEfiDevicePathToTextProtocolGuid),
                                                            nullptr, &toText)) ||
      toText == nullptr) {
    return nullptr;
  }
  auto* protocol = static_cast<EFI_DEVICE_PATH_TO_TEXT_PROTOCOL*>(toText);
  return protocol->ConvertDevicePathToText(static_cast<const EFI_DEVICE_PATH_PROTOCOL*>(path), FALSE, FALSE);
}

// The one page without parent whose package list's device path reads Text: EFI_NOT_FOUND when
// none, EFI_ABORTED when several (the reference is ambiguous).
EFI_STATUS FindTopPageByDevicePath(const CHAR16* Text, UINT32* PageId) {
  UINT32 count = GetPageCount();
  UINT32 matches = 0;
  UINT64 lastHandle = 0;
  BOOLEAN lastMatched = FALSE;
  for (UINT32 page = 0; page < count; page++) {
    SetupPageRecord* record = nullptr;
    if (EFI_ERROR(GetPageRecord(page, &record)) || record == nullptr) continue;
    if (record->HiiHandle == kPageHandleNone || record->HiiHandle == kPageHandleRemoved) continue;
    if (record->ParentPageId != 0) continue;
    // The result is kept for the following pages with the same handle, so a run of pages from one
    // package list costs one device path conversion.
    if (record->HiiHandle != lastHandle) {
      CHAR16* path = PackageListDevicePathText(record->HiiHandle);
      lastMatched = path != nullptr && CompareWideStringN(path, Text, MAX_UINTN) == 0;
      FreePoolAndClear(&path);
      lastHandle = record->HiiHandle;
    }
    if (!lastMatched) continue;
    // The first match sets the page, and the scan goes on to learn whether there is another.
    // PageId has then been written even if the result is EFI_ABORTED, so it counts only on
    // EFI_SUCCESS.
    if (matches++ == 0) *PageId = page;
  }
  if (matches == 0) return EFI_NOT_FOUND;
  return matches == 1 ? EFI_SUCCESS : EFI_ABORTED;
}

// ---- operators ---------------------------------------------------------------------------------

EFI_STATUS Evaluate(const EvalContext& Ctx, const UINT8* First, ExprValue* Result, const UINT8** Stop);

// The minimum length of each op this evaluator reads fields of; 2 for the others.
UINTN MinimumLength(UINT8 OpCode) {
  // The lengths are the two header bytes plus the fields Apply reads at fixed places: 2 + 1 for an
  // 8-bit operand, 2 + 8 = 10 for a 64-bit one. Evaluate compares them before it calls Apply, so
  // operators can read Op[2] and beyond without a test of their own.
  switch (OpCode) {
    case EFI_IFR_EQ_ID_VAL_OP:
    case EFI_IFR_EQ_ID_ID_OP:
    case EFI_IFR_EQ_ID_VAL_LIST_OP: return 6;
    case EFI_IFR_UINT8_OP:
    case EFI_IFR_TO_STRING_OP:
    case EFI_IFR_FIND_OP:
    case EFI_IFR_SPAN_OP:
    case EFI_IFR_RULE_REF_OP: return 3;
    case EFI_IFR_UINT16_OP:
    case EFI_IFR_QUESTION_REF1_OP:
    case EFI_IFR_STRING_REF1_OP: return 4;
    case EFI_IFR_UINT32_OP: return 6;
    case EFI_IFR_UINT64_OP: return 10;
    // EFI_IFR_QUESTION_REF3_OP also lands here, because its extra fields are optional and
    // QuestionRef3 tests the length itself.
    default: return 2;
  }
}

BOOLEAN IsExpressionOp(UINT8 OpCode) {
  switch (OpCode) {
    case EFI_IFR_EQ_ID_VAL_OP:
    case EFI_IFR_EQ_ID_ID_OP:
    case EFI_IFR_EQ_ID_VAL_LIST_OP:
    case EFI_IFR_AND_OP:
    case EFI_IFR_OR_OP:
    case EFI_IFR_NOT_OP:
    case EFI_IFR_TO_LOWER_OP:
    case EFI_IFR_TO_UPPER_OP:
    case EFI_IFR_VERSION_OP:
    case EFI_IFR_MATCH_OP:
    case EFI_IFR_CATENATE_OP: return TRUE;
    default: return OpCode >= EFI_IFR_EQUAL_OP && OpCode <= EFI_IFR_THIS_OP + 1;  // 0x2F..0x59
  }
}

EFI_STATUS QuestionValue(const EvalContext& Ctx, EFI_QUESTION_ID QuestionId, UINT32 PageId, ExprValue* Value) {
  return GetQuestionValueById(QuestionId, PageId, Value);
}

// Runs a rule of the current page and pushes its value, as if the rule's ops stood in place of the
// reference. CurrentCheckOp is left alone, so question lookups inside the rule behave as they do
// in the check that referred to it.
EFI_STATUS RuleRef(const EvalContext& Ctx, UINT8 RuleId) {
  // A rule that refers to itself would recurse without end; this turns it into EFI_ABORTED once
  // kMaxRuleDepth rules are open.
  if (Ctx.RuleDepth >= kMaxRuleDepth) return EFI_ABORTED;
  const PageIndexEntry* candidates = nullptr;
  UINTN count = 0;
  if (EFI_ERROR(FindPageQuestionCandidates(Ctx.Control->PageId, RuleId, &candidates, &count))) return EFI_NOT_FOUND;
  for (UINTN i = 0; i < count; i++) {
    SetupControlRecord* rule = nullptr;
    if (EFI_ERROR(GetPageControl(Ctx.Control->PageId, candidates[i].ControlIndex, &rule)) || rule == nullptr) continue;
    // The index goes by number, and a question can share its number with a rule, so candidates of
    // another control type are passed over.
    if ((rule->ControlType & kControlTypeMask) != kControlRule) continue;
    const UINT8* first = rule->ConditionOp;
    if (first == nullptr) return EFI_NOT_FOUND;
    // The rule's ops run against the rule's own record and bounds. If its bytes lie in no known
    // package, the caller's end is used instead.
    EvalContext nested = {rule, nullptr, Ctx.RuleDepth + 1};
    if (!GetConditionBounds(rule, &nested.End)) return EFI_VOLUME_CORRUPTED;
    if (nested.End == nullptr) nested.End = Ctx.End;
    if (!IfrOpFits(first, nested.End)) return EFI_VOLUME_CORRUPTED;
    // The rule's expression starts after its RULE op when the record points at the RULE op itself.
    if (first[0] == EFI_IFR_RULE_OP) first += IfrOpLength(first);
    ExprValue value;
    const UINT8* stop = nullptr;
    // Evaluate opens a frame above the operands already on the stack and cuts it off before it
    // returns. The value therefore comes back through a local and is pushed here, into the
    // caller's frame.
    EFI_STATUS status = Evaluate(nested, first, &value, &stop);
    if (EFI_ERROR(status)) return status;
    return PushExprValue(&value);
  }
  return EFI_NOT_FOUND;
}

// Reads a question that may be on another page. The question id comes from the stack. The page is
// chosen by the op's formset GUID if that is not zero, else by its device path string, else it is
// the current page. A GUID or path that leads nowhere also leaves the current page in place.
EFI_STATUS QuestionRef3(const EvalContext& Ctx, const UINT8* Op) {
  EFI_QUESTION_ID questionId = 0;
  EFI_STATUS status = PopQuestionId(&questionId);
  if (EFI_ERROR(status)) return status;
  UINT32 page = Ctx.Control->PageId;
  UINTN length = IfrOpLength(Op);
  EFI_GUID zero = {};
  // The fields are optional: a string id at offset 2 needs a length of 4, and the 16-byte GUID at
  // offset 4 needs 4 + 16 = 20. A zero GUID is treated as absent, so the string id gets its turn.
  if (length >= 20 && CompareBytes(Op + 4, &zero, sizeof(EFI_GUID)) != 0) {
    EFI_GUID guid;
    memcpy(&guid, Op + 4, sizeof(guid));
    UINT32 found = 0;
    if (!EFI_ERROR(FindPageByFormsetGuid(&guid, &found))) page = found;
  } else if (length >= 4 && ReadU16(Op + 2) != 0) {
    CHAR16* text = TextOf(Ctx.Control, ReadU16(Op + 2));
    if (text != nullptr) {
      UINT32 found = 0;
      status = FindTopPageByDevicePath(text, &found);
      FreePoolAndClear(&text);
      if (status == EFI_ABORTED) return EFI_NOT_FOUND;  // ambiguous: no result
      if (!EFI_ERROR(status)) page = found;
    }
  }
  ExprValue value;
  status = QuestionValue(Ctx, questionId, page, &value);
  if (EFI_ERROR(status)) return status;
  return PushExprValue(&value);
}

// Binary numeric operators; a zero divisor is an error here.
EFI_STATUS Arithmetic(UINT8 OpCode) {
  ExprValue left, right, result;
  EFI_STATUS status = PopTwo(&left, &right);
  if (EFI_ERROR(status)) return status;
  status = ApplyIfrArithmetic(OpCode, &left, &right, nullptr, &result);
  if (EFI_ERROR(status)) return status;
  return PushExprValue(&result);
}

// Decimal digits of Value (with a '-' when Negative) into Text.
VOID FormatDecimal(CHAR16* Text, UINT64 Value, BOOLEAN Negative) {
  // Digits come out lowest first and are then copied in reverse: 305 yields 5, 0, 3 and the text
  // 305. The largest 64-bit value has 20 digits, which fits in 24, and Text needs room for 22
  // characters with sign and terminator. The loop body runs at least once, so 0 gives one digit
  // and not an empty text.
  CHAR16 digits[24];
  UINTN n = 0;
  do {
    digits[n++] = static_cast<CHAR16>(u'0' + Value % 10);
    Value /= 10;
  } while (Value != 0);
  UINTN at = 0;
  if (Negative) Text[at++] = u'-';
  while (n > 0) Text[at++] = digits[--n];
  Text[at] = 0;
}

// Turns the popped value into text and pushes that text's id. The format byte matters for numbers;
// a boolean becomes True or False whatever it says, and a string goes back with its id unchanged.
EFI_STATUS ToString(const EvalContext& Ctx, const UINT8* Op) {
  UINT8 format = Op[2];
  ExprValue value;
  EFI_STATUS status = PopExprValue(&value);
  if (EFI_ERROR(status)) return status;
  CHAR16 text[kToStringChars];
  if (IsNumberType(value.Type)) {
    UINT64 number = ExprValueNumber(&value);
    switch (format) {
      case 0:  // unsigned decimal
        FormatDecimal(text, number, FALSE);
        break;
      case 1: {  // signed decimal
        INT64 signedNumber = static_cast<INT64>(number);
        // Unsigned subtraction gives the magnitude: 0xFFFFFFFFFFFFFFFB is -5, and 0 minus it is 5.
        // This also works for the lowest 64-bit value, whose negation would overflow as signed.
        // Narrow numbers are held widened with zeros, so an 8-bit 0xFF prints as 255.
        FormatDecimal(text, signedNumber < 0 ? 0 - number : number, signedNumber < 0);
        break;
      }
      case 2: FormatWideString(text, kToStringChars, u"%lx", number); break;
      case 3: FormatWideString(text, kToStringChars, u"%lX", number); break;
      default: return EFI_UNSUPPORTED;
    }
  } else if (value.Type == EFI_IFR_TYPE_BOOLEAN) {
    const CHAR16* word = ExprValueNumber(&value) != 0 ? u"True" : u"False";
    memcpy(text, word, (WideStringLength(word) + 1) * sizeof(CHAR16));
  } else if (value.Type == EFI_IFR_TYPE_STRING) {
    return PushExprValue(&value);
  } else {
    return EFI_UNSUPPORTED;
  }
  return PushText(Ctx, Op, text);
}

// Pushes a 64-bit number. Numbers, booleans, times and dates keep their eight value bytes; a
// string is read as hexadecimal.
EFI_STATUS ToUint(const EvalContext& Ctx) {
  ExprValue value;
  EFI_STATUS status = PopExprValue(&value);
  if (EFI_ERROR(status)) return status;
  if (value.Type > EFI_IFR_TYPE_STRING) return EFI_UNSUPPORTED;
  UINT64 number = 0;
  if (value.Type != EFI_IFR_TYPE_STRING) {
    number = ExprValueNumber(&value);
  } else {
    CHAR16* text = nullptr;
    status = StringText(Ctx, &value, &text);
    if (EFI_ERROR(status)) return status;
    UpperAscii(text);
    // Hex text after "0X" is the value; decimal text gives 0, which forms rely on.
    CHAR16* hex = FindWideSubstring(text, u"0X");
    if (hex != nullptr) {
      UINTN digits = 0;
      // Reads up to the first character that is no hex digit: 0x1F gives 1, then 1 * 16 + 15 = 31.
      // The prefix may stand anywhere in the text, and a prefix without digits gives 0.
      for (CHAR16* c = hex + 2;; c++) {
        UINT64 digit;
        if (*c >= u'0' && *c <= u'9') {
          digit = *c - u'0';
        } else if (*c >= u'A' && *c <= u'F') {
          digit = *c - u'A' + 10;
        } else {
          break;
        }
        // Sixteen hex digits fill 64 bits, and a seventeenth would shift the top ones out. Leading
        // zeros count as digits too.
        if (++digits > 16) {
          FreePoolAndClear(&text);
          return EFI_BUFFER_TOO_SMALL;
        }
        number = number << 4 | digit;
      }
    }
    FreePoolAndClear(&text);
  }
  SetExprValue(&value, EFI_IFR_TYPE_NUM_SIZE_64, number);
  return PushExprValue(&value);
}

// Numbers, times and dates become TRUE unless they are 0. Text is compared with the words true and
// false; other text gives an undefined value with EFI_SUCCESS, while a string id without text is
// an error. Booleans, and values of a type past STRING, go back unchanged.
EFI_STATUS ToBoolean(const EvalContext& Ctx) {
  ExprValue value;
  EFI_STATUS status = PopExprValue(&value);
  if (EFI_ERROR(status)) return status;
  if (value.Type <= EFI_IFR_TYPE_DATE && value.Type != EFI_IFR_TYPE_BOOLEAN) {
    SetBoolean(&value, ExprValueNumber(&value) != 0);
  } else if (value.Type == EFI_IFR_TYPE_STRING) {
    CHAR16* text = TextOf(Ctx.Control, StringIdOf(&value));
    if (text == nullptr) return EFI_INVALID_PARAMETER;
    if (CompareWideStringN(text, u"true", MAX_UINTN) == 0) {
      SetBoolean(&value, TRUE);
    } else if (CompareWideStringN(text, u"false", MAX_UINTN) == 0) {
      SetBoolean(&value, FALSE);
    } else {
      SetUndefined(&value);
    }
    FreePoolAndClear(&text);
  }
  return PushExprValue(&value);
}

// The collation protocol does the conversion, not UpperAscii, which knows only a to z. It works in
// place on the pool copy, and the result is pushed under an id kept for this op.
EFI_STATUS ChangeCase(const EvalContext& Ctx, const UINT8* Op) {
  ExprValue value;
  EFI_STATUS status = PopExprValue(&value);
  if (EFI_ERROR(status)) return status;
  CHAR16* text = nullptr;
  status = StringText(Ctx, &value, &text);
  if (EFI_ERROR(status)) return status;
  status = LocateCollation();
  if (!EFI_ERROR(status)) {
    if (Op[0] == EFI_IFR_TO_UPPER_OP) {
      Collation->StrUpr(Collation, text);
    } else {
      Collation->StrLwr(Collation, text);
    }
    status = PushText(Ctx, Op, text);
  }
  FreePoolAndClear(&text);
  return status;
}

// The text is on top of the stack and the pattern below it, hence the two separate pops.
// MetaiMatch ignores case and accepts wildcards in the pattern.
EFI_STATUS Match(const EvalContext& Ctx) {
  ExprValue first, second;
  EFI_STATUS status = PopExprValue(&first);
  if (EFI_ERROR(status)) return status;
  status = PopExprValue(&second);
  if (EFI_ERROR(status)) return status;
  if (first.Type != EFI_IFR_TYPE_STRING || second.Type != EFI_IFR_TYPE_STRING) return EFI_UNSUPPORTED;
  CHAR16* text = nullptr;
  CHAR16* pattern = nullptr;
  status = StringText(Ctx, &first, &text);
  if (!EFI_ERROR(status)) status = StringText(Ctx, &second, &pattern);
  if (!EFI_ERROR(status)) status = LocateCollation();
  if (!EFI_ERROR(status)) {
    ExprValue value;
    SetBoolean(&value, Collation->MetaiMatch(Collation, text, pattern));
    status = PushExprValue(&value);
  }
  FreePoolAndClear(&text);
  FreePoolAndClear(&pattern);
  return status;
}

EFI_STATUS Catenate(const EvalContext& Ctx, const UINT8* Op) {
  ExprValue left, right;
  EFI_STATUS status = PopTwo(&left, &right);
  if (EFI_ERROR(status)) return status;
  if (left.Type != EFI_IFR_TYPE_STRING || right.Type != EFI_IFR_TYPE_STRING) return EFI_UNSUPPORTED;
  CHAR16* a = nullptr;
  CHAR16* b = nullptr;
  status = StringText(Ctx, &left, &a);
  if (!EFI_ERROR(status)) status = StringText(Ctx, &right, &b);
  CHAR16* joined = nullptr;
  if (!EFI_ERROR(status)) {
    UINTN la = WideStringLength(a), lb = WideStringLength(b);
    // The extra character, zeroed by the allocation, ends the joined text; the two copies below
    // bring no terminator.
    joined = static_cast<CHAR16*>(AllocateZeroedBuffer((la + lb + 1) * sizeof(CHAR16)));
    status = joined == nullptr ? EFI_OUT_OF_RESOURCES : EFI_SUCCESS;
    if (joined != nullptr) {
      memcpy(joined, a, la * sizeof(CHAR16));
      memcpy(joined + la, b, lb * sizeof(CHAR16));
      status = PushText(Ctx, Op, joined);
    }
  }
  FreePoolAndClear(&a);
  FreePoolAndClear(&b);
  FreePoolAndClear(&joined);
  return status;
}

// Takes a piece out of a text. The length is on top of the stack, the zero-based start below it
// and the text deepest: from abcdef, start 2 and length 3 give cde.
EFI_STATUS Mid(const EvalContext& Ctx, const UINT8* Op) {
  ExprValue length, index, string;
  EFI_STATUS status = PopExprValue(&length);
  if (!EFI_ERROR(status)) status = PopExprValue(&index);
  if (!EFI_ERROR(status)) status = PopExprValue(&string);
  if (EFI_ERROR(status)) return status;
  if (!IsNumberType(length.Type) || !IsNumberType(index.Type)) return EFI_UNSUPPORTED;
  CHAR16* text = nullptr;
  status = StringText(Ctx, &string, &text);
  if (EFI_ERROR(status)) return status;
  UINT64 count = ExprValueNumber(&length);
  UINT64 from = ExprValueNumber(&index);
  UINTN textLength = WideStringLength(text);
  // Pointing at the terminator makes a length of 0, an empty text or a start at or past the end
  // yield the empty string and not an error.
  CHAR16* start = text + textLength;  // the empty string
  if (count != 0 && textLength != 0 && from < textLength) {
    start = text + from;
    if (from + count < textLength) start[count] = 0;
  }
  // start points into text, so text may be freed only after this call.
  status = PushText(Ctx, Op, start);
  FreePoolAndClear(&text);
  return status;
}

// Positions from Start on; a case-insensitive search upper-cases both texts.
EFI_STATUS Find(const EvalContext& Ctx, const UINT8* Op) {
  UINT8 format = Op[2];
  if (format > 1) return EFI_UNSUPPORTED;
  UINT64 start = 0;
  EFI_STATUS status = PopIndex(&start);
  if (EFI_ERROR(status)) return status;
  ExprValue needleValue, haystackValue;
  status = PopTwo(&haystackValue, &needleValue);
  if (EFI_ERROR(status)) return status;
  if (needleValue.Type != EFI_IFR_TYPE_STRING || haystackValue.Type != EFI_IFR_TYPE_STRING) return EFI_UNSUPPORTED;
  CHAR16* needle = nullptr;
  CHAR16* haystack = nullptr;
  status = StringText(Ctx, &needleValue, &needle);
  if (!EFI_ERROR(status)) status = StringText(Ctx, &haystackValue, &haystack);
  if (!EFI_ERROR(status)) {
    if (format == 1) {
      UpperAscii(needle);
      UpperAscii(haystack);
    }
    // This value, with all bits set, is the answer for not found, also when the start lies at or
    // past the end. A hit is counted from the beginning of the text and not from the start:
    // looking for c in abcabc from 3 gives 5.
    UINT64 position = ~0ULL;
    UINTN length = WideStringLength(haystack);
    if (start < length) {
      CHAR16* found = FindWideSubstring(haystack + start, needle);
      if (found != nullptr) position = static_cast<UINT64>(found - haystack);
    }
    ExprValue value;
    SetExprValue(&value, EFI_IFR_TYPE_NUM_SIZE_64, position);
    status = PushExprValue(&value);
  }
  FreePoolAndClear(&needle);
  FreePoolAndClear(&haystack);
  return status;
}

// Cuts the text at a delimiter, which may be several characters long, and pushes the piece whose
// zero-based index was on top of the stack. With a,b,c and a comma, index 1 gives b.
EFI_STATUS Token(const EvalContext& Ctx, const UINT8* Op) {
  UINT64 index = 0;
  EFI_STATUS status = PopIndex(&index);
  if (EFI_ERROR(status)) return status;
  ExprValue delimiterValue, textValue;
  status = PopTwo(&textValue, &delimiterValue);
  if (EFI_ERROR(status)) return status;
  CHAR16* delimiter = nullptr;
  CHAR16* text = nullptr;
  status = StringText(Ctx, &delimiterValue, &delimiter);
  if (!EFI_ERROR(status)) status = StringText(Ctx, &textValue, &text);
  if (!EFI_ERROR(status)) {
    UINTN delimiterLength = WideStringLength(delimiter);
    CHAR16* piece = text;
    UINT64 at = 0;
    // Steps over one delimiter per round and stops as soon as none is left, so a huge index does
    // not keep it running. An empty delimiter splits nothing: index 0 gives the whole text and a
    // higher index the empty string.
    while (piece != nullptr && at < index) {
      CHAR16* next = delimiterLength != 0 ? FindWideSubstring(piece, delimiter) : nullptr;
      piece = next != nullptr ? next + delimiterLength : nullptr;
      at++;
    }
    if (piece == nullptr) {
      piece = text + WideStringLength(text);  // fewer pieces: the empty string
    } else if (delimiterLength != 0) {
      CHAR16* end = FindWideSubstring(piece, delimiter);
      if (end != nullptr) *end = 0;
    }
    status = PushText(Ctx, Op, piece);
  }
  FreePoolAndClear(&delimiter);
  FreePoolAndClear(&text);
  return status;
}

// Pushes the first position from start on whose character lies inside the ranges (flags 0) or
// outside them (flags 1), or the text length if there is none. Unlike Find, it treats a start at
// or past the end as an error.
EFI_STATUS Span(const EvalContext& Ctx, const UINT8* Op) {
  UINT8 flags = Op[2];
  if (flags > 1) return EFI_UNSUPPORTED;
  UINT64 start = 0;
  EFI_STATUS status = PopIndex(&start);
  if (EFI_ERROR(status)) return status;
  ExprValue rangesValue, textValue;
  status = PopTwo(&textValue, &rangesValue);
  if (EFI_ERROR(status)) return status;
  CHAR16* ranges = nullptr;
  CHAR16* text = nullptr;
  status = StringText(Ctx, &rangesValue, &ranges);
  if (!EFI_ERROR(status)) status = StringText(Ctx, &textValue, &text);
  if (!EFI_ERROR(status)) {
    UINTN length = WideStringLength(text);
    // The ranges are pairs of low and high characters, both included: 09af means 0 to 9 and a to
    // f. An odd last character has no partner and is ignored.
    UINTN pairs = WideStringLength(ranges) / 2;
    if (length == 0 || start >= length) {
      status = EFI_UNSUPPORTED;
    } else {
      UINT64 position = length;
      for (UINTN i = start; i < length; i++) {
        BOOLEAN inRange = FALSE;
        for (UINTN p = 0; p < pairs && !inRange; p++)
          inRange = text[i] >= ranges[2 * p] && text[i] <= ranges[2 * p + 1];
        // For flags 0 this asks for a character in range, for flags 1 for one outside. With ranges
        // 09, text ab7 and start 0, flags 0 gives 2 and flags 1 gives 0.
        if (inRange == (flags == 0)) {
          position = i;
          break;
        }
      }
      ExprValue value;
      SetExprValue(&value, EFI_IFR_TYPE_NUM_SIZE_64, position);
      status = PushExprValue(&value);
    }
  }
  FreePoolAndClear(&ranges);
  FreePoolAndClear(&text);
  return status;
}

// One op of the table; the op lies within the expression's bytes and is long enough for its fields.
EFI_STATUS Apply(const EvalContext& Ctx, const UINT8* Op) {
  // An op that fails may already have taken operands off the stack. Nothing here puts them back,
  // since Evaluate gives up its whole frame on an error.
  const SetupControlRecord* control = Ctx.Control;
  UINT32 page = control->PageId;
  ExprValue a, b, c;
  EFI_STATUS status = EFI_SUCCESS;
  switch (Op[0]) {
    case EFI_IFR_EQ_ID_VAL_OP:
      status = QuestionValue(Ctx, ReadU16(Op + 2), page, &a);
      if (EFI_ERROR(status)) return status;
      SetBoolean(&b, ExprValueNumber(&a) == ReadU16(Op + 4));
      return PushExprValue(&b);
    case EFI_IFR_EQ_ID_ID_OP: {
      status = QuestionValue(Ctx, ReadU16(Op + 2), page, &a);
      if (!EFI_ERROR(status)) status = QuestionValue(Ctx, ReadU16(Op + 4), page, &b);
      if (EFI_ERROR(status)) return status;
      INTN order = 0;
      status = CompareExprValues(&a, &b, HandleOf(control), &order);
      if (EFI_ERROR(status)) return status;
      SetBoolean(&c, order == 0);
      return PushExprValue(&c);
    }
    case EFI_IFR_EQ_ID_VAL_LIST_OP: {
      UINT16 count = ReadU16(Op + 4);
      // The minimum length covered the fixed fields; this covers the entries. With 3 entries the
      // op must be at least 6 + 2 * 3 = 12 bytes long, else the loop below would read into the
      // next op.
      if (6 + 2 * static_cast<UINTN>(count) > IfrOpLength(Op)) return EFI_VOLUME_CORRUPTED;
      status = QuestionValue(Ctx, ReadU16(Op + 2), page, &a);
      if (EFI_ERROR(status)) return status;
      // The list is matched on the low 16 bits, so a question value of 0x10005 matches an entry 5.
      // EFI_IFR_EQ_ID_VAL_OP compares the full value, where the two differ.
      UINT16 low = static_cast<UINT16>(ExprValueNumber(&a));
      BOOLEAN found = FALSE;
      for (UINT16 i = 0; i < count && !found; i++) found = ReadU16(Op + 6 + 2 * i) == low;
      SetBoolean(&b, found);
      return PushExprValue(&b);
    }
    case EFI_IFR_AND_OP:
    case EFI_IFR_OR_OP:
      status = PopTwo(&a, &b);
      if (EFI_ERROR(status)) return status;
      // Numbers are not taken as truth values. Question values read by ReadQuestionValue are
      // 64-bit numbers, so a form has to compare or convert them first. Both operands are already
      // computed here, so there is no short circuit, and an error in either one fails the
      // expression.
      if (a.Type != EFI_IFR_TYPE_BOOLEAN || b.Type != EFI_IFR_TYPE_BOOLEAN) return EFI_INVALID_PARAMETER;
      SetBoolean(&c,
                 Op[0] == EFI_IFR_AND_OP ? (a.Value[0] != 0 && b.Value[0] != 0) : (a.Value[0] != 0 || b.Value[0] != 0));
      return PushExprValue(&c);
    case EFI_IFR_NOT_OP:
      status = PopExprValue(&a);
      if (EFI_ERROR(status)) return status;
      if (a.Type != EFI_IFR_TYPE_BOOLEAN) return EFI_INVALID_PARAMETER;
      SetBoolean(&b, a.Value[0] == 0);
      return PushExprValue(&b);
    case EFI_IFR_TO_LOWER_OP:
    case EFI_IFR_TO_UPPER_OP: return ChangeCase(Ctx, Op);
    case EFI_IFR_VERSION_OP: SetExprValue(&a, EFI_IFR_TYPE_NUM_SIZE_16, kExprVersion); return PushExprValue(&a);
    case EFI_IFR_MATCH_OP: return Match(Ctx);
    case EFI_IFR_EQUAL_OP:
    case EFI_IFR_NOT_EQUAL_OP:
    case EFI_IFR_GREATER_THAN_OP:
    case EFI_IFR_GREATER_EQUAL_OP:
    case EFI_IFR_LESS_THAN_OP:
    case EFI_IFR_LESS_EQUAL_OP: {
      status = PopExprValue(&b);
      if (EFI_ERROR(status)) return status;
      if (!(b.Type <= EFI_IFR_TYPE_BOOLEAN || b.Type == EFI_IFR_TYPE_STRING)) return EFI_INVALID_PARAMETER;
      status = PopExprValue(&a);
      if (EFI_ERROR(status)) return status;
      INTN order = 0;
      // One three-way order serves the six operators: it is negative, zero or positive, and the
      // switch below turns it into a truth value.
      status = CompareExprValues(&a, &b, HandleOf(control), &order);
      if (EFI_ERROR(status)) return status;
      BOOLEAN truth = FALSE;
      switch (Op[0]) {
        case EFI_IFR_EQUAL_OP: truth = order == 0; break;
        case EFI_IFR_NOT_EQUAL_OP: truth = order != 0; break;
        case EFI_IFR_GREATER_THAN_OP: truth = order > 0; break;
        case EFI_IFR_GREATER_EQUAL_OP: truth = order >= 0; break;
        case EFI_IFR_LESS_THAN_OP: truth = order < 0; break;
        default: truth = order < 1; break;
      }
      SetBoolean(&c, truth);
      return PushExprValue(&c);
    }
    case EFI_IFR_BITWISE_AND_OP:
    case EFI_IFR_BITWISE_OR_OP:
    case EFI_IFR_SHIFT_LEFT_OP:
    case EFI_IFR_SHIFT_RIGHT_OP:
    case EFI_IFR_ADD_OP:
    case EFI_IFR_SUBTRACT_OP:
    case EFI_IFR_MULTIPLY_OP:
    case EFI_IFR_DIVIDE_OP:
    case EFI_IFR_MODULO_OP: return Arithmetic(Op[0]);
    case EFI_IFR_BITWISE_NOT_OP:
      status = PopExprValue(&a);
      if (EFI_ERROR(status)) return status;
      if (a.Type > EFI_IFR_TYPE_DATE) return EFI_INVALID_PARAMETER;
      // The operand counts as 64 bits wide whatever its size was, so the complement of an 8-bit
      // 0x0F is 0xFFFFFFFFFFFFFFF0.
      SetExprValue(&b, EFI_IFR_TYPE_NUM_SIZE_64, ~ExprValueNumber(&a));
      return PushExprValue(&b);
    case EFI_IFR_RULE_REF_OP: return RuleRef(Ctx, Op[2]);
    case EFI_IFR_QUESTION_REF1_OP:
      status = QuestionValue(Ctx, ReadU16(Op + 2), page, &a);
      if (EFI_ERROR(status)) return status;
      return PushExprValue(&a);
    case EFI_IFR_QUESTION_REF2_OP: {
      EFI_QUESTION_ID questionId = 0;
      status = PopQuestionId(&questionId);
      if (!EFI_ERROR(status)) status = QuestionValue(Ctx, questionId, page, &a);
      if (EFI_ERROR(status)) return status;
      return PushExprValue(&a);
    }
    case EFI_IFR_UINT8_OP: SetExprValue(&a, EFI_IFR_TYPE_NUM_SIZE_8, Op[2]); return PushExprValue(&a);
    case EFI_IFR_UINT16_OP: SetExprValue(&a, EFI_IFR_TYPE_NUM_SIZE_16, ReadU16(Op + 2)); return PushExprValue(&a);
    case EFI_IFR_UINT32_OP: {
      UINT32 v = 0;
      // Copied because ops are packed bytes, and an operand at offset 2 need not be aligned for a
      // 32-bit read.
      memcpy(&v, Op + 2, sizeof(v));
      SetExprValue(&a, EFI_IFR_TYPE_NUM_SIZE_32, v);
      return PushExprValue(&a);
    }
    case EFI_IFR_UINT64_OP: {
      UINT64 v = 0;
      memcpy(&v, Op + 2, sizeof(v));
      SetExprValue(&a, EFI_IFR_TYPE_NUM_SIZE_64, v);
      return PushExprValue(&a);
    }
    case EFI_IFR_TRUE_OP:
    case EFI_IFR_FALSE_OP: SetBoolean(&a, Op[0] == EFI_IFR_TRUE_OP); return PushExprValue(&a);
    case EFI_IFR_TO_UINT_OP: return ToUint(Ctx);
    case EFI_IFR_TO_STRING_OP: return ToString(Ctx, Op);
    case EFI_IFR_TO_BOOLEAN_OP: return ToBoolean(Ctx);
    case EFI_IFR_MID_OP: return Mid(Ctx, Op);
    case EFI_IFR_FIND_OP: return Find(Ctx, Op);
    case EFI_IFR_TOKEN_OP: return Token(Ctx, Op);
    case EFI_IFR_STRING_REF1_OP: SetString(&a, ReadU16(Op + 2)); return PushExprValue(&a);
    case EFI_IFR_STRING_REF2_OP: {
      EFI_QUESTION_ID id = 0;
      // Serves for string ids as well, as they have the same 16-bit range. An id that has no text
      // is then replaced by the id of an empty string made for this op.
      status = PopQuestionId(&id);
      if (EFI_ERROR(status)) return status;
      CHAR16* text = TextOf(control, id);
      if (text == nullptr) return PushText(Ctx, Op, u"");
      FreePoolAndClear(&text);
      SetString(&a, id);
      return PushExprValue(&a);
    }
    case EFI_IFR_CONDITIONAL_OP:
      // The value for false is on top, the value for true below it and the condition deepest:
      // TRUE, 7, 9 gives 7. Both values have been computed by now, so an error in the one not
      // chosen still fails the expression.
      status = PopExprValue(&c);
      if (!EFI_ERROR(status)) status = PopExprValue(&b);
      if (!EFI_ERROR(status)) status = PopExprValue(&a);
      if (EFI_ERROR(status)) return status;
      if (a.Type != EFI_IFR_TYPE_BOOLEAN) return EFI_INVALID_PARAMETER;
      return PushExprValue(a.Value[0] != 0 ? &b : &c);
    case EFI_IFR_QUESTION_REF3_OP: return QuestionRef3(Ctx, Op);
    case EFI_IFR_ZERO_OP:
    case EFI_IFR_ONE_OP:
      SetExprValue(&a, EFI_IFR_TYPE_NUM_SIZE_8, Op[0] == EFI_IFR_ONE_OP ? 1 : 0);
      return PushExprValue(&a);
    case EFI_IFR_ONES_OP: SetExprValue(&a, EFI_IFR_TYPE_NUM_SIZE_64, ~0ULL); return PushExprValue(&a);
    case EFI_IFR_UNDEFINED_OP: SetUndefined(&a); return PushExprValue(&a);
    case EFI_IFR_LENGTH_OP: {
      status = PopExprValue(&a);
      if (EFI_ERROR(status)) return status;
      if (a.Type != EFI_IFR_TYPE_STRING) return EFI_INVALID_PARAMETER;
      CHAR16* text = TextOf(control, StringIdOf(&a));
      if (text == nullptr) return EFI_INVALID_PARAMETER;
      SetExprValue(&b, EFI_IFR_TYPE_NUM_SIZE_64, WideStringLength(text));
      FreePoolAndClear(&text);
      return PushExprValue(&b);
    }
    case EFI_IFR_DUP_OP:
      status = PopExprValue(&a);
      if (!EFI_ERROR(status)) status = PushExprValue(&a);
      if (!EFI_ERROR(status)) status = PushExprValue(&a);
      return status;
    case EFI_IFR_THIS_OP:
      // For an ordinary control this is its own question. If the lookup ends at a check record,
      // GetQuestionValueById goes on to ReadCheckOwnerValue to reach the question that the check
      // belongs to.
      status = QuestionValue(Ctx, control->QuestionId, page, &a);
      if (EFI_ERROR(status)) return status;
      return PushExprValue(&a);
    case EFI_IFR_SPAN_OP: return Span(Ctx, Op);
    case EFI_IFR_CATENATE_OP: return Catenate(Ctx, Op);
    default: return EFI_UNSUPPORTED;
  }
}

// An op refused here ends the run in Evaluate without an error, while one that passes but has no
// case in Apply fails with EFI_UNSUPPORTED. A new operator therefore has to pass this test as well
// as have a case there.
BOOLEAN InTable(UINT8 OpCode) {
  if (!IsExpressionOp(OpCode)) return FALSE;
  // Inside 0x2F..0x59 only these are no expression ops.
  return OpCode != EFI_IFR_GET_OP && OpCode != EFI_IFR_SET_OP && OpCode != EFI_IFR_READ_OP &&
         OpCode != EFI_IFR_WRITE_OP && OpCode != EFI_IFR_VALUE_OP;
}

// Runs the ops from First until one that is not an expression op (the END that closes the
// expression, or an op this engine does not handle); *Stop receives that op. Exactly one value
// must be left above the floor the evaluation started from.
EFI_STATUS Evaluate(const EvalContext& Ctx, const UINT8* First, ExprValue* Result, const UINT8** Stop) {
  // Set at the start and again on failure, so a caller that looks at the result despite an error
  // finds an undefined value and not half a result.
  SetUndefined(Result);
  ExprFrame frame;
  EnterExprFrame(&frame);

  EFI_STATUS status = EFI_SUCCESS;
  const UINT8* op = First;
  for (;;) {
    // The order matters: the op must fit before its code is read, and be long enough for its
    // fields before Apply reads them.
    if (!IfrOpFits(op, Ctx.End)) {
      status = EFI_VOLUME_CORRUPTED;
      break;
    }
    if (!InTable(op[0])) break;
    if (IfrOpLength(op) < MinimumLength(op[0])) {
      status = EFI_VOLUME_CORRUPTED;
      break;
    }
    status = Apply(Ctx, op);
    if (EFI_ERROR(status)) break;
    op += IfrOpLength(op);
  }
  *Stop = op;
  if (!EFI_ERROR(status)) {
    // Counts the values above this run's floor. Two number ops without an operator leave 2 and
    // give EFI_INVALID_PARAMETER; an expression without ops leaves 0 and gives EFI_ACCESS_DENIED.
    UINTN left = ExprStackDepth();
    if (left == 1) {
      PopExprValue(Result);
    } else {
      status = left == 0 ? EFI_ACCESS_DENIED : EFI_INVALID_PARAMETER;
    }
  }
  if (EFI_ERROR(status)) SetUndefined(Result);
  // Reached on success and failure alike, because floor and depth would stay wrong for the outer
  // run otherwise. Result is a copy, so cutting the stack does not affect it.
  LeaveExprFrame(&frame);
  return status;
}

// Ops whose expression follows them directly. RULE is not among them, as RuleRef runs rules
// without passing through here.
BOOLEAN IsConditionHead(UINT8 OpCode) {
  switch (OpCode) {
    case EFI_IFR_SUPPRESS_IF_OP:
    case EFI_IFR_NO_SUBMIT_IF_OP:
    case EFI_IFR_INCONSISTENT_IF_OP:
    case EFI_IFR_GRAY_OUT_IF_OP:
    case EFI_IFR_DISABLE_IF_OP:
    case EFI_IFR_VALUE_OP: return TRUE;
    default: return FALSE;
  }
}

// Whether the check's expression holds a THIS op (its bytes up to the END that closes it).
BOOLEAN CheckHoldsThis(const UINT8* Check) {
  const UINT8* end = GetIfrBytesEnd(Check);
  if (!IfrOpFits(Check, end)) return FALSE;
  // Counts open scopes. The check opens the first, and an op with scope inside it opens another,
  // so the END that brings the count back to 0 closes the check. For a check, a plain number op
  // and END the count goes 1, 1, 0 and the answer is FALSE.
  UINTN depth = 0;
  for (const UINT8* op = Check; IfrOpFits(op, end) && IfrOpLength(op) >= 2; op += IfrOpLength(op)) {
    if (op != Check && op[0] == EFI_IFR_THIS_OP) return TRUE;
    if (op[0] == EFI_IFR_END_OP) {
      if (depth == 0 || --depth == 0) return FALSE;
    } else if (IfrOpHasScope(op)) {
      depth++;
    }
  }
  return FALSE;
}

BOOLEAN IsCheck(const SetupControlRecord* Control) {
  UINT16 type = Control->ControlType & kControlTypeMask;
  return type == kControlInconsistentIf || type == kControlNoSubmitIf;
}

// The value of the control's question from the value cache.
EFI_STATUS ReadQuestionValue(const SetupControlRecord* Control, ExprValue* Value) {
  UINTN width = GetQuestionStorageWidth(Control->QuestionOp);
  if (width > 8) width = 8;
  // Zeroed before the read, so the bytes beyond a narrow width stay 0 and a single stored byte
  // 0x05 reads as 5. The type is a 64-bit number whatever the question's own type is. A width of 0
  // gives the value 0 with EFI_SUCCESS.
  SetExprValue(Value, EFI_IFR_TYPE_NUM_SIZE_64, 0);
  if (width == 0) return EFI_SUCCESS;
  UINT16 offset = GetQuestionVarOffsetForHandle(Control->QuestionOp, Control->HiiHandle);
  return GetCachedValue(Control->VariableIndex, offset, width, Value->Value, FALSE);
}

// The value a check asks for with THIS: that of the question the check belongs to.
EFI_STATUS ReadCheckOwnerValue(const SetupControlRecord* Check, ExprValue* Value) {
  if (Check->ConditionOp == nullptr || !CheckHoldsThis(Check->ConditionOp)) return EFI_UNSUPPORTED;
  // The nearest control before the check that is no check, from the check's position.
  UINT32 position = 0;
  if (EFI_ERROR(FindControlPosition(Check->PageId, Check, &position))) return EFI_NOT_FOUND;
  SetupControlRecord* owner = nullptr;
  // The test comes before the decrement, so the unsigned i runs from position - 1 down to 0, and a
  // check at position 0 finds no owner. Checks in a row are passed over, so they share the
  // question before them.
  for (UINT32 i = position; owner == nullptr && i-- > 0;) {
    SetupControlRecord* control = nullptr;
    if (!EFI_ERROR(GetPageControl(Check->PageId, i, &control)) && control != nullptr && !IsCheck(control)) {
      owner = control;
    }
  }
  if (owner == nullptr || owner->QuestionOp == nullptr) return EFI_NOT_FOUND;
  if (owner->QuestionOp[0] != EFI_IFR_STRING_OP) {
    SetupControlRecord* found = nullptr;
    EFI_STATUS status = FindQuestionControl(Check->PageId, owner->QuestionId, &found);
    if (EFI_ERROR(status)) return status;
    if (found->QuestionOp == nullptr) found = owner;  // another check: take the owner itself
    return ReadQuestionValue(found, Value);
  }
  UINTN width = GetQuestionStorageWidth(owner->QuestionOp);
  // Holds two bytes more than are read below. They stay zero and end the text even if the stored
  // characters fill all the bytes read.
  CHAR16* text = static_cast<CHAR16*>(AllocateZeroedBuffer(width + 2 + sizeof(CHAR16)));
  if (text == nullptr) return EFI_OUT_OF_RESOURCES;
  UINT16 offset = GetQuestionVarOffsetForHandle(owner->QuestionOp, owner->HiiHandle);
  EFI_STATUS status = GetCachedValue(owner->VariableIndex, offset, width + 2, text, FALSE);
  // An empty string question gives no value, so a check that uses THIS ends with EFI_NOT_STARTED
  // instead of comparing an empty text.
  if (!EFI_ERROR(status) && text[0] == 0) status = EFI_NOT_STARTED;
  if (!EFI_ERROR(status)) {
    // Stored under the check and its condition op, so a repeated check replaces the text of one
    // string id instead of adding another.
    EFI_STRING_ID id = SetExpressionString(Check, Check->ConditionOp, text);
    if (id == INVALID_STRING_ID) {
      status = EFI_OUT_OF_RESOURCES;
    } else {
      SetString(Value, id);
    }
  }
  FreePoolAndClear(&text);
  return status;
}

}  // namespace

// ---- values ------------------------------------------------------------------------------------

UINT64 ExprValueNumber(const ExprValue* Value) {
  // Reads eight bytes whatever the type is. No masking is needed because SetExprValue widens
  // narrower numbers to 64 bits with zeros.
  UINT64 number = 0;
  memcpy(&number, Value->Value, sizeof(number));
  return number;
}

VOID SetExprValue(ExprValue* Value, UINT8 Type, UINT64 Number) {
  // Clearing the whole struct keeps bytes of an earlier value out of the new one.
  memset(Value, 0, sizeof(*Value));
  Value->Type = Type;
  memcpy(Value->Value, &Number, sizeof(Number));
}

// Computes in unsigned 64 bits whatever the operand sizes, and sums, differences and products
// wrap: 3 - 5 gives 0xFFFFFFFFFFFFFFFE, which ToString prints as -2 in its signed format.
// DivideByZero is the result the caller wants for a zero divisor, or null if that is to be an
// error.
EFI_STATUS ApplyIfrArithmetic(UINT8 OpCode, const ExprValue* Left, const ExprValue* Right,
                              const ExprValue* DivideByZero, ExprValue* Result) {
  if (Left == nullptr || Right == nullptr || Result == nullptr) return EFI_INVALID_PARAMETER;
  if (Left->Type > EFI_IFR_TYPE_DATE || Right->Type > EFI_IFR_TYPE_DATE) return EFI_INVALID_PARAMETER;
  UINT64 a = ExprValueNumber(Left);
  UINT64 b = ExprValueNumber(Right);
  // Multiply, divide and modulo use the low 32 bits of the right operand. A divisor of 0x100000002
  // acts as 2, and 0x100000000 counts as zero.
  UINT32 low = static_cast<UINT32>(b);
  UINT64 r = 0;
  switch (OpCode) {
    case EFI_IFR_BITWISE_AND_OP: r = a & b; break;
    case EFI_IFR_BITWISE_OR_OP: r = a | b; break;
    // Shifting a 64-bit value by 64 or more is undefined in C++, so the count is taken modulo 64:
    // a count of 65 shifts by 1.
    case EFI_IFR_SHIFT_LEFT_OP: r = a << (b & 63); break;
    case EFI_IFR_SHIFT_RIGHT_OP: r = a >> (b & 63); break;
    case EFI_IFR_ADD_OP: r = a + b; break;
    case EFI_IFR_SUBTRACT_OP: r = a - b; break;
    case EFI_IFR_MULTIPLY_OP: r = a * low; break;
    case EFI_IFR_DIVIDE_OP:
    case EFI_IFR_MODULO_OP:
      if (low == 0) {
        if (DivideByZero == nullptr) return EFI_INVALID_PARAMETER;
        *Result = *DivideByZero;
        return EFI_SUCCESS;
      }
      r = OpCode == EFI_IFR_DIVIDE_OP ? a / low : a % low;
      break;
    default: return EFI_UNSUPPORTED;
  }
  SetExprValue(Result, EFI_IFR_TYPE_NUM_SIZE_64, r);
  return EFI_SUCCESS;
}

// ---- the value stack ---------------------------------------------------------------------------

EFI_STATUS GrowExprStack() {
  // Capacity and top are turned into counts first because the block may move, which would leave
  // Top and End pointing into the old one.
  UINTN count = ExprStack.Base != nullptr ? static_cast<UINTN>(ExprStack.End - ExprStack.Base) : 0;
  UINTN top = ExprStack.Base != nullptr ? static_cast<UINTN>(ExprStack.Top - ExprStack.Base) : 0;
  auto* grown = static_cast<ExprValue*>(
      ReallocateBuffer(ExprStack.Base, count * sizeof(ExprValue), (count + kStackGrowth) * sizeof(ExprValue)));
  if (grown == nullptr) return EFI_OUT_OF_RESOURCES;
  ExprStack.Base = grown;
  ExprStack.Top = grown + top;
  ExprStack.End = grown + count + kStackGrowth;
  return EFI_SUCCESS;
}

EFI_STATUS PushExprValue(const ExprValue* Value) {
  // An unused stack has Top and End both null, so this test also brings about the first
  // allocation.
  if (ExprStack.Top == ExprStack.End) {
    EFI_STATUS status = GrowExprStack();
    if (EFI_ERROR(status)) return status;
  }
  memcpy(ExprStack.Top, Value, sizeof(ExprValue));
  ExprStack.Top++;
  return EFI_SUCCESS;
}

EFI_STATUS PopExprValue(ExprValue* Value) {
  // Depth is measured from the floor, so a nested run that pops too much gets an error even while
  // the outer expression has values below.
  if (ExprStackDepth() == 0) return EFI_ACCESS_DENIED;
  ExprStack.Top--;
  memcpy(Value, ExprStack.Top, sizeof(ExprValue));
  return EFI_SUCCESS;
}

// Starts an evaluation on top of what the stack holds. If the outer run has 3 values there, the
// floor becomes 3, the nested run sees an empty stack, and LeaveExprFrame sets the top back to 3.
VOID EnterExprFrame(ExprFrame* Frame) {
  UINTN top = ExprStack.Base != nullptr ? static_cast<UINTN>(ExprStack.Top - ExprStack.Base) : 0;
  if (EvaluationDepth == 0) {
    // With no frame open, whatever lies on the stack is left over and is dropped.
    ExprStack.Top = ExprStack.Base;
    top = 0;
  }
  Frame->SavedFloor = ExprStackFloor;
  Frame->Top = top;
  ExprStackFloor = top;
  EvaluationDepth++;
}

VOID LeaveExprFrame(const ExprFrame* Frame) {
  // The saved index is applied to the current Base, which differs from the one at entry if a push
  // moved the stack. Frames must be left in the reverse order of entry, as each brings back the
  // floor of the one around it.
  if (ExprStack.Base != nullptr) ExprStack.Top = ExprStack.Base + Frame->Top;
  ExprStackFloor = Frame->SavedFloor;
  EvaluationDepth--;
}

UINTN ExprStackDepth() {
  if (ExprStack.Base == nullptr) return 0;
  UINTN top = static_cast<UINTN>(ExprStack.Top - ExprStack.Base);
  return top > ExprStackFloor ? top - ExprStackFloor : 0;
}

// ---- bounds ------------------------------------------------------------------------------------

const UINT8* GetIfrBytesEnd(const UINT8* Op) {
  // The end returned is one past the package's last byte. Null means that the op lies in no loaded
  // package, and callers then work without a known end.
  for (UINTN i = 0; Op != nullptr && FormsetPackageEntries != nullptr && i < FormsetPackageCount; i++) {
    const UINT8* package = FormsetPackageEntries[i].FormPackage;
    if (package == nullptr) continue;
    UINTN length = HiiPackageLength(package);
    if (Op >= package && Op < package + length) return package + length;
  }
  return nullptr;
}

BOOLEAN IfrOpFits(const UINT8* Op, const UINT8* End) {
  if (Op == nullptr) return FALSE;
  // Without a known end, all that can be tested is that the length covers the header.
  if (End == nullptr) return IfrOpLength(Op) >= 2;
  // Both header bytes must lie before End before the length is read from them. A length below 2 is
  // refused below, since loops that step by the length would stand still on 0.
  if (Op >= End || End - Op < 2) return FALSE;
  UINTN length = IfrOpLength(Op);
  return length >= 2 && length <= static_cast<UINTN>(End - Op);
}

BOOLEAN GetConditionBounds(const SetupControlRecord* Control, const UINT8** End) {
  *End = nullptr;
  const UINT8* condition = Control != nullptr ? Control->ConditionOp : nullptr;
  if (condition == nullptr) return FALSE;
  const UINT8* end = GetIfrBytesEnd(condition);
  // A pointer just past its package lies in no package (or in the next one): it is not the
  // condition of a question of that package.
  const UINT8* questionEnd = GetIfrBytesEnd(Control->QuestionOp);
  // Skipped for a control whose question op is null or lies in no loaded package, as there is
  // nothing to compare with.
  if (questionEnd != nullptr && end != questionEnd) return FALSE;
  *End = end;
  // TRUE with *End null is possible: the condition then lies in no loaded package.
  return IfrOpFits(condition, end);
}

// ---- evaluation --------------------------------------------------------------------------------

EFI_STATUS EvaluateIfrExpressionWithin(const SetupControlRecord* Control, const UINT8* End, ExprValue* Result,
                                       UINTN* Consumed) {
  if (Control == nullptr || Result == nullptr) return EFI_INVALID_PARAMETER;
  // Set before the exits below, because a control without a condition, or with an op that heads
  // none, gives EFI_SUCCESS with an undefined value. A Consumed of 0 tells that apart from an
  // expression that came out undefined.
  SetExprValue(Result, kExprUndefined, 0);
  if (Consumed != nullptr) *Consumed = 0;
  const UINT8* head = Control->ConditionOp;
  if (head == nullptr || (End != nullptr && head >= End) || !IsConditionHead(head[0])) return EFI_SUCCESS;
  if (!IfrOpFits(head, End)) return EFI_VOLUME_CORRUPTED;

  const UINT8* savedCheck = CurrentCheckOp;
  if (head[0] == EFI_IFR_INCONSISTENT_IF_OP || head[0] == EFI_IFR_NO_SUBMIT_IF_OP) CurrentCheckOp = head;
  EvalContext ctx = {Control, End, 0};
  const UINT8* stop = nullptr;
  EFI_STATUS status = Evaluate(ctx, head + IfrOpLength(head), Result, &stop);
  // Evaluate has left its frame by now, so the depth counts outer frames alone. A call made while
  // another evaluation is open gives the outer check back; after an outermost run the pointer is
  // cleared.
  CurrentCheckOp = EvaluationDepth == 0 ? nullptr : savedCheck;
  if (EFI_ERROR(status)) return status;
  // Counts from the condition op through the END that closes the expression: 2 bytes of condition
  // op, 2 of TRUE and 2 of END give 6. If another op ended the run, it belongs to what follows and
  // is left out, which gives 4.
  if (Consumed != nullptr) {
    *Consumed = static_cast<UINTN>(stop - head);
    if (stop[0] == EFI_IFR_END_OP) *Consumed += IfrOpLength(stop);
  }
  return EFI_SUCCESS;
}

EFI_STATUS EvaluateIfrExpression(const SetupControlRecord* Control, ExprValue* Result, UINTN* Consumed) {
  if (Control == nullptr) return EFI_INVALID_PARAMETER;
  const UINT8* end = nullptr;
  // A control without a condition op passes, since the call at the end answers it with an
  // undefined value. Bad bounds must set the outputs here, because that call is not reached.
  if (Control->ConditionOp != nullptr && !GetConditionBounds(Control, &end)) {
    if (Result != nullptr) SetExprValue(Result, kExprUndefined, 0);
    if (Consumed != nullptr) *Consumed = 0;
    return EFI_VOLUME_CORRUPTED;
  }
  return EvaluateIfrExpressionWithin(Control, end, Result, Consumed);
}

// ---- questions ---------------------------------------------------------------------------------

EFI_STATUS FindQuestionControl(UINT32 PageId, EFI_QUESTION_ID QuestionId, SetupControlRecord** Control) {
  if (Control == nullptr) return EFI_INVALID_PARAMETER;
  *Control = nullptr;
  SetupPageRecord* page = nullptr;
  if (EFI_ERROR(GetPageRecord(PageId, &page)) || page == nullptr || page->HiiHandle == kPageHandleNone) {
    return EFI_NOT_FOUND;
  }
  UINT64 handle = page->HiiHandle;
  // The first control of the page with that id, through the page's index.
  const PageIndexEntry* onPage = nullptr;
  UINTN onPageCount = 0;
  SetupControlRecord* control = nullptr;
  // The page's first candidate is taken if it is no check and no check is running, or if it is the
  // very check that is running. Otherwise the search moves on to the package list, so other
  // question ids used inside a check are resolved there.
  if (!EFI_ERROR(FindPageQuestionCandidates(PageId, QuestionId, &onPage, &onPageCount)) &&
      !EFI_ERROR(GetPageControl(PageId, onPage[0].ControlIndex, &control)) && control != nullptr &&
      ((!IsCheck(control) && CurrentCheckOp == nullptr) ||
       (CurrentCheckOp != nullptr && control->ConditionOp == CurrentCheckOp))) {
    *Control = control;
    return EFI_SUCCESS;
  }
  // Then the first control of the package list with that id, in page order, through the index.
  const QuestionIndexEntry* candidates = nullptr;
  UINTN candidateCount = 0;
  EFI_STATUS status = FindQuestionCandidates(reinterpret_cast<EFI_HII_HANDLE>(static_cast<UINTN>(handle)), QuestionId,
                                             &candidates, &candidateCount);
  if (EFI_ERROR(status)) return EFI_NOT_FOUND;
  for (UINTN c = 0; c < candidateCount; c++) {
    control = nullptr;
    if (!EFI_ERROR(GetPageControl(candidates[c].PageId, candidates[c].ControlIndex, &control)) && control != nullptr) {
      *Control = control;
      return EFI_SUCCESS;
    }
  }
  return EFI_NOT_FOUND;
}

EFI_STATUS GetQuestionValueById(EFI_QUESTION_ID QuestionId, UINT32 PageId, ExprValue* Value) {
  if (Value == nullptr) return EFI_INVALID_PARAMETER;
  SetupControlRecord* control = nullptr;
  EFI_STATUS status = FindQuestionControl(PageId, QuestionId, &control);
  if (EFI_ERROR(status)) return status;
  // A control with a question op is read from its own storage. A check without one takes the value
  // of the question before it, and other controls have no value.
  if (control->QuestionOp != nullptr) return ReadQuestionValue(control, Value);
  if (IsCheck(control)) return ReadCheckOwnerValue(control, Value);
  return EFI_NOT_FOUND;
}

EFI_STATUS StoreQuestionValueById(EFI_QUESTION_ID QuestionId, UINT32 PageId, const ExprValue* Value) {
  if (Value == nullptr) return EFI_INVALID_PARAMETER;
  SetupControlRecord* control = nullptr;
  EFI_STATUS status = FindQuestionControl(PageId, QuestionId, &control);
  if (EFI_ERROR(status)) return status;
  if (control->QuestionOp == nullptr) return EFI_NOT_FOUND;
  // The first width bytes of the value are stored, so on little-endian UEFI 0x1234 put into a
  // one-byte question leaves 0x34. A width of 0 is an error here, whereas reading such a question
  // gives 0.
  UINTN width = GetQuestionStorageWidth(control->QuestionOp);
  if (width > 8) width = 8;
  if (width == 0) return EFI_UNSUPPORTED;
  UINT16 offset = GetQuestionVarOffsetForHandle(control->QuestionOp, control->HiiHandle);
  return SetCachedValue(control->VariableIndex, offset, width, Value->Value);
}

// Gives the lowest page number whose formset has this GUID. If there is none, the result is
// EFI_INVALID_PARAMETER, the same as for null arguments.
EFI_STATUS FindPageByFormsetGuid(const EFI_GUID* Guid, UINT32* PageId) {
  if (Guid == nullptr || PageId == nullptr) return EFI_INVALID_PARAMETER;
  const UINT8* list = SetupData.FormsetGuidList;
  if (list == nullptr || SetupData.PageTable == nullptr) return EFI_INVALID_PARAMETER;
  UINT32 formsets = 0;
  // The list starts with a 32-bit count, followed by a 32-bit offset per formset that leads from
  // the start of the list to a GUID. For formset index 2 the offset is read at byte 4 + 2 * 4 =
  // 12.
  memcpy(&formsets, list, sizeof(formsets));
  UINT32 pages = GetPageCount();
  for (UINT32 p = 0; p < pages; p++) {
    SetupPageRecord* page = nullptr;
    if (EFI_ERROR(GetPageRecord(p, &page)) || page == nullptr || page->FormsetIndex >= formsets) continue;
    UINT32 offset = 0;
    memcpy(&offset, list + sizeof(UINT32) + page->FormsetIndex * sizeof(UINT32), sizeof(offset));
    if (CompareBytes(list + offset, Guid, sizeof(EFI_GUID)) == 0) {
      *PageId = p;
      return EFI_SUCCESS;
    }
  }
  return EFI_INVALID_PARAMETER;
}

EFI_STATUS CompareExprValues(const ExprValue* A, const ExprValue* B, EFI_HII_HANDLE Handle, INTN* Order) {
  if (A == nullptr || B == nullptr || Order == nullptr) return EFI_INVALID_PARAMETER;
  if (A->Type >= EFI_IFR_TYPE_OTHER || B->Type >= EFI_IFR_TYPE_OTHER) return EFI_INVALID_PARAMETER;
  // Without a string, both sides are compared as signed 64-bit numbers whatever their sizes, so a
  // value with all bits set ranks below 0. A string and a number are not comparable and give an
  // error further down.
  if (A->Type != EFI_IFR_TYPE_STRING && B->Type != EFI_IFR_TYPE_STRING) {
    INT64 a = static_cast<INT64>(ExprValueNumber(A));
    INT64 b = static_cast<INT64>(ExprValueNumber(B));
    *Order = a < b ? -1 : (a > b ? 1 : 0);
    return EFI_SUCCESS;
  }
  if (A->Type != B->Type) return EFI_INVALID_PARAMETER;
  EFI_STRING_ID ida = StringIdOf(A), idb = StringIdOf(B);
  if (ida == 0 || idb == 0) return EFI_INVALID_PARAMETER;
  if (ida == idb) {
    *Order = 0;
    return EFI_SUCCESS;
  }
  if (Handle == nullptr) return EFI_INVALID_PARAMETER;
  CHAR16* ta = GetStringInCurrentLanguage(Handle, ida, nullptr);
  CHAR16* tb = GetStringInCurrentLanguage(Handle, idb, nullptr);
  EFI_STATUS status = EFI_INVALID_PARAMETER;
  if (ta != nullptr && tb != nullptr) {
    // Finds the first place where the texts differ or end. The order is the difference of the
    // characters there: AB against AD gives 66 - 68 = -2, so callers must go by the sign and not
    // expect -1 or 1. A text that is the beginning of the other one ranks first.
    UINTN i = 0;
    while (ta[i] != 0 && ta[i] == tb[i]) i++;
    *Order = static_cast<INTN>(ta[i]) - static_cast<INTN>(tb[i]);
    status = EFI_SUCCESS;
  }
  FreePoolAndClear(&ta);
  FreePoolAndClear(&tb);
  return status;
}

// ---- result strings ----------------------------------------------------------------------------

EFI_STRING_ID SetExpressionString(const SetupControlRecord* Control, const UINT8* Op, const CHAR16* Text) {
  if (Control == nullptr || Text == nullptr) return INVALID_STRING_ID;
  EFI_HII_HANDLE handle = HandleOf(Control);
  ExpressionString key = {};
  key.Handle = Control->HiiHandle;
  key.PageId = Control->PageId;
  key.QuestionId = Control->QuestionId;
  key.ControlType = Control->ControlType;
  // A control without a question op, such as a check, is told apart by its condition op.
  key.AnchorKey = OpKey(Control->QuestionOp != nullptr ? Control->QuestionOp : Control->ConditionOp);
  key.OpKey = OpKey(Op);
  // A match in all six fields keeps the id and replaces its text. Values that already hold this id
  // read the new text from then on, so the same op run twice for one control leaves one string and
  // not two.
  for (UINTN i = 0; i < ExpressionStringsUsed; i++) {
    ExpressionString& entry = ExpressionStrings[i];
    if (entry.Handle == key.Handle && entry.PageId == key.PageId && entry.QuestionId == key.QuestionId &&
        entry.ControlType == key.ControlType && entry.AnchorKey == key.AnchorKey && entry.OpKey == key.OpKey) {
      UpdateStringInAllLanguages(handle, entry.Id, Text);
      return entry.Id;
    }
  }
  EFI_STRING_ID id = NewStringInAllLanguages(handle, Text);
  if (id == INVALID_STRING_ID) return id;
  if (ExpressionStringsUsed == ExpressionStringsCapacity) {
    UINTN capacity = ExpressionStringsCapacity == 0 ? 16 : ExpressionStringsCapacity * 2;
    auto* grown = static_cast<ExpressionString*>(ReallocateBuffer(
        ExpressionStrings, ExpressionStringsCapacity * sizeof(ExpressionString), capacity * sizeof(ExpressionString)));
    if (grown == nullptr) return id;  // the text is there; it is only not reused
    ExpressionStrings = grown;
    ExpressionStringsCapacity = capacity;
  }
  key.Id = id;
  ExpressionStrings[ExpressionStringsUsed++] = key;
  return id;
}

UINTN ExpressionStringCount() { return ExpressionStringsUsed; }

// Returns the engine to its starting state; it can be used again, as the next push allocates a new
// stack. It must not be called while an evaluation is open, because that evaluation still works on
// the stack freed here.
VOID FreeExpressionEngine() {
  FreePoolAndClear(&ExprStack.Base);
  // Top and End still point into the freed block. Left as they were, they would make the next push
  // write there instead of allocating.
  ExprStack = {};
  ExprStackFloor = 0;
  EvaluationDepth = 0;
  CurrentCheckOp = nullptr;
  FreePoolAndClear(&ExpressionStrings);
  ExpressionStringsUsed = 0;
  ExpressionStringsCapacity = 0;
  // The protocol belongs to the firmware, so the pointer is dropped and not freed; LocateCollation
  // looks it up again when needed.
  Collation = nullptr;
}
