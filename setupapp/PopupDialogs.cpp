// Built without type information: it calls the runtime's classes, which carry none.
#include "setupapp/PopupDialogs.h"

#include <cstring>

#include "EngineServices.h"
#include "SetupGuids.h"
#include "ValueDescriptor.h"
#include "engine/base/BaseLib.h"
#include "engine/base/KeyMap.h"
#include "engine/hii/HiiStrings.h"
#include "gui/runtime/EventManager.h"
#include "gui/tree/Compositor.h"
#include "gui/tree/Control.h"
#include "gui/widget/LayoutAttributeIds.h"
#include "gui/widget/WidgetBase.h"
#include "setupapp/DialogLayout.h"
#include "setupapp/ElementBinding.h"
#include "setupapp/ElementData.h"
#include "setupapp/ElementTree.h"
#include "setupapp/MessageBoxes.h"
#include "setupapp/SessionState.h"

// Builds and runs three modal dialogs: a list to choose from, a progress box and a one-line text
// entry. Constant row and layout tables are turned into node trees by BuildPageTree, and
// RunDialogLoop shows a tree and stays in the modal loop until a handler stops it. Handlers return
// nothing useful themselves: answers and inputs pass through SetupPopups and SetupItemSources,
// while SetupDialogs.DialogActive marks a dialog as open. The list and edit trees are made for
// each call, but the progress box uses a tree that must already hang in SetupSession.
PopupDialogState SetupPopups;

