// Built without type information: it makes and calls the runtime's classes, which carry none.
#include "setupapp/AdvancedPage.h"

#include <cstring>

#include "EngineServices.h"
#include "SetupGuids.h"
#include "ValueDescriptor.h"
#include "engine/base/BaseLib.h"
#include "engine/base/StringUtil.h"
#include "engine/hii/HiiStrings.h"
#include "engine/model/Conditions.h"
#include "engine/model/FormsModel.h"
#include "engine/model/LayoutLists.h"
#include "engine/model/QuestionAccess.h"
#include "engine/model/SetupData.h"
#include "engine/session/FormsUi.h"
#include "gui/runtime/Clock.h"
#include "gui/runtime/EventManager.h"
#include "gui/tree/Compositor.h"
#include "gui/tree/Control.h"
#include "gui/widget/LayoutAttributeIds.h"
#include "gui/widget/LayoutAttributes.h"
#include "gui/widget/WidgetBase.h"
#include "setupapp/AdvancedPageLayout.h"
#include "setupapp/BoardInformation.h"
#include "setupapp/ElementBinding.h"
#include "setupapp/ElementData.h"
#include "setupapp/ElementTree.h"
#include "setupapp/FormElements.h"
#include "setupapp/SessionState.h"
#include "uefi/Guids.h"

// Builds the advanced setup page as a tree of element nodes and answers the events that move the
// user between its forms. BuildAdvancedPage makes the top bar first, because the tab strip, the
// form pages and the monitor panel are appended under nodes of that array; the form pages come
// from BuildFormItemList, some at once and the others on first use. Tab, link and back events find
// or build a form page, hide the others and end in ShowFormPage, which makes it current and
// focuses it. The current form, the favourites and the node array live in this global, while
// SetupSession and SetupItemSources hold state shared with the engine. FreeAdvancedPage releases
// widgets before nodes and clears the shared pointers into the trees.
AdvancedPageState AdvancedPage;

