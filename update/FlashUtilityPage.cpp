// The file flash utility's pages (see FlashUtilityPage.h).
// Built without type information: it makes and calls the runtime's classes, which carry none.
#include "update/FlashUtilityPage.h"

#include <cstdarg>
#include <cstring>

#include "EngineServices.h"
#include "FlashProtocol.h"
#include "Hal.h"
#include "SetupGuids.h"
#include "SetupImageFiles.h"
#include "engine/base/BaseLib.h"
#include "engine/base/StringUtil.h"
#include "engine/hii/HiiStrings.h"
#include "engine/model/LayoutLists.h"
#include "gui/runtime/Clock.h"
#include "gui/runtime/EventManager.h"
#include "gui/runtime/InputDispatcher.h"
#include "gui/tree/Control.h"
#include "gui/widget/LayoutAttributeIds.h"
#include "gui/widget/WidgetBase.h"
#include "setupapp/ElementBinding.h"
#include "setupapp/ElementData.h"
#include "setupapp/MessageBoxes.h"
#include "setupapp/SessionState.h"
#include "uefi/PiHob.h"
#include "update/InternetUpdate.h"
#include "update/VolumeAccess.h"
#include "widgets/LevelBarWidget.h"

// Builds, shows and releases the pages of the flash utility and supplies the dialogs and progress
// display that the flash road calls. RunFlashUtility reads the volumes and board switches into
// this shared state, builds the tree from a row table and a layout, then shows it over the page
// shown before. List choices, Escape and the exit button are only noted by their handlers and
// carried out later by the deferred call. Texts reach the screen by rewriting the driver's HII
// strings and synchronising the nodes that show them. The saved session pointers take the user
// back when the utility is left.
FlashUtilityPageState FlashUtilityPage;

// The deferred call of the page's choices: one per utility, released with the pages.
class CFlashPageCall : public CDeferredCall {
 public:
  // Runs whatever Defer stored last, outside the widget callback that stored it.
  void Invoke() override { RunDeferredFlashPageWork(); }
};

namespace {

// ---- string ids ----

constexpr UINT16 kStringStatusIdle = 0x235;
constexpr UINT16 kStringProcessing = 0x234;
// The strings come in pairs. A label string is only read, and its partner, which a table row
// displays, is rewritten with the label and a value. So 0x240 is read and 0x241 written for the
// model, and 0x23B read and 0x23C written for the path.
constexpr UINT16 kStringFilePathLabel = 0x23B;
constexpr UINT16 kStringFilePathLine = 0x23C;
constexpr UINT16 kStringModelLabel = 0x240;
constexpr UINT16 kStringCurrentModel = 0x241;
constexpr UINT16 kStringVersionLabel = 0x242;
constexpr UINT16 kStringCurrentVersion = 0x243;
constexpr UINT16 kStringDateLabel = 0x244;
constexpr UINT16 kStringCurrentDate = 0x245;
constexpr UINT16 kStringNewModel = 0x247;
constexpr UINT16 kStringNewVersion = 0x249;
constexpr UINT16 kStringNewDate = 0x24A;
constexpr UINT16 kStringFlashTitle = 0x24F;
constexpr UINT16 kStringEmptyTitle = 0x250;
constexpr UINT16 kStringLeaveQuestion = 0x233;
constexpr UINT16 kStringInternetButton = 0x255;
constexpr UINT16 kStringInternetOffline = 0x257;
constexpr UINT16 kStringUpdateDone = 0x22B;
constexpr UINT16 kStringNotUefiBios = 0x22D;
constexpr UINT16 kStringReadingFailed = 0x22E;
constexpr UINT16 kStringReadQuestion = 0x22F;
constexpr UINT16 kStringBitlockerTitle = 0x280;
constexpr UINT16 kStringBitlockerText = 0x281;

// Yes is 0 here, so a result variable that starts at zero would count as consent. ShowBox
// therefore starts its own at 1.
constexpr UINT8 kAnswerYes = 0;

constexpr UINTN kBoardHideLogoByte = 9;
constexpr UINTN kBoardInternetByte = 24;
constexpr UINT16 kScanEscape = 0x17;
constexpr UINTN kLineChars = 512;

// ---- the two tables ----

constexpr PageTableRow Row(UINT32 Item, UINT32 Element, UINT32 Kind, UINT16 StringId, UINT32 Parent, UINT32 ValueType) {
  // The handler stays null because a function address cast to VOID* is no constant expression, and
  // the tables are constexpr. PrepareRows fills the handlers into the writable copy.
  return MakePageRow(nullptr, StringId, ValueType, Kind, Parent, Item, Element);
}

constexpr UINT32 kText = kFlashTextValueType;
constexpr UINT32 kList = kFlashListValueType;

// Each row gives the item number, the element id, the kind, the string, the parent's item number
// and the value type. In both tables the element id is the item number plus 2048, so 700437 goes
// with 702485. Parents are named by item number, while the layouts name nodes by element id, so a
// new row needs an entry in both places. A parent's row stands before its children's.
constexpr PageTableRow kFlashTable[kFlashPageRows] = {
    Row(700416, 702464, kElementPage, 0, 0, 0),
    Row(700417, 702465, kElementIconButton, 0, 700416, 0),
    Row(700418, 702466, kElementIconButton, 0, 700416, 0),
    Row(700419, 702467, kElementIconButton, 0, 700416, 0),
    Row(700420, 702468, kElementLabel, 0x239, 700416, kText),
    Row(700421, 702469, kElementIconButton, 0, 700416, 0),
    Row(700422, 702470, kElementLabel, 0x23A, 700416, kText),
    Row(700423, 702471, kElementLabel, 0x241, 700416, kText),
    Row(700424, 702472, kElementLabel, 0x243, 700416, kText),
    Row(700425, 702473, kElementLabel, 0x245, 700416, kText),
    Row(700426, 702474, kElementLabel, 0x23C, 700416, kText),
    Row(700427, 702475, kElementLabel, 0x23D, 700416, kText),
    Row(700428, 702476, kElementLabel, 0x23E, 700416, kText),
    Row(700429, 702477, kElementPage, 0, 700416, 0),
    Row(700430, 702478, kElementSettingRow, 0x255, 700429, kText),
    Row(700431, 702479, kElementShape, 0, 700416, 0),
    Row(700432, 702480, kElementPage, 0, 700416, 0),
    Row(700433, 702481, kElementIconButton, 0, 700432, 0),
    Row(700434, 702482, kElementLabel, 0x27B, 700432, kText),
    Row(700435, 702483, kElementPage, 0, 700416, 0),
    Row(700436, 702484, kElementPage, 0, 700416, 0),
    Row(700437, 702485, kElementOptionList, 0, 700435, kList),
    Row(700438, 702486, kElementOptionList, 0, 700436, kList),
    Row(700439, 702487, kElementPage, 0, 700416, 0),
    Row(700440, 702488, kElementIconButton, 0, 700439, 0),
    Row(700441, 702489, kElementLabel, 0x23F, 700439, kText),
    Row(700442, 702490, kElementLabel, 0x247, 700439, kText),
    Row(700443, 702491, kElementLabel, 0x249, 700439, kText),
    Row(700444, 702492, kElementLabel, 0x24A, 700439, kText),
    Row(700445, 702493, kElementPage, 0, 700416, 0),
    Row(700446, 702494, kElementIconButton, 0, 700445, 0),
    Row(700447, 702495, kElementLabel, 0x24B, 700445, kText),
    Row(700448, 702496, kElementLabel, 0x24D, 700445, kText),
    Row(700449, 702497, kElementLabel, 0x235, 700416, kText),
    Row(700450, 702498, kElementLevelBar, 0, 700416, kFlashLevelValueType),
    Row(700451, 702499, kElementPage, 0, 700416, 0),
    Row(700452, 702500, kElementSettingRow, 0x238, 700451, kText),
};

// The numbers go on from the flash table, so items and elements stay distinct across the two
// pages. 700454 and its element 702502 are not used by either the table or the layout.
constexpr PageTableRow kMethodTable[kUpdateMethodRows] = {
    Row(700453, 702501, kElementTimedPage, 0, 0, 0),
    Row(700455, 702503, kElementIconButton, 0, 700453, 0),
    Row(700456, 702504, kElementPage, 0, 700453, 0),
    Row(700457, 702505, kElementLabel, 0x251, 700456, kText),
    Row(700458, 702506, kElementLabel, 0x252, 700456, kText),
    Row(700459, 702507, kElementShape, 0, 700456, 0),
    Row(700460, 702508, kElementPage, 0, 700456, 0),
    Row(700461, 702509, kElementSettingRow, 0x253, 700460, kText),
    Row(700462, 702510, kElementIconButton, 0, 700460, 0),
    Row(700463, 702511, kElementSettingRow, 0x254, 700460, kText),
    Row(700464, 702512, kElementSettingRow, 0x277, 700456, kText),
};

// The addresses lose their type here. The two list handlers take a record and a request, the
// others a record only, so FinishTree has to move the list handlers to the callback that passes
// both.
VOID* HandlerOfRow(UINT32 Item) {
  switch (Item) {
    case kFlashRootItem: return reinterpret_cast<VOID*>(&OnFlashEscape);
    case kFlashInternetButtonItem: return reinterpret_cast<VOID*>(&OnFlashInternetButton);
    case kFlashDriveListItem: return reinterpret_cast<VOID*>(&OnDriveSelected);
    case kFlashFileListItem: return reinterpret_cast<VOID*>(&OnFileSelected);
    case kFlashExitButtonItem: return reinterpret_cast<VOID*>(&OnFlashExitButton);
    case kUpdateMethodStorageItem: return reinterpret_cast<VOID*>(&OnStorageMethodChosen);
    case kUpdateMethodInternetItem: return reinterpret_cast<VOID*>(&OnInternetMethodChosen);
    case kUpdateMethodNextItem: return reinterpret_cast<VOID*>(&OnUpdateMethodNext);
    default: return nullptr;
  }
}

// The tables as this run uses them: copied once with their handlers, rows removed from the copy.
VOID PrepareRows() {
  FlashUtilityPageState& page = FlashUtilityPage;
  // Both build functions come through here, and they remove rows from the copies. Copying again
  // would bring removed rows back, so the copies last until ResetFlashUtilityPageState clears this
  // flag.
  if (page.RowsPrepared) return;
  std::memset(page.FlashRows, 0, sizeof page.FlashRows);
  std::memset(page.MethodRows, 0, sizeof page.MethodRows);
  for (UINTN i = 0; i < kFlashPageRows; ++i) {
    page.FlashRows[i] = kFlashTable[i];
    page.FlashRows[i].Handler = HandlerOfRow(kFlashTable[i].ItemNumber);
  }
  for (UINTN i = 0; i < kUpdateMethodRows; ++i) {
    page.MethodRows[i] = kMethodTable[i];
    page.MethodRows[i].Handler = HandlerOfRow(kMethodTable[i].ItemNumber);
  }
  // One zero row ends each table.
  page.FlashRowCount = kFlashPageRows + 1;
  // The count includes the zero row, which the memset above left behind the copied rows. BuildTree
  // stops at item number 0, so the count may include it.
  page.MethodRowCount = kUpdateMethodRows + 1;
  page.RowsPrepared = TRUE;
}

// The default case separates plain texts from the rest: a row with a string and no handler gets
// the text role, as 700423 with string 0x241 does, while 700417 with string 0 gets role 0. The
// handlers must therefore be filled in before the tree is built.
UINT32 RoleOfRow(const PageTableRow* Row) {
  switch (Row->ItemNumber) {
    case kFlashRootItem: return kRoleFlashPageRoot;
    case kFlashInternetButtonItem: return kRoleFlashButton;
    case kFlashDriveListItem:
    case kFlashFileListItem: return kRoleFlashList;
    case kFlashProgressItem: return kRoleProgressPercent;
    case kFlashExitButtonItem:
    case kUpdateMethodStorageItem:
    case kUpdateMethodInternetItem:
    case kUpdateMethodNextItem: return kRoleFlashAction;
    case kUpdateMethodRootItem: return kRoleConfirmDialog;
    default: return Row->StringId != 0 && Row->Handler == nullptr ? kRoleFlashText : 0;
  }
}

// ---- layout ----

// The rows of a page's layout, written node by node into a pool array.
struct LayoutWriter {
  LayoutAttributeRow* Rows;
  UINTN Count;
  UINTN Capacity;
  UINT32 Node;

