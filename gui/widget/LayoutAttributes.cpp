/*
 * Turns rows of a layout table into a list of attribute values per element node, with positions
 * and sizes already converted to the screen. ApplyLayoutAttributes walks the tree and looks up
 * each node's rows; BuildLayoutAttributeList classifies them through kClassRanges, scales or
 * copies the values and appends them to the list that FindLayoutAttribute searches. The scale in
 * gLayoutScale is read only while a list is built, so SetLayoutScaleForScreen has to run before
 * ApplyLayoutAttributes, and a later change leaves finished lists as they are.
 */
#include "gui/widget/LayoutAttributes.h"

#include <cstring>

#include "engine/base/BaseLib.h"
#include "engine/model/LayoutLists.h"
#include "gui/widget/LayoutAttributeIds.h"

// Screen equal to design is a ratio of 1, so lists built before a screen size is set keep the
// table's numbers.
LayoutScale gLayoutScale = {kLayoutDesignWidth, kLayoutDesignHeight};

namespace {

// The fill of freed pool: a list that reaches it was freed under its owner.
constexpr UINT32 kFreedPoolId = 0xAFAFAFAF;

// Both ends are inclusive and the first range holding an id decides. A new attribute id needs an
// entry here, or BuildLayoutAttributeList drops its rows.
struct ClassRange {
  UINT16 First;
  UINT16 Last;
  LayoutValueClass Class;
};

// Ids in no range are skipped. The numbered ones are ids that the widget classes read for
// themselves.
constexpr ClassRange kClassRanges[] = {
    {kAttrX, kAttrX, kLayoutSignedX},
    {kAttrHorizontalMargin, kAttrHorizontalMargin, kLayoutSignedX},
    {333, 334, kLayoutSignedX},
    {kAttrY, kAttrY, kLayoutSignedY},
    {kAttrVerticalMargin, kAttrVerticalMargin, kLayoutSignedY},
    {kAttrWidth, kAttrWidth, kLayoutUnsignedX},
    {350, 351, kLayoutUnsignedX},
    {362, 365, kLayoutUnsignedX},
    {402, 404, kLayoutUnsignedX},
    {513, 513, kLayoutUnsignedX},
    {527, 527, kLayoutUnsignedX},
    {537, 537, kLayoutUnsignedX},
    {kAttrHeight, kAttrHeight, kLayoutUnsignedY},
    {kAttrTextSize, kAttrTextSize, kLayoutUnsignedY},
    {512, 512, kLayoutUnsignedY},
    {528, 528, kLayoutUnsignedY},
    {538, 538, kLayoutUnsignedY},
    {kAttrTextColour, kAttrBackgroundColour, kLayoutWord32},
    {kAttrTextColourFocused, kAttrTextColourHoverFocused, kLayoutWord32},
    {kAttrBackgroundColourFocused, kAttrLayoutWordLast, kLayoutWord32},
    {389, 389, kLayoutWord32},
    {397, 397, kLayoutWord32},
    {407, 407, kLayoutWord32},
    {517, 518, kLayoutWord32},
    // The frame's colours, the widget classes' colours between them and the active item's.
    {kAttrFillColourFirst, kAttrActiveItemTextColour, kLayoutWord32},
    {kAttrAlignment, kAttrAlignment, kLayoutByte},
    {328, 328, kLayoutByte},
    {kAttrAlpha, kAttrAutoSize, kLayoutByte},
    {kAttrFocusable, kAttrFocusable, kLayoutByte},
    {348, 349, kLayoutByte},
    {352, 355, kLayoutByte},
    {kAttrTracksActiveItem, kAttrTracksActiveItem, kLayoutByte},
    {388, 388, kLayoutByte},
    {390, 392, kLayoutByte},
    {kAttrDrawFill, kAttrDrawShadow, kLayoutByte},
    {398, 401, kLayoutByte},
    {405, 406, kLayoutByte},
    {408, 408, kLayoutByte},
    {kAttrKeyDelegation, kAttrKeyDelegation, kLayoutByte},
    {kAttrResourceIndexNormal, kAttrResourceIndexFocused, kLayoutWord16},
    {kAttrResourceIndexHover, kAttrResourceIndexHoverFocused, kLayoutWord16},
    {kAttrIconIndexFirst, kAttrIconIndexLast, kLayoutWord16},
    {549, 558, kLayoutWord16},
    {562, 564, kLayoutWord16},
    {582, 597, kLayoutWord16},
    {599, 605, kLayoutWord16},
    {356, 361, kLayoutWord64},
    {387, 387, kLayoutWord64},
    {kAttrFontFile, kAttrFontFile, kLayoutGuid},
    {kAttrImageFileNormal, kAttrImageFileNormal, kLayoutGuid},
    {kAttrImageFileFocused, kAttrImageFileFocused, kLayoutGuid},
    {kAttrImageFileHover, kAttrImageFileHoverFocused, kLayoutGuid},
    {kAttrResourceFileNormal, kAttrResourceFileFocused, kLayoutGuid},
    {kAttrResourceFileHover, kAttrResourceFileHoverFocused, kLayoutGuid},
    // The fourth icon slot's file is not kept.
    {kAttrIconFileFirst, kAttrIconFileFirst + 2, kLayoutGuid},
    {kAttrIconFileLast, kAttrIconFileLast, kLayoutGuid},
    {501, 510, kLayoutGuid},
    {514, 516, kLayoutGuid},
    {519, 526, kLayoutGuid},
    {529, 536, kLayoutGuid},
    {539, 548, kLayoutGuid},
    {559, 561, kLayoutGuid},
    {565, 571, kLayoutGuid},
    {573, 581, kLayoutGuid},
};

// Value x Screen / Design, truncated toward 0; beyond 32 bits the result saturates.
INT32 ScaleSigned(INT32 Value, UINT32 Screen, UINT32 Design) {
  // Multiplying in 64 bits before dividing keeps the fraction until the end and cannot overflow.
  // With a design of 1000 and a screen of 1500, -5 becomes -7500 / 1000 = -7.
  const INT64 scaled = static_cast<INT64>(Value) * static_cast<INT64>(Screen) / static_cast<INT64>(Design);
  if (scaled > 0x7FFFFFFF) return 0x7FFFFFFF;
  // The minimum is written as a subtraction because 0x80000000 is an unsigned literal, and its
  // negation would stay positive.
  if (scaled < -0x7FFFFFFF - 1) return -0x7FFFFFFF - 1;
  return static_cast<INT32>(scaled);
}

UINT32 ScaleUnsigned(UINT32 Value, UINT32 Screen, UINT32 Design) {
  const UINT64 scaled = static_cast<UINT64>(Value) * Screen / Design;
  return scaled > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<UINT32>(scaled);
}

}  // namespace

