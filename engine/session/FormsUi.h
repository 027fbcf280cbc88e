// The engine's seam to the graphical setup: the few globals the two share and the operations the
// engine asks of it, as one table of function pointers. The graphical setup fills the table when
// its session starts; until then (and in the dormant text configurations) every member is a
// neutral default that does nothing and reports "no such element". The engine calls the
// graphical side only through FormsUi.
#pragma once

#include "KeyEvent.h"
#include "PostManagerProtocol.h"
#include "uefi/HiiPackages.h"
#include "uefi/UefiBase.h"

// The progress code of a setup entry (EFI_SOFTWARE_DXE_BS_DRIVER | EFI_SW_PC_USER_SETUP); the
// platform logs it as "setup.enter".
constexpr UINT32 kStatusCodeSetupEntered = 0x03050007;

// The element-tree node a widget shows; only the graphical setup looks inside it.
struct UiElementNode;
// {buffer, size} per variable index; defined by the variable cache.
struct VariableCacheEntry;

// ---- shared globals ----------------------------------------------------------------------------

// The page the graphical setup shows: the page FORM_APPLY and FORM_DISCARD act on, and whose
// removal is remembered. Written by the graphical setup whenever it shows a form.
extern UINT32 CurrentPageId;
// The page that lists formsets outside the built-in list; parent of pages with flag 0x20.
extern UINT16 ExternalFormsetsPageId;

// Form-tab elements whose page was removed; FindFormTab and the element walks pass over them.
extern UiElementNode** RemovedFormTabs;
extern UINTN RemovedFormTabCount;
// Appends a tab (the array grows geometrically); EFI_OUT_OF_RESOURCES leaves the list as it was.
EFI_STATUS AppendRemovedFormTab(UiElementNode* Tab);
// Frees the list; the count becomes 0.
VOID ClearRemovedFormTabs();
// Puts the seam's globals and operations back to the neutral ones (the driver's teardown).
VOID ResetFormsUiState();

// A page to show from outside the main loop: the loop shows Tree, focuses Focus and clears Flag.
struct PendingPageRecord {
  UINT8 Flag;
  UiElementNode* Tree;
  UiElementNode* Focus;
};
extern PendingPageRecord PendingPage;

// Every variable's cached value at setup entry, compared at save time for the change log.
extern VariableCacheEntry* EntrySnapshot;
// The page index a boot flow asked the setup to open; 0 = none.
extern UINT32 StartPageIndex;
// Bits the graphical setup sets and clears while it runs; handed out by the setup utility protocol.
extern UINT64 UiStateMask;

// ---- operations --------------------------------------------------------------------------------

// What the profile page calls when the user loads or saves a profile: (0 = load, size, buffer) ->
// 0 accepted, -1 damaged, -2 other platform, -3 other processor type, -4 other control version.
typedef INTN(EFIAPI* PROFILE_CALLBACK)(UINTN Operation, UINTN Size, VOID* Buffer);

// The handler of an exit-action row; called with one pointer argument.
typedef VOID(EFIAPI* EXIT_ACTION_HANDLER)(VOID* Argument);
// A row of the exit-action table; a row whose id's low byte is 0xFF ends it.
struct ExitActionRow {
  UINT64 ActionId;
  EXIT_ACTION_HANDLER Handler;
};
static_assert(offsetof(ExitActionRow, Handler) == 8);
static_assert(sizeof(ExitActionRow) == 16);
constexpr UINT8 kExitActionEnd = 0xFF;

struct FormsUiOperations {
  // ---- session
  // Runs the whole graphical setup (set at the driver's start). The neutral member: no setup to
  // enter (EFI_NOT_FOUND), the caller goes on booting.
  EFI_STATUS(EFIAPI* EnterGraphicalSetup)();
  // Once per boot before the first graphical screen (boot menu or setup); set at the driver's
  // start; the neutral member does nothing.
  VOID(EFIAPI* PrepareGraphicsModeOnce)();

  // ---- the forms model's pages
  // The form-tab element of the advanced page whose data names that page index (the removed
  // tabs left out); null when none.
  UiElementNode*(EFIAPI* FindFormTab)(UINTN PageIndex);
  // Shows that form on the advanced page (building its item list on first use).
  VOID(EFIAPI* SwitchToForm)(UINTN PageId);
  // After a re-parse: re-points the tabs and control elements at the records of the new table.
  VOID(EFIAPI* RebindFormElements)(UINT8* PageTable);
  // Builds the item lists of pages First up to (not including) End and inserts their tabs.
  VOID(EFIAPI* BuildFormItemList)(UINTN First, UINTN End);
  // Leaves the form currently shown: EFI_SUCCESS when its close dialog ran, EFI_UNSUPPORTED when
  // the parent form opened or no page element exists.
  EFI_STATUS(EFIAPI* OpenHotKeyPage)(VOID* Ignored);

  // ---- confirmations of the action requests
  VOID(EFIAPI* ConfirmSaveChangesAndExit)();
  VOID(EFIAPI* ConfirmDiscardChangesAndExit)();
  VOID(EFIAPI* ConfirmResetWithoutSaving)();

  // ---- dialogs
  // The graphical message box; the post manager's slot 4 during the session. *Result (optional)
  // receives the chosen button.
  POST_MANAGER_DISPLAY_MESSAGE_BOX ShowMessageBoxText;
  // The edit dialog over Value (Size bytes); a null handle uses the driver's own title and text.
  VOID(EFIAPI* ShowEditBox)
  (EFI_HII_HANDLE HiiHandle, EFI_STRING_ID TitleStringId, EFI_STRING_ID TextStringId, CHAR16* Value, UINTN Size);
  // Builds the user-profile page and makes it the profile page.
  VOID(EFIAPI* BuildUserProfileInfo)();
  // Set when the session starts. Shows a page or dialog tree and focuses Focus's widget (or none).
  VOID(EFIAPI* ShowElementTree)(UiElementNode* Tree, UiElementNode* Focus);
  // Releases the widgets of a tree (the tree stays).
  VOID(EFIAPI* ReleaseElementWidgets)(UiElementNode* Tree);
  // Frees what a page tree built from rows holds (its nodes stay the caller's).
  VOID(EFIAPI* FreePageTree)(UiElementNode* Tree);

  // ---- keys and exit actions
  // Calls the handler of every function-key row that matches the key; always FALSE.
  BOOLEAN(EFIAPI* DispatchFunctionKey)(const KeyEventRecord* Key);
  // The exit-action table, ended by a row with id byte kExitActionEnd.
  const ExitActionRow* ExitActions;
};

extern FormsUiOperations FormsUi;

// Puts every member back to its neutral default (at the end of a session and in tests).
VOID ResetFormsUi();
