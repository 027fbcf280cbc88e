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
