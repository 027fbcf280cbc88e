// Layout tables: rows of (element node id, attribute id, value) in the driver's data, turned into
// each element node's attribute list with every value at the width of its attribute id, and the
// positions and sizes scaled from the 1024 x 768 design to the screen.
#pragma once

#include "SetupRecords.h"
#include "UiElementNode.h"
#include "uefi/UefiBase.h"

// The update level ApplyLayoutAttributes leaves on every node.
constexpr UINT8 kLayoutAppliedLevel = 4;

// The design-to-screen factors, kept as the screen's size over the design's 1024 x 768 (the
// graphical setup sets them at its start): exact ratios, so no floating point enters the driver
// and a value scales to the same pixel on every build.
struct LayoutScale {
  UINT32 ScreenWidth;
  UINT32 ScreenHeight;
};
constexpr UINT32 kLayoutDesignWidth = 1024;
constexpr UINT32 kLayoutDesignHeight = 768;
extern LayoutScale gLayoutScale;
// Factors for a screen of Width x Height pixels (0 keeps the design size).
VOID SetLayoutScaleForScreen(UINT32 Width, UINT32 Height);

// How one attribute id's value is stored in a list.
enum LayoutValueClass : UINT8 {
  kLayoutSkipped = 0,
  kLayoutSignedX,    // 4 bytes, signed, x horizontal factor
  kLayoutSignedY,    // 4 bytes, signed, x vertical factor
  kLayoutUnsignedX,  // 4 bytes, unsigned, x horizontal factor
  kLayoutUnsignedY,  // 4 bytes, unsigned, x vertical factor
  kLayoutWord32,     // 4 bytes as written
  kLayoutByte,
  kLayoutWord16,
  kLayoutWord64,
  kLayoutGuid,  // 16 bytes
};
LayoutValueClass LayoutAttributeClass(UINT32 AttributeId);
// Bytes the class stores: 0 for skipped ids.
UINT16 LayoutClassWidth(LayoutValueClass Class);

// The node and all its descendants: update level 4, and the list of the node id's run when the
// table (ended by node id 0) has one. The first failed allocation stops the walk.
EFI_STATUS ApplyLayoutAttributes(UiElementNode* Node, const LayoutAttributeRow* Table);
// Frees *List and builds the run starting at Rows (ended by attribute id 0) into it.
EFI_STATUS BuildLayoutAttributeList(LayoutAttribute** List, const LayoutAttributeRow* Rows);
// Frees every node of *List and clears it.
VOID FreeLayoutAttributeList(LayoutAttribute** List);
// The first attribute of the list with the id, or null.
const LayoutAttribute* FindLayoutAttribute(const LayoutAttribute* List, UINT32 AttributeId);

// Factors back to 1.0; the driver's teardown calls it.
VOID ResetLayoutAttributeState();
