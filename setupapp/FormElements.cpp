#include "setupapp/FormElements.h"

#include <cstring>

#include "ValueDescriptor.h"
#include "boot/options/BootOptions.h"
#include "boot/options/BootRows.h"
#include "boot/pages/DiskPasswords.h"
#include "boot/pages/DriverHealth.h"
#include "boot/pages/OrderPages.h"
#include "engine/base/BaseLib.h"
#include "engine/base/StringUtil.h"
#include "engine/hii/HiiStrings.h"
#include "engine/model/Conditions.h"
#include "engine/model/FormsModel.h"
#include "engine/model/QuestionAccess.h"
#include "engine/model/SetupData.h"
#include "engine/session/FormsUi.h"
#include "engine/values/VariableCache.h"
#include "gui/widget/LayoutAttributes.h"
#include "setupapp/AdvancedPage.h"
#include "setupapp/AdvancedPageLayout.h"
#include "setupapp/ElementBinding.h"
#include "setupapp/ElementData.h"
#include "setupapp/ElementTree.h"

BOOLEAN DeleteListFlag;

namespace {

// IFR opcodes the rows look at.
constexpr UINT8 kIfrSubtitle = 0x02;
constexpr UINT8 kIfrOneOf = 0x05;
constexpr UINT8 kIfrNumeric = 0x07;
constexpr UINT8 kIfrEnd = 0x29;
constexpr UINT8 kIfrEqIdVal = 0x12;
constexpr UINT8 kIfrEqIdValList = 0x14;
// A question header: the prompt at 2, the storage offset at 10; the NUMERIC flags follow it.
constexpr UINTN kQuestionPrompt = 2;
constexpr UINTN kQuestionVarOffset = 10;
constexpr UINTN kNumericFlags = 13;
// The clone of a repeated control reaches at most this far past its question op.
constexpr UINTN kCloneReach = 256;
// The condition record's flag: the changed callback runs before the expansion.
constexpr UINT8 kConditionChangedFirst = 0x08;
// Condition kinds of repeated controls.
constexpr UINT32 kKindBootItem = 1;
constexpr UINT32 kKindPageLinks = 3;
constexpr UINT32 kKindBootPriority = 5;
constexpr UINT32 kKindLegacyGroup = 7;
constexpr UINT32 kKindDisk = 8;
constexpr UINT32 kKindForeignFormset = 14;
constexpr UINT32 kKindHealthDriver = 16;
constexpr UINT32 kKindHealthController = 17;
constexpr UINT32 kKindDriverOrder = 18;
// List variables of repeated controls.
constexpr UINT32 kListPageLinks = 4;
constexpr UINT32 kListBootManager = 11;
constexpr UINT32 kListBootNow = 12;
constexpr UINT32 kListDriverManager = 22;
// A repeated control has at most this many rows, whatever its list variable says.
constexpr UINT32 kMaxRepeatedRows = 256;
// An entry of the page-link list (variable 4): a 64-bit handle, a prompt and a help id.
constexpr UINTN kPageLinkEntry = 12;

// A clone of a repeated control: its record (with the default slots) and its own IFR copy.
struct CloneBlock {
  CloneBlock* Next;
  UINTN RecordSize;
  SetupControlRecord* Record;  // into Bytes
  UINT8 Bytes[];
};

CloneBlock* gClones = nullptr;
// The page a foreign form set's goto hangs under (kind 14), remembered across a rebind.
UINT16 gForeignParentPage = 0;

UINT16 TypeOf(const SetupControlRecord* Control) {
  return static_cast<UINT16>(Control->ControlType & kControlTypeMask);
}

UINT8 QuestionOpcode(const SetupControlRecord* Control) {
  return Control->QuestionOp != nullptr ? Control->QuestionOp[0] : 0;
}

UINTN RecordSize(const SetupControlRecord* Control) {
  return sizeof(SetupControlRecord) + 2 * Control->SlotWidth + Control->DefaultCount * (2 + Control->SlotWidth);
}

// The ops from the control's scope start to the end of its question's scope, at most kCloneReach
// bytes past the question op: the walk follows the ops the parser checked, so it stays inside
// the package.
UINTN CloneSpan(const SetupControlRecord* Control, const UINT8** Start) {
  const UINT8* question = Control->QuestionOp;
  const UINT8* start =
      Control->ConditionOp != nullptr && Control->ConditionOp < question ? Control->ConditionOp : question;
  *Start = start;
  const UINT8* op = question;
  INT32 depth = 0;
  while (static_cast<UINTN>(op - question) < kCloneReach) {
    const UINTN length = IfrOpLength(op);
    if (length < 2) break;
    const BOOLEAN scope = (op[1] & 0x80) != 0;
    op += length;
    if (op[-static_cast<INTN>(length)] == kIfrEnd) --depth;
    if (scope) ++depth;
    if (depth <= 0) break;
  }
  UINTN end = static_cast<UINTN>(op - question);
  if (end > kCloneReach) end = kCloneReach;
  return static_cast<UINTN>(question - start) + end;
}

SetupControlRecord* CloneControl(const SetupControlRecord* Control) {
  if (Control->QuestionOp == nullptr) return nullptr;
  const UINT8* start = nullptr;
  const UINTN span = CloneSpan(Control, &start);
  const UINTN recordSize = RecordSize(Control);
  const UINTN recordOffset = (sizeof(CloneBlock) + span + 7) & ~static_cast<UINTN>(7);
  auto* block = static_cast<CloneBlock*>(AllocateZeroedBuffer(recordOffset + recordSize));
  if (block == nullptr) return nullptr;
  std::memcpy(block->Bytes, start, span);
  auto* record = reinterpret_cast<SetupControlRecord*>(reinterpret_cast<UINT8*>(block) + recordOffset);
  std::memcpy(record, Control, recordSize);
  record->QuestionOp = block->Bytes + (Control->QuestionOp - start);
  record->ConditionOp = Control->ConditionOp != nullptr ? block->Bytes + (Control->ConditionOp - start) : nullptr;
  block->Record = record;
  block->RecordSize = recordSize;
  block->Next = gClones;
  gClones = block;
  return record;
}

BOOLEAN IsClone(const SetupControlRecord* Control) {
  for (CloneBlock* block = gClones; block != nullptr; block = block->Next)
    if (block->Record == Control) return TRUE;
  return FALSE;
}

VOID FreeClone(const SetupControlRecord* Control) {
  for (CloneBlock** link = &gClones; *link != nullptr; link = &(*link)->Next) {
    if ((*link)->Record != Control) continue;
    CloneBlock* block = *link;
    *link = block->Next;
    FreePoolAndClear(&block);
    return;
  }
}

// The clone's comparison op (EQ_ID_VAL or EQ_ID_VAL_LIST) at the place the original's has.
UINT8* CloneComparison(const SetupControlRecord* Original, SetupControlRecord* Clone) {
  // The walk starts at the variable the control's own condition tests, as the compare value's does.
  UINT32 index = FindConditionVariableIndex(Original);
  const SpecialControlRecord* special = nullptr;
  const UINT8* comparison = ResolveConditionTarget(Original, &index, &special);
  const UINT8* start = Original->ConditionOp != nullptr && Original->ConditionOp < Original->QuestionOp
                           ? Original->ConditionOp
                           : Original->QuestionOp;
  if (comparison == nullptr || comparison < start || comparison >= Original->QuestionOp) return nullptr;
  const UINT8* cloneStart =
      Clone->ConditionOp != nullptr && Clone->ConditionOp < Clone->QuestionOp ? Clone->ConditionOp : Clone->QuestionOp;
  return const_cast<UINT8*>(cloneStart) + (comparison - start);
}

VOID WriteU16(UINT8* Op, UINTN Offset, UINT16 Value) { std::memcpy(Op + Offset, &Value, sizeof Value); }

VOID SetClonePrompt(SetupControlRecord* Clone, const CHAR16* Text) {
  if (Text == nullptr) return;
  const EFI_STRING_ID id = NewStringInAllLanguages(reinterpret_cast<EFI_HII_HANDLE>(Clone->HiiHandle), Text);
  if (id == 0) return;
  Clone->PromptStringId = id;
  // Questions keep their prompt in their op too.
  if (Clone->QuestionOp != nullptr && IsIfrQuestionOp(Clone->QuestionOp))
    WriteU16(Clone->QuestionOp, kQuestionPrompt, id);
}

// Entry I of the list variable, or nothing: the hidden-option rules.
BOOLEAN SkipEntry(UINT32 List, UINT32 OwnVariable, BOOLEAN OneOf, UINTN I, UINT32* Hidden) {
  if ((List == kListBootManager || List == kListBootNow) && !OneOf && IsBootMenuItemDisabled(I, 1, FALSE, TRUE) != 0)
    return TRUE;
  if (HideHiddenOptionsFlag && (List == kListBootManager || List == kListBootNow || List == kListDriverManager) &&
      OwnVariable != 9 && OwnVariable != 10 && OwnVariable != 24 && OwnVariable != 25) {
    const BootOptionRecord* options = List == kListDriverManager ? DriverOptionList : BootOptionList;
    const UINTN count = List == kListDriverManager ? DriverOptionCount : BootOptionCount;
    if (options != nullptr && I < count && (options[I].Attributes & kLoadOptionHidden) != 0) {
      ++*Hidden;
      return TRUE;
    }
  }
  return FALSE;
}

// Whether a one-of clone numbered Number has its 16-bit slot inside its question's variable: the
// cache's bytes once they are read, else the size the variable was declared with (unknown: yes).
BOOLEAN SlotInsideVariable(const SetupControlRecord* Control, UINT32 Number) {
  UINT64 size = 0;
  if (VariableCache != nullptr && Control->VariableIndex < VariableSetCount(VariableCache) &&
      VariableCache[Control->VariableIndex].Buffer != nullptr)
    size = VariableCache[Control->VariableIndex].Size;
  if (size == 0)
    if (const SetupVariableRecord* variable = GetVariableRecord(Control->VariableIndex)) size = variable->Size;
  if (size == 0) return TRUE;
  return 2 * static_cast<UINT64>(Number) + GetQuestionStorageWidth(Control->QuestionOp) <= size;
}

UINT32 EntryCount(UINT32 List) {
  const SetupVariableRecord* variable = GetVariableRecord(List);
  if (variable != nullptr && CompareWideStringN(variable->Name, u"PlatformLangCodes", kVariableNameChars) == 0)
    return 1;
  UINT16 count = 0;
  if (VariableCache == nullptr || List >= VariableSetCount(VariableCache)) return 0;
  const VariableCacheEntry& entry = VariableCache[List];
  if (entry.Buffer == nullptr || entry.Size < sizeof count) return 0;
  std::memcpy(&count, entry.Buffer, sizeof count);
  UINT32 n = count;
  // The page links carry their entries after the count: as many as the variable holds.
  if (List == kListPageLinks) {
    const UINT64 room = (entry.Size - sizeof count) / kPageLinkEntry;
    if (n > room) n = static_cast<UINT32>(room);
  }
  return n > kMaxRepeatedRows ? kMaxRepeatedRows : n;
}

// The n-th legacy device group's text by its device type.
UINT16 LegacyGroupTextId(UINTN N) {
  UINTN seen = 0;
  for (UINTN i = 0; BootOptionList != nullptr && i < BootOptionCount; ++i) {
    const BootOptionRecord& option = BootOptionList[i];
    UINT16 type = 0;
    if (!IsLegacyOption(&option, &type)) continue;
    if (HideHiddenOptionsFlag && (option.Attributes & kLoadOptionHidden) != 0) continue;
    if (seen++ != N) continue;
    switch (type) {
      case 1: return 0x6C;
      case 2: {
        const CHAR16* name = option.Description;
        const BOOLEAN usb = name != nullptr && name[0] == u'U' && name[1] == u'S' && name[2] == u'B';
        return usb ? 0x6F : 0x6A;
      }
      case 3: return 0x6B;
      case 4: return 0x70;
      case 5: return 0x6F;
      case 6: return 0x6D;
      case 0x80: return 0x6E;
      default: return 0x71;
    }
  }
  return 0x71;
}

// The n-th page of a form set outside the built-in list, or none.
SetupPageRecord* ForeignFormsetPage(UINTN N) {
  UINTN seen = 0;
  for (UINT32 i = 0; i < GetPageCount(); ++i) {
    SetupPageRecord* page = nullptr;
    if (EFI_ERROR(GetPageRecord(i, &page)) || page == nullptr) continue;
    if (page->HiiHandle == kPageHandleNone || (page->Flags & kPageFlagExternalFormset) == 0) continue;
    if (seen++ == N) return page;
  }
  return nullptr;
}

// The row whose record's payload is a clone of Control's group (the same group word: question op
// offset within its package and static key).
BOOLEAN SameGroup(const SetupControlRecord* A, const SetupControlRecord* B) {
  return A != nullptr && B != nullptr && A->HiiHandle == B->HiiHandle && A->QuestionId == B->QuestionId &&
         A->PageId == B->PageId && A->ScopeOrdinal == B->ScopeOrdinal && TypeOf(A) == TypeOf(B);
}

const SetupControlRecord* RowControl(const UiElementNode* Row) {
  UiDataRecord* record = ElementData(Row);
  if (record == nullptr || record->Kind != kRecordEngine || record->SubKind != kRoleFormRow) return nullptr;
  return static_cast<const SetupControlRecord*>(record->Payload);
}

UiElementNode* NewNode(UINT32 Kind, UINT32 Id, UINT32 SubKind, VOID* Payload, UINT8 State) {
  return NewElementNode(Kind, Id, kRecordEngine, SubKind, Payload, State);
}

}  // namespace

