// The file flash utility's pages on the graphical setup: the flash page (the running firmware's
// model, version and date, the file path line, the drive and file lists, the new image's lines,
// the help, the status line, the progress bar and the exit button) and the update-method page
// shown over it when the board offers the internet update; their handlers; and the utility's
// dialogs, which are the setup's message boxes.
//
// The lists' choices and the exit button arrive from the widgets' event callbacks; what they do
// (a new list, a flash with its dialogs, the page put away) is run as a deferred call of the next
// loop pass, so that no widget is released or rebuilt inside its own event.
#pragma once

#include "SetupRecords.h"
#include "UiElementNode.h"
#include "setupapp/ElementTree.h"
#include "uefi/UefiBase.h"
#include "update/FlashUtility.h"

// ---- the two tables -------------------------------------------------------------------------------

constexpr UINTN kFlashPageRows = 37;
constexpr UINTN kUpdateMethodRows = 11;

// Item numbers and element ids with a role of their own.
constexpr UINT32 kFlashRootItem = 700416;
constexpr UINT32 kFlashHeaderLogoItem = 700418;
constexpr UINT32 kFlashInternetAreaItem = 700429;
constexpr UINT32 kFlashInternetButtonItem = 700430;
constexpr UINT32 kFlashInternetSeparatorItem = 700431;
constexpr UINT32 kFlashDriveListItem = 700437;
constexpr UINT32 kFlashFileListItem = 700438;
constexpr UINT32 kFlashProgressItem = 700450;
constexpr UINT32 kFlashExitButtonItem = 700452;
constexpr UINT32 kUpdateMethodRootItem = 700453;
constexpr UINT32 kUpdateMethodInternetIconItem = 700462;
constexpr UINT32 kUpdateMethodStorageItem = 700461;
constexpr UINT32 kUpdateMethodInternetItem = 700463;
constexpr UINT32 kUpdateMethodNextItem = 700464;

constexpr UINT32 kFlashPathLineElement = 702474;
constexpr UINT32 kFlashInternetButtonElement = 702478;
constexpr UINT32 kFlashDriveListElement = 702485;
constexpr UINT32 kFlashFileListElement = 702486;
constexpr UINT32 kFlashNewImageAreaElement = 702487;
constexpr UINT32 kFlashHelpAreaElement = 702493;
constexpr UINT32 kFlashStatusLineElement = 702497;
constexpr UINT32 kFlashProgressElement = 702498;

// Value types and kinds of the page's nodes.
constexpr UINT32 kFlashTextValueType = 105;
constexpr UINT32 kFlashListValueType = 106;
constexpr UINT32 kFlashLevelValueType = 113;
constexpr UINT32 kFlashLevelValueKind = 212;
constexpr UINT32 kFlashNodeValueKind = 202;

// Roles of the page's item records.
constexpr UINT32 kRoleFlashPageRoot = 0x41006;
constexpr UINT32 kRoleFlashButton = 0x10028;
constexpr UINT32 kRoleFlashList = 0x10029;
constexpr UINT32 kRoleFlashAction = 0x10015;
constexpr UINT32 kRoleFlashText = 0x10013;

// SelectFlashPane's file-list pane (any other value: the processing pane).
constexpr UINT8 kFlashPaneFileList = 2;
constexpr UINT8 kFlashPaneProcessing = 0;

// The update method marked on the update-method page.
constexpr UINT64 kUpdateMethodNone = 0;
constexpr UINT64 kUpdateMethodStorage = 1;
constexpr UINT64 kUpdateMethodInternet = 2;

// An option list's callback asked to leave the page (Escape on the list).
constexpr UINT32 kListLeave = 0xFFFFFFFEu;

// The file list shows at most this many lines: the list's item count is one byte.
constexpr UINT16 kMostFileListLines = 255;

// ---- the utility's state --------------------------------------------------------------------------

class CFlashPageCall;