  // Adds one attribute row for the current node. Once the array is full, further rows are dropped
  // without a report, so the capacity must grow with the layout. Size must not exceed the row's
  // value field; the largest value written here is a GUID of 16 bytes.
  VOID Push(UINT32 Attribute, const VOID* Value, UINTN Size) {
    if (Rows == nullptr || Count + 1 >= Capacity) return;  // the last slot stays the end row
    LayoutAttributeRow& row = Rows[Count++];
    row.NodeId = Node;
    row.AttributeId = Attribute;
    std::memcpy(row.Value, Value, Size);
  }
  VOID Number(UINT32 Attribute, UINT32 Value) { Push(Attribute, &Value, sizeof Value); }
  VOID File(UINT32 Attribute, const EFI_GUID& Guid) { Push(Attribute, &Guid, sizeof Guid); }
  // A node's run: its place and size, then its other values, then its end row.
  VOID Begin(UINT32 Element, INT32 X, INT32 Y, UINT32 Width, UINT32 Height) {
    // Push stamps this id on each row that follows, so a node's values must be written between its
    // own Begin and End. Negative coordinates pass through the unsigned value with their bits
    // unchanged.
    Node = Element;
    Number(kAttrX, static_cast<UINT32>(X));
    Number(kAttrY, static_cast<UINT32>(Y));
    Number(kAttrWidth, Width);
    Number(kAttrHeight, Height);
  }
  // The closing row has attribute 0 and value 0 but still carries the node's id. The end of the
  // whole array is the untouched zero row that Push keeps free.
  VOID End() { Number(0, 0); }
};

constexpr UINT32 kPageColour = 0xFF0E1B2C;
constexpr UINT32 kPanelColour = 0xFF17293F;
constexpr UINT32 kTextColour = 0xFFFFFFFF;
constexpr UINT32 kDimTextColour = 0xFFB8C4D4;
constexpr UINT32 kAccentColour = 0xFFE0A030;
constexpr UINT32 kButtonColour = 0xFF2A4A70;
constexpr UINT32 kFocusTextColour = 0xFF0E1B2C;
constexpr UINT32 kListColour = 0xFFFFFFFF;
constexpr UINT32 kListTextColour = 0xFF0E1B2C;
constexpr UINT32 kHoverColour = 0xFFD8E2EE;

VOID Label(LayoutWriter& W, UINT32 Element, INT32 X, INT32 Y, UINT32 Width, UINT32 Height, UINT32 Colour) {
  W.Begin(Element, X, Y, Width, Height);
  W.Number(kAttrTextColour, Colour);
  W.End();
}
VOID Icon(LayoutWriter& W, UINT32 Element, INT32 X, INT32 Y, UINT32 Width, UINT32 Height, const EFI_GUID& File) {
  W.Begin(Element, X, Y, Width, Height);
  W.File(kAttrImageFileNormal, File);
  W.End();
}
VOID Area(LayoutWriter& W, UINT32 Element, INT32 X, INT32 Y, UINT32 Width, UINT32 Height, UINT32 Colour) {
  W.Begin(Element, X, Y, Width, Height);
  // Colour 0 means that no background attribute is written at all, which is how the areas that
  // only group other nodes are made.
  if (Colour != 0) W.Number(kAttrBackgroundColour, Colour);
  W.End();
}
VOID Button(LayoutWriter& W, UINT32 Element, INT32 X, INT32 Y, UINT32 Width, UINT32 Height) {
  W.Begin(Element, X, Y, Width, Height);
  W.Number(kAttrBackgroundColour, kButtonColour);
  W.Number(kAttrBackgroundColourFocused, kAccentColour);
  W.Number(kAttrTextColour, kTextColour);
  W.Number(kAttrTextColourFocused, kFocusTextColour);
  W.End();
}
// A list is dark text on white, as its items are before their first look change.
VOID List(LayoutWriter& W, UINT32 Element, UINT32 Width, UINT32 Height) {
  // The list starts at 0, 0 because positions count from the parent's corner. Its size repeats
  // that of its area, 280 by 300 for drives and 680 by 332 for files, so the two must be changed
  // together.
  W.Begin(Element, 0, 0, Width, Height);
  W.Number(kAttrBackgroundColour, kListColour);
  W.Number(kAttrTextColour, kListTextColour);
  W.Number(kAttrFocusable, 1);
  // The list's own looks: normal, focused and hovered item text and background.
  W.Number(1010, kListTextColour);
  W.Number(1011, kListColour);
  W.Number(1012, kFocusTextColour);
  W.Number(1013, kAccentColour);
  W.Number(1014, kListTextColour);
  W.Number(1015, kHoverColour);
  W.End();
}

// A picture of the board's volume at its own size.
VOID Icon(LayoutWriter& W, UINT32 Element, INT32 X, INT32 Y, const EFI_GUID& File, SetupImageSize Size) {
  Icon(W, Element, X, Y, Size.Width, Size.Height, File);
}

// The flash page on the 1024 x 768 design, its pictures the board's: header band with the mark and
// the emblem, the running firmware's chip beside its lines, the two lists in the middle, the new
// image and the help below (each heading with its icon), the status and the bar at the foot.
LayoutAttributeRow* MakeFlashLayout() {
  // The 37 nodes below take 240 rows: five for each node's place, size and end, which makes 185,
  // and 55 for colours, pictures and list looks. Of the 320 slots 319 can be used, so about 79
  // rows are left for additions.
  constexpr UINTN kCapacity = 320;
  LayoutWriter w = {static_cast<LayoutAttributeRow*>(AllocateZeroedBuffer(kCapacity * sizeof(LayoutAttributeRow))), 0,
                    kCapacity, 0};
  // A null layout is passed on as it is. BuildTree turns it into EFI_OUT_OF_RESOURCES and
  // otherwise frees the array, so the callers here keep no pointer to it.
  if (w.Rows == nullptr) return nullptr;
  w.Begin(702464, 0, 0, kFlashPageImageSize.Width, kFlashPageImageSize.Height);
  w.Number(kAttrBackgroundColour, kPageColour);
  w.File(kAttrImageFileNormal, gFlashPageImageFileGuid);
  w.End();
  Icon(w, 702465, 0, 0, gFlashHeaderImageFileGuid, kFlashHeaderImageSize);
  Icon(w, 702466, 16, 16, gFlashHeaderLogoImageFileGuid, kFlashHeaderLogoImageSize);
  Icon(w, 702467, 960, 12, gFlashHeaderEmblemImageFileGuid, kFlashHeaderEmblemImageSize);
  Label(w, 702468, 200, 22, 624, 28, kTextColour);
  Icon(w, 702469, 24, 108, gFlashFirmwareImageFileGuid, kFlashFirmwareImageSize);
  Label(w, 702470, 24, 80, 200, 24, kAccentColour);
  Label(w, 702471, 100, 108, 440, 22, kTextColour);
  Label(w, 702472, 100, 132, 440, 22, kTextColour);
  Label(w, 702473, 100, 156, 440, 22, kTextColour);
  Label(w, 702474, 24, 190, 976, 22, kTextColour);
  Label(w, 702475, 24, 218, 200, 22, kDimTextColour);
  Label(w, 702476, 320, 218, 200, 22, kDimTextColour);
  Area(w, 702477, 720, 100, 280, 40, 0);
  Button(w, 702478, 0, 0, 280, 40);
  Area(w, 702479, 720, 148, 280, 2, kAccentColour);
  Area(w, 702480, 24, 238, 280, 34, 0);
  Icon(w, 702481, 0, 1, gFlashDriveIconImageFileGuid, kFlashIconImageSize);
  Label(w, 702482, 40, 5, 240, 24, kTextColour);
  Area(w, 702483, 24, 274, 280, 300, kListColour);
  List(w, 702485, 280, 300);
  Area(w, 702484, 320, 242, 680, 332, kListColour);
  List(w, 702486, 680, 332);
  Area(w, 702487, 24, 584, 480, 100, 0);
  Icon(w, 702488, 0, 0, gFlashFileIconImageFileGuid, kFlashIconImageSize);
  Label(w, 702489, 40, 4, 200, 24, kAccentColour);
  Label(w, 702490, 16, 32, 460, 22, kTextColour);
  Label(w, 702491, 16, 54, 460, 22, kTextColour);
  Label(w, 702492, 16, 76, 460, 22, kTextColour);
  Area(w, 702493, 520, 584, 480, 110, 0);
  Icon(w, 702494, 0, 0, gFlashHelpIconImageFileGuid, kFlashIconImageSize);
  Label(w, 702495, 40, 4, 200, 24, kAccentColour);
  Label(w, 702496, 0, 32, 480, 78, kDimTextColour);
  Label(w, 702497, 24, 694, 600, 22, kAccentColour);
  Area(w, 702498, 24, 722, 820, 22, kAccentColour);
  Area(w, 702499, 872, 696, 128, 48, 0);
  Button(w, 702500, 0, 0, 128, 48);
  return w.Rows;
}

// The update-method page, centred over the flash page on the board's panel: the title on the
// panel's strip, the two choices with the divider beside them, Next at the foot.
LayoutAttributeRow* MakeMethodLayout() {
  // The 11 nodes below take 73 rows, and 95 of the 96 slots can be used.
  constexpr UINTN kCapacity = 96;
  LayoutWriter w = {static_cast<LayoutAttributeRow*>(AllocateZeroedBuffer(kCapacity * sizeof(LayoutAttributeRow))), 0,
                    kCapacity, 0};
  if (w.Rows == nullptr) return nullptr;
  const SetupImageSize panel = kUpdateMethodPanelImageSize;
  // The panel is centred on the 1024-wide design: a picture 640 wide, for example, would start at
  // (1024 - 640) / 2 = 192. The nodes inside are placed from the panel's corner, so they move with
  // it.
  Area(w, 702501, static_cast<INT32>(1024 - panel.Width) / 2, 204, panel.Width, panel.Height, kPanelColour);
  Icon(w, 702503, 0, 0, gUpdateMethodPanelImageFileGuid, panel);
  Area(w, 702504, 0, 0, panel.Width, panel.Height, 0);
  Label(w, 702505, 24, 14, 592, 30, kAccentColour);
  Label(w, 702506, 24, 66, 592, 24, kTextColour);
  Area(w, 702507, 24, 96, 592, 2, kAccentColour);
  Area(w, 702508, 24, 110, 592, 150, 0);
  Button(w, 702509, 16, 0, 576, 44);
  Icon(w, 702510, 0, 26, gUpdateMethodDividerImageFileGuid, kUpdateMethodDividerImageSize);
  Button(w, 702511, 16, 56, 576, 44);
  Button(w, 702512, 464, 296, 152, 44);
  return w.Rows;
}

// ---- small helpers ----

EFI_BOOT_SERVICES* Bs() { return PlatformServices.BootServices; }

// The returned text belongs to the caller, and the callers here free it with FreePoolAndClear. It
// can be null, which is why they pass it through TextOr before formatting.
CHAR16* DriverText(UINT16 Id) { return GetStringInCurrentLanguage(DRIVER_HII_HANDLE_ALIAS, Id, nullptr); }

// The driver's string Id set to the formatted text in every language.
VOID SetDriverString(UINT16 Id, const CHAR16* Format, ...) {
  // The line is formatted into a buffer first and then handed on through a bare %s, so a percent
  // sign inside a path or model name is not read as a format a second time. The result is bounded
  // by kLineChars. Without memory the string keeps its old text. In Format, %s takes a CHAR16 text
  // and %a a CHAR8 text.
  auto* text = static_cast<CHAR16*>(AllocateZeroedBuffer(kLineChars * sizeof(CHAR16)));
  if (text == nullptr) return;
  va_list arguments;
  va_start(arguments, Format);
  FormatWideStringV(text, kLineChars, Format, arguments);
  va_end(arguments);
  FormatHiiString(DRIVER_HII_HANDLE_ALIAS, Id, u"%s", text);
  FreePoolAndClear(&text);
}

// The driver text of Id, or an empty text when the package lacks it.
const CHAR16* TextOr(const CHAR16* Text) { return Text != nullptr ? Text : u""; }

// Finds nodes of the flash page only, not of the update-method page. A row that was left out, such
// as the lists without volumes or the internet button, has no node here, so callers must be ready
// for null.
UiElementNode* FlashNode(UINT32 Element) { return FindElementById(FlashUtilityPage.FlashRoot, Element); }

// The node and its subtree brought up to Level and synchronised with their widgets.
VOID Resync(UiElementNode* Node, UINT8 Level) {
  if (Node == nullptr) return;
  // The level is only raised. A node already waiting for more work than Level asks for keeps its
  // higher level, otherwise a small text update would cancel a pending rebuild.
  if (Node->Dirty < Level) Node->Dirty = Level;
  SyncElementTree(Node);
}

// Looks the protocol up anew on each call and keeps no pointer, because the installed flash driver
// can be replaced while the utility is open. Null means that no driver answers.
FlashProtocol* LocateFlash() {
  VOID* iface = nullptr;
  if (Bs() == nullptr || EFI_ERROR(Bs()->LocateProtocol(const_cast<EFI_GUID*>(&gFlashProtocolGuid), nullptr, &iface)) ||
      iface == nullptr)
    return nullptr;
  return static_cast<FlashProtocol*>(iface);
}

// Offset is a byte offset into the driver's info record, where a pointer to an ASCII text is
// stored. The pointer is taken out with memcpy, so neither the alignment nor the type of the
// record matters. The text is not copied and lives only as long as the driver's record. A missing
// protocol, record or text gives an empty text.
const CHAR8* InfoText(const FlashProtocol* Flash, UINTN Offset) {
  const CHAR8* text = nullptr;
  if (Flash != nullptr && Flash->Info != nullptr)
    std::memcpy(&text, static_cast<const UINT8*>(Flash->Info) + Offset, sizeof text);
  return text == nullptr ? "" : text;
}

// One pass of the modal loop so that the screen follows, with the keyboard and the pointer held
// back: nothing the user does reaches the page's widgets while the flash runs.
VOID ScreenPass() {
  // The three input sources are taken out of the event manager for one pass and put back
  // afterwards. A return added between the two halves would leave the page without keyboard and
  // pointer. ModalExitRequest is 1 during the pass and 0 after it, whatever it held before.
  CEventManager* manager = GetEventManager();
  if (manager == nullptr) return;
  BOARD_KEY_INPUT_PROTOCOL* keys = manager->KeyCode;
  EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL* text = manager->TextInputEx;
  CPointerSource* pointer = manager->PointerSource;
  manager->KeyCode = nullptr;
  manager->TextInputEx = nullptr;
  manager->PointerSource = nullptr;
  ModalExitRequest = 1;
  RunModalLoopPass(manager);
  ModalExitRequest = 0;
  manager->KeyCode = keys;
  manager->TextInputEx = text;
  manager->PointerSource = pointer;
}

// Frees each line, then the array. The file list's payload points at this same array, so a caller
// must either give the payload new lines at once or have released the tree before.
VOID FreeFileLines() {
  FlashUtilityPageState& page = FlashUtilityPage;
  if (page.FileLines != nullptr) {
    for (UINT16 i = 0; i < page.FileLineCount; ++i) FreePoolAndClear(&page.FileLines[i]);
  }
  FreePoolAndClear(&page.FileLines);
  page.FileLineCount = 0;
}

ItemPayload* PayloadOf(UiElementNode* Node) {
  UiDataRecord* record = ElementData(Node);
  return record != nullptr ? static_cast<ItemPayload*>(record->Payload) : nullptr;
}

// The page trees' own fixes after the build: value kinds, and the lists' callbacks in OnData.
VOID FinishTree(UiElementNode* Root) {
  for (UiElementNode* node = Root; node != nullptr;) {
    // The value kind is set again on each node, the level bar getting its own and the others the
    // common one.
    node->ValueKind = node->ElementKind == kElementLevelBar ? kFlashLevelValueKind : kFlashNodeValueKind;
    if (ItemPayload* payload = PayloadOf(node)) {
      UiDataRecord* record = ElementData(node);
      if (record->SubKind == kRoleFlashList) {
        // BuildTree has every row's handler stored as OnAction, which would call a list handler
        // without its request argument. Here the typed function goes into OnData, and OnAction is
        // emptied so that the untyped copy is not called.
        payload->OnData = node->ItemNumber == kFlashDriveListItem ? OnDriveSelected : OnFileSelected;
        payload->OnAction = nullptr;
        if (node->ItemNumber == kFlashFileListItem) {
          // The payload borrows the lines and does not own them. FreeTree takes the pointer out
          // again before the nodes are freed.
          payload->Texts = FlashUtilityPage.FileLines;
          payload->Count = FlashUtilityPage.FileLineCount;
        }
      }
    }
    // Depth first without recursion.
    if (node->FirstChild != nullptr) {
      node = node->FirstChild;
      continue;
    }
    while (node != nullptr && node != Root && node->Next == nullptr) node = node->Parent;
    // Reached at a node without children, after climbing to the nearest ancestor that has a next
    // sibling. Arriving back at Root ends the walk, so siblings of Root are not touched.
    node = node == nullptr || node == Root ? nullptr : node->Next;
  }
}

// Takes over Layout, which is freed on success and on failure alike, while Rows stays the
// caller's. On success *Nodes is the finished tree, with value kinds and list callbacks set.
EFI_STATUS BuildTree(const PageTableRow* Rows, UINTN RowCount, LayoutAttributeRow* Layout, UiElementNode** Nodes) {
  // The rows before the zero row, the lists only when there are volumes.
  auto* rows = static_cast<PageTableRow*>(AllocateZeroedBuffer(RowCount * sizeof(PageTableRow)));
  if (rows == nullptr || Layout == nullptr) {
    FreePoolAndClear(&rows);
    FreePoolAndClear(&Layout);
    return EFI_OUT_OF_RESOURCES;
  }
  UINTN count = 0;
  for (UINTN i = 0; i < RowCount && Rows[i].ItemNumber != 0; ++i) {
    const UINT32 item = Rows[i].ItemNumber;
    // The list rows are skipped only in this temporary copy, unlike the rows the board switches
    // remove. The page tables keep them, so a later build with volumes present has the lists
    // again.
    if ((item == kFlashDriveListItem || item == kFlashFileListItem) && !FlashUtilityPage.VolumesPresent) continue;
    rows[count++] = Rows[i];
  }
  EFI_STATUS status = BuildPageTree(rows, count, Layout, RoleOfRow, kHandlerOnAction, Nodes);
  FreePoolAndClear(&rows);
  FreePoolAndClear(&Layout);
  if (!EFI_ERROR(status)) FinishTree(*Nodes);
  return status;
}

// Widgets are released first, while the nodes they hang on still exist. Then the shared file lines
// are detached, and only then are the nodes freed. Left attached, the lines could be freed with
// the payload and once more by FreeFileLines. A null tree is accepted, so repeated calls do no
// harm.
VOID FreeTree(UiElementNode** Nodes) {
  if (*Nodes == nullptr) return;
  ReleaseElementWidgets(*Nodes);
  // The file list's lines are the utility's, not the payload's.
  if (UiElementNode* list = FindElementById(*Nodes, kFlashFileListElement)) {
    if (ItemPayload* payload = PayloadOf(list)) payload->Texts = nullptr;
  }
  FreePageTreeNodes(Nodes);
}

UiDataRecord* FileListRecord() { return ElementData(FlashNode(kFlashFileListElement)); }
UiDataRecord* DriveListRecord() { return ElementData(FlashNode(kFlashDriveListElement)); }

// The page's root shows its ground picture (its layout names it), as the session's backdrop does.
VOID ShowFlashGround() {
  // The root has a control only once the tree is shown, so this has to follow ShowElementTree.
  // Before that it does nothing.
  if (CControl* control = ElementControl(FlashUtilityPage.FlashRoot)) {
    control->SetShowImage(1);
    control->SetHasContent(1);
    control->Redraw();
  }
}

// The flash page shown again at its file-list pane, the key focus on Focus's widget.
VOID ShowFlashPage(UiDataRecord* Focus) {
  // The tree is shown before the pane is selected, because SelectFlashPane needs the bar's control
  // and returns without it. A null Focus names no record for the key focus.
  FlashUtilityPageState& page = FlashUtilityPage;
  if (page.FlashRoot == nullptr) return;
  ShowElementTree(page.FlashRoot, Focus);
  SetupSession.CurrentPage = page.FlashRoot;
  SelectFlashPane(kFlashPaneFileList);
}

// The record of the list the key focus is in; the drive list's when it is in neither (as the page
// opens), none without lists.
UiDataRecord* FocusedListRecord() {
  // The focus usually sits on something inside a list, so the walk goes up through the parents
  // until it meets the file list's control. Ask before a dialog opens, as the focus can change
  // with it.
  CInputDispatcher* dispatcher = GetInputDispatcher();
  const CControl* focus =
      dispatcher != nullptr && dispatcher->FocusList != nullptr ? dispatcher->FocusList->CurrentControl() : nullptr;
  const CControl* files = ElementControl(FlashNode(kFlashFileListElement));
  for (const CControl* c = focus; c != nullptr && files != nullptr; c = c->GetParent()) {
    if (c == files) return FileListRecord();
  }
  return FlashUtilityPage.VolumesPresent ? DriveListRecord() : nullptr;
}

// The pane of the file list after a try that did not reset: the status line and the help again.
VOID BackToFilePane() {
  // Undoes ShowFlashProcessing: the status string that was overwritten is set again, the help area
  // whose widgets were released is made again, and showing the page hides the progress bar.
  SetDriverString(kStringStatusIdle, u"");
  Resync(FlashNode(kFlashStatusLineElement), kDirtyValue);
  Resync(FlashNode(kFlashHelpAreaElement), kDirtyRecreate);
  ShowFlashPage(FileListRecord());
}

// ---- what the page's handlers defer ----

enum class PageWork : UINT8 { None, Drive, File, Leave };
// There is one slot and no queue: a second choice made before the deferred call runs replaces the
// first. PendingIndex belongs to the same choice and is always written with it.
PageWork PendingWork = PageWork::None;
UINT32 PendingIndex = 0;

// The handlers use this because the real work frees the file lines and rebuilds the items of the
// very list that is calling. The work must be stored before the call is marked pending. Without a
// call object it is stored but nothing triggers it.
VOID Defer(PageWork Work, UINT32 Index) {
  PendingWork = Work;
  PendingIndex = Index;
  if (FlashUtilityPage.Call != nullptr) FlashUtilityPage.Call->MarkPending();
}

VOID ChooseDrive(UINT32 Index) {
  // The index is used both as the position in the volume list and as the number in fs<Index>:\, so
  // the drive list must show the volumes in that list's order. With an empty volume list any index
  // is refused.
  if (Index >= VolumeList.volumeCount) return;
  if (EFI_ERROR(SelectFlashVolume(Index))) return;
  RefreshFileList();
}

// The directory is read again, since RefreshFileList did not keep its listing. Line and entry
// match only because both functions use the same path and the same filters; a filter changed in
// one alone would open a different file from the one chosen. If the directory changed in between,
// the index refers to the new listing.
VOID ChooseFile(UINT32 Index) {
  if (VolumeList.volumeCount == 0) BuildVolumeList();
  const CHAR16* const filters[2] = {u".cap", u".CAP"};
  DirectoryListing* listing = ListDirectory(&VolumeList, FlashCurrentPath, filters);
  // The entry by its whole index, checked against the listing.
  if (listing == nullptr || Index >= listing->count || Index >= kMostFileListLines) {
    FreeDirectoryListing(&listing);
    return;
  }
  const CHAR16* name = listing->names[Index];
  // The parent entry is handled before the directory test. Otherwise EnterFlashDirectory would
  // append "..\" to the path instead of shortening it. At a volume's root LeaveFlashDirectory
  // fails and the list stays as it is.
  if (name[0] == u'.' && name[1] == u'.' && name[2] == 0) {
    if (!EFI_ERROR(LeaveFlashDirectory())) RefreshFileList();
    FreeDirectoryListing(&listing);
    return;
  }
  if (listing->isDirectory[Index]) {
    // The name points into the listing, so the listing is freed only after the name has been used.
    if (!EFI_ERROR(EnterFlashDirectory(name))) RefreshFileList();
    FreeDirectoryListing(&listing);
    return;
  }
  // The buffer holds both parts and the terminator: "fs0:\" and "A.CAP" need 5 + 5 + 1 = 11
  // characters. The path gets a copy of its own because the listing that holds the name is freed
  // before the flash starts.
  const UINTN chars = WideStringLength(FlashCurrentPath) + WideStringLength(name) + 1;
  auto* path = static_cast<CHAR16*>(AllocateZeroedBuffer(chars * sizeof(CHAR16)));
  if (path != nullptr) FormatWideString(path, chars, u"%s%s", FlashCurrentPath, name);
  FreeDirectoryListing(&listing);
  if (path == nullptr) return;
  // The status is not needed here. A successful flash ends in the reset sequence, which never
  // returns, so coming back means that nothing was flashed or the flash failed, and the page must
  // be restored either way.
  FlashFileFromVolume(path);
  FreePoolAndClear(&path);
  // Declined, refused or failed: the page again.
  BackToFilePane();
}

// ---- the dialogs ----

struct KnownBox {
  const CHAR16* Text;
  // The id is found by comparing the whole text. If a caller's wording changes without this table,
  // the box still appears, but with the caller's literal text instead of the translated string.
  UINT16 Id;
};
// The utility's texts that are strings of the driver's package: those boxes go by their ids.
constexpr KnownBox kKnownTexts[] = {
    {u"YvFlash", kStringFlashTitle},
    {u"Do you want to read this file?", kStringReadQuestion},
    {u"Reading failed!", kStringReadingFailed},
    {u"Selected file is not a UEFI BIOS!", kStringNotUefiBios},
    {u"Important Notice!!!", kStringBitlockerTitle},
    {u"Please back up your Bitlocker recovery key and suspend Bitlocker encryption in the operating system before "
     u"updating your BIOS.",
     kStringBitlockerText},
    {u"Update successfully! System will be reset!", kStringUpdateDone},
};

BOOLEAN SameText(const CHAR16* A, const CHAR16* B) {
  while (*A != 0 && *A == *B) ++A, ++B;
  // The loop stops at the first difference or at the end of A, so equality here means that both
  // texts ended together. "Yv" against "YvFlash" stops at 0 against 'F' and gives false.
  return *A == *B;
}

UINT16 IdOfText(const CHAR16* Text) {
  if (Text == nullptr) return 0;
  // An empty title has a string of its own, so a box with a known text and an empty title can
  // still go by ids. ShowBox does not accept that id for the text itself.
  if (Text[0] == 0) return kStringEmptyTitle;
  for (const KnownBox& known : kKnownTexts) {
    if (SameText(Text, known.Text)) return known.Id;
  }
  return 0;
}

// A box of two of the driver's strings when both texts are theirs, else a box of the two texts;
// a box that is not shown answers No.
UINT8 ShowBox(const CHAR16* Title, const CHAR16* Text, UINT8 Type) {
  const UINT16 titleId = IdOfText(Title);
  const UINT16 textId = IdOfText(Text);
  if (titleId != 0 && textId != 0 && textId != kStringEmptyTitle) return ShowMessageBoxIds(titleId, textId, Type);
  // Starts as a non-Yes answer, so a box that fails to open and leaves the result alone cannot
  // confirm a flash.
  UINT8 result = 1;
  ShowMessageBoxText(const_cast<CHAR16*>(TextOr(Title)), const_cast<CHAR16*>(TextOr(Text)), Type, &result);
  return result;
}

BOOLEAN PageAskYesNo(const CHAR16* Title, const CHAR16* Text) { return ShowBox(Title, Text, kBoxYesNo) == kAnswerYes; }

VOID PageShowMessage(const CHAR16* Title, const CHAR16* Text) {
  ShowBox(Title, Text, kBoxOk);
  // One more pass after the box has closed, so that the page is repainted before the caller goes
  // on with work that does not return to the modal loop.
  ScreenPass();
}

// The pass at the end runs even when the bar is missing or no buffer could be allocated, so the
// screen keeps up although the bar does not move.
VOID PageShowProgress(UINT32 Done, UINT32 Total) {
  CWidgetBase* widget = ElementWidget(FlashNode(kFlashProgressElement));
  if (widget != nullptr && Total != 0) {
    // A fresh buffer each time: the bar owns what it is given.
    auto* done = static_cast<UINT32*>(AllocateZeroedBuffer(sizeof(UINT32)));
    if (done != nullptr) {
      *done = Done;
      // The cast relies on the table giving this element the level-bar kind. Done becomes the
      // bar's property and must not be freed or reused here.
      static_cast<CLevelBarWidget*>(widget)->BindLevelData(done, Total);
    }
  }
  ScreenPass();
}

// The file name on the path line is composed from the driver's info record and is not the name the
// user picked. Path fs0:\, model M and version parts 16 and 08 give the label followed by
// fs0:\M-TARQ-1608.CAP. The three texts are formatted without a null check, so the caller must
// supply them.
VOID PageShowTarget(const CHAR8* Model, const CHAR8* VersionMajor, const CHAR8* VersionMinor) {
  FlashUtilityPageState& page = FlashUtilityPage;
  if (page.FlashRoot == nullptr) return;
  ShowElementTree(page.FlashRoot, nullptr);
  SetupSession.CurrentPage = page.FlashRoot;
  ScreenPass();
  CHAR16* label = DriverText(kStringFilePathLabel);
  SetDriverString(kStringFilePathLine, u"%s%s%a-TARQ-%a%a.CAP", TextOr(label), TextOr(FlashCurrentPath), Model,
                  VersionMajor, VersionMinor);
  FreePoolAndClear(&label);
  Resync(FlashNode(kFlashPathLineElement), kDirtyValue);
}

VOID PageShowProcessing() { ShowFlashProcessing(); }

}  // namespace