VOID SetLayoutScaleForScreen(UINT32 Width, UINT32 Height) {
  // Each axis falls back on its own, so a zero width leaves x values unscaled while y values still
  // follow the height.
  gLayoutScale.ScreenWidth = Width != 0 ? Width : kLayoutDesignWidth;
  gLayoutScale.ScreenHeight = Height != 0 ? Height : kLayoutDesignHeight;
}

LayoutValueClass LayoutAttributeClass(UINT32 AttributeId) {
  for (const ClassRange& range : kClassRanges) {
    if (AttributeId >= range.First && AttributeId <= range.Last) return range.Class;
  }
  return kLayoutSkipped;
}

UINT16 LayoutClassWidth(LayoutValueClass Class) {
  switch (Class) {
    case kLayoutSkipped: return 0;
    case kLayoutByte: return 1;
    case kLayoutWord16: return 2;
    case kLayoutWord64: return 8;
    case kLayoutGuid: return 16;
    // The four scaled classes and kLayoutWord32 are all 32 bits wide.
    default: return 4;
  }
}

VOID FreeLayoutAttributeList(LayoutAttribute** List) {
  if (List == nullptr) return;
  LayoutAttribute* node = *List;
  while (node != nullptr && node->Id != 0 && node->Id != kFreedPoolId) {
    // The link is read first because it lies in the memory about to be freed.
    LayoutAttribute* next = node->Next;
    FreePoolAndClear(&node);
    node = next;
  }
  *List = nullptr;
}