namespace {

constexpr UINT16 kOkStringId = 0x38;
constexpr UINT16 kCancelStringId = 0x39;
constexpr UINT16 kNoString = 0xFFFF;
constexpr UINT64 kDriverPackage = ~static_cast<UINT64>(0);

// ---- layout pieces shared by the three dialogs -------------------------------------------------------

#define SHADE_ROWS(Id)                                                                          \
  LayoutNumber(Id, kAttrX, 0), LayoutNumber(Id, kAttrY, 0), LayoutNumber(Id, kAttrWidth, 1024), \
      LayoutNumber(Id, kAttrHeight, 768), LayoutNumber(Id, kAttrBackgroundColour, 0xFF000000),  \
      LayoutNumber(Id, kAttrAlpha, 70), LayoutNodeEnd(Id)

// Leaves the node open so that more attributes can follow, unlike SHADE_ROWS and BUTTON_ROWS;
// whoever uses it must add the LayoutNodeEnd.
#define BOX_ROWS(Id, X, Y, W, H)                                                             \
  LayoutNumber(Id, kAttrX, X), LayoutNumber(Id, kAttrY, Y), LayoutNumber(Id, kAttrWidth, W), \
      LayoutNumber(Id, kAttrHeight, H)

#define TEXT_ROWS(Id, Size)                                                             \
  LayoutNumber(Id, kAttrTextSize, Size), LayoutNumber(Id, kAttrTextColour, 0xFFFFFFFF), \
      LayoutGuid(Id, kAttrFontFile, gUiDefaultFontFileGuid)

// The size is fixed at 130 by 35, so neighbours are placed by hand: buttons at x 240 and 380 leave
// 380 - (240 + 130) = 10 between them.
#define BUTTON_ROWS(Id, X, Y)                                                                                          \
  BOX_ROWS(Id, X, Y, 130, 35), LayoutNumber(Id, kAttrAlignment, 1), LayoutNumber(Id, kAttrButtonFrame, 1),             \
      LayoutNumber(Id, kAttrDrawFill, 1), LayoutNumber(Id, kAttrDrawOutline, 1), LayoutNumber(Id, kAttrDrawShadow, 1), \
      LayoutNumber(Id, kAttrTextColourFocused, 0xFFFFFFFF), LayoutNumber(Id, kAttrTextColourDisabled, 0xFF727271),     \
      LayoutNumber(Id, kAttrTextColourHover, 0xFF1CECFE), LayoutNumber(Id, kAttrTextColourHoverFocused, 0xFFFFFFFF),   \
      LayoutNumber(Id, 1000, kButtonFill), LayoutNumber(Id, 1001, 0xCC1CECFE), LayoutNumber(Id, 1002, 0xFF727271),     \
      LayoutNumber(Id, 1003, 0xCC1CECFE), LayoutNumber(Id, 1004, 0xCC1CECFE), LayoutNumber(Id, 1006, 0xCC1CECFE),      \
      LayoutNumber(Id, 1009, 0xCC1CECFE), TEXT_ROWS(Id, 14), LayoutNodeEnd(Id)

// ---- the popup list -------------------------------------------------------------------------------------

constexpr UINT32 kPopupRootItem = 17;
constexpr UINT32 kPopupTitleItem = 20;
constexpr UINT32 kPopupMessageItem = 27;
constexpr UINT16 kPopupTitleDefault = 0x78;
constexpr UINT16 kPopupMessageDefault = 0x4B;
constexpr UINT16 kNoFileTitle = 0x47;
constexpr UINT16 kNoFileText = 0xB0;

constexpr UINTN kPopupRowCount = 11;
// In each row the last three numbers are the parent's item number, the row's own item number and
// the element id under which kPopupLayout lists its attributes. A new row needs an item number
// unique in this table, because ItemNode stops at the first match.
const PageTableRow kPopupRows[kPopupRowCount] = {
    MakePageRow(nullptr, 0, 0, kElementTimedPage, 0, kPopupRootItem, 0x4001),
    MakePageRow(nullptr, 0, 0, kElementIconButton, kPopupRootItem, 18, 0x4002),
    MakePageRow(nullptr, 0, 0, kElementPack, kPopupRootItem, 24, 0x0018),
    MakePageRow(nullptr, kPopupTitleDefault, kValueString, kElementLabel, 24, kPopupTitleItem, 0x4004),
    MakePageRow(nullptr, kPopupMessageDefault, kValueString, kElementLabel, 24, kPopupMessageItem, 0x400A),
    MakePageRow(nullptr, 0, 0, kElementShape, 24, 26, 0x4009),
    MakePageRow(nullptr, 0, 0, kElementPage, 24, 25, 0x4008),
    MakePageRow(nullptr, 0, kValueOneOf, kElementOptionList, 25, kPopupListItemNumber, 0x4000),
    MakePageRow(nullptr, 0, 0, kElementPage, 25, 28, 0x400B),
    DIALOG_HANDLER_ROW(&OnPopupListOk, kOkStringId, kValueString, kElementSettingRow, 28, 22, 0x4005),
    DIALOG_HANDLER_ROW(&OnPopupListCancel, kCancelStringId, kValueString, kElementSettingRow, 28, 23, 0x4006),
};

// The heights depend on each other: inside the 360 high page 0x4008 the list takes 0 to 300 and
// the button strip 300 to 360. The box is centred by hand, 256 + 512 + 256 = 1024.
constexpr LayoutAttributeRow kPopupLayout[] = {
    BOX_ROWS(0x4001, 0, 0, 1024, 786),
    LayoutNodeEnd(0x4001),
    SHADE_ROWS(0x4002),
    LayoutNumber(0x0018, kAttrX, 256),
    LayoutNumber(0x0018, kAttrY, 229),
    LayoutNumber(0x0018, kAttrWidth, 512),
    LayoutNumber(0x0018, kAttrAutoHeight, 1),
    LayoutNumber(0x0018, kAttrBackgroundColour, 0xFF2B2C2D),
    LayoutNodeEnd(0x0018),
    LayoutNumber(0x4004, kAttrWidth, 512),
    LayoutNumber(0x4004, kAttrAutoHeight, 1),
    TEXT_ROWS(0x4004, 18),
    LayoutNodeEnd(0x4004),
    LayoutNumber(0x400A, kAttrWidth, 512),
    LayoutNumber(0x400A, kAttrAutoHeight, 1),
    TEXT_ROWS(0x400A, 14),
    LayoutNodeEnd(0x400A),
    LayoutNumber(0x4009, kAttrWidth, 512),
    LayoutNumber(0x4009, kAttrHeight, 10),
    LayoutNodeEnd(0x4009),
    LayoutNumber(0x4008, kAttrWidth, 512),
    LayoutNumber(0x4008, kAttrHeight, 360),
    LayoutNodeEnd(0x4008),
    BOX_ROWS(0x4000, 0, 0, 512, 300),
    LayoutNumber(0x4000, kAttrTextSize, 14),
    LayoutGuid(0x4000, kAttrFontFile, gUiDefaultFontFileGuid),
    LayoutNumber(0x4000, 341, 300),
    LayoutNodeEnd(0x4000),
    BOX_ROWS(0x400B, 0, 300, 512, 60),
    LayoutNodeEnd(0x400B),
    BUTTON_ROWS(0x4005, 240, 15),
    BUTTON_ROWS(0x4006, 380, 15),
    kLayoutTableEnd,
};

// Only the root and the list have roles of their own; any other row's role is its string id, so
// the buttons are told apart by their captions' ids and rows without text get 0.
UINT32 PopupRole(const PageTableRow* Row) {
  if (Row->ItemNumber == kPopupRootItem) return kRolePopupListDialog;
  if (Row->ItemNumber == kPopupListItemNumber) return kRoleList;
  return Row->StringId;
}

// ---- the progress box -------------------------------------------------------------------------------------

constexpr UINT32 kProgressRootItem = 69;
constexpr UINT32 kProgressBarItem = 75;
// ShowProgress overwrites the contents of this string and the next on every open and update, so
// the text they hold is whatever was shown last.
constexpr UINT16 kProgressTitleId = 0x76;
constexpr UINT16 kProgressTextId = 0x77;

constexpr UINTN kProgressRowCount = 7;
// Row 74 starts without a string: its text exists only once an update has formatted a percentage
// line.
const PageTableRow kProgressRows[kProgressRowCount] = {
    MakePageRow(nullptr, 0, 0, kElementPage, 0, kProgressRootItem, 0x1000),
    MakePageRow(nullptr, 0, 0, kElementIconButton, kProgressRootItem, 70, 0x1001),
    MakePageRow(nullptr, 0, 0, kElementIconButton, kProgressRootItem, 71, 0x1002),
    MakePageRow(nullptr, kProgressTitleId, kValueString, kElementLabel, kProgressRootItem, 72, 0x1003),
    MakePageRow(nullptr, kProgressTextId, kValueString, kElementLabel, kProgressRootItem, 73, 0x1004),
    MakePageRow(nullptr, 0, kValueString, kElementLabel, kProgressRootItem, 74, 0x1005),
    MakePageRow(nullptr, 0, kValueI64, kElementLevelBar, kProgressRootItem, kProgressBarItem, 0x1006),
};

constexpr LayoutAttributeRow kProgressLayout[] = {
    BOX_ROWS(0x1000, 0, 0, 1024, 768),
    LayoutNodeEnd(0x1000),
    SHADE_ROWS(0x1001),
    BOX_ROWS(0x1002, 0, 229, 1024, 350),
    LayoutNumber(0x1002, kAttrBackgroundColour, 0xFF2B2C2D),
    LayoutNodeEnd(0x1002),
    BOX_ROWS(0x1003, 225, 254, 600, 30),
    TEXT_ROWS(0x1003, 18),
    LayoutNodeEnd(0x1003),
    BOX_ROWS(0x1004, 225, 304, 600, 30),
    TEXT_ROWS(0x1004, 14),
    LayoutNodeEnd(0x1004),
    BOX_ROWS(0x1005, 300, 404, 400, 30),
    TEXT_ROWS(0x1005, 14),
    LayoutNodeEnd(0x1005),
    BOX_ROWS(0x1006, 300, 450, 400, 30),
    LayoutNodeEnd(0x1006),
    kLayoutTableEnd,
};

UINT32 ProgressRole(const PageTableRow* Row) {
  if (Row->ItemNumber == kProgressRootItem) return kRoleProgressDialog;
  if (Row->ItemNumber == kProgressBarItem) return kRoleProgressPercent;
  return Row->StringId;
}

// ---- the edit box ----------------------------------------------------------------------------------------

constexpr UINT32 kEditRootItem = 36864;
constexpr UINT32 kEditFieldItem = 36870;
constexpr UINT16 kEditTitleId = 0x1F7;
constexpr UINT16 kEditTextId = 0x1F8;

constexpr UINTN kEditRowCount = 8;
// The field and Cancel share CloseEditBox, while Ok has its own handler because it must first make
// the field commit.
const PageTableRow kEditRows[kEditRowCount] = {
    MakePageRow(nullptr, 0, 0, kElementTimedPage, 0, kEditRootItem, 0xA000),
    MakePageRow(nullptr, 0, 0, kElementIconButton, kEditRootItem, 36865, 0xA001),
    MakePageRow(nullptr, 0, 0, kElementIconButton, kEditRootItem, 36866, 0xA002),
    MakePageRow(nullptr, kEditTitleId, kValueString, kElementLabel, kEditRootItem, 36868, 0xA004),
    MakePageRow(nullptr, kEditTextId, kValueString, kElementLabel, kEditRootItem, 36869, 0xA005),
    DIALOG_HANDLER_ROW(&CloseEditBox, 0, kValueString, kElementEdit, kEditRootItem, kEditFieldItem, 0xA006),
    DIALOG_HANDLER_ROW(&OnEditBoxOk, kOkStringId, kValueString, kElementSettingRow, kEditRootItem, 36871, 0xA007),
    DIALOG_HANDLER_ROW(&CloseEditBox, kCancelStringId, kValueString, kElementSettingRow, kEditRootItem, 36872, 0xA008),
};

constexpr LayoutAttributeRow kEditLayout[] = {
    BOX_ROWS(0xA000, 0, 0, 1024, 786),
    LayoutNodeEnd(0xA000),
    SHADE_ROWS(0xA001),
    BOX_ROWS(0xA002, 0, 229, 1024, 400),
    LayoutNumber(0xA002, kAttrBackgroundColour, 0xFF2B2C2D),
    LayoutNodeEnd(0xA002),
    BOX_ROWS(0xA004, 222, 239, 512, 30),
    TEXT_ROWS(0xA004, 18),
    LayoutNodeEnd(0xA004),
    BOX_ROWS(0xA005, 222, 275, 512, 30),
    TEXT_ROWS(0xA005, 14),
    LayoutNodeEnd(0xA005),
    BOX_ROWS(0xA006, 222, 475, 522, 30),
    TEXT_ROWS(0xA006, 16),
    LayoutNodeEnd(0xA006),
    BUTTON_ROWS(0xA007, 470, 526),
    BUTTON_ROWS(0xA008, 610, 526),
    kLayoutTableEnd,
};

UINT32 EditRole(const PageTableRow* Row) {
  if (Row->ItemNumber == kEditRootItem) return kRoleConfirmDialog;
  if (Row->ItemNumber == kEditFieldItem) return kRoleEditText;
  return Row->StringId;
}

#undef SHADE_ROWS
#undef BOX_ROWS
#undef TEXT_ROWS
#undef BUTTON_ROWS

// ---- helpers ---------------------------------------------------------------------------------------------

struct PopupTexts {
  EFI_STRING_ID Title;  // the driver's strings that carry a popup's title and message (made once)
  EFI_STRING_ID Message;
  // Stays 0 until the first progress update, then the same string is rewritten, so a long
  // operation does not add a string per update.
  EFI_STRING_ID ProgressLine;
};
// An id of 0 means not made yet; SetDriverText tests for that.
PopupTexts gTexts;

CEventManager* Manager() { return GetEventManager(); }

// Only raises a flag, so the handler that calls it still runs to its end before the loop can act
// on it.
VOID StopModalLoop() {
  if (CEventManager* manager = Manager()) manager->ModalStop = 1;
}

// Searches depth first, a parent before its children, and gives null for an empty tree or an
// unknown number.
UiElementNode* ItemNode(UiElementNode* Root, UINT32 ItemNumber) {
  if (Root == nullptr) return nullptr;
  if (Root->ItemNumber == ItemNumber) return Root;
  for (UiElementNode* child = Root->FirstChild; child != nullptr; child = child->Next)
    if (UiElementNode* found = ItemNode(child, ItemNumber)) return found;
  return nullptr;
}

// The id is written to the record and to its payload so that both agree. The dirty level is only
// ever raised: a node already due for a higher level of refresh keeps it.
VOID SetItemText(UiElementNode* Node, UINT16 StringId) {
  UiDataRecord* record = ElementData(Node);
  if (record == nullptr) return;
  record->SubKind = StringId;
  if (auto* payload = static_cast<ItemPayload*>(record->Payload)) payload->StringId = StringId;
  if (Node->Dirty < kDirtyValue) Node->Dirty = kDirtyValue;
}

// The driver string Id made (once) or set to Text, in every language; 0 when none could be made.
EFI_STRING_ID SetDriverText(EFI_STRING_ID* Id, const CHAR16* Text) {
  const CHAR16* text = Text != nullptr ? Text : u"";
  if (*Id == 0) {
    *Id = NewDriverString(text);
  } else {
    // The text goes in as an argument, not as the format, because it may hold a percent sign, as
    // "Progress: 42%" does.
    FormatHiiString(DRIVER_HII_HANDLE_ALIAS, *Id, u"%s", text);
  }
  return *Id;
}

// A string of the caller's package copied into one of the driver's (0xFFFF: an empty text).
EFI_STRING_ID CopyCallerText(EFI_HII_HANDLE Handle, UINT16 Id, EFI_STRING_ID* Into) {
  // The fetched text is a pool buffer owned here and freed once the driver's string has been set
  // from it. A lookup that finds nothing ends like kNoString, with an empty text, so no title from
  // an earlier popup lingers.
  CHAR16* text = Id != kNoString ? GetStringInCurrentLanguage(Handle, Id, nullptr) : nullptr;
  const EFI_STRING_ID result = SetDriverText(Into, text);
  FreePoolAndClear(&text);
  return result;
}

// The offered texts of the popup go.
VOID ClearPopupOptions() {
  // Chosen is not touched here; callers that mean "no choice" must clear it themselves.
  ItemSources& sources = SetupItemSources;
  FreePoolAndClear(&sources.PopupStringIds);
  sources.PopupCount = 0;
  SetupPopups.ChosenIndex = 0;
}

// Chosen in the list (Enter or a click on an entry): the index is kept and the loop ends.
UINTN EFIAPI OnPopupListData(UiDataRecord* Record, UINT32 Request) {
  // Request is either the fill request, which records nothing, or the index of the activated
  // entry.
  if (Request == kListFill) return 0;
  SetupPopups.ChosenIndex = static_cast<UINT16>(Request);
  // The flag is needed beside the index because index 0 is a valid choice and also the value left
  // when nothing was chosen.
  SetupPopups.Chosen = 1;
  StopModalLoop();
  return 0;
}

// Both the cursor widget and the pointer device are optional, and each is switched only if
// present; the state is recorded either way.
VOID HidePointer(BOOLEAN Hide) {
  if (CControl* cursor = SetupSession.Cursor) cursor->SetVisible(Hide ? 0 : 1);
  if (BOARD_POINTER_PROTOCOL* pointer = SetupSession.Pointer)
    pointer->SetDrawer(pointer, Hide ? kPointerDrawnByDevice : kPointerDrawnByCaller);
  SetupPopups.PointerHidden = Hide ? 1 : 0;
}

// Blocks until the modal loop ends, so callers can read the answer from SetupPopups straight after
// it. Without a tree or an event manager it returns at once with nothing shown, which a caller
// sees as no choice.
VOID RunDialogLoop(UiElementNode* Root) {
  CEventManager* manager = Manager();
  if (Root == nullptr || manager == nullptr) return;
  RememberPageUnderDialog();
  ShowElementTree(Root, nullptr);
  // The press that opened the dialog does not act in it.
  manager->LeftHeld = 0;
  RunModalLoop(manager);
}

// The order matters: the shown-tree pointers are cleared first so that they do not dangle, then
// the widgets are released while the nodes that lead to them still exist, and the nodes are freed
// last.
VOID DropTree(UiElementNode** Tree) {
  if (*Tree == nullptr) return;
  if (ElementShow.ShownTree == *Tree) ElementShow.ShownTree = nullptr, ElementShow.ShownRecord = nullptr;
  ReleaseElementWidgets(*Tree);
  FreePageTreeNodes(Tree);
}

}  // namespace

