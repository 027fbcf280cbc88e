// The question READ/WRITE evaluator.
#include "engine/ifr/IfrReadWrite.h"

#include <cstring>

#include "ByteReader.h"
#include "engine/ifr/ParserVarstores.h"
#include "engine/model/QuestionAccess.h"
#include "engine/values/VariableCache.h"

namespace {

constexpr UINTN kStorageOpLength = 7;  // GET and SET: varstore id, offset, type

VOID SetUndefined(ExprValue* Value) { SetExprValue(Value, kQuestionUndefined, 0); }

BOOLEAN IsComparison(UINT8 OpCode) { return OpCode >= EFI_IFR_EQUAL_OP && OpCode <= EFI_IFR_LESS_EQUAL_OP; }

BOOLEAN IsArithmetic(UINT8 OpCode) {
  return OpCode == EFI_IFR_BITWISE_AND_OP || OpCode == EFI_IFR_BITWISE_OR_OP ||
         (OpCode >= EFI_IFR_SHIFT_LEFT_OP && OpCode <= EFI_IFR_MODULO_OP);
}

BOOLEAN IsConstant(UINT8 OpCode) { return OpCode >= EFI_IFR_UINT8_OP && OpCode <= EFI_IFR_UINT64_OP; }

// Bytes of a constant op: the header and the value.
UINTN ConstantOpLength(UINT8 OpCode) { return 2 + (static_cast<UINTN>(1) << (OpCode - EFI_IFR_UINT8_OP)); }

// Bytes a GET or SET of that type moves, at most 8; 0 for a type without a value.
UINTN StorageWidth(UINT8 Type) {
  switch (Type) {
    case EFI_IFR_TYPE_NUM_SIZE_8:
    case EFI_IFR_TYPE_BOOLEAN: return 1;
    case EFI_IFR_TYPE_NUM_SIZE_16:
    case EFI_IFR_TYPE_STRING:
    case EFI_IFR_TYPE_ACTION: return 2;
    case EFI_IFR_TYPE_NUM_SIZE_32:
    case EFI_IFR_TYPE_DATE: return 4;
    case EFI_IFR_TYPE_TIME: return 3;
    case EFI_IFR_TYPE_NUM_SIZE_64:
    case EFI_IFR_TYPE_BUFFER:
    case EFI_IFR_TYPE_REF: return 8;
    default: return 0;
  }
}

// The op after Op and, when Op opens a scope, after the END that closes it; null when an op on
// the way does not fit before End.
const UINT8* SkipOp(const UINT8* Op, const UINT8* End) {
  if (!IfrOpFits(Op, End)) return nullptr;
  if (!IfrOpHasScope(Op)) return Op + IfrOpLength(Op);
  UINTN depth = 0;
  for (const UINT8* op = Op; IfrOpFits(op, End); op += IfrOpLength(op)) {
    if (op[0] == EFI_IFR_END_OP) {
      if (--depth == 0) return op + IfrOpLength(op);
    } else if (IfrOpHasScope(op)) {
      depth++;
    }
  }
  return nullptr;
}

// The variable and fields a GET or SET names; FALSE when the package list has no such varstore or
// the type moves no bytes.
BOOLEAN StorageTarget(const UINT8* Op, const SetupControlRecord* Control, UINT32* Index, UINT16* Offset, UINTN* Width,
                      UINT8* Type) {
  *Type = Op[6];
  *Width = StorageWidth(*Type);
  *Offset = ReadU16(Op + 4);
  if (*Width == 0) return FALSE;
  return !EFI_ERROR(FindVariableByVarStoreId(ReadU16(Op + 2), Control, Index));
}

// The ops of a MAP's scope after the key was popped: pairs of (match op, result op) up to the
// MAP's END. *Next: the op after that END; null when an op does not fit.
VOID ApplyMap(const UINT8* Map, const UINT8* End, ExprValue* Working, const UINT8** Next) {
  ExprValue key;
  BOOLEAN haveKey = !EFI_ERROR(PopExprValue(&key));
  BOOLEAN matched = FALSE;
  const UINT8* op = Map + IfrOpLength(Map);
  *Next = nullptr;
  for (;;) {
    if (!IfrOpFits(op, End)) return;
    if (op[0] == EFI_IFR_END_OP) break;
    const UINT8* result = SkipOp(op, End);
    if (result == nullptr || !IfrOpFits(result, End)) return;
    if (result[0] == EFI_IFR_END_OP) {  // a match without its result
      op = result;
      break;
    }
    const UINT8* after = SkipOp(result, End);
    if (after == nullptr) return;
    if (haveKey && !matched) {
      ApplyQuestionOperator(op, Working, 0);
      INTN order = 1;
      if (!EFI_ERROR(CompareExprValues(Working, &key, nullptr, &order)) && order == 0) {
        ApplyQuestionOperator(result, Working, 0);
        matched = TRUE;
      }
    }
    op = after;
  }
  *Next = op + IfrOpLength(op);
  if (haveKey) PushExprValue(Working);
}

}  // namespace

