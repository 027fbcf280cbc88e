// The popup selection, the progress box and the edit box of the graphical setup: three modal
// dialogs over the current page, with the shade and band of the confirm dialog. While the session
// runs the popup list and the progress box are the post manager's DisplayPopupMenu and
// DisplayProgressBox (slots 13 and 15), so that other drivers' popups and progress show in the
// graphical style; the edit box serves the setup utility protocol's edit box.
#pragma once

#include "PostManagerProtocol.h"
#include "UiElementNode.h"
#include "uefi/UefiBase.h"

// What ShowPopupList is asked: the texts' package, the title and message ids, the entries (the
// offered ones first, the held-back ones after) and how many are held back.
struct PopupRequest {
  UINT16 TitleStringId;
  UINT16 EntryCount;
  PopupMenuItem* Entries;
  UINT16 MessageStringId;
  EFI_HII_HANDLE HiiHandle;
  UINT16 HeldBackCount;
};

// The popup's state across its handlers.
struct PopupDialogState {
  UINT16 ChosenIndex;
  UINT8 Chosen;  // 1 when an entry was chosen
  // A data record the element event handler installs to bind the list to an engine control.
  UiDataRecord* BoundRecord;
  // The edit box's tree of the call that runs (freed when the call ends).
  UiElementNode* EditBox;
  // The progress bar's percentage and the dots after 100 %.
  UINT32 Percent;
  UINT8 Dots;
  UINT8 PointerHidden;
};
extern PopupDialogState SetupPopups;

// Entry attributes (byte 32 of an entry) that hold it back from the list.
constexpr UINT8 kPopupHeldBack = 2;
constexpr UINT8 kPopupHeldBackClose = 3;
// An entry whose text is string 1 is held back too.
constexpr UINT16 kPopupHiddenStringId = 1;

// ---- the popup list ------------------------------------------------------------------------------

// The dialog's eleven nodes (one array, *Nodes the root).
EFI_STATUS BuildPopupListDialog(UiElementNode** Nodes);
// The post manager's slot 13 while the session runs: a list of the entries not held back; the index
// of the chosen one in the caller's array (the first entry with its text). EFI_SUCCESS when an
// entry was chosen, EFI_UNSUPPORTED when none was (Ok, Cancel, Esc or nothing to offer),
// EFI_INVALID_PARAMETER without entries or result, EFI_OUT_OF_RESOURCES. A null handle names the
// driver's own package.
EFI_STATUS EFIAPI ShowPopupSelection(EFI_HII_HANDLE HiiHandle, UINT16 TitleStringId, UINT16 HelpStringId,
                                     PopupMenuItem* Items, UINT16 ItemCount, UINT16* Selection);
// The modal list of the request's offered entries; the chosen index among them (SetupPopups.Chosen
// says whether one was chosen).
UINT16 ShowPopupList(EFI_HII_HANDLE HiiHandle, const PopupRequest* Request);
// Binds the list node (item 21) of the subtree to a copy of Record (the engine-control sub-kind).
VOID BindPopupListRecord(UiElementNode* Node, const UiDataRecord* Record);
VOID SetPopupListTexts(UINT16 TitleStringId, UINT16 MessageStringId);
UINTN EFIAPI OnPopupListOk(UiDataRecord* Record);
UINTN EFIAPI OnPopupListCancel(UiDataRecord* Record);

// ---- the progress box ---------------------------------------------------------------------------------

// The dialog's seven nodes.
EFI_STATUS BuildProgressDialog(UiElementNode** Nodes);
// 1 open, 2 update, 3 close (others: nothing); Line is not read; Box must be given for an update
// (EFI_UNSUPPORTED otherwise). EFI_SUCCESS.
EFI_STATUS ShowProgress(UINT8 Operation, CHAR16* Title, CHAR16* Text, CHAR16* Line, UINT64 Percent, VOID** Box);
// The post manager's slot 15 while the session runs: ShowProgress with a single pass of the modal
// loop (the box is painted and the call returns); EFI_NOT_READY without a console output.
EFI_STATUS EFIAPI ProgressCallback(UINT8 Operation, CHAR16* Title, CHAR16* Text, CHAR16* Line, UINT64 Percent,
                                   VOID** Box, LegendKey* Key);
VOID SetProgressTexts(UINT16 TitleStringId, UINT16 MessageStringId, UINT16 LineStringId);
// The percentage line: "Progress: NN%" below 99, "Progress: 99%" at 99 and above, and at 100 and
// above Dots dots after it.
VOID FormatProgressLine(UINT64 Percent, UINT8 Dots, CHAR16* Line, UINTN Size);

// ---- the edit box ---------------------------------------------------------------------------------------

// The modal one-line edit of Value (at most MaximumLength characters); a null handle shows the
// driver's "Edit Box" and "Please input..............". Returns 0; Cancel leaves Value as it was.
EFI_STATUS ShowEditBox(EFI_HII_HANDLE HiiHandle, UINT16 TitleStringId, UINT16 MessageStringId, CHAR16* Value,
                       UINTN MaximumLength);
// The forms-UI seam's form of ShowEditBox (the setup utility protocol's slot 7).
VOID EFIAPI ShowEditBoxForEngine(EFI_HII_HANDLE HiiHandle, EFI_STRING_ID TitleStringId, EFI_STRING_ID TextStringId,
                                 CHAR16* Value, UINTN MaximumLength);
EFI_STATUS BuildEditBoxDialog(UiElementNode** Nodes);
UINTN EFIAPI OnEditBoxOk(UiDataRecord* Record);
UINTN EFIAPI CloseEditBox(UiDataRecord* Record);

// ---- the session and the driver ------------------------------------------------------------------------

// The session's end: the edit box and the popup's offered texts go.
VOID ReleasePopupDialogs();
// Back to the load-time value (the driver's teardown).
VOID ResetPopupDialogState();