// ---- the popup list ------------------------------------------------------------------------------------

EFI_STATUS BuildPopupListDialog(UiElementNode** Nodes) {
  if (Nodes == nullptr) return EFI_INVALID_PARAMETER;
  *Nodes = nullptr;
  // The role function is called per table row, and a failure is passed on before any node is
  // touched.
  EFI_STATUS status = BuildPageTree(kPopupRows, kPopupRowCount, kPopupLayout, PopupRole, kHandlerOnCommit, Nodes);
  if (EFI_ERROR(status)) return status;
  UiElementNode* nodes = *Nodes;
  nodes[0].HasHandler = 1;
  if (UiElementNode* list = ItemNode(nodes, kPopupListItemNumber)) {
    list->HasHandler = 1;
    list->ValueKind = kDescOptionList;
    // This is how a choice comes back: the list calls OnPopupListData through its payload, both to
    // fill itself and to report an entry.
    if (auto* payload = static_cast<ItemPayload*>(ElementData(list)->Payload)) payload->OnData = OnPopupListData;
  }
  return EFI_SUCCESS;
}

// Walks the whole tree but changes only the list's node, whose record becomes a copy of Record.
// Record must not be the list's own record, since the buffers that one held are freed here.
VOID BindPopupListRecord(UiElementNode* Node, const UiDataRecord* Record) {
  if (Node == nullptr || Record == nullptr) return;
  if (Node->ItemNumber == kPopupListItemNumber) {
    if (UiDataRecord* record = ElementData(Node)) {
      // The list's own payload goes with the record it was made with; the copy keeps the engine's.
      VOID* payload = record->Payload;
      // The old pointers are saved first because the structure assignment overwrites them, and the
      // buffers could then no longer be freed.
      UINT8* text = record->Text;
      VOID* options = record->Options;
      *record = *Record;
      // Text and Options still belong to Record after the copy; clearing them here keeps two
      // records from owning the same buffers.
      record->Text = nullptr;
      record->Options = nullptr;
      record->Kind = kRecordEngine;
      FreePoolAndClear(&text);
      FreePoolAndClear(&options);
      FreePoolAndClear(&payload);
    }
  }
  for (UiElementNode* child = Node->FirstChild; child != nullptr; child = child->Next)
    BindPopupListRecord(child, Record);
}

