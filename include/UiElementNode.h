// The element-tree node a widget shows. Only the members that the layout tables set are here;
// the graphical setup's element tree adds the rest.
#pragma once

#include "SetupRecords.h"
#include "uefi/UefiBase.h"

struct UiElementNode {
  LayoutAttribute* Attributes;  // owned: the node's layout attribute list
  UINT8 UpdateLevel;            // 4 once the layout tables have been applied
  UINT32 NodeId;
  UiElementNode* FirstChild;
  UiElementNode* NextSibling;
};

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
