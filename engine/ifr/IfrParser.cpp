// The IFR form parser.
#include "engine/ifr/IfrParser.h"

#include <cstring>

#include "EngineServices.h"
#include "engine/base/BaseLib.h"
#include "engine/ifr/IfrExpression.h"
#include "engine/ifr/ParserVarstores.h"
#include "engine/model/FormsModel.h"
#include "engine/model/QuestionAccess.h"
#include "engine/session/Callbacks.h"
#include "engine/session/FormsUi.h"
#include "uefi/Guids.h"

// In this parser only the null test on this pointer matters: ParsePage flags the top page of a
// formset in one way when it is null and in another when it is set. The array is not owned here,
// and ResetIfrParserState clears the pointer without freeing it.
EFI_HII_HANDLE* SendFormHandles = nullptr;
UINTN SendFormHandleCount = 0;
// When SendFormHandles is set and this is null, each formset counts as asked for except the driver
// health and user credential ones.
const EFI_GUID* SendFormFormsetGuid = nullptr;

// Each entry owns an open event and a pool copy of the control that is the event's context. Both
// are released together in CloseRefreshEvents.
RefreshEventEntry* RefreshEvents = nullptr;
UINTN RefreshEventCount = 0;

namespace {

constexpr UINTN kScopeStackStep = 100;
constexpr UINTN kFormIdMapStart = 100;
constexpr UINTN kFormIdMapStep = 50;
// Four bytes of header and form id plus one method entry of 18 bytes, which is a 2-byte title id
// and a 16-byte GUID.
constexpr UINTN kFormMapMinimum = 22;
constexpr UINTN kFormMapMethodSize = 18;
// A FORM_SET may be as short as 23 bytes, so the class GUID begins just past its guaranteed part
// and needs a length check of its own.
constexpr UINTN kClassGuidOffset = 23;
constexpr UINTN kFormSetTitleOffset = 18;
constexpr UINT32 kRootLinkDoubleFiller = 7;

BOOLEAN SameGuid(const EFI_GUID* A, const EFI_GUID* B) { return memcmp(A, B, sizeof(EFI_GUID)) == 0; }

// Gives an all-zero GUID when the 16 bytes do not lie inside the op. At offset 2, for instance,
// the op must be at least 18 bytes long.
EFI_GUID ReadGuid(const UINT8* Op, UINTN Offset) {
  EFI_GUID guid{};
  if (Offset + sizeof(EFI_GUID) <= IfrOpLength(Op)) memcpy(&guid, Op + Offset, sizeof(guid));
  return guid;
}

BOOLEAN IsConditionOp(UINT8 Code) {
  return Code == EFI_IFR_SUPPRESS_IF_OP || Code == EFI_IFR_GRAY_OUT_IF_OP || Code == EFI_IFR_DISABLE_IF_OP ||
         Code == EFI_IFR_INCONSISTENT_IF_OP || Code == EFI_IFR_NO_SUBMIT_IF_OP;
}

// The conditions ParseFormPackage can record as formset-level. The two checks are left out because
// they become controls of their own.
BOOLEAN IsVisibilityCondition(UINT8 Code) {
  return Code == EFI_IFR_SUPPRESS_IF_OP || Code == EFI_IFR_GRAY_OUT_IF_OP || Code == EFI_IFR_DISABLE_IF_OP;
}

// The shortest op the parser and the question scan read fields of, by opcode.
UINTN MinimumOpLength(UINT8 Code) {
  // Because IsIfrOpWellFormed enforces these lengths, code after it can read the fixed fields
  // without testing again. Optional fields beyond them still need a test: a REF passes with 13
  // bytes, but its form id at offset 13 needs 15 and its question id at offset 15 needs 17. Raise
  // a value here before reading a further field unconditionally.
  switch (Code) {
    case EFI_IFR_FORM_OP:
    case EFI_IFR_SUBTITLE_OP:
    case EFI_IFR_TEXT_OP:
    case EFI_IFR_ONE_OF_OPTION_OP: return 6;
    case EFI_IFR_ONE_OF_OP:
    case EFI_IFR_CHECKBOX_OP:
    case EFI_IFR_NUMERIC_OP:
    case EFI_IFR_DATE_OP:
    case EFI_IFR_TIME_OP:
    case EFI_IFR_ORDERED_LIST_OP: return 14;
    case EFI_IFR_PASSWORD_OP:
    case EFI_IFR_ACTION_OP:
    case EFI_IFR_STRING_OP:
    case EFI_IFR_REF_OP: return 13;
    case EFI_IFR_RESET_BUTTON_OP: return 8;
    case EFI_IFR_FORM_SET_OP: return 23;
    case EFI_IFR_NO_SUBMIT_IF_OP:
    case EFI_IFR_INCONSISTENT_IF_OP:
    case EFI_IFR_VARSTORE_DEVICE_OP:
    case EFI_IFR_FORM_MAP_OP:  // a short FORM_MAP has its own result
      return 4;
    case EFI_IFR_RULE_OP:
    case EFI_IFR_REFRESH_OP: return 3;
    case EFI_IFR_VARSTORE_OP: return 22;
    case EFI_IFR_VARSTORE_NAME_VALUE_OP: return 20;
    case EFI_IFR_VARSTORE_EFI_OP: return 26;
    case EFI_IFR_DEFAULT_OP: return 5;
    case EFI_IFR_GUID_OP:
    case EFI_IFR_REFRESH_ID_OP: return 18;
    default: return 2;
  }
}

// The END that closes the scope Op opens, or null when it does not close before End.
const UINT8* FindScopeEnd(const UINT8* Op, const UINT8* End) {
  // The walk starts at Op itself, so the depth becomes 1 at once and returns to 0 at the matching
  // END. With one nested scope it runs 1, 2, 1, 0. A malformed op before that point stops the loop
  // and gives null, as does an op that opens no scope.
  if (!IfrOpHasScope(Op)) return nullptr;
  UINTN depth = 0;
  for (const UINT8* op = Op; IsIfrOpWellFormed(op, End); op += IfrOpLength(op)) {
    if (op[0] == EFI_IFR_END_OP) {
      if (depth == 0 || --depth == 0) return op;
    } else if (IfrOpHasScope(op)) {
      depth++;
    }
  }
  return nullptr;
}

// ---- scope stack -------------------------------------------------------------------------------

UINT8* ScopeStack = nullptr;
// Shared by ParseFormPackage and the WalkBody calls below it, one opcode byte for each open scope.
// Pushes and pops must therefore balance across these functions.
UINTN ScopeDepth = 0;
UINTN ScopeCapacity = 0;

// ---- form-id map -------------------------------------------------------------------------------

struct FormIdMapEntry {
  UINT16 FormId;
  // The page that holds a REF to this form, or 0 when no parent is known. ParsePage takes 0 as the
  // mark of a formset's top page.
  UINT16 ParentPageId;
  // 0 while the form is known only from a REF and its FORM op has not been met.
  UINT16 PageId;
};
FormIdMapEntry* FormIdMap = nullptr;
UINTN FormIdMapCount = 0;
UINTN FormIdMapCapacity = 0;

FormIdMapEntry* FindFormEntry(UINT16 FormId) {
  for (UINTN i = 0; i < FormIdMapCount; i++) {
    if (FormIdMap[i].FormId == FormId) return &FormIdMap[i];
  }
  return nullptr;
}

FormIdMapEntry* FindPageEntry(UINT16 PageId) {
  // Page id 0 is refused because entries that still wait for their FORM op hold 0 and would match.
  for (UINTN i = 0; PageId != 0 && i < FormIdMapCount; i++) {
    if (FormIdMap[i].PageId == PageId) return &FormIdMap[i];
  }
  return nullptr;
}

EFI_STATUS AppendFormEntry(UINT16 FormId, UINT16 Parent, UINT16 PageId) {
  if (FormIdMapCount == FormIdMapCapacity) {
    // The first allocation holds 100 entries and later ones add 50, so the 101st entry raises the
    // capacity to 150. The globals change only after the allocation succeeds, which leaves the map
    // usable on failure.
    UINTN capacity = FormIdMapCapacity == 0 ? kFormIdMapStart : FormIdMapCapacity + kFormIdMapStep;
    auto* grown = static_cast<FormIdMapEntry*>(
        ReallocateBuffer(FormIdMap, FormIdMapCapacity * sizeof(FormIdMapEntry), capacity * sizeof(FormIdMapEntry)));
    if (grown == nullptr) return EFI_OUT_OF_RESOURCES;
    FormIdMap = grown;
    FormIdMapCapacity = capacity;
  }
  FormIdMap[FormIdMapCount++] = {FormId, Parent, PageId};
  return EFI_SUCCESS;
}

// ---- the package being parsed ------------------------------------------------------------------

struct PackageState {
  const UINT8* End;
  EFI_GUID FormsetGuid;
  EFI_STRING_ID FormsetTitle;
  UINT16 Class;
  UINT16 Subclass;
  const UINT8* FormsetCondition;  // the formset-level condition while it is open
  UINTN FormsetConditionDepth;    // scope depth below it: only its own END closes it
};
PackageState Package;

// One walk of a form body, or of a question's scope for its checks.
struct FormWalk {
  // The outermost open condition of this walk, or null. For a question in a GRAY_OUT_IF inside a
  // SUPPRESS_IF it is the SUPPRESS_IF, whose expression alone is then recorded for the control.
  const UINT8* ConditionPointer;
  // Counts the open conditions, so the pointer is set on the step from 0 to 1 and cleared on the
  // step from 1 to 0. The END of an inner condition leaves the outer one in force.
  UINTN ConditionDepth;
  // Set by a LOCKED op and not cleared again during the walk. It is set before the control of that
  // op is built, so that control and the later ones are read-only.
  BOOLEAN ReadOnlyLatch;
  // Grows by the number of ops in each control scope that is passed over, the closing END
  // included. A control gets the value from before its own scope is counted.
  UINT16 ScopeOrdinal;
  BOOLEAN ChecksOnly;  // the re-walk of a question's scope: only checks, no formset-level condition
};

// The id the next appended page will get; ids start at 1 because page 0 holds the root links. A
// page is appended only after its body is walked, so its header and all its controls read the same
// number here.
UINT16 ParsePageId() {
  UINT32 count = GetParsePageCount();
  return static_cast<UINT16>(count == 0 ? 1 : count);
}

UINT16 ControlTypeOf(UINT8 Code) {
  switch (Code) {
    case EFI_IFR_SUBTITLE_OP: return kControlSubtitle;
    case EFI_IFR_TEXT_OP: return kControlText;
    case EFI_IFR_ONE_OF_OP: return kControlOneOf;
    case EFI_IFR_CHECKBOX_OP: return kControlCheckbox;
    case EFI_IFR_NUMERIC_OP: return kControlNumeric;
    case EFI_IFR_PASSWORD_OP: return kControlPassword;
    case EFI_IFR_LOCKED_OP: return kControlRootEntry;
    case EFI_IFR_ACTION_OP: return kControlAction;
    case EFI_IFR_RESET_BUTTON_OP: return kControlResetButton;
    case EFI_IFR_REF_OP: return kControlRef;
    case EFI_IFR_NO_SUBMIT_IF_OP: return kControlNoSubmitIf;
    case EFI_IFR_INCONSISTENT_IF_OP: return kControlInconsistentIf;
    case EFI_IFR_RULE_OP: return kControlRule;
    case EFI_IFR_DATE_OP: return kControlDate;
    case EFI_IFR_TIME_OP: return kControlTime;
    case EFI_IFR_STRING_OP: return kControlString;
    case EFI_IFR_ORDERED_LIST_OP: return kControlOrderedList;
    case EFI_IFR_MODAL_TAG_OP: return kControlRootEntry;
    default: return 0xFFFF;  // creates no control
  }
}

BOOLEAN HasPromptField(UINT8 Code) {
  // The question test is handed the address of a lone opcode byte, so it relies on IsIfrQuestionOp
  // reading nothing beyond the opcode.
  return Code == EFI_IFR_SUBTITLE_OP || Code == EFI_IFR_TEXT_OP || Code == EFI_IFR_RESET_BUTTON_OP ||
         IsIfrQuestionOp(&Code);
}

// The device-path string of a VARSTORE_DEVICE op in the op's scope; 0 when none.
EFI_STRING_ID FindDevicePathString(const UINT8* Op, const UINT8* End) {
  // FindScopeEnd has already checked each op up to the closing END, so the loop below can step by
  // length bytes alone. The first match wins, even in a nested scope.
  const UINT8* close = FindScopeEnd(Op, End);
  if (close == nullptr) return 0;
  for (const UINT8* op = Op + IfrOpLength(Op); op < close; op += IfrOpLength(op)) {
    if (op[0] == EFI_IFR_VARSTORE_DEVICE_OP) return ReadIfrU16(op, 2);
  }
  return 0;
}

// Whether the question's scope holds a READ, WRITE or MAP op.
BOOLEAN HasFormMapExpression(const UINT8* Op, const UINT8* End) {
  const UINT8* close = FindScopeEnd(Op, End);
  if (close == nullptr) return FALSE;
  for (const UINT8* op = Op + IfrOpLength(Op); op < close; op += IfrOpLength(op)) {
    if (op[0] == EFI_IFR_READ_OP || op[0] == EFI_IFR_WRITE_OP || op[0] == EFI_IFR_MAP_OP) return TRUE;
  }
  return FALSE;
}

UINTN WalkBody(EFI_HII_HANDLE HiiHandle, const UINT8* Ops, UINTN Length, UINT8** PageBuffer, UINTN* Capacity,
               UINTN* Used, FormWalk* Walk);

// Builds, stores and lists the control of Op. FALSE when the walk must stop.
BOOLEAN CreateControl(EFI_HII_HANDLE HiiHandle, const UINT8* Op, const UINT8* End, UINT16 Type, UINT8** PageBuffer,
                      UINTN* Capacity, UINTN* Used, FormWalk* Walk) {
  const UINT8 code = Op[0];
  const BOOLEAN question = IsIfrQuestionOp(Op);
  const BOOLEAN check = Type == kControlInconsistentIf || Type == kControlNoSubmitIf;
  // An open formset-level condition takes precedence over one inside the form. In the walk of a
  // question's scope the walk's own pointer is used, and WalkBody has already set it to the check
  // op itself unless another condition encloses the check.
  const UINT8* condition =
      (!Walk->ChecksOnly && Package.FormsetCondition != nullptr) ? Package.FormsetCondition : Walk->ConditionPointer;
  if (code == EFI_IFR_RULE_OP) {
    // The rule's own expression, for it alone: only when a whole op follows the RULE op.
    const UINT8* expression = Op + IfrOpLength(Op);
    condition = IsIfrOpWellFormed(expression, End) ? expression : nullptr;
  }

  UINTN w = 0;
  UINT8* mfg = nullptr;
  UINT8* std = nullptr;
  QuestionDefaultEntry* list = nullptr;
  QuestionScan scan{};
  UINT32 flags = 0;
  UINTN n = 0;
  if (question) {
    // Fills the value width, the two standard default buffers, the list of further defaults and
    // the flags. A null manufacturing buffer is the sign of failure. The buffers and the list
    // belong to this method, which frees them once they are copied into the record.
    n = CollectQuestionDefaults(HiiHandle, Op, &w, &mfg, &std, &list, &flags, condition, &scan);
    if (mfg == nullptr) return FALSE;
  }
  flags |= kControlFlagParsed;
  if (Walk->ReadOnlyLatch) flags |= kControlFlagReadOnly;

  UINTN size = SetupControlRecordSize(w, n);
  auto* record = static_cast<SetupControlRecord*>(AllocateZeroedBuffer(size));
  if (record == nullptr) {
    FreePoolAndClear(&mfg);
    FreePoolAndClear(&std);
    FreeQuestionDefaults(&list);
    return FALSE;
  }
  record->HiiHandle = reinterpret_cast<UINT64>(HiiHandle);
  record->VariableIndex = scan.VariableIndex;
  if (question) record->QuestionId = ReadIfrU16(Op, 6);
  if (code == EFI_IFR_RULE_OP) record->QuestionId = ReadIfrU8(Op, 2);
  if (question) record->DevicePathStringId = FindDevicePathString(Op, End);
  record->DefaultCount = static_cast<UINT8>(n);
  if (code == EFI_IFR_REF_OP && IfrOpLength(Op) > 16) record->RefQuestionId = ReadIfrU16(Op, 15);
  record->ControlType = Type;
  record->PageId = ParsePageId();
  // Controls other than a REF keep the no-destination mark. A REF gets 0 when it names no form or
  // an unknown one. A REF to a later form resolves too, because BuildFormIdMap numbers all pages
  // of the formset before the first is parsed.
  record->DestinationPageId = kNoDestinationPage;
  if (code == EFI_IFR_REF_OP) {
    UINT16 formId = IfrOpLength(Op) >= 15 ? ReadIfrU16(Op, 13) : 0;
    record->DestinationPageId = formId == 0 ? 0 : FindPageIdByFormId(formId);
  }
  record->Flags = flags;
  if (HasPromptField(code)) {
    record->PromptStringId = ReadIfrU16(Op, 2);
    if (code != EFI_IFR_SUBTITLE_OP) record->HelpStringId = ReadIfrU16(Op, 4);
  }
  record->ScopeOrdinal = Walk->ScopeOrdinal;
  // The op pointers lead into the form package and nothing is copied, so the package bytes must
  // outlive the record. A check has no question op and is reached through its condition op alone.
  record->QuestionOp = check ? nullptr : const_cast<UINT8*>(Op);
  record->ConditionOp = const_cast<UINT8*>(condition);
  record->ValueWidth = static_cast<UINT16>(w);
  record->SlotWidth = static_cast<UINT16>(w);
  // Slots holds the manufacturing value, the standard value, then an id and a value for each
  // further default. With a width of 2 and one further default these lie at offsets 0, 2, 4 and 6,
  // 8 bytes in all.
  if (w != 0) {
    memcpy(record->Slots, mfg, w);
    memcpy(record->Slots + w, std, w);
    // Further defaults are stored only for the widths of whole integers. The loop follows the list
    // and not the count, so the list must not be longer than the count that sized the record.
    if (w == 1 || w == 2 || w == 4 || w == 8) {
      UINT8* at = record->Slots + 2 * w;
      for (QuestionDefaultEntry* e = list; e != nullptr; e = e->Next, at += w + 2) {
        memcpy(at, &e->DefaultId, 2);
        memcpy(at + 2, e->Value, w);
      }
    }
  }
  FreePoolAndClear(&mfg);
  FreePoolAndClear(&std);
  FreeQuestionDefaults(&list);

  // The page is taken from *PageBuffer anew each time, because appending an offset can move the
  // buffer and leave an older pointer dangling.
  auto* page = reinterpret_cast<SetupPageRecord*>(*PageBuffer);
  if ((page->Flags & kPageFlagStandardFormMap) != 0 && !check && IfrOpHasScope(Op) && HasFormMapExpression(Op, End)) {
    record->Flags |= kControlFlagFormMapExpression;
  }
  if ((record->Flags & kControlFlagRefreshEvent) != 0 &&
      EFI_ERROR(CreateRefreshEventGroup(record, &scan.RefreshEventGroup))) {
    FreePoolAndClear(&record);
    return FALSE;
  }
  // This needs QuestionOp, set above, and must come before the store: the local record is freed
  // right after it, so a later change would not reach the stored control.
  if (code == EFI_IFR_CHECKBOX_OP) record->ControlType = ClassifyGuidOpcodeScope(record);

  UINT32 offset = 0;
  EFI_STATUS status = StoreControlRecord(record, size, &offset);
  FreePoolAndClear(&record);
  if (EFI_ERROR(status)) return FALSE;
  // The page keeps its controls as a list of 32-bit offsets into the control blob, in the order
  // they are met. Checks made by the walk below therefore follow their question.
  if (EFI_ERROR(AppendToBuffer(PageBuffer, Capacity, Used, &offset, sizeof(offset)))) return FALSE;

  // Checks inside the question: its scope walked again (once per kind met, each walk making both).
  if (question && !Walk->ChecksOnly && IfrOpHasScope(Op)) {
    const UINT8* close = FindScopeEnd(Op, End);
    const UINT8* inner = Op + IfrOpLength(Op);
    for (int pass = 0; close != nullptr && pass < 2; pass++) {
      if ((pass == 0 && !scan.HasInconsistentIf) || (pass == 1 && !scan.HasNoSubmitIf)) continue;
      // The inner walk inherits the read-only state and the ordinal but starts with no open
      // condition, so a check becomes its own condition. Its length stops short of the question's
      // closing END, and the last field keeps it from starting further walks.
      FormWalk checks = {nullptr, 0, Walk->ReadOnlyLatch, Walk->ScopeOrdinal, TRUE};
      WalkBody(HiiHandle, inner, static_cast<UINTN>(close - inner), PageBuffer, Capacity, Used, &checks);
    }
  }
  return TRUE;
}

UINTN WalkBody(EFI_HII_HANDLE HiiHandle, const UINT8* Ops, UINTN Length, UINT8** PageBuffer, UINTN* Capacity,
               UINTN* Used, FormWalk* Walk) {
  const UINT8* end = Ops + Length;
  // Scopes below this depth were opened by the caller. An END met at this depth ends the walk
  // without popping the caller's opcode.
  const UINTN baseDepth = ScopeDepth;
  const UINT8* op = Ops;
  while (IsIfrOpWellFormed(op, end)) {
    const UINT8 code = op[0];
    UINTN length = IfrOpLength(op);
    if (code == EFI_IFR_END_OP) {
      UINT8 popped = 0;
      if (ScopeDepth <= baseDepth || EFI_ERROR(PopScopeOpcode(&popped))) return static_cast<UINTN>(op + length - Ops);
      // The END of the form counts as walked, so the caller resumes at the op after it.
      if (popped == EFI_IFR_FORM_OP || popped == EFI_IFR_FORM_MAP_OP) return static_cast<UINTN>(op + length - Ops);
      if (IsConditionOp(popped) && Walk->ConditionDepth != 0 && --Walk->ConditionDepth == 0) {
        Walk->ConditionPointer = nullptr;
      }
      op += length;
      continue;
    }
    // A failure returns the full length. For a page that length runs to the end of the package, so
    // ParseFormPackage finds no further op to parse.
    if (IfrOpHasScope(op) && EFI_ERROR(PushScopeOpcode(code))) return Length;

    if (code == EFI_IFR_LOCKED_OP && !Walk->ChecksOnly) Walk->ReadOnlyLatch = TRUE;
    if (code == EFI_IFR_MODAL_TAG_OP && !Walk->ChecksOnly) {
      reinterpret_cast<SetupPageRecord*>(*PageBuffer)->Flags |= kPageFlagModal;
    }
    if (IsConditionOp(code)) {
      if (Walk->ConditionDepth == 0) Walk->ConditionPointer = op;
      Walk->ConditionDepth++;
    }

    UINT16 type = ControlTypeOf(code);
    BOOLEAN check = type == kControlInconsistentIf || type == kControlNoSubmitIf;
    // In a question's scope only the checks become controls. Other conditions there are still
    // counted above, so that their ENDs balance.
    if (Walk->ChecksOnly && !check) type = 0xFFFF;
    if (type != 0xFFFF) {
      if (!CreateControl(HiiHandle, op, end, type, PageBuffer, Capacity, Used, Walk)) return Length;
      // A control's scope is passed over, but for conditions and for a subtitle that holds ops.
      BOOLEAN emptySubtitle = code == EFI_IFR_SUBTITLE_OP && IfrOpHasScope(op) && IsIfrOpWellFormed(op + length, end) &&
                              op[length] == EFI_IFR_END_OP;
      if (IfrOpHasScope(op) && !IsConditionOp(code) && (code != EFI_IFR_SUBTITLE_OP || emptySubtitle)) {
        const UINT8* close = FindScopeEnd(op, end);
        if (close == nullptr) return Length;
        UINT16 passed = 0;
        // Counts the ops of the skipped scope and its closing END. A NUMERIC whose scope holds a
        // single DEFAULT adds 2.
        for (const UINT8* p = op + length; p <= close; p += IfrOpLength(p)) passed++;
        Walk->ScopeOrdinal = static_cast<UINT16>(Walk->ScopeOrdinal + passed);
        // Stops at the closing END and not behind it, so the END branch above pops the opcode that
        // was pushed for this control.
        op = close;
        continue;
      }
    }
    op += length;
  }
  return Length;
}

// While the list is parsed again into the slots of its removed pages, its link on page 0 is still
// there: it is pointed at the formset's first page as this parse numbers it, and moves with that
// page, instead of a second link being made. FALSE when page 0 holds no link to a removed page of
// the list.
BOOLEAN ReuseRootLink(EFI_HII_HANDLE HiiHandle, UINT16 FirstPageId) {
  auto* page0 = reinterpret_cast<SetupPageRecord*>(ParseTables.Page0);
  if (page0 == nullptr || ControlBlob == nullptr) return FALSE;
  for (UINT32 c = 0; c < page0->ControlCount; c++) {
    UINT32 offset = page0->ControlOffsets[c];
    // An offset whose record would run past the used part of the blob is skipped before the record
    // is read.
    if (offset + sizeof(SetupControlRecord) > ControlBlobUsed) continue;
    auto* link = reinterpret_cast<SetupControlRecord*>(ControlBlob + offset);
    // The type is compared under the mask because ControlType can carry other bits beside the
    // type.
    if (link->HiiHandle != reinterpret_cast<UINT64>(HiiHandle) || (link->ControlType & kControlTypeMask) != kControlRef)
      continue;
    const SetupPageRecord* target = GetParsePageRecord(link->DestinationPageId);
    if (target == nullptr || target->HiiHandle != kPageHandleRemoved) continue;
    link->DestinationPageId = FirstPageId;
    return TRUE;
  }
  return FALSE;
}

// Appends a link to the formset's first page to page 0.
EFI_STATUS AppendRootLink(EFI_HII_HANDLE HiiHandle, UINT16 FirstPageId) {
  // A reused link adds no entry to page 0, so RootLinkCount stays as it is.
  if (PackageRemovalPending && ReuseRootLink(HiiHandle, FirstPageId)) return EFI_SUCCESS;
  EFI_STATUS status;
  // The first link of all creates page 0 with an empty header, which the offsets then follow.
  if (ParseTables.Page0Capacity == 0) {
    SetupPageRecord empty{};
    status =
        AppendToBuffer(&ParseTables.Page0, &ParseTables.Page0Capacity, &ParseTables.Page0Used, &empty, sizeof(empty));
    if (EFI_ERROR(status)) return status;
  }
  UINT32 zero = 0;
  status = AppendToBuffer(&ParseTables.Page0, &ParseTables.Page0Capacity, &ParseTables.Page0Used, &zero, sizeof(zero));
  // One zero entry goes before each link's offset, and a second one when seven links already
  // exist. The eighth link therefore takes three entries and the others two.
  if (!EFI_ERROR(status) && RootLinkCount == kRootLinkDoubleFiller) {
    status =
        AppendToBuffer(&ParseTables.Page0, &ParseTables.Page0Capacity, &ParseTables.Page0Used, &zero, sizeof(zero));
  }
  if (EFI_ERROR(status)) return EFI_OUT_OF_RESOURCES;
  SetupControlRecord link{};
  link.HiiHandle = reinterpret_cast<UINT64>(HiiHandle);
  link.ControlType = kControlRef;
  link.DestinationPageId = FirstPageId;
  link.Flags = kControlFlagParsed;
  UINT32 offset = 0;
  status = StoreControlRecord(&link, sizeof(link), &offset);
  if (!EFI_ERROR(status)) {
    status =
        AppendToBuffer(&ParseTables.Page0, &ParseTables.Page0Capacity, &ParseTables.Page0Used, &offset, sizeof(offset));
  }
  if (EFI_ERROR(status)) return EFI_OUT_OF_RESOURCES;
  // Counted only once the record is stored and its offset listed, so a failed append does not
  // shift the position of the double filler.
  RootLinkCount++;
  return EFI_SUCCESS;
}

BOOLEAN IsPrecompiledFormset(const EFI_GUID* Guid) {
  for (UINTN i = 0; PrecompiledFormsetGuids != nullptr && i < PrecompiledFormsetGuidCount; i++) {
    if (SameGuid(&PrecompiledFormsetGuids[i], Guid)) return TRUE;
  }
  return FALSE;
}

// Starts, walks and appends the page of the FORM or FORM_MAP at Op; *Consumed the bytes walked.
EFI_STATUS ParsePage(EFI_HII_HANDLE HiiHandle, const UINT8* Op, UINTN* Consumed, BOOLEAN* DriverHealthTop) {
  SetupPageRecord page{};
  UINTN length = IfrOpLength(Op);
  page.HiiHandle = reinterpret_cast<UINT64>(HiiHandle);
  page.FormId = ReadIfrU16(Op, 2);
  page.PageId = ParsePageId();
  // Relies on BuildFormIdMap having run for this formset, with pages numbered in the same order in
  // which they are parsed.
  page.ParentPageId = FindParentByPageId(page.PageId);
  EFI_STATUS status = FindOrAddFormsetGuid(&Package.FormsetGuid, Package.Class, Package.Subclass, &page.FormsetIndex);
  if (EFI_ERROR(status)) return status;
  if (Op[0] == EFI_IFR_FORM_OP) {
    page.TitleStringId = ReadIfrU16(Op, 4);
  } else {
    // The general op check lets a FORM_MAP of 4 bytes pass, so the length is tested here before
    // the title at offset 4 is read.
    if (length < kFormMapMinimum) return EFI_INVALID_PARAMETER;
    page.TitleStringId = ReadIfrU16(Op, 4);
    // Looks for the standard method and takes its title; without it the title of the first method
    // stays. An op of 40 bytes has entries at 4 and 22, each with its GUID 2 bytes in.
    for (UINTN at = 4; at + kFormMapMethodSize <= length; at += kFormMapMethodSize) {
      EFI_GUID method = ReadGuid(Op, at + 2);
      if (SameGuid(&method, &gStandardFormMapMethodGuid)) {
        page.TitleStringId = ReadIfrU16(Op, at);
        page.Flags |= kPageFlagStandardFormMap;
        break;
      }
    }
  }
  const EFI_GUID* guid = &Package.FormsetGuid;
  BOOLEAN driverHealth = SameGuid(guid, &gEfiHiiDriverHealthFormsetGuid);
  BOOLEAN userCredential = SameGuid(guid, &gUserCredentialFormsetGuid);
  // Only a page without a parent in a formset that is not precompiled gets the treatment below. It
  // shows the formset's title in place of its form's title.
  if (!IsPrecompiledFormset(guid) && page.ParentPageId == 0) {
    page.TitleStringId = Package.FormsetTitle;
    if (SendFormHandles == nullptr) {
      if (!driverHealth && !userCredential) page.Flags |= kPageFlagExternalFormset;
      if (driverHealth) *DriverHealthTop = TRUE;
    }
    page.Flags |= kPageFlagNewFormsetTop;
    // The external flag is set only when SendFormHandles is null. In the other case the parent
    // stays 0 and the block below decides whether the new-top flag is kept.
    if ((page.Flags & kPageFlagExternalFormset) != 0) page.ParentPageId = ExternalFormsetsPageId;
    if (SendFormHandles != nullptr && page.ParentPageId == 0) {
      BOOLEAN asked =
          SendFormFormsetGuid != nullptr ? SameGuid(guid, SendFormFormsetGuid) : (!driverHealth && !userCredential);
      if (asked)
        page.Flags &= ~kPageFlagNewFormsetTop;
      else
        page.Flags |= kPageFlagNewFormsetTop;
    }
  }

  UINT8* buffer = nullptr;
  UINTN capacity = 0;
  UINTN used = 0;
  // The header must be the first thing in the buffer, since the walk reads and changes its flags
  // there and adds offsets behind it. The walk then starts at the FORM op itself: WalkBody pushes
  // that scope and recognises the form's END by popping it.
  status = AppendToBuffer(&buffer, &capacity, &used, &page, sizeof(page));
  if (EFI_ERROR(status)) return EFI_OUT_OF_RESOURCES;
  *Consumed = ParseFormBody(HiiHandle, Op, static_cast<UINTN>(Package.End - Op), &buffer, &capacity, &used);
  status = AppendPageRecord(reinterpret_cast<SetupPageRecord*>(buffer), used);
  FreePoolAndClear(&buffer);
  return EFI_ERROR(status) ? EFI_OUT_OF_RESOURCES : EFI_SUCCESS;
}

// Checks every op of the package, to its end: each op is whole and long enough, a FORM_SET opens
// its scope, and nothing follows the END that ends the package walk (the one that closes the
// FORM_SET, or one with no scope open), since the parse would pass over it unread.
EFI_STATUS ValidatePackageOps(const UINT8* Ops, const UINT8* End) {
  UINTN depth = 0;
  BOOLEAN ended = FALSE;
  BOOLEAN formSetOpen = FALSE;
  UINTN formSetDepth = 0;  // the depth outside the FORM_SET's scope
  for (const UINT8* op = Ops; op < End; op += IfrOpLength(op)) {
    // The flag is tested before the op, so even a well-formed op after the final END fails the
    // package.
    if (ended || !IsIfrOpWellFormed(op, End)) return EFI_VOLUME_CORRUPTED;
    if (op[0] == EFI_IFR_FORM_SET_OP) {
      if (!IfrOpHasScope(op)) return EFI_VOLUME_CORRUPTED;
      if (!formSetOpen) {
        formSetOpen = TRUE;
        formSetDepth = depth;
      }
    }
    if (op[0] == EFI_IFR_END_OP) {
      // For a FORM_SET at depth 0 holding one FORM, the depth runs 1, 2, 1, 0, and the last END
      // brings it back to formSetDepth. Scopes still open when the bytes run out do not fail the
      // check, so FindScopeEnd can still give null later.
      if (depth == 0) {
        ended = TRUE;
      } else if (--depth == formSetDepth && formSetOpen) {
        ended = TRUE;
      }
    } else if (IfrOpHasScope(op)) {
      depth++;
    }
  }
  return EFI_SUCCESS;
}

}  // namespace

