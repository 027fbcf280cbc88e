// Built without type information: it calls the runtime's classes, which carry none.
// The internet update's network page (see InternetUpdatePage.h).
#include "update/InternetUpdatePage.h"

#include "SetupRecords.h"
#include "ValueDescriptor.h"
#include "engine/base/BaseLib.h"
#include "engine/base/KeyMap.h"
#include "gui/runtime/Clock.h"
#include "gui/runtime/EventManager.h"
#include "gui/tree/Compositor.h"
#include "gui/tree/Control.h"
#include "gui/widget/LayoutAttributeIds.h"
#include "gui/widget/WidgetBase.h"
#include "setupapp/ElementBinding.h"
#include "setupapp/ElementTree.h"
#include "setupapp/SessionState.h"
#include "update/FlashUtilityPage.h"
#include "update/InternetUpdate.h"

// The page's whole state: the node array (null until BuildNetworkPage succeeds, which the other
// functions here read as "no page") and the deferred download call. Both are given up in
// ReleaseNetworkPage.
NetworkPageState NetPage;

// The download, the update question and the flash (whose reset ends the boot) run from the pass's
// deferred calls, not inside the delivery of the key or click that took "OK": no delivery then
// still holds the page's controls.
class CNetDownloadCall : public CDeferredCall {
 public:
  // The status is dropped here: RowDownload has already answered EFI_SUCCESS for the key or click,
  // so a failure can reach the user only through what DownloadAndFlash itself shows.
  void Invoke() override { DownloadAndFlash(); }
};

