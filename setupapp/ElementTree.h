// The element tree of the graphical setup: the built-in item behind an item record, the roles of
// the records, the tree's link operations, the look-ups, the build of a page from its static page
// table and the two releases (of a tree built node by node, and of a page tree built from rows).
// The node and record formats are include/UiElementNode.h.
#pragma once

#include "SetupDataLayout.h"
#include "SetupRecords.h"
#include "UiElementNode.h"
#include "uefi/UefiBase.h"

// ---- roles (record sub-kinds) --------------------------------------------------------------------

// Engine records: the parts of a form row and the form pages.
constexpr UINT32 kRolePrompt = 0x10000;
constexpr UINT32 kRoleHelp = 0x10001;
constexpr UINT32 kRoleValue = 0x10002;
constexpr UINT32 kRoleFormTab = 0x10004;
constexpr UINT32 kRoleOptionButton = 0x10005;
constexpr UINT32 kRoleFormPage = 0x10010;  // its record is the tree's own (freed with it)
constexpr UINT32 kRoleFormContent = 0x10011;
constexpr UINT32 kRoleFormRow = 0x10012;
constexpr UINT32 kRoleQuestionPrompt = 0x40001;
// Item records (the sub-kinds the data provider and the event handler route by).
constexpr UINT32 kRoleStringItemFirst = 0x10013;
constexpr UINT32 kRoleNotFocusableA = 0x10017;
constexpr UINT32 kRoleBreadcrumb = 0x10018;
constexpr UINT32 kRoleEmptyListA = 0x1001E;
constexpr UINT32 kRoleEditText = 0x1001F;
constexpr UINT32 kRoleYear = 0x10020;
constexpr UINT32 kRoleMonth = 0x10021;
constexpr UINT32 kRoleDay = 0x10022;
constexpr UINT32 kRoleHour = 0x10023;
constexpr UINT32 kRoleMinute = 0x10024;
constexpr UINT32 kRoleSecond = 0x10025;
constexpr UINT32 kRoleNotFocusableB = 0x10026;
constexpr UINT32 kRoleEmptyListB = 0x10029;
constexpr UINT32 kRoleList = 0x1002A;
constexpr UINT32 kRoleLayoutOrder = 0x10031;
constexpr UINT32 kRoleNetworkField1 = 0x10039;
constexpr UINT32 kRoleNetworkField2 = 0x1003A;
constexpr UINT32 kRoleOctetFirst = 0x1003B;
constexpr UINT32 kRoleOctetLast = 0x1004A;
constexpr UINT32 kRoleSearchText = 0x1004B;
constexpr UINT32 kRoleBootOrder = 0x10053;
constexpr UINT32 kRoleBootOptionName = 0x10054;
constexpr UINT32 kRoleBootPopupItem = 0x10073;
constexpr UINT32 kRoleTextSetup = 0x10080;
constexpr UINT32 kRoleTextBoot = 0x10081;
constexpr UINT32 kRoleTextBootOrder = 0x10082;
constexpr UINT32 kRoleTextBbsPriorities = 0x10083;
constexpr UINT32 kRoleNothing = 0x10084;
constexpr UINT32 kRoleProgressPercent = 0x10121;
constexpr UINT32 kRoleControlText = 0x41001;
constexpr UINT32 kRoleOptionListValue = 0x41002;
constexpr UINT32 kRoleByteA = 0x41003;
constexpr UINT32 kRoleByteB = 0x41004;
// The dialogs' roots.
constexpr UINT32 kRoleConfirmDialog = 0x10100;
constexpr UINT32 kRoleProgressDialog = 0x10120;
constexpr UINT32 kRolePasswordDialog = 0x10140;
constexpr UINT32 kRolePopupListDialog = 0x10160;

// Element ids of the value nodes the refresh passes look for.
constexpr UINT32 kElementIdOneOfValue = 0x1000A;
constexpr UINT32 kElementIdEditValue = 0x10012;

// The popup list dialog's list, whose node every caller of the dialog shares.
constexpr UINT32 kPopupListItemNumber = 21;

// ---- the built-in item behind an item record -------------------------------------------------------

// A row's handler: the pressed node's record (all ones: none); the result is not read.
typedef UINTN(EFIAPI* ITEM_HANDLER)(UiDataRecord* Record);
// An option list's fill and select callback: Request -1 fills the items, any other value is the
// chosen index.
typedef UINTN(EFIAPI* ITEM_LIST_CALLBACK)(UiDataRecord* Record, UINT32 Request);

constexpr UINT32 kListFill = 0xFFFFFFFFu;

