// Condition levels, checks, page defaults and REF targets.
#include "engine/model/Conditions.h"

#include <cstring>

#include "EngineServices.h"
#include "PostManagerProtocol.h"
#include "engine/base/BaseLib.h"
#include "engine/hii/HiiStrings.h"
#include "engine/ifr/IfrExpression.h"
#include "engine/ifr/IfrReadWrite.h"
#include "engine/ifr/ParserVarstores.h"
#include "engine/ifr/ScopeIndex.h"
#include "engine/model/FormsModel.h"
#include "engine/model/QuestionAccess.h"
#include "engine/model/SetupData.h"
#include "engine/values/VariableCache.h"
#include "uefi/Guids.h"
#include "uefi/Protocol/DevicePathToText.h"
#include "uefi/Protocol/HiiDatabase.h"

// Decides how a setup control may be used at the moment, reports failing checks, loads a page's
// default values and resolves where REF controls lead. GetControlConditionState is the hub: it
// runs form-map expressions first, combines the condition scopes around the control into one
// level, then lets the access bits override that level. The check functions build on it and show a
// failing check in a message box. Defaults travel from a control's slots or an evaluated
// expression into the variable cache. Link resolution compares formset GUIDs or device-path texts,
// which stay cached per package list until FreeDevicePathTextCache or ResetConditionsState drops
// them.
UINT32 UserAccessLevel = 0;

