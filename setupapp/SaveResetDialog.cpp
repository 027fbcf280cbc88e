// Built without type information: it calls the runtime's classes, which carry none.
#include "setupapp/SaveResetDialog.h"

#include <cstring>

#include "EngineServices.h"
#include "SetupGuids.h"
#include "ValueDescriptor.h"
#include "engine/base/BaseLib.h"
#include "engine/base/StringUtil.h"
#include "engine/hii/HiiStrings.h"
#include "engine/model/Conditions.h"
#include "engine/model/FormsModel.h"
#include "engine/model/QuestionAccess.h"
#include "engine/model/SetupData.h"
#include "engine/session/ExitActions.h"
#include "engine/session/FormsUi.h"
#include "engine/values/VariableCache.h"
#include "gui/runtime/EventManager.h"
#include "gui/widget/LayoutAttributeIds.h"
#include "setupapp/DialogRows.h"
#include "setupapp/ElementBinding.h"
#include "setupapp/ElementTree.h"
#include "setupapp/MessageBoxes.h"
#include "setupapp/SessionState.h"
#include "setupapp/SetupSession.h"

// Builds two modal dialogs, a save-and-reset confirmation that lists the settings changed since
// the session's entry and a popup that shows the list stored by an earlier save, and handles their
// buttons. When the confirmation fills its list, the pages and controls of the forms model are
// walked, each control's cached value is compared as text with the entry snapshot, and the
// differences become lines plus one packed log. Ok writes the settings first and then that log as
// a firmware variable, which the popup reads back and splits into lines. ChangeLog is the state
// shared by these steps: the fill must run before Ok, because Ok stores whatever log the last fill
// left there. The line arrays shown by the lists belong to ChangeLog, not to the element records
// that point at them.
ChangeLogState ChangeLog;