namespace {

// ---- the table -------------------------------------------------------------------------------------

constexpr UINT32 kLabel = kElementLabel;
constexpr UINT32 kRow = kElementSettingRow;
constexpr UINT32 kIcon = kElementIconButton;
constexpr UINT32 kEdit = kElementEdit;
constexpr UINT32 kShape = kElementShape;
constexpr UINT32 kPage = kElementPage;

// Item numbers name rows, handlers and places within this table; the kNet constants of
// InternetUpdate.h are element ids. The two differ by one fixed offset: the DHCP row is item
// 700474 and element 702522, a distance of 2048. Renumbering an item here therefore needs the
// matching constant there changed too.
constexpr UINT32 kItemRoot = 700466;
constexpr UINT32 kItemConnection = 700469;
constexpr UINT32 kItemTypes = 700473;
constexpr UINT32 kItemPppoe = 700479;
constexpr UINT32 kItemFixedIp = 700489;
constexpr UINT32 kItemFirstLine = 700493;  // each address line: its label, then edit, ".", edit ...
// One label, four edits and three dots, so line n starts at 700493 + 8 * n. IsOctetItem and
// OctetIndex take an item number apart with the same figure.
constexpr UINT32 kItemsPerLine = 8;
constexpr UINT32 kItemNewest = 700529;
constexpr UINT32 kItemFailure = 700538;

// The labels of the four address lines are consecutive strings, 0x269 to 0x26C, picked by adding
// the line's number.
constexpr UINT16 kStringFirstLineLabel = 0x269;
constexpr UINT16 kStringDot = 0x26E;

constexpr UINT32 kValueKindTextLimits = 201;
constexpr UINT32 kValueKindFieldRange = 111;

// A row whose element id is its item number's (handlers are filled in by item, see HandlerOf).
constexpr PageTableRow Row(UINT16 StringId, UINT32 Kind, UINT32 Parent, UINT32 Item, UINT32 ValueType = kValueString) {
  // A row without a string gets value type 0 whatever ValueType says, so pages, icons and shapes
  // carry no value.
  return MakePageRow(nullptr, StringId, StringId != 0 ? ValueType : 0, Kind, Parent, Item, Item + kNetElementIdOffset);
}
// An edit has no string of its own: its value type is what later tells a text field from an octet
// in BuildNetworkPage.
constexpr PageTableRow Edit(UINT32 ValueType, UINT32 Parent, UINT32 Item) {
  return MakePageRow(nullptr, 0, ValueType, kEdit, Parent, Item, Item + kNetElementIdOffset);
}

struct NetRows {
  PageTableRow Rows[kNetPageRowCount];
};

// Fills the table at compile time. The root comes first, since BuildNetworkPage takes node 0 as
// the root, and each row follows the row of its parent.
constexpr NetRows MakeNetRows() {
  NetRows t = {};
  UINTN n = 0;
  auto add = [&](const PageTableRow& r) { t.Rows[n++] = r; };
  add(Row(0, kElementTimedPage, 0, kItemRoot));
  add(Row(0, kIcon, kItemRoot, 700467));
  add(Row(0, kIcon, kItemRoot, 700468));
  // Connection type.
  add(Row(0, kPage, kItemRoot, kItemConnection));
  add(Row(0x258, kLabel, kItemConnection, 700470));
  add(Row(0x25F, kLabel, kItemConnection, 700471));
  add(Row(0, kShape, kItemConnection, 700472));
  add(Row(0, kPage, kItemConnection, kItemTypes));
  add(Row(0x260, kRow, kItemTypes, 700474));
  add(Row(0x261, kRow, kItemTypes, 700475));
  add(Row(0x262, kRow, kItemTypes, 700476));
  add(Row(0x277, kRow, kItemConnection, 700477));
  add(Row(0x279, kRow, kItemConnection, 700478));
  // PPPoE.
  add(Row(0, kPage, kItemRoot, kItemPppoe));
  add(Row(0x263, kLabel, kItemPppoe, 700480));
  add(Row(0x264, kLabel, kItemPppoe, 700481));
  add(Row(0, kShape, kItemPppoe, 700482));
  add(Row(0x265, kLabel, kItemPppoe, 700483));
  add(Edit(kValueString, kItemPppoe, 700484));
  add(Row(0x266, kLabel, kItemPppoe, 700485));
  add(Edit(kValuePassword, kItemPppoe, 700486));
  add(Row(0x276, kRow, kItemPppoe, 700487));
  add(Row(0x278, kRow, kItemPppoe, 700488));
  // Fixed IP: four address lines of a label and four octets.
  add(Row(0, kPage, kItemRoot, kItemFixedIp));
  add(Row(0x267, kLabel, kItemFixedIp, 700490));
  add(Row(0x268, kLabel, kItemFixedIp, 700491));
  add(Row(0, kShape, kItemFixedIp, 700492));
  for (UINT32 line = 0; line < 4; ++line) {
    const UINT32 first = kItemFirstLine + line * kItemsPerLine;
    add(Row(static_cast<UINT16>(kStringFirstLineLabel + line), kLabel, kItemFixedIp, first));
    for (UINT32 octet = 0; octet < 4; ++octet) {
      add(Edit(kValueI16, kItemFixedIp, first + 1 + 2 * octet));
      if (octet < 3) add(Row(kStringDot, kLabel, kItemFixedIp, first + 2 + 2 * octet));
    }
  }
  add(Row(0x276, kRow, kItemFixedIp, 700527));
  add(Row(0x278, kRow, kItemFixedIp, 700528));
  // Newest file.
  add(Row(0, kPage, kItemRoot, kItemNewest));
  add(Row(0, kIcon, kItemNewest, 700530));
  add(Row(0x26F, kLabel, kItemNewest, 700531));
  add(Row(0x270, kLabel, kItemNewest, 700532));
  add(Row(0x271, kLabel, kItemNewest, 700533));
  add(Row(0x272, kLabel, kItemNewest, 700534));
  add(Row(0x273, kLabel, kItemNewest, 700535));
  add(Row(0x27A, kRow, kItemNewest, 700536));
  add(Row(0x279, kRow, kItemNewest, 700537));
  // Failure.
  add(Row(0, kPage, kItemRoot, kItemFailure));
  add(Row(0x274, kLabel, kItemFailure, 700539));
  add(Row(0x275, kLabel, kItemFailure, 700540));
  add(Row(0x278, kRow, kItemFailure, 700541));
  return t;
}

constexpr NetRows kNetRows = MakeNetRows();
// Too few rows would leave the last slot zero and fail this check; too many would write past the
// array, which a constant expression does not allow. A row added above therefore needs
// kNetPageRowCount raised with it.
static_assert(kNetRows.Rows[kNetPageRowCount - 1].ItemNumber == 700541, "the table's rows are all there");

// ---- the handlers ----------------------------------------------------------------------------------

UINTN EFIAPI RowDhcp(UiDataRecord*) { return OnDhcpChosen(); }
UINTN EFIAPI RowPppoe(UiDataRecord*) { return OnPppoeChosen(); }
UINTN EFIAPI RowFixedIp(UiDataRecord*) { return OnFixedIpChosen(); }
UINTN EFIAPI RowNext(UiDataRecord*) { return OnConnectionTypeNext(); }
UINTN EFIAPI RowBack(UiDataRecord*) { return OnNetBack(); }
UINTN EFIAPI RowParamsOk(UiDataRecord*) { return OnConnectionParamsEntered(); }
// Declared ahead because RowDownload needs it; the definition stands with the session's part
// below.
BOOLEAN SessionShows();
// Outside a session (no pass flushes deferred calls) the download runs at once.
UINTN EFIAPI RowDownload(UiDataRecord*) {
  // The call object is made on the first "OK" and used again by later ones. If it cannot be
  // allocated, the next line falls back to running the download directly, as it does without a
  // session.
  if (SessionShows() && NetPage.downloadCall == nullptr) NetPage.downloadCall = new CNetDownloadCall();
  if (!SessionShows() || NetPage.downloadCall == nullptr) return DownloadAndFlash();
  NetPage.downloadCall->MarkPending();
  return EFI_SUCCESS;
}
// "Cancel" and the failure's "OK" leave the network page for the current page.
UINTN EFIAPI RowLeave(UiDataRecord*) { return OnNetFailureOk(); }

// The one place that ties an item to its action. NetRowRole also asks it whether a row can be
// activated, so a new button needs its case here to get both its handler and its role.
ITEM_HANDLER HandlerOf(UINT32 Item) {
  switch (Item) {
    case 700474: return RowDhcp;
    case 700475: return RowPppoe;
    case 700476: return RowFixedIp;
    case 700477: return RowNext;
    case 700487:
    case 700527: return RowBack;
    case 700488:
    case 700528: return RowParamsOk;
    case 700536: return RowDownload;
    case 700478:
    case 700537:
    case 700541: return RowLeave;
    default: return nullptr;
  }
}

// Within a line the label is at 0, the octets at the odd places 1, 3, 5 and 7, and the dots at 2,
// 4 and 6. Item 700494 is at 1 and counts; 700495 is at 2 and does not.
BOOLEAN IsOctetItem(UINT32 Item) {
  if (Item < kItemFirstLine || Item >= kItemFirstLine + 4 * kItemsPerLine) return FALSE;
  const UINT32 at = (Item - kItemFirstLine) % kItemsPerLine;
  return at % 2 == 1;
}

UINT32 OctetIndex(UINT32 Item) {
  const UINT32 line = (Item - kItemFirstLine) / kItemsPerLine;
  const UINT32 at = (Item - kItemFirstLine) % kItemsPerLine;
  return line * 4 + at / 2;
}

// The order of the tests matters: buttons have strings too, so the handler test must come before
// the last line or they would get the role of plain text. The roles given to the edits are the
// ones StoreNetworkFieldText and StoreNetworkOctet take back apart.
UINT32 NetRowRole(const PageTableRow* Row) {
  if (Row->ItemNumber == kItemRoot) return kRoleConfirmDialog;
  if (HandlerOf(Row->ItemNumber) != nullptr) return 0x10015;
  if (Row->ItemNumber == 700484) return kRoleNetworkField1;
  if (Row->ItemNumber == 700486) return kRoleNetworkField2;
  if (IsOctetItem(Row->ItemNumber)) return kRoleOctetFirst + OctetIndex(Row->ItemNumber);
  return Row->StringId != 0 ? kRoleStringItemFirst : 0;
}

// ---- the layout ------------------------------------------------------------------------------------

// Colours (ARGB): the backdrop, the sub-page's panel, its lines, the rows and the edit fields.
constexpr UINT32 kBackdropColour = 0xFF0C1420;
constexpr UINT32 kPanelColour = 0xFF1C2C44;
constexpr UINT32 kTextColour = 0xFFFFFFFF;
constexpr UINT32 kLineColour = 0xFF4A90D8;
constexpr UINT32 kRowColour = 0xFF2A3E5C;
constexpr UINT32 kRowFocusedColour = 0xFF3A7BD5;
constexpr UINT32 kFieldColour = 0xFFFFFFFF;
constexpr UINT32 kFieldTextColour = 0xFF0C1420;

// A colour of 0 writes no attribute row at all, so a box cannot ask for the ARGB value 0 as a real
// colour.
struct NetBox {
  UINT32 Id;
  INT32 X, Y, Width, Height;
  UINT32 Background;  // 0: none
  UINT32 Focused;     // 0: none
  UINT32 Text;        // 0: none
};

// Must add the same offset as Row and Edit, since the layout rows find their nodes by element id.
constexpr UINT32 Id(UINT32 Item) { return Item + kNetElementIdOffset; }

// The sub-pages sit on the screen's middle; their children's places are the sub-page's.
constexpr INT32 kPanelX = 192, kPanelY = 124, kPanelWidth = 640, kPanelHeight = 520;
constexpr INT32 kButtonY = 450, kButtonWidth = 120, kButtonHeight = 44;
constexpr INT32 kOkX = 500, kBackX = 364;

constexpr NetBox Panel(UINT32 Item) {
  return {Id(Item), kPanelX, kPanelY, kPanelWidth, kPanelHeight, kPanelColour, 0, 0};
}
constexpr NetBox Label(UINT32 Item, INT32 X, INT32 Y, INT32 Width, INT32 Height = 32) {
  return {Id(Item), X, Y, Width, Height, 0, 0, kTextColour};
}
constexpr NetBox Button(UINT32 Item, INT32 X, INT32 Y, INT32 Width = kButtonWidth) {
  return {Id(Item), X, Y, Width, kButtonHeight, kRowColour, kRowFocusedColour, kTextColour};
}
constexpr NetBox Field(UINT32 Item, INT32 X, INT32 Y, INT32 Width) {
  return {Id(Item), X, Y, Width, 36, kFieldColour, kRowFocusedColour, kFieldTextColour};
}
constexpr NetBox Line(UINT32 Item) { return {Id(Item), 24, 104, kPanelWidth - 48, 8, 0, 0, kLineColour}; }

constexpr UINTN kNetBoxCount = kNetPageRowCount;

struct NetBoxes {
  NetBox Boxes[kNetBoxCount];
  UINTN Count;
};

// Places for the same items as MakeNetRows, in the root's coordinates for the sub-pages and in the
// parent's for everything inside them.
constexpr NetBoxes MakeNetBoxes() {
  NetBoxes t = {};
  UINTN n = 0;
  auto add = [&](const NetBox& b) { t.Boxes[n++] = b; };
  add({Id(kItemRoot), 0, 0, 1024, 768, kBackdropColour, 0, 0});
  add({Id(700467), 24, 20, 48, 48, 0, 0, 0});
  add({Id(700468), 952, 20, 48, 48, 0, 0, 0});
  // Connection type: the three choices in a column of their own.
  add(Panel(kItemConnection));
  add(Label(700470, 24, 24, 592, 36));
  add(Label(700471, 24, 64, 592));
  add(Line(700472));
  // This column is itself a parent, so its three rows count from its own corner. The last one ends
  // at 120 + 44 = 164, inside the height of 176.
  add({Id(kItemTypes), 24, 132, 592, 176, 0, 0, 0});
  add(Button(700474, 0, 0, 592));
  add(Button(700475, 0, 60, 592));
  add(Button(700476, 0, 120, 592));
  add(Button(700477, kBackX, kButtonY));
  add(Button(700478, kOkX, kButtonY));
  // PPPoE.
  add(Panel(kItemPppoe));
  add(Label(700480, 24, 24, 592, 36));
  add(Label(700481, 24, 64, 592));
  add(Line(700482));
  add(Label(700483, 24, 140, 180, 36));
  add(Field(700484, 212, 140, 400));
  add(Label(700485, 24, 196, 180, 36));
  add(Field(700486, 212, 196, 400));
  add(Button(700487, kBackX, kButtonY));
  add(Button(700488, kOkX, kButtonY));
  // Fixed IP: a line each address, its four octets after the label.
  add(Panel(kItemFixedIp));
  add(Label(700490, 24, 24, 592, 36));
  add(Label(700491, 24, 64, 592));
  add(Line(700492));
  for (UINT32 line = 0; line < 4; ++line) {
    const UINT32 first = kItemFirstLine + line * kItemsPerLine;
    const INT32 y = 136 + static_cast<INT32>(line) * 60;
    add(Label(first, 24, y, 236, 36));
    for (UINT32 octet = 0; octet < 4; ++octet) {
      // The fields start at 268, 356, 444 and 532, and the last ends at 596, inside the panel's
      // 640. Each dot takes the gap: after the first field (268 to 332) it spans 336 to 352, and
      // the next field begins at 356.
      const INT32 x = 268 + static_cast<INT32>(octet) * 88;
      add(Field(first + 1 + 2 * octet, x, y, 64));
      if (octet < 3) add(Label(first + 2 + 2 * octet, x + 68, y, 16, 36));
    }
  }
  add(Button(700527, kBackX, kButtonY));
  add(Button(700528, kOkX, kButtonY));
  // Newest file.
  add(Panel(kItemNewest));
  add({Id(700530), 24, 24, 48, 48, 0, 0, 0});
  add(Label(700531, 88, 32, 528, 36));
  add(Label(700532, 24, 104, 592));
  add(Label(700533, 24, 144, 592));
  add(Label(700534, 24, 200, 592, 64));
  // Under the title: the setup's progress box covers the panel's middle while the download runs.
  add(Label(700535, 24, 68, 592));
  add(Button(700536, kBackX, kButtonY));
  add(Button(700537, kOkX, kButtonY));
  // Failure.
  add(Panel(kItemFailure));
  add(Label(700539, 24, 48, 592, 36));
  add(Label(700540, 24, 100, 592, 96));
  add(Button(700541, kOkX, kButtonY));
  t.Count = n;
  return t;
}

constexpr NetBoxes kNetBoxes = MakeNetBoxes();
// Compares the number of boxes only. When a row is added, its box must be added with the same item
// number.
static_assert(kNetBoxes.Count == kNetPageRowCount, "every node has its place");

// Rows of each box: four places, up to three colours, the end of its run; the table's end.
constexpr UINTN kNetLayoutRowCount = kNetBoxCount * 8 + 1;

struct NetLayout {
  LayoutAttributeRow Rows[kNetLayoutRowCount];
};

// Stores the value lowest byte first: the panel's width 640 (0x280) becomes 80 02 00 00.
constexpr LayoutAttributeRow Attribute(UINT32 Node, UINT32 AttributeId, UINT32 Value) {
  LayoutAttributeRow row = {Node, AttributeId, {}};
  for (UINTN i = 0; i < 4; ++i) row.Value[i] = static_cast<UINT8>(Value >> (8 * i));
  return row;
}

// Flattens the boxes into runs of attribute rows. Each run closes with attribute 0 for its own
// node and the table closes with node 0; a box that leaves out colours uses fewer than its eight
// rows, and the unused rest after the end row stays zero.
constexpr NetLayout MakeNetLayout() {
  NetLayout t = {};
  UINTN n = 0;
  for (UINTN i = 0; i < kNetBoxes.Count; ++i) {
    const NetBox& b = kNetBoxes.Boxes[i];
    t.Rows[n++] = Attribute(b.Id, kAttrX, static_cast<UINT32>(b.X));
    t.Rows[n++] = Attribute(b.Id, kAttrY, static_cast<UINT32>(b.Y));
    t.Rows[n++] = Attribute(b.Id, kAttrWidth, static_cast<UINT32>(b.Width));
    t.Rows[n++] = Attribute(b.Id, kAttrHeight, static_cast<UINT32>(b.Height));
    if (b.Background != 0) t.Rows[n++] = Attribute(b.Id, kAttrBackgroundColour, b.Background);
    if (b.Focused != 0) t.Rows[n++] = Attribute(b.Id, kAttrBackgroundColourFocused, b.Focused);
    if (b.Text != 0) t.Rows[n++] = Attribute(b.Id, kAttrTextColour, b.Text);
    t.Rows[n++] = Attribute(b.Id, 0, 0);
  }
  t.Rows[n] = {0, 0, {}};
  return t;
}

constexpr NetLayout kNetLayout = MakeNetLayout();

// ---- the session's part ------------------------------------------------------------------------------

// The page's widgets exist only while the setup's session has its desktop open; without it the
// flow keeps only which sub-page would show.
BOOLEAN SessionShows() { return SetupSession.PushedRoot != nullptr && NetPage.netRoot != nullptr; }

// Null covers a closed session as well as an element that has no control yet, so callers test this
// one result instead of asking SessionShows again.
CControl* ControlOf(UINT32 ElementId) { return SessionShows() ? ElementControl(NetPageElement(ElementId)) : nullptr; }

// The sources hold bare pointers to the PPPoE buffers, which belong to NetUpdate. Left in place,
// they would outlast the buffers once those are freed. The maximums go to 0 with them.
VOID ForgetFieldSources() {
  SetupItemSources.NetworkField[0] = nullptr;
  SetupItemSources.NetworkField[1] = nullptr;
  SetupItemSources.NetworkFieldMaximum[0] = 0;
  SetupItemSources.NetworkFieldMaximum[1] = 0;
}

// Takes the page down from the outside in: first what other objects remember of it, then the
// widgets, which are reached through the nodes, and the nodes last. Does nothing when no page was
// built.
VOID ReleaseNetworkPage() {
  if (NetPage.netRoot == nullptr) return;
  // The shown record belongs to a node of this tree, so both pointers must go before the nodes are
  // freed.
  if (ElementShow.ShownTree == NetPage.netRoot) {
    ElementShow.ShownTree = nullptr;
    ElementShow.ShownRecord = nullptr;
  }
  // Nothing of the runtime keeps the root's control after it goes.
  if (CControl* root = ElementControl(NetPage.netRoot)) {
    // Cleared only if it is this page's root; a fallback set by another page stays.
    if (CCompositor* compositor = GetCompositor(); compositor != nullptr && compositor->KeyFallback == root)
      compositor->KeyFallback = nullptr;
    if (CTimerScheduler* scheduler = GetTimerScheduler()) {
      for (ControlTickEntry& tick : scheduler->ControlTicks)
        if (tick.Control == root) tick = ControlTickEntry{};
    }
    // Captures and focus lists are dropped for the whole event manager, not sorted by page, as
    // they may name controls deep inside this tree and not just the root.
    if (CEventManager* manager = GetEventManager()) {
      CancelMouseCaptures(manager);
      ClearFocusLists(manager);
    }
  }
  ReleaseElementWidgets(NetPage.netRoot);
  FreePageTreeNodes(&NetPage.netRoot);
  if (NetPage.downloadCall != nullptr) NetPage.downloadCall->Release();
  NetPage.downloadCall = nullptr;
}

// The texts are shared by pointer, so the page reads the flow's buffers directly, but the octets
// are copied. Whoever changes NetUpdate.octets must bring the copy along, by calling this or by
// writing both as StoreNetworkOctet does. A missing buffer gets the maximum 0.
VOID PointFieldSources() {
  SetupItemSources.NetworkField[0] = NetUpdate.pppoeAccount;
  SetupItemSources.NetworkField[1] = NetUpdate.pppoePassword;
  SetupItemSources.NetworkFieldMaximum[0] = NetUpdate.pppoeAccount != nullptr ? kNetFieldMostChars : 0;
  SetupItemSources.NetworkFieldMaximum[1] = NetUpdate.pppoePassword != nullptr ? kNetFieldMostChars : 0;
  for (UINTN i = 0; i < 16; ++i) SetupItemSources.Octets[i] = NetUpdate.octets[i];
}

}  // namespace