// Works on the session's tree, so it has to follow BuildPopupListDialog; the ids must be the
// driver's own strings, which is why ShowPopupList copies the caller's texts first.
VOID SetPopupListTexts(UINT16 TitleStringId, UINT16 MessageStringId) {
  UiElementNode* root = SetupSession.PopupListDialog.Nodes;
  SetItemText(ItemNode(root, kPopupTitleItem), TitleStringId);
  SetItemText(ItemNode(root, kPopupMessageItem), MessageStringId);
}

// Returns the index among the offered entries, but 0 also stands for no choice and for failure, so
// a caller must look at SetupPopups.Chosen as well. Both are reset before the first early return,
// so an old choice cannot be read as a new one.
UINT16 ShowPopupList(EFI_HII_HANDLE HiiHandle, const PopupRequest* Request) {
  ClearPopupOptions();
  SetupPopups.Chosen = 0;
  if (Request == nullptr) return 0;
  // Besides the empty list this catches a held-back count as large as the entry count, which keeps
  // the subtraction below positive: 5 entries with 2 held back offer 3.
  if (Request->EntryCount == 0 || Request->HeldBackCount >= Request->EntryCount) {
    // Nothing to offer: a notice instead of a list, and no choice.
    const MessageRecord notice = {0, kNoFileTitle, 0, kDriverPackage, kNoFileText, {}};
    OpenConfirmDialog(&notice, kConfirmActionFileNotice);
    return 0;
  }
  ItemSources& sources = SetupItemSources;
  const UINT16 offered = static_cast<UINT16>(Request->EntryCount - Request->HeldBackCount);
  sources.PopupStringIds = static_cast<UINT16*>(AllocateZeroedBuffer(offered * sizeof(UINT16)));
  if (sources.PopupStringIds == nullptr) return 0;
  // Takes the first entries without looking at their kinds, so the request must already have its
  // held-back entries at the end, as ShowPopupSelection arranges.
  for (UINT16 i = 0; i < offered; ++i) sources.PopupStringIds[i] = Request->Entries[i].TextStringId;
  sources.PopupCount = offered;
  sources.PopupHandle = HiiHandle;

  // Set before the loop starts because the Ok and Cancel handlers stop the loop only while it is
  // set.
  SetupDialogs.DialogActive = 1;
  // The tree is made anew for every popup.
  DropTree(&SetupSession.PopupListDialog.Nodes);
  // A failed build must undo the flag and the offered texts, or later handlers would act as if a
  // dialog were open.
  if (EFI_ERROR(BuildPopupListDialog(&SetupSession.PopupListDialog.Nodes))) {
    SetupDialogs.DialogActive = 0;
    ClearPopupOptions();
    return 0;
  }
  UiElementNode* root = SetupSession.PopupListDialog.Nodes;
  if (SetupPopups.BoundRecord != nullptr) BindPopupListRecord(root, SetupPopups.BoundRecord);
  SetPopupListTexts(CopyCallerText(HiiHandle, Request->TitleStringId, &gTexts.Title),
                    CopyCallerText(HiiHandle, Request->MessageStringId, &gTexts.Message));
  RunDialogLoop(root);
  SetupDialogs.DialogActive = 0;
  // A choice, or Escape, leaves the list on the screen: the page comes back.
  ShowCurrentPageAgain(nullptr);
  // After a choice the offered ids are still allocated; the next ClearPopupOptions frees them.
  return SetupPopups.ChosenIndex;
}