// ---- ops ---------------------------------------------------------------------------------------

BOOLEAN IsIfrOpWellFormed(const UINT8* Op, const UINT8* End) {
  // Two bytes must be present before the length byte can be read. The minimum of 2 for the length
  // also guarantees that loops stepping by it move forward.
  if (Op == nullptr || End == nullptr || Op >= End || End - Op < 2) return FALSE;
  UINTN length = IfrOpLength(Op);
  return length >= 2 && length <= static_cast<UINTN>(End - Op) && length >= MinimumOpLength(Op[0]);
}

UINTN GetConditionScopeLength(const UINT8* Op) {
  // The result counts from the condition op through its closing END. It is 0 for null, for an op
  // that is no condition and for a scope that is not closed.
  if (Op == nullptr || !IsConditionOp(Op[0])) return 0;
  const UINT8* end = GetIfrBytesEnd(Op);
  if (end == nullptr) {
    // A copy outside the packages: bounded by its scope alone.
    UINTN depth = 0;
    for (const UINT8* op = Op; IfrOpLength(op) >= 2; op += IfrOpLength(op)) {
      if (op[0] == EFI_IFR_END_OP) {
        if (depth == 0 || --depth == 0) return static_cast<UINTN>(op + IfrOpLength(op) - Op);
      } else if (IfrOpHasScope(op)) {
        depth++;
      }
    }
    return 0;
  }
  const UINT8* close = FindScopeEnd(Op, end);
  return close == nullptr ? 0 : static_cast<UINTN>(close + IfrOpLength(close) - Op);
}