// ---- the pages ------------------------------------------------------------------------------------

EFI_STATUS BuildFlashUtilityPage() {
  FlashUtilityPageState& page = FlashUtilityPage;
  PrepareRows();
  // Unsupported internet update removes the area, its button and the separator together. The rows
  // go from this run's copy and FlashRowCount shrinks with them; the constant table is untouched.
  if (page.InternetUpdateSupported == 0) {
    const UINT32 internet[] = {kFlashInternetAreaItem, kFlashInternetButtonItem, kFlashInternetSeparatorItem};
    RemoveListItemsById(page.FlashRows, &page.FlashRowCount, internet, 3);
  }
  if (page.HideHeaderLogo != 0) {
    const UINT32 logo[] = {kFlashHeaderLogoItem};
    RemoveListItemsById(page.FlashRows, &page.FlashRowCount, logo, 1);
  }
  // The old tree is released before the new one is built, so a failed build leaves no flash page
  // rather than the earlier one. Pointers to nodes of the old tree are invalid from here on.
  FreeTree(&page.FlashRoot);
  EFI_STATUS status = BuildTree(page.FlashRows, page.FlashRowCount, MakeFlashLayout(), &page.FlashRoot);
  if (EFI_ERROR(status)) return status;
  // Exactly 1 replaces the button's string with string 0x257. Any other non-zero value keeps the
  // button with the string it has. The button is only marked here and is made again when the tree
  // is next synchronised.
  if (page.InternetUpdateSupported == 1) {
    CHAR16* offline = DriverText(kStringInternetOffline);
    SetDriverString(kStringInternetButton, u"%s", TextOr(offline));
    FreePoolAndClear(&offline);
    if (UiElementNode* button = FlashNode(kFlashInternetButtonElement)) button->Dirty = kDirtyRecreate;
  }
  return EFI_SUCCESS;
}

