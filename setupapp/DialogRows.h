// The pieces of the dialogs' layout tables: rows of one attribute, a node's place, the interface
// font, the end of a node's run, and the button look the dialogs share (the confirm dialog's).
#pragma once

#include "SetupGuids.h"
#include "SetupRecords.h"
#include "gui/widget/LayoutAttributeIds.h"
#include "setupapp/DialogLayout.h"
#include "uefi/UefiBase.h"

namespace dialogrows {

constexpr LayoutAttributeRow Row(UINT32 Node, UINT32 Id, UINT64 Value) {
  return {Node,
          Id,
          {static_cast<UINT8>(Value), static_cast<UINT8>(Value >> 8), static_cast<UINT8>(Value >> 16),
           static_cast<UINT8>(Value >> 24), static_cast<UINT8>(Value >> 32), static_cast<UINT8>(Value >> 40),
           static_cast<UINT8>(Value >> 48), static_cast<UINT8>(Value >> 56)}};
}

// The interface font (the first of the font table) as a node's font.
constexpr LayoutAttributeRow Text(UINT32 Node) {
  const EFI_GUID& g = gUiDefaultFontFileGuid;
  return {Node,
          kAttrFontFile,
          {static_cast<UINT8>(g.Data1), static_cast<UINT8>(g.Data1 >> 8), static_cast<UINT8>(g.Data1 >> 16),
           static_cast<UINT8>(g.Data1 >> 24), static_cast<UINT8>(g.Data2), static_cast<UINT8>(g.Data2 >> 8),
           static_cast<UINT8>(g.Data3), static_cast<UINT8>(g.Data3 >> 8), g.Data4[0], g.Data4[1], g.Data4[2],
           g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]}};
}

// The end of a node's run.
constexpr LayoutAttributeRow End(UINT32 Node) { return {Node, 0, {}}; }

}  // namespace dialogrows

// The x, y, width and height rows of a node.
#define FWSETUP_RECT(Node, X, Y, W, H)                                                                      \
  dialogrows::Row(Node, kAttrX, X), dialogrows::Row(Node, kAttrY, Y), dialogrows::Row(Node, kAttrWidth, W), \
      dialogrows::Row(Node, kAttrHeight, H)

// A button of the dialogs at its place: the confirm dialog's look (white text on its dark grey
// fill, the cyan focus and hover colours, grey when disabled), font size 14, the interface font;
// the node's run ends.
#define FWSETUP_DIALOG_BUTTON(Node, X, Y, W, H)                                                                 \
  FWSETUP_RECT(Node, X, Y, W, H), dialogrows::Row(Node, kAttrAlignment, 1), dialogrows::Row(Node, 328, 1),      \
      dialogrows::Row(Node, kAttrDrawFill, 1), dialogrows::Row(Node, kAttrDrawOutline, 1),                      \
      dialogrows::Row(Node, kAttrDrawShadow, 1), dialogrows::Row(Node, kAttrTextColour, 0xFFFFFFFF),            \
      dialogrows::Row(Node, kAttrTextColourFocused, 0xFFFFFFFF),                                                \
      dialogrows::Row(Node, kAttrTextColourDisabled, 0xFF727271),                                               \
      dialogrows::Row(Node, kAttrTextColourHover, 0xFF1CECFE),                                                  \
      dialogrows::Row(Node, kAttrTextColourHoverFocused, 0xFFFFFFFF), dialogrows::Row(Node, 1000, kButtonFill), \
      dialogrows::Row(Node, 1001, 0xCC1CECFE), dialogrows::Row(Node, 1002, 0xFF727271),                         \
      dialogrows::Row(Node, 1003, 0xCC1CECFE), dialogrows::Row(Node, 1004, 0xCC1CECFE),                         \
      dialogrows::Row(Node, 1005, 1), dialogrows::Row(Node, 1006, 0xCC1CECFE), dialogrows::Row(Node, 1007, 1),  \
      dialogrows::Row(Node, 1008, 1), dialogrows::Row(Node, 1009, 0xCC1CECFE),                                  \
      dialogrows::Row(Node, kAttrTextSize, 14), dialogrows::Text(Node), dialogrows::End(Node)

// The driver's strings of the dialogs' buttons.
constexpr UINT16 kOkStringId = 0x38;
constexpr UINT16 kCancelStringId = 0x39;