UINT16 ClassifyGuidOpcodeScope(const SetupControlRecord* Control) {
  const UINT8* op = Control != nullptr ? Control->QuestionOp : nullptr;
  if (op == nullptr || !IfrOpHasScope(op)) return kControlCheckbox;
  // The end comes from the model's form packages. When none of them holds the op, the control
  // stays a plain checkbox.
  const UINT8* end = GetIfrBytesEnd(op);
  if (end == nullptr) return kControlCheckbox;
  const UINT8* close = FindScopeEnd(op, end);
  if (close == nullptr) return kControlCheckbox;
  for (const UINT8* p = op + IfrOpLength(op); p < close; p += IfrOpLength(p)) {
    if (p[0] != EFI_IFR_GUID_OP) continue;
    EFI_GUID guid = ReadGuid(p, 2);
    if (SameGuid(&guid, &gMarkedCheckboxGuid)) return kControlMarkedCheckbox;
  }
  return kControlCheckbox;
}

EFI_STATUS PushScopeOpcode(UINT8 OpCode) {
  // Entries are one byte each, so the capacity is also the size in bytes.
  if (ScopeDepth == ScopeCapacity) {
    auto* grown = static_cast<UINT8*>(ReallocateBuffer(ScopeStack, ScopeCapacity, ScopeCapacity + kScopeStackStep));
    if (grown == nullptr) return EFI_OUT_OF_RESOURCES;
    ScopeStack = grown;
    ScopeCapacity += kScopeStackStep;
  }
  ScopeStack[ScopeDepth++] = OpCode;
  return EFI_SUCCESS;
}