namespace {

constexpr UINT16 kNoString = 0xFFFF;
// The option buttons' value type (a text the board gives per option).
constexpr UINT32 kValueOptionButtonText = 117;
// The IFR opcode numbers that UEFI defines. They are compared with the first byte of a statement,
// as OpcodeOf reads it.
constexpr UINT8 kIfrSubtitle = 0x02;
constexpr UINT8 kIfrText = 0x03;
constexpr UINT16 kVersionStringId = 0x4;
constexpr UINT32 kItemListItemNumber = 28700;
constexpr UINT32 kTabItemNumber = 28697;
// The item number of the top bar row that is dropped when SetupSession.BoardItemControl is not
// zero.
constexpr UINT32 kBoardItemRow = 28676;
// Forms with rules of their own.
constexpr UINT16 kFormSystemInfo = 10082;
constexpr UINT16 kFormTweaker = 10009;
constexpr UINT16 kFormDramTiming = 10408;
constexpr UINT16 kFormMonitor = 10013;
// The form set whose form 1 is hidden unless a boot flow asked for a page.
constexpr EFI_GUID kBootFlowFormset = {0x80E1202E, 0x2697, 0x4264, {0x9C, 0xC9, 0x80, 0x76, 0x2C, 0x3E, 0x58, 0x63}};
// Forms whose item lists are built up front (the list ends with 0xFFFF).
constexpr UINT16 kUpFrontForms[] = {10001, 10004, 10009, 10010, 10003, 10013, 10015, 10017, 10018, 0xFFFF};
// The hardware monitor's sections: title, then {panel item, name, value} per item.
struct MonitorItem {
  UINT32 Panel;
  UINT16 Name;
  UINT16 Value;
};
// Count says how many of the five Items slots are used. The remaining slots are zero-filled, and
// BuildHardwareMonitorPanel does not read past Count.
struct MonitorSection {
  UINT16 Title;
  UINT8 Count;
  MonitorItem Items[5];
};
constexpr MonitorSection kMonitorSections[] = {
    {0xCF, 5, {{0, 0xD0, 0xD1}, {4, 0xD2, 0xD3}, {1, 0xD4, 0xD5}, {2, 0xD8, 0xD9}, {3, 0xD6, 0xD7}}},
    {0xDA, 3, {{7, 0xDB, 0xDC}, {8, 0xDD, 0xDF}, {10, 0xE1, 0xE2}}},
    {0xE3, 3, {{11, 0xE4, 0xE5}, {12, 0xE6, 0xE7}, {13, 0xE8, 0xE9}}},
};
// The built-in favourites: {prompt string id, form id}, ended by a zero pair.
constexpr UINT16 kDefaultFavorites[][2] = {{1995, 10009}, {2041, 10009}, {1859, 10009}, {1863, 10009}, {1862, 10009},
                                           {1866, 10009}, {1869, 10009}, {1958, 10009}, {195, 10037},  {524, 10010},
                                           {3050, 10010}, {38, 10015},   {2452, 10015}, {36, 10089},   {1792, 10089},
                                           {1237, 10015}, {0, 0}};
// Three UINT16 values packed without padding: QuestionId at offset 0, ScopeOrdinal at 2 and the
// form id at 4. SetDefaultFavorites writes this layout and OnFavoritesTabSelected reads it, so
// both must change together.
constexpr UINT32 kFavoriteEntryBytes = 6;
// Counted in entries, not bytes: the buffer takes 100 * 6 = 600 bytes.
constexpr UINT32 kFavoritesRoom = 100;

// ---- small helpers ---------------------------------------------------------------------------------

UINT16 TypeOf(const SetupControlRecord* Control) {
  return static_cast<UINT16>(Control->ControlType & kControlTypeMask);
}
UINT8 OpcodeOf(const SetupControlRecord* Control) {
  // A control without an opcode gives 0, which equals neither kIfrSubtitle nor kIfrText, so
  // callers need no null test of their own.
  return Control->QuestionOp != nullptr ? Control->QuestionOp[0] : 0;
}

BOOLEAN SameGuid(const EFI_GUID& A, const EFI_GUID& B) { return std::memcmp(&A, &B, sizeof A) == 0; }

SetupPageRecord* PageOf(UINTN PageId) {
  SetupPageRecord* page = nullptr;
  if (EFI_ERROR(GetPageRecord(PageId, &page))) return nullptr;
  return page;
}

UiElementNode* NewNode(UINT32 Kind, UINT32 Id, UINT32 RecordKind, UINT32 SubKind, VOID* Payload) {
  return NewElementNode(Kind, Id, RecordKind, SubKind, Payload, 0);
}

// The condition state a row's records start with: suppressed and disabled hide, gray-out grays.
UINT8 RowState(const SetupControlRecord* Control) {
  switch (GetControlConditionState(Control)) {
    case 1:
    case 2: return kRecordHidden;
    case 3: return kRecordGrayed;
    default: return kRecordNormal;
  }
}

UiElementNode* TopBarNode(UINT32 ElementId) {
  // Answers null until the top bar stands, which is how the helpers built on it do nothing before
  // BuildAdvancedPage or after FreeAdvancedPage. The root node is compared here before the search
  // goes below it.
  if (AdvancedPage.TopBarNodes == nullptr) return nullptr;
  if (AdvancedPage.TopBarNodes->ElementId == ElementId) return AdvancedPage.TopBarNodes;
  return FindElementById(AdvancedPage.TopBarNodes, ElementId);
}

UiElementNode* FormArea() { return TopBarNode(kElementIdFormArea); }

// Frees a subtree the page built node by node: records, the payloads it made, the clones.
VOID FreeBuiltSubtree(UiElementNode* Node) {
  if (Node == nullptr) return;
  for (UiElementNode* child = Node->FirstChild; child != nullptr;) {
    // The sibling link is read first, because the child that holds it is gone after the call.
    UiElementNode* next = child->Next;
    FreeBuiltSubtree(child);
    child = next;
  }
  if (UiDataRecord* record = ElementData(Node)) {
    // Only payloads allocated for the node are freed: those of item records, and the
    // OptionButtonPayload of an option button. The payload of the other engine records built here
    // is a SetupControlRecord or SetupPageRecord of the forms model, which must outlive the tree.
    // A new engine record with a payload of its own has to be added to this test.
    const BOOLEAN ownPayload =
        record->Kind == kRecordItem || (record->Kind == kRecordEngine && record->SubKind == kRoleOptionButton);
    if (ownPayload) FreePoolAndClear(&record->Payload);
    FreePoolAndClear(&record->Text);
    FreePoolAndClear(&record->Options);
    FreePoolAndClear(&record);
  }
  FreeLayoutAttributeList(&Node->Attributes);
  FreePoolAndClear(&Node);
}

// Tells the two kinds of node apart by address: the top bar is one array of TopBarNodeCount nodes,
// while appended nodes are allocated one by one. It therefore gives the right answer only while
// TopBarNodes and TopBarNodeCount still describe the living array.
BOOLEAN IsTopBarArrayNode(const UiElementNode* Node) {
  const UiElementNode* first = AdvancedPage.TopBarNodes;
  return first != nullptr && Node >= first && Node < first + AdvancedPage.TopBarNodeCount;
}

// Frees the nodes the page appended under Parent; the top bar's own nodes there stay linked, as
// they live in the top bar's array and go with it.
VOID FreeChildren(UiElementNode* Parent) {
  if (Parent == nullptr) return;
  UiElementNode* kept = nullptr;
  UiElementNode* last = nullptr;
  for (UiElementNode* child = Parent->FirstChild; child != nullptr;) {
    UiElementNode* next = child->Next;
    if (!IsTopBarArrayNode(child)) {
      FreeBuiltSubtree(child);
    } else {
      // An array node stays, but nodes may have been appended below it, so its own children go
      // through the same sorting. It is then linked to the array node kept before it, which closes
      // the gaps that the freed siblings leave.
      FreeChildren(child);
      child->Prev = last;
      child->Next = nullptr;
      if (last != nullptr)
        last->Next = child;
      else
        kept = child;
      last = child;
    }
    child = next;
  }
  // Null when no array node was among the children, so the parent never keeps a link to a freed
  // node.
  Parent->FirstChild = kept;
}

BOOLEAN IsStale(const UiElementNode* Node) {
  // Compares addresses only and does not look into the listed nodes, so an entry may be compared
  // whatever has become of the node it names.
  for (UINTN i = 0; i < RemovedFormTabCount; ++i)
    if (RemovedFormTabs[i] == Node) return TRUE;
  return FALSE;
}

// ---- the top bar -----------------------------------------------------------------------------------

UINT32 TopBarRole(const PageTableRow* Row) {
  switch (Row->ItemNumber) {
    case 28672: return kRoleBack;
    case 28678: return kRoleStringItemFirst;
    case 28681: return kRoleHandlerItem;
    case 28695: return kRoleFormPage;
    case 28696: return 0x1000F;
    case 28698: return kRoleFormPage;
    case 28704: return kRoleHardwareMonitor;
    case 28708: return kRoleStringItemFirst;
    case 28715:
    case 28717: return kRoleHandlerItem;
    case 28690:
    case 28687:
    case 28691:
    case 28686:
    case 28694:
    case 28685:
    case 28718: return kRoleActionItem;
    default: return 0;
  }
}

EFI_STATUS BuildAdvancedTopBar() {
  // The last three values of a row are the item number of its parent (0 for the root), its own
  // item number and its element id. Item numbers need not be unique: 28716 stands three times
  // under 28712, once between each two setting rows, so a search for it cannot single out one of
  // them.
  PageTableRow rows[] = {
      MakePageRow(nullptr, 0, 0, kElementPage, 0, 28672, 30720),
      MakePageRow(nullptr, 0, 0, kElementPage, 28672, 28673, 30721),
      MakePageRow(nullptr, 0, 0, kElementIconButton, 28672, 28674, 30722),
      MakePageRow(nullptr, 0, 0, kElementIconButton, 28672, 28675, 30723),
      MakePageRow(nullptr, 0, 0, kElementIconButton, 28672, 28676, 30724),
      MakePageRow(nullptr, 0, 0, kElementIconButton, 28672, 28677, 30725),
      MakePageRow(nullptr, kVersionStringId, kValueString, kElementLabel, 28672, 28678, 30726),
      MakePageRow(nullptr, 0, 0, kElementPage, 28672, 28679, 30727),
      MakePageRow(nullptr, 0, 0, kElementPage, 28679, 28680, 30728),
      MakePageRow(nullptr, 0, 0, kElementClock, 28680, 28681, 30729),
      MakePageRow(nullptr, 0, 0, kElementIconButton, 28679, 28682, 30730),
      MakePageRow(nullptr, 0, 0, kElementIconButton, 28679, 28683, 30731),
      MakePageRow(nullptr, 0, 0, kElementHorizontalList, 28679, 28684, 30732),
      MakePageRow(nullptr, 0xC7, kValueString, kElementSettingRow, 28684, 28690, 30738),
      MakePageRow(nullptr, 0xC8, kValueString, kElementSettingRow, 28684, 28687, 30735),
      MakePageRow(nullptr, 0xCC, kValueString, kElementSettingRow, 28684, 28691, 30739),
      MakePageRow(nullptr, 0xC3, kValueString, kElementSettingRow, 28684, 28686, 30734),
      MakePageRow(nullptr, 0x225, kValueString, kElementSettingRow, 28684, 28694, 30742),
      MakePageRow(nullptr, 0, 0, kElementSetupPage, 28672, 28695, 30743),
      MakePageRow(nullptr, 0, 0, kElementHorizontalList, 28695, 28696, 30744),
      MakePageRow(nullptr, 0, 0, kElementPage, 28695, 28698, 30747),
      MakePageRow(nullptr, 0, 0, kElementIconButton, 28695, 28702, 30752),
      MakePageRow(nullptr, 0, kValueString, kElementLabel, 28695, 28703, 30753),
      MakePageRow(nullptr, 0, 0, kElementPage, 28672, 28704, 30754),
      MakePageRow(nullptr, 0, 0, kElementPack, 28704, 28705, 30755),
      MakePageRow(nullptr, 0, 0, kElementPack, 28705, 28706, 30756),
      MakePageRow(nullptr, 0, 0, kElementIconButton, 28706, 28707, 30757),
      MakePageRow(nullptr, 0xCE, kValueString, kElementLabel, 28706, 28708, 30758),
      MakePageRow(nullptr, 0, 0, kElementPack, 28672, 28712, 30767),
      MakePageRow(nullptr, 0x113, kValueString, kElementSettingRow, 28712, 28715, 30770),
      MakePageRow(nullptr, 0, 0, kElementIconButton, 28712, 28716, 30771),
      MakePageRow(nullptr, 0x114, kValueString, kElementSettingRow, 28712, 28717, 30772),
      MakePageRow(nullptr, 0, 0, kElementIconButton, 28712, 28716, 30771),
      MakePageRow(nullptr, 0xCB, kValueString, kElementSettingRow, 28712, 28685, 30733),
      MakePageRow(nullptr, 0, 0, kElementIconButton, 28712, 28716, 30771),
      MakePageRow(nullptr, 0x211, kValueString, kElementSettingRow, 28712, 28718, 30773),
  };
  UINTN count = sizeof rows / sizeof rows[0];
  // The board-item switch takes one decoration away.
  if (SetupSession.BoardItemControl != 0) {
    const UINT32 removed[] = {kBoardItemRow};
    // Rows must go before the tree is built. The call lowers count, and the loop below relies on
    // rows[i] and TopBarNodes[i] describing the same element.
    RemoveListItemsById(rows, &count, removed, 1);
  }
  EFI_STATUS status =
      BuildPageTree(rows, count, TopBarLayout(), TopBarRole, kHandlerOnAction, &AdvancedPage.TopBarNodes);
  if (EFI_ERROR(status)) return status;
  // IsTopBarArrayNode takes the end of the array from this count, so it has to be the number of
  // rows built, after any removal.
  AdvancedPage.TopBarNodeCount = count;
  for (UINTN i = 0; i < count; ++i) {
    UiElementNode* node = &AdvancedPage.TopBarNodes[i];
    UiDataRecord* record = ElementData(node);
    if (record == nullptr) continue;
    auto* payload = static_cast<ItemPayload*>(record->Payload);
    // The string ids of these rows belong to the setup form set, so each payload starts with its
    // GUID. The FAQ row 28718 has it cleared again below and receives its own action handler.
    if (payload != nullptr) payload->FormSetGuid = gSetupFormsetGuid;
    const UINT32 item = rows[i].ItemNumber;
    // Text rows without a handler show their string; the action items keep their role and are
    // the page's to answer.
    if (record->SubKind == kRoleActionItem) {
      node->HasHandler = 1;
      if (item == 28718 && payload != nullptr) {
        payload->FormSetGuid = {};
        payload->OnAction = OnFaqItemEvent;
      }
    } else if (rows[i].StringId != 0 && rows[i].Handler == nullptr) {
      record->SubKind = kRoleStringItemFirst;
    }
    if (item == 28672 || item == 28695) node->HasHandler = 1;
  }
  return EFI_SUCCESS;
}

// ---- the FAQ hint popup ----------------------------------------------------------------------------

UINT32 FaqRole(const PageTableRow* Row) {
  switch (Row->ItemNumber) {
    case 28719: return kRoleTimedRoot;
    case 28722: return kRoleHandlerItem;
    case 28723: return kRoleStringItemFirst;
    default: return 0;
  }
}

// The popup is a tree apart from the top bar. A failed build is not reported: FaqNodes stays null,
// and OnFaqItemEvent then returns without showing anything, while the rest of the page works on.
VOID BuildFaqHintPopup() {
  const PageTableRow rows[] = {
      MakePageRow(nullptr, 0, 0, kElementTimedPage, 0, 28719, 30774),
      MakePageRow(nullptr, 0, 0, kElementIconButton, 28719, 28720, 30775),
      MakePageRow(nullptr, 0, 0, kElementPage, 28719, 28721, 30776),
      MakePageRow(nullptr, 0, 0, kElementIconButton, 28721, 28722, 30777),
      MakePageRow(nullptr, 0x212, kValueString, kElementLabel, 28721, 28723, 30778),
  };
  if (EFI_ERROR(BuildPageTree(rows, sizeof rows / sizeof rows[0], FaqLayout(), FaqRole, kHandlerOnAction,
                              &AdvancedPage.FaqNodes)))
    AdvancedPage.FaqNodes = nullptr;
  else
    AdvancedPage.FaqNodes[0].HasHandler = 1;
}

// ---- the hardware-monitor panel --------------------------------------------------------------------

UiElementNode* ItemLabel(UINT32 Id, UINT16 StringId, UINT32 Panel) {
  auto* payload = static_cast<ItemPayload*>(AllocateZeroedBuffer(sizeof(ItemPayload)));
  if (payload == nullptr) return nullptr;
  payload->StringId = StringId;
  payload->ItemIndex = Panel;
  UiElementNode* node = NewNode(kElementLabel, Id, kRecordItem, kRoleStringItemFirst, payload);
  if (node == nullptr) {
    FreePoolAndClear(&payload);
    return nullptr;
  }
  node->ValueType = kValueString;
  node->ValueKind = kDescTextLimits;
  return node;
}

// Appends each section to the panel as a header row, then one row per item with a name and a value
// label, with a divider before each section but the first. With every allocation met the panel
// gains 16 children: 3 headers, 11 item rows and 2 dividers. The layout is applied once at the
// end, when all the nodes are linked.
VOID BuildHardwareMonitorPanel() {
  UiElementNode* panel = TopBarNode(kElementIdMonitorPanel);
  if (panel == nullptr) return;
  BOOLEAN first = TRUE;
  for (const MonitorSection& section : kMonitorSections) {
    if (section.Count == 0) continue;
    if (!first) {
      if (UiElementNode* divider = NewNode(kElementIconButton, 30766, kRecordItem, 0, nullptr))
        AppendChildElement(panel, divider);
    }
    first = FALSE;
    UiElementNode* header = NewNode(kElementPack, 30756, kRecordItem, 0, nullptr);
    if (header == nullptr) return;
    AppendChildElement(panel, header);
    if (UiElementNode* title = ItemLabel(30759, section.Title, 0)) AppendChildElement(header, title);
    for (UINT8 i = 0; i < section.Count; ++i) {
      // True for the last row of a section with an odd number of items, which uses its own set of
      // element ids. With 5 items, rows 0 to 3 use 30760 and row 4 uses 30761; the name and value
      // labels switch ids with it.
      const BOOLEAN lastOdd = (section.Count & 1) != 0 && i + 1 == section.Count;
      UiElementNode* row = NewNode(kElementPack, lastOdd ? 30761 : 30760, kRecordItem, 0, nullptr);
      if (row == nullptr) return;
      AppendChildElement(panel, row);
      const MonitorItem& item = section.Items[i];
      if (UiElementNode* name = ItemLabel(lastOdd ? 30763 : 30762, item.Name, item.Panel))
        AppendChildElement(row, name);
      if (UiElementNode* value = ItemLabel(lastOdd ? 30765 : 30764, item.Value, item.Panel))
        AppendChildElement(row, value);
    }
  }
  ApplyLayoutAttributes(panel, TopBarLayout());
}

// ---- the tab strip ---------------------------------------------------------------------------------

BOOLEAN IsTopLevelPage(const SetupPageRecord* Page) {
  if (Page == nullptr || Page->HiiHandle == kPageHandleNone || Page->FormId == kFormRoot) return FALSE;
  if (Page->ParentPageId != AdvancedPage.RootPageId && Page->ParentPageId != 0) return FALSE;
  if ((Page->Flags & kPageFlagNewFormsetTop) != 0) return FALSE;
  return FormPageShown(Page);
}

VOID BuildFormTabStrip() {
  // A separate pass, because the root page may come after pages that hang under it, and
  // IsTopLevelPage compares parents with RootPageId.
  for (UINT32 i = 0; i < GetPageCount(); ++i) {
    SetupPageRecord* page = PageOf(i);
    if (page == nullptr || page->HiiHandle == kPageHandleNone) continue;
    if (page->FormId == kFormRoot) {
      AdvancedPage.RootPageId = page->PageId;
      continue;
    }
  }
  UiElementNode* strip = TopBarNode(kElementIdTabStrip);
  if (strip == nullptr) return;
  for (UINT32 i = 0; i < GetPageCount(); ++i) {
    SetupPageRecord* page = PageOf(i);
    if (!IsTopLevelPage(page)) continue;
    auto* payload = static_cast<ItemPayload*>(AllocateZeroedBuffer(sizeof(ItemPayload)));
    if (payload == nullptr) return;
    // For tabs this field carries the form id and serves as the key that TabOfKey looks for.
    payload->StringId = page->FormId;
    GetPageFormsetGuid(page, &payload->FormSetGuid);
    payload->OnAction = page->FormId == kFormFavorites ? OnFavoritesTabSelected : OnFormTabSelected;
    // Starts as the tab's own page. RememberTabPage later overwrites it with the page last shown
    // under the tab, while PageId below keeps the tab's own page.
    payload->ItemIndex = page->PageId;  // the page the tab shows (remembered)
    payload->PageId = page->PageId;
    payload->FormId = page->FormId;
    payload->ParentPageId = page->ParentPageId;
    UiElementNode* tab = NewNode(kElementSettingRow, kElementIdFormTab, kRecordItem, kRoleFormTab, payload);
    if (tab == nullptr) {
      FreePoolAndClear(&payload);
      return;
    }
    tab->ValueType = kValueString;
    tab->ItemNumber = kTabItemNumber;
    tab->HasHandler = 1;
    AppendChildElement(strip, tab);
    ++AdvancedPage.TabCount;
  }
  ApplyLayoutAttributes(strip, TabLayout());
}

// Finds a tab by the form id stored in its payload's StringId; null when the strip does not stand
// or no top-level page has that form.
UiElementNode* TabOfKey(UINT64 Key) {
  UiElementNode* strip = TopBarNode(kElementIdTabStrip);
  for (UiElementNode* tab = strip != nullptr ? strip->FirstChild : nullptr; tab != nullptr; tab = tab->Next) {
    UiDataRecord* record = ElementData(tab);
    const auto* payload = record != nullptr ? static_cast<const ItemPayload*>(record->Payload) : nullptr;
    if (payload != nullptr && payload->StringId == Key) return tab;
  }
  return nullptr;
}

// The tab of the page's top-level ancestor remembers the page.
VOID RememberTabPage(UINTN PageId) {
  // While the user moves within the favourites, any page reached is remembered by the favourites
  // tab, whatever form it belongs to by its parents.
  UINT64 key = kFormFavorites;
  if (!SetupItemSources.FavoritesNavigation) {
    SetupPageRecord* page = PageOf(PageId);
    // Climbs until the parent is the root page or 0. For a page two levels down, under P under the
    // root, the climb stops at P and P's tab remembers the page. The guard allows at most as many
    // steps as there are pages, so parent links that form a ring cannot keep the loop running.
    for (UINT32 guard = 0; page != nullptr && guard < GetPageCount(); ++guard) {
      if (page->ParentPageId == AdvancedPage.RootPageId || page->ParentPageId == 0) break;
      SetupPageRecord* parent = PageOf(page->ParentPageId);
      if (parent == nullptr) break;
      page = parent;
    }
    if (page == nullptr) return;
    key = page->FormId;
  }
  if (UiElementNode* tab = TabOfKey(key)) {
    if (UiDataRecord* record = ElementData(tab))
      if (auto* payload = static_cast<ItemPayload*>(record->Payload)) payload->ItemIndex = static_cast<UINT32>(PageId);
  }
}

// ---- rows ----------------------------------------------------------------------------------------

BOOLEAN IsSeparator(const SetupControlRecord* Control) {
  if (TypeOf(Control) != kControlText || OpcodeOf(Control) != kIfrText) return FALSE;
  // Offset 2 skips the two-byte opcode header, so this is the statement's prompt string id.
  const UINT16 id = ReadIfrU16(Control->QuestionOp, 2);
  if (id == kNoString) return FALSE;
  CHAR16* text = GetStringInCurrentLanguage(reinterpret_cast<EFI_HII_HANDLE>(Control->HiiHandle), id, nullptr);
  // Each character is tested only if the one before it matched, so a shorter string ends the test
  // at its terminator and nothing beyond it is read. The test for 0 at index 4 rejects longer
  // texts that merely begin with these four characters.
  const BOOLEAN separator =
      text != nullptr && text[0] == u':' && text[1] == u'-' && text[2] == u'-' && text[3] == u':' && text[4] == 0;
  FreePoolAndClear(&text);
  return separator;
}

// Despite the parameter's name this maps the prompt's element id, not its record role. A one-of
// prompt (0x1000B) becomes 0x10018 + N up to N = 3, and 0x1001C from 4 on; the default prompt
// (0x10001) becomes 0x10013 + N or 0x10017. So a one-of with N = 2 gets 0x1001A. Other ids pass
// unchanged.
UINT32 OptionCountRole(UINT32 Role, UINT32 N) {
  if (Role == 0x1000B) return N >= 4 ? 0x1001C : 0x10018 + N;
  if (Role == 0x10001) return N >= 4 ? 0x10017 : 0x10013 + N;
  return Role;
}

VOID AppendOptionButtons(UiElementNode* Row, UiElementNode* Prompt, SetupControlRecord* Control, UINT16 FormId,
                         UINT8 State) {
  if (FormId != kFormTweaker && FormId != kFormDramTiming) return;
  if (TypeOf(Control) != kControlOneOf && TypeOf(Control) != kControlString) return;
  const UINT16 prompt = GetIfrPromptStringId(Control->QuestionOp);
  UINT32 n = 0;
  if (!GetOptionButtonCount(prompt, &n)) return;
  Prompt->ElementId = OptionCountRole(Prompt->ElementId, n);
  // Up to n = 3 there is one button for each index from 0 to n: n = 2 gives three buttons with ids
  // 30783 to 30785. Above 3 a single button stands for all options and carries n itself as
  // OptionIndex, with id 30788 for n = 255 and 30787 otherwise.
  const UINT32 buttons = n <= 3 ? n + 1 : 1;
  for (UINT32 i = 0; i < buttons; ++i) {
    auto* payload = static_cast<OptionButtonPayload*>(AllocateZeroedBuffer(sizeof(OptionButtonPayload)));
    if (payload == nullptr) return;
    payload->PromptStringId = prompt;
    payload->FormId = FormId;
    payload->OptionIndex = static_cast<UINT8>(n <= 3 ? i : n);
    payload->Control = Control;
    const UINT32 id = n <= 3 ? 30783 + i : (n == 255 ? 30788 : 30787);
    UiElementNode* button = NewNode(kElementIconTextButton, id, kRecordEngine, kRoleOptionButton, payload);
    if (button == nullptr) {
      FreePoolAndClear(&payload);
      return;
    }
    button->ValueType = kValueOptionButtonText;
    button->Data->State = State;
    button->Data->RefreshCountdown = 3;
    button->Data->RefreshReload = 3;
    AppendChildElement(Row, button);
  }
}

// Appends the row that leads from a nested form to its parent. What OnBackRowSelected needs, above
// all ParentPageId, is copied into the payload here. The pack is linked into the list first, so if
// a later allocation fails the partial row is still freed with the tree.
VOID AppendBackRow(UiElementNode* List, SetupPageRecord* Page) {
  UiElementNode* pack = NewNode(kElementPack, kElementIdBackRowPack, kRecordItem, kRoleFormRow, nullptr);
  if (pack == nullptr) return;
  AppendChildElement(List, pack);
  if (UiElementNode* icon = NewNode(kElementIconButton, kElementIdBackIcon, kRecordEngine, 0, nullptr))
    AppendChildElement(pack, icon);
  auto* payload = static_cast<ItemPayload*>(AllocateZeroedBuffer(sizeof(ItemPayload)));
  if (payload == nullptr) return;
  payload->OnAction = OnBackRowSelected;
  // The field is borrowed to carry a page, hence the cast. The page belongs to the forms model and
  // is not freed along with this payload.
  payload->Control = reinterpret_cast<SetupControlRecord*>(Page);  // the page record
  payload->PageId = Page->PageId;
  payload->FormId = Page->FormId;
  payload->ParentPageId = Page->ParentPageId;
  GetPageFormsetGuid(Page, &payload->FormSetGuid);
  UiElementNode* back = NewNode(kElementSettingRow, kElementIdBackRow, kRecordItem, kRoleBreadcrumb, payload);
  if (back == nullptr) {
    FreePoolAndClear(&payload);
    return;
  }
  back->ValueType = kValueString;
  back->HasHandler = 1;
  AppendChildElement(pack, back);
}

// Makes the empty frame of a form: a page node under the form area, an icon, and the list that
// AppendControlRows fills. Both engine records carry the ids that FindFormPage and ShowFormPage
// read. If the list cannot be made the frame is still returned, and BuildFormItemList then leaves
// it without rows.
UiElementNode* BuildFormPage(SetupPageRecord* Page) {
  UiElementNode* area = FormArea();
  if (area == nullptr) return nullptr;
  UiElementNode* form = NewNode(kElementPage, kElementIdFormPage, kRecordEngine, kRoleFormPage, Page);
  if (form == nullptr) return nullptr;
  form->Data->PageId = Page->PageId;
  form->Data->FormId = Page->FormId;
  AppendChildElement(area, form);
  if (UiElementNode* icon = NewNode(kElementIconButton, kElementIdFormIcon, kRecordItem, 0, nullptr))
    AppendChildElement(form, icon);
  UiElementNode* list = NewNode(kElementVerticalList, kElementIdItemList, kRecordEngine, kRoleFormContent, Page);
  if (list == nullptr) return form;
  list->ItemNumber = kItemListItemNumber;
  list->Data->PageId = Page->PageId;
  list->Data->FormId = Page->FormId;
  AppendChildElement(form, list);
  return form;
}

VOID AppendControlRows(UiElementNode* List, UINTN PageId, UINT16 FormId) {
  UINT32 count = 0;
  GetPageControlCount(PageId, &count);
  for (UINT32 i = 0; i < count; ++i) {
    SetupControlRecord* control = nullptr;
    if (EFI_ERROR(GetPageControl(PageId, i, &control)) || control == nullptr) continue;
    // A repeated control has no row of its own here; ExpandRepeatedControl receives it with its
    // condition record and a local cursor that starts at the list.
    if (IsRepeatedControl(control)) {
      const SpecialControlRecord* condition = nullptr;
      GetConditionCompareValue(control, &condition);
      UiElementNode* cursor = List;
      ExpandRepeatedControl(&cursor, control, condition, TRUE);
      continue;
    }
    AppendFormRow(List, control, FormId);
  }
}

// The first focusable control under a control (the key focus of a form shown).
CControl* FirstFocusable(CControl* Control) {
  return Control != nullptr ? Control->FindFocusableForward(Control->GetFirstChild()) : nullptr;
}

VOID StopFormPageAnimations() {
  // The form pages run no slide of their own in this layout: nothing to stop.
}

// The row whose control's key words are the ones the form page remembers; null when none.
CControl* FindRememberedFocusControl(UiElementNode* Form) {
  UiDataRecord* formRecord = ElementData(Form);
  UiElementNode* list = FindFormContentElement(Form);
  if (formRecord == nullptr || list == nullptr) return nullptr;
  for (UiElementNode* row = list->FirstChild; row != nullptr; row = row->Next) {
    if (row->ElementId == kElementIdBackRowPack) continue;
    UiDataRecord* record = ElementData(row);
    if (record == nullptr || record->Kind != kRecordEngine || record->SubKind != kRoleFormRow) continue;
    const auto* control = static_cast<const SetupControlRecord*>(record->Payload);
    if (control == nullptr || control->QuestionId != formRecord->FavoriteKey[0] ||
        control->ScopeOrdinal != formRecord->FavoriteKey[1])
      continue;
    return FirstFocusable(ElementControl(row));
  }
  return nullptr;
}

VOID FocusForm(UiElementNode* Form) {
  CEventManager* manager = GetEventManager();
  CControl* target = nullptr;
  // The restore request is used up by one call, whether or not the row is found. Without a request
  // or a match, the focus goes to the first focusable control of the form.
  if (AdvancedPage.FocusRestoreRequest) {
    target = FindRememberedFocusControl(Form);
    AdvancedPage.FocusRestoreRequest = 0;
  }
  if (target == nullptr) target = FirstFocusable(ElementControl(Form));
  if (target != nullptr && manager != nullptr) {
    SetKeyFocus(manager, target);
    target->SendMessage(kMessageShowFocused);
  }
}

// Steps 5 to 7 and 9 to 11 of a form switch: the form becomes current, is made anew where its
// repeated rows ask it, shown in front, focused.
VOID ShowFormPage(UiElementNode* Form, UiDataRecord* FocusRecord, UiElementNode* SyncRoot) {
  UiDataRecord* record = ElementData(Form);
  if (record == nullptr) return;
  // The session and page state is set before the tree is rebuilt, so code that runs during the
  // rebuild already finds this form as the current one.
  SetupSession.CurrentRecord = FocusRecord;
  AdvancedPage.CurrentPageId = record->PageId;
  CurrentPageId = record->PageId;
  SetupSession.CurrentPageKey = record->PageId;
  SetupSession.CurrentForm = Form;
  SetupSession.BoardInfoPageId = record->FormId;
  MarkElementTreeDirty(Form);
  RebuildElementTree(Form, record);
  // A form built after the page already has widgets needs its own now, before the sync and the
  // focus that work on them. If the page itself has no widget yet, nothing is created here.
  if (Form->Widget == nullptr && SetupSession.AdvancedPage != nullptr && SetupSession.AdvancedPage->Widget != nullptr) {
    CreateElementWidgets(Form);
    BindElementTree(Form, kBindAttach);
    BindElementTree(Form, kBindValue);
  }
  SyncElementTree(SyncRoot);
  AdvancedPage.PreviousFormPage = AdvancedPage.CurrentFormPage;
  AdvancedPage.CurrentFormPage = Form;
  if (CControl* control = ElementControl(Form)) {
    control->SetVisible(1);
    control->BringToFront();
  }
  AdvancedPage.CurrentFormId = record->FormId;
  // Focus comes last, when the form has its widgets, is visible and stands in front.
  FocusForm(Form);
}

}  // namespace