namespace {

// ---- the trees -------------------------------------------------------------------------------------

constexpr UINT16 kSaveResetTitleId = 0x2B;
constexpr UINT16 kSaveResetTextId = 0x2D;
constexpr UINT16 kLastModifiedTitleId = 0x1F9;
constexpr UINT16 kLastModifiedTextId = 0x1FA;
constexpr UINT16 kErrorTitleId = 0x47;
constexpr UINT16 kSaveFailedTextId = 0x2A9;

// Element ids of the save & reset dialog (the "Last modified" popup uses the same shapes, its own
// ids following on).
enum : UINT32 {
  // Ids count up from each start, so the first dialog takes 0xA00A to 0xA013 and the popup 0xA020
  // to 0xA028. Inserting a name shifts those after it.
  kRootId = 0xA00A,
  kShadeId,
  kBandId,
  kPackId,
  kTitleId,
  kSeparatorId,
  kTextId,
  kListId,
  kOkId,
  kCancelId,
  kPopupRootId = 0xA020,
  kPopupShadeId,
  kPopupBandId,
  kPopupPackId,
  kPopupTitleId,
  kPopupSeparatorId,
  kPopupTextId,
  kPopupListId,
  kPopupCancelId,
};

// Item numbers are a separate numbering from the element ids, and their ranges overlap:
// kPopupRootItem, 40976, is 0xA010, which is also the value of kTextId. A comparison must
// therefore use the field that matches its constant, ItemNumber or ElementId.
constexpr UINT32 kRootItem = 40960;
constexpr UINT32 kPackItem = 40963;
constexpr UINT32 kListItem = 40967;
constexpr UINT32 kPopupRootItem = 40976;
constexpr UINT32 kPopupPackItem = 40979;
constexpr UINT32 kPopupListItem = 40983;

using dialogrows::End;
using dialogrows::Row;
using dialogrows::Text;

// The rows of both trees' layout: the shade, band, pack, the two labels, the separator, the list
// and the buttons, node by node. The list's lines stand on the band's colour (1017), so that their
// white text shows.
#define FWSETUP_DIALOG_LAYOUT(Root, Shade, Band, Pack, Title, Separator, Message, List)                               \
  FWSETUP_RECT(Root, 0, 0, 1024, 786), End(Root), FWSETUP_RECT(Shade, 0, 0, 1024, 768),                               \
      Row(Shade, kAttrBackgroundColour, 0xFF000000), Row(Shade, kAttrAlpha, 70), End(Shade),                          \
      FWSETUP_RECT(Band, 0, 229, 1024, 410), Row(Band, kAttrBackgroundColour, 0xFF2B2C2D), End(Band),                 \
      FWSETUP_RECT(Pack, 256, 239, 512, 360), End(Pack), Row(Title, kAttrWidth, 512), Row(Title, kAttrAutoHeight, 1), \
      Row(Title, kAttrTextSize, 18), Row(Title, kAttrTextColour, 0xFFFFFFFF), Text(Title), End(Title),                \
      Row(Message, kAttrWidth, 512), Row(Message, kAttrAutoHeight, 1), Row(Message, kAttrTextSize, 14),               \
      Row(Message, kAttrTextColour, 0xFFFFFFFF), Text(Message), End(Message), Row(Separator, kAttrWidth, 512),        \
      Row(Separator, kAttrHeight, 10), Row(Separator, kAttrTextColour, 0xFF777777), End(Separator),                   \
      Row(List, kAttrWidth, 512), Row(List, kAttrHeight, 240), Row(List, kAttrTextSize, 14), Text(List),              \
      Row(List, kAttrTextColourFocused, 0xFF1CECFE), Row(List, 1016, 0xFFFFFFFF), Row(List, 1017, 0xFF2B2C2D),        \
      Row(List, 1018, 0xFFFFFFFF), Row(List, 1019, 0x991CECFE), Row(List, 1020, 0xFFFFFFFF),                          \
      Row(List, 1021, 0x661CECFE), Row(List, 341, 240), End(List)

// Each row names its parent by item number before giving its own, and the root's parent is 0.
// Labels, separator and list hang under the pack, while the buttons hang directly under the root,
// so their positions in the layout do not depend on the pack's contents.
constexpr PageTableRow kSaveResetRows[] = {
    MakePageRow(nullptr, 0, 0, kElementTimedPage, 0, kRootItem, kRootId),
    MakePageRow(nullptr, 0, 0, kElementIconButton, kRootItem, 40961, kShadeId),
    MakePageRow(nullptr, 0, 0, kElementIconButton, kRootItem, 40962, kBandId),
    MakePageRow(nullptr, 0, 0, kElementPack, kRootItem, kPackItem, kPackId),
    MakePageRow(nullptr, kSaveResetTitleId, kValueString, kElementLabel, kPackItem, 40964, kTitleId),
    MakePageRow(nullptr, kSaveResetTextId, kValueString, kElementLabel, kPackItem, 40966, kTextId),
    MakePageRow(nullptr, 0, 0, kElementShape, kPackItem, 40965, kSeparatorId),
    MakePageRow(nullptr, 0, kValueOneOf, kElementOptionList, kPackItem, kListItem, kListId),
    MakePageRow(nullptr, kOkStringId, kValueString, kElementSettingRow, kRootItem, 40968, kOkId),
    MakePageRow(nullptr, kCancelStringId, kValueString, kElementSettingRow, kRootItem, 40969, kCancelId),
};

// The buttons stand side by side with a gap of 10: Ok spans 498 to 628 and Cancel 638 to 768,
// which is also the pack's right edge (256 + 512). The zero row ends the table.
constexpr LayoutAttributeRow kSaveResetLayout[] = {
    FWSETUP_DIALOG_LAYOUT(kRootId, kShadeId, kBandId, kPackId, kTitleId, kSeparatorId, kTextId, kListId),
    FWSETUP_DIALOG_BUTTON(kOkId, 498, 594, 130, 35),
    FWSETUP_DIALOG_BUTTON(kCancelId, 638, 594, 130, 35),
    {0, 0, {}},
};

// The same shape as the save-and-reset rows without an Ok, since the popup only shows what is
// stored. Its Cancel has its own element id but is given the same handler.
constexpr PageTableRow kLastModifiedRows[] = {
    MakePageRow(nullptr, 0, 0, kElementTimedPage, 0, kPopupRootItem, kPopupRootId),
    MakePageRow(nullptr, 0, 0, kElementIconButton, kPopupRootItem, 40977, kPopupShadeId),
    MakePageRow(nullptr, 0, 0, kElementIconButton, kPopupRootItem, 40978, kPopupBandId),
    MakePageRow(nullptr, 0, 0, kElementPack, kPopupRootItem, kPopupPackItem, kPopupPackId),
    MakePageRow(nullptr, kLastModifiedTitleId, kValueString, kElementLabel, kPopupPackItem, 40980, kPopupTitleId),
    MakePageRow(nullptr, kLastModifiedTextId, kValueString, kElementLabel, kPopupPackItem, 40981, kPopupTextId),
    MakePageRow(nullptr, 0, 0, kElementShape, kPopupPackItem, 40982, kPopupSeparatorId),
    MakePageRow(nullptr, 0, kValueOneOf, kElementOptionList, kPopupPackItem, kPopupListItem, kPopupListId),
    MakePageRow(nullptr, kCancelStringId, kValueString, kElementSettingRow, kPopupRootItem, 40984, kPopupCancelId),
};

// Cancel keeps the place it has in the other dialog, so the slot to its left stays empty.
constexpr LayoutAttributeRow kLastModifiedLayout[] = {
    FWSETUP_DIALOG_LAYOUT(kPopupRootId, kPopupShadeId, kPopupBandId, kPopupPackId, kPopupTitleId, kPopupSeparatorId,
                          kPopupTextId, kPopupListId),
    FWSETUP_DIALOG_BUTTON(kPopupCancelId, 638, 594, 130, 35),
    {0, 0, {}},
};

#undef FWSETUP_DIALOG_LAYOUT

// Gives BuildPageTree a role for each row. Only the roots and the lists need a special one; any
// other row uses its string id, which is 0 for rows without text.
UINT32 SaveResetRole(const PageTableRow* Row) {
  if (Row->ItemNumber == kRootItem || Row->ItemNumber == kPopupRootItem) return kRoleConfirmDialog;
  if (Row->ItemNumber == kListItem || Row->ItemNumber == kPopupListItem) return kRoleList;
  return Row->StringId;
}

// Builds a dialog's rows, then what the rows cannot say: the value kind of every node, the list's
// fill callback and the buttons' handlers.
EFI_STATUS BuildDialog(const PageTableRow* Rows, UINTN Count, const LayoutAttributeRow* Layout, UINT32 ListItem,
                       ITEM_LIST_CALLBACK Fill, UiElementNode** Nodes) {
  EFI_STATUS status = BuildPageTree(Rows, Count, Layout, SaveResetRole, kHandlerOnCommit, Nodes);
  if (EFI_ERROR(status)) return status;
  // The node array runs parallel to the rows, so index i is the node of row i.
  for (UINTN i = 0; i < Count; ++i) {
    UiElementNode& node = (*Nodes)[i];
    node.ValueKind = kDescOptionList;
    UiDataRecord* record = ElementData(&node);
    auto* payload = record != nullptr ? static_cast<ItemPayload*>(record->Payload) : nullptr;
    // A node without a data record or payload has nowhere to hold a callback and stays without a
    // handler.
    if (payload == nullptr) continue;
    // The list is recognised by item number because the caller passes its own; the buttons are
    // recognised by element id. HasHandler is set together with the callback in each branch.
    if (node.ItemNumber == ListItem) {
      payload->OnData = Fill;
      node.HasHandler = 1;
    } else if (node.ElementId == kOkId) {
      payload->OnCommit = OnSaveResetOk;
      node.HasHandler = 1;
    } else if (node.ElementId == kCancelId || node.ElementId == kPopupCancelId) {
      payload->OnCommit = OnSaveResetCancel;
      node.HasHandler = 1;
    }
  }
  return EFI_SUCCESS;
}

// ---- small texts -------------------------------------------------------------------------------------

UINTN Length(const CHAR16* Text) {
  // A null text counts as empty, so callers can measure an optional text without a check.
  UINTN n = 0;
  while (Text != nullptr && Text[n] != 0) ++n;
  return n;
}

CHAR16* CopyText(const CHAR16* Text, UINTN Characters) {
  // The extra zeroed unit ends the copy. An empty text still yields a one-unit buffer, so a null
  // result means only that memory ran out. Text is not read when Characters is 0.
  auto* copy = static_cast<CHAR16*>(AllocateZeroedBuffer((Characters + 1) * sizeof(CHAR16)));
  if (copy != nullptr && Characters != 0) std::memcpy(copy, Text, Characters * sizeof(CHAR16));
  return copy;
}

UINT32 HashText(const CHAR16* Text) {
  // FNV-1a with its 32-bit offset basis and prime, taken over whole 16-bit units instead of bytes.
  // The multiplication wraps by design. Equal texts give equal hashes, but the reverse does not
  // hold, so a match still needs SameText.
  UINT32 hash = 2166136261u;
  for (UINTN i = 0; Text[i] != 0; ++i) hash = (hash ^ Text[i]) * 16777619u;
  return hash;
}

BOOLEAN SameText(const CHAR16* A, const CHAR16* B) {
  // The loop stops at the first difference or at A's end, and the units found there decide. For
  // "ab" and "abc" it stops at index 2, compares 0 with 'c' and returns FALSE.
  UINTN i = 0;
  while (A[i] != 0 && A[i] == B[i]) ++i;
  return A[i] == B[i];
}

// Frees the lines and then their array. The count must still match the array on entry and is
// cleared last, because the loop depends on it.
VOID FreeLines(CHAR16*** Lines, UINTN* Count) {
  if (*Lines != nullptr) {
    for (UINTN i = 0; i < *Count; ++i) FreePoolAndClear(&(*Lines)[i]);
  }
  FreePoolAndClear(Lines);
  *Count = 0;
}

// Drops the working arrays of a build: lines, hashes and capacity go together because AppendLine
// grows and indexes them in step. The stored log and the lists' own lines are left alone.
VOID FreeBuiltLines() {
  FreeLines(&ChangeLog.Lines, &ChangeLog.Count);
  FreePoolAndClear(&ChangeLog.Hashes);
  ChangeLog.Capacity = 0;
}

VOID FreeStoredLog() {
  // The log carries setting values in plain text, so its bytes are wiped before the pool is
  // returned. This needs LogSize, which is why the size is cleared only afterwards.
  if (ChangeLog.Log != nullptr) SecureZeroMem(ChangeLog.Log, ChangeLog.LogSize);
  FreePoolAndClear(&ChangeLog.Log);
  ChangeLog.LogSize = 0;
}

// The line joins the log's lines; FALSE when memory ran out (the line is freed then).
BOOLEAN AppendLine(CHAR16* Line) {
  // Lines and Hashes share one capacity, which starts at 16 and doubles: 16, 32, 64. The function
  // owns Line from the call on, whether it succeeds or not, so the caller must not free it.
  if (ChangeLog.Count == ChangeLog.Capacity) {
    const UINTN grown = ChangeLog.Capacity == 0 ? 16 : ChangeLog.Capacity * 2;
    auto* lines = static_cast<CHAR16**>(
        ReallocateBuffer(ChangeLog.Lines, ChangeLog.Capacity * sizeof(CHAR16*), grown * sizeof(CHAR16*)));
    if (lines == nullptr) {
      FreePoolAndClear(&Line);
      return FALSE;
    }
    // The new array is stored at once, because the old pointer is no longer valid even if growing
    // the hashes fails next.
    ChangeLog.Lines = lines;
    auto* hashes = static_cast<UINT32*>(
        ReallocateBuffer(ChangeLog.Hashes, ChangeLog.Capacity * sizeof(UINT32), grown * sizeof(UINT32)));
    if (hashes == nullptr) {
      FreePoolAndClear(&Line);
      return FALSE;
    }
    ChangeLog.Hashes = hashes;
    // Capacity rises only when both arrays have grown, so it describes the shorter of the two
    // after a partial failure.
    ChangeLog.Capacity = grown;
  }
  ChangeLog.Hashes[ChangeLog.Count] = HashText(Line);
  ChangeLog.Lines[ChangeLog.Count++] = Line;
  return TRUE;
}

// The list's record shows Lines (its payload points at them; they stay this module's).
VOID ShowLines(UiDataRecord* Record, CHAR16** Lines, UINTN Count) {
  // A record without a payload is ignored. The payload borrows the array, so the lines must
  // outlive the display; the fill callbacks free the previous lines only when they are about to
  // show new ones.
  auto* payload = Record != nullptr ? static_cast<ItemPayload*>(Record->Payload) : nullptr;
  if (payload == nullptr) return;
  payload->Texts = Lines;
  // The clamp comes before the narrowing to 16 bits. Lines past the limit stay allocated but are
  // not shown.
  payload->Count = static_cast<UINT16>(Count > kListLinesMax ? kListLinesMax : Count);
  payload->Current = 0;
}

// The one no-change line as a list of one; FALSE when memory ran out.
BOOLEAN NoChangeList(CHAR16*** Lines, UINTN* Count) {
  // Whatever the list held is freed first, so on failure the caller is left with an empty list and
  // a count of 0.
  FreeLines(Lines, Count);
  *Lines = static_cast<CHAR16**>(AllocateZeroedBuffer(sizeof(CHAR16*)));
  if (*Lines == nullptr) return FALSE;
  (*Lines)[0] = CopyText(kNoChangesLine, Length(kNoChangesLine));
  if ((*Lines)[0] == nullptr) {
    FreePoolAndClear(Lines);
    return FALSE;
  }
  *Count = 1;
  return TRUE;
}

// ---- the forms model -------------------------------------------------------------------------------

// Forms that never join the log: board information, the hidden values and other read-only forms.
constexpr UINT16 kExcludedForms[] = {10082, 10005, 10081, 10038, 10025, 10022, 10023, 10024, 10261, 10277};
// A formset outside the built-in list counts only with this form (the network stack's).
constexpr UINT16 kExternalLoggedForm = 0x7000;
inline constexpr EFI_GUID kNetworkFormsetGuid = {
    0xB04535E3, 0x3004, 0x4946, {0x9E, 0xB7, 0x14, 0x94, 0x28, 0x98, 0x30, 0x53}};
// The NUMERIC op's flags byte and its display bits.
constexpr UINTN kNumericFlagsOffset = 13;
constexpr UINT8 kNumericDisplayMask = 0x30;
constexpr UINT8 kNumericDisplayHex = 0x20;
constexpr UINT8 kNumericDisplaySigned = 0x00;

// The list starts with a 32-bit count, followed by that many 32-bit offsets measured from the
// list's start, each leading to a GUID. The copies through memcpy avoid assuming any alignment.
BOOLEAN FormsetGuidOf(const SetupPageRecord* Page, EFI_GUID* Guid) {
  const UINT8* list = SetupData.FormsetGuidList;
  if (list == nullptr) return FALSE;
  UINT32 count = 0;
  std::memcpy(&count, list, sizeof count);
  if (Page->FormsetIndex >= count) return FALSE;
  UINT32 offset = 0;
  // The 1 skips the count: for formset index 2 the offset is read at byte 4 * (1 + 2) = 12.
  std::memcpy(&offset, list + sizeof(UINT32) * (1 + Page->FormsetIndex), sizeof offset);
  std::memcpy(Guid, list + offset, sizeof(EFI_GUID));
  return TRUE;
}

// Decides whether a page's controls take part in the log. The page needs a handle and a form id,
// one of the two accepted formset GUIDs, and a form outside the excluded list; an external formset
// is further limited to its one form. A page whose GUID cannot be looked up is left out.
BOOLEAN PageIsLogged(const SetupPageRecord* Page) {
  if (Page->HiiHandle == 0 || Page->FormId == 0) return FALSE;
  if ((Page->Flags & kPageFlagExternalFormset) != 0 && Page->FormId != kExternalLoggedForm) return FALSE;
  EFI_GUID guid = {};
  if (!FormsetGuidOf(Page, &guid)) return FALSE;
  if (CompareBytes(&guid, &gSetupFormsetGuid, sizeof guid) != 0 &&
      CompareBytes(&guid, &kNetworkFormsetGuid, sizeof guid) != 0)
    return FALSE;
  for (UINT16 form : kExcludedForms)
    if (Page->FormId == form) return FALSE;
  return TRUE;
}

// The prompt of the control, blanks cut at both ends; null when it has none.
CHAR16* PromptText(const SetupControlRecord* Control) {
  // The caller owns the returned text. Trailing blanks go first so that the shortened length can
  // bound the leading trim: "  CPU  " has 7 units, becomes 5 and ends as "CPU".
  const EFI_STRING_ID id = GetIfrPromptStringId(Control->QuestionOp);
  if (id == 0) return nullptr;
  CHAR16* text = GetStringInCurrentLanguage(reinterpret_cast<EFI_HII_HANDLE>(Control->HiiHandle), id, nullptr);
  if (text == nullptr) return nullptr;
  UINTN n = Length(text);
  while (n > 0 && text[n - 1] == u' ') text[--n] = 0;
  TrimLeadingSpaces(text, n);
  return text;
}

// The option text of Value (the first option's when no option has it).
CHAR16* OptionText(EFI_HII_HANDLE Package, const UINT16* Ids, const UINT64* Values, UINTN Count, UINT64 Value) {
  UINTN index = 0;
  for (UINTN i = 0; i < Count; ++i) {
    if (Values[i] == Value) {
      index = i;
      break;
    }
  }
  // The count is checked because index 0 does not exist in an empty option list; the result is
  // then null and the control yields no line.
  return Count != 0 ? GetStringInCurrentLanguage(Package, Ids[index], nullptr) : nullptr;
}

// Brings a stored value of Width bytes to 64 bits, the low bytes first. Values wider than 8 bytes
// are cut to their first 8.
UINT64 WidenValue(const UINT8* Bytes, UINTN Width, BOOLEAN Signed) {
  UINT64 value = 0;
  std::memcpy(&value, Bytes, Width < sizeof value ? Width : sizeof value);
  // Sign extension: the single byte 0xFE has its top bit set, so the bits from 8 upwards are
  // filled and the result is -2. A full 8-byte value needs none, and a shift by 64 would be
  // undefined.
  if (Signed && Width < sizeof value && Width != 0 && (Bytes[Width - 1] & 0x80) != 0)
    value |= ~static_cast<UINT64>(0) << (Width * 8);
  return value;
}

// The old and the new value texts of a control (both fresh pool texts, or both null).
VOID ValueTexts(const SetupControlRecord* Control, UINT16 Type, CHAR16** Old, CHAR16** New) {
  *Old = *New = nullptr;
  // Reads the value twice, from the live cache into now and from the entry snapshot into then, and
  // formats both in the same way so that their texts can be compared. If either read fails both
  // results stay null, which LogControl takes as nothing to report.
  const UINT8* op = Control->QuestionOp;
  const UINTN width = GetQuestionStorageWidth(op);
  if (width == 0) return;
  const UINT16 offset = GetQuestionVarOffsetForHandle(op, Control->HiiHandle);
  // Strings: the width rounded down to whole characters, and room for an end.
  const UINTN room = (width & ~static_cast<UINTN>(1)) + sizeof(CHAR16);
  auto* now = static_cast<UINT8*>(AllocateZeroedBuffer(room));
  auto* then = static_cast<UINT8*>(AllocateZeroedBuffer(room));
  if (now == nullptr || then == nullptr ||
      EFI_ERROR(GetCachedValue(Control->VariableIndex, offset, width, now, FALSE)) ||
      EFI_ERROR(AccessCachedBytes(kCacheRead, EntrySnapshot, Control->VariableIndex, offset, width, then))) {
    FreePoolAndClear(&now);
    FreePoolAndClear(&then);
    return;
  }
  if (Type == kControlOneOf || Type == kControlCheckbox) {
    EFI_HII_HANDLE package = nullptr;
    UINT16* ids = nullptr;
    UINT64* values = nullptr;
    UINTN count = 0;
    BOOLEAN callback = FALSE;
    EFI_QUESTION_ID question = 0;
    if (!EFI_ERROR(GetControlOptions(Control, &package, &ids, &values, &count, &callback, &question))) {
      *Old = OptionText(package, ids, values, count, WidenValue(then, width, FALSE));
      *New = OptionText(package, ids, values, count, WidenValue(now, width, FALSE));
    }
    FreePoolAndClear(&ids);
    FreePoolAndClear(&values);
  } else if (Type == kControlNumeric) {
    // Only a NUMERIC op has the display bits at this offset, so for any other op the byte is not
    // read and the value is shown in hexadecimal.
    const UINT8 display =
        op[0] == EFI_IFR_NUMERIC_OP ? ReadIfrU8(op, kNumericFlagsOffset) & kNumericDisplayMask : kNumericDisplayHex;
    const UINT8 base = display == kNumericDisplayHex ? 16 : 10;
    const BOOLEAN sign = display == kNumericDisplaySigned;
    *Old = FormatNumericText(base, WidenValue(then, width, sign));
    *New = FormatNumericText(base, WidenValue(now, width, sign));
  } else {
    *Old = CopyText(reinterpret_cast<CHAR16*>(then), Length(reinterpret_cast<CHAR16*>(then)));
    *New = CopyText(reinterpret_cast<CHAR16*>(now), Length(reinterpret_cast<CHAR16*>(now)));
  }
  FreePoolAndClear(&now);
  FreePoolAndClear(&then);
  // Half a pair cannot be compared, so a single text is freed and both come back null.
  if (*Old == nullptr || *New == nullptr) {
    FreePoolAndClear(Old);
    FreePoolAndClear(New);
  }
}

// The control's line when its value changed: FALSE only when memory ran out.
BOOLEAN LogControl(const SetupControlRecord* Control) {
  // The type shares its field with other bits, which are masked off before the comparison. Kinds
  // other than these four are skipped and return TRUE, so the walk goes on.
  const UINT16 type = static_cast<UINT16>(Control->ControlType & kControlTypeMask);
  if (type != kControlOneOf && type != kControlCheckbox && type != kControlNumeric && type != kControlString)
    return TRUE;
  if (Control->QuestionOp == nullptr) return TRUE;
  // A grayed-out control is still visible and its value may have changed through another setting,
  // so it is logged like an active one. Controls in any other condition state are passed over.
  if (Control->ConditionOp != nullptr) {
    const UINT8 state = GetControlConditionState(Control);
    if (state != kConditionActive && state != kConditionGrayedOut) return TRUE;
  }
  if (GetConditionCompareValue(Control, nullptr) != kNoConditionValue) return TRUE;
  CHAR16 *old = nullptr, *now = nullptr;
  ValueTexts(Control, type, &old, &now);
  BOOLEAN ok = TRUE;
  // The comparison is made on the shown texts, not on the raw bytes, so a change that does not
  // alter the text leaves no line.
  if (old != nullptr && now != nullptr && !SameText(old, now)) {
    CHAR16* prompt = PromptText(Control);
    CHAR16* plainOld = StripColorEscapes(old);
    CHAR16* plainNew = StripColorEscapes(now);
    // The buffer is fixed, so a longer line is cut at kChangeLineChars. SplitStoredLog uses the
    // same limit per line, so a stored line comes back whole.
    auto* line = static_cast<CHAR16*>(AllocateZeroedBuffer((kChangeLineChars + 1) * sizeof(CHAR16)));
    if (line == nullptr || plainOld == nullptr || plainNew == nullptr) {
      FreePoolAndClear(&line);
      ok = FALSE;
    } else {
      // Gives, for example, "Fast Boot [Disabled]->[Enabled]". Colour escapes are stripped first
      // so that they do not reach the list or the stored log. A control without a prompt starts at
      // the blank.
      FormatWideString(line, kChangeLineChars + 1, u"%s [%s]->[%s]", prompt != nullptr ? prompt : u"", plainOld,
                       plainNew);
      // A question may appear on more than one page; an identical line is kept once. The duplicate
      // is freed here, whereas AppendLine takes charge of the line it is given.
      if (IsChangeLineListed(line))
        FreePoolAndClear(&line);
      else
        ok = AppendLine(line);
    }
    FreePoolAndClear(&prompt);
    FreePoolAndClear(&plainOld);
    FreePoolAndClear(&plainNew);
  }
  FreePoolAndClear(&old);
  FreePoolAndClear(&now);
  return ok;
}

// The timestamp line and the lines, each with its zero, into the log to store.
EFI_STATUS MakeStoredLog() {
  // A missing clock does not stop the log: the time is zeroed and the stamp reads "[00/00/00
  // 00:00:00]".
  EFI_TIME time = {};
  if (PlatformServices.RuntimeServices == nullptr ||
      EFI_ERROR(PlatformServices.RuntimeServices->GetTime(&time, nullptr)))
    std::memset(&time, 0, sizeof time);
  CHAR16 stamp[32];
  FormatWideString(stamp, sizeof stamp / sizeof stamp[0], u"[%02d/%02d/%02d %02d:%02d:%02d]",
                   static_cast<UINT64>(time.Year), static_cast<UINT64>(time.Month), static_cast<UINT64>(time.Day),
                   static_cast<UINT64>(time.Hour), static_cast<UINT64>(time.Minute), static_cast<UINT64>(time.Second));
  // Units are counted with each text's closing zero. The zeroed stamp takes 19 + 1 and a line such
  // as "A [1]->[2]" 10 + 1, which makes 31 units or 62 bytes. The copy loop below must add up the
  // same way.
  UINTN units = Length(stamp) + 1;
  for (UINTN i = 0; i < ChangeLog.Count; ++i) units += Length(ChangeLog.Lines[i]) + 1;
  auto* log = static_cast<CHAR16*>(AllocateZeroedBuffer(units * sizeof(CHAR16)));
  if (log == nullptr) return EFI_OUT_OF_RESOURCES;
  UINTN at = 0;
  std::memcpy(log, stamp, (Length(stamp) + 1) * sizeof(CHAR16));
  at += Length(stamp) + 1;
  for (UINTN i = 0; i < ChangeLog.Count; ++i) {
    const UINTN n = Length(ChangeLog.Lines[i]) + 1;
    std::memcpy(log + at, ChangeLog.Lines[i], n * sizeof(CHAR16));
    at += n;
  }
  ChangeLog.Log = log;
  ChangeLog.LogSize = units * sizeof(CHAR16);
  return EFI_SUCCESS;
}

// The current page again (the backdrop while the model has none), focused as it was.
VOID ShowCurrentPageAgain() {
  // Passing the current record brings the focus back to the element the user left.
  if (SetupSession.CurrentPage != nullptr)
    ShowElementTree(SetupSession.CurrentPage, SetupSession.CurrentRecord);
  else
    ShowBackdropPage();
}

}  // namespace

