// Built without type information: it calls the runtime's classes, which carry none.
#include "setupapp/MessageBoxes.h"

#include <cstring>

#include "EngineServices.h"
#include "SetupGuids.h"
#include "ValueDescriptor.h"
#include "engine/base/BaseLib.h"
#include "engine/hii/HiiStrings.h"
#include "engine/hooks/HookDefaults.h"
#include "engine/hooks/HookList.h"
#include "engine/model/FormsModel.h"
#include "engine/session/ExitActions.h"
#include "engine/values/UserDefaults.h"
#include "engine/values/VariableCache.h"
#include "gui/runtime/EventManager.h"
#include "gui/runtime/InputDispatcher.h"
#include "gui/tree/Compositor.h"
#include "gui/tree/Control.h"
#include "gui/tree/EventSink.h"
#include "gui/widget/LayoutAttributeIds.h"
#include "setupapp/BoardInformation.h"
#include "setupapp/DialogLayout.h"
#include "setupapp/ElementBinding.h"
#include "setupapp/ElementData.h"
#include "setupapp/ElementTree.h"
#include "setupapp/FlashUtilitySeam.h"
#include "setupapp/FunctionKeys.h"
#include "setupapp/PopupDialogs.h"
#include "setupapp/SaveResetDialog.h"
#include "setupapp/SessionState.h"
#include "setupapp/SetupSession.h"
#include "setupapp/StartPage.h"
#include "setupapp/YvMainPage.h"
#include "uefi/Guids.h"
#include "uefi/Protocol/HiiString.h"

// One instance serves all dialogs: the message box answer and its open flag, the scratch records,
// the working boot order and what lay under a dialog. It owns WorkingBootOrder and the
// SaveResetDialog tree, so both must be released before it is zeroed.
SetupDialogState SetupDialogs;