// ---- the page-set filter -----------------------------------------------------------------------------

BOOLEAN FormPageShown(const SetupPageRecord* Page) {
  if (Page == nullptr || Page->HiiHandle == kPageHandleNone) return FALSE;
  if (Page->FormId == kFormNeverShown) return FALSE;
  if (StartPageIndex == 0 && Page->FormId == 1) {
    EFI_GUID formset{};
    if (GetPageFormsetGuid(Page, &formset) && SameGuid(formset, kBootFlowFormset)) return FALSE;
  }
  return TRUE;
}

// ---- rows ------------------------------------------------------------------------------------------

VOID AppendFormRow(UiElementNode* List, SetupControlRecord* Control, UINT16 FormId) {
  if (List == nullptr || Control == nullptr) return;
  const UINT16 type = TypeOf(Control);
  const UINT8 opcode = OpcodeOf(Control);
  const UINT8 state = RowState(Control);
  UINT32 rowId = 0x10000;
  if (opcode == kIfrSubtitle || type == kControlSubtitle || type == kControlText)
    rowId = kElementIdStatementRow;
  else if (type == kControlDate || type == kControlTime)
    rowId = kElementIdDateTimeRow;
  else if (type == kControlRef)
    rowId = kElementIdLinkRow;
  UiElementNode* row = NewNode(kElementPack, rowId, kRecordEngine, kRoleFormRow, Control);
  if (row == nullptr) return;
  row->HasHandler = 1;
  row->Data->State = state;
  row->Data->HelpCallback = OnFormRowFocus;
  AppendChildElement(List, row);
  if (type == kControlRef) {
    if (UiElementNode* arrow = NewNode(kElementIconButton, kElementIdLinkArrow, kRecordEngine, 0, Control)) {
      arrow->Data->State = state;
      AppendChildElement(row, arrow);
    }
  }
  UiElementNode* prompt = NewNode(kElementLabel, 0x10001, kRecordEngine, kRolePrompt, Control);
  if (prompt == nullptr) return;
  prompt->ValueType = kValueString;
  prompt->ValueKind = kDescTextLimits;
  prompt->Data->State = state;
  // Links, passwords and actions are operated through the prompt itself, so it becomes a setting
  // row with a handler instead of a plain label.
  if (type == kControlRef || type == kControlPassword || type == kControlAction) {
    prompt->ElementKind = kElementSettingRow;
    prompt->ElementId = 0x10002;
    prompt->HasHandler = 1;
  } else if (type == kControlSubtitle) {
    prompt->ElementId = 0x1000D;
  } else if (opcode == kIfrSubtitle) {
    prompt->ElementId = 0x10005;
  } else if (type == kControlText) {
    prompt->ElementId = 0x10006;
  } else if (type == kControlCheckbox) {
    prompt->ElementId = 0x10009;
  } else if (type == kControlOneOf) {
    prompt->ElementId = 0x1000B;
  }
  // The separator test comes after the choice by type and overrides it; the system information
  // rules that follow leave separators alone.
  const BOOLEAN separator = IsSeparator(Control);
  if (separator) {
    prompt->ElementKind = kElementShape;
    prompt->ElementId = kElementIdSeparator;
  }
  if (FormId == kFormSystemInfo) {
    if (opcode == kIfrSubtitle) prompt->ElementId = 0x1001D;
    if (type == kControlText && !separator) prompt->ElementId = 0x1001E;
  }
  AppendChildElement(row, prompt);
  // Must follow the choice of the prompt's element id, because OptionCountRole starts from it:
  // 0x1000B for a one-of, the untouched default 0x10001 for a string control. Done before the
  // value is appended, so the buttons stand between prompt and value.
  AppendOptionButtons(row, prompt, Control, FormId, state);
  // Subtitles, separators, links and passwords end here: their rows have no value element.
  if (opcode == kIfrSubtitle || separator || type == kControlRef || type == kControlPassword) return;
  UiElementNode* value = NewNode(kElementLabel, 0, kRecordEngine, kRoleValue, Control);
  if (value == nullptr) return;
  value->Data->State = state;
  // The refresh interval sits in the second byte of Flags. It is divided by 5 for date and time,
  // kept whole for actions and divided by 10 for the rest: an interval of 10 gives 2, 10 and 1.
  // The division drops the remainder, so an interval of 9 on an ordinary control gives 0.
  const UINT8 refresh = static_cast<UINT8>((Control->Flags & kControlFlagRefreshMask) >> 8);
  UINT8 countdown = 0;
  if (type == kControlDate || type == kControlTime)
    countdown = refresh / 5;
  else if (type == kControlAction)
    countdown = refresh;
  else
    countdown = refresh / 10;
  value->Data->RefreshCountdown = countdown;
  // A one-of with a callback on the monitor form that asks for no refresh itself still gets a
  // countdown and a reload of 3.
  if (refresh == 0 && (Control->Flags & kControlFlagCallback) != 0 && FormId == kFormMonitor && type == kControlOneOf) {
    value->Data->RefreshCountdown = 3;
    value->Data->RefreshReload = 3;
  }
  // Called before the system information id is set below, so that for text on that form 0x1001F is
  // the id that stands.
  SetElementKinds(value, Control);
  if (FormId == kFormSystemInfo && type == kControlText) value->ElementId = 0x1001F;
  value->Dirty = kDirtyRebind;
  AppendChildElement(row, value);
}