// ---- kinds and rows ----------------------------------------------------------------------------------

VOID SetElementKinds(UiElementNode* Node, const SetupControlRecord* Control) {
  if (Node == nullptr || Control == nullptr) return;
  auto set = [&](UINT32 Type, UINT32 Kind, UINT32 Element, UINT32 Id, UINT8 Handler) {
    Node->ValueType = Type;
    Node->ValueKind = Kind;
    Node->ElementKind = Element;
    Node->ElementId = Id;
    Node->HasHandler = Handler;
  };
  switch (TypeOf(Control)) {
    case kControlRef:
    case kControlAction: set(kValueString, kDescTextLimits, kElementLabel, kElementIdLinkValue, 1); break;
    case 2: set(kValueString, kDescTextLimits, kElementLabel, kElementIdStatementValue, 0); break;
    case kControlText: set(kValueString, 0, kElementLabel, kElementIdTextValue, 0); break;
    case kControlDate: set(kValueDate, kDescTextLimits, kElementDateEdit, kElementIdDateValue, 0); break;
    case kControlTime: set(kValueTime, kDescTextLimits, kElementTimeEdit, kElementIdTimeValue, 0); break;
    case kControlOneOf:
      set(kValueOneOf, kDescOptionList, kElementDropDown, kElementIdOneOfValue, 1);
      Node->Dirty = kDirtyRebind;
      if (UiDataRecord* record = ElementData(Node)) {
        FreePoolAndClear(&record->Options);
        BuildOneOfOptionList(record);
      }
      break;
    case kControlCheckbox:
      set(kValueBool, 0, kElementToggle, kElementIdToggleValue, 1);
      Node->Dirty = kDirtyRebind;
      break;
    case kControlNumeric: {
      // Display bits 4-5 of the NUMERIC flags: 0 signed, 1 and 3 unsigned, 2 hexadecimal; another
      // op counts as hexadecimal.
      UINT8 display = 2;
      if (QuestionOpcode(Control) == kIfrNumeric) display = (Control->QuestionOp[kNumericFlags] >> 4) & 3;
      const UINTN width = GetQuestionStorageWidth(Control->QuestionOp);
      UINT32 step = 0;
      switch (width) {
        case 1: step = 0; break;
        case 2: step = 1; break;
        case 4: step = 2; break;
        case 8: step = 3; break;
        default: step = 0xFF; break;
      }
      if (step == 0xFF) {
        set(0, 0, kElementEdit, kElementIdEditValue, 1);
      } else if (display == 0) {
        set(kValueI8 + step, kDescRangeFirst + step, kElementEdit, kElementIdEditValue, 1);
      } else {
        set(kValueU8 + step, kDescRangeFirst + 4 + step, kElementEdit, kElementIdEditValue, 1);
      }
      break;
    }
    case kControlPassword: set(kValuePassword, kDescTextLimits, kElementEdit, kElementIdPasswordValue, 1); break;
    case kControlString: set(kValueString, kDescTextLimits, kElementEdit, kElementIdEditValue, 1); break;
    default: break;
  }
}

