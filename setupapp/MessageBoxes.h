// The message box, the confirm dialog and the exit actions of the graphical setup. One dialog tree
// serves as the modal message box (of the pages, the update tools and, through the post manager's
// slot 4, other drivers), as the confirmation before every save, discard, defaults and exit action,
// and as a plain notice; its Ok button carries the action code, and the Ok handler carries out the
// setup's save and exit steps in their fixed order. Here too: the handlers of Esc, F1, F2, F5 and
// F10, the openers the forms' exit items and the browser's requests use, and the exit-action table.
#pragma once

#include "UiElementNode.h"
#include "engine/session/Confirmations.h"
#include "engine/session/FormsUi.h"
#include "uefi/UefiBase.h"

class CControl;

// ---- action codes of the Ok and Cancel buttons -------------------------------------------------------

enum ConfirmAction : UINT32 {
  kConfirmActionSaveAndExit = 1,
  kConfirmActionExitWithoutSaving = 2,
  kConfirmActionSaveValues = 3,
  kConfirmActionLoadPreviousValues = 4,
  kConfirmActionLoadOptimizedDefaults = 5,
  kConfirmActionSaveUserDefaults = 6,
  kConfirmActionRestoreUserDefaults = 7,
  kConfirmActionSaveAndReset = 9,
  kConfirmActionResetWithoutSaving = 10,
  kConfirmActionWriteBootOrder = 15,
  kConfirmActionEscExit = 16,
  kConfirmActionClearPassword = 18,
  kConfirmActionRetryPassword = 19,
  kConfirmActionNotice = 20,
  kConfirmActionFileNotice = 21,
  kConfirmActionMessageBox = 22,
  kConfirmActionShowStartPage = 24,
};

// Box types of ShowMessageBox: 1 one Ok button, 3 Yes and No, any other Ok and Cancel.
constexpr UINT8 kBoxOk = 1;
constexpr UINT8 kBoxYesNo = 3;
constexpr UINT8 kBoxOkCancel = 2;
// What a box answers: Ok or Yes, and Cancel, No or Esc (also a box that could not be shown).
constexpr UINT32 kBoxAnswerOk = 0;
constexpr UINT32 kBoxAnswerCancel = 1;

// The confirm dialog's items (row item numbers) and the Ok button's element id.
constexpr UINT32 kConfirmRootItem = 62;
constexpr UINT32 kConfirmTitleItem = 65;
constexpr UINT32 kConfirmMessageItem = 66;
constexpr UINT32 kConfirmOkItem = 67;
constexpr UINT32 kConfirmCancelItem = 68;
constexpr UINT32 kConfirmOkElementId = 0x1005;

// ---- the state the dialogs share -------------------------------------------------------------------

struct SetupDialogState {
  // The answer of the message box that runs: 1 at its start, 0 when Ok or Yes ends it.
  UINT32 MessageBoxResult;
  // 1 while a modal dialog of the setup runs (the element event handler then dispatches no
  // function key but F12).
  UINT8 DialogActive;
  // 1 while a message box runs: a second one asked for meanwhile is refused, not given the same
  // tree and the same answer.
  UINT8 MessageBoxOpen;
  // The records the three message-box entry points fill (their text ids are made once, then the
  // texts are set into them).
  MessageRecord TitleIdRecord;
  MessageRecord IdsRecord;
  MessageRecord TextRecord;
  // The save & reset dialog of the last F10 (built anew each time).
  UiElementNode* SaveResetDialog;
  // The boot order as boot rows were dragged on a boot page (bytes), written by the boot page's
  // exit; null while nothing was dragged.
  UINT16* WorkingBootOrder;
  UINTN WorkingBootOrderSize;
  // A host's own page (no page of the setup's trees) that a dialog opened over, and the control
  // that had the focus on it: the page comes back with them when the dialog ends.
  CControl* PageUnder;
  CControl* FocusUnder;
};
extern SetupDialogState SetupDialogs;

// ---- the confirm dialog ------------------------------------------------------------------------------

// The seven nodes of the dialog (one array, *Nodes the root); EFI_OUT_OF_RESOURCES when memory runs
// out (nothing kept).
EFI_STATUS BuildConfirmDialog(UiElementNode** Nodes);
// The record's title and message, "Ok" and "Cancel", and the action code on both buttons; nothing
// when the confirm dialog's root is no dialog root.
VOID SetConfirmDialogTexts(const MessageRecord* Record, UINT32 Action);
// The confirmation of Record with Action over the current page, without a modal loop: its Ok and
// Cancel handlers act when a button is chosen. Nothing without a confirm dialog.
VOID OpenConfirmDialog(const MessageRecord* Record, UINT32 Action);
// The button handlers (the record of the button pressed; all ones: none).
UINTN EFIAPI OnConfirmOk(UiDataRecord* Record);
UINTN EFIAPI OnConfirmCancel(UiDataRecord* Record);