struct FlashUtilityPageState {
  UINT8 VolumesPresent;
  UINT8 HideHeaderLogo;           // byte 9 of "SIBoardItemControl"
  UINT8 InternetUpdateSupported;  // byte 24 of "SIBoardItemControl"
  UINT64 UpdateMethodChoice;
  UiElementNode* FlashRoot;         // the node array of the flash page; [0] the root
  UiElementNode* UpdateMethodRoot;  // the node array of the update-method page
  // The page shown before the utility, the session's current page then, and its focus.
  UiElementNode* SavedShownTree;
  UiElementNode* SavedCurrentPage;
  UiDataRecord* SavedRecord;
  BOOLEAN Open;
  // The static tables with the rows the board leaves out taken away, for the rest of the run.
  PageTableRow FlashRows[kFlashPageRows + 1];
  UINTN FlashRowCount;
  PageTableRow MethodRows[kUpdateMethodRows + 1];
  UINTN MethodRowCount;
  BOOLEAN RowsPrepared;
  // The file list's lines (pool, owned) and the listing they were made from.
  CHAR16** FileLines;
  UINT16 FileLineCount;
  // The deferred call that runs the lists' choices and the leaving outside the widgets' events.
  CFlashPageCall* Call;
};
extern FlashUtilityPageState FlashUtilityPage;

// ---- the pages ------------------------------------------------------------------------------------

// The flash page from its table (the board's rows left out first), on FlashUtilityPage.FlashRoot.
EFI_STATUS BuildFlashUtilityPage();
// The update-method page from its table, on FlashUtilityPage.UpdateMethodRoot.
EFI_STATUS BuildUpdateMethodPage();
// The three lines of the running firmware (strings 0x241, 0x243, 0x245) when a flash protocol is
// there: the driver's model, this program's version and date.
VOID ShowCurrentBiosInfo();
// The three lines of the chosen image (strings 0x247, 0x249, 0x24A), and the new-image area made
// again.
VOID ShowNewBiosInfo(const CHAR8* Model, const CHAR8* VersionMajor, const CHAR8* VersionMinor, const CHAR8* Date);
// The current directory listed into the file list (capsule files and directories), the path line
// set and the page shown again with the file list focused.
VOID RefreshFileList();
// 2: the file-list pane (the progress bar hidden and behind); any other: the processing pane (the
// progress bar shown in front).
VOID SelectFlashPane(UINT8 Pane);
// "Processing..." in the status line, the help area's widgets released, the processing pane, one
// pass of the screen.
VOID ShowFlashProcessing();
// The leave question; Yes shows the page shown before the utility again (and resets the machine
// in the recovery boot mode).
VOID LeaveFlashUtility();
// The utility's pages and widgets given back at the session's end (the flash-utility seam's
// release).
VOID EFIAPI ReleaseFlashUtility();

// ---- handlers (item payloads) ---------------------------------------------------------------------

UINTN EFIAPI OnDriveSelected(UiDataRecord* Record, UINT32 Request);
UINTN EFIAPI OnFileSelected(UiDataRecord* Record, UINT32 Request);
UINTN EFIAPI OnFlashEscape(UiDataRecord* Record);
UINTN EFIAPI OnFlashExitButton(UiDataRecord* Record);
UINTN EFIAPI OnFlashInternetButton(UiDataRecord* Record);
UINTN EFIAPI OnStorageMethodChosen(UiDataRecord* Record);
UINTN EFIAPI OnInternetMethodChosen(UiDataRecord* Record);
UINTN EFIAPI OnUpdateMethodNext(UiDataRecord* Record);

// Runs the choices the page's handlers deferred (the loops do it at the end of a pass; hosts that
// call the handlers directly, too).
VOID RunDeferredFlashPageWork();

// ---- the dialogs ----------------------------------------------------------------------------------

// The utility's dialog table made of the setup's message boxes and the flash page's lines, status
// line and progress bar (the driver puts it in at its start).
FlashUtilityUiOperations FlashUtilityPageUi();

// The driver's teardown: the pages and their widgets freed, the tables whole again, the state back
// to its load-time value.
VOID ResetFlashUtilityPageState();