// ---- building --------------------------------------------------------------------------------------

EFI_STATUS BuildNetworkPage() {
  // A page built by an earlier start stays for the driver's run (the session's show state, page
  // timer and key fallback may still name its controls): its nodes are bound again.
  if (NetPage.netRoot != nullptr) {
    // Only marks the nodes; the widgets take up the values at the next sync. The sources are
    // pointed anew because the PPPoE buffers may have been allocated again since the page was
    // built.
    for (UINTN i = 0; i < kNetPageRowCount; ++i) NetPage.netRoot[i].Dirty = kDirtyRebind;
    PointFieldSources();
    return EFI_SUCCESS;
  }
  UiElementNode* nodes = nullptr;
  EFI_STATUS status =
      BuildPageTree(kNetRows.Rows, kNetPageRowCount, kNetLayout.Rows, NetRowRole, kHandlerOnAction, &nodes);
  // netRoot is still null here, so after a failure the show and hide functions do nothing and a
  // later call can build the page again.
  if (EFI_ERROR(status)) return status;
  for (UINTN i = 0; i < kNetPageRowCount; ++i) {
    UiElementNode& node = nodes[i];
    UiDataRecord* record = ElementData(&node);
    auto* payload = record != nullptr ? static_cast<ItemPayload*>(record->Payload) : nullptr;
    // The handler and the HasHandler flag are set together and only for a node that has a payload
    // to hold the handler.
    if (ITEM_HANDLER handler = HandlerOf(node.ItemNumber); handler != nullptr && payload != nullptr) {
      payload->OnAction = handler;
      node.HasHandler = 1;
    }
    // The edits hand their texts and values to the setup's event handler.
    if (node.ElementKind == kEdit) {
      node.HasHandler = 1;
      // The kValueI16 edits are the sixteen octets and get the range kind; the account and the
      // password get the text limits.
      node.ValueKind = node.ValueType == kValueI16 ? kValueKindFieldRange : kValueKindTextLimits;
    }
    node.Dirty = kDirtyRebind;
  }
  nodes[0].HasHandler = 1;
  // Set only once all nodes are bound. From here on the array belongs to NetPage and is freed by
  // ReleaseNetworkPage.
  NetPage.netRoot = nodes;
  // The data provider shows the flow's own buffers and octets.
  PointFieldSources();
  return EFI_SUCCESS;
}