VOID ApplyQuestionOperator(const UINT8* Op, ExprValue* Working, INTN Order) {
  SetExprValue(Working, EFI_IFR_TYPE_NUM_SIZE_8, 0);
  if (Op == nullptr) {
    SetUndefined(Working);
    return;
  }
  UINT8 code = Op[0];
  if (IsComparison(code)) {
    BOOLEAN truth = FALSE;
    switch (code) {
      case EFI_IFR_EQUAL_OP: truth = Order == 0; break;
      case EFI_IFR_NOT_EQUAL_OP: truth = Order != 0; break;
      case EFI_IFR_GREATER_THAN_OP: truth = Order > 0; break;
      case EFI_IFR_GREATER_EQUAL_OP: truth = Order >= 0; break;
      case EFI_IFR_LESS_THAN_OP: truth = Order < 0; break;
      default: truth = Order < 1; break;
    }
    Working->Value[0] = truth ? 1 : 0;
    return;
  }
  if (IsConstant(code)) {
    UINTN length = ConstantOpLength(code);
    if (IfrOpLength(Op) < length) {
      SetUndefined(Working);
      return;
    }
    Working->Type = static_cast<UINT8>(code - EFI_IFR_UINT8_OP);
    memcpy(Working->Value, Op + 2, length - 2);
    return;
  }
  if (IsArithmetic(code)) {
    ExprValue left, right, result, undefined;
    if (EFI_ERROR(PopExprValue(&right)) || EFI_ERROR(PopExprValue(&left))) return;
    SetUndefined(&undefined);
    // A type error leaves the working value cleared; a zero divisor makes it undefined.
    if (!EFI_ERROR(ApplyIfrArithmetic(code, &left, &right, &undefined, &result))) *Working = result;
    return;
  }
  SetUndefined(Working);
}

VOID EvaluateQuestionExpression(const UINT8* First, const SetupControlRecord* Control, ExprValue* Result) {
  if (Result == nullptr) return;
  SetUndefined(Result);
  if (First == nullptr || Control == nullptr) return;
  const UINT8* end = GetIfrBytesEnd(First);

  ExprFrame frame;
  EnterExprFrame(&frame);
  ExprValue working;
  SetExprValue(&working, EFI_IFR_TYPE_BOOLEAN, 0);
  BOOLEAN failed = FALSE;
  UINTN depth = 0;
  const UINT8* op = First;
  for (;;) {
    if (!IfrOpFits(op, end)) {
      failed = TRUE;
      break;
    }
    UINT8 code = op[0];
    UINTN length = IfrOpLength(op);
    const UINT8* next = op + length;
    ExprValue a, b, c;
    if (code == EFI_IFR_MAP_OP) {
      ApplyMap(op, end, &working, &next);
      if (next == nullptr) {
        failed = TRUE;
        break;
      }
    } else if (code == EFI_IFR_END_OP) {
      if (depth > 0) depth--;
    } else if (code == EFI_IFR_GET_OP || code == EFI_IFR_SET_OP) {
      if (length < kStorageOpLength) {
        failed = TRUE;
        break;
      }
      UINT32 index = 0;
      UINT16 offset = 0;
      UINTN width = 0;
      UINT8 type = 0;
      if (StorageTarget(op, Control, &index, &offset, &width, &type)) {
        if (code == EFI_IFR_GET_OP) {
          SetExprValue(&a, type < EFI_IFR_TYPE_OTHER ? type : static_cast<UINT8>(EFI_IFR_TYPE_NUM_SIZE_64), 0);
          if (!EFI_ERROR(GetCachedValue(index, offset, width, a.Value, FALSE))) {
            working = a;
            PushExprValue(&working);
          }
        } else if (!EFI_ERROR(PopExprValue(&a))) {
          if (a.Type != kQuestionUndefined) SetCachedValue(index, offset, width, a.Value);
          working = a;
          PushExprValue(&working);
        }
      }
    } else if (IsComparison(code)) {
      if (!EFI_ERROR(PopExprValue(&b)) && (b.Type <= EFI_IFR_TYPE_BOOLEAN || b.Type == EFI_IFR_TYPE_STRING) &&
          !EFI_ERROR(PopExprValue(&a))) {
        INTN order = 0;
        if (!EFI_ERROR(CompareExprValues(&a, &b, nullptr, &order))) {
          ApplyQuestionOperator(op, &working, order);
          PushExprValue(&working);
        }
      }
    } else if (IsArithmetic(code) || IsConstant(code)) {
      if (IsConstant(code) && length < ConstantOpLength(code)) {
        failed = TRUE;
        break;
      }
      ApplyQuestionOperator(op, &working, 0);
      PushExprValue(&working);
    } else if (code == EFI_IFR_CONDITIONAL_OP) {
      if (!EFI_ERROR(PopExprValue(&c)) && !EFI_ERROR(PopExprValue(&b)) && !EFI_ERROR(PopExprValue(&a))) {
        PushExprValue(a.Value[0] != 0 ? &b : &c);
      }
    } else if (code == EFI_IFR_UNDEFINED_OP) {
      failed = TRUE;
      break;
    } else if (code == EFI_IFR_THIS_OP) {
      if (!EFI_ERROR(GetQuestionValueById(Control->QuestionId, Control->PageId, &a))) PushExprValue(&a);
    }
    if (code != EFI_IFR_MAP_OP && code != EFI_IFR_END_OP && IfrOpHasScope(op)) depth++;
    op = next;
    if (depth == 0) break;
  }
  if (!failed) {
    ExprValue top;
    if (!EFI_ERROR(PopExprValue(&top))) *Result = top;
  }
  LeaveExprFrame(&frame);
}