namespace {

// ---- the confirm dialog's table ----------------------------------------------------------------------

constexpr UINT16 kOkStringId = 0x38;
constexpr UINT16 kCancelStringId = 0x39;
constexpr UINT16 kYesStringId = 0x3A;
constexpr UINT16 kNoStringId = 0x3B;
constexpr UINT16 kGeneralHelpTitleId = 0xB1;
constexpr UINT16 kGeneralHelpTextId = 0xB3;
constexpr UINT32 kSaveResetOkElementId = 0xA012;
// The Ok button alone stands in the middle of the band.
constexpr UINT32 kOkAloneX = 480;
// With Cancel beside it, Ok spans x 520 to 650 (130 wide), which leaves a gap of 10 before Cancel
// at 660.
constexpr UINT32 kOkX = 520;
constexpr UINT64 kDriverPackage = ~static_cast<UINT64>(0);

constexpr UINTN kConfirmRowCount = 7;
// The order of the rows matters. The root must be first, because the builders set HasHandler on
// nodes[0], and Cancel must be last, because the Ok-alone tree is built from one row less.
const PageTableRow kConfirmRows[kConfirmRowCount] = {
    MakePageRow(nullptr, 0, 0, kElementTimedPage, 0, kConfirmRootItem, 0x1000),
    MakePageRow(nullptr, 0, 0, kElementIconButton, kConfirmRootItem, 63, 0x1001),
    MakePageRow(nullptr, 0, 0, kElementIconButton, kConfirmRootItem, 64, 0x1002),
    MakePageRow(nullptr, 0, kValueString, kElementLabel, kConfirmRootItem, kConfirmTitleItem, 0x1003),
    MakePageRow(nullptr, 0, kValueString, kElementLabel, kConfirmRootItem, kConfirmMessageItem, 0x1004),
    DIALOG_HANDLER_ROW(&OnConfirmOk, kOkStringId, kValueString, kElementSettingRow, kConfirmRootItem, kConfirmOkItem,
                       kConfirmOkElementId),
    DIALOG_HANDLER_ROW(&OnConfirmCancel, kCancelStringId, kValueString, kElementSettingRow, kConfirmRootItem,
                       kConfirmCancelItem, 0x1006),
};

// All attributes of one button, closed by its own LayoutNodeEnd, so nothing can be added for the
// same node after the macro. The button ends at 534 + 35 = 569, 10 above the lower edge of the
// band (229 + 350 = 579).
#define CONFIRM_BUTTON_ROWS(Id, X)                                                                                     \
  LayoutNumber(Id, kAttrX, X), LayoutNumber(Id, kAttrY, 534), LayoutNumber(Id, kAttrWidth, 130),                       \
      LayoutNumber(Id, kAttrHeight, 35), LayoutNumber(Id, kAttrAlignment, 1), LayoutNumber(Id, kAttrButtonFrame, 1),   \
      LayoutNumber(Id, kAttrDrawFill, 1), LayoutNumber(Id, kAttrDrawOutline, 1), LayoutNumber(Id, kAttrDrawShadow, 1), \
      LayoutNumber(Id, kAttrTextColour, 0xFFFFFFFF), LayoutNumber(Id, kAttrTextColourFocused, 0xFFFFFFFF),             \
      LayoutNumber(Id, kAttrTextColourDisabled, 0xFF727271), LayoutNumber(Id, kAttrTextColourHover, 0xFF1CECFE),       \
      LayoutNumber(Id, kAttrTextColourHoverFocused, 0xFFFFFFFF), LayoutNumber(Id, 1000, kButtonFill),                  \
      LayoutNumber(Id, 1001, 0xCC1CECFE), LayoutNumber(Id, 1002, 0xFF727271), LayoutNumber(Id, 1003, 0xCC1CECFE),      \
      LayoutNumber(Id, 1004, 0xCC1CECFE), LayoutNumber(Id, 1005, 1), LayoutNumber(Id, 1006, 0xCC1CECFE),               \
      LayoutNumber(Id, 1007, 1), LayoutNumber(Id, 1008, 1), LayoutNumber(Id, 1009, 0xCC1CECFE),                        \
      LayoutNumber(Id, kAttrTextSize, 14), LayoutGuid(Id, kAttrFontFile, gUiDefaultFontFileGuid), LayoutNodeEnd(Id)

// The height follows the text, so only the top edge is fixed: the title starts at 239, 10 below
// the band's top at 229, and the message at 279. A long message grows down towards the buttons at
// 534.
#define CONFIRM_LABEL_ROWS(Id, Y, Size)                                                                     \
  LayoutNumber(Id, kAttrX, 225), LayoutNumber(Id, kAttrY, Y), LayoutNumber(Id, kAttrWidth, 600),            \
      LayoutNumber(Id, kAttrAutoHeight, 1), LayoutNumber(Id, kAttrTextSize, Size),                          \
      LayoutNumber(Id, kAttrTextColour, 0xFFFFFFFF), LayoutGuid(Id, kAttrFontFile, gUiDefaultFontFileGuid), \
      LayoutNodeEnd(Id)

// Rows are grouped by node id, each group closed by its end row and the table by kLayoutTableEnd.
// The ids are those in the last column of kConfirmRows, and the two must be changed together.
constexpr LayoutAttributeRow kConfirmLayout[] = {
    LayoutNumber(0x1000, kAttrX, 0),
    LayoutNumber(0x1000, kAttrY, 0),
    LayoutNumber(0x1000, kAttrWidth, 1024),
    LayoutNumber(0x1000, kAttrHeight, 768),
    LayoutNodeEnd(0x1000),
    LayoutNumber(0x1001, kAttrX, 0),
    LayoutNumber(0x1001, kAttrY, 0),
    LayoutNumber(0x1001, kAttrWidth, 1024),
    LayoutNumber(0x1001, kAttrHeight, 768),
    LayoutNumber(0x1001, kAttrBackgroundColour, 0xFF000000),
    LayoutNumber(0x1001, kAttrAlpha, 70),
    LayoutNodeEnd(0x1001),
    LayoutNumber(0x1002, kAttrX, 0),
    LayoutNumber(0x1002, kAttrY, 229),
    LayoutNumber(0x1002, kAttrWidth, 1024),
    LayoutNumber(0x1002, kAttrHeight, 350),
    LayoutNumber(0x1002, kAttrBackgroundColour, 0xFF2B2C2D),
    LayoutNodeEnd(0x1002),
    CONFIRM_LABEL_ROWS(0x1003, 239, 18),
    CONFIRM_LABEL_ROWS(0x1004, 279, 14),
    CONFIRM_BUTTON_ROWS(kConfirmOkElementId, kOkX),
    CONFIRM_BUTTON_ROWS(0x1006, 660),
    kLayoutTableEnd,
};
// Counts the closing kLayoutTableEnd row too, so a copy of this many rows is still a terminated
// table.
constexpr UINTN kConfirmLayoutRows = sizeof kConfirmLayout / sizeof kConfirmLayout[0];

#undef CONFIRM_BUTTON_ROWS
#undef CONFIRM_LABEL_ROWS

// The text rows show the driver string their sub-kind names.
UINT32 ConfirmRole(const PageTableRow* Row) {
  // The root's role is what IsDialogRoot later recognises the tree by. Every other row takes its
  // string id as its role, which is 0 for the two backgrounds and for the title and message until
  // SetItemText fills them.
  return Row->ItemNumber == kConfirmRootItem ? kRoleConfirmDialog : Row->StringId;
}

// The general help: the keys of the setup, one a line.
constexpr MessageRecord kGeneralHelpRecord = {0, kGeneralHelpTitleId, 0, kDriverPackage, kGeneralHelpTextId, {}};

// ---- small helpers -----------------------------------------------------------------------------------

UiElementNode* ConfirmRoot() { return SetupSession.ConfirmDialog.Nodes; }

// Guards SetBoxTexts: only a root with this role has the title, message and button items that are
// then looked up by number.
BOOLEAN IsDialogRoot(const UiElementNode* Root) {
  const UiDataRecord* record = ElementData(Root);
  return record != nullptr && record->Kind == kRecordItem && record->SubKind == kRoleConfirmDialog;
}

// Looks at the root's direct children only, which is enough because all rows of the table hang on
// the root. The result is null for Cancel in the Ok-alone tree, so SetItemText and SetItemAction
// rely on ElementData giving no record for a null node.
UiElementNode* ConfirmItem(UINT32 ItemNumber) {
  UiElementNode* root = ConfirmRoot();
  if (root == nullptr) return nullptr;
  for (UiElementNode* child = root->FirstChild; child != nullptr; child = child->Next)
    if (child->ItemNumber == ItemNumber) return child;
  return nullptr;
}

// A text row shows the driver string its sub-kind names (the payload keeps the id too).
VOID SetItemText(UiElementNode* Node, UINT16 StringId) {
  UiDataRecord* record = ElementData(Node);
  if (record == nullptr) return;
  record->SubKind = StringId;
  if (auto* payload = static_cast<ItemPayload*>(record->Payload)) payload->StringId = StringId;
  // The dirty level is only ever raised here: a node already waiting for a more thorough update
  // keeps that level.
  if (Node->Dirty < kDirtyValue) Node->Dirty = kDirtyValue;
}

// The action code of a button rides in its payload's 32-bit word after the string id.
VOID SetItemAction(UiElementNode* Node, UINT32 Action) {
  UiDataRecord* record = ElementData(Node);
  if (record == nullptr) return;
  if (auto* payload = static_cast<ItemPayload*>(record->Payload)) payload->ItemIndex = Action;
  if (Node->Dirty < kDirtyValue) Node->Dirty = kDirtyValue;
}

// Reads back what SetItemAction stored, which is how the button handlers learn which question was
// on the screen. 0 stands for a missing record or payload.
UINT32 ActionOf(const UiDataRecord* Record) {
  const auto* payload = Record != nullptr ? static_cast<const ItemPayload*>(Record->Payload) : nullptr;
  return payload != nullptr ? payload->ItemIndex : 0;
}

// kNoElementData is a marker value and not an address, so a record must pass this test before its
// fields are read.
BOOLEAN NoRecord(const UiDataRecord* Record) {
  return Record == nullptr || reinterpret_cast<UINTN>(Record) == kNoElementData;
}

// Only raises a flag: the handler that calls this still runs to its end, so it may set
// ResetPendingFlag afterwards and the code after the loop will find it.
VOID StopMainLoop() {
  if (CEventManager* manager = GetEventManager()) manager->MainStop = 1;
}

// Ends the RunModalLoop in which ShowMessageBox waits, and leaves the main loop running.
VOID StopModalLoop() {
  if (CEventManager* manager = GetEventManager()) manager->ModalStop = 1;
}

// The widgets and nodes of the confirm dialog go (the tree shown last forgets it).
VOID DropConfirmDialog() {
  UiElementNode* root = ConfirmRoot();
  if (root == nullptr) return;
  if (ElementShow.ShownTree == root) {
    ElementShow.ShownTree = nullptr;
    ElementShow.ShownRecord = nullptr;
  }
  // The widgets are found through the nodes, so they must be released while the nodes still exist.
  ReleaseElementWidgets(root);
  FreePageTreeNodes(&SetupSession.ConfirmDialog.Nodes);
}

// The dialog made again; with OkAlone its Ok button stands alone in the middle and Cancel is no
// part of the tree. The old tree and its widgets are released first.
VOID RebuildConfirmDialog(BOOLEAN OkAlone) {
  DropConfirmDialog();
  if (!OkAlone) {
    BuildConfirmDialog(&SetupSession.ConfirmDialog.Nodes);
    return;
  }
  // The layout table is constant, so the one changed value goes into a pool copy: Ok's x becomes
  // 480 instead of 520. When the copy or the build fails, no new tree is stored.
  auto* layout = static_cast<LayoutAttributeRow*>(AllocateBuffer(sizeof kConfirmLayout));
  if (layout == nullptr) return;
  std::memcpy(layout, kConfirmLayout, sizeof kConfirmLayout);
  for (UINTN i = 0; i < kConfirmLayoutRows; ++i) {
    if (layout[i].NodeId != kConfirmOkElementId || layout[i].AttributeId != kAttrX) continue;
    layout[i] = LayoutNumber(kConfirmOkElementId, kAttrX, kOkAloneX);
    break;
  }
  UiElementNode* nodes = nullptr;
  // Cancel is the table's last row: the tree ends after Ok.
  if (!EFI_ERROR(BuildPageTree(kConfirmRows, kConfirmRowCount - 1, layout, ConfirmRole, kHandlerOnCommit, &nodes))) {
    // The same root flag that BuildConfirmDialog sets; without it Esc would not reach the handler
    // in a box with Ok alone.
    nodes[0].HasHandler = 1;
    SetupSession.ConfirmDialog.Nodes = nodes;
  }
  // The copy lives only as long as the build and is freed whether or not the build succeeded.
  FreePoolAndClear(&layout);
}

VOID SetBoxTexts(const MessageRecord* Record, UINT16 OkId, UINT16 CancelId, UINT32 Action) {
  if (!IsDialogRoot(ConfirmRoot()) || Record == nullptr) return;
  SetItemText(ConfirmItem(kConfirmTitleItem), Record->TitleStringId);
  SetItemText(ConfirmItem(kConfirmMessageItem), Record->TextStringId);
  SetItemText(ConfirmItem(kConfirmOkItem), OkId);
  SetItemText(ConfirmItem(kConfirmCancelItem), CancelId);
  // Both buttons carry the same action code. The choice between yes and no lies in which handler
  // runs, OnConfirmOk or OnConfirmCancel, and the code only tells which question was asked.
  SetItemAction(ConfirmItem(kConfirmOkItem), Action);
  SetItemAction(ConfirmItem(kConfirmCancelItem), Action);
}

// A message box shows only while a session stands on the screen.
BOOLEAN SessionOnScreen() { return SetupSession.PushedRoot != nullptr; }

// The start page made current and shown; while it is not built, the current page again.
VOID ShowStartPage() {
  // CurrentPage is moved before the show, so that a dialog closed later returns to the start page
  // and not to the page left here.
  if (UiElementNode* start = SetupSession.StartPage.Nodes) {
    SetupSession.CurrentPage = start;
    SetupSession.CurrentRecord = ElementData(start);
    ShowElementTree(start, SetupSession.CurrentRecord);
    return;
  }
  ShowCurrentPageAgain(SetupSession.CurrentRecord);
}

// The current page again after previous values, defaults or user defaults: on the advanced page
// with its remembered focus, elsewhere with the current focus record.
VOID ShowCurrentPageAfterReload() { ShowCurrentPageAgain(SetupSession.CurrentRecord); }

// Called once values have been saved, so that the language in use becomes the session's starting
// language. The length copied is that of EntryLanguage, so the cache must hold at least as many
// bytes.
VOID KeepLanguageAsSessionStart() {
  std::memcpy(SetupSession.EntryLanguage, CurrentLanguageCache, sizeof SetupSession.EntryLanguage);
}

// A save that left values unwritten is told, and the user stays in setup with the cache intact.
BOOLEAN SaveOrTell() {
  // The failure box reuses the confirm dialog and rebuilds its tree. A caller running in that
  // dialog's own Ok handler must therefore have read all it needs from its record before calling
  // this.
  const EFI_STATUS status = SaveAllSetupVariables();
  if (!EFI_ERROR(status)) return TRUE;
  // A no-submit condition (EFI_ABORTED) has shown its own box.
  if (status != EFI_ABORTED) ShowMessageBox(&ConfirmationTable[kConfirmSaveFailed], kBoxOk);
  return FALSE;
}

// The working boot order (boot rows dragged on a boot page) into "BootOrder", and into the cache,
// so that a later save does not write the old order back; the order is freed in any case.
VOID WriteWorkingBootOrder() {
  SetupDialogState& s = SetupDialogs;
  // No working order means that no boot row was moved, and the stored variable stays as it is.
  if (s.WorkingBootOrder == nullptr) return;
  PlatformServices.RuntimeServices->SetVariable(
      const_cast<CHAR16*>(u"BootOrder"), const_cast<EFI_GUID*>(&gEfiGlobalVariableGuid),
      EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS, s.WorkingBootOrderSize,
      s.WorkingBootOrder);
  // The cache is written only when it reaches as far as the BootOrder entry: with a count equal to
  // kVarBootOrder the last valid index is one lower, and the write is skipped.
  if (GetVariableCount() > kVarBootOrder) SetCachedValue(kVarBootOrder, 0, s.WorkingBootOrderSize, s.WorkingBootOrder);
  FreePoolAndClear(&s.WorkingBootOrder);
  s.WorkingBootOrderSize = 0;
}

// The row picks the wording and the action picks what Ok does, independently of each other:
// OnEscapeKey shows the exit-without-saving text but passes kConfirmActionEscExit, which returns
// to the start page instead of leaving.
VOID ConfirmByRow(UINTN Row, UINT32 Action) { OpenConfirmDialog(&ConfirmationTable[Row], Action); }

// The scratch record of an entry point: its title and message set from texts (a new driver string
// the first time, the same one after) or ids.
VOID SetScratchText(EFI_STRING_ID* Id, const CHAR16* Text) {
  const CHAR16* text = Text != nullptr ? Text : u"";
  // Id 0 means that no string was made yet. Later texts overwrite the same string, so repeated
  // boxes do not add a new string to the package each time; if making it fails with 0, the next
  // call tries again.
  if (*Id == 0) {
    *Id = NewDriverString(text);
    return;
  }
  // The text is passed as an argument and not as the format, so a percent sign in a message such
  // as "50% done" is shown as written.
  FormatHiiString(DRIVER_HII_HANDLE_ALIAS, *Id, u"%s", text);
}

}  // namespace