// Reorders the caller's items, runs the list and maps the answer back. With items A, B (held back)
// and C the copy is A, C, B and two are offered; choosing index 1 means C, and Selection becomes
// 2, its place in the caller's array. Without a choice the result is EFI_UNSUPPORTED and Selection
// is left as it was.
EFI_STATUS EFIAPI ShowPopupSelection(EFI_HII_HANDLE HiiHandle, UINT16 TitleStringId, UINT16 HelpStringId,
                                     PopupMenuItem* Items, UINT16 ItemCount, UINT16* Selection) {
  if (Items == nullptr || Selection == nullptr) return EFI_INVALID_PARAMETER;
  if (HiiHandle == nullptr) HiiHandle = DRIVER_HII_HANDLE_ALIAS;
  // At least one element is requested, so an empty list does not ask for zero bytes; it goes on to
  // ShowPopupList, which shows its notice instead.
  auto* copy =
      static_cast<PopupMenuItem*>(AllocateZeroedBuffer((ItemCount != 0 ? ItemCount : 1) * sizeof(PopupMenuItem)));
  if (copy == nullptr) return EFI_OUT_OF_RESOURCES;
  // The offered entries first, the held-back ones after them; an entry of string 1 is held back.
  auto heldBack = [](const PopupMenuItem& item) {
    // Three things hold an entry back: either of the two kinds, or the hidden string id whatever
    // the kind.
    return item.Kind == kPopupHeldBack || item.Kind == kPopupHeldBackClose || item.TextStringId == kPopupHiddenStringId;
  };
  UINT16 n = 0;
  // Two passes with the same test keep the caller's order within both groups and place every item
  // exactly once, so the copy never runs past ItemCount.
  for (UINT16 i = 0; i < ItemCount; ++i)
    if (!heldBack(Items[i])) copy[n++] = Items[i];
  const UINT16 offered = n;
  for (UINT16 i = 0; i < ItemCount; ++i) {
    if (!heldBack(Items[i])) continue;
    copy[n] = Items[i];
    // Entries held back only by their string id get the matching kind here; kPopupHeldBackClose is
    // kept as it came.
    if (copy[n].Kind != kPopupHeldBackClose) copy[n].Kind = kPopupHeldBack;
    ++n;
  }
  const PopupRequest request = {TitleStringId, ItemCount, copy,
                                HelpStringId,  HiiHandle, static_cast<UINT16>(ItemCount - offered)};
  const UINT16 chosen = ShowPopupList(HiiHandle, &request);
  EFI_STATUS status = EFI_UNSUPPORTED;
  // Chosen separates entry 0 from no choice, and the range test keeps the index inside the offered
  // part of the copy.
  if (SetupPopups.Chosen && chosen < offered) {
    // The index into the caller's array: its first entry of the chosen text.
    const UINT16 id = copy[chosen].TextStringId;
    // The search goes by text id, so if items 1 and 4 share an id, choosing the later one still
    // reports 1.
    for (UINT16 i = 0; i < ItemCount; ++i) {
      if (Items[i].TextStringId != id) continue;
      *Selection = i;
      status = EFI_SUCCESS;
      break;
    }
  }
  // ShowPopupList kept only the text ids, not a pointer to this array, so it can be freed here.
  FreePoolAndClear(&copy);
  return status;
}