EFI_STATUS BuildControlRowElements(UiElementNode* Content, SetupControlRecord* Control) {
  if (Content == nullptr || Control == nullptr) return EFI_INVALID_PARAMETER;
  UiElementNode* row = NewNode(kElementPack, 0x10000, kRoleFormRow, Control, 0);
  if (row == nullptr) return EFI_OUT_OF_RESOURCES;
  row->HasHandler = 1;
  row->Data->HelpCallback = OnFormRowFocus;
  AppendChildElement(Content, row);
  const UINT16 type = TypeOf(Control);
  const BOOLEAN subtitle = QuestionOpcode(Control) == kIfrSubtitle;
  UiElementNode* prompt = NewNode(kElementLabel, 0x10001, kRolePrompt, Control, 0);
  if (prompt == nullptr) return EFI_OUT_OF_RESOURCES;
  prompt->ValueType = kValueString;
  prompt->ValueKind = kDescTextLimits;
  if (type == kControlRef) {
    prompt->ElementKind = kElementSettingRow;
    prompt->ElementId = 0x10002;
    prompt->HasHandler = 1;
  } else if (subtitle) {
    prompt->ElementId = 0x10005;
  } else if (type == kControlText) {
    prompt->ElementId = 0x10006;
  } else if (type == kControlCheckbox) {
    prompt->ElementId = 0x10009;
  } else if (type == kControlOneOf) {
    prompt->ElementId = 0x1000B;
  }
  AppendChildElement(row, prompt);
  if (type == kControlRef || subtitle) return EFI_SUCCESS;
  UiElementNode* value = NewNode(kElementLabel, 0, kRoleValue, Control, 0);
  if (value == nullptr) return EFI_OUT_OF_RESOURCES;
  SetElementKinds(value, Control);
  AppendChildElement(row, value);
  return EFI_SUCCESS;
}