// Takes an element id, not an item number. The root is compared by itself before its tree is
// searched; without a page the answer is null.
UiElementNode* NetPageElement(UINT32 ElementId) {
  if (NetPage.netRoot == nullptr) return nullptr;
  if (NetPage.netRoot->ElementId == ElementId) return NetPage.netRoot;
  return FindElementById(NetPage.netRoot, ElementId);
}

// ---- showing ---------------------------------------------------------------------------------------

VOID ShowNetworkPage() {
  if (!SessionShows()) return;
  if (CControl* root = ElementControl(NetPage.netRoot)) root->SetVisible(TRUE);
  // The tree is shown before the sub-pages are switched: on a first showing their controls may not
  // exist earlier, and hiding a sub-page without a control does nothing, which would leave all
  // five visible together.
  ShowElementTree(NetPage.netRoot, ElementData(NetPageElement(kNetRowDhcp)));
  SetNetItemShown(kNetPageConnectionType);
  const UINT32 others[4] = {kNetPagePppoe, kNetPageFixedIp, kNetPageNewestFile, kNetPageFailure};
  for (UINT32 page : others) SetNetItemHidden(page);
}

// Hides the page but keeps its nodes and widgets for the next visit, then gives the screen back to
// the setup page and record that were current.
VOID LeaveNetworkPage() {
  if (!SessionShows()) return;
  if (CControl* root = ElementControl(NetPage.netRoot)) root->SetVisible(FALSE);
  if (SetupSession.CurrentPage != nullptr) ShowElementTree(SetupSession.CurrentPage, SetupSession.CurrentRecord);
}