EFI_STATUS PopScopeOpcode(UINT8* OpCode) {
  // An empty stack is an ordinary outcome: ParseFormPackage takes this error as the end of the
  // package.
  if (ScopeDepth == 0) {
    if (OpCode != nullptr) *OpCode = 0;
    return EFI_ACCESS_DENIED;
  }
  UINT8 code = ScopeStack[--ScopeDepth];
  if (OpCode != nullptr) *OpCode = code;
  return EFI_SUCCESS;
}

VOID FreeScopeStack() {
  FreePoolAndClear(&ScopeStack);
  ScopeDepth = 0;
  ScopeCapacity = 0;
}

// ---- form-id map -------------------------------------------------------------------------------

VOID FreeFormIdMap() {
  FreePoolAndClear(&FormIdMap);
  FormIdMapCount = 0;
  FormIdMapCapacity = 0;
}

// Gives 0 for an unknown form and also for one that a REF names but no FORM op defines.
UINT16 FindPageIdByFormId(UINT16 FormId) {
  FormIdMapEntry* entry = FindFormEntry(FormId);
  return entry != nullptr ? entry->PageId : 0;
}

UINT16 FindParentByPageId(UINT16 PageId) {
  FormIdMapEntry* entry = FindPageEntry(PageId);
  return entry != nullptr ? entry->ParentPageId : 0;
}