// Allocated zeroed by the page that builds it; each role reads the fields it needs.
struct ItemPayload {
  UINT64 StringId;   // a string id of the driver's package, a small value, or a form tab's form id
  UINT32 ItemIndex;  // a boot popup row's boot-menu item
  EFI_GUID FormSetGuid;
  SetupControlRecord* Control;  // the engine control the item stands for
  ITEM_HANDLER OnCommit;
  ITEM_LIST_CALLBACK OnData;
  ITEM_HANDLER OnAction;
  UINT16 PageId;  // a breadcrumb's page, then its form and parent page
  UINT16 FormId;
  UINT16 ParentPageId;
  UINT16 Value;  // an option-list item's value
  ITEM_HANDLER OnValue;
  // The list form (roles 0x1001E, 0x10029, 0x1002A).
  CHAR16** Texts;
  UINT16 Count;
  UINT16 Current;
  // The option-list form (role 0x41002).
  UINT16 TitleId;  // 0xFFFF: no title
  UINT16* StringIds;
  CHAR16* TitleText;
  CHAR16** ItemTexts;
  UINT8 ItemCount;
};

// Where a page's row handlers go in the payload.
constexpr UINT8 kHandlerOnCommit = 0;  // the dialogs' and pages' items
constexpr UINT8 kHandlerOnAction = 1;  // the advanced page's rows and tabs

// ---- links and look-ups ----------------------------------------------------------------------------

// Child becomes the last child of Parent.
VOID AppendChildElement(UiElementNode* Parent, UiElementNode* Child);
// Unlinks Child from Parent's children; the child keeps its own links and parent.
VOID RemoveChildElement(UiElementNode* Parent, UiElementNode* Child);
// Depth first over Start's descendants (Start itself is not compared); null when none.
UiElementNode* FindElementById(UiElementNode* Start, UINT32 Id);
// Start itself first, then its children's subtrees in order; null when none.
UiElementNode* FindElementByData(UiDataRecord* Record, UiElementNode* Start);
// The role (sub-kind) of the node's data record; 0 for a node without one.
UINT32 EFIAPI GetElementSubKind(UiElementNode* Node);
// The role of a widget's element record, which is the data record the widget was bound to (the
// widget library's seam); 0 for none (null or all ones).
UINT32 EFIAPI GetWidgetRecordSubKind(UiElementNode* Record);

// ---- building and releasing ---------------------------------------------------------------------

// A row of a static page table.
constexpr PageTableRow MakePageRow(VOID* Handler, UINT16 StringId, UINT32 ValueType, UINT32 ElementKind,
                                   UINT32 ParentItem, UINT32 ItemNumber, UINT32 ElementId) {
  return {Handler, StringId, 0, ValueType, ElementKind, ParentItem, ItemNumber, ElementId};
}

// The role a page gives the record of a row (by the row's item number and the page's own table).
typedef UINT32 (*PAGE_ROW_ROLE)(const PageTableRow* Row);

// Builds a page of Count rows into one zeroed array of nodes (*Nodes, the first node the root):
// every row gets an item record (role from RoleOf, else the row's string id) with a payload that
// holds the string id and the handler (in the slot Handler names), the nodes are linked under their
// parents by item number and the layout rows are applied. The first row is the root and the only
// row without a parent (EFI_INVALID_PARAMETER otherwise); EFI_NOT_FOUND when a row names a parent
// that no row has, EFI_OUT_OF_RESOURCES when memory runs out (nothing is kept then).
EFI_STATUS BuildPageTree(const PageTableRow* Rows, UINTN Count, const LayoutAttributeRow* Layout, PAGE_ROW_ROLE RoleOf,
                         UINT8 Handler, UiElementNode** Nodes);

// One node allocated alone, with its own zeroed record (kind, role, payload, state); the node is
// marked for binding. Null when memory runs out (nothing is kept then). FreeElementTree frees it.
UiElementNode* NewElementNode(UINT32 ElementKind, UINT32 ElementId, UINT32 RecordKind, UINT32 SubKind, VOID* Payload,
                              UINT8 State);

// A tree whose nodes were allocated one by one: the children's subtrees, then the node's own
// record when it is a form page's (role 0x10010), its attribute list and the node.
VOID FreeElementTree(UiElementNode* Node);
// A tree built from rows: every node's attribute list, record and payload (shared records are
// left) and widget pointer; the nodes' storage stays the caller's.
VOID EFIAPI FreePageTree(UiElementNode* Node);
// FreePageTree, then the node array BuildPageTree made; *Nodes becomes null.
VOID FreePageTreeNodes(UiElementNode** Nodes);