// Must run after the board switches are read, because InternetUpdateSupported decides which rows
// stay. On an error the caller must not show UpdateMethodRoot.
EFI_STATUS BuildUpdateMethodPage() {
  FlashUtilityPageState& page = FlashUtilityPage;
  PrepareRows();
  if (page.InternetUpdateSupported == 0) {
    const UINT32 internet[] = {kUpdateMethodInternetIconItem, kUpdateMethodInternetItem};
    RemoveListItemsById(page.MethodRows, &page.MethodRowCount, internet, 2);
  }
  FreeTree(&page.UpdateMethodRoot);
  return BuildTree(page.MethodRows, page.MethodRowCount, MakeMethodLayout(), &page.UpdateMethodRoot);
}

// The model comes from the installed flash driver, the version and date from this program's
// constants, so the version parts "16" and "07" appear as 1607. Without a driver none of the three
// strings is changed. Only strings are written, so this has to run before the page is shown for
// the labels to pick them up.
VOID ShowCurrentBiosInfo() {
  FlashProtocol* flash = LocateFlash();
  if (flash == nullptr) return;
  CHAR16* model = DriverText(kStringModelLabel);
  CHAR16* version = DriverText(kStringVersionLabel);
  CHAR16* date = DriverText(kStringDateLabel);
  SetDriverString(kStringCurrentModel, u"%s %a", TextOr(model), InfoText(flash, kFlashInfoModel));
  SetDriverString(kStringCurrentVersion, u"%s %a%a", TextOr(version), kRunningVersionMajor, kRunningVersionMinor);
  SetDriverString(kStringCurrentDate, u"%s%a", TextOr(date), kRunningBuildDate);
  FreePoolAndClear(&model);
  FreePoolAndClear(&version);
  FreePoolAndClear(&date);
}