// Tries the helper for all languages first and falls back to the HII protocol itself when that
// gives no id. A null text becomes an empty string, and 0 means that no string could be made.
EFI_STRING_ID NewDriverString(const CHAR16* Text) {
  const CHAR16* text = Text != nullptr ? Text : u"";
  const EFI_STRING_ID id = NewStringInAllLanguages(DRIVER_HII_HANDLE_ALIAS, text);
  if (id != INVALID_STRING_ID) return id;
  // Before the forms' language table stands: an id in the package's first language, then the text
  // in every language the package has.
  EFI_HII_STRING_PROTOCOL* strings = HiiStringProtocol;
  if (strings == nullptr || DriverHiiHandle == nullptr) return 0;
  CHAR8 languages[128] = {};
  // The last byte is held back, so the list stays terminated even when it fills the other 127. A
  // longer list makes GetLanguages fail, and the result is 0.
  UINTN size = sizeof languages - 1;
  if (EFI_ERROR(strings->GetLanguages(strings, DriverHiiHandle, languages, &size))) return 0;
  // The list is separated by semicolons and NewString takes a single language: "en-US;fr-FR" is
  // cut into two strings, and the array then reads as "en-US".
  for (UINTN i = 0; i < sizeof languages; ++i)
    if (languages[i] == ';') languages[i] = 0;
  EFI_STRING_ID made = 0;
  if (EFI_ERROR(strings->NewString(strings, DriverHiiHandle, &made, languages, nullptr, text, nullptr))) return 0;
  FormatHiiString(DRIVER_HII_HANDLE_ALIAS, made, u"%s", text);
  return made;
}