// ---- building ----------------------------------------------------------------------------------------

VOID EFIAPI BuildFormItemList(UINTN First, UINTN End) {
  for (UINTN p = First; p < End; ++p) {
    SetupPageRecord* page = PageOf(p);
    if (!FormPageShown(page)) continue;
    if (page->FormId == kFormRoot) {
      AdvancedPage.RootPageId = page->PageId;
      continue;
    }
    UiElementNode* form = BuildFormPage(page);
    if (form == nullptr) return;
    UiElementNode* list = FindElementById(form, kElementIdItemList);
    if (list == nullptr) continue;
    // Pages directly under the root have their tab to return to; only deeper ones get a back row,
    // as the first entry of the list.
    if (page->ParentPageId != 0 && page->ParentPageId != AdvancedPage.RootPageId) AppendBackRow(list, page);
    AppendControlRows(list, page->PageId, page->FormId);
    ApplyLayoutAttributes(form, FormRowLayout());
    // A form page built while the page stands gets its widgets at its first show.
  }
}

// The order matters. The top bar holds the nodes that the strip, the panel and the forms are
// appended to, and BuildFormTabStrip sets RootPageId, which decides whether a form built after it
// gets a back row. Only a failure of the top bar is reported; the other parts may be incomplete
// and the call still succeeds.
EFI_STATUS BuildAdvancedPage() {
  AdvancedPage.CurrentFormPage = AdvancedPage.PreviousFormPage = nullptr;
  // Makes the first visit to the favourites tab build its list.
  AdvancedPage.FavoritesListStale = 1;
  EFI_STATUS status = BuildAdvancedTopBar();
  if (EFI_ERROR(status)) return status;
  SetupSession.AdvancedPage = AdvancedPage.TopBarNodes;
  BuildFormTabStrip();
  BuildFaqHintPopup();
  BuildHardwareMonitorPanel();
  for (const UINT16 form : kUpFrontForms) {
    if (form == 0xFFFF) break;
    SetupPageRecord* page = FindFormSetRecordByKey(form);
    if (page != nullptr && FindFormPage(page->PageId) == nullptr) BuildFormItemList(page->PageId, page->PageId + 1);
  }
  SetupItemSources.FavoritesDepth = 0;
  AdvancedPage.Direction = 0;
  return EFI_SUCCESS;
}