// The installed protocol is only a condition here; the texts come from the arguments, and a null
// one is shown as empty. The whole new-image area is made again so that its three lines change
// together.
VOID ShowNewBiosInfo(const CHAR8* Model, const CHAR8* VersionMajor, const CHAR8* VersionMinor, const CHAR8* Date) {
  if (LocateFlash() == nullptr) return;
  CHAR16* model = DriverText(kStringModelLabel);
  CHAR16* version = DriverText(kStringVersionLabel);
  CHAR16* date = DriverText(kStringDateLabel);
  SetDriverString(kStringNewModel, u"%s%a", TextOr(model), Model != nullptr ? Model : "");
  SetDriverString(kStringNewVersion, u"%s%a%a", TextOr(version), VersionMajor != nullptr ? VersionMajor : "",
                  VersionMinor != nullptr ? VersionMinor : "");
  SetDriverString(kStringNewDate, u"%s%a", TextOr(date), Date != nullptr ? Date : "");
  FreePoolAndClear(&model);
  FreePoolAndClear(&version);
  FreePoolAndClear(&date);
  Resync(FlashNode(kFlashNewImageAreaElement), kDirtyRecreate);
}

// Builds the new lines completely before giving up the old ones, so a failed listing or allocation
// leaves the list as it was. It serves two moments: before the first show it only prepares the
// payload, and afterwards it also updates the path line and moves the key focus to the file list.
VOID RefreshFileList() {
  FlashUtilityPageState& page = FlashUtilityPage;
  if (FlashCurrentPath == nullptr) return;
  const CHAR16* const filters[2] = {u".cap", u".CAP"};
  DirectoryListing* listing = ListDirectory(&VolumeList, FlashCurrentPath, filters);
  if (listing == nullptr) return;
  const UINT16 count = listing->count < kMostFileListLines ? static_cast<UINT16>(listing->count) : kMostFileListLines;
  // One slot more than needed keeps the allocation above zero bytes for an empty directory and
  // leaves a null pointer behind the last line.
  auto** lines = static_cast<CHAR16**>(AllocateZeroedBuffer((count + 1) * sizeof(CHAR16*)));
  if (lines == nullptr) {
    FreeDirectoryListing(&listing);
    return;
  }
  for (UINT16 i = 0; i < count; ++i) {
    // The name, the size's or "<DIR>"'s column and the date.
    const UINTN chars = WideStringLength(listing->names[i]) + 64;
    // Besides the name, a line holds gaps, a column and the date. For a file that is 5 + 10 + 8 +
    // 16 = 39 characters, for a directory 10 + 5 + 8 + 16 = 39, so 64 leaves room for the
    // terminator and longer numbers. A line that gets no memory stays null but keeps its place, so
    // the later lines still match their entries.
    lines[i] = static_cast<CHAR16*>(AllocateZeroedBuffer(chars * sizeof(CHAR16)));
    if (lines[i] != nullptr) FormatFileListLine(listing, i, lines[i], chars);
  }
  FreeDirectoryListing(&listing);
  // From here until the payload gets the new array its Texts pointer is stale, so nothing that
  // draws or synchronises the list may come between.
  FreeFileLines();
  page.FileLines = lines;
  page.FileLineCount = count;
  UiElementNode* list = FlashNode(kFlashFileListElement);
  if (ItemPayload* payload = PayloadOf(list)) {
    payload->Texts = lines;
    payload->Count = count;
    payload->Current = 0;
  }
  // The list is bound anew (its items made again); before the page stands that waits for its show.
  if (list == nullptr) return;
  if (list->Dirty < kDirtyRebind) list->Dirty = kDirtyRebind;
  // Without a widget the page has not been shown yet. RunFlashUtility has already written the path
  // line by then and shows the page itself with the focus on the drive list.
  if (list->Widget == nullptr) return;
  CHAR16* label = DriverText(kStringFilePathLabel);
  SetDriverString(kStringFilePathLine, u"%s%s", TextOr(label), FlashCurrentPath);
  FreePoolAndClear(&label);
  Resync(FlashNode(kFlashPathLineElement), kDirtyValue);
  ShowFlashPage(ElementData(list));
}