namespace {

constexpr EFI_STRING_ID kInconsistencyTitle = 0x4C;
constexpr EFI_STRING_ID kSubmitTitle = 0x4D;
constexpr UINT8 kBoxOk = 1;
// A REF value is packed as question id (2), form id (2), formset GUID (16) and device-path string
// id (2), 22 bytes together.
constexpr UINTN kRefValueWidth = 22;
// Default ids are compared by their low byte only, so a stored id of 0x0120 matches a request for
// 0x20.
constexpr UINT16 kRefDefaultsMask = 0xFF;

BOOLEAN IsConditionCode(UINT8 Code) {
  return Code == EFI_IFR_SUPPRESS_IF_OP || Code == EFI_IFR_GRAY_OUT_IF_OP || Code == EFI_IFR_DISABLE_IF_OP ||
         Code == EFI_IFR_INCONSISTENT_IF_OP || Code == EFI_IFR_NO_SUBMIT_IF_OP;
}

// The two checks judge a value rather than hide a control, so ConditionLevel stops its descent
// when it meets one.
BOOLEAN IsCheckCode(UINT8 Code) { return Code == EFI_IFR_INCONSISTENT_IF_OP || Code == EFI_IFR_NO_SUBMIT_IF_OP; }

// Disable and suppress share one level; callers cannot tell them apart from the result. A code
// that is no condition yields the active level.
UINT8 LevelWhenTrue(UINT8 Code) {
  switch (Code) {
    case EFI_IFR_SUPPRESS_IF_OP:
    case EFI_IFR_DISABLE_IF_OP: return kConditionSuppressed;
    case EFI_IFR_GRAY_OUT_IF_OP: return kConditionGrayedOut;
    case EFI_IFR_INCONSISTENT_IF_OP: return kConditionInconsistent;
    case EFI_IFR_NO_SUBMIT_IF_OP: return kConditionNoSubmit;
    default: return kConditionActive;
  }
}

// Evaluates the condition op at Op for a copy of the control head; *Consumed 0 on failure.
BOOLEAN EvaluateAt(const SetupControlRecord* Head, const UINT8* Op, BOOLEAN* Value, UINTN* Consumed) {
  // The condition pointer is redirected in a copy, so the caller's record keeps its own
  // ConditionOp while inner scopes are evaluated for the same control.
  SetupControlRecord copy;
  memcpy(&copy, Head, sizeof(copy));
  copy.ConditionOp = const_cast<UINT8*>(Op);
  ExprValue result{};
  *Consumed = 0;
  EFI_STATUS status = EvaluateIfrExpression(&copy, &result, Consumed);
  // An undefined result is treated like an evaluation error; both report failure with a FALSE
  // value, which the callers take as "condition not met".
  if (EFI_ERROR(status) || result.Type == kExprUndefined) {
    *Value = FALSE;
    return FALSE;
  }
  *Value = ExprValueNumber(&result) != 0;
  return TRUE;
}

// The nested scopes met on the way from the outermost condition to the control.
struct NestRecord {
  // Index 0 is the outermost scope; entries at or beyond the current Depth carry no meaning.
  UINT8 Level[kConditionNestDepth];
  UINTN Depth;  // may exceed the kept entries; deeper ones count for the pairing of ENDs only
  VOID Open(UINT8 Value) {
    if (Depth < kConditionNestDepth) Level[Depth] = Value;
    Depth++;
  }
  VOID Close() {
    if (Depth != 0) Depth--;
  }
  // Folds the levels from the innermost scope outward. Suppressed sticks once met, grayed-out
  // yields only to a non-active level further out, and active or check levels are replaced by
  // whatever surrounds them. For example {grayed, active, suppressed} gives suppressed, {grayed,
  // active, active} gives grayed, and {active, grayed} stays grayed.
  UINT8 Combine() const {
    UINT8 level = kConditionActive;
    // Depth can pass the array size, so the loop starts at the last entry that was really stored.
    UINTN kept = Depth < kConditionNestDepth ? Depth : kConditionNestDepth;
    for (UINTN i = kept; i-- > 0;) {
      UINT8 value = Level[i];
      if (level == kConditionActive || level == kConditionInconsistent || level == kConditionNoSubmit) {
        level = value;
      } else if (level == kConditionGrayedOut && value != kConditionActive) {
        level = value;
      }
    }
    return level;
  }
};

// The level the condition scopes give, before the access rule: the outermost condition first,
// then the scopes between it and the control, innermost last. Only the scopes that hold the
// control are looked at (through the scope index), so a page costs the depth of its nesting per
// control, and conditions closed before the control are not evaluated.
UINT8 ConditionLevel(const SetupControlRecord* Control) {
  const UINT8* outer = Control->ConditionOp;
  const UINT8* end = nullptr;
  if (!GetConditionBounds(Control, &end) || !IsConditionCode(outer[0])) return kConditionActive;

  BOOLEAN value = FALSE;
  UINTN consumed = 0;
  // A condition that cannot be evaluated counts as false, and its whole scope, the control's op
  // with it, is passed over: the control counts as reached.
  if (!EvaluateAt(Control, outer, &value, &consumed)) return kConditionActive;
  // A true suppress, disable or check settles the result at once and spares the inner evaluations.
  // Gray-out is the exception because a suppress nested inside it can still outrank it.
  if (value && outer[0] != EFI_IFR_GRAY_OUT_IF_OP) return LevelWhenTrue(outer[0]);
  // Only a false check gets here; it has no effect on the controls around it, so there is nothing
  // further to combine.
  if (IsCheckCode(outer[0])) return kConditionActive;

  const UINT8* scopes[kConditionNestDepth];
  UINTN depth = 0;
  if (EFI_ERROR(GetEnclosingScopes(outer, Control->QuestionOp, scopes, kConditionNestDepth, &depth))) {
    // A control outside the condition's scope (a check, whose own op the record does not keep, or
    // an option asked about the condition around it) has that condition's level.
    return value ? LevelWhenTrue(outer[0]) : kConditionActive;
  }
  // Deeper scopes than the nest record keeps give no level of their own.
  UINTN kept = depth < kConditionNestDepth ? depth : kConditionNestDepth;
  // Zero-filled so that Depth starts at 0; the outermost scope is then entered with the value
  // already computed above, which is why the loop begins at scopes[1].
  NestRecord nest{};
  nest.Open(value ? LevelWhenTrue(outer[0]) : kConditionActive);
  for (UINTN i = 1; i < kept; i++) {
    const UINT8* op = scopes[i];
    if (!IsConditionCode(op[0])) {
      // Scopes that are not conditions, such as a question's own, still take a place so that the
      // nest mirrors the real nesting; their active level changes nothing in Combine.
      nest.Open(kConditionActive);
      continue;
    }
    BOOLEAN truth = FALSE;
    UINTN used = 0;
    if (!EvaluateAt(Control, op, &truth, &used)) {
      // As for the outermost: the control counts as reached inside it.
      nest.Open(kConditionActive);
      break;
    }
    nest.Open(truth ? LevelWhenTrue(op[0]) : kConditionActive);
    // Nothing inside a check is looked at, whether the check is true or false.
    if (IsCheckCode(op[0])) break;
  }
  return nest.Combine();
}

// Form-map READ and WRITE expressions of the question, and its VALUE default expressions.
VOID RunFormMapExpressions(const SetupControlRecord* Control) {
  // Walks the question's scope once, keeping the nesting depth to find its closing END. Because
  // this runs on each state query of a flagged control, merely asking for the state can store a
  // new question value.
  const UINT8* question = Control->QuestionOp;
  if (question == nullptr || !IfrOpHasScope(question)) return;
  const UINT8* end = GetIfrBytesEnd(question);
  if (end == nullptr) return;
  UINTN depth = 0;
  for (const UINT8* op = question; IfrOpFits(op, end); op += IfrOpLength(op)) {
    if (op[0] == EFI_IFR_END_OP) {
      // Reaching depth 0 means the question's own scope has closed; testing for 0 first keeps the
      // unsigned counter from wrapping on a stray END.
      if (depth == 0 || --depth == 0) break;
      continue;
    }
    if (IfrOpHasScope(op)) depth++;
    // The expression of a READ or WRITE starts at the op right behind it, so a last op without a
    // readable successor ends the walk.
    const UINT8* first = op + IfrOpLength(op);
    if (!IfrOpFits(first, end)) break;
    ExprValue result{};
    if (op[0] == EFI_IFR_READ_OP) {
      EvaluateQuestionExpression(first, Control, &result);
      // An undefined READ result leaves the question's current value as it is.
      if (result.Type != kQuestionUndefined) StoreQuestionValueById(Control->QuestionId, Control->PageId, &result);
    } else if (op[0] == EFI_IFR_WRITE_OP) {
      // The result is dropped: a WRITE expression is run for what its evaluation does, not for a
      // value.
      EvaluateQuestionExpression(first, Control, &result);
    } else if (op[0] == EFI_IFR_DEFAULT_OP && first[0] == EFI_IFR_VALUE_OP) {
      const UINT8* inner = first + IfrOpLength(first);
      if (IfrOpFits(inner, end)) EvaluateQuestionExpression(inner, Control, &result);
    }
  }
}

// Null when boot services are not set up or the protocol is not installed; ReportCheck then shows
// no box.
PostManagerProtocol* LocatePostManager() {
  PostManagerProtocol* manager = nullptr;
  if (EngineServices.BootServices == nullptr) return nullptr;
  EFI_STATUS status = EngineServices.BootServices->LocateProtocol(const_cast<EFI_GUID*>(&gPostManagerProtocolGuid),
                                                                  nullptr, reinterpret_cast<VOID**>(&manager));
  return EFI_ERROR(status) ? nullptr : manager;
}

// Shows the failing check's error string under the title; FALSE when no box could be shown.
BOOLEAN ReportCheck(const SetupControlRecord* Check, EFI_STRING_ID Title) {
  PostManagerProtocol* manager = LocatePostManager();
  if (manager == nullptr || manager->DisplayMessageBox == nullptr) return FALSE;
  // The title belongs to the driver's own package list, while the error text is looked up in the
  // list that declared the check. Both strings are released after the box closes.
  CHAR16* title = GetStringInCurrentLanguage(DriverHiiHandle, Title, nullptr);
  const UINT8* condition = Check->ConditionOp;
  // The error string id sits directly behind the two-byte op header of both check ops.
  EFI_STRING_ID error = condition != nullptr ? ReadIfrU16(condition, 2) : 0;
  CHAR16* text = GetStringInCurrentLanguage(reinterpret_cast<EFI_HII_HANDLE>(Check->HiiHandle), error, nullptr);
  CHAR16 empty[1] = {0};
  UINT8 chosen = 0;
  // A missing string is replaced by an empty one, so the box gets valid pointers even without a
  // translation. The chosen button is not used.
  manager->DisplayMessageBox(title != nullptr ? title : empty, text != nullptr ? text : empty, kBoxOk, &chosen);
  FreePoolAndClear(&title);
  FreePoolAndClear(&text);
  return TRUE;
}

// Whether the check is one of Question's own (its ops lie in the question's scope) and the user
// can neither see nor change that question: a hidden question's check does not block.
BOOLEAN IsCheckOfSuppressedQuestion(const SetupControlRecord* Question, const SetupControlRecord* Check) {
  // Ownership is decided by position in the IFR bytes, since a check that merely follows the
  // question in the page's list may belong to the form instead.
  if (Question == nullptr || Question->QuestionOp == nullptr || !ScopeHolds(Question->QuestionOp, Check->ConditionOp)) {
    return FALSE;
  }
  return GetControlConditionState(Question) == kConditionSuppressed;
}

// Goes through the page's controls in order and returns TRUE once a failing check has been shown.
// A failing check whose box cannot be shown is passed over and the search goes on, so FALSE covers
// that case as well as a page without failures.
BOOLEAN ReportFirstFailing(UINT32 PageId, UINT16 Type, UINT8 Level, EFI_STRING_ID Title) {
  UINT32 count = 0;
  if (EFI_ERROR(GetPageControlCount(PageId, &count))) return FALSE;
  const SetupControlRecord* question = nullptr;  // the last control before the checks met
  for (UINT32 i = 0; i < count; i++) {
    SetupControlRecord* control = nullptr;
    if (EFI_ERROR(GetPageControl(PageId, i, &control))) return FALSE;
    UINT16 type = control->ControlType & kControlTypeMask;
    if (type != kControlInconsistentIf && type != kControlNoSubmitIf) {
      question = control;
      continue;
    }
    // The level must match exactly. A check record with access bits set cannot match, because the
    // access rule yields only active, grayed or suppressed.
    if (type != Type || GetControlConditionState(control) != Level) continue;
    if (IsCheckOfSuppressedQuestion(question, control)) continue;
    if (ReportCheck(control, Title)) return TRUE;
  }
  return FALSE;
}

SetupPageRecord* PageAt(UINT32 PageId) {
  SetupPageRecord* page = nullptr;
  return EFI_ERROR(GetPageRecord(PageId, &page)) ? nullptr : page;
}

// The list starts with a 32-bit count, followed by one 32-bit offset per entry, measured from the
// start of the list. Index 2 thus reads its offset at byte 12. The fields are copied out with
// memcpy, so the list needs no alignment.
const FormsetGuidEntry* FormsetEntryAt(UINT16 Index) {
  const UINT8* list = SetupData.FormsetGuidList;
  if (list == nullptr) return nullptr;
  UINT32 count = 0;
  memcpy(&count, list, sizeof(count));
  if (Index >= count) return nullptr;
  UINT32 offset = 0;
  memcpy(&offset, list + sizeof(UINT32) * (1 + Index), sizeof(offset));
  return reinterpret_cast<const FormsetGuidEntry*>(list + offset);
}

// A page record stays in the table after its package list goes; two marker values in its handle
// field tell such slots from usable pages.
BOOLEAN IsLivePage(const SetupPageRecord* Page) {
  return Page != nullptr && Page->HiiHandle != kPageHandleNone && Page->HiiHandle != kPageHandleRemoved;
}

// The device-path text of each package list, made once per handle.
struct DevicePathText {
  UINT64 HiiHandle;
  CHAR16* Text;  // null: the list has no device path
};
// The cache owns the texts it holds. Callers of DevicePathTextOf borrow them and must neither free
// them nor keep them past FreeDevicePathTextCache.
DevicePathText* TextCache = nullptr;
UINTN TextCacheCount = 0;

const CHAR16* DevicePathTextOf(UINT64 HiiHandle) {
  for (UINTN i = 0; i < TextCacheCount; i++) {
    if (TextCache[i].HiiHandle == HiiHandle) return TextCache[i].Text;
  }
  EFI_DEVICE_PATH_PROTOCOL* path = nullptr;
  CHAR16* text = nullptr;
  // A failed lookup leaves the text null and is cached too, so a list without a device path is not
  // asked again for each page that uses it.
  if (!EFI_ERROR(GetHandleDevicePath(reinterpret_cast<EFI_HII_HANDLE>(HiiHandle), &path))) {
    ConvertDevicePathToText(path, &text);
  }
  auto* grown = static_cast<DevicePathText*>(ReallocateBuffer(TextCache, TextCacheCount * sizeof(DevicePathText),
                                                              (TextCacheCount + 1) * sizeof(DevicePathText)));
  // Without a cache entry nobody would own the text, so it is freed and the caller sees the same
  // null as for a list without a path.
  if (grown == nullptr) {
    FreePoolAndClear(&text);
    return nullptr;
  }
  TextCache = grown;
  TextCache[TextCacheCount++] = {HiiHandle, text};
  return text;
}

BOOLEAN SameText(const CHAR16* A, const CHAR16* B) {
  // Two nulls do not count as equal; otherwise a list without a device path could match a missing
  // string.
  if (A == nullptr || B == nullptr) return FALSE;
  for (; *A != 0 && *A == *B; A++, B++) {}
  // The loop stops at the end of A or at the first difference, so this last comparison also
  // rejects a prefix: "ab" against "abc" compares the terminator with "c".
  return *A == *B;
}

// The first live page whose package list's device path, as text, is the string of the REF's list.
BOOLEAN FindPageByDevicePathString(EFI_HII_HANDLE Handle, EFI_STRING_ID StringId, UINT32* PageId) {
  // String id 0 stands for no string. PageId is written only on a match, so callers must supply
  // their own fallback.
  if (StringId == 0) return FALSE;
  CHAR16* wanted = GetStringInCurrentLanguage(Handle, StringId, nullptr);
  if (wanted == nullptr) return FALSE;
  BOOLEAN found = FALSE;
  for (UINT32 i = 0; !found && i < GetPageCount(); i++) {
    SetupPageRecord* page = PageAt(i);
    if (!IsLivePage(page)) continue;
    if (SameText(DevicePathTextOf(page->HiiHandle), wanted)) {
      *PageId = i;
      found = TRUE;
    }
  }
  FreePoolAndClear(&wanted);
  return found;
}

BOOLEAN IsZeroGuid(const EFI_GUID* Guid) {
  static const EFI_GUID zero{};
  return memcmp(Guid, &zero, sizeof(zero)) == 0;
}

// Makes Child's parent Parent unless that closes a loop of parents.
VOID SetParentWithoutCycle(UINT32 Child, UINT32 Parent) {
  if (Child == Parent) return;
  SetupPageRecord* child = PageAt(Child);
  if (child == nullptr) return;
  UINT32 at = Parent;
  // Climbs from the new parent towards page 0, which ends the chain. With Child 5, Parent 7 and
  // page 7 already below page 5, the climb reaches 5 and nothing changes. The step limit ends the
  // climb even if the stored parents already form a loop.
  for (UINT32 steps = 0; at != 0 && steps <= GetPageCount(); steps++) {
    if (at == Child) return;
    SetupPageRecord* up = PageAt(at);
    if (up == nullptr) break;
    at = up->ParentPageId;
  }
  child->ParentPageId = static_cast<UINT16>(Parent);
}

BOOLEAN PageHoldsQuestion(UINT32 PageId, EFI_QUESTION_ID QuestionId) {
  UINT32 count = 0;
  if (EFI_ERROR(GetPageControlCount(PageId, &count))) return FALSE;
  for (UINT32 i = 0; i < count; i++) {
    SetupControlRecord* control = nullptr;
    // Records without a question op are skipped, so their QuestionId field cannot produce a false
    // match.
    if (!EFI_ERROR(GetPageControl(PageId, i, &control)) && control->QuestionOp != nullptr &&
        control->QuestionId == QuestionId) {
      return TRUE;
    }
  }
  return FALSE;
}

}  // namespace