// ---- repeated controls -------------------------------------------------------------------------------

BOOLEAN IsRepeatedControl(const SetupControlRecord* Control) {
  return Control != nullptr && Control->QuestionOp != nullptr && GetConditionCompareValue(Control, nullptr) == 0xFFFF;
}

VOID ResolveRepeatedControlText(UiElementNode* Cursor, SetupControlRecord* Clone, BOOLEAN Rebind) {
  if (Clone == nullptr || TypeOf(Clone) != kControlRef) return;
  const SpecialControlRecord* condition = nullptr;
  const UINT16 n = GetConditionCompareValue(Clone, &condition);
  if (n == kNoConditionValue || condition == nullptr) return;
  switch (condition->Kind) {
    case kKindBootItem: SetClonePrompt(Clone, GetBootMenuItemName(n, 1, FALSE)); break;
    case kKindPageLinks: {
      const VariableCacheEntry* entry = VariableCache != nullptr && kListPageLinks < VariableSetCount(VariableCache)
                                            ? &VariableCache[kListPageLinks]
                                            : nullptr;
      if (entry == nullptr || entry->Buffer == nullptr) break;
      const UINT64 at = sizeof(UINT16) + static_cast<UINT64>(n) * kPageLinkEntry;
      if (at + kPageLinkEntry > entry->Size) break;
      const UINT8* bytes = static_cast<const UINT8*>(entry->Buffer) + at;
      UINT64 handle = 0;
      UINT16 prompt = 0, help = 0;
      std::memcpy(&handle, bytes, sizeof handle);
      std::memcpy(&prompt, bytes + 8, sizeof prompt);
      std::memcpy(&help, bytes + 10, sizeof help);
      Clone->HiiHandle = handle;
      Clone->PromptStringId = prompt;
      Clone->HelpStringId = help;
      break;
    }
    case kKindLegacyGroup: {
      CHAR16* text = GetStringInCurrentLanguage(DRIVER_HII_HANDLE_ALIAS, LegacyGroupTextId(n), nullptr);
      SetClonePrompt(Clone, text);
      FreePoolAndClear(&text);
      break;
    }
    case kKindDisk: {
      const EFI_STRING_ID id = UpdateIdeSecDev(n);
      if (id == 0) break;
      UINTN size = 0;
      UINT8* state = CopyCachedVariable(kVarDiskSecurity, &size);
      if (state != nullptr) {
        ReadDiskSecurityStatus(state, n);
        SetCachedValueQuiet(kVarDiskSecurity, 0, size, state);
        FreePoolAndClear(&state);
      }
      CHAR16* text = GetStringInCurrentLanguage(DRIVER_HII_HANDLE_ALIAS, id, nullptr);
      SetClonePrompt(Clone, text);
      FreePoolAndClear(&text);
      break;
    }
    case kKindForeignFormset: {
      SetupPageRecord* page = ForeignFormsetPage(n);
      if (page == nullptr) break;
      CHAR16* title =
          GetStringInCurrentLanguage(reinterpret_cast<EFI_HII_HANDLE>(page->HiiHandle), page->TitleStringId, nullptr);
      SetClonePrompt(Clone, title);
      FreePoolAndClear(&title);
      Clone->DestinationPageId = page->PageId;
      if (Rebind) {
        const SetupControlRecord* old = RowControl(Cursor);
        if (old != nullptr && old->PageId != 0) gForeignParentPage = old->PageId;
      } else {
        gForeignParentPage = Clone->PageId;
      }
      page->ParentPageId = gForeignParentPage;
      ExternalFormsetsPageId = gForeignParentPage;
      break;
    }
    case kKindHealthDriver: {
      CHAR16* name = GetDriverHealthName(n);
      SetClonePrompt(Clone, name);
      FreePoolAndClear(&name);
      break;
    }
    case kKindHealthController: {
      HealthControllerNode* node = HealthControllerList;
      for (UINT16 i = 0; node != nullptr && i < n; ++i) node = node->Next;
      if (node == nullptr) break;
      CHAR16* name = GetControllerHealthName(node);
      SetClonePrompt(Clone, name);
      FreePoolAndClear(&name);
      break;
    }
    default: break;
  }
}