// Any value other than kFlashPaneFileList brings the bar to the front. The bar's control exists
// only after the page is shown, so an earlier call has no effect. The parent is redrawn because
// hiding the bar uncovers what lies behind it.
VOID SelectFlashPane(UINT8 Pane) {
  CControl* bar = ElementControl(FlashNode(kFlashProgressElement));
  if (bar == nullptr) return;
  if (Pane == kFlashPaneFileList) {
    bar->SetVisible(0);
    bar->SendToBack();
  } else {
    bar->SetVisible(1);
    bar->BringToFront();
  }
  if (CControl* parent = bar->GetParent()) parent->Redraw();
}

// Copies string 0x234 over 0x235, the one the status row displays. The help area loses its widgets
// but keeps its node, which lets BackToFilePane make it again. The last step is a screen pass, so
// the pane is visible before the flash begins and the modal loop stands still.
VOID ShowFlashProcessing() {
  CHAR16* processing = DriverText(kStringProcessing);
  SetDriverString(kStringStatusIdle, u"%s", TextOr(processing));
  FreePoolAndClear(&processing);
  Resync(FlashNode(kFlashStatusLineElement), kDirtyRecreate);
  ReleaseElementWidgets(FlashNode(kFlashHelpAreaElement));
  SelectFlashPane(kFlashPaneProcessing);
  ScreenPass();
}

