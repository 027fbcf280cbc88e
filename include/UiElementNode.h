// The element tree of the graphical setup: a node says which widget kind shows it, how its value
// is typed and which data record it shows; the record points into the forms model (an engine
// record) or at a built-in item of a page (an item record). Pages and dialogs are trees of nodes
// built from static page tables or from the forms model's controls; the graphical setup's element
// tree (setupapp/ElementTree.h) owns the operations.
#pragma once

#include "SetupRecords.h"
#include "uefi/UefiBase.h"

struct UiDataRecord;

// The data word of a node without a record (all ones): every pass that reads data passes it over.
constexpr UINTN kNoElementData = ~static_cast<UINTN>(0);

struct UiElementNode {
  UiDataRecord* Data;           // the record shown; null or kNoElementData for none
  UINT32 ValueType;             // kValue... of include/ValueDescriptor.h, 0 = no value
  UINT32 ValueKind;             // kDesc... of the descriptor the widget gets, 0 = none; 111 a field range
  UINT32 ElementKind;           // kElement... below
  VOID* Widget;                 // the CWidgetBase made for the node (for kElementView its plain CControl)
  LayoutAttribute* Attributes;  // owned: the node's layout attribute list
  UINT8 Dirty;                  // kDirty... below; raised by the marking passes, cleared by a sync
  UINT8 HasHandler;             // 1: the widget's events go to the element event handler
  UINT32 ElementId;             // the id the layout rows and the look-ups name
  UINT32 ItemNumber;            // the row number in its page table
  UiElementNode* Parent;
  UiElementNode* FirstChild;
  UiElementNode* Next;
  UiElementNode* Prev;
};
static_assert(offsetof(UiElementNode, ValueType) == 8);
static_assert(offsetof(UiElementNode, ElementKind) == 16);
static_assert(offsetof(UiElementNode, Widget) == 24);
static_assert(offsetof(UiElementNode, Attributes) == 32);
static_assert(offsetof(UiElementNode, Dirty) == 40);
static_assert(offsetof(UiElementNode, HasHandler) == 41);
static_assert(offsetof(UiElementNode, ElementId) == 44);
static_assert(offsetof(UiElementNode, ItemNumber) == 48);
static_assert(offsetof(UiElementNode, Parent) == 56);
static_assert(offsetof(UiElementNode, Prev) == 80);
static_assert(sizeof(UiElementNode) == 88);

// Dirty levels, acted on at the next sync.
constexpr UINT8 kDirtyClean = 0;
constexpr UINT8 kDirtyState = 1;     // the condition state changed
constexpr UINT8 kDirtyValue = 2;     // the text or value changed (then the state)
constexpr UINT8 kDirtyRebind = 4;    // descriptor, value, focusability, state
constexpr UINT8 kDirtyRecreate = 8;  // the subtree's widgets are made again

// The record's kinds.
constexpr UINT32 kRecordEngine = 4096;  // the payload is a forms-model record
constexpr UINT32 kRecordItem = 4097;    // the payload is a page's built-in item

// Condition states of a record.
constexpr UINT8 kRecordNormal = 0;
constexpr UINT8 kRecordGrayed = 1;
constexpr UINT8 kRecordHidden = 2;

// What a role 0x10012 row calls to show (Data null) or clear its help text.
typedef VOID(EFIAPI* ELEMENT_HELP_CALLBACK)(UiDataRecord* Record, VOID* Data);

struct UiDataRecord {
  UINT32 Kind;     // kRecordEngine or kRecordItem
  UINT32 SubKind;  // the role; for an item record below 0x10004 a string id of the driver's package
  VOID* Options;   // owned: a one-of's option list (setupapp/FormElements.h), rebuilt when read
  VOID* Payload;   // not owned (except a form page's own record, role 0x10010)
  UINT8 State;     // kRecordNormal, kRecordGrayed or kRecordHidden
  UINT8 Shared;    // another tree holds the record too: the release of a page tree leaves it
  UINT8 Reserved[2];
  UINT32 Serial;           // the record's page identity once a page of it was shown; 0 until then
  UINT8* Text;             // owned: the text or value bytes fetched last
  UINT32 TextLength;       // bytes
  UINT8 RefreshCountdown;  // periodic refresh of form rows; 0 = none
  UINT8 RefreshReload;
  ELEMENT_HELP_CALLBACK HelpCallback;
  UINT64 FavoriteKey[2];  // the advanced page's: the key of the control focused last
  UINT16 PageId;          // and the page and form the record's form page stands for
  UINT16 FormId;
};
static_assert(offsetof(UiDataRecord, Options) == 8);
static_assert(offsetof(UiDataRecord, Payload) == 16);
static_assert(offsetof(UiDataRecord, State) == 24);
static_assert(offsetof(UiDataRecord, Text) == 32);
static_assert(offsetof(UiDataRecord, TextLength) == 40);
static_assert(offsetof(UiDataRecord, RefreshCountdown) == 44);
static_assert(offsetof(UiDataRecord, HelpCallback) == 48);
static_assert(offsetof(UiDataRecord, FavoriteKey) == 56);
static_assert(offsetof(UiDataRecord, PageId) == 72);
static_assert(sizeof(UiDataRecord) == 80);

// The node's record, or null when it has none.
inline UiDataRecord* ElementData(const UiElementNode* Node) {
  if (Node == nullptr || reinterpret_cast<UINTN>(Node->Data) == kNoElementData) return nullptr;
  return Node->Data;
}

// The element kinds: what the widget factory makes for a node (widgets/WidgetFactory.h).
constexpr UINT32 kElementLabel = 1001;
constexpr UINT32 kElementSettingRow = 1002;
constexpr UINT32 kElementToggle = 1003;
constexpr UINT32 kElementOptionList = 1004;
constexpr UINT32 kElementIconButton = 1005;
constexpr UINT32 kElementEdit = 1006;
constexpr UINT32 kElementView = 1007;  // a plain control of screen size, no widget
constexpr UINT32 kElementDropDown = 1008;
constexpr UINT32 kElementDialGauge = 1009;
constexpr UINT32 kElementDateEdit = 1010;
constexpr UINT32 kElementTimeEdit = 1011;
constexpr UINT32 kElementLevelBar = 1012;
constexpr UINT32 kElementOptionItem = 1013;
constexpr UINT32 kElementNoWidget = 1014;
constexpr UINT32 kElementClock = 1015;
constexpr UINT32 kElementGraph = 1016;
constexpr UINT32 kElementIconTextButton = 1017;
constexpr UINT32 kElementShape = 1018;
constexpr UINT32 kElementPicture = 1019;
constexpr UINT32 kElementCrossFade = 1020;
constexpr UINT32 kElementImageButton = 1021;
constexpr UINT32 kElementHotZoneRow = 1022;
constexpr UINT32 kElementPage = 2001;
constexpr UINT32 kElementVerticalList = 2002;
constexpr UINT32 kElementHorizontalList = 2003;
constexpr UINT32 kElementPack = 2004;
constexpr UINT32 kElementStack = 2005;
constexpr UINT32 kElementDragReorder = 2006;
constexpr UINT32 kElementGrid = 2007;
constexpr UINT32 kElementTreeNode = 2008;
constexpr UINT32 kElementFanCurve = 2009;
constexpr UINT32 kElementTimedPage = 2010;
constexpr UINT32 kElementSetupPage = 2011;