VOID MoveFormIdMapPage(UINT16 FormId, UINT16 PageId, UINT16 SlotPageId) {
  // Renumbers the map after a page has moved to a lower slot and the ids above its old one have
  // closed up. When page 12 moves to slot 5, references to 12 become 5 and 13 becomes 12. The slot
  // must be lower than the old id, or the loop would decrement the moved entry as well.
  if (FormIdMapEntry* moved = FindFormEntry(FormId)) moved->PageId = SlotPageId;
  for (UINTN i = 0; i < FormIdMapCount; i++) {
    FormIdMapEntry& entry = FormIdMap[i];
    if (entry.ParentPageId == PageId) {
      entry.ParentPageId = SlotPageId;
    } else if (entry.ParentPageId > PageId) {
      entry.ParentPageId--;
    }
    if (entry.PageId > PageId) entry.PageId--;
  }
}

EFI_STATUS BuildFormIdMap(const UINT8* FormsetOps, UINTN Length, UINT16 FirstPageId) {
  FreeFormIdMap();
  if (FormsetOps == nullptr) return EFI_INVALID_PARAMETER;
  const UINT8* end = FormsetOps + Length;
  // Page ids are given out in op order from FirstPageId, before any page exists. The parse must
  // append pages in this same order or the ids in the map will not match.
  UINT16 next = FirstPageId;
  UINT16 current = 0;  // page holding the ops walked
  UINT16 firstPage = 0;
  UINTN depth = 0;
  EFI_STATUS status = EFI_SUCCESS;
  for (const UINT8* op = FormsetOps; !EFI_ERROR(status) && IsIfrOpWellFormed(op, end); op += IfrOpLength(op)) {
    if (op[0] == EFI_IFR_END_OP) {
      if (depth == 0 || --depth == 0) break;
      continue;
    }
    if (IfrOpHasScope(op)) depth++;
    if (op[0] == EFI_IFR_FORM_OP || op[0] == EFI_IFR_FORM_MAP_OP) {
      UINT16 formId = ReadIfrU16(op, 2);
      current = next++;
      if (firstPage == 0) firstPage = current;
      // An entry made by an earlier REF gets its page id here and keeps its parent. When a form id
      // occurs twice, the later FORM wins.
      FormIdMapEntry* entry = FindFormEntry(formId);
      if (entry != nullptr)
        entry->PageId = current;
      else
        status = AppendFormEntry(formId, 0, current);
    } else if (op[0] == EFI_IFR_REF_OP && IfrOpLength(op) >= 15 && current != 0) {
      // A form id of 0 names no form: such a REF gives no parent.
      UINT16 formId = ReadIfrU16(op, 13);
      if (formId == 0) continue;
      FormIdMapEntry* target = FindFormEntry(formId);
      if (target == nullptr) {
        status = AppendFormEntry(formId, current, 0);
      } else if (target->PageId != firstPage && target->PageId != current) {
        target->ParentPageId = current;
      }
    }
  }
  if (EFI_ERROR(status)) return status;

  // Cycle break: a chain of parents that comes back on itself is hung below the first form.
  auto* seen = static_cast<UINT16*>(AllocateZeroedBuffer((FormIdMapCount + 1) * sizeof(UINT16)));
  if (seen == nullptr) return EFI_OUT_OF_RESOURCES;
  for (UINTN i = 0; i < FormIdMapCount; i++) {
    FormIdMapEntry* start = &FormIdMap[i];
    if (start->ParentPageId == 0 || start->PageId == 0) continue;
    UINTN seenCount = 0;
    seen[seenCount++] = start->PageId;
    UINT16 parent = start->ParentPageId;
    // Say page 5 is first and pages 6 and 7 are each other's parent. From 6 the chain reads 7,
    // then 6 again, so 6 is hung below 5. From 7 it then reads 6 and 5 and ends normally, so 7
    // stays below 6.
    while (parent != 0 && parent != firstPage) {
      BOOLEAN loop = FALSE;
      for (UINTN s = 0; s < seenCount; s++) loop = loop || seen[s] == parent;
      if (loop || seenCount > FormIdMapCount) {
        start->ParentPageId = firstPage;
        break;
      }
      seen[seenCount++] = parent;
      FormIdMapEntry* up = FindPageEntry(parent);
      if (up == nullptr) break;
      parent = up->ParentPageId;
    }
  }
  FreePoolAndClear(&seen);
  return EFI_SUCCESS;
}