// ---- levels ------------------------------------------------------------------------------------

UINT8 GetControlConditionState(const SetupControlRecord* Control) {
  if (Control == nullptr) return kConditionActive;
  // Must come before the level is computed, because a READ expression may change the very value
  // the conditions test.
  if ((Control->Flags & kControlFlagFormMapExpression) != 0) RunFormMapExpressions(Control);
  UINT8 level = ConditionLevel(Control);
  // Non-zero access bits replace the condition level altogether. A suppressed control with access
  // 2 comes out grayed for a limited user and active for any other.
  UINT32 access = (Control->Flags & kControlFlagAccessMask) >> 1;
  if (access != 0) {
    if (UserAccessLevel != kUserAccessLimited) return kConditionActive;
    if (access == 2) return kConditionGrayedOut;
    if (access == 3) return kConditionSuppressed;
    return kConditionActive;
  }
  return level;
}

UINT8 EvaluateConditionBytes(const SetupControlRecord* Control, const UINT8* ConditionOp, const UINT8* QuestionOp) {
  if (Control == nullptr) return kConditionActive;
  // The temporary record has zero Flags, so neither the form-map expressions nor the access rule
  // apply: the result is purely the level of the given condition bytes.
  SetupControlRecord head{};
  head.HiiHandle = Control->HiiHandle;
  head.PageId = Control->PageId;
  head.QuestionId = Control->QuestionId;
  head.ConditionOp = const_cast<UINT8*>(ConditionOp);
  head.QuestionOp = const_cast<UINT8*>(QuestionOp);
  return GetControlConditionState(&head);
}