// ---- the trees -------------------------------------------------------------------------------------

EFI_STATUS BuildSaveResetDialog(UiElementNode** Nodes) {
  // The confirmation's list is filled from a fresh comparison of the settings.
  return BuildDialog(kSaveResetRows, sizeof kSaveResetRows / sizeof kSaveResetRows[0], kSaveResetLayout, kListItem,
                     FillChangeListCallback, Nodes);
}

// The popup's list is filled from the stored variable and does not touch the current changes.
EFI_STATUS BuildLastModifiedPopup(UiElementNode** Nodes) {
  return BuildDialog(kLastModifiedRows, sizeof kLastModifiedRows / sizeof kLastModifiedRows[0], kLastModifiedLayout,
                     kPopupListItem, FillStoredLogCallback, Nodes);
}

// ---- the change log --------------------------------------------------------------------------------

VOID TrimLeadingSpaces(CHAR16* Text, UINTN Length) {
  // Shifts the text left in place. Length bounds both the search and the copy, so a text of blanks
  // only becomes empty: with 3 blanks lead reaches 3, nothing is copied and Text[0] becomes the
  // end.
  if (Text == nullptr) return;
  UINTN lead = 0;
  while (lead < Length && Text[lead] == u' ') ++lead;
  if (lead == 0) return;
  UINTN i = 0;
  for (; lead + i < Length && Text[lead + i] != 0; ++i) Text[i] = Text[lead + i];
  Text[i] = 0;
}