// Ends the dialog without a choice: an entry is chosen by activating it in the list, which goes
// through OnPopupListData, not by this button.
UINTN EFIAPI OnPopupListOk(UiDataRecord* Record) {
  ClearPopupOptions();
  if (SetupDialogs.DialogActive) {
    SetupPopups.Chosen = 0;
    StopModalLoop();
  }
  ShowCurrentPageAgain(nullptr);
  return 0;
}

UINTN EFIAPI OnPopupListCancel(UiDataRecord* Record) {
  // The marker value arrives in place of a real record pointer; it is turned away before anything
  // is changed.
  if (reinterpret_cast<UINTN>(Record) == kNoElementData) return 0;
  ClearPopupOptions();
  if (SetupDialogs.DialogActive) {
    SetupPopups.Chosen = 0;
    StopModalLoop();
  }
  // Unlike Ok, this clears the flag itself instead of leaving it to ShowPopupList, and it redraws
  // an advanced page with its current record.
  SetupDialogs.DialogActive = 0;
  ShowCurrentPageAgain(AdvancedPageShown() ? SetupSession.CurrentRecord : nullptr);
  return 0;
}

// ---- the progress box -----------------------------------------------------------------------------------

EFI_STATUS BuildProgressDialog(UiElementNode** Nodes) {
  if (Nodes == nullptr) return EFI_INVALID_PARAMETER;
  *Nodes = nullptr;
  EFI_STATUS status =
      BuildPageTree(kProgressRows, kProgressRowCount, kProgressLayout, ProgressRole, kHandlerOnCommit, Nodes);
  // The root is flagged only after a successful build, when the array is known to exist.
  if (!EFI_ERROR(status)) (*Nodes)[0].HasHandler = 1;
  return status;
}

// The numbers are the three label rows of kProgressRows and must change with them; a line id of 0
// means there is no percentage line, as on opening.
VOID SetProgressTexts(UINT16 TitleStringId, UINT16 MessageStringId, UINT16 LineStringId) {
  UiElementNode* root = SetupSession.ProgressDialog.Nodes;
  SetItemText(ItemNode(root, 72), TitleStringId);
  SetItemText(ItemNode(root, 73), MessageStringId);
  SetItemText(ItemNode(root, 74), LineStringId);
}