// ---- finding -----------------------------------------------------------------------------------------

UiElementNode* FindFormPage(UINTN PageId) {
  UiElementNode* area = FormArea();
  for (UiElementNode* form = area != nullptr ? area->FirstChild : nullptr; form != nullptr; form = form->Next) {
    UiDataRecord* record = ElementData(form);
    if (form->ElementId != kElementIdFormPage || record == nullptr || record->PageId != PageId) continue;
    if (IsStale(form)) continue;
    return form;
  }
  return nullptr;
}

UiElementNode* FindFormPageByFormId(UINT16 FormId) {
  UiElementNode* area = FormArea();
  for (UiElementNode* form = area != nullptr ? area->FirstChild : nullptr; form != nullptr; form = form->Next) {
    UiDataRecord* record = ElementData(form);
    if (form->ElementId == kElementIdFormPage && record != nullptr && record->FormId == FormId) return form;
  }
  return nullptr;
}

// The result is the form page's node, not a tab of the strip, and a page not yet built gives null.
UiElementNode* EFIAPI FindFormTab(UINTN PageIndex) { return FindFormPage(PageIndex); }

// ---- showing -----------------------------------------------------------------------------------------

VOID HideAllFormPages() {
  UiElementNode* area = FormArea();
  for (UiElementNode* form = area != nullptr ? area->FirstChild : nullptr; form != nullptr; form = form->Next)
    if (CControl* control = ElementControl(form)) control->SetVisible(0);
}