// Finds the option that matches the control's cached value. Index 0 is also the answer for a null
// argument, a failed read or no match, so a caller cannot tell these from a real match on the
// first option.
UINTN FindOptionIndexOfValue(const SetupControlRecord* Control, const UINT64* Values, UINTN Count) {
  if (Control == nullptr || Values == nullptr) return 0;
  const UINTN width = GetQuestionStorageWidth(Control->QuestionOp);
  UINT64 value = 0;
  // The value is read straight into a 64-bit variable, so a wider question must be turned away
  // before the read. A narrower one fills the low bytes, and the rest stay zero.
  if (width == 0 || width > sizeof value ||
      EFI_ERROR(GetCachedValue(Control->VariableIndex,
                               GetQuestionVarOffsetForHandle(Control->QuestionOp, Control->HiiHandle), width, &value,
                               FALSE)))
    return 0;
  for (UINTN i = 0; i < Count; ++i)
    if (Values[i] == value) return i;
  return 0;
}

// Hexadecimal is written without a prefix, so 26 gives "1a" in base 16 and "26" in any other base.
// The caller frees the text; null means that memory ran out.
CHAR16* FormatNumericText(UINT8 Base, UINT64 Value) {
  constexpr UINTN kBytes = 42;
  auto* text = static_cast<CHAR16*>(AllocateZeroedBuffer(kBytes));
  if (text == nullptr) return nullptr;
  // 40 bytes at most: 19 characters and the end.
  FormatWideString(text, 20, Base == 16 ? u"%lx" : u"%ld", Value);
  return text;
}