VOID LeaveFlashUtility() {
  FlashUtilityPageState& page = FlashUtilityPage;
  // No: the page again with the key focus in the list it was in, so that the keys go on working.
  UiDataRecord* focus = FocusedListRecord();
  if (ShowMessageBoxIds(kStringFlashTitle, kStringLeaveQuestion, kBoxYesNo) != kAnswerYes) {
    ShowFlashPage(focus);
    return;
  }
  // The session's page and record are put back before the earlier tree is shown, so that nothing
  // refers to the flash page any more. The pages themselves stay allocated: this runs inside the
  // deferred call, and ReleaseFlashUtility would release that very object.
  SetupSession.CurrentPage = page.SavedCurrentPage;
  SetupSession.CurrentRecord = page.SavedRecord;
  if (page.SavedShownTree != nullptr) ShowElementTree(page.SavedShownTree, page.SavedRecord);
  page.Open = FALSE;
  // In recovery mode there is no setup to go back to, so leaving means a cold reset. The loop
  // keeps the processor here while the reset takes effect.
  if (CurrentBootMode() == BOOT_IN_RECOVERY_MODE) {
    PlatformServices.RuntimeServices->ResetSystem(EfiResetCold, EFI_SUCCESS, 0, nullptr);
    for (;;) CpuPause();
  }
  // A remembered method would let a single press act at once the next time the method page opens.
  page.UpdateMethodChoice = kUpdateMethodNone;
}

VOID EFIAPI ReleaseFlashUtility() {
  FlashUtilityPageState& page = FlashUtilityPage;
  // Nothing the session keeps may name the pages once they are gone.
  if (SetupSession.CurrentPage != nullptr &&
      (SetupSession.CurrentPage == page.FlashRoot || SetupSession.CurrentPage == page.UpdateMethodRoot)) {
    // Only pointers into the two trees are replaced. A session that has already moved on to
    // another page keeps its own.
    SetupSession.CurrentPage = page.SavedCurrentPage;
    SetupSession.CurrentRecord = page.SavedRecord;
  }
  if (ElementShow.ShownTree != nullptr &&
      (ElementShow.ShownTree == page.FlashRoot || ElementShow.ShownTree == page.UpdateMethodRoot)) {
    ElementShow.ShownTree = nullptr;
    ElementShow.ShownRecord = nullptr;
  }
  // The trees go before the file lines, because FreeTree still finds the list's payload and
  // detaches the shared array. All pointers are null afterwards, so a second call finds nothing
  // left to release.
  FreeTree(&page.UpdateMethodRoot);
  FreeTree(&page.FlashRoot);
  FreeFileLines();
  if (page.Call != nullptr) page.Call->Release();
  page.Call = nullptr;
  PendingWork = PageWork::None;
  page.Open = FALSE;
  page.SavedShownTree = nullptr;
  page.SavedCurrentPage = nullptr;
  page.SavedRecord = nullptr;
}