VOID ExpandRepeatedControl(UiElementNode** Cursor, SetupControlRecord* Control, const SpecialControlRecord* Condition,
                           BOOLEAN Create) {
  if (Cursor == nullptr || Control == nullptr) return;
  if (Condition != nullptr && (Condition->Flags & kConditionChangedFirst) != 0)
    InvokeChangedCallback(reinterpret_cast<EFI_HII_HANDLE>(Control->HiiHandle), kNoConditionValue, 0);
  const UINT32 list = FindConditionVariableIndex(Control);
  if (list == kListPageLinks) ReloadCachedVariable(kListPageLinks);
  const UINT32 count = Control->QuestionOp != nullptr ? EntryCount(list) : 0;
  const BOOLEAN oneOf = QuestionOpcode(Control) == kIfrOneOf;
  UINT32 hidden = 0;
  const UINT8 modified = ModifiedFlag;
  for (UINT32 i = 0; i < count; ++i) {
    if (SkipEntry(list, Control->VariableIndex, oneOf, i, &hidden)) continue;
    UINT16 number = static_cast<UINT16>(i);
    if (oneOf && (list == kListBootManager || list == kListDriverManager)) number = static_cast<UINT16>(i - hidden);
    // A list longer than the variable holds slots gets no row that would store past its end.
    if (oneOf && !SlotInsideVariable(Control, number)) break;
    SetupControlRecord* clone = CloneControl(Control);
    if (clone == nullptr) break;
    if (UINT8* comparison = CloneComparison(Control, clone)) {
      if (comparison[0] == kIfrEqIdVal) WriteU16(comparison, 4, number);
      if (comparison[0] == kIfrEqIdValList && IfrOpLength(comparison) >= 8) WriteU16(comparison, 6, number);
    }
    if (oneOf) {
      // The prompt numbers the entries from 1, the storage moves to the entry's 16-bit slot.
      CHAR16* format = GetStringInCurrentLanguage(reinterpret_cast<EFI_HII_HANDLE>(Control->HiiHandle),
                                                  GetIfrPromptStringId(Control->QuestionOp), nullptr);
      CHAR16 text[128];
      FormatWideString(text, sizeof text / sizeof text[0], format != nullptr && format[0] != 0 ? format : u" ",
                       static_cast<UINTN>(i - hidden + 1));
      FreePoolAndClear(&format);
      SetClonePrompt(clone, text);
      const UINT16 compare = GetConditionCompareValue(clone, nullptr);
      if (compare != kNoConditionValue)
        WriteU16(clone->QuestionOp, kQuestionVarOffset, static_cast<UINT16>(2 * compare));
      const UINT32 kind = Condition != nullptr ? Condition->Kind : 0;
      BOOLEAN built = FALSE;
      if (kind == kKindBootItem && clone->VariableIndex == kVarBootOrder) {
        built = !EFI_ERROR(BuildBootOrderList(clone, i));
      } else if (kind == kKindBootPriority) {
        FillBootPriorityOptions(clone);
      } else if (kind == kKindLegacyGroup) {
        built = !EFI_ERROR(BuildLegacyGroupOrderList(clone, i));
      } else if (kind == kKindDriverOrder && clone->VariableIndex == kVarDriverOrder) {
        built = !EFI_ERROR(BuildDriverOrderList(clone, i));
      }
      if (built && i != 0) GetControlConditionState(clone);
    }
    ResolveRepeatedControlText(*Cursor, clone, !Create);
    if (Create) {
      BuildControlRowElements(*Cursor, clone);
    } else {
      UiElementNode* row = *Cursor;
      if (row == nullptr) {
        FreeClone(clone);
        break;
      }
      UiDataRecord* record = ElementData(row);
      if (record != nullptr) {
        const auto* old = static_cast<const SetupControlRecord*>(record->Payload);
        record->Payload = clone;
        for (UiElementNode* child = row->FirstChild; child != nullptr; child = child->Next)
          if (UiDataRecord* childRecord = ElementData(child)) childRecord->Payload = clone;
        if (old != nullptr && IsClone(old)) FreeClone(old);
      }
      *Cursor = row->Next;
    }
  }
  // The expansion is no change of the user's (one made before it stays one).
  ModifiedFlag = modified;
}