// The hash sorts out most lines cheaply, and the full comparison then settles a collision. It
// looks only at the lines being built, so it finds nothing once the list has taken them over.
BOOLEAN IsChangeLineListed(const CHAR16* Line) {
  if (Line == nullptr) return FALSE;
  const UINT32 hash = HashText(Line);
  for (UINTN i = 0; i < ChangeLog.Count; ++i)
    if (ChangeLog.Hashes[i] == hash && SameText(ChangeLog.Lines[i], Line)) return TRUE;
  return FALSE;
}

// Starts from nothing on each call, so reopening the dialog does not pile up lines. If memory runs
// out midway, the lines gathered so far are still packed and counted as changes, and the error is
// returned.
EFI_STATUS BuildChangedSettingsLog() {
  FreeBuiltLines();
  FreeStoredLog();
  ChangeLog.ChangesFound = FALSE;
  EFI_STATUS status = EFI_SUCCESS;
  // Without an entry snapshot there is nothing to compare with, so no page is visited and the
  // result is the no-change line.
  const UINT32 pages = EntrySnapshot != nullptr ? GetPageCount() : 0;
  for (UINT32 p = 0; p < pages && !EFI_ERROR(status); ++p) {
    SetupPageRecord* page = nullptr;
    if (EFI_ERROR(GetPageRecord(p, &page)) || page == nullptr || !PageIsLogged(page)) continue;
    UINT32 controls = 0;
    if (EFI_ERROR(GetPageControlCount(p, &controls))) continue;
    for (UINT32 c = 0; c < controls; ++c) {
      SetupControlRecord* control = nullptr;
      if (EFI_ERROR(GetPageControl(p, c, &control)) || control == nullptr) continue;
      if (!LogControl(control)) {
        status = EFI_OUT_OF_RESOURCES;
        // This leaves only the control loop; the page loop ends through its own test of status.
        break;
      }
    }
  }
  if (ChangeLog.Count != 0) {
    // ChangesFound is set only after the packed log exists, since OnSaveResetOk takes it as leave
    // to store the log.
    if (EFI_ERROR(MakeStoredLog())) return EFI_OUT_OF_RESOURCES;
    ChangeLog.ChangesFound = TRUE;
    return status;
  }
  // Nothing changed: the log holds the no-change line, which is never stored.
  ChangeLog.Log = CopyText(kNoChangesLine, Length(kNoChangesLine));
  ChangeLog.LogSize = ChangeLog.Log != nullptr ? (Length(kNoChangesLine) + 1) * sizeof(CHAR16) : 0;
  return ChangeLog.Log != nullptr ? status : EFI_OUT_OF_RESOURCES;
}