// ---- checks ------------------------------------------------------------------------------------

BOOLEAN CheckInconsistentIf(UINT32 PageId) {
  return ReportFirstFailing(PageId, kControlInconsistentIf, kConditionInconsistent, kInconsistencyTitle);
}

// Covers every live page rather than one, and stops at the first check that was shown.
BOOLEAN CheckNoSubmitIf() {
  for (UINT32 i = 0; i < GetPageCount(); i++) {
    if (!IsLivePage(PageAt(i))) continue;
    if (ReportFirstFailing(i, kControlNoSubmitIf, kConditionNoSubmit, kSubmitTitle)) return TRUE;
  }
  return FALSE;
}

// ---- defaults ----------------------------------------------------------------------------------

UINTN EvaluateDefaultExpression(const SetupControlRecord* Control, UINT8* Value) {
  // Evaluates the question's first DEFAULT op if a VALUE op follows it, and returns the number of
  // bytes to store, or 0 when there is no usable result. Value must have room for the whole
  // ExprValue value array, since all of it is cleared whatever width is returned.
  if (Control == nullptr || Value == nullptr || Control->QuestionOp == nullptr) return 0;
  const UINT8* question = Control->QuestionOp;
  const UINT8* end = GetIfrBytesEnd(question);
  if (end == nullptr || !IfrOpHasScope(question)) return 0;
  const UINT8* close = nullptr;
  UINTN depth = 0;
  const UINT8* defaultOp = nullptr;
  for (const UINT8* op = question; IfrOpFits(op, end); op += IfrOpLength(op)) {
    if (op[0] == EFI_IFR_END_OP) {
      if (depth == 0 || --depth == 0) {
        close = op;
        break;
      }
      continue;
    }
    if (IfrOpHasScope(op)) depth++;
    if (op[0] == EFI_IFR_DEFAULT_OP && defaultOp == nullptr) defaultOp = op;
  }
  // A question whose scope does not close within the readable bytes is refused, even if a DEFAULT
  // was found in it.
  if (defaultOp == nullptr || close == nullptr) return 0;
  const UINT8* valueOp = defaultOp + IfrOpLength(defaultOp);
  if (!IfrOpFits(valueOp, end) || valueOp[0] != EFI_IFR_VALUE_OP) return 0;
  SetupControlRecord head{};
  head.HiiHandle = Control->HiiHandle;
  head.PageId = Control->PageId;
  head.QuestionId = Control->QuestionId;
  head.ConditionOp = const_cast<UINT8*>(valueOp);
  // Measures the DEFAULT with everything nested in it. A 5-byte DEFAULT holding a 2-byte VALUE, a
  // 3-byte constant and two 2-byte ENDs gives 5 + 2 + 3 + 2 + 2 = 14.
  UINTN scope = 0;
  UINTN d = 0;
  for (const UINT8* op = defaultOp; IfrOpFits(op, end); op += IfrOpLength(op)) {
    if (op[0] == EFI_IFR_END_OP) {
      if (d == 0 || --d == 0) {
        scope = static_cast<UINTN>(op + IfrOpLength(op) - defaultOp);
        break;
      }
    } else if (IfrOpHasScope(op)) {
      d++;
    }
  }
  // In this temporary record QuestionOp is the op just behind the DEFAULT's scope, not the
  // question itself.
  head.QuestionOp = scope != 0 ? const_cast<UINT8*>(defaultOp + scope) : nullptr;
  ExprValue result{};
  UINTN consumed = 0;
  if (EFI_ERROR(EvaluateIfrExpression(&head, &result, &consumed))) return 0;
  // An undefined result writes nothing.
  if (result.Type == kExprUndefined || result.Type == EFI_IFR_TYPE_UNDEFINED) return 0;
  // This starting width matters for BUFFER and REF results, whose width CopyTypedIfrValue leaves
  // as given; numbers and the other fixed types overwrite it.
  UINTN typedWidth = GetControlValueWidth(Control);
  if (typedWidth > sizeof(result.Value)) typedWidth = sizeof(result.Value);
  UINT8 typed[sizeof(result.Value)] = {};
  CopyTypedIfrValue(result.Type, result.Value, &typedWidth, typed, nullptr);
  // The value as the question stores it: arithmetic and question values are 64-bit, so a number
  // is cut or zero-extended to its storage width; a wider (text) storage keeps the value's width.
  UINTN width = GetQuestionStorageWidth(question);
  if (width == 0) width = GetControlValueWidth(Control);
  if (width > sizeof(result.Value)) width = sizeof(result.Value);
  if (width > sizeof(UINT64) && typedWidth < width) width = typedWidth;
  memset(Value, 0, sizeof(result.Value));
  // Copies the smaller of the two widths over the cleared buffer. A 64-bit 0x1FF for one-byte
  // storage becomes 0xFF; a BOOLEAN for two-byte storage copies one byte, leaves the second zero
  // and still returns 2.
  memcpy(Value, typed, typedWidth < width ? typedWidth : width);
  return width;
}

