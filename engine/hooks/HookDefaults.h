// The engine's own members of four hook points: the text UI's colour scheme, the click map, the
// load-defaults action and the page-visibility rules applied before the graphical setup builds
// its pages (with the page-order list of the text item bar).
#pragma once

#include "engine/hooks/HookList.h"
#include "engine/values/VariableCache.h"
#include "uefi/UefiBase.h"

// ---- colour scheme -----------------------------------------------------------------------------

// The text UI's attributes (low nibble foreground, high nibble background), in output order. The
// text front end changes some of them while it fills a frame.
extern UINT8 ColorScheme[kColorSchemeOutputs];

// HOOK_GET_COLOR_SCHEME: each non-null output receives its attribute; the others are left alone.
// Always success (0).
UINTN EFIAPI GetColorScheme(UINT8* const* Outputs);

// ---- click map ---------------------------------------------------------------------------------

// The data of a pointer click: the row and column of the click, then its kind.
struct ClickRecord {
  UINT32 Row;
  UINT32 Column;
  UINT32 Kind;
};
static_assert(offsetof(ClickRecord, Kind) == 8);
static_assert(sizeof(ClickRecord) == 12);

// HOOK_CLICK_TO_ACTION: kind 1 -> abort, 2 -> click, 4 -> select, 6 -> 21, 9 -> 22; another kind
// or a null record -> no action.
UINT32 EFIAPI MapClickToAction(const VOID* Click);

// ---- load defaults -----------------------------------------------------------------------------

// HOOK_LOAD_DEFAULTS: LoadDefaults with the defaults set (a VariableCacheEntry array) and the
// confirmation record (or 0). Always 0.
UINTN EFIAPI LoadDefaultsFromHook(UINTN DefaultsSet, UINTN Confirmation);

// Loads a defaults set into the value cache, after the confirmation when one is given (a
// MessageRecord; engine/session/ExitActions.cpp).
VOID LoadDefaults(VariableCacheEntry* DefaultsSet, const VOID* Confirmation);

// ---- page visibility ---------------------------------------------------------------------------

// A row of the page tables: a form of a form set, within one package list (handle 0: any).
struct PageMatchRow {
  EFI_GUID FormsetGuid;
  UINT16 FormId;  // a boot-flow value in a page-order marker row
  UINT8 Unused[6];
  UINT64 HiiHandle;
};
static_assert(offsetof(PageMatchRow, FormId) == 16);
static_assert(offsetof(PageMatchRow, HiiHandle) == 24);
static_assert(sizeof(PageMatchRow) == 32);

constexpr UINTN kRootLinkRowCount = 9;
constexpr UINTN kNonRootPageRowCount = 4;
// Pages that become roots (no parent); the last row is all zero and applied too.
extern const PageMatchRow RootLinkTable[kRootLinkRowCount];
// Pages that are no external form set and no root entry; the last row is all zero and applied too.
extern const PageMatchRow NonRootPageTable[kNonRootPageRowCount];

// The GUID of a page-order marker row; its FormId holds the boot flow the group is for.
inline constexpr EFI_GUID gPageOrderMarkerGuid = {
    0x9204ECBE, 0xA665, 0x49D3, {0x86, 0xDE, 0x08, 0x12, 0x99, 0xE2, 0x23, 0xEF}};
// The engine's "BootFlow" variable.
inline constexpr EFI_GUID gBootFlowVariableGuid = {
    0xEF152FB4, 0x7B2F, 0x427D, {0xBD, 0xB4, 0x7E, 0x0A, 0x05, 0x82, 0x6E, 0x64}};

// Groups of form pages in tab order, each after a marker row; empty in this configuration.
extern const PageMatchRow* PageOrderTable;
extern UINTN PageOrderTableRowCount;

// The tab order of the text item bar for this boot's boot flow.
struct PageOrderListState {
  BOOLEAN Built;   // the list was made this boot (it is made once)
  BOOLEAN Active;  // at least one row was copied: only the listed pages are tabs
  UINT32 Count;
  PageMatchRow* Rows;  // pool buffer with room for the whole group
};
extern PageOrderListState PageOrderList;

// Builds PageOrderList from the first group of the table: the group whose marker (the table's
// first row) names BootFlow, else, when that gave nothing and BootFlow is not 0, the group of a
// first-row marker for boot flow 0. Rows are copied up to the next marker or all-zero row.
// EFI_OUT_OF_RESOURCES leaves the list empty and not active.
EFI_STATUS BuildPageOrderList(const PageMatchRow* Table, UINTN RowCount, UINT32 BootFlow);
// Frees the list's rows and clears it (the next ApplyPageVisibilityRules builds it again).
VOID FreePageOrderList();
// Frees the page-order list and puts the tables and the colour scheme back (the driver's teardown).
VOID ResetHookDefaultsState();

// HOOK_PREPARE_SETUP_PAGES: applies RootLinkTable (the matching pages lose their parent), then
// NonRootPageTable (external flag cleared, not-root flag set) to every page of the page table;
// then, once per boot, builds the page-order list for "BootFlow" (0 when absent). Success.
UINTN EFIAPI ApplyPageVisibilityRules();