// ---- message boxes -----------------------------------------------------------------------------------

// The modal box of Record's title and message: kBoxAnswerOk for Ok or Yes, kBoxAnswerCancel for
// Cancel, No or Esc, and for a box refused because another one is open.
UINT32 ShowMessageBox(const MessageRecord* Record, UINT8 BoxType);
// A title string of the driver and a text; the result byte through Result when given; EFI_SUCCESS.
EFI_STATUS ShowMessageBoxTitleId(UINT16 TitleId, const CHAR16* Text, UINT8 BoxType, UINT8* Result);
// Two texts (the post manager's DisplayMessageBox while the session runs); EFI_SUCCESS.
EFI_STATUS EFIAPI ShowMessageBoxText(CHAR16* Title, CHAR16* Text, UINT8 BoxType, UINT8* Result);
// Two of the driver's strings (the widget library's message box): the result byte, 0 for Ok or Yes.
UINT8 EFIAPI ShowMessageBoxIds(UINT16 TitleId, UINT16 TextId, UINT8 BoxType);

// A new string of the driver's package holding Text in its languages (the texts dialogs receive at
// run time); 0 when none could be made.
EFI_STRING_ID NewDriverString(const CHAR16* Text);

// ---- the openers of the confirmations -----------------------------------------------------------------

VOID EFIAPI ConfirmSaveChangesAndExit();
VOID EFIAPI ConfirmDiscardChangesAndExit();
VOID EFIAPI ConfirmSaveValues();
VOID EFIAPI ConfirmLoadPreviousValues();
VOID EFIAPI ConfirmLoadOptimizedDefaults();
VOID EFIAPI ConfirmSaveUserDefaults();
VOID EFIAPI ConfirmRestoreUserDefaults();
VOID EFIAPI ConfirmResetWithoutSaving();
// The save & reset dialog built anew and shown with the focus on its Ok.
VOID EFIAPI OpenSaveResetDialog();

// The flash utility through its seam (exit action 0x27).
VOID EFIAPI OnFlashUtilityAction(VOID* Argument);
// The exit-action table: action ids 0x27, 1, 2, 9, 10, 3, 4, 5, 6, 7, ended by 0xFF.
extern const ExitActionRow SetupExitActions[];

// ---- function-key handlers (rows of the function-key table; the arguments are not read) ---------------

// Esc: on the advanced page the question "Quit without saving?" (code 16); on the backdrop, before a
// page of the forms model stands, "Quit without saving?" with code 2 (the session's way out); on
// any other page the current page again.
VOID EFIAPI OnEscapeKey(VOID* Context, VOID* Object, VOID* Cookie);
// F1 on the advanced page: the general help.
VOID EFIAPI OnGeneralHelpKey(VOID* Context, VOID* Object, VOID* Cookie);
// F2 on the advanced page: "Load Previous Values?".
VOID EFIAPI OnPreviousValuesKey(VOID* Context, VOID* Object, VOID* Cookie);
// F5 on the advanced or the YV main page: "Load Optimized Defaults?".
VOID EFIAPI OnOptimizedDefaultsKey(VOID* Context, VOID* Object, VOID* Cookie);
// F10: the YV page's boot order written on any page; on the advanced or the YV main page the save &
// reset dialog.
VOID EFIAPI OnSaveResetKey(VOID* Context, VOID* Object, VOID* Cookie);

// ---- pages -------------------------------------------------------------------------------------------

// Marks the advanced page and the YV main, fan and favourites pages (where they exist) for their
// next sync.
VOID RefreshSetupPages();
// The page the user works in shown again (the backdrop while no page of the forms model stands),
// its focus on Focus's widget when given.
VOID ShowCurrentPageAgain(UiDataRecord* Focus);
// Before a dialog shows: remembers what stands under it while no page of the setup does.
VOID RememberPageUnderDialog();
// The tree shown last is the advanced page (and the advanced page exists).
BOOLEAN AdvancedPageShown();

// ---- the driver --------------------------------------------------------------------------------------

// The forms-UI members of the dialogs and keys (the driver's start).
VOID ConnectSetupDialogs();
// The session's end: the save & reset dialog and the popup, progress and edit-box state released.
VOID ReleaseSetupDialogs();
// The dialogs' state back to its load-time value (the driver's teardown).
VOID ResetSetupDialogState();