// Writes the defaults of all controls on the page that holds Control, not just its own. The
// returned status is that of the last write, or success when nothing had to be written.
EFI_STATUS LoadPageDefaults(const SetupControlRecord* Control, UINT16 DefaultId) {
  if (Control == nullptr) return EFI_INVALID_PARAMETER;
  SetupPageRecord* page = PageAt(Control->PageId);
  if (!IsLivePage(page)) return EFI_UNSUPPORTED;
  EFI_STATUS status = EFI_SUCCESS;
  for (UINT32 i = 0; i < page->ControlCount; i++) {
    SetupControlRecord* control = nullptr;
    if (EFI_ERROR(GetPageControl(page->PageId, i, &control))) break;
    UINTN w = control->SlotWidth;
    const UINT8* question = control->QuestionOp;
    UINT16 offset = GetQuestionVarOffsetForHandle(question, control->HiiHandle);
    UINTN width = GetQuestionStorageWidth(question);
    // Two slots of w bytes come first, then the entries, each a 2-byte id followed by w value
    // bytes. With w = 8 the entries start at bytes 16, 26, 36 and so on.
    const UINT8* entry = control->Slots + 2 * w;
    for (UINTN e = 0; w != 0 && e < control->DefaultCount; e++, entry += w + 2) {
      UINT16 id = 0;
      memcpy(&id, entry, sizeof(id));
      if ((id & kRefDefaultsMask) != (DefaultId & kRefDefaultsMask)) continue;
      UINT8 value[8] = {};
      memcpy(value, entry + 2, w < sizeof(value) ? w : sizeof(value));
      // At most 8 bytes are written from an entry, and no more than the question stores. When
      // several entries match, the last one stays.
      UINTN n = width < sizeof(value) ? width : sizeof(value);
      status = SetCachedValue(control->VariableIndex, offset, n, value);
    }
    // Runs after the stored entries, so a computed default replaces them, whichever DefaultId was
    // asked for.
    if ((control->Flags & kControlFlagComputedDefault) != 0) {
      UINT8 value[sizeof(ExprValue::Value)] = {};
      UINTN got = EvaluateDefaultExpression(control, value);
      if (got == 0) continue;
      status = SetCachedValue(control->VariableIndex, offset, got, value);
      if (DefaultId == 1 && StandardDefaults != nullptr) {
        status = AccessCachedBytes(kCacheWrite, StandardDefaults, control->VariableIndex, offset, got, value);
      }
    }
  }
  return status;
}