// ---- rebuilding and rebinding ------------------------------------------------------------------------

namespace {

VOID FreeRow(UiElementNode* Row) {
  if (Row == nullptr) return;
  for (UiElementNode* child = Row->FirstChild; child != nullptr;) {
    UiElementNode* next = child->Next;
    FreeRow(child);
    child = next;
  }
  if (UiDataRecord* record = ElementData(Row)) {
    if (record->SubKind == kRoleFormRow && record->Kind == kRecordEngine)
      FreeClone(static_cast<const SetupControlRecord*>(record->Payload));
    FreePoolAndClear(&record->Text);
    FreePoolAndClear(&record->Options);
    FreePoolAndClear(&record);
  }
  FreeLayoutAttributeList(&Row->Attributes);
  FreePoolAndClear(&Row);
}

// Unlinks the siblings from Start on (Start's parent loses them); returns Start.
UiElementNode* CutFrom(UiElementNode* Parent, UiElementNode* Start) {
  if (Start == nullptr) return nullptr;
  if (Start->Prev != nullptr) {
    Start->Prev->Next = nullptr;
  } else {
    Parent->FirstChild = nullptr;
  }
  Start->Prev = nullptr;
  return Start;
}

VOID HangBack(UiElementNode* Parent, UiElementNode* Rest) {
  while (Rest != nullptr) {
    UiElementNode* next = Rest->Next;
    Rest->Next = Rest->Prev = nullptr;
    AppendChildElement(Parent, Rest);
    Rest = next;
  }
}

}  // namespace