// ---- the confirm dialog ------------------------------------------------------------------------------

EFI_STATUS BuildConfirmDialog(UiElementNode** Nodes) {
  if (Nodes == nullptr) return EFI_INVALID_PARAMETER;
  *Nodes = nullptr;
  EFI_STATUS status =
      BuildPageTree(kConfirmRows, kConfirmRowCount, kConfirmLayout, ConfirmRole, kHandlerOnCommit, Nodes);
  // Esc and the keys no button takes reach the handler through the root.
  if (!EFI_ERROR(status)) (*Nodes)[0].HasHandler = 1;
  return status;
}

// Sets the button labels as well as the texts, so the Yes and No left by an earlier box do not
// stay on the next question.
VOID SetConfirmDialogTexts(const MessageRecord* Record, UINT32 Action) {
  SetBoxTexts(Record, kOkStringId, kCancelStringId, Action);
}

// Returns as soon as the dialog is shown and does not wait for the answer, which arrives later in
// OnConfirmOk or OnConfirmCancel. Use ShowMessageBox where the caller needs the result.
VOID OpenConfirmDialog(const MessageRecord* Record, UINT32 Action) {
  UiElementNode* root = ConfirmRoot();
  if (root == nullptr) return;
  // Must come before ShowElementTree, while ShownTree and the focus list still describe the page
  // below.
  RememberPageUnderDialog();
  SetConfirmDialogTexts(Record, Action);
  ShowElementTree(root, nullptr);
}