// Shows the new sub-page and moves the key focus there before the old one is hidden, so the focus
// is not left on a control that has just disappeared. If the Focus element has no widget, the
// focus stays where it was.
VOID ShowNetSubPage(UINT32 Previous, UINT32 Page, UINT32 Focus) {
  if (!SessionShows()) return;
  if (CControl* control = ControlOf(Page)) {
    control->SetVisible(TRUE);
    control->BringToFront();
  }
  UiElementNode* focus = NetPageElement(Focus);
  CEventManager* manager = GetEventManager();
  if (manager != nullptr && ElementWidget(focus) != nullptr) SetKeyFocus(manager, ElementControl(focus));
  // The flow may ask for the sub-page that already shows; without this test it would be hidden
  // again right after being shown.
  if (Previous != Page) {
    if (CControl* control = ControlOf(Previous)) {
      control->SetVisible(FALSE);
      control->SendToBack();
    }
  }
}

VOID SetNetItemHidden(UINT32 ElementId) {
  if (CControl* control = ControlOf(ElementId)) control->SetVisible(FALSE);
}

VOID SetNetItemShown(UINT32 ElementId) {
  if (CControl* control = ControlOf(ElementId)) {
    control->SetVisible(TRUE);
    control->BringToFront();
  }
}

// Makes an element's widget anew so that it takes up a changed text. The node is marked even when
// no session shows, so the change is not lost but waits for the next showing.
VOID RebuildNetItem(UINT32 ElementId) {
  UiElementNode* node = NetPageElement(ElementId);
  if (node == nullptr) return;
  node->Dirty = kDirtyRecreate;
  // Without the session the widgets are made when the page is shown.
  if (!SessionShows() || node->Widget == nullptr) return;
  // Read before the sync replaces the control, because the new control does not know that the old
  // one was hidden.
  const BOOLEAN hidden = ElementControl(node) != nullptr && !ElementControl(node)->IsVisible();
  // The page stays shown: its focus lists keep the controls that are not made again.
  const BOOLEAN reshow = ElementShow.Reshow;
  // The earlier value is put back afterwards instead of 0, so a caller that had already set Reshow
  // keeps it.
  ElementShow.Reshow = 1;
  SyncElementTree(node);
  ElementShow.Reshow = reshow;
  if (hidden) SetNetItemHidden(ElementId);
}