EFI_STATUS EFIAPI RunFlashUtility(UINTN First, UINTN Second, UINTN Third) {
  (void)First, (void)Second, (void)Third;
  FlashUtilityPageState& page = FlashUtilityPage;
  // 1. The volumes.
  page.VolumesPresent = 1;
  // A failure and an empty list are treated alike: the page is built without the two lists. This
  // must be settled before the page is built, as BuildTree reads VolumesPresent.
  if (EFI_ERROR(BuildVolumeList()) || VolumeList.volumeCount == 0) {
    FreeVolumeList();
    page.VolumesPresent = 0;
  }
  // 2. The board's switches.
  UINT8 items[kBoardItemControlSize] = {};
  // A variable shorter than the buffer leaves the remaining switches at 0. A longer one makes
  // GetVariable fail with EFI_BUFFER_TOO_SMALL, and then all switches are 0, meaning that the logo
  // is shown and no internet update is offered.
  UINTN size = sizeof items;
  if (EFI_ERROR(PlatformServices.RuntimeServices->GetVariable(const_cast<CHAR16*>(u"SIBoardItemControl"),
                                                              const_cast<EFI_GUID*>(&gBoardItemControlVariableGuid),
                                                              nullptr, &size, items)))
    std::memset(items, 0, sizeof items);
  page.HideHeaderLogo = items[kBoardHideLogoByte];
  page.InternetUpdateSupported = items[kBoardInternetByte];
  // 3. The path and its line.
  EFI_STATUS status = ResetFlashPath();
  CHAR16* label = DriverText(kStringFilePathLabel);
  SetDriverString(kStringFilePathLine, u"%s%s", TextOr(label), FlashCurrentPath != nullptr ? FlashCurrentPath : u"");
  FreePoolAndClear(&label);
  // 4. The page and its lines.
  if (page.Call == nullptr) page.Call = new CFlashPageCall();
  EFI_STATUS built = BuildFlashUtilityPage();
  // The first failure is the one returned. The later steps still run after it, and each checks for
  // itself whether the page exists.
  if (EFI_ERROR(built) && !EFI_ERROR(status)) status = built;
  ShowCurrentBiosInfo();
  if (page.VolumesPresent) RefreshFileList();
  // 5. The page shown until now is kept; the flash page stands over it.
  if (!page.Open) {
    // Saved only when the utility is not open yet. On a second entry the page shown could be the
    // utility's own, and saving it would leave no way back to the setup.
    page.SavedShownTree = ElementShow.ShownTree;
    page.SavedCurrentPage = SetupSession.CurrentPage;
    page.SavedRecord = SetupSession.CurrentRecord;
  }
  page.Open = TRUE;
  if (page.FlashRoot != nullptr) {
    ShowElementTree(page.FlashRoot, page.VolumesPresent ? DriveListRecord() : nullptr);
    ShowFlashGround();
    SelectFlashPane(kFlashPaneFileList);
    SetupSession.CurrentPage = page.FlashRoot;
  }
  // 6. The flash-update boot mode's capsule (nothing in any other mode).
  const UINT32 mode = CurrentBootMode();
  // Runs after the page is shown, because the flash reports its progress through the page's
  // widgets. After a successful capsule flash the machine resets and the steps below are not
  // reached.
  FlashFromBootMode();
  // 7. The update-method page.
  if (page.InternetUpdateSupported != 0 && mode != BOOT_ON_FLASH_UPDATE && mode != BOOT_IN_RECOVERY_MODE &&
      !EFI_ERROR(BuildUpdateMethodPage())) {
    // The method page lies over the flash page, which stays built underneath and is shown again
    // once storage is chosen.
    ShowElementTree(page.UpdateMethodRoot, nullptr);
    // A box raised from the method page gives the method page back.
    SetupSession.CurrentPage = page.UpdateMethodRoot;
  }
  // 8. The request is taken.
  UINT8 cleared = 0;
  // Writes a single zero byte. SetVariable refuses to change the attributes of an existing
  // variable, so these must match the ones used where the request is stored, or it would stay set
  // and open the utility again.
  PlatformServices.RuntimeServices->SetVariable(
      const_cast<CHAR16*>(u"EnterYvUpdate"), const_cast<EFI_GUID*>(&gFlashUpdateRequestVariableGuid),
      EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS, sizeof cleared, &cleared);
  return status;
}

// ---- handlers -------------------------------------------------------------------------------------

UINTN EFIAPI OnDriveSelected(UiDataRecord* Record, UINT32 Request) {
  // Request is either one of the two special values or the index of the chosen item. For a fill
  // the list borrows the volume list's names, so the volume list must outlive the payload's use of
  // them. The count is capped before it is narrowed to 16 bits.
  if (Request == kListFill) {
    if (ItemPayload* payload = Record != nullptr ? static_cast<ItemPayload*>(Record->Payload) : nullptr) {
      payload->Texts = VolumeList.sizedNames;
      payload->Count = VolumeList.volumeCount < kMostFileListLines ? static_cast<UINT16>(VolumeList.volumeCount)
                                                                   : kMostFileListLines;
    }
    return 0;
  }
  Defer(Request == kListLeave ? PageWork::Leave : PageWork::Drive, Request);
  return 0;
}

UINTN EFIAPI OnFileSelected(UiDataRecord* Record, UINT32 Request) {
  (void)Record;
  if (VolumeList.volumeCount == 0) BuildVolumeList();
  // Nothing to fill here: FinishTree and RefreshFileList have already put the lines into the
  // payload.
  if (Request == kListFill) return 0;
  Defer(Request == kListLeave ? PageWork::Leave : PageWork::File, Request);
  return 0;
}

UINTN EFIAPI OnFlashEscape(UiDataRecord* Record) {
  (void)Record;
  CEventManager* manager = GetEventManager();
  // The root's action can come from other keys as well, so the event manager's last key is checked
  // for the UEFI scan code of Escape.
  if (manager != nullptr && manager->Key.ScanCode == kScanEscape) Defer(PageWork::Leave, 0);
  return 0;
}

UINTN EFIAPI OnFlashExitButton(UiDataRecord* Record) {
  (void)Record;
  Defer(PageWork::Leave, 0);
  return 0;
}

UINTN EFIAPI OnFlashInternetButton(UiDataRecord* Record) {
  (void)Record;
  // Called directly from the handler, unlike the list choices, which are deferred.
  RunInternetUpdate();
  return 0;
}

UINTN EFIAPI OnStorageMethodChosen(UiDataRecord* Record) {
  (void)Record;
  FlashUtilityPageState& page = FlashUtilityPage;
  // The first press only marks the method and the second carries it out. Pressing storage, then
  // internet, then storage again merely marks storage, since each change of method starts over.
  if (page.UpdateMethodChoice != kUpdateMethodStorage) {
    page.UpdateMethodChoice = kUpdateMethodStorage;
    return 0;
  }
  page.UpdateMethodChoice = kUpdateMethodNone;
  ShowFlashPage(page.VolumesPresent ? DriveListRecord() : nullptr);
  return 0;
}

UINTN EFIAPI OnInternetMethodChosen(UiDataRecord* Record) {
  (void)Record;
  FlashUtilityPageState& page = FlashUtilityPage;
  if (page.UpdateMethodChoice != kUpdateMethodInternet) {
    page.UpdateMethodChoice = kUpdateMethodInternet;
    return 0;
  }
  // When the network stack is not ready the choice stays marked, so the next press or Next tries
  // again at once.
  if (EnsureNetworkStackEnabled()) {
    page.UpdateMethodChoice = kUpdateMethodNone;
    // The method page is left: the network page and the flash stand over the flash page.
    if (page.FlashRoot != nullptr) SetupSession.CurrentPage = page.FlashRoot;
    RunInternetUpdate();
  }
  return 0;
}

UINTN EFIAPI OnUpdateMethodNext(UiDataRecord* Record) {
  // The choice already equals the handler's own method, so the handler takes its second-press
  // branch and acts immediately. With nothing marked, Next does nothing.
  if (FlashUtilityPage.UpdateMethodChoice == kUpdateMethodStorage) return OnStorageMethodChosen(Record);
  if (FlashUtilityPage.UpdateMethodChoice == kUpdateMethodInternet) return OnInternetMethodChosen(Record);
  return 0;
}

VOID RunDeferredFlashPageWork() {
  const PageWork work = PendingWork;
  const UINT32 index = PendingIndex;
  // The slot is emptied before the work starts, not after. The work can open dialogs that run the
  // modal loop, and a choice deferred meanwhile would be wiped out by a later reset. Work still
  // pending after the utility was left is dropped by the check on Open.
  PendingWork = PageWork::None;
  if (!FlashUtilityPage.Open) return;
  switch (work) {
    case PageWork::Drive: ChooseDrive(index); break;
    case PageWork::File: ChooseFile(index); break;
    case PageWork::Leave: LeaveFlashUtility(); break;
    case PageWork::None: break;
  }
}

// ---- the dialogs ----------------------------------------------------------------------------------

FlashUtilityUiOperations FlashUtilityPageUi() {
  // The members are filled by position, so the order must follow FlashUtilityUiOperations. The six
  // signatures all differ, so the compiler rejects a swapped pair.
  return {PageAskYesNo, PageShowMessage, ShowNewBiosInfo, PageShowProcessing, PageShowProgress, PageShowTarget};
}

VOID ResetFlashUtilityPageState() {
  // Must come before the memset, which would otherwise erase the only pointers to the trees, the
  // lines and the deferred call. The memset also clears RowsPrepared, so the next run starts from
  // the full tables.
  ReleaseFlashUtility();
  PendingWork = PageWork::None;
  PendingIndex = 0;
  std::memset(&FlashUtilityPage, 0, sizeof FlashUtilityPage);
}