// ---- link targets ------------------------------------------------------------------------------

EFI_STATUS FindPageByFormsetForm(const EFI_GUID* FormsetGuid, UINT16 FormId, UINT32* PageId) {
  if (FormsetGuid == nullptr || PageId == nullptr) return EFI_INVALID_PARAMETER;
  for (UINT32 i = 0; i < GetPageCount(); i++) {
    SetupPageRecord* page = PageAt(i);
    // Unlike IsLivePage, this test passes over only kPageHandleNone, so a page marked
    // kPageHandleRemoved can still be found. The first match in page order wins.
    if (page == nullptr || page->HiiHandle == kPageHandleNone || page->FormId != FormId) continue;
    const FormsetGuidEntry* entry = FormsetEntryAt(page->FormsetIndex);
    if (entry != nullptr && memcmp(&entry->Guid, FormsetGuid, sizeof(EFI_GUID)) == 0) {
      *PageId = i;
      return EFI_SUCCESS;
    }
  }
  // Not found and bad arguments share this status; PageId is left untouched in both cases.
  return EFI_INVALID_PARAMETER;
}

// Goes from the package list to the driver handle that installed it and takes the device path from
// there. The path remains the property of that handle and must not be freed.
EFI_STATUS GetHandleDevicePath(EFI_HII_HANDLE HiiHandle, EFI_DEVICE_PATH_PROTOCOL** DevicePath) {
  if (DevicePath == nullptr) return EFI_INVALID_PARAMETER;
  *DevicePath = nullptr;
  if (HiiDatabaseProtocol == nullptr && EFI_ERROR(LocateHiiProtocols())) return EFI_NOT_READY;
  EFI_HANDLE driver = nullptr;
  EFI_STATUS status = HiiDatabaseProtocol->GetPackageListHandle(HiiDatabaseProtocol, HiiHandle, &driver);
  if (EFI_ERROR(status)) return status;
  return EngineServices.BootServices->HandleProtocol(driver, const_cast<EFI_GUID*>(&gEfiDevicePathProtocolGuid),
                                                     reinterpret_cast<VOID**>(DevicePath));
}