VOID RebuildFlashInternetButton() {
  UiElementNode* button = FindElementById(FlashUtilityPage.FlashRoot, kFlashInternetButtonElement);
  // The mark is only ever raised, so a stronger one already set is kept. Nothing is synced here:
  // the button changes when its own page is next synced.
  if (button != nullptr && button->Dirty < kDirtyRecreate) button->Dirty = kDirtyRecreate;
}

VOID ShowDownloadingLabel() {
  if (!SessionShows()) return;
  // Shown first and rebuilt second: RebuildNetItem hides the new control again if the old one was
  // hidden. The pass run by hand then lets the label appear before this function returns to a
  // caller that may keep the processor for long.
  SetNetItemShown(kNetLabelDownloading);
  RebuildNetItem(kNetLabelDownloading);
  if (CEventManager* manager = GetEventManager()) RunModalLoopPass(manager);
}

// ---- the fields ------------------------------------------------------------------------------------

VOID CommitNetworkFields(UINT64 ConnectionType) {
  if (!SessionShows()) return;
  UINT32 ids[16] = {};
  UINTN count = 0;
  if (ConnectionType == kNetTypePppoe) {
    ids[count++] = kNetFieldAccount;
    ids[count++] = kNetFieldPassword;
  } else if (ConnectionType == kNetTypeFixedIp) {
    // One fixed step reaches all sixteen octets because they lie 2 apart even across lines: item
    // 700500 ends the first line and 700502 begins the second, with only the label between them.
    for (UINT32 i = 0; i < 16; ++i) ids[count++] = kNetFieldFirstOctet + kNetOctetElementStep * i;
  }
  for (UINTN i = 0; i < count; ++i) {
    if (CWidgetBase* widget = ElementWidget(NetPageElement(ids[i]))) widget->OnKeyAction(KeyActionSelect);
  }
}