VOID FocusTopMenuItem(UINT16 FormId) {
  // The flag stays up until the deferred calls have been flushed, so work that the focus change
  // queues also runs while animations are suppressed.
  AdvancedPage.AnimationSuppress = 1;
  UiElementNode* tab = TabOfKey(FormId);
  CEventManager* manager = GetEventManager();
  if (CControl* control = ElementControl(tab)) {
    if (manager != nullptr) SetKeyFocus(manager, control);
  }
  FlushDeferredCalls(GetDeferredCallList());
  AdvancedPage.AnimationSuppress = 0;
}

// Shows a page by id and builds its form first if needed. The form is looked up before anything is
// hidden, so a page that cannot be built leaves the present form on screen.
VOID EFIAPI SwitchToForm(UINTN PageId) {
  StopFormPageAnimations();
  UiElementNode* form = FindFormPage(PageId);
  if (form == nullptr) {
    BuildFormItemList(PageId, PageId + 1);
    form = FindFormPage(PageId);
  }
  if (form == nullptr) return;
  if (SetupItemSources.FavoritesNavigation) {
    // FavoritesDepth counts the steps away from the favourites list. Direction 0 is a step
    // forward, 1 a step back and 2, set by the favourites tab, leaves the depth as it is. From the
    // list at depth 0, a link leads to depth 1 and the back row from there returns to 0. Direction
    // is then reset, so the next switch counts as forward unless its handler says otherwise.
    if (AdvancedPage.Direction == 0)
      ++SetupItemSources.FavoritesDepth;
    else if (AdvancedPage.Direction == 1 && SetupItemSources.FavoritesDepth > 0)
      --SetupItemSources.FavoritesDepth;
    AdvancedPage.Direction = 0;
  }
  HideAllFormPages();
  RememberTabPage(PageId);
  ShowFormPage(form, ElementData(form), SetupSession.AdvancedPage);
}