VOID RebuildElementTree(UiElementNode* FormPage, UiDataRecord* PageRecord) {
  if (FormPage == nullptr || PageRecord == nullptr) return;
  const auto* page = static_cast<const SetupPageRecord*>(PageRecord->Payload);
  UiElementNode* content = FindFormContentElement(FormPage);
  if (content == nullptr || page == nullptr) return;
  BOOLEAN rebuilt = FALSE;
  UiElementNode* cursor = content->FirstChild;
  if (cursor != nullptr && cursor->ElementId == kElementIdBackRowPack) cursor = cursor->Next;
  UINT32 count = 0;
  GetPageControlCount(page->PageId, &count);
  for (UINT32 i = 0; i < count; ++i) {
    SetupControlRecord* control = nullptr;
    if (EFI_ERROR(GetPageControl(page->PageId, i, &control)) || control == nullptr) continue;
    DeleteListFlag = control->VariableIndex == kVarDeleteBootOption || control->VariableIndex == kVarDeleteDriverOption;
    if (!IsRepeatedControl(control)) {
      if (cursor != nullptr) cursor = cursor->Next;
      continue;
    }
    const SpecialControlRecord* condition = nullptr;
    GetConditionCompareValue(control, &condition);
    UiElementNode* run = cursor;
    UiElementNode* after = run;
    while (after != nullptr && SameGroup(RowControl(after), control)) after = after->Next;
    UiElementNode* rest = nullptr;
    if (after != run) {
      // The old run goes; what follows it waits.
      rest = CutFrom(content, after);
      UiElementNode* old = CutFrom(content, run);
      while (old != nullptr) {
        UiElementNode* next = old->Next;
        FreeRow(old);
        old = next;
      }
    } else {
      rest = CutFrom(content, cursor);
    }
    UiElementNode* target = content;
    ExpandRepeatedControl(&target, control, condition, TRUE);
    HangBack(content, rest);
    cursor = rest;
    rebuilt = TRUE;
  }
  if (rebuilt) {
    ApplyLayoutAttributes(content, FormRowLayout());
    AdvancedPage.FocusRestoreRequest = 1;
    FormPage->Dirty = kDirtyRecreate;
  }
}