// Lines and Count must hold a valid or empty list on entry, because it is freed first. When memory
// runs out, the lines already split stay in the list with a matching count.
EFI_STATUS SplitStoredLog(const UINT8* Bytes, UINTN Size, CHAR16*** Lines, UINTN* Count) {
  if (Lines == nullptr || Count == nullptr) return EFI_INVALID_PARAMETER;
  FreeLines(Lines, Count);
  if (Bytes == nullptr) return EFI_SUCCESS;
  // Dividing drops an odd last byte. Anything beyond kStoredLogMaxBytes is not read.
  const UINTN units = (Size > kStoredLogMaxBytes ? kStoredLogMaxBytes : Size) / sizeof(CHAR16);
  auto unit = [&](UINTN i) {
    CHAR16 c = 0;
    std::memcpy(&c, Bytes + i * sizeof(CHAR16), sizeof c);
    return c;
  };
  UINTN lines = 0;
  // A line ends where a non-zero unit is followed by a zero or by the end of the data. "A", 0,
  // "BC", 0 is 5 units and gives 2 lines, at units 0 and 3; repeated zeros add none.
  for (UINTN i = 0; i < units; ++i)
    if (unit(i) != 0 && (i + 1 == units || unit(i + 1) == 0)) ++lines;
  if (lines > kListLinesMax) lines = kListLinesMax;
  if (lines == 0) return EFI_SUCCESS;
  *Lines = static_cast<CHAR16**>(AllocateZeroedBuffer(lines * sizeof(CHAR16*)));
  if (*Lines == nullptr) return EFI_OUT_OF_RESOURCES;
  UINTN start = 0;
  // i runs up to units itself so that a last line without a closing zero is still taken. In the
  // same example i = 1 yields 1 unit and i = 4 yields 2; empty stretches only move start.
  for (UINTN i = 0; i <= units && *Count < lines; ++i) {
    if (i < units && unit(i) != 0) continue;
    UINTN n = i - start;
    if (n != 0) {
      if (n > kChangeLineChars) n = kChangeLineChars;
      CHAR16* line = static_cast<CHAR16*>(AllocateZeroedBuffer((n + 1) * sizeof(CHAR16)));
      if (line == nullptr) return EFI_OUT_OF_RESOURCES;
      std::memcpy(line, Bytes + start * sizeof(CHAR16), n * sizeof(CHAR16));
      (*Lines)[(*Count)++] = line;
    }
    start = i + 1;
  }
  return EFI_SUCCESS;
}