// Goes up one level from a nested form, or asks to leave setup from a top-level one. EFI_SUCCESS
// is returned only after the exit question; the move to a parent form answers EFI_UNSUPPORTED, as
// does a call with no form shown, so the status does not tell these two apart.
EFI_STATUS EFIAPI OpenHotKeyPage(VOID* Ignored) {
  (void)Ignored;
  UiDataRecord* record = ElementData(AdvancedPage.CurrentFormPage);
  const auto* page = record != nullptr ? static_cast<const SetupPageRecord*>(record->Payload) : nullptr;
  if (page == nullptr) return EFI_UNSUPPORTED;
  if (page->ParentPageId > 1 && page->ParentPageId != AdvancedPage.RootPageId) {
    SwitchToForm(page->ParentPageId);
    return EFI_UNSUPPORTED;
  }
  FormsUi.ConfirmDiscardChangesAndExit();
  return EFI_SUCCESS;
}

// ---- handlers ----------------------------------------------------------------------------------------

UINTN EFIAPI OnFormTabSelected(UiDataRecord* Record) {
  const auto* payload = Record != nullptr ? static_cast<const ItemPayload*>(Record->Payload) : nullptr;
  if (payload == nullptr) return 0;
  SetupItemSources.FavoritesNavigation = 0;
  HideAllFormPages();
  StopFormPageAnimations();
  UiElementNode* form = FindFormPage(payload->ItemIndex);
  if (form == nullptr) {
    BuildFormItemList(payload->ItemIndex, payload->ItemIndex + 1);
    form = FindFormPage(payload->ItemIndex);
  }
  if (form == nullptr) return 0;
  ShowFormPage(form, Record, form);
  SetupSession.FirstRecord = Record;
  return 0;
}

// Does nothing visible unless a form page for kFormFavorites exists already, as it is looked up
// but not built here. A stale list is made anew and shown itself; otherwise the tab returns to the
// page it remembers, which may be a form opened from the list.
UINTN EFIAPI OnFavoritesTabSelected(UiDataRecord* Record) {
  UiElementNode* form = FindFormPageByFormId(kFormFavorites);
  SetupItemSources.FavoritesNavigation = 1;
  AdvancedPage.Direction = 2;
  UiDataRecord* formRecord = ElementData(form);
  if (formRecord == nullptr) return 0;
  UINT32 target = formRecord->PageId;
  if (AdvancedPage.FavoritesListStale) {
    AdvancedPage.FavoritesListStale = 0;
    SetupItemSources.FavoritesDepth = 0;
    UiElementNode* old = FindElementById(form, kElementIdItemList);
    if (old != nullptr) {
      // The widgets go first, while their nodes are still there; then the list is unlinked from
      // the form, and only then freed, so no link to it remains. The form node itself stays, with
      // its icon and any widget.
      ReleaseElementWidgets(old);
      RemoveChildElement(form, old);
      FreeBuiltSubtree(old);
    }
    UiElementNode* list =
        NewNode(kElementVerticalList, kElementIdItemList, kRecordEngine, kRoleFormContent, formRecord->Payload);
    if (list == nullptr) return 0;
    list->ItemNumber = kItemListItemNumber;
    list->Data->PageId = formRecord->PageId;
    list->Data->FormId = kFormFavorites;
    AppendChildElement(form, list);
    for (UINT32 i = 0; i < AdvancedPage.FavoriteCount; ++i) {
      const UINT8* entry = AdvancedPage.Favorites + i * kFavoriteEntryBytes;
      UINT16 key1 = 0, key2 = 0, formId = 0;
      std::memcpy(&key1, entry, 2);
      std::memcpy(&key2, entry + 2, 2);
      std::memcpy(&formId, entry + 4, 2);
      // An entry is turned back into a control in two steps: its form id gives the page, then
      // QuestionId and ScopeOrdinal pick the control there. Entries whose form or control no
      // longer exists are passed over and simply get no row, as do repeated controls.
      SetupPageRecord* page = FindFormSetRecordByKey(formId);
      if (page == nullptr) continue;
      UINT32 count = 0;
      GetPageControlCount(page->PageId, &count);
      for (UINT32 c = 0; c < count; ++c) {
        SetupControlRecord* control = nullptr;
        if (EFI_ERROR(GetPageControl(page->PageId, c, &control)) || control == nullptr) continue;
        if (control->QuestionId != key1 || control->ScopeOrdinal != key2) continue;
        if (!IsRepeatedControl(control)) AppendFormRow(list, control, page->FormId);
        break;
      }
    }
    ApplyLayoutAttributes(list, FormRowLayout());
    // If the form has widgets, ShowFormPage will not create any, so the new list gets them here. A
    // form without widgets receives them for the whole tree at its first show.
    if (form->Widget != nullptr) {
      CreateElementWidgets(list);
      BindElementTree(list, kBindAttach);
    }
  } else {
    const auto* payload = Record != nullptr ? static_cast<const ItemPayload*>(Record->Payload) : nullptr;
    if (payload != nullptr) target = payload->ItemIndex;
  }
  SwitchToForm(target);
  return 0;
}

UINTN EFIAPI OnBackRowSelected(UiDataRecord* Record) {
  const auto* payload = Record != nullptr ? static_cast<const ItemPayload*>(Record->Payload) : nullptr;
  if (payload == nullptr) return 0;
  AdvancedPage.Direction = 1;
  UINTN target = payload->ParentPageId;
  // At depth 1 the form was opened straight from the favourites list, so back leads to that list
  // and not to the form's parent. Deeper forms go to their parent as usual, and SwitchToForm
  // lowers the depth by one in both cases.
  if (SetupItemSources.FavoritesNavigation && SetupItemSources.FavoritesDepth == 1) {
    if (UiDataRecord* favorites = ElementData(FindFormPageByFormId(kFormFavorites))) target = favorites->PageId;
  }
  SwitchToForm(target);
  return 0;
}

UINTN EFIAPI OnFaqItemEvent(UiDataRecord* Record) {
  (void)Record;
  UiElementNode* popup = AdvancedPage.FaqNodes;
  if (popup == nullptr) return 0;
  // The popup's widgets are made at the first use and kept; later calls only mark the tree dirty,
  // synchronise it and show it again.
  if (popup->Widget == nullptr) {
    CreateElementWidgets(popup);
    BindElementTree(popup, kBindAttach);
  }
  MarkElementTreeDirty(popup);
  SyncElementTree(popup);
  ShowElementTree(popup, nullptr);
  if (SetupSession.AdvancedPage != nullptr) ShowElementTree(SetupSession.AdvancedPage, Record);
  // Comes after the page has been shown again, so that the popup ends up above it.
  if (CControl* control = ElementControl(popup)) control->BringToFront();
  return 0;
}