// ---- parsing -----------------------------------------------------------------------------------

UINTN ParseFormBody(EFI_HII_HANDLE HiiHandle, const UINT8* Ops, UINTN Length, UINT8** PageBuffer, UINTN* Capacity,
                    UINTN* Used) {
  if (Ops == nullptr || PageBuffer == nullptr || *PageBuffer == nullptr || Capacity == nullptr || Used == nullptr) {
    return Length;
  }
  // Each page starts with no open condition, no read-only state and ordinal 0. The page buffer
  // must already begin with its page record, because a MODAL_TAG op writes to the flags there.
  FormWalk walk = {nullptr, 0, FALSE, 0, FALSE};
  return WalkBody(HiiHandle, Ops, Length, PageBuffer, Capacity, Used, &walk);
}

EFI_STATUS ParseFormPackage(FormsetPackageEntry* Entry) {
  if (Entry == nullptr || Entry->FormPackage == nullptr) return EFI_INVALID_PARAMETER;
  const UINT8* package = Entry->FormPackage;
  if (HiiPackageType(package) != EFI_HII_PACKAGE_FORMS) return EFI_UNSUPPORTED;
  UINT32 length = HiiPackageLength(package);
  if (length < sizeof(EFI_HII_PACKAGE_HEADER)) return EFI_VOLUME_CORRUPTED;
  const UINT8* ops = package + sizeof(EFI_HII_PACKAGE_HEADER);
  const UINT8* end = package + length;
  // Checked in full before any table is touched, so a malformed package leaves no part of itself
  // in the model. After this, the loop handles the ops at formset level itself and hands each FORM
  // or FORM_MAP to ParsePage.
  if (EFI_ERROR(ValidatePackageOps(ops, end))) return EFI_VOLUME_CORRUPTED;

  EFI_HII_HANDLE handle = reinterpret_cast<EFI_HII_HANDLE>(Entry->HiiHandle);
  Package = {};
  Package.End = end;
  ScopeDepth = 0;
  EFI_STATUS result = EFI_SUCCESS;
  BOOLEAN driverHealthTop = FALSE;
  BOOLEAN done = FALSE;
  const UINT8* op = ops;
  while (!done && IsIfrOpWellFormed(op, end)) {
    const UINT8 code = op[0];
    UINTN opLength = IfrOpLength(op);
    EFI_STATUS status = EFI_SUCCESS;
    switch (code) {
      case EFI_IFR_FORM_SET_OP: {
        Package.FormsetTitle = ReadIfrU16(op, kFormSetTitleOffset);
        Package.FormsetGuid = ReadGuid(op, 2);
        EFI_GUID classGuid = ReadGuid(op, kClassGuidOffset);
        // Only the first class GUID is looked at, and it needs an op of at least 39 bytes, 23 plus
        // 16. Other formsets end with EFI_ABORTED before a variable, page or link is added.
        BOOLEAN accepted = opLength >= kClassGuidOffset + sizeof(EFI_GUID) &&
                           (SameGuid(&classGuid, &gEfiHiiPlatformSetupFormsetGuid) ||
                            SameGuid(&classGuid, &gEfiHiiDriverHealthFormsetGuid));
        if (!accepted) {
          Package.FormsetCondition = nullptr;
          result = EFI_ABORTED;
          done = TRUE;
          break;
        }
        if (IfrOpHasScope(op)) status = PushScopeOpcode(code);
        UINT32 index = 0;
        if (!FindSetupVarStore(&Package.FormsetGuid, &index)) {
          SetupVariableRecord setup{};
          setup.Guid = Package.FormsetGuid;
          memcpy(setup.Name, u"Setup", sizeof(u"Setup"));
          setup.Attributes = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;
          // The count before the append is the index the new record will have.
          index = GetParseVariableCount();
          if (EFI_ERROR(AppendVariableRecord(&setup))) status = EFI_OUT_OF_RESOURCES;
        }
        // Variable store id 0 is tied to the formset's Setup variable, whether it was found or
        // just added.
        if (!EFI_ERROR(status)) status = AppendVarStoreIdNode(0, static_cast<UINT16>(index), Entry->HiiHandle);
        UINT16 first = ParsePageId();
        // The map has to exist before the first ParsePage, which takes parents and REF
        // destinations from it. The root link uses the same first page id.
        if (!EFI_ERROR(status)) status = BuildFormIdMap(op, static_cast<UINTN>(end - op), first);
        if (!EFI_ERROR(status)) status = AppendRootLink(handle, first);
        break;
      }
      case EFI_IFR_VARSTORE_OP:
      case EFI_IFR_VARSTORE_NAME_VALUE_OP:
      case EFI_IFR_VARSTORE_EFI_OP:
        AddVarStore(op, handle);  // a missing node leaves its questions without storage
        break;
      case EFI_IFR_GUID_OP:
        // The value at offset 19 needs 21 bytes. Class and subclass are handed on by ParsePage, so
        // they affect only the forms that come after this op.
        if (opLength >= 21 && op[18] == 3) Package.Class = ReadIfrU16(op, 19);
        if (opLength >= 21 && op[18] == 4) Package.Subclass = ReadIfrU16(op, 19);
        if (IfrOpHasScope(op)) status = PushScopeOpcode(code);
        break;
      case EFI_IFR_SUPPRESS_IF_OP:
      case EFI_IFR_GRAY_OUT_IF_OP:
      case EFI_IFR_DISABLE_IF_OP:
        // Only the outermost condition is kept, with the depth before its own push. Recorded at
        // depth 1, it is pushed to 2 and a nested one to 3; popping back to 2 changes nothing, and
        // popping to 1 clears it.
        if (Package.FormsetCondition == nullptr) {
          Package.FormsetCondition = op;
          Package.FormsetConditionDepth = ScopeDepth;
        }
        if (IfrOpHasScope(op)) status = PushScopeOpcode(code);
        break;
      case EFI_IFR_END_OP: {
        UINT8 popped = 0;
        if (EFI_ERROR(PopScopeOpcode(&popped))) {
          done = TRUE;
          break;
        }
        if (IsVisibilityCondition(popped) && Package.FormsetCondition != nullptr &&
            ScopeDepth == Package.FormsetConditionDepth) {
          Package.FormsetCondition = nullptr;
        }
        if (popped == EFI_IFR_FORM_SET_OP) {
          FreeFormIdMap();
          done = TRUE;
        }
        break;
      }
      case EFI_IFR_FORM_OP:
      case EFI_IFR_FORM_MAP_OP: {
        UINTN consumed = 0;
        status = ParsePage(handle, op, &consumed, &driverHealthTop);
        if (EFI_ERROR(status)) {
          done = TRUE;
          break;
        }
        // The bytes walked include the form's END, and WalkBody has already popped the form's
        // scope. The continue keeps the op length from being added a second time.
        op += consumed;
        continue;
      }
      default:
        if (IfrOpHasScope(op)) status = PushScopeOpcode(code);
        break;
    }
    if (EFI_ERROR(status)) {
      result = status;
      done = TRUE;
    }
    op += opLength;
  }

  // Each way out of the loop passes here, so the working tables last for one package only. The
  // entry is marked parsed even when the result is an error; only the early returns above leave it
  // unmarked.
  Package.FormsetCondition = nullptr;
  FreeFormIdMap();
  FreeScopeStack();
  FreeVarStoreIdNodes();
  Entry->Parsed = 1;
  // A driver health top page gives EFI_ABORTED even though its pages were parsed and stored, so
  // callers must not take this result to mean that nothing was added.
  if (!EFI_ERROR(result) && driverHealthTop) result = EFI_ABORTED;
  return result;
}