VOID FreeLogLines(CHAR16*** Lines, UINTN* Count) {
  if (Lines == nullptr || Count == nullptr) return;
  FreeLines(Lines, Count);
}

// ---- the handlers --------------------------------------------------------------------------------------

UINTN EFIAPI FillChangeListCallback(UiDataRecord* Record, UINT32 Request) {
  // Requests other than the fill are answered with 0 and change nothing.
  if (Request != kListFill) return 0;
  // The build also leaves Log and ChangesFound behind, which OnSaveResetOk needs later. Its status
  // is not used: the list shows whatever lines were gathered.
  BuildChangedSettingsLog();
  FreeLines(&ChangeLog.ListLines, &ChangeLog.ListCount);
  if (ChangeLog.Count == 0) {
    NoChangeList(&ChangeLog.ListLines, &ChangeLog.ListCount);
  } else {
    // The list takes the lines themselves; the built array goes.
    ChangeLog.ListLines = ChangeLog.Lines;
    // Ownership moves, so Lines and Count must be cleared before FreeBuiltLines runs; otherwise it
    // would free the very lines the list is about to show. Only the hashes are left for it to
    // free.
    ChangeLog.ListCount = ChangeLog.Count;
    ChangeLog.Lines = nullptr;
    ChangeLog.Count = 0;
  }
  FreeBuiltLines();
  ShowLines(Record, ChangeLog.ListLines, ChangeLog.ListCount);
  return 0;
}