// Fills the help pane for a row. A null Data shows the control's help text and records the control
// in the current form's FavoriteKey, from which FindRememberedFocusControl restores the focus. Any
// other Data blanks the pane and leaves the remembered keys as they are.
VOID EFIAPI OnFormRowFocus(UiDataRecord* Record, VOID* Data) {
  if (Record == nullptr || Record->Kind != kRecordEngine) return;
  const auto* control = static_cast<const SetupControlRecord*>(Record->Payload);
  UiElementNode* pane = TopBarNode(kElementIdHelpPane);
  CWidgetBase* widget = ElementWidget(pane);
  if (control == nullptr || widget == nullptr) return;
  CHAR16* text = nullptr;
  if (Data == nullptr) {
    if (control->HelpStringId != kNoString && control->HelpStringId != 0)
      text = GetStringInCurrentLanguage(reinterpret_cast<EFI_HII_HANDLE>(control->HiiHandle), control->HelpStringId,
                                        nullptr);
    if (UiDataRecord* form = ElementData(AdvancedPage.CurrentFormPage)) {
      form->FavoriteKey[0] = control->QuestionId;
      form->FavoriteKey[1] = control->ScopeOrdinal;
    }
  }
  // The pane gets a buffer in every case, and one zeroed CHAR16 is an empty string. It must come
  // from the pool like the help text, because the widget takes ownership of either.
  if (text == nullptr) text = static_cast<CHAR16*>(AllocateZeroedBuffer(sizeof(CHAR16)));
  widget->SetAuxValue(kValueString);
  widget->BindEngineData(text);  // the widget owns it
}

// Fills the favourites from kDefaultFavorites. DefaultFavoritesState is 0 until the saved list has
// been looked for, 1 when none was found and 2 when one exists; with 2 the defaults are left out
// unless RestoreDefaultsRequest is set.
VOID SetDefaultFavorites() {
  if (AdvancedPage.DefaultFavoritesState == 2 && !AdvancedPage.RestoreDefaultsRequest) return;
  if (AdvancedPage.DefaultFavoritesState == 0) {
    UINTN size = 0;
    // With size 0 and no buffer this only asks whether the variable exists: EFI_BUFFER_TOO_SMALL
    // means it does and has data. Any other status counts as no saved list.
    const EFI_STATUS status = PlatformServices.RuntimeServices->GetVariable(
        const_cast<CHAR16*>(u"MyFav"), const_cast<EFI_GUID*>(&gFavoritesDeletedVariableGuid), nullptr, &size, nullptr);
    if (status == EFI_BUFFER_TOO_SMALL) {
      AdvancedPage.DefaultFavoritesState = 2;
      if (!AdvancedPage.RestoreDefaultsRequest) return;
    } else {
      AdvancedPage.DefaultFavoritesState = 1;
    }
  }
  if (AdvancedPage.Favorites == nullptr) {
    AdvancedPage.Favorites = static_cast<UINT8*>(AllocateZeroedBuffer(kFavoritesRoom * kFavoriteEntryBytes));
    AdvancedPage.FavoriteCount = 0;
    if (AdvancedPage.Favorites == nullptr) return;
  }
  for (UINT32 p = 0; p < GetPageCount(); ++p) {
    SetupPageRecord* page = PageOf(p);
    if (!FormPageShown(page) || page->FormId == kFormRoot) continue;
    UINT32 count = 0;
    GetPageControlCount(p, &count);
    for (UINT32 c = 0; c < count; ++c) {
      SetupControlRecord* control = nullptr;
      if (EFI_ERROR(GetPageControl(p, c, &control)) || control == nullptr || control->QuestionOp == nullptr) continue;
      if (IsRepeatedControl(control)) continue;
      const UINT16 prompt = GetIfrPromptStringId(control->QuestionOp);
      // The table names a control by prompt string id and form id, but the entry stores its
      // QuestionId and ScopeOrdinal. For {38, 10015}, a control on form 10015 whose prompt is
      // string 38 is added under its own keys. Entries therefore follow the order of pages and
      // controls, not that of the table.
      for (const auto& pair : kDefaultFavorites) {
        if (pair[0] == 0 || pair[1] == 0) break;
        if (pair[1] != page->FormId || pair[0] != prompt) continue;
        // Keeps the write below inside the buffer; once it holds 100 entries, further matches are
        // dropped.
        if (AdvancedPage.FavoriteCount >= kFavoritesRoom) break;
        UINT8* entry = AdvancedPage.Favorites + AdvancedPage.FavoriteCount * kFavoriteEntryBytes;
        const UINT16 key1 = control->QuestionId, key2 = control->ScopeOrdinal, form = page->FormId;
        std::memcpy(entry, &key1, 2);
        std::memcpy(entry + 2, &key2, 2);
        std::memcpy(entry + 4, &form, 2);
        ++AdvancedPage.FavoriteCount;
        break;
      }
    }
  }
}

// ---- the driver --------------------------------------------------------------------------------------

VOID ConnectAdvancedPage() {
  FormsUi.FindFormTab = FindFormTab;
  FormsUi.SwitchToForm = SwitchToForm;
  FormsUi.RebindFormElements = RebindFormElements;
  FormsUi.BuildFormItemList = BuildFormItemList;
  FormsUi.OpenHotKeyPage = OpenHotKeyPage;
}

VOID FreeAdvancedPage() {
  if (AdvancedPage.TopBarNodes != nullptr) {
    // Widgets are released while their nodes still exist. The appended children follow while
    // TopBarNodes and its count are still valid, since FreeChildren uses them to spare the array's
    // nodes. The array itself goes last.
    ReleaseElementWidgets(AdvancedPage.TopBarNodes);
    FreeChildren(TopBarNode(kElementIdFormArea));
    FreeChildren(TopBarNode(kElementIdTabStrip));
    FreeChildren(TopBarNode(kElementIdMonitorPanel));
    FreePageTreeNodes(&AdvancedPage.TopBarNodes);
  }
  if (AdvancedPage.FaqNodes != nullptr) {
    ReleaseElementWidgets(AdvancedPage.FaqNodes);
    FreePageTreeNodes(&AdvancedPage.FaqNodes);
  }
  // Rows may point at these clones as their controls, so the clones are freed only after the
  // trees.
  FreeRepeatedControlClones();
  FreePoolAndClear(&AdvancedPage.Favorites);
  // Nothing shown may point into the trees that went.
  if (SetupSession.CurrentPage == SetupSession.AdvancedPage) SetupSession.CurrentPage = nullptr;
  SetupSession.AdvancedPage = nullptr;
  SetupSession.CurrentForm = nullptr;
  SetupSession.CurrentRecord = nullptr;
  SetupSession.FirstRecord = nullptr;
  SetupSession.CurrentPageKey = 0;
  // Carried over the clearing, so a page built again later does not have to look for the saved
  // favourites a second time.
  const UINT8 favoritesState = AdvancedPage.DefaultFavoritesState;
  std::memset(&AdvancedPage, 0, sizeof AdvancedPage);
  AdvancedPage.DefaultFavoritesState = favoritesState;
}

VOID ResetAdvancedPageState() {
  FreeAdvancedPage();
  // Clears also what FreeAdvancedPage carries over, so SetDefaultFavorites asks for the saved list
  // again after a full reset.
  std::memset(&AdvancedPage, 0, sizeof AdvancedPage);
  ResetAdvancedPageLayout();
}