// Size counts characters, including the terminator, and text that does not fit is cut. 7 gives
// "Progress: 7%", 42 gives "Progress: 42%", and 100 with two dots gives "Progress: 99%..".
VOID FormatProgressLine(UINT64 Percent, UINT8 Dots, CHAR16* Line, UINTN Size) {
  if (Line == nullptr || Size == 0) return;
  CHAR16 digits[4] = {};
  // The number stops at 99, so it needs two digits at most.
  const UINT8 shown = Percent < 99 ? static_cast<UINT8>(Percent & 0xFF) : 99;
  UINTN n = 0;
  if (shown >= 10) digits[n++] = static_cast<CHAR16>(u'0' + shown / 10);
  digits[n++] = static_cast<CHAR16>(u'0' + shown % 10);
  UINTN at = 0;
  auto put = [&](CHAR16 c) {
    // One place is always kept back for the terminator written at the end.
    if (at + 1 < Size) Line[at++] = c;
  };
  for (const CHAR16* p = u"Progress: "; *p != 0; ++p) put(*p);
  for (UINTN i = 0; i < n; ++i) put(digits[i]);
  put(u'%');
  // From 100 on the number no longer moves, so the dots are what shows that work continues.
  if (Percent >= 100)
    for (UINT8 i = 0; i < Dots; ++i) put(u'.');
  Line[at] = 0;
}