UINTN EFIAPI FillStoredLogCallback(UiDataRecord* Record, UINT32 Request) {
  if (Request != kListFill) return 0;
  FreeLines(&ChangeLog.StoredLines, &ChangeLog.StoredCount);
  EFI_RUNTIME_SERVICES* rt = PlatformServices.RuntimeServices;
  // The first call passes size 0 to learn the variable's length, which GetVariable reports with
  // EFI_BUFFER_TOO_SMALL. Any other answer, such as a variable that does not exist, or a length
  // out of range leads to the no-change line.
  UINTN size = 0;
  UINT8* bytes = nullptr;
  if (rt != nullptr &&
      rt->GetVariable(const_cast<CHAR16*>(kBiosEventLogVariableName), const_cast<EFI_GUID*>(&gBiosEventLogVariableGuid),
                      nullptr, &size, nullptr) == EFI_BUFFER_TOO_SMALL &&
      size != 0 && size <= kStoredLogMaxBytes) {
    bytes = static_cast<UINT8*>(AllocateZeroedBuffer(size));
    // The second call may report fewer bytes than the first, so the smaller of the two sizes is
    // split.
    UINTN read = size;
    if (bytes != nullptr &&
        !EFI_ERROR(rt->GetVariable(const_cast<CHAR16*>(kBiosEventLogVariableName),
                                   const_cast<EFI_GUID*>(&gBiosEventLogVariableGuid), nullptr, &read, bytes)))
      SplitStoredLog(bytes, read < size ? read : size, &ChangeLog.StoredLines, &ChangeLog.StoredCount);
  }
  FreePoolAndClear(&bytes);
  if (ChangeLog.StoredCount == 0) NoChangeList(&ChangeLog.StoredLines, &ChangeLog.StoredCount);
  ShowLines(Record, ChangeLog.StoredLines, ChangeLog.StoredCount);
  return 0;
}

UINTN EFIAPI OnSaveResetOk(UiDataRecord* Record) {
  // The favourites, the YV page's boot order and the start page's layout join this save with the
  // pages that keep them; none of them stands yet.
  // The dialog the Ok stands on (the box below shows the page under it when it closes).
  UiElementNode* dialog = ElementShow.ShownTree;
  // The shown tree is noted before saving, because a message box replaces it. It counts as this
  // dialog only if it contains the pressed button's record; otherwise it is not shown again after
  // a failure.
  if (dialog != nullptr && (Record == nullptr || reinterpret_cast<UINTN>(Record) == kNoElementData ||
                            FindElementByData(Record, dialog) == nullptr))
    dialog = nullptr;
  // The settings are written before the log, so a failed save never leaves a stored list of
  // changes that did not happen.
  const EFI_STATUS status = SaveAllSetupVariables();
  if (EFI_ERROR(status)) {
    // The session goes on with the values still in the cache; a no-submit condition (EFI_ABORTED)
    // has shown its own box. The dialog stands again with its list, so that Ok saves again and
    // Cancel leaves it.
    if (status != EFI_ABORTED) ShowMessageBoxIds(kErrorTitleId, kSaveFailedTextId, 1);
    if (dialog != nullptr) ShowElementTree(dialog, Record);
    return 0;
  }
  // The no-change line also sits in Log, and ChangesFound keeps it from replacing the list stored
  // by an earlier save.
  if (ChangeLog.ChangesFound && ChangeLog.Log != nullptr && PlatformServices.RuntimeServices != nullptr) {
    // Not reported when it fails: the settings are saved.
    PlatformServices.RuntimeServices->SetVariable(const_cast<CHAR16*>(kBiosEventLogVariableName),
                                                  const_cast<EFI_GUID*>(&gBiosEventLogVariableGuid),
                                                  kBiosEventLogAttributes, ChangeLog.LogSize, ChangeLog.Log);
  }
  FreeStoredLog();
  ChangeLog.ChangesFound = FALSE;
  // Saved in this session: a later discard keeps the reset this save asked for.
  SaveResetRequested = TRUE;
  // These flags are set only after a successful save; a failure has already returned above with
  // the session still running.
  ResetPendingFlag = 1;
  // Tells the event manager's main loop to stop, which lets the session end. Without a manager
  // only the flags remain.
  if (CEventManager* manager = GetEventManager()) manager->MainStop = 1;
  return 0;
}

UINTN EFIAPI OnSaveResetCancel(UiDataRecord* Record) {
  // Nothing is saved or discarded: the changed values stay in the cache and the user goes on where
  // they were.
  ShowCurrentPageAgain();
  return 0;
}

// The buffers must be freed before the structure is zeroed, since their only pointers are in it. A
// list that still points at these lines must not be shown afterwards.
VOID ResetSaveResetDialogState() {
  FreeBuiltLines();
  FreeStoredLog();
  FreeLines(&ChangeLog.ListLines, &ChangeLog.ListCount);
  FreeLines(&ChangeLog.StoredLines, &ChangeLog.StoredCount);
  std::memset(&ChangeLog, 0, sizeof ChangeLog);
}
