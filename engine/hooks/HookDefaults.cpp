// The engine's default members of the colour-scheme, click, load-defaults and page-preparation
// hooks.
#include "engine/hooks/HookDefaults.h"

#include <cstring>

#include "SetupGuids.h"
#include "engine/base/BaseLib.h"
#include "engine/base/KeyMap.h"
#include "engine/model/FormsModel.h"
#include "engine/model/SetupData.h"

// ---- colour scheme -----------------------------------------------------------------------------

namespace {
// The untouched copy from which ResetHookDefaultsState restores ColorScheme, whose entries can
// change at run time. Both lists must hold the same values, or the colours after a reset would
// differ from those at start.
constexpr UINT8 kDefaultColorScheme[kColorSchemeOutputs] = {
    0x70, 0x08, 0x70, 0x01, 0x70, 0x0F, 0x70, 0x01, 0x70, 0x0F, 0x01, 0x10, 0x0F, 0x0F, 0x10,
};
}  // namespace

UINT8 ColorScheme[kColorSchemeOutputs] = {
    0x70, 0x08, 0x70, 0x01, 0x70, 0x0F, 0x70, 0x01, 0x70, 0x0F, 0x01, 0x10, 0x0F, 0x0F, 0x10,
};
// The reset copies sizeof(ColorScheme) bytes, so the two arrays must have the same size.
static_assert(sizeof(ColorScheme) == sizeof(kDefaultColorScheme));

UINTN EFIAPI GetColorScheme(UINT8* const* Outputs) {
  if (Outputs == nullptr) return EFI_SUCCESS;
  for (UINTN i = 0; i < kColorSchemeOutputs; i++) {
    // Reads the live table, so a caller sees changes made to ColorScheme since the last call.
    if (Outputs[i] != nullptr) *Outputs[i] = ColorScheme[i];
  }
  return EFI_SUCCESS;
}

// ---- click map ---------------------------------------------------------------------------------

UINT32 EFIAPI MapClickToAction(const VOID* Click) {
  if (Click == nullptr) return KeyActionNone;
  UINT32 kind;
  // The record arrives as an untyped pointer, so Kind is copied from its offset without assuming
  // any alignment.
  std::memcpy(&kind, static_cast<const UINT8*>(Click) + offsetof(ClickRecord, Kind), sizeof(kind));
  switch (kind) {
    case 1: return KeyActionAbort;
    case 2: return KeyActionClick;
    case 4: return KeyActionSelect;
    case 6: return KeyActionClickKind6;
    case 9: return KeyActionClickKind9;
    default: return KeyActionNone;
  }
}

// ---- load defaults -----------------------------------------------------------------------------

UINTN EFIAPI LoadDefaultsFromHook(UINTN DefaultsSet, UINTN Confirmation) {
  // Members of the two-argument form take plain integers, so both pointers travel as UINTN and are
  // cast back here. A Confirmation of 0 becomes a null pointer, which means no confirmation.
  LoadDefaults(reinterpret_cast<VariableCacheEntry*>(DefaultsSet), reinterpret_cast<const VOID*>(Confirmation));
  return 0;
}

// ---- page visibility ---------------------------------------------------------------------------

