// Layout rows of the dialogs' static tables, made at compile time: a number in a row's first bytes
// (little-endian, as the attribute list reads it), a GUID in its sixteen, and the two end marks.
#pragma once

#include "SetupRecords.h"
#include "uefi/UefiBase.h"

constexpr LayoutAttributeRow LayoutNumber(UINT32 Node, UINT32 Attribute, UINT64 Value) {
  LayoutAttributeRow row{Node, Attribute, {}};
  for (UINTN i = 0; i < sizeof Value; ++i) row.Value[i] = static_cast<UINT8>(Value >> (8 * i));
  return row;
}

constexpr LayoutAttributeRow LayoutGuid(UINT32 Node, UINT32 Attribute, const EFI_GUID& Guid) {
  LayoutAttributeRow row{Node, Attribute, {}};
  for (UINTN i = 0; i < 4; ++i) row.Value[i] = static_cast<UINT8>(Guid.Data1 >> (8 * i));
  for (UINTN i = 0; i < 2; ++i) row.Value[4 + i] = static_cast<UINT8>(Guid.Data2 >> (8 * i));
  for (UINTN i = 0; i < 2; ++i) row.Value[6 + i] = static_cast<UINT8>(Guid.Data3 >> (8 * i));
  for (UINTN i = 0; i < 8; ++i) row.Value[8 + i] = Guid.Data4[i];
  return row;
}

// The end of a node's rows, and of the table.
constexpr LayoutAttributeRow LayoutNodeEnd(UINT32 Node) { return LayoutAttributeRow{Node, 0, {}}; }
constexpr LayoutAttributeRow kLayoutTableEnd = {0, 0, {}};

// The attribute ids of the dialogs that the widget base's list names by number only.
constexpr UINT32 kAttrButtonFrame = 328;
// The buttons' fill in their normal look (under their white text); the other looks' fills are the
// dialogs' own cyan and grey.
constexpr UINT32 kButtonFill = 0xFF45464A;

// A row with a handler, as an aggregate: the handler's address is then a constant the loader
// places, where a constexpr builder would need code to run at load time.
#define DIALOG_HANDLER_ROW(Handler, StringId, ValueType, Kind, Parent, Item, Id) \
  { reinterpret_cast<VOID*>(Handler), StringId, 0, ValueType, Kind, Parent, Item, Id }