// Runs the action stored in the pressed button. Each case either stops a loop or puts a page back
// on the screen, since otherwise the answered dialog would stay in front.
UINTN EFIAPI OnConfirmOk(UiDataRecord* Record) {
  if (NoRecord(Record)) return 0;
  switch (ActionOf(Record)) {
    case kConfirmActionSaveAndExit:
    case kConfirmActionSaveAndReset: {
      // Taken before the save: a failing save opens a box that rebuilds this dialog, so the record
      // must not be relied on after SaveOrTell.
      const BOOLEAN reset = ActionOf(Record) == kConfirmActionSaveAndReset;
      SaveStartPageLayout();
      if (!SaveOrTell()) {
        ShowCurrentPageAgain(SetupSession.CurrentRecord);
        break;
      }
      // Reached only after a complete save. A failed one leaves the main loop running, so the user
      // can correct the values or leave in another way.
      StopMainLoop();
      if (reset) ResetPendingFlag = 1;
      break;
    }
    case kConfirmActionExitWithoutSaving:
      // A reset stays pending only after a save in this session (DiscardChanges keeps that rule).
      DiscardChanges(FALSE);
      RefreshSetupPages();
      SaveResetRequested = FALSE;
      StopMainLoop();
      break;
    case kConfirmActionResetWithoutSaving:
      // The edited values are not discarded first: the reset drops them.
      ResetPendingFlag = 1;
      SaveResetRequested = FALSE;
      StopMainLoop();
      break;
    case kConfirmActionSaveValues:
      if (SaveOrTell()) {
        // Both steps depend on the save having succeeded: after a failure the starting language
        // stays the old one and no reset is asked for.
        KeepLanguageAsSessionStart();
        SaveResetRequested = TRUE;
      }
      ShowCurrentPageAgain(SetupSession.CurrentRecord);
      break;
    case kConfirmActionLoadPreviousValues:
      DiscardChanges(FALSE);
      SetCurrentLanguageCache(GetPlatformLanguageCached(TRUE));
      RefreshMainPanes();
      ShowCurrentPageAfterReload();
      break;
    case kConfirmActionLoadOptimizedDefaults:
      CallHookChainWithTwoArgs(HOOK_LOAD_DEFAULTS, LoadDefaultsFromHook, reinterpret_cast<UINTN>(StandardDefaults), 0);
      // The baseline is taken once the defaults are loaded, so it holds them and not the values
      // edited before.
      SaveOcBaseline();
      RefreshSetupPages();
      ShowCurrentPageAfterReload();
      break;
    case kConfirmActionSaveUserDefaults:
      SaveUserDefaults();
      KeepLanguageAsSessionStart();
      ShowCurrentPageAgain(SetupSession.CurrentRecord);
      break;
    case kConfirmActionRestoreUserDefaults:
      RestoreUserDefaults();
      RefreshSetupPages();
      ShowCurrentPageAfterReload();
      break;
    case kConfirmActionWriteBootOrder:
      WriteWorkingBootOrder();
      ShowStartPage();
      break;
    case kConfirmActionEscExit:
      DiscardChanges(FALSE);
      RefreshSetupPages();
      // The session's language is restored after the edits are dropped and before the start page
      // is shown, so that page comes up in the right language.
      RestoreSessionLanguage();
      SaveResetRequested = FALSE;
      ShowStartPage();
      break;
    case kConfirmActionMessageBox:
      // The answer replaces the Cancel that ShowMessageBox set in advance. That function returns
      // it once its modal loop has ended.
      SetupDialogs.MessageBoxResult = kBoxAnswerOk;
      StopModalLoop();
      // Code waiting on a box may belong to a form, so the form's conditions are worked out again
      // before its page is shown; without a current page or form there is nothing to refresh.
      if (SetupSession.CurrentPage != nullptr && SetupSession.CurrentForm != nullptr)
        RefreshPageConditions(SetupSession.CurrentForm);
      ShowCurrentPageAgain(SetupSession.CurrentRecord);
      break;
    case kConfirmActionShowStartPage:
      if (UiElementNode* start = SetupSession.StartPage.Nodes) ShowElementTree(start, ElementData(start));
      break;
    // Notices end here too: kConfirmActionNotice, used by the general help, has no case of its
    // own, and Ok just closes it.
    default: ShowCurrentPageAgain(SetupSession.CurrentRecord); break;
  }
  return 0;
}

UINTN EFIAPI OnConfirmCancel(UiDataRecord* Record) {
  if (NoRecord(Record)) return 0;
  // Only the questions that return to a particular page, or that have a caller waiting, need a
  // case. Nothing is written or discarded on Cancel, and a working boot order is kept, so the boot
  // page can go on with it.
  switch (ActionOf(Record)) {
    case kConfirmActionWriteBootOrder:
      if (UiElementNode* boot = SetupSession.BootPage.Nodes) ShowElementTree(boot, nullptr);
      break;
    case kConfirmActionShowStartPage:
      if (UiElementNode* popup = SetupSession.BootPopupPage.Nodes) ShowElementTree(popup, nullptr);
      break;
    case kConfirmActionMessageBox:
      SetupDialogs.MessageBoxResult = kBoxAnswerCancel;
      StopModalLoop();
      ShowCurrentPageAgain(SetupSession.CurrentRecord);
      break;
    default: ShowCurrentPageAgain(SetupSession.CurrentRecord); break;
  }
  return 0;
}

// ---- message boxes -----------------------------------------------------------------------------------