namespace {

constexpr EFI_GUID kNonRootFormset = {0x941BC855, 0xBF7E, 0x4FCB, {0x88, 0x2F, 0x7A, 0xEA, 0xD1, 0x5C, 0x9D, 0x47}};

// The handle is left at 0, so rows made this way match a form in whichever package list it comes
// from.
constexpr PageMatchRow Row(const EFI_GUID& Guid, UINT16 FormId) { return {Guid, FormId, {}, 0}; }

// The all-zero row that ends an empty page-order table.
const PageMatchRow kEmptyPageOrderTable[1] = {};

BOOLEAN SameGuid(const EFI_GUID& A, const EFI_GUID& B) { return std::memcmp(&A, &B, sizeof(EFI_GUID)) == 0; }

BOOLEAN IsMarkerRow(const PageMatchRow& Row) { return SameGuid(Row.FormsetGuid, gPageOrderMarkerGuid); }

// All zero in the fields that are read.
BOOLEAN IsZeroRow(const PageMatchRow& Row) {
  static constexpr EFI_GUID kZero = {};
  return SameGuid(Row.FormsetGuid, kZero) && Row.FormId == 0 && Row.HiiHandle == 0;
}

// The form set GUID of a page, through its formset index; false when the index is outside the
// current formset list.
BOOLEAN PageFormsetGuid(const SetupPageRecord* Page, EFI_GUID* Guid) {
  // Without a loaded formset list no page has a GUID, so PageMatches then finds nothing. Guid is
  // written only when the result is TRUE.
  if (SetupData.FormsetGuidList == nullptr || SetupData.FirstFormsetGuidEntry == nullptr) return FALSE;
  UINT32 count;
  std::memcpy(&count, SetupData.FormsetGuidList, sizeof(count));
  if (Page->FormsetIndex >= count) return FALSE;
  const UINT8* entry = reinterpret_cast<const UINT8*>(SetupData.FirstFormsetGuidEntry) +
                       static_cast<UINTN>(Page->FormsetIndex) * sizeof(FormsetGuidEntry);
  std::memcpy(Guid, entry + offsetof(FormsetGuidEntry, Guid), sizeof(EFI_GUID));
  return TRUE;
}

BOOLEAN PageMatches(const SetupPageRecord* Page, const PageMatchRow& Row) {
  // The cheap field tests run first, and the GUID is looked up only when they pass. A page whose
  // formset index is out of range matches no row, not even an all-zero one.
  if (Page->FormId != Row.FormId) return FALSE;
  if (Row.HiiHandle != 0 && Page->HiiHandle != Row.HiiHandle) return FALSE;
  EFI_GUID guid;
  return PageFormsetGuid(Page, &guid) && SameGuid(guid, Row.FormsetGuid);
}

// A page that matches several rows gets Action once per match, so Action must give the same result
// when repeated. Pages without a record are skipped.
template <typename Apply>
VOID ForEachMatchingPage(const PageMatchRow* Rows, UINTN RowCount, Apply Action) {
  UINT32 pageCount = GetPageCount();
  for (UINTN r = 0; r < RowCount; r++) {
    for (UINT32 p = 0; p < pageCount; p++) {
      SetupPageRecord* page = nullptr;
      if (EFI_ERROR(GetPageRecord(p, &page)) || page == nullptr) continue;
      if (PageMatches(page, Rows[r])) Action(page);
    }
  }
}

// The rows of the group that follows the marker at Table[0], up to the next marker or zero row.
UINTN GroupLength(const PageMatchRow* Table, UINTN RowCount) {
  // The caller must have checked that Table[0] is a marker. Marker, row, row, zero row gives 2; a
  // marker directly followed by another marker gives 0. RowCount bounds the scan when no closing
  // row exists.
  UINTN n = 0;
  while (1 + n < RowCount && !IsMarkerRow(Table[1 + n]) && !IsZeroRow(Table[1 + n])) n++;
  return n;
}

}  // namespace

const PageMatchRow RootLinkTable[kRootLinkRowCount] = {
    Row(gSetupFormsetGuid, 0x2713), Row(gSetupFormsetGuid, 0x2714), Row(gSetupFormsetGuid, 0x2719),
    Row(gSetupFormsetGuid, 0x271A), Row(gSetupFormsetGuid, 0x271D), Row(gSetupFormsetGuid, 0x271F),
    Row(gSetupFormsetGuid, 0x2721), Row(gSetupFormsetGuid, 0x2722), {},
};

const PageMatchRow NonRootPageTable[kNonRootPageRowCount] = {
    Row(gSetupFormsetGuid, 0x2711),
    Row(gSetupFormsetGuid, 0x2723),
    Row(kNonRootFormset, 0),
    {},
};