// Copies a text into the account or password buffer. Text must lie outside that buffer, which is
// wiped before the copy. On any error the earlier text stays as it was.
EFI_STATUS EFIAPI StoreNetworkFieldText(UINT32 Role, const CHAR16* Text, UINTN Bytes) {
  if (Role != kRoleNetworkField1 && Role != kRoleNetworkField2) return EFI_UNSUPPORTED;
  CHAR16* buffer = Role == kRoleNetworkField1 ? NetUpdate.pppoeAccount : NetUpdate.pppoePassword;
  if (buffer == nullptr) return EFI_NOT_READY;
  if (Text == nullptr) return EFI_INVALID_PARAMETER;
  // At most 256 characters including the terminator, so 255 of text. Bytes must cover the
  // terminator too: "abc" with 8 bytes is stored, with 6 bytes length reaches readable (3) and the
  // text is refused.
  const UINTN most = kNetCredentialBytes / sizeof(CHAR16);
  const UINTN readable = Bytes / sizeof(CHAR16);
  UINTN length = 0;
  while (length < readable && length < most && Text[length] != 0) ++length;
  // A text without its terminator inside the buffer is not cut into another password.
  if (length >= most || length >= readable) return EFI_BAD_BUFFER_SIZE;
  // Wiping the whole buffer removes the tail of a longer earlier secret and also supplies the
  // terminator, which the copy below does not write.
  SecureZeroMem(buffer, kNetCredentialBytes);
  for (UINTN i = 0; i < length; ++i) buffer[i] = Text[i];
  return EFI_SUCCESS;
}