// ---- refresh events ----------------------------------------------------------------------------

EFI_STATUS CreateRefreshEventGroup(const SetupControlRecord* Control, const EFI_GUID* Group) {
  if (Control == nullptr || Group == nullptr) return EFI_INVALID_PARAMETER;
  auto* copy = static_cast<SetupControlRecord*>(AllocateBuffer(sizeof(SetupControlRecord)));
  if (copy == nullptr) return EFI_OUT_OF_RESOURCES;
  // Only the fixed part of the record is copied, without the value slots behind it. The two fields
  // cleared next say so to code that would otherwise read past the copy.
  memcpy(copy, Control, sizeof(SetupControlRecord));
  copy->DefaultCount = 0;
  copy->SlotWidth = 0;
  EFI_EVENT event = nullptr;
  EFI_STATUS status =
      EngineServices.BootServices->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, OnRefreshEvent, copy, Group, &event);
  // Success without an event is treated as failure too, because there would be nothing to close
  // later.
  if (EFI_ERROR(status) || event == nullptr) {
    FreePoolAndClear(&copy);
    return EFI_ERROR(status) ? status : EFI_UNSUPPORTED;
  }
  auto* grown =
      static_cast<RefreshEventEntry*>(ReallocateBuffer(RefreshEvents, RefreshEventCount * sizeof(RefreshEventEntry),
                                                       (RefreshEventCount + 1) * sizeof(RefreshEventEntry)));
  if (grown == nullptr) {
    // The event is closed before its context is freed, so that no notification can run with a
    // dangling control.
    EngineServices.BootServices->CloseEvent(event);
    FreePoolAndClear(&copy);
    return EFI_OUT_OF_RESOURCES;
  }
  RefreshEvents = grown;
  RefreshEvents[RefreshEventCount++] = {event, copy};
  return EFI_SUCCESS;
}