// The pointer and PageOrderTableRowCount belong together and must be changed as a pair. The
// default single zero row is not a marker, so BuildPageOrderList makes an inactive list from it.
const PageMatchRow* PageOrderTable = kEmptyPageOrderTable;
UINTN PageOrderTableRowCount = sizeof(kEmptyPageOrderTable) / sizeof(kEmptyPageOrderTable[0]);

PageOrderListState PageOrderList;

VOID FreePageOrderList() {
  // The rows must be freed before the state is cleared, because the assignment below drops the
  // only pointer to them kept here.
  FreePoolAndClear(&PageOrderList.Rows);
  PageOrderList = {};
}

VOID ResetHookDefaultsState() {
  FreePageOrderList();
  PageOrderTable = kEmptyPageOrderTable;
  PageOrderTableRowCount = sizeof(kEmptyPageOrderTable) / sizeof(kEmptyPageOrderTable[0]);
  memcpy(ColorScheme, kDefaultColorScheme, sizeof(ColorScheme));
}

EFI_STATUS BuildPageOrderList(const PageMatchRow* Table, UINTN RowCount, UINT32 BootFlow) {
  FreePageOrderList();
  // Set before anything can fail, so an unusable table or a failed allocation also counts as
  // built, and ApplyPageVisibilityRules does not try again on its next call.
  PageOrderList.Built = TRUE;
  if (Table == nullptr || RowCount == 0 || !IsMarkerRow(Table[0])) return EFI_SUCCESS;
  // The first group is the only one looked at: for this boot flow, else for boot flow 0.
  BOOLEAN forFlow = Table[0].FormId == BootFlow;
  // With BootFlow 3, a first marker of 3 fits directly, a marker of 0 serves as the fallback, and
  // a marker of 5 gives no list. The 16-bit FormId is widened for the comparison, so a BootFlow
  // above 0xFFFF can only use the fallback.
  BOOLEAN forZero = Table[0].FormId == 0 && BootFlow != 0;
  UINTN length = GroupLength(Table, RowCount);
  if ((!forFlow && !forZero) || length == 0) return EFI_SUCCESS;
  PageOrderList.Rows = static_cast<PageMatchRow*>(AllocateZeroedBuffer(length * sizeof(PageMatchRow)));
  if (PageOrderList.Rows == nullptr) return EFI_OUT_OF_RESOURCES;
  // Copying starts after the marker, so the list holds form rows only.
  std::memcpy(PageOrderList.Rows, &Table[1], length * sizeof(PageMatchRow));
  PageOrderList.Count = static_cast<UINT32>(length);
  // Set last, once the rows and the count are in place; the early returns above all leave the list
  // inactive.
  PageOrderList.Active = TRUE;
  return EFI_SUCCESS;
}

UINTN EFIAPI ApplyPageVisibilityRules() {
  // These changes to the page records are made on every call; only the page-order list below is
  // limited to one build.
  ForEachMatchingPage(RootLinkTable, kRootLinkRowCount, [](SetupPageRecord* page) { page->ParentPageId = 0; });
  ForEachMatchingPage(NonRootPageTable, kNonRootPageRowCount, [](SetupPageRecord* page) {
    // Touches just these two flags and keeps the others.
    page->Flags = (page->Flags & ~kPageFlagExternalFormset) | kPageFlagNewFormsetTop;
  });
  if (!PageOrderList.Built) {
    UINT32 bootFlow = 0;
    UINTN size = 0;
    VOID* value = GetVariableAllocated(u"BootFlow", &gBootFlowVariableGuid, nullptr, &size);
    if (value != nullptr) {
      // Copies at most four bytes over a zeroed value, so a shorter variable still gives a full
      // number: the single byte 03 yields 3. Of a longer one only the first four bytes count.
      std::memcpy(&bootFlow, value, size < sizeof(bootFlow) ? size : sizeof(bootFlow));
      FreePoolAndClear(&value);
    }
    BuildPageOrderList(PageOrderTable, PageOrderTableRowCount, bootFlow);
  }
  return EFI_SUCCESS;
}