VOID EFIAPI RebindFormElements(UINT8* PageTable) {
  (void)PageTable;
  for (UINT32 p = 0; p < GetPageCount(); ++p) {
    SetupPageRecord* page = nullptr;
    if (EFI_ERROR(GetPageRecord(p, &page)) || page == nullptr || page->HiiHandle == kPageHandleNone) continue;
    UiElementNode* form = FindFormPage(page->PageId);
    UiDataRecord* formRecord = ElementData(form);
    if (formRecord == nullptr || formRecord->FormId != page->FormId || formRecord->PageId != page->PageId) continue;
    formRecord->Payload = page;
    UiElementNode* content = FindFormContentElement(form);
    if (content == nullptr) continue;
    if (UiDataRecord* record = ElementData(content)) record->Payload = page;
    UiElementNode* row = content->FirstChild;
    if (row != nullptr && row->ElementId == kElementIdBackRowPack) {
      for (UiElementNode* child = row->FirstChild; child != nullptr; child = child->Next) {
        UiDataRecord* record = ElementData(child);
        if (record != nullptr && record->SubKind == kRoleBreadcrumb && record->Payload != nullptr)
          static_cast<ItemPayload*>(record->Payload)->Control = reinterpret_cast<SetupControlRecord*>(page);
      }
      row = row->Next;
    }
    UINT32 count = 0;
    GetPageControlCount(page->PageId, &count);
    for (UINT32 i = 0; i < count && row != nullptr; ++i) {
      SetupControlRecord* control = nullptr;
      if (EFI_ERROR(GetPageControl(page->PageId, i, &control)) || control == nullptr) continue;
      while (row != nullptr && RowControl(row) == nullptr) row = row->Next;
      if (row == nullptr) break;
      if (IsRepeatedControl(control)) {
        const SpecialControlRecord* condition = nullptr;
        GetConditionCompareValue(control, &condition);
        ExpandRepeatedControl(&row, control, condition, FALSE);
        continue;
      }
      if (UiDataRecord* record = ElementData(row)) record->Payload = control;
      UINT32 n = 0;
      for (UiElementNode* child = row->FirstChild; child != nullptr && n < 3; child = child->Next, ++n) {
        UiDataRecord* record = ElementData(child);
        if (record == nullptr) continue;
        if (record->SubKind == kRoleOptionButton) {
          if (record->Payload != nullptr) static_cast<OptionButtonPayload*>(record->Payload)->Control = control;
        } else {
          record->Payload = control;
        }
      }
      row = row->Next;
    }
  }
}

VOID FreeRepeatedControlClones() {
  while (gClones != nullptr) {
    CloneBlock* block = gClones;
    gClones = block->Next;
    FreePoolAndClear(&block);
  }
}

VOID ResetFormElementsState() {
  FreeRepeatedControlClones();
  gForeignParentPage = 0;
  DeleteListFlag = 0;
}

EFI_STATUS BuildOneOfOptionList(UiDataRecord* Record) {
  if (Record == nullptr || Record->Kind != kRecordEngine || Record->Payload == nullptr) return EFI_INVALID_PARAMETER;
  const auto* control = static_cast<const SetupControlRecord*>(Record->Payload);
  EFI_HII_HANDLE package = nullptr;
  UINT16* ids = nullptr;
  UINT64* values = nullptr;
  UINTN count = 0;
  BOOLEAN callback = FALSE;
  EFI_QUESTION_ID question = 0;
  EFI_STATUS status = GetControlOptions(control, &package, &ids, &values, &count, &callback, &question);
  if (!EFI_ERROR(status) && (count == 0 || count > 0xFFFF)) status = EFI_NOT_FOUND;
  if (!EFI_ERROR(status)) {
    auto* list =
        static_cast<OneOfOptionList*>(AllocateZeroedBuffer(sizeof(OneOfOptionList) + count * sizeof(OneOfOption)));
    if (list == nullptr) {
      status = EFI_OUT_OF_RESOURCES;
    } else {
      list->Count = static_cast<UINT16>(count);
      list->Handle = package;  // a checkbox names the driver's own package
      for (UINTN i = 0; i < count; ++i) list->Entries[i] = {ids[i], values[i]};
      Record->Options = list;
    }
  }
  FreePoolAndClear(&ids);
  FreePoolAndClear(&values);
  return status;
}
