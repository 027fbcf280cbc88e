// The advanced page: the graphical setup's view of the forms model. Every form of the main form set
// and of the other drivers' form sets is a form page of rows (one per question, statement or link)
// in the form area; around it stand the top bar (clock, tool buttons, version), the tab strip of the
// top-level forms, the help pane, the hardware-monitor panel and the bottom bar. SwitchToForm is the
// one entry through which a form is shown.
#pragma once

#include "SetupDataLayout.h"
#include "SetupRecords.h"
#include "UiElementNode.h"
#include "uefi/UefiBase.h"

// The record of an option button (role 0x10005): the question's prompt, the form of its page, the
// option index (or the option count of a single button) and the engine control.
struct OptionButtonPayload {
  UINT16 PromptStringId;
  UINT16 FormId;
  UINT8 OptionIndex;
  SetupControlRecord* Control;
};

// Element ids of the page.
constexpr UINT32 kElementIdAdvancedRoot = 30720;
constexpr UINT32 kElementIdSetupPage = 30743;
constexpr UINT32 kElementIdTabStrip = 30744;
constexpr UINT32 kElementIdFormTab = 30745;
constexpr UINT32 kElementIdBackRow = 30746;
constexpr UINT32 kElementIdFormArea = 30747;
constexpr UINT32 kElementIdFormPage = 30748;
constexpr UINT32 kElementIdFormIcon = 30749;
constexpr UINT32 kElementIdItemList = 30750;
constexpr UINT32 kElementIdHelpPane = 30753;
constexpr UINT32 kElementIdMonitorPanel = 30755;
constexpr UINT32 kElementIdSeparator = 30789;
constexpr UINT32 kElementIdLinkArrow = 30790;
constexpr UINT32 kElementIdBackIcon = 30791;
// Role ids of form rows beside the plain 0x10000.
constexpr UINT32 kElementIdStatementRow = 0x10020;
constexpr UINT32 kElementIdDateTimeRow = 0x10021;
constexpr UINT32 kElementIdLinkRow = 0x10022;

// The role of the advanced page's root record: Escape that no widget took ends up there ("back").
constexpr UINT32 kRoleBack = 0x10014;
constexpr UINT32 kRoleHardwareMonitor = 0x10019;
constexpr UINT32 kRoleActionItem = 0x10028;
constexpr UINT32 kRoleTimedRoot = 0x10100;
constexpr UINT32 kRoleHandlerItem = 0x10015;

// Form ids of the main form set the page treats apart.
constexpr UINT16 kFormRoot = 10001;
constexpr UINT16 kFormFavorites = 10003;
constexpr UINT16 kFormNeverShown = 10005;

// What the page keeps between its operations.
struct AdvancedPageState {
  UINT16 RootPageId;
  UINT32 TabCount;
  UiElementNode* CurrentFormPage;
  UiElementNode* PreviousFormPage;
  UINT64 CurrentFormId;
  UINT32 CurrentPageId;
  UINT8 Direction;  // 0 forward, 1 back, 2 entered from the favourites tab
  UINT8 FavoritesListStale;
  UINT8 FocusRestoreRequest;
  UINT8 AnimationSuppress;
  UINT8 DefaultFavoritesState;  // 0 unknown, 1 collecting the built-in defaults, 2 stored favourites exist
  UINT8 RestoreDefaultsRequest;
  // The page's trees: the top bar (a node array), the FAQ hint popup (a node array).
  UiElementNode* TopBarNodes;
  UINTN TopBarNodeCount;
  UiElementNode* FaqNodes;
  // The favourites list ("MyFav" entries, 6 bytes each) and its count.
  UINT8* Favorites;
  UINT32 FavoriteCount;
};
extern AdvancedPageState AdvancedPage;

// ---- building ----------------------------------------------------------------------------------

// Builds the whole page into SetupSession.AdvancedPage (once, while the model is initialised).
EFI_STATUS BuildAdvancedPage();
// The form page and rows of every page id in [First, End) that passes the page-set filter; the
// caller checks with FindFormPage first.
VOID EFIAPI BuildFormItemList(UINTN First, UINTN End);
// The row subtree of one control under List, by the form's own rules (FormId).
VOID AppendFormRow(UiElementNode* List, SetupControlRecord* Control, UINT16 FormId);
// The favourites a fresh "MyFav" starts with.
VOID SetDefaultFavorites();

// ---- finding -----------------------------------------------------------------------------------

// The form page of a page id that is not in the stale list; null when none.
UiElementNode* FindFormPage(UINTN PageId);
// The first form page of a form id; null when none.
UiElementNode* FindFormPageByFormId(UINT16 FormId);
// The forms-UI seam's form tab of a page index: the form page that stands for it (the removed tabs
// left out); null when none.
UiElementNode* EFIAPI FindFormTab(UINTN PageIndex);
// Whether a page may be shown as a tab or form (the page-set filter).
BOOLEAN FormPageShown(const SetupPageRecord* Page);

// ---- showing -----------------------------------------------------------------------------------

// Shows a form on the advanced page (built when needed), keeps the tabs in step, moves the key focus.
VOID EFIAPI SwitchToForm(UINTN PageId);
// Makes every form page's control invisible.
VOID HideAllFormPages();
// Focuses the tab of a form id.
VOID FocusTopMenuItem(UINT16 FormId);
// The forms-UI seam's leaving of the form shown (the engine's submit-exit and discard-exit): a
// parent above 1 is opened (EFI_UNSUPPORTED); a top-level form asks to discard and exit
// (EFI_SUCCESS); EFI_UNSUPPORTED without a form shown.
EFI_STATUS EFIAPI OpenHotKeyPage(VOID* Ignored);

// ---- handlers ----------------------------------------------------------------------------------

UINTN EFIAPI OnFormTabSelected(UiDataRecord* Record);
UINTN EFIAPI OnFavoritesTabSelected(UiDataRecord* Record);
UINTN EFIAPI OnBackRowSelected(UiDataRecord* Record);
UINTN EFIAPI OnFaqItemEvent(UiDataRecord* Record);
// The help pane follows the focused row: Data null = the row gained the focus.
VOID EFIAPI OnFormRowFocus(UiDataRecord* Record, VOID* Data);

// ---- the driver ----------------------------------------------------------------------------------

// The forms-UI seam members the page fills (the driver's start).
VOID ConnectAdvancedPage();
// The page's trees and state freed (the end of the model; the driver's teardown).
VOID FreeAdvancedPage();
VOID ResetAdvancedPageState();