// Relies on the caller for returning promptly: RunDialogLoop blocks unless ModalExitRequest is
// set, as ProgressCallback does around this call.
EFI_STATUS ShowProgress(UINT8 Operation, CHAR16* Title, CHAR16* Text, CHAR16* Line, UINT64 Percent, VOID** Box) {
  UiElementNode* root = SetupSession.ProgressDialog.Nodes;
  UiElementNode* bar = ItemNode(root, kProgressBarItem);
  ItemSources& sources = SetupItemSources;
  SetupDialogs.DialogActive = 1;
  switch (Operation) {
    case kProgressBoxOpen:
    case kProgressBoxUpdate: {
      // The bar is marked for rebinding so that it takes up the new percentage; a higher level
      // already set is kept.
      if (bar != nullptr && bar->Dirty < kDirtyRebind) bar->Dirty = kDirtyRebind;
      FormatHiiString(DRIVER_HII_HANDLE_ALIAS, kProgressTitleId, u"%s", Title != nullptr ? Title : u"");
      FormatHiiString(DRIVER_HII_HANDLE_ALIAS, kProgressTextId, u"%s", Text != nullptr ? Text : u"");
      UINT16 line = 0;
      if (Operation == kProgressBoxUpdate) {
        // This early return has to clear the flag set at the top, since nothing is shown.
        if (Box == nullptr) {
          SetupDialogs.DialogActive = 0;
          return EFI_UNSUPPORTED;
        }
        CHAR16 text[32];
        // The longest line is 10 characters of prefix, 2 digits, the percent sign and 3 dots, 16
        // in all, which fits the buffer with its terminator.
        FormatProgressLine(Percent, SetupPopups.Dots, text, sizeof text / sizeof text[0]);
        // Advanced after formatting, so the updates at 100 or more that follow an opening show 0,
        // 1, 2, 3 and again 0 dots.
        if (Percent >= 100) SetupPopups.Dots = static_cast<UINT8>((SetupPopups.Dots + 1) % 4);
        line = SetDriverText(&gTexts.ProgressLine, text);
      } else {
        SetupPopups.Dots = 0;
        HidePointer(TRUE);
      }
      // Clamped rather than cut: 0x100000000 cut to 32 bits would show as 0.
      SetupPopups.Percent = static_cast<UINT32>(Percent > 0xFFFFFFFFu ? 0xFFFFFFFFu : Percent);
      // The bar reads the value through this pointer after the call has returned, so it must point
      // at lasting storage and not at a local.
      sources.ProgressBlock = &SetupPopups.Percent;
      sources.ProgressBlockSize = sizeof SetupPopups.Percent;
      SetProgressTexts(kProgressTitleId, kProgressTextId, line);
      RunDialogLoop(root);
      // Only an opening clears the flag here; an update leaves it set.
      if (Operation == kProgressBoxOpen) SetupDialogs.DialogActive = 0;
      break;
    }
    case kProgressBoxClose:
      // Undoes the hiding done by the opening, so each opening needs a matching close to bring the
      // pointer back.
      HidePointer(FALSE);
      SetupDialogs.DialogActive = 0;
      ShowCurrentPageAgain(SetupSession.CurrentRecord);
      break;
    default: break;
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI ProgressCallback(UINT8 Operation, CHAR16* Title, CHAR16* Text, CHAR16* Line, UINT64 Percent,
                                   VOID** Box, LegendKey* Key) {
  // Checked before ModalExitRequest is set, so this return leaves no flag behind.
  if (PlatformServices.SystemTable == nullptr || PlatformServices.SystemTable->ConOut == nullptr) return EFI_NOT_READY;
  // One pass of the modal loop: the box is painted and the call returns.
  ModalExitRequest = 1;
  const EFI_STATUS status = ShowProgress(Operation, Title, Text, Line, Percent, Box);
  // Must be cleared again, or the next popup list or edit box would also leave its loop after one
  // pass without waiting for an answer.
  ModalExitRequest = 0;
  return status;
}

// ---- the edit box --------------------------------------------------------------------------------------

EFI_STATUS BuildEditBoxDialog(UiElementNode** Nodes) {
  if (Nodes == nullptr) return EFI_INVALID_PARAMETER;
  *Nodes = nullptr;
  EFI_STATUS status = BuildPageTree(kEditRows, kEditRowCount, kEditLayout, EditRole, kHandlerOnCommit, Nodes);
  if (EFI_ERROR(status)) return status;
  UiElementNode* nodes = *Nodes;
  nodes[0].HasHandler = 1;
  if (UiElementNode* field = ItemNode(nodes, kEditFieldItem)) {
    field->ValueKind = kDescTextLimits;
    // The field's commit reaches its handler through the action slot its role calls.
    if (auto* payload = static_cast<ItemPayload*>(ElementData(field)->Payload)) {
      payload->OnAction = CloseEditBox;
      payload->OnCommit = nullptr;
    }
  }
  return EFI_SUCCESS;
}

// Value stays the caller's buffer and is only borrowed through SetupItemSources while the box is
// open. The result is EFI_SUCCESS however the box was closed, and even if it could not be built.
EFI_STATUS ShowEditBox(EFI_HII_HANDLE HiiHandle, UINT16 TitleStringId, UINT16 MessageStringId, CHAR16* Value,
                       UINTN MaximumLength) {
  ItemSources& sources = SetupItemSources;
  sources.EditText = Value;
  // Limits above 65535 are capped, since cutting 0x10000 to 16 bits would give a limit of 0.
  sources.EditMaximum = static_cast<UINT16>(MaximumLength > 0xFFFF ? 0xFFFF : MaximumLength);
  SetupDialogs.DialogActive = 1;
  DropTree(&SetupPopups.EditBox);
  // The title and the message into the driver's strings 0x1F7 and 0x1F8.
  EFI_HII_HANDLE handle = HiiHandle != nullptr ? HiiHandle : DRIVER_HII_HANDLE_ALIAS;
  // Without a handle the ids passed in are ignored and the driver's own two strings are used. Both
  // texts are read before either is written, because source and target are then the same strings.
  CHAR16* title = GetStringInCurrentLanguage(handle, HiiHandle != nullptr ? TitleStringId : kEditTitleId, nullptr);
  CHAR16* text = GetStringInCurrentLanguage(handle, HiiHandle != nullptr ? MessageStringId : kEditTextId, nullptr);
  CHAR16 empty[1] = {0};
  FormatHiiString(DRIVER_HII_HANDLE_ALIAS, kEditTitleId, u"%s", title != nullptr ? title : empty);
  FormatHiiString(DRIVER_HII_HANDLE_ALIAS, kEditTextId, u"%s", text != nullptr ? text : empty);
  FreePoolAndClear(&title);
  FreePoolAndClear(&text);
  // A failed build only skips the loop; the steps after it still run and restore the page and the
  // shared state.
  if (!EFI_ERROR(BuildEditBoxDialog(&SetupPopups.EditBox))) RunDialogLoop(SetupPopups.EditBox);
  SetupDialogs.DialogActive = 0;
  ShowCurrentPageAgain(SetupSession.CurrentRecord);
  // The tree lives for the call: its widgets leave the page layer with it.
  DropTree(&SetupPopups.EditBox);
  // The caller may free its buffer after the return, so no pointer to it is kept.
  sources.EditText = nullptr;
  sources.EditMaximum = 0;
  return EFI_SUCCESS;
}

VOID EFIAPI ShowEditBoxForEngine(EFI_HII_HANDLE HiiHandle, EFI_STRING_ID TitleStringId, EFI_STRING_ID TextStringId,
                                 CHAR16* Value, UINTN MaximumLength) {
  ShowEditBox(HiiHandle, TitleStringId, TextStringId, Value, MaximumLength);
}

// Does not stop the loop itself: the simulated Enter makes the field commit, and the field's
// handler, CloseEditBox, ends the dialog.
UINTN EFIAPI OnEditBoxOk(UiDataRecord* Record) {
  // Enter on the field commits the typed text, which its handler takes.
  if (CWidgetBase* field = ElementWidget(ItemNode(SetupPopups.EditBox, kEditFieldItem)))
    field->OnKeyAction(KeyActionSelect);
  ShowCurrentPageAgain(SetupSession.CurrentRecord);
  return 0;
}

UINTN EFIAPI CloseEditBox(UiDataRecord* Record) {
  // Clearing the flag first makes a second call harmless to the loop, as it then only shows the
  // page again.
  if (SetupDialogs.DialogActive) {
    SetupDialogs.DialogActive = 0;
    StopModalLoop();
  }
  ShowCurrentPageAgain(SetupSession.CurrentRecord);
  return 0;
}

// ---- the session and the driver --------------------------------------------------------------------------

VOID ReleasePopupDialogs() {
  DropTree(&SetupPopups.EditBox);
  ClearPopupOptions();
  // The pointer refers into SetupPopups, so it goes together with the state it reads.
  SetupItemSources.ProgressBlock = nullptr;
  SetupItemSources.ProgressBlockSize = 0;
  SetupPopups.Chosen = 0;
}

VOID ResetPopupDialogState() {
  // Has to come before the memset, which would otherwise wipe the only pointer to the edit box's
  // tree and leave it allocated.
  ReleasePopupDialogs();
  std::memset(&SetupPopups, 0, sizeof SetupPopups);
  // With the ids back at 0 the next popup makes new driver strings instead of writing to the old
  // ones.
  gTexts = {};
}