UINT32 ShowMessageBox(const MessageRecord* Record, UINT8 BoxType) {
  // Blocks in a nested event loop until a button handler stops it. A refused box answers
  // kBoxAnswerCancel at once, so callers cannot tell a refusal from a real Cancel.
  SetupDialogState& s = SetupDialogs;
  CEventManager* manager = GetEventManager();
  // A box asked for while one runs would share its tree and its answer: it is refused.
  if (Record == nullptr || s.MessageBoxOpen || !SessionOnScreen() || manager == nullptr) return kBoxAnswerCancel;
  // Must precede RebuildConfirmDialog, which clears ShownTree. While ShownTree still names an open
  // dialog, the page remembered for that dialog is kept and not replaced by the dialog itself.
  RememberPageUnderDialog();
  s.MessageBoxOpen = 1;
  s.DialogActive = 1;
  // Set in advance, so a box that could not be built, or a loop that ends without a button press,
  // counts as Cancel.
  s.MessageBoxResult = kBoxAnswerCancel;
  if (BoxType == kBoxOk) {
    RebuildConfirmDialog(TRUE);
    SetConfirmDialogTexts(Record, kConfirmActionMessageBox);
  } else if (BoxType == kBoxYesNo) {
    // The two-button boxes use the standing tree and only exchange its labels; just the Ok-alone
    // box needs another tree.
    SetBoxTexts(Record, kYesStringId, kNoStringId, kConfirmActionMessageBox);
  } else {
    SetConfirmDialogTexts(Record, kConfirmActionMessageBox);
  }
  if (UiElementNode* root = ConfirmRoot()) {
    ShowElementTree(root, nullptr);
    // The press that opened the box does not act in it.
    manager->LeftHeld = 0;
    RunModalLoop(manager);
  }
  s.DialogActive = 0;
  // Comes before the rebuild below because it needs the dialog's control to send it behind the
  // page.
  ShowCurrentPageAgain(SetupSession.CurrentRecord);
  // The next user finds both buttons in their places.
  if (BoxType == kBoxOk) RebuildConfirmDialog(FALSE);
  // Cleared last, so that no other box can start while the shared tree is being rebuilt.
  s.MessageBoxOpen = 0;
  return s.MessageBoxResult;
}