// Values that are too large are lowered, not refused, and still return EFI_SUCCESS: 240 as the
// first octet of the IP address becomes 223, and 300 in the mask becomes 255.
EFI_STATUS EFIAPI StoreNetworkOctet(UINT32 Role, UINT16 Value) {
  if (Role < kRoleOctetFirst || Role > kRoleOctetLast) return EFI_UNSUPPORTED;
  const UINTN index = Role - kRoleOctetFirst;
  // A first octet of the IP address (0), the gateway (8) and the DNS server (12) stays in the
  // unicast classes; the mask's first octet may be 255.
  const BOOLEAN unicastFirst = index == 0 || index == 8 || index == 12;
  const UINT16 most = unicastFirst ? 223 : 255;
  const UINT16 value = Value > most ? most : Value;
  // Both copies take the lowered value, so the page shows the same number the link will be
  // configured with.
  NetUpdate.octets[index] = value;
  SetupItemSources.Octets[index] = value;
  return EFI_SUCCESS;
}

// ---- teardown --------------------------------------------------------------------------------------

VOID ResetInternetUpdatePageState() {
  // The release must come first, while NetPage still holds the tree and the deferred call;
  // clearing the state earlier would lose the only pointers to them.
  ReleaseNetworkPage();
  ForgetFieldSources();
  for (UINT16& octet : SetupItemSources.Octets) octet = 0;
  NetPage = NetworkPageState{};
}