namespace {
EFI_DEVICE_PATH_TO_TEXT_PROTOCOL* toText = nullptr;  // located once
}  // namespace

EFI_STATUS ConvertDevicePathToText(const EFI_DEVICE_PATH_PROTOCOL* DevicePath, CHAR16** Text) {
  if (DevicePath == nullptr || Text == nullptr) return EFI_INVALID_PARAMETER;
  *Text = nullptr;
  if (toText == nullptr) {
    EFI_STATUS status = EngineServices.BootServices->LocateProtocol(
        const_cast<EFI_GUID*>(&gEfiDevicePathToTextProtocolGuid), nullptr, reinterpret_cast<VOID**>(&toText));
    if (EFI_ERROR(status)) {
      // Cleared after a failure so that the next call tries to locate the protocol again.
      toText = nullptr;
      return status;
    }
  }
  *Text = toText->ConvertDevicePathToText(DevicePath, FALSE, FALSE);
  return *Text != nullptr ? EFI_SUCCESS : EFI_NOT_FOUND;
}

VOID FreeDevicePathTextCache() {
  for (UINTN i = 0; i < TextCacheCount; i++) FreePoolAndClear(&TextCache[i].Text);
  FreePoolAndClear(&TextCache);
  TextCacheCount = 0;
}

// Besides the texts, the protocol pointer is forgotten, so the next conversion locates it afresh.
VOID ResetConditionsState() {
  FreeDevicePathTextCache();
  toText = nullptr;
  UserAccessLevel = 0;
}