EFI_STATUS BuildLayoutAttributeList(LayoutAttribute** List, const LayoutAttributeRow* Rows) {
  if (List == nullptr || Rows == nullptr) return EFI_INVALID_PARAMETER;
  // The old list goes before the new one is built in a local, so after a failure the caller holds
  // an empty list, neither the old values nor half of the new ones.
  FreeLayoutAttributeList(List);
  LayoutAttribute* built = nullptr;
  for (const LayoutAttributeRow* row = Rows; row->AttributeId != 0; ++row) {
    const LayoutValueClass cls = LayoutAttributeClass(row->AttributeId);
    if (cls == kLayoutSkipped) continue;
    UINT8 value[16];
    // All 16 bytes are copied whatever the class, so every row must provide that many; the class
    // width passed on below decides how many count.
    memcpy(value, row->Value, sizeof value);
    UINT32 word = 0;
    memcpy(&word, row->Value, sizeof word);
    switch (cls) {
      case kLayoutSignedX:
      case kLayoutSignedY: {
        const INT32 scaled =
            cls == kLayoutSignedX
                ? ScaleSigned(static_cast<INT32>(word), gLayoutScale.ScreenWidth, kLayoutDesignWidth)
                : ScaleSigned(static_cast<INT32>(word), gLayoutScale.ScreenHeight, kLayoutDesignHeight);
        memcpy(value, &scaled, sizeof scaled);
        break;
      }
      case kLayoutUnsignedX:
      case kLayoutUnsignedY: {
        const UINT32 scaled = cls == kLayoutUnsignedX
                                  ? ScaleUnsigned(word, gLayoutScale.ScreenWidth, kLayoutDesignWidth)
                                  : ScaleUnsigned(word, gLayoutScale.ScreenHeight, kLayoutDesignHeight);
        memcpy(value, &scaled, sizeof scaled);
        break;
      }
      default: break;
    }
    EFI_STATUS status = AppendValueRecord(&built, row->AttributeId, LayoutClassWidth(cls), value);
    if (EFI_ERROR(status)) {
      FreeLayoutAttributeList(&built);
      return status;
    }
  }
  *List = built;
  return EFI_SUCCESS;
}

EFI_STATUS ApplyLayoutAttributes(UiElementNode* Node, const LayoutAttributeRow* Table) {
  if (Node == nullptr || Table == nullptr) return EFI_INVALID_PARAMETER;
  // Set before the lookup, so nodes without rows in the table are marked too.
  Node->Dirty = kLayoutAppliedLevel;
  for (const LayoutAttributeRow* row = Table; row->NodeId != 0; ++row) {
    if (row->NodeId != Node->ElementId) continue;
    // The builder reads on from this row until an AttributeId of 0 and does not check NodeId. With
    // rows (7, 301), (7, 303), (7, 0), (9, 301) as node and attribute, node 7 gets two values. The
    // closing row needs a nonzero NodeId unless it ends the table, or the search for node 9 would
    // stop there.
    EFI_STATUS status = BuildLayoutAttributeList(&Node->Attributes, row);
    if (EFI_ERROR(status)) return status;
    break;
  }
  // Siblings in a loop, children by recursion: the stack grows with the tree's depth only.
  for (UiElementNode* child = Node->FirstChild; child != nullptr; child = child->Next) {
    EFI_STATUS status = ApplyLayoutAttributes(child, Table);
    // A failure ends the whole walk; nodes visited earlier keep their new lists.
    if (EFI_ERROR(status)) return status;
  }
  return EFI_SUCCESS;
}

// The result points into the list, so it is valid only until that list is freed or rebuilt. A null
// list simply finds nothing.
const LayoutAttribute* FindLayoutAttribute(const LayoutAttribute* List, UINT32 AttributeId) {
  for (const LayoutAttribute* node = List; node != nullptr; node = node->Next) {
    if (node->Id == AttributeId) return node;
  }
  return nullptr;
}

VOID ResetLayoutAttributeState() { gLayoutScale = {kLayoutDesignWidth, kLayoutDesignHeight}; }