VOID EFIAPI OnRefreshEvent(EFI_EVENT Event, VOID* Context) {
  auto* control = static_cast<SetupControlRecord*>(Context);
  if (control == nullptr) return;
  // The context is the copy made by CreateRefreshEventGroup, which carries no default slots.
  RefreshControlFromStorage(control);
  // The text application, which would redraw its page, is not part of this driver.
  if ((control->Flags & kControlFlagCallback) != 0) {
    SaveControlOldValue(control);
    RunQuestionCallback(control, control->QuestionId, kCallbackSelectChange);
  }
}

VOID CloseRefreshEvents(EFI_HII_HANDLE HiiHandle) {
  UINTN kept = 0;
  for (UINTN i = 0; i < RefreshEventCount; i++) {
    RefreshEventEntry entry = RefreshEvents[i];
    // A null handle closes all events. Otherwise the entries of other handles move down in place:
    // closing A in the list A, B, A leaves B at index 0 and a count of 1. The write index never
    // passes the read index, so no unread entry is overwritten.
    if (HiiHandle != nullptr && entry.Control->HiiHandle != reinterpret_cast<UINT64>(HiiHandle)) {
      RefreshEvents[kept++] = entry;
      continue;
    }
    EngineServices.BootServices->CloseEvent(entry.Event);
    FreePoolAndClear(&entry.Control);
  }
  RefreshEventCount = kept;
  // While entries remain the array keeps its size; it is freed only when the last entry goes.
  if (kept == 0) FreePoolAndClear(&RefreshEvents);
}

VOID ResetIfrParserState() {
  // The events go first, since their notifications could otherwise still fire after the parser's
  // state is gone.
  CloseRefreshEvents(nullptr);
  FreeScopeStack();
  FreeFormIdMap();
  Package = {};
  SendFormHandles = nullptr;
  SendFormHandleCount = 0;
  SendFormFormsetGuid = nullptr;
}