// Each of the three wrappers has its own scratch record, so their string ids do not mix. The
// status is EFI_SUCCESS even for a refused box; only Result, which may be null, carries the
// answer.
EFI_STATUS ShowMessageBoxTitleId(UINT16 TitleId, const CHAR16* Text, UINT8 BoxType, UINT8* Result) {
  MessageRecord& record = SetupDialogs.TitleIdRecord;
  record.HiiHandle = kDriverPackage;
  record.TitleStringId = TitleId;
  SetScratchText(&record.TextStringId, Text);
  const UINT32 answer = ShowMessageBox(&record, BoxType);
  if (Result != nullptr) *Result = static_cast<UINT8>(answer);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI ShowMessageBoxText(CHAR16* Title, CHAR16* Text, UINT8 BoxType, UINT8* Result) {
  MessageRecord& record = SetupDialogs.TextRecord;
  record.HiiHandle = kDriverPackage;
  SetScratchText(&record.TitleStringId, Title);
  SetScratchText(&record.TextStringId, Text);
  const UINT32 answer = ShowMessageBox(&record, BoxType);
  if (Result != nullptr) *Result = static_cast<UINT8>(answer);
  return EFI_SUCCESS;
}

// Needs no strings of its own because both ids already exist, and hands the answer back directly
// instead of through a pointer.
UINT8 EFIAPI ShowMessageBoxIds(UINT16 TitleId, UINT16 TextId, UINT8 BoxType) {
  MessageRecord& record = SetupDialogs.IdsRecord;
  record.HiiHandle = kDriverPackage;
  record.TitleStringId = TitleId;
  record.TextStringId = TextId;
  return static_cast<UINT8>(ShowMessageBox(&record, BoxType));
}

// ---- the openers ---------------------------------------------------------------------------------------

VOID EFIAPI ConfirmSaveChangesAndExit() { ConfirmByRow(kConfirmSaveAndExit, kConfirmActionSaveAndExit); }
VOID EFIAPI ConfirmDiscardChangesAndExit() { ConfirmByRow(kConfirmExitWithoutSaving, kConfirmActionExitWithoutSaving); }
VOID EFIAPI ConfirmSaveValues() { ConfirmByRow(kConfirmSaveSetupValues, kConfirmActionSaveValues); }
VOID EFIAPI ConfirmLoadPreviousValues() { ConfirmByRow(kConfirmLoadPreviousValues, kConfirmActionLoadPreviousValues); }
VOID EFIAPI ConfirmLoadOptimizedDefaults() {
  ConfirmByRow(kConfirmLoadOptimizedDefaults, kConfirmActionLoadOptimizedDefaults);
}
VOID EFIAPI ConfirmSaveUserDefaults() { ConfirmByRow(kConfirmSaveUserDefaults, kConfirmActionSaveUserDefaults); }
VOID EFIAPI ConfirmRestoreUserDefaults() {
  ConfirmByRow(kConfirmRestoreUserDefaults, kConfirmActionRestoreUserDefaults);
}
VOID EFIAPI ConfirmResetWithoutSaving() { ConfirmByRow(kConfirmResetWithoutSaving, kConfirmActionResetWithoutSaving); }

// Builds the dialog anew at each opening. The old tree goes first, in the same order as in
// DropConfirmDialog: forget it as the shown tree, release its widgets, then free its nodes.
VOID EFIAPI OpenSaveResetDialog() {
  SetupDialogState& s = SetupDialogs;
  if (s.SaveResetDialog != nullptr) {
    if (ElementShow.ShownTree == s.SaveResetDialog) ElementShow.ShownTree = nullptr, ElementShow.ShownRecord = nullptr;
    ReleaseElementWidgets(s.SaveResetDialog);
    FreePageTreeNodes(&s.SaveResetDialog);
  }
  if (EFI_ERROR(BuildSaveResetDialog(&s.SaveResetDialog)) || s.SaveResetDialog == nullptr) {
    // Leaves no pointer to a tree after a failed build, so IsDialogTree and the next opening do
    // not meet a half-made one.
    s.SaveResetDialog = nullptr;
    return;
  }
  // The focus starts on the Ok button, so the element with this id must exist in the built dialog
  // for the keyboard to begin there.
  ShowElementTree(s.SaveResetDialog, ElementData(FindElementById(s.SaveResetDialog, kSaveResetOkElementId)));
}

namespace {

// These adapters give the openers the one-argument signature that the action table calls; the
// argument is not used.
VOID EFIAPI SaveChangesAndExitRow(VOID*) { ConfirmSaveChangesAndExit(); }
VOID EFIAPI DiscardChangesAndExitRow(VOID*) { ConfirmDiscardChangesAndExit(); }
VOID EFIAPI SaveResetDialogRow(VOID*) { OpenSaveResetDialog(); }
VOID EFIAPI ResetWithoutSavingRow(VOID*) { ConfirmResetWithoutSaving(); }
VOID EFIAPI SaveValuesRow(VOID*) { ConfirmSaveValues(); }
VOID EFIAPI LoadPreviousValuesRow(VOID*) { ConfirmLoadPreviousValues(); }
VOID EFIAPI LoadOptimizedDefaultsRow(VOID*) { ConfirmLoadOptimizedDefaults(); }
VOID EFIAPI SaveUserDefaultsRow(VOID*) { ConfirmSaveUserDefaults(); }
VOID EFIAPI RestoreUserDefaultsRow(VOID*) { ConfirmRestoreUserDefaults(); }

}  // namespace

VOID EFIAPI OnFlashUtilityAction(VOID* Argument) { FlashUtility.RunFlashUtility(0, 0, 0); }

// Maps an action code to what opens for it. The table is handed out without a count, so the
// kExitActionEnd row must stay last. Save-and-reset is the exception among the confirmations: it
// opens the save and reset dialog instead of a confirm question.
const ExitActionRow SetupExitActions[] = {
    {0x27, OnFlashUtilityAction},
    {kConfirmActionSaveAndExit, SaveChangesAndExitRow},
    {kConfirmActionExitWithoutSaving, DiscardChangesAndExitRow},
    {kConfirmActionSaveAndReset, SaveResetDialogRow},
    {kConfirmActionResetWithoutSaving, ResetWithoutSavingRow},
    {kConfirmActionSaveValues, SaveValuesRow},
    {kConfirmActionLoadPreviousValues, LoadPreviousValuesRow},
    {kConfirmActionLoadOptimizedDefaults, LoadOptimizedDefaultsRow},
    {kConfirmActionSaveUserDefaults, SaveUserDefaultsRow},
    {kConfirmActionRestoreUserDefaults, RestoreUserDefaultsRow},
    {kExitActionEnd, nullptr},
};

// ---- function-key handlers ----------------------------------------------------------------------------

BOOLEAN AdvancedPageShown() {
  // The null test is needed because ShownTree is also null at times, for instance after a host's
  // page was raised again. Without it, an advanced page not yet built would compare equal and
  // count as shown.
  return SetupSession.AdvancedPage != nullptr && ElementShow.ShownTree == SetupSession.AdvancedPage;
}

namespace {

BOOLEAN YvMainPageShown() {
  return SetupSession.YvMainPage != nullptr && ElementShow.ShownTree == SetupSession.YvMainPage;
}

// The backdrop is what stands while no page of the forms model does.
BOOLEAN BackdropAlone() { return SetupSession.CurrentPage == nullptr && ElementShow.ShownTree == BackdropPage(); }

}  // namespace

// Three cases: on the advanced page it asks before going back to the start page, over the bare
// backdrop it asks before leaving setup, and anywhere else it closes what is open by showing the
// current page.
VOID EFIAPI OnEscapeKey(VOID* Context, VOID* Object, VOID* Cookie) {
  if (AdvancedPageShown()) {
    ConfirmByRow(kConfirmExitWithoutSaving, kConfirmActionEscExit);
  } else if (BackdropAlone()) {
    ConfirmDiscardChangesAndExit();
  } else {
    ShowCurrentPageAgain(SetupSession.CurrentRecord);
  }
}

VOID EFIAPI OnGeneralHelpKey(VOID* Context, VOID* Object, VOID* Cookie) {
  if (AdvancedPageShown()) OpenConfirmDialog(&kGeneralHelpRecord, kConfirmActionNotice);
}

VOID EFIAPI OnPreviousValuesKey(VOID* Context, VOID* Object, VOID* Cookie) {
  if (AdvancedPageShown()) ConfirmLoadPreviousValues();
}

VOID EFIAPI OnOptimizedDefaultsKey(VOID* Context, VOID* Object, VOID* Cookie) {
  if (AdvancedPageShown() || YvMainPageShown()) ConfirmLoadOptimizedDefaults();
}

VOID EFIAPI OnSaveResetKey(VOID* Context, VOID* Object, VOID* Cookie) {
  // Runs before the page test, whichever page is shown, so a changed order is handled before the
  // dialog can lead to a save or reset.
  WriteBootOrderFromYvPage();
  if (AdvancedPageShown() || YvMainPageShown()) OpenSaveResetDialog();
}

// ---- pages -----------------------------------------------------------------------------------------------

VOID RefreshSetupPages() {
  // Marks the trees without showing any. The Ok cases that stay in setup follow this with a page
  // show, which is when the new values appear.
  MarkElementTreeDirty(SetupSession.AdvancedPage);
  MarkElementTreeDirty(SetupSession.YvMainPage);
  MarkElementTreeDirty(SetupSession.FanPage);
  MarkElementTreeDirty(SetupSession.FavoritesPage);
}

namespace {

// The null test comes first because dialogs that were never built are null as well, and an empty
// ShownTree would match them. A new dialog tree must be added here, or it would be remembered as
// the page under the next dialog.
BOOLEAN IsDialogTree(const UiElementNode* Tree) {
  return Tree != nullptr && (Tree == SetupSession.ConfirmDialog.Nodes || Tree == SetupSession.PopupListDialog.Nodes ||
                             Tree == SetupSession.ProgressDialog.Nodes || Tree == SetupPopups.EditBox ||
                             Tree == SetupDialogs.SaveResetDialog);
}

CControl* PageLayer() {
  CDesktopWidget* desktop = GetDesktopWidget();
  return desktop != nullptr ? desktop->GetControl() : nullptr;
}

// Compares addresses only and never looks into Control, so it can be asked about a remembered
// pointer whose control may have gone since.
BOOLEAN OnLayer(const CControl* Control) {
  CControl* layer = PageLayer();
  if (layer == nullptr || Control == nullptr) return FALSE;
  for (CControl* c = layer->GetFirstChild(); c != nullptr; c = c->GetNextSibling())
    if (c == Control) return TRUE;
  return FALSE;
}

// The page's focusable controls back in the focus list, which the dialog's show emptied.
VOID RegisterFocusables(CEventManager* Manager, CControl* Control) {
  // An invisible control ends the walk for its whole branch. Parents are added before their
  // children and siblings in order, so the focus list follows the order of the tree.
  if (Control == nullptr || !Control->Visible) return;
  if (Control->Sink != nullptr && Control->Focusable) AddFocusableControl(Manager, Control, Control->FocusEnabled);
  for (CControl* c = Control->FirstChild; c != nullptr; c = c->NextSibling) RegisterFocusables(Manager, c);
}

}  // namespace

VOID RememberPageUnderDialog() {
  SetupDialogState& s = SetupDialogs;
  // Nothing is remembered while a forms page is current, since CurrentPage is enough to return to
  // it. With a dialog on the screen the earlier memory stays: a question opened from the save and
  // reset dialog still returns to the page below both.
  if (SetupSession.CurrentPage != nullptr || IsDialogTree(ElementShow.ShownTree)) return;
  CControl* layer = PageLayer();
  s.PageUnder = layer != nullptr ? layer->GetLastChild() : nullptr;
  // Cleared first, so a page without a focused control does not inherit the focus remembered for
  // an earlier one.
  s.FocusUnder = nullptr;
  CInputDispatcher* dispatcher = GetInputDispatcher();
  if (dispatcher != nullptr && dispatcher->FocusList != nullptr && dispatcher->FocusList->Current != nullptr)
    s.FocusUnder = dispatcher->FocusList->Current->Control;
}

VOID ShowCurrentPageAgain(UiDataRecord* Focus) {
  // Chooses in order: the current forms page, else the host page remembered under the dialog, else
  // the backdrop. Focus only matters in the first case.
  SetupDialogState& s = SetupDialogs;
  // The dialog just answered goes behind every page: a page that stands over another (the update
  // method over the flash page) covers only its own part of the screen.
  if (IsDialogTree(ElementShow.ShownTree)) {
    if (CControl* dialog = ElementControl(ElementShow.ShownTree)) {
      dialog->SendToBack();
      dialog->Redraw();
    }
  }
  if (SetupSession.CurrentPage != nullptr) {
    ShowElementTree(SetupSession.CurrentPage, Focus);
    return;
  }
  CEventManager* manager = GetEventManager();
  // The backdrop is left to its own path below, and the remembered control is raised only if it is
  // still a child of the page layer.
  if (s.PageUnder != nullptr && s.PageUnder != ElementControl(BackdropPage()) && OnLayer(s.PageUnder) &&
      manager != nullptr) {
    // A host's own page: raised again with its focusable controls and its focus.
    s.PageUnder->BringToFront();
    // The lists must be emptied before the page registers again, otherwise the dialog's buttons
    // would remain reachable by key. The old focus is set last, once its control is back in the
    // list.
    ClearFocusLists(manager);
    RegisterFocusables(manager, s.PageUnder);
    if (s.FocusUnder != nullptr) SetKeyFocus(manager, s.FocusUnder);
    if (CCompositor* compositor = GetCompositor()) compositor->KeyFallback = s.PageUnder;
    // A host's page has no element tree. Leaving the dialog's here would make the next
    // RememberPageUnderDialog believe that a dialog is still open.
    ElementShow.ShownTree = nullptr;
    ElementShow.ShownRecord = nullptr;
    return;
  }
  if (BackdropRecord() != nullptr) ShowBackdropPage();
}

// ---- the driver ----------------------------------------------------------------------------------------

VOID ConnectSetupDialogs() {
  // The engine reaches these dialogs through the pointers in FormsUi, so this must run before the
  // engine asks for a box, a function key or an exit action.
  FormsUi.ConfirmSaveChangesAndExit = ConfirmSaveChangesAndExit;
  FormsUi.ConfirmDiscardChangesAndExit = ConfirmDiscardChangesAndExit;
  FormsUi.ConfirmResetWithoutSaving = ConfirmResetWithoutSaving;
  FormsUi.ShowMessageBoxText = ShowMessageBoxText;
  FormsUi.ShowEditBox = ShowEditBoxForEngine;
  FormsUi.DispatchFunctionKey = DispatchFunctionKey;
  FormsUi.ExitActions = SetupExitActions;
}

// Frees what SetupDialogs owns. The confirm dialog's tree belongs to SetupSession and is not
// touched here.
VOID ReleaseSetupDialogs() {
  SetupDialogState& s = SetupDialogs;
  if (s.SaveResetDialog != nullptr) {
    ReleaseElementWidgets(s.SaveResetDialog);
    FreePageTreeNodes(&s.SaveResetDialog);
  }
  FreePoolAndClear(&s.WorkingBootOrder);
  s.WorkingBootOrderSize = 0;
  s.DialogActive = 0;
  // A flag left set would make ShowMessageBox refuse every later box.
  s.MessageBoxOpen = 0;
  ReleasePopupDialogs();
}

VOID ResetSetupDialogState() {
  // The release must come first: zeroing the state would lose the only pointers to the dialog tree
  // and the boot order. Zeroing also resets the scratch string ids to 0, so the next box makes new
  // strings.
  ReleaseSetupDialogs();
  std::memset(&SetupDialogs, 0, sizeof SetupDialogs);
  ResetPopupDialogState();
}