// The length of the REF op tells which fields it has: a form id at 13, a question id at 15, a
// formset GUID at 17 and a device-path string id at 33. A 13-byte op has none of them and takes
// its target from the question's value.
EFI_STATUS ResolveRefTargets(SetupPageRecord* Page, SetupControlRecord* Control) {
  if (Page == nullptr || Control == nullptr) return EFI_INVALID_PARAMETER;
  const UINT8* op = Control->QuestionOp;
  if (op == nullptr || op[0] != EFI_IFR_REF_OP) return EFI_INVALID_PARAMETER;
  UINTN length = IfrOpLength(op);
  UINT32 holder = Page->PageId;
  EFI_HII_HANDLE handle = reinterpret_cast<EFI_HII_HANDLE>(Control->HiiHandle);
  // A plain 15-byte REF names only a form; its record is left as it stands.
  if (length == 15) return EFI_SUCCESS;
  if (length > 16) Control->RefQuestionId = ReadIfrU16(op, 15);
  UINT16 formId = ReadIfrU16(op, 13);
  EFI_GUID formset{};
  if (length >= 33) memcpy(&formset, op + 17, sizeof(formset));
  UINT32 target = 0;

  // Without a formset GUID, or with an all-zero one, the form is looked for in the formset of the
  // page that holds the REF. If it is not found, the destination stays unchanged.
  if ((length >= 17 && length <= 32) || ((length == 33 || length == 34) && IsZeroGuid(&formset))) {
    const FormsetGuidEntry* own = FormsetEntryAt(Page->FormsetIndex);
    if (own != nullptr && !EFI_ERROR(FindPageByFormsetForm(&own->Guid, formId, &target))) {
      Control->DestinationPageId = static_cast<UINT16>(target);
    }
  }
  if (length >= 33 && !IsZeroGuid(&formset)) {
    if (!EFI_ERROR(FindPageByFormsetForm(&formset, formId, &target))) {
      Control->DestinationPageId = static_cast<UINT16>(target);
      // A page reached through another formset's GUID gets the referring page as its parent.
      SetParentWithoutCycle(target, holder);
    }
    if (length <= 34) return EFI_SUCCESS;
  }
  if (length >= 35) {
    // The device path has the last word here: it replaces any page chosen by GUID above, and
    // without a match the link leads back to its own page.
    Control->DestinationPageId =
        static_cast<UINT16>(FindPageByDevicePathString(handle, ReadIfrU16(op, 33), &target) ? target : holder);
    return EFI_SUCCESS;
  }
  if (length == 13 && Control->SlotWidth == kRefValueWidth) {
    const UINT8* value = Control->Slots + Control->SlotWidth;  // the standard slot
    EFI_QUESTION_ID questionId = 0;
    UINT16 valueForm = 0;
    EFI_GUID valueFormset{};
    EFI_STRING_ID devicePath = 0;
    memcpy(&questionId, value, 2);
    memcpy(&valueForm, value + 2, 2);
    memcpy(&valueFormset, value + 4, sizeof(EFI_GUID));
    memcpy(&devicePath, value + 20, 2);
    BOOLEAN chosen = FALSE;
    // The device path takes precedence over the formset GUID. A value that names neither chooses
    // no page.
    if (devicePath != 0) {
      chosen = FindPageByDevicePathString(handle, devicePath, &target);
    } else if (!IsZeroGuid(&valueFormset)) {
      chosen = !EFI_ERROR(FindPageByFormsetForm(&valueFormset, valueForm, &target));
    }
    // The page must really contain the named question; otherwise the link stays on its own page
    // and RefQuestionId is not touched.
    if (chosen && PageHoldsQuestion(target, questionId)) {
      Control->DestinationPageId = static_cast<UINT16>(target);
      Control->RefQuestionId = questionId;
    } else {
      Control->DestinationPageId = static_cast<UINT16>(holder);
    }
  }
  return EFI_SUCCESS;
}
